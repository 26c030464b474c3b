// The camera list built from what drivers answer: card names, capabilities,
// formats, frame sizes and frame intervals all come from the input (with
// interval edges such as 1/4294967295 s). The scan must list, sort and
// de-duplicate whatever it is told, without undefined behaviour.
#include <linux/videodev2.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ffmpeg_native/NativeCameraManager.h"
#include "tests/fuzz/driver/fuzz_json.h"

namespace {

constexpr int kNodes = 3;

const std::string& nodeDir() {
  static const std::string d = [] {
    char tmpl[] = "/tmp/halvoran_camera_fuzz_XXXXXX";
    const char* p = mkdtemp(tmpl);
    std::string s = p ? p : "/tmp";
    for (int i = 0; i < kNodes; ++i)
      if (FILE* f = std::fopen((s + "/video" + std::to_string(i)).c_str(), "wb")) std::fclose(f);
    return s;
  }();
  return d;
}

struct Size {
  uint32_t w = 0, h = 0;
  std::vector<std::pair<uint32_t, uint32_t>> intervals;
};
struct Format {
  uint32_t fourcc = 0;
  bool stepwise = false;
  std::vector<Size> sizes;
};
struct Node {
  std::string card;
  uint32_t caps = 0;
  bool queryFails = false;
  std::vector<Format> formats;
};

uint32_t edgeU32(fuzzjson::Input& in) {
  static const uint32_t kEdges[] = {0, 1, 2, 25, 30, 1001, 30000, 10000000, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu};
  const uint8_t k = in.byte();
  if (k & 0x80) return static_cast<uint32_t>(in.u64());
  return kEdges[k % (sizeof kEdges / sizeof kEdges[0])];
}

class FuzzV4L2 : public V4L2DeviceAccess {
 public:
  explicit FuzzV4L2(fuzzjson::Input& in) {
    static const uint32_t kFourcc[] = {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_NV12, V4L2_PIX_FMT_H264,
                                       V4L2_PIX_FMT_YUV420};
    for (auto& n : nodes_) {
      const uint8_t b = in.byte();
      n.caps = (b & 1 ? V4L2_CAP_VIDEO_CAPTURE : 0) | (b & 2 ? V4L2_CAP_STREAMING : 0) |
               (b & 4 ? V4L2_CAP_META_CAPTURE : 0);
      n.queryFails = (b & 0x18) == 0x18;
      const size_t cardLen = in.byte() % 40;
      for (size_t i = 0; i < cardLen; ++i) n.card += static_cast<char>(in.byte());
      n.formats.resize(in.byte() % 4);
      for (auto& f : n.formats) {
        const uint8_t k = in.byte();
        f.fourcc = k & 0x80 ? static_cast<uint32_t>(in.u64()) : kFourcc[k % 5];
        f.stepwise = k & 0x40;
        f.sizes.resize(f.stepwise ? 2 : in.byte() % 4);
        for (auto& s : f.sizes) {
          s.w = edgeU32(in);
          s.h = edgeU32(in);
          s.intervals.resize(f.stepwise ? 2 : in.byte() % 4);
          for (auto& iv : s.intervals) iv = {edgeU32(in), edgeU32(in)};
        }
      }
    }
  }

  std::string deviceDir() const override { return nodeDir(); }
  int open(const std::string& path) override {
    const size_t at = path.rfind("video");
    if (at == std::string::npos) return fail(ENOENT);
    const int i = std::atoi(path.c_str() + at + 5);
    if (i < 0 || i >= kNodes) return fail(ENOENT);
    return 100 + i;
  }
  void close(int) override {}
  int ioctl(int fd, unsigned long request, void* arg) override {
    if (fd < 100 || fd >= 100 + kNodes) return fail(EBADF);
    const Node& n = nodes_[fd - 100];
    switch (request) {
      case VIDIOC_QUERYCAP: {
        if (n.queryFails) return fail(ENOTTY);
        auto* cap = static_cast<v4l2_capability*>(arg);
        std::memcpy(cap->card, n.card.data(), std::min(n.card.size(), sizeof cap->card));
        cap->capabilities = n.caps | V4L2_CAP_DEVICE_CAPS;
        cap->device_caps = n.caps;
        return 0;
      }
      case VIDIOC_ENUM_FMT: {
        auto* f = static_cast<v4l2_fmtdesc*>(arg);
        if (f->index >= n.formats.size()) return fail(EINVAL);
        f->pixelformat = n.formats[f->index].fourcc;
        return 0;
      }
      case VIDIOC_ENUM_FRAMESIZES: {
        auto* s = static_cast<v4l2_frmsizeenum*>(arg);
        const Format* f = find(n, s->pixel_format);
        if (!f) return fail(EINVAL);
        if (f->stepwise) {
          if (s->index > 0) return fail(EINVAL);
          s->type = V4L2_FRMSIZE_TYPE_STEPWISE;
          s->stepwise = {f->sizes[1].w, f->sizes[0].w, 16, f->sizes[1].h, f->sizes[0].h, 16};
          return 0;
        }
        if (s->index >= f->sizes.size()) return fail(EINVAL);
        s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        s->discrete = {f->sizes[s->index].w, f->sizes[s->index].h};
        return 0;
      }
      case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto* iv = static_cast<v4l2_frmivalenum*>(arg);
        const Format* f = find(n, iv->pixel_format);
        if (!f) return fail(EINVAL);
        for (const Size& s : f->sizes) {
          if (s.w != iv->width || s.h != iv->height) continue;
          if (f->stepwise) {
            if (iv->index > 0) return fail(EINVAL);
            iv->type = V4L2_FRMIVAL_TYPE_CONTINUOUS;
            iv->stepwise.min = {s.intervals[0].first, s.intervals[0].second};
            iv->stepwise.max = {s.intervals[1].first, s.intervals[1].second};
            iv->stepwise.step = {1, 1};
            return 0;
          }
          if (iv->index >= s.intervals.size()) return fail(EINVAL);
          iv->type = V4L2_FRMIVAL_TYPE_DISCRETE;
          iv->discrete = {s.intervals[iv->index].first, s.intervals[iv->index].second};
          return 0;
        }
        return fail(EINVAL);
      }
      default:
        return fail(ENOTTY);
    }
  }

 private:
  static int fail(int e) {
    errno = e;
    return -1;
  }
  static const Format* find(const Node& n, uint32_t fourcc) {
    for (const auto& f : n.formats)
      if (f.fourcc == fourcc) return &f;
    return nullptr;
  }
  Node nodes_[kNodes];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzjson::Input in(data, size);
  FuzzV4L2 access(in);
  std::vector<std::shared_ptr<NativeCameraInfo>> list;
  linux_update_device_info_list(list, (size & 1) != 0, &access);
  for (const auto& cam : list) {
    for (const auto& p : cam->params)
      if (p.fps < 0) std::abort();
    (void)cam->autoSelectBySize(1280, 720);
  }
  return 0;
}
