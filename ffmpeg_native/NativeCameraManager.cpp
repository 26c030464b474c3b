#include "ffmpeg_native/NativeCameraManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <utility>

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavformat/avformat.h>
#include <libavutil/pixfmt.h>
}

#include "zrmsdwan/utils/fn_log.h"

// ---------------------------------------------------------------- formats

int NativeCameraSupportParam::calcIntRatioLandscape(int a, int b) {
  if (a == 0 || b == 0) return 0;
  const int64_t larger = std::max(a, b);
  const int64_t smaller = std::min(a, b);
  return static_cast<int>(larger * 1000 / smaller);
}

int NativeCameraSupportParam::compareSize(const NativeCameraSupportParam& o) const {
  const int la = getWidthLandscape(), sa = getHeightLandscape();
  const int lb = o.getWidthLandscape(), sb = o.getHeightLandscape();
  if (la == lb && sa == sb) return 0;
  const int64_t areaA = static_cast<int64_t>(width) * height;
  const int64_t areaB = static_cast<int64_t>(o.width) * o.height;
  if (areaA != areaB) return static_cast<int>(std::clamp<int64_t>(areaA - areaB, INT32_MIN, INT32_MAX));
  if (la != lb) return la - lb;
  return sa - sb;
}

bool NativeCameraInfo::operator==(const NativeCameraInfo& o) const {
  if (device.name != o.device.name || device.id != o.device.id || params.size() != o.params.size()) return false;
  for (size_t i = 0; i < params.size(); ++i) {
    const auto& a = params[i];
    const auto& b = o.params[i];
    if (a.getWidthLandscape() != b.getWidthLandscape() || a.getHeightLandscape() != b.getHeightLandscape() ||
        a.pixelFormat != b.pixelFormat)
      return false;
  }
  return true;
}

std::string NativeCameraInfo::testToString() const {
  std::ostringstream s;
  s << "NativeCameraInfo :\n"
    << "index: " << index << "\n"
    << "device_name: " << device.name << "\n"
    << "device_id: " << device.id << "\n";
  for (const auto& p : params)
    s << "\tsize: " << p.width << "x" << p.height << ", fps: " << p.fps << ", pix_fmt: " << p.pixelFormat << "\n";
  return s.str();
}

int NativeCameraInfo::autoSelectBySize(int width, int height) const {
  const NativeCameraSupportParam wanted(30, width, height, 0, 0);
  const int ratio = NativeCameraSupportParam::calcIntRatioLandscape(width, height);
  const int64_t area = static_cast<int64_t>(width) * height;
  const bool wide480 = (width == 480 || height == 480) && (area == 407040 || area == 409920);
  const int count = static_cast<int>(params.size());
  int firstSmaller = -1;
  int lastLarger = -1;
  for (int i = 0; i < count; ++i) {
    const auto& listed = params[i];
    HXLOGI("compare size %d*%d to %d*%d. i:%d, cnt:%d\n", width, height, listed.width, listed.height, i, count);
    const int c = wanted.compareSize(listed);
    if (c == 0) return i;
    if (c < 0) {
      if (wide480) return i;
      lastLarger = i;
      continue;
    }
    if (std::abs(listed.getIntRatioLandscape() - ratio) <= ratio / 50) return i;
    if (firstSmaller < 0) firstSmaller = i;
  }
  return firstSmaller >= 0 ? firstSmaller : lastLarger;
}

void sortAndDedupCameraParams(std::vector<NativeCameraSupportParam>& params) {
  std::sort(params.begin(), params.end(), [](const NativeCameraSupportParam& x, const NativeCameraSupportParam& y) {
    const int c = x.compareSize(y);
    return c > 0 || (c == 0 && x.fps > y.fps);
  });
  std::vector<NativeCameraSupportParam> kept;
  kept.reserve(params.size());
  for (const auto& p : params) {
    if (!kept.empty() && kept.back().compareSize(p) == 0 && kept.back().fps == p.fps) continue;
    kept.push_back(p);
  }
  params = std::move(kept);
}

// ---------------------------------------------------------------- V4L2 codes

