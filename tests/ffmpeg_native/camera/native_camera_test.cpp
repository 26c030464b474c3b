#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ffmpeg_native/NativeCameraManager.h"
#include "support/log_capture.h"
#include "support/v4l2_tables.h"

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavutil/pixfmt.h>
}

namespace {

using P = NativeCameraSupportParam;

// ------------------------------------------------------------ value rules

TEST(CameraParam, SizeComparisonAndRatio) {
  struct Case {
    int aw, ah, bw, bh;
    int sign;
  };
  const Case cases[] = {
      {640, 480, 640, 480, 0},    {640, 480, 480, 640, 0},    {1280, 720, 640, 480, 1},
      {640, 480, 1280, 720, -1},  {1200, 300, 600, 600, 1},   // same area: larger side decides
      {600, 600, 1200, 300, -1},
  };
  for (const Case& c : cases) {
    const int r = P(30, c.aw, c.ah, 0, 0).compareSize(P(15, c.bw, c.bh, 0, 0));
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.aw << "x" << c.ah << " vs " << c.bw << "x" << c.bh;
  }
  EXPECT_EQ(P::calcIntRatioLandscape(1280, 720), 1777);
  EXPECT_EQ(P::calcIntRatioLandscape(480, 640), 1333);
  EXPECT_EQ(P::calcIntRatioLandscape(0, 640), 0);
  const P portrait(30, 480, 640, 0, 0);
  EXPECT_TRUE(portrait.isPortrait());
  EXPECT_EQ(portrait.getWidthLandscape(), 640);
  EXPECT_EQ(portrait.getHeightLandscape(), 480);
  EXPECT_EQ(portrait.getWidthPortrait(), 480);
  EXPECT_EQ(P().fps, 30);
}

TEST(CameraParam, SortKeepsOneEntryPerSizeAndRate) {
  const int yuyv = AV_PIX_FMT_YUYV422;
  std::vector<P> params = {
      P(15, 640, 480, yuyv, AV_CODEC_ID_RAWVIDEO), P(30, 320, 240, yuyv, AV_CODEC_ID_RAWVIDEO),
      P(30, 640, 480, yuyv, AV_CODEC_ID_RAWVIDEO), P(30, 640, 480, -1, AV_CODEC_ID_MJPEG),
      P(30, 480, 640, yuyv, AV_CODEC_ID_RAWVIDEO), P(10, 1280, 720, -1, AV_CODEC_ID_MJPEG),
  };
  sortAndDedupCameraParams(params);
  ASSERT_EQ(params.size(), 4u);
  const std::pair<int, int> expect[] = {{1280, 10}, {640, 30}, {640, 15}, {320, 30}};
  for (size_t i = 0; i < params.size(); ++i) {
    EXPECT_EQ(params[i].getWidthLandscape(), expect[i].first) << i;
    EXPECT_EQ(params[i].fps, expect[i].second) << i;
  }
}

struct ChoiceCase {
  int width, height;
  std::vector<std::pair<int, int>> sizes;  // largest first, as listed
  int index;
};

class CaptureSizeChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(CaptureSizeChoice, PicksTheFormatToOpen) {
  const ChoiceCase c = GetParam();
  NativeCameraInfo cam;
  for (const auto& s : c.sizes) cam.params.emplace_back(30, s.first, s.second, 0, 13);
  EXPECT_EQ(cam.autoSelectBySize(c.width, c.height), c.index);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CaptureSizeChoice,
    ::testing::Values(
        // exact size
        ChoiceCase{1280, 720, {{1920, 1080}, {1280, 720}, {640, 480}}, 1},
        ChoiceCase{720, 1280, {{1920, 1080}, {1280, 720}, {640, 480}}, 1},
        // the largest smaller format of the same ratio
        ChoiceCase{1280, 720, {{1920, 1080}, {1024, 768}, {640, 360}}, 2},
        // no smaller format of that ratio: the largest smaller one
        ChoiceCase{1280, 720, {{1920, 1080}, {1600, 900}, {1024, 768}, {800, 600}}, 2},
        // only larger formats: the smallest of them
        ChoiceCase{1280, 720, {{1920, 1080}, {1600, 1200}}, 1},
        // 848x480 and 854x480 open the largest format
        ChoiceCase{848, 480, {{1920, 1080}, {1280, 720}, {640, 480}}, 0},
        ChoiceCase{480, 854, {{1920, 1080}, {1280, 720}, {640, 480}}, 0},
        // within 2 % of the ratio counts as the same ratio
        ChoiceCase{1280, 720, {{1920, 1080}, {1024, 768}, {1200, 680}}, 2},
        ChoiceCase{1280, 720, {}, -1}));

TEST(CameraInfo, EqualityAndText) {
  NativeCameraInfo a;
  a.index = 0;
  a.device.name = "Cam";
  a.device.id = "/dev/video0";
  a.params = {P(30, 640, 480, 1, 13), P(30, 320, 240, 1, 13)};
  NativeCameraInfo b = a;
  b.index = 3;
  b.device.nameUtf8 = "other";
  b.params[0] = P(15, 480, 640, 1, 0);  // rate, orientation and codec are not compared
  EXPECT_TRUE(a == b);
  b.params[1].pixelFormat = 0;
  EXPECT_FALSE(a == b);
  b = a;
  b.device.id = "/dev/video2";
  EXPECT_FALSE(a == b);
  b = a;
  b.params.pop_back();
  EXPECT_FALSE(a == b);
  EXPECT_EQ(a.testToString(),
            "NativeCameraInfo :\nindex: 0\ndevice_name: Cam\ndevice_id: /dev/video0\n"
            "\tsize: 640x480, fps: 30, pix_fmt: 1\n\tsize: 320x240, fps: 30, pix_fmt: 1\n");
}

TEST(CameraCodes, FourccAndFrameInterval) {
  struct Case {
    uint32_t fourcc;
    int pixelFormat;
    int codecId;
  };
  const Case cases[] = {
      {V4L2_PIX_FMT_YUYV, AV_PIX_FMT_YUYV422, AV_CODEC_ID_RAWVIDEO},
      {V4L2_PIX_FMT_NV12, AV_PIX_FMT_NV12, AV_CODEC_ID_RAWVIDEO},
      {V4L2_PIX_FMT_YUV420, AV_PIX_FMT_YUV420P, AV_CODEC_ID_RAWVIDEO},
      {V4L2_PIX_FMT_MJPEG, AV_PIX_FMT_NONE, AV_CODEC_ID_MJPEG},
      {V4L2_PIX_FMT_H264, AV_PIX_FMT_NONE, AV_CODEC_ID_H264},
      {v4l2_fourcc('X', 'V', 'I', 'D'), AV_PIX_FMT_NONE, AV_CODEC_ID_MPEG4},  // through the video tag table
      {v4l2_fourcc('Q', 'Q', 'Q', 'Q'), AV_PIX_FMT_NONE, AV_CODEC_ID_NONE},
  };
  for (const Case& c : cases) {
    int pf = 99, codec = 99;
    v4l2FourccToFFmpeg(c.fourcc, &pf, &codec);
    EXPECT_EQ(pf, c.pixelFormat) << c.fourcc;
    EXPECT_EQ(codec, c.codecId) << c.fourcc;
  }
  EXPECT_EQ(frameRateOfInterval(333333, 10000000), 30);
  EXPECT_EQ(frameRateOfInterval(666666, 10000000), 15);
  EXPECT_EQ(frameRateOfInterval(1001, 30000), 30);
  EXPECT_EQ(frameRateOfInterval(1, 5), 5);
  EXPECT_EQ(frameRateOfInterval(0, 1), 0);
  // Rates no int holds: a driver's 1/4294967295 s interval.
  EXPECT_EQ(frameRateOfInterval(1, 4294967295u), -1);
  EXPECT_EQ(frameRateOfInterval(1, 2147483647u), 2147483647);
  EXPECT_EQ(frameRateOfInterval(2, 4294967295u), -1);  // 2147483647.5 rounds past the range
}

// ------------------------------------------------------------ device scan

// Video nodes answered from tables: a folder of empty files named like the
// nodes, and ioctls served per node.
class FakeV4L2 : public V4L2DeviceAccess {
 public:
  using Size = v4l2fake::Size;
  using Format = v4l2fake::Format;
  using Node = v4l2fake::Node;