namespace {

struct FourccFormat {
  uint32_t fourcc;
  AVPixelFormat format;
};

// Uncompressed V4L2 formats FFmpeg can take as raw video.
const FourccFormat kRawFormats[] = {
    {V4L2_PIX_FMT_YUYV, AV_PIX_FMT_YUYV422},       {V4L2_PIX_FMT_UYVY, AV_PIX_FMT_UYVY422},
    {V4L2_PIX_FMT_YVYU, AV_PIX_FMT_YVYU422},       {V4L2_PIX_FMT_YUV420, AV_PIX_FMT_YUV420P},
    {V4L2_PIX_FMT_YUV422P, AV_PIX_FMT_YUV422P},    {V4L2_PIX_FMT_YUV411P, AV_PIX_FMT_YUV411P},
    {V4L2_PIX_FMT_YUV410, AV_PIX_FMT_YUV410P},     {V4L2_PIX_FMT_NV12, AV_PIX_FMT_NV12},
    {V4L2_PIX_FMT_NV21, AV_PIX_FMT_NV21},          {V4L2_PIX_FMT_NV16, AV_PIX_FMT_NV16},
    {V4L2_PIX_FMT_GREY, AV_PIX_FMT_GRAY8},         {V4L2_PIX_FMT_Y16, AV_PIX_FMT_GRAY16LE},
    {V4L2_PIX_FMT_RGB24, AV_PIX_FMT_RGB24},        {V4L2_PIX_FMT_BGR24, AV_PIX_FMT_BGR24},
    {V4L2_PIX_FMT_RGB565, AV_PIX_FMT_RGB565LE},    {V4L2_PIX_FMT_RGB565X, AV_PIX_FMT_RGB565BE},
    {V4L2_PIX_FMT_RGB555, AV_PIX_FMT_RGB555LE},    {V4L2_PIX_FMT_RGB555X, AV_PIX_FMT_RGB555BE},
    {V4L2_PIX_FMT_BGR32, AV_PIX_FMT_BGR0},         {V4L2_PIX_FMT_RGB32, AV_PIX_FMT_0RGB},
    {V4L2_PIX_FMT_SBGGR8, AV_PIX_FMT_BAYER_BGGR8}, {V4L2_PIX_FMT_SGBRG8, AV_PIX_FMT_BAYER_GBRG8},
    {V4L2_PIX_FMT_SGRBG8, AV_PIX_FMT_BAYER_GRBG8}, {V4L2_PIX_FMT_SRGGB8, AV_PIX_FMT_BAYER_RGGB8},
};

struct FourccCodec {
  uint32_t fourcc;
  AVCodecID codec;
};

const FourccCodec kCompressedFormats[] = {
    {V4L2_PIX_FMT_MJPEG, AV_CODEC_ID_MJPEG}, {V4L2_PIX_FMT_JPEG, AV_CODEC_ID_MJPEG},
    {V4L2_PIX_FMT_H264, AV_CODEC_ID_H264},   {V4L2_PIX_FMT_HEVC, AV_CODEC_ID_HEVC},
    {V4L2_PIX_FMT_MPEG4, AV_CODEC_ID_MPEG4}, {V4L2_PIX_FMT_H263, AV_CODEC_ID_H263},
    {V4L2_PIX_FMT_VP8, AV_CODEC_ID_VP8},     {V4L2_PIX_FMT_VP9, AV_CODEC_ID_VP9},
};

std::string fourccText(uint32_t f) {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((f >> (8 * i)) & 0xff);
    s += (c >= 0x20 && c < 0x7f) ? c : '.';
  }
  return s;
}

// One format of one camera found while scanning.
struct CameraParamDetail {
  std::string fourcc;
  int width, height, fps, codecId, pixelFormat;
  std::string text() const {
    std::ostringstream s;
    s << "param_fourcc: " << fourcc << ", param_width: " << width << ", param_height: " << height
      << ", param_fps: " << fps << ", param_codec_id: " << codecId << ", param_pixel_fmt: " << pixelFormat;
    return s.str();
  }
};

// Bounds of the enumeration loops: a misbehaving driver cannot keep the scan
// going for ever.
constexpr uint32_t kMaxFormats = 64;
constexpr uint32_t kMaxSizes = 256;
constexpr uint32_t kMaxIntervals = 64;
constexpr int kMaxNodes = 256;

int xioctl(V4L2DeviceAccess& a, int fd, unsigned long request, void* arg) {
  int r;
  int tries = 0;
  do {
    r = a.ioctl(fd, request, arg);
  } while (r < 0 && errno == EINTR && ++tries < 8);
  return r;
}

// Frame rates of one format size: every discrete interval; for a range the
// highest and the lowest rate. An interval whose rate does not fit an int is
// skipped. A size without intervals gets the default rate.
std::vector<int> frameRatesOf(V4L2DeviceAccess& a, int fd, uint32_t fourcc, uint32_t width, uint32_t height) {
  std::vector<int> rates;
  auto add = [&rates](int rate) {
    if (rate >= 0) rates.push_back(rate);
  };
  for (uint32_t k = 0; k < kMaxIntervals; ++k) {
    v4l2_frmivalenum iv;
    std::memset(&iv, 0, sizeof iv);
    iv.index = k;
    iv.pixel_format = fourcc;
    iv.width = width;
    iv.height = height;
    if (xioctl(a, fd, VIDIOC_ENUM_FRAMEINTERVALS, &iv) < 0) break;
    if (iv.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
      add(frameRateOfInterval(iv.discrete.numerator, iv.discrete.denominator));
      continue;
    }
    add(frameRateOfInterval(iv.stepwise.min.numerator, iv.stepwise.min.denominator));
    add(frameRateOfInterval(iv.stepwise.max.numerator, iv.stepwise.max.denominator));
    break;
  }
  if (rates.empty()) rates.push_back(NativeCameraSupportParam().fps);
  return rates;
}

// Sizes of one format: every discrete size; for a range its largest and
// smallest size. A size whose width or height does not fit an int is
// skipped: formats are kept and compared as ints.
std::vector<std::pair<uint32_t, uint32_t>> frameSizesOf(V4L2DeviceAccess& a, int fd, uint32_t fourcc) {
  std::vector<std::pair<uint32_t, uint32_t>> sizes;
  auto add = [&sizes](uint32_t w, uint32_t h) {
    if (w <= static_cast<uint32_t>(INT32_MAX) && h <= static_cast<uint32_t>(INT32_MAX)) sizes.emplace_back(w, h);
  };
  for (uint32_t j = 0; j < kMaxSizes; ++j) {
    v4l2_frmsizeenum fs;
    std::memset(&fs, 0, sizeof fs);
    fs.index = j;
    fs.pixel_format = fourcc;
    if (xioctl(a, fd, VIDIOC_ENUM_FRAMESIZES, &fs) < 0) break;
    if (fs.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
      add(fs.discrete.width, fs.discrete.height);
      continue;
    }
    add(fs.stepwise.max_width, fs.stepwise.max_height);
    if (fs.stepwise.min_width != fs.stepwise.max_width || fs.stepwise.min_height != fs.stepwise.max_height)
      add(fs.stepwise.min_width, fs.stepwise.min_height);
    break;
  }
  return sizes;
}

std::string fixedText(const uint8_t* bytes, size_t cap) {
  return std::string(reinterpret_cast<const char*>(bytes), strnlen(reinterpret_cast<const char*>(bytes), cap));
}

// "video<N>" -> N; -1 for any other name.
int videoNodeNumber(const char* name) {
  if (std::strncmp(name, "video", 5) != 0 || name[5] == '\0') return -1;
  int n = 0;
  for (const char* p = name + 5; *p; ++p) {
    if (*p < '0' || *p > '9' || n > 100000) return -1;
    n = n * 10 + (*p - '0');
  }
  return n;
}

std::mutex g_accessLock;
std::shared_ptr<V4L2DeviceAccess> g_testAccess;  // g_accessLock

}  // namespace

void v4l2FourccToFFmpeg(uint32_t fourcc, int* pixelFormat, int* codecId) {
  for (const auto& f : kRawFormats) {
    if (f.fourcc == fourcc) {
      *pixelFormat = f.format;
      *codecId = AV_CODEC_ID_RAWVIDEO;
      return;
    }
  }
  *pixelFormat = AV_PIX_FMT_NONE;
  for (const auto& f : kCompressedFormats) {
    if (f.fourcc == fourcc) {
      *codecId = f.codec;
      return;
    }
  }
  // Any other code: FFmpeg's table of video tags (AVI four-character codes).
  const AVCodecTag* const tables[] = {avformat_get_riff_video_tags(), nullptr};
  *codecId = av_codec_get_id(tables, fourcc);
}

int frameRateOfInterval(uint32_t numerator, uint32_t denominator) {
  if (numerator == 0) return 0;
  const double rate = static_cast<double>(denominator) / numerator + 0.5;
  // A driver may report intervals as short as 1/4294967295 s: no int holds
  // that rate, and converting it would be undefined.
  if (rate >= 2147483648.0) return -1;
  return static_cast<int>(rate);
}