  FakeV4L2() {
    char tmpl[] = "/tmp/hx_v4l2_XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  ~FakeV4L2() override {
    for (const auto& n : nodes) std::remove((dir_ + "/" + n.first).c_str());
    for (const auto& f : extraFiles_) std::remove((dir_ + "/" + f).c_str());
    rmdir(dir_.c_str());
  }
  void add(const std::string& name, Node node) {
    std::ofstream(dir_ + "/" + name).put('\0');
    nodes[name] = std::move(node);
  }
  void addOtherFile(const std::string& name) {
    std::ofstream(dir_ + "/" + name).put('\0');
    extraFiles_.push_back(name);
  }

  std::string deviceDir() const override { return dir_; }
  int open(const std::string& path) override {
    const std::string name = path.substr(path.rfind('/') + 1);
    auto it = nodes.find(name);
    if (it == nodes.end()) {
      errno = ENOENT;
      return -1;
    }
    if (it->second.openErrno) {
      errno = it->second.openErrno;
      return -1;
    }
    open_.push_back(name);
    ++opened;
    return static_cast<int>(open_.size()) + 99;
  }
  void close(int) override { ++closed; }
  int ioctl(int fd, unsigned long request, void* arg) override {
    return v4l2fake::answer(nodes.at(open_.at(static_cast<size_t>(fd - 100))), request, arg);
  }