int V4L2DeviceAccess::open(const std::string& path) { return ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC); }

int V4L2DeviceAccess::ioctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }

void V4L2DeviceAccess::close(int fd) { ::close(fd); }

void setV4L2DeviceAccessForTest(std::shared_ptr<V4L2DeviceAccess> access) {
  std::lock_guard<std::mutex> g(g_accessLock);
  g_testAccess = std::move(access);
}

void NativeCameraManager::updateDeviceInfoList() {
  std::shared_ptr<V4L2DeviceAccess> access;
  {
    std::lock_guard<std::mutex> g(g_accessLock);
    access = g_testAccess;
  }
  linux_update_device_info_list(deviceInfoList, logDetail, access.get());
}

void linux_update_device_info_list(std::vector<std::shared_ptr<NativeCameraInfo>>& list, bool logDetail,
                                   V4L2DeviceAccess* access) {
  V4L2DeviceAccess system;
  V4L2DeviceAccess& a = access ? *access : system;
  HXLOGI("update camera list begin.\n");

  const std::string dir = a.deviceDir();
  DIR* d = opendir(dir.c_str());
  if (!d) {
    HXLOGE("open device folder fail: %d, update exit.\n", errno);
    return;
  }
  std::vector<std::pair<int, std::string>> nodes;
  while (dirent* e = readdir(d)) {
    const int n = videoNodeNumber(e->d_name);
    if (n >= 0 && nodes.size() < static_cast<size_t>(kMaxNodes)) nodes.emplace_back(n, e->d_name);
  }
  closedir(d);
  std::sort(nodes.begin(), nodes.end());

  std::vector<std::shared_ptr<NativeCameraInfo>> found;
  int counter = 0;
  for (const auto& node : nodes) {
    const std::string path = dir + "/" + node.second;
    const int fd = a.open(path);
    if (fd < 0) {
      HXLOGW("open camera device fail: %d, device: %s\n", errno, path.c_str());
      continue;
    }
    v4l2_capability cap;
    std::memset(&cap, 0, sizeof cap);
    if (xioctl(a, fd, VIDIOC_QUERYCAP, &cap) < 0) {
      HXLOGW("VIDIOC_QUERYCAP fail: %d, device: %s\n", errno, path.c_str());
      a.close(fd);
      continue;
    }
    const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_CAPTURE)) {
      HXLOGD("not a capture device: %s\n", path.c_str());
      a.close(fd);
      continue;
    }

    auto info = std::make_shared<NativeCameraInfo>();
    info->index = counter;
    info->device.name = fixedText(cap.card, sizeof cap.card);
    info->device.nameUtf8 = info->device.name;
    info->device.id = path;
    HXLOGI("get camera [ %d ], device_name(FriendlyName): %s", counter, info->device.name.c_str());
    HXLOGI("get camera [ %d ], device_id(MonikerName): %s", counter, info->device.id.c_str());

    std::vector<CameraParamDetail> details;
    for (uint32_t i = 0; i < kMaxFormats; ++i) {
      v4l2_fmtdesc fmt;
      std::memset(&fmt, 0, sizeof fmt);
      fmt.index = i;
      fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      if (xioctl(a, fd, VIDIOC_ENUM_FMT, &fmt) < 0) break;
      int pixelFormat = 0, codecId = 0;
      v4l2FourccToFFmpeg(fmt.pixelformat, &pixelFormat, &codecId);
      for (const auto& size : frameSizesOf(a, fd, fmt.pixelformat)) {
        for (int fps : frameRatesOf(a, fd, fmt.pixelformat, size.first, size.second)) {
          details.push_back(CameraParamDetail{fourccText(fmt.pixelformat), static_cast<int>(size.first),
                                              static_cast<int>(size.second), fps, codecId, pixelFormat});
        }
      }
    }
    a.close(fd);

    info->params.clear();
    for (const auto& det : details) {
      if (logDetail) HXLOGI("print camera param detail: %s\n", det.text().c_str());
      info->params.emplace_back(det.fps, det.width, det.height, det.pixelFormat, det.codecId);
    }
    found.push_back(std::move(info));
    ++counter;
  }

  for (auto& cam : found) sortAndDedupCameraParams(cam->params);
  if (found.empty()) HXLOGI("no camera found in %s.\n", dir.c_str());
  list = std::move(found);
  HXLOGI("update camera list end.\n");
}