  std::map<std::string, Node> nodes;
  int opened = 0;
  int closed = 0;

 private:
  std::string dir_;
  std::vector<std::string> open_;
  std::vector<std::string> extraFiles_;
};

// Installs a fake for the scope of a test.
struct ScopedAccess {
  explicit ScopedAccess(std::shared_ptr<V4L2DeviceAccess> a) { setV4L2DeviceAccessForTest(std::move(a)); }
  ~ScopedAccess() { setV4L2DeviceAccessForTest(nullptr); }
};

FakeV4L2::Node usbCamera() {
  FakeV4L2::Node n;
  n.card = "USB Camera: HD Webcam";
  n.formats = {
      {V4L2_PIX_FMT_YUYV, {{640, 480, {{1, 30}, {1, 15}}}, {1280, 720, {{1, 10}}}}},
      {V4L2_PIX_FMT_MJPEG, {{640, 480, {{1, 30}}}, {1280, 720, {{1, 30}}}}},
  };
  return n;
}

TEST(CameraScan, ListsCaptureNodesWithSortedFormats) {
  auto fake = std::make_shared<FakeV4L2>();
  fake->add("video0", usbCamera());
  FakeV4L2::Node meta;
  meta.card = "USB Camera: metadata";
  meta.caps = V4L2_CAP_META_CAPTURE;
  fake->add("video1", meta);
  FakeV4L2::Node locked = usbCamera();
  locked.openErrno = EACCES;
  fake->add("video2", locked);
  FakeV4L2::Node broken = usbCamera();
  broken.queryFails = true;
  fake->add("video3", broken);
  FakeV4L2::Node range;
  range.card = "Range Cam";
  range.formats = {{V4L2_PIX_FMT_NV12, {{1920, 1080, {{1, 60}, {1, 5}}}, {320, 240, {{1, 30}, {1, 1}}}}, true}};
  fake->add("video10", range);
  FakeV4L2::Node bare;
  bare.card = "No Formats";
  fake->add("video11", bare);
  fake->addOtherFile("videoX");
  fake->addOtherFile("vbi0");
  ScopedAccess scoped(fake);

  hxtest::LogCapture logs;
  NativeCameraManager m;
  m.testSetLogDetail(true);
  m.updateDeviceInfoList();
  const auto list = m.getDeviceInfoList();
  ASSERT_EQ(list.size(), 3u);

  const NativeCameraInfo& usb = *list[0];
  EXPECT_EQ(usb.index, 0);
  EXPECT_EQ(usb.device.name, "USB Camera: HD Webcam");
  EXPECT_EQ(usb.device.nameUtf8, usb.device.name);
  EXPECT_EQ(usb.device.id, fake->deviceDir() + "/video0");
  EXPECT_FALSE(usb.device.isDefault);
  // 1280x720 at 30 (MJPEG) and 10 (YUYV); 640x480 once at 30 and once at 15.
  ASSERT_EQ(usb.params.size(), 4u);
  const std::pair<int, int> sizes[] = {{1280, 30}, {1280, 10}, {640, 30}, {640, 15}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(usb.params[i].width, sizes[i].first) << i;
    EXPECT_EQ(usb.params[i].fps, sizes[i].second) << i;
  }
  EXPECT_EQ(usb.params[0].pixelFormat, -1);
  EXPECT_EQ(usb.params[0].codecId, AV_CODEC_ID_MJPEG);
  EXPECT_EQ(usb.params[1].pixelFormat, AV_PIX_FMT_YUYV422);
  EXPECT_EQ(usb.params[1].codecId, AV_CODEC_ID_RAWVIDEO);

  // Ranges give their ends; node numbers sort numerically.
  const NativeCameraInfo& r = *list[1];
  EXPECT_EQ(r.index, 1);
  EXPECT_EQ(r.device.id, fake->deviceDir() + "/video10");
  ASSERT_EQ(r.params.size(), 4u);
  EXPECT_EQ(r.params[0].width, 1920);
  EXPECT_EQ(r.params[0].fps, 60);
  EXPECT_EQ(r.params[1].fps, 5);
  EXPECT_EQ(r.params[3].width, 320);
  EXPECT_EQ(r.params[3].fps, 1);

  // A camera without formats stays listed.
  EXPECT_EQ(list[2]->device.name, "No Formats");
  EXPECT_TRUE(list[2]->params.empty());

  EXPECT_EQ(fake->opened, fake->closed);
  EXPECT_TRUE(logs.contains("open camera device fail: 13, device: " + fake->deviceDir() + "/video2"));
  EXPECT_TRUE(logs.contains("VIDIOC_QUERYCAP fail: 25, device: " + fake->deviceDir() + "/video3"));
  EXPECT_TRUE(logs.contains("get camera [ 1 ], device_name(FriendlyName): Range Cam"));
  EXPECT_EQ(logs.count("print camera param detail: "), 9u);  // 5 + 4 before de-duplication
  EXPECT_TRUE(logs.contains("param_width: 640, param_height: 480, param_fps: 15, param_codec_id: 13"));

  // Choosing on a scanned camera.
  EXPECT_EQ(usb.autoSelectBySize(640, 480), 2);
  EXPECT_EQ(usb.autoSelectBySize(1920, 1080), 0);
}

// A driver reporting a frame interval of 1/4294967295 s: that interval is
// skipped. Beside a usable interval only the usable one stays; a size with no
// usable interval gets the default rate, like a size without intervals.
TEST(CameraScan, IntervalsWithoutAnIntRateAreSkipped) {
  auto fake = std::make_shared<FakeV4L2>();
  FakeV4L2::Node node;
  node.card = "Odd Driver";
  node.formats = {{V4L2_PIX_FMT_YUYV, {{800, 600, {{1, 4294967295u}}}, {640, 360, {{1, 25}, {1, 4294967295u}}}}}};
  fake->add("video0", node);
  FakeV4L2::Node range;
  range.card = "Odd Range";
  range.formats = {{V4L2_PIX_FMT_NV12, {{1280, 720, {{1, 4294967295u}, {1, 10}}}, {320, 240, {{1, 30}, {1, 5}}}}, true}};
  // A size no int holds is skipped too (found by the camera list fuzz target).
  range.formats.push_back({V4L2_PIX_FMT_YUYV, {{0x80000000u, 480, {{1, 30}}}, {640, 0xFFFFFFFFu, {{1, 30}}}}});
  fake->add("video1", range);
  ScopedAccess scoped(fake);
  NativeCameraManager m;
  m.updateDeviceInfoList();
  const auto list = m.getDeviceInfoList();
  ASSERT_EQ(list.size(), 2u);
  std::vector<std::pair<int, int>> got;
  for (const auto& p : list[0]->params) got.emplace_back(p.width, p.fps);
  const std::vector<std::pair<int, int>> want = {{800, NativeCameraSupportParam().fps}, {640, 25}};
  EXPECT_EQ(got, want);
  got.clear();
  for (const auto& p : list[1]->params) got.emplace_back(p.width, p.fps);
  const std::vector<std::pair<int, int>> wantRange = {{1280, 10}, {320, 30}, {320, 5}};
  EXPECT_EQ(got, wantRange);
}

TEST(CameraScan, UnreadableFolderKeepsTheListAndNoNodesEmptyIt) {
  auto fake = std::make_shared<FakeV4L2>();
  fake->add("video0", usbCamera());
  NativeCameraManager m;
  {
    ScopedAccess scoped(fake);
    m.updateDeviceInfoList();
  }
  ASSERT_EQ(m.getDeviceInfoList().size(), 1u);

  struct MissingDir : FakeV4L2 {
    std::string deviceDir() const override { return "/nonexistent/hx_camera_dir"; }
  };
  {
    hxtest::LogCapture logs;
    ScopedAccess scoped(std::make_shared<MissingDir>());
    m.updateDeviceInfoList();
    EXPECT_TRUE(logs.contains("open device folder fail: 2, update exit."));
  }
  EXPECT_EQ(m.getDeviceInfoList().size(), 1u);

  // The last camera unplugged: the list is empty, not the old camera.
  fake->nodes.clear();
  std::remove((fake->deviceDir() + "/video0").c_str());
  {
    ScopedAccess scoped(fake);
    m.updateDeviceInfoList();
  }
  EXPECT_TRUE(m.getDeviceInfoList().empty());
}

TEST(CameraScan, SystemScanListsOnlyVideoNodes) {
  NativeCameraManager m;
  m.updateDeviceInfoList();
  for (const auto& cam : m.getDeviceInfoList()) EXPECT_EQ(cam->device.id.rfind("/dev/video", 0), 0u);
}

}  // namespace
