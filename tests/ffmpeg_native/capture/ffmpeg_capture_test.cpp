#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ffmpeg_native/audio/dev_conf.h"
#include "ffmpeg_native/capture/FFmpegVideoCaptureNativeImpl.h"
#include "support/clock_seam.h"
#include "support/log_capture.h"
#include "support/test_paths.h"
#include "support/wait.h"
#include "zrmkit/video/ZRMVideoCapture.h"

namespace {

constexpr int kWait = 20000;

// A lavfi "camera": the device id is the filter graph the input opens.
std::shared_ptr<NativeCameraInfo> lavfiCamera(const std::string& name, const std::string& graph,
                                              std::vector<NativeCameraSupportParam> params) {
  auto cam = std::make_shared<NativeCameraInfo>();
  cam->device.name = name;
  cam->device.nameUtf8 = name;
  cam->device.id = graph;
  cam->params = std::move(params);
  return cam;
}

const NativeCameraSupportParam kRgb640(15, 640, 480, 2, 13);

// Cameras the captures see; a scan can be held to keep the capture's lock
// taken.
class CameraSet {
 public:
  void set(std::vector<std::shared_ptr<NativeCameraInfo>> cams) {
    std::lock_guard<std::mutex> lock(mutex_);
    cams_ = std::move(cams);
  }
  std::vector<std::shared_ptr<NativeCameraInfo>> get() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (blockNext_) {
      blockNext_ = false;
      blocked_ = true;
      cv_.notify_all();
      cv_.wait(lock, [this] { return !blocked_; });
    }
    return cams_;
  }
  void blockNextScan() {
    std::lock_guard<std::mutex> lock(mutex_);
    blockNext_ = true;
  }
  bool waitBlocked(int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return blocked_; });
  }
  void unblock() {
    std::lock_guard<std::mutex> lock(mutex_);
    blocked_ = false;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<NativeCameraInfo>> cams_;
  bool blockNext_ = false;
  bool blocked_ = false;
};

// Records frames; can hold the capture thread inside a delivery.
class FrameSink : public ZRMVideoCaptureDelegate {
 public:
  void onNewVideoCaptureData(std::shared_ptr<HXVideoImageBuffer> frame,
                             std::shared_ptr<ZRMVideoFrameContext>) override {
    std::unique_lock<std::mutex> lock(mutex_);
    last = frame->getImageSize();
    format = frame->getPixelFormat();
    bytes = frame->getRawBufferSize();
    const uint8_t* data = frame->getRawBuffer();
    nonZero = false;
    for (unsigned i = 0; data != nullptr && i < bytes && !nonZero; i += 97) nonZero = data[i] != 0;
    ++count;
    if (holdNext) {
      holdNext = false;
      held = true;
      cv_.notify_all();
      cv_.wait(lock, [this] { return !held; });
    }
  }
  void hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    holdNext = true;
  }
  bool waitHeld(int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return held; });
  }
  void letGo() {
    std::lock_guard<std::mutex> lock(mutex_);
    held = false;
    cv_.notify_all();
  }
  int frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count;
  }
  HXVideoSize size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last;
  }
  HXPixelFormat pixelFormat() {
    std::lock_guard<std::mutex> lock(mutex_);
    return format;
  }
  unsigned rawBytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes;
  }
  bool sawPicture() {
    std::lock_guard<std::mutex> lock(mutex_);
    return nonZero;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int count = 0;
  HXVideoSize last;
  HXPixelFormat format = HXPixelFormat_NONE;
  unsigned bytes = 0;
  bool nonZero = false;
  bool holdNext = false;
  bool held = false;
};

uint64_t checksum(const uint8_t* data, unsigned size) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned i = 0; data != nullptr && i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
  return h;
}

// A slow consumer: keeps the first `keep` frames it is given, each with the
// checksum of its pixels on arrival.
class HoldingSink : public ZRMVideoCaptureDelegate {
 public:
  struct Held {
    std::shared_ptr<HXVideoImageBuffer> frame;
    uint64_t sum;
  };
  explicit HoldingSink(size_t keep) : keep_(keep) {}
  void onNewVideoCaptureData(std::shared_ptr<HXVideoImageBuffer> frame,
                             std::shared_ptr<ZRMVideoFrameContext>) override {
    const uint64_t sum = checksum(frame->getRawBuffer(), frame->getRawBufferSize());
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    if (held_.size() < keep_) held_.push_back(Held{std::move(frame), sum});
  }
  std::vector<Held> held() {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_;
  }
  void letAllGo() {
    std::lock_guard<std::mutex> lock(mutex_);
    held_.clear();
    keep_ = 0;
  }
  int frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  size_t keep_;
  std::vector<Held> held_;
  int count_ = 0;
};

class FFmpegCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    set_dev_conf_dir(hxtest::makeTempDir("ffcap"));
    FFmpegCaptureSource source;
    source.inputFormat = "lavfi";
    source.listCameras = [this](bool) { return cameras.get(); };
    FFmpegVideoCaptureNativeImpl::setCaptureSourceForTest(source);
    FFmpegVideoCaptureSetForceOutputPixelFormat(-1);
  }
  void TearDown() override {
    FFmpegVideoCaptureNativeImpl::setCaptureSourceForTest(FFmpegCaptureSource());
    FFmpegVideoCaptureSetForceOutputPixelFormat(-1);
  }
  std::shared_ptr<ZRMVideoCapture> makeCapture() { return ZRMVideoCapture::init(FFmpegVideoCaptureImplFactory); }
  static FFmpegVideoCaptureNativeImpl* impl(const std::shared_ptr<ZRMVideoCapture>& c) {
    return static_cast<FFmpegVideoCaptureNativeImpl*>(c->nativeImpl());
  }

  CameraSet cameras;
  hxtest::LogCapture logs;
};

// ----------------------------------------------------------------- selection

TEST_F(FFmpegCapture, DefaultCameraIsTheSavedOneWhenStillListed) {
  auto a = lavfiCamera("Cam A", "testsrc=size=640x480:rate=15", {kRgb640});
  auto b = lavfiCamera("Cam B", "testsrc2=size=640x480:rate=15", {kRgb640});
  cameras.set({a, b});

  ASSERT_TRUE(write_camera_set("Cam B", b->device.id));
  auto saved = makeCapture();
  EXPECT_EQ(saved->getCameraId().name, "Cam B");
  EXPECT_TRUE(logs.contains("select_conf_camera::Cam B"));

  ASSERT_TRUE(write_camera_set("Gone Cam", "gone"));
  auto fallback = makeCapture();
  EXPECT_EQ(fallback->getCameraId().name, "Cam A");
  EXPECT_TRUE(logs.contains("select_default_camera."));

  const auto list = fallback->getCameraList();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].id, b->device.id);
  EXPECT_FALSE(list[1].isDefault);
}

TEST_F(FFmpegCapture, CreationFailsWithoutCameraOrFormat) {
  struct Case {
    const char* what;
    std::vector<std::shared_ptr<NativeCameraInfo>> list;
    const char* code;
  } cases[] = {
      {"no camera", {}, "ffmpeg_create_capture_session fail : -4."},
      {"camera without formats", {lavfiCamera("Bare", "testsrc", {})}, "ffmpeg_create_capture_session fail : -5."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cameras.set(c.list);
    auto capture = makeCapture();
    EXPECT_FALSE(capture->CaptureSessionCreate());
    EXPECT_FALSE(capture->CaptureSessionStart());
    EXPECT_FALSE(impl(capture)->isCaptureSessionCreated());
    EXPECT_FALSE(impl(capture)->isRunning());
    EXPECT_TRUE(logs.contains(c.code));
  }
}

TEST_F(FFmpegCapture, OpenFailureReleasesTheRecord) {
  cameras.set({lavfiCamera("Broken", "nosuchfilter=size=64x64", {kRgb640})});
  auto capture = makeCapture();
  EXPECT_FALSE(capture->CaptureSessionCreate());
  EXPECT_TRUE(logs.contains("open by unset framerate."));
  EXPECT_TRUE(logs.contains("ffmpeg_create_capture_session fail : -2."));
  EXPECT_EQ(impl(capture)->getNativeCaptureSession(), nullptr);
}

TEST_F(FFmpegCapture, FrameRateAndSizeChoice) {
  auto cam = lavfiCamera("Cam", "testsrc=size=640x480:rate=15",
                         {NativeCameraSupportParam(30, 1280, 720, 2, 13), NativeCameraSupportParam(15, 1280, 720, 2, 13),
                          NativeCameraSupportParam(30, 640, 480, 2, 13), NativeCameraSupportParam(15, 640, 480, 2, 13)});
  cameras.set({cam});
  auto capture = makeCapture();
  auto* native = impl(capture);
  EXPECT_EQ(native->getSupportedFrameRate().size(), 2u);
  EXPECT_EQ(native->getDeviceOutputSizeList().size(), 4u);

  // Current rate: nothing changes.
  EXPECT_TRUE(native->setCaptureFrameRate(30));
  EXPECT_TRUE(logs.contains("select_device::no_change."));
  // Another rate at the current size.
  EXPECT_TRUE(native->setCaptureFrameRate(15));
  EXPECT_TRUE(logs.contains("select camera param : 1280*720 @ 15fps"));
  // A rate nobody offers.
  EXPECT_FALSE(native->setCaptureFrameRate(24));

  // A smaller size keeps the current rate.
  EXPECT_EQ(native->autoSelectSizeForDevice({640, 480}), (HXVideoSize{640, 480}));
  EXPECT_TRUE(native->setCaptureVideoSize({640, 480}));
  EXPECT_TRUE(logs.contains("select camera param : 640*480 @ 15fps"));
  EXPECT_TRUE(logs.contains("set size:640*480, curr size:640*480"));
}

TEST_F(FFmpegCapture, SwitchingCameraKeepsAFormatOfTheSameSize) {
  auto a = lavfiCamera("Cam A", "testsrc", {NativeCameraSupportParam(30, 640, 480, 2, 13)});
  auto b = lavfiCamera("Cam B", "testsrc2", {NativeCameraSupportParam(15, 480, 640, 0, 13)});
  auto c = lavfiCamera("Cam C", "testsrc2=s=320x240", {NativeCameraSupportParam(15, 320, 240, 0, 13)});
  cameras.set({a, b, c});
  auto capture = makeCapture();
  ZRMDeviceId idB;
  idB.id = b->device.id;
  ASSERT_TRUE(capture->setCameraId(idB));
  EXPECT_EQ(capture->getCameraId().name, "Cam B");
  // B's only format has the current size: the current format stays.
  EXPECT_FALSE(logs.contains("select camera param : 480*640"));

  ZRMDeviceId idC;
  idC.id = c->device.id;
  ASSERT_TRUE(capture->setCameraId(idC));
  EXPECT_TRUE(logs.contains("select camera param : 320*240 @ 15fps"));

  ZRMDeviceId missing;
  missing.id = "not listed";
  EXPECT_FALSE(capture->setCameraId(missing));
  EXPECT_EQ(capture->getCameraId().name, "Cam C");
}

// ----------------------------------------------------------------- capturing

TEST_F(FFmpegCapture, DeliversPausesResumesAndStops) {
  cameras.set({lavfiCamera("Test \xe6\x91\x84\xe5\x83\x8f\xe5\xa4\xb4", "testsrc=size=640x480:rate=15,realtime",
                           {kRgb640})});
  FFmpegVideoCaptureSetForceOutputPixelFormat(0);
  auto capture = makeCapture();
  auto sink = std::make_shared<FrameSink>();
  capture->setDelegate(sink);
  EXPECT_EQ(impl(capture)->getOutputFixelFormat(), HXPixelFormat_YUV420P);

  ASSERT_TRUE(capture->CaptureSessionStart());
  ASSERT_TRUE(hxtest::waitUntil([&] { return sink->frames() >= 3; }, kWait));
  EXPECT_EQ(sink->size(), (HXVideoSize{640, 480}));
  EXPECT_EQ(sink->pixelFormat(), HXPixelFormat_YUV420P);
  EXPECT_EQ(sink->rawBytes(), 640u * 480u * 3u / 2u);
  EXPECT_TRUE(sink->sawPicture());
  EXPECT_EQ(capture->getLastOutputPixelFormat(), HXPixelFormat_YUV420P);
  EXPECT_TRUE(logs.contains("selected camera name: Test \xe6\x91\x84\xe5\x83\x8f\xe5\xa4\xb4"));
  EXPECT_NE(impl(capture)->getNativeCaptureSession(), nullptr);

  // Saved as the chosen camera.
  std::string name, id;
  ASSERT_TRUE(read_camera_set(name, id));
  EXPECT_EQ(id, "testsrc=size=640x480:rate=15,realtime");

  capture->CaptureSessionStop();
  ASSERT_TRUE(hxtest::waitUntil([&] { return !impl(capture)->isRunning(); }, kWait));
  const int paused = sink->frames();

  ASSERT_TRUE(capture->CaptureSessionStart());
  ASSERT_TRUE(hxtest::waitUntil([&] { return sink->frames() >= paused + 2; }, kWait));

  capture->CaptureSessionStop();
  capture->CaptureSessionDestroy();
  EXPECT_FALSE(impl(capture)->isCaptureSessionCreated());
  EXPECT_FALSE(impl(capture)->isRunning());
  EXPECT_TRUE(logs.contains("capture session destory success."));
  EXPECT_TRUE(logs.contains("work_thread end."));
  EXPECT_TRUE(logs.contains("monitor_thread end."));
}

// A camera whose read blocks until its next frame (as the paced test source
// does) has nothing queued behind the frame read: its frames are delivered,
// none is thrown away as a backlog. Before, every read counted toward a
// backlog and the drain dropped about one frame in eight.
TEST_F(FFmpegCapture, ABlockingCameraLosesNoFrameToTheDrain) {
  const NativeCameraSupportParam rgb320(30, 320, 240, 2, 13);
  cameras.set({lavfiCamera("Paced", "testsrc=size=320x240:rate=30,realtime", {rgb320})});
  auto capture = makeCapture();
  auto sink = std::make_shared<FrameSink>();
  capture->setDelegate(sink);
  ASSERT_TRUE(capture->CaptureSessionStart());
  ASSERT_TRUE(hxtest::waitUntil([&] { return sink->frames() >= 90; }, kWait));
  capture->CaptureSessionStop();
  capture->CaptureSessionDestroy();
  EXPECT_FALSE(logs.contains("clear ffmpeg internal buffer"));
}

TEST_F(FFmpegCapture, LargerCameraIsScaledIntoTheDesiredSize) {
  cameras.set({lavfiCamera("HD", "testsrc=size=1280x720:rate=10,realtime",
                           {NativeCameraSupportParam(10, 1280, 720, 2, 13)})});
  auto capture = makeCapture();
  auto sink = std::make_shared<FrameSink>();
  capture->setDelegate(sink);
  // The camera has nothing smaller: it opens at 1280x720 and scales down.
  capture->setCaptureVideoSize({640, 480});
  ASSERT_TRUE(capture->CaptureSessionStart());
  ASSERT_TRUE(hxtest::waitUntil([&] { return sink->frames() >= 2; }, kWait));
  EXPECT_EQ(sink->size(), (HXVideoSize{640, 368}));
  // No forced format: the camera's own.
  EXPECT_EQ(sink->pixelFormat(), HXPixelFormat_RGB24);
  EXPECT_EQ(sink->rawBytes(), 640u * 368u * 3u);
}

TEST_F(FFmpegCapture, ChangingSizeWhileRunningReopensAndRestarts) {
  cameras.set({lavfiCamera("Cam", "testsrc=size=320x240:rate=15,realtime",
                           {NativeCameraSupportParam(15, 640, 480, 2, 13), NativeCameraSupportParam(15, 320, 240, 2, 13)})});
  auto capture = makeCapture();
  auto sink = std::make_shared<FrameSink>();
  capture->setDelegate(sink);
  capture->setCaptureVideoSize({320, 240});
  ASSERT_TRUE(capture->CaptureSessionStart());
  ASSERT_TRUE(hxtest::waitUntil([&] { return sink->frames() >= 2; }, kWait));
  EXPECT_EQ(sink->size(), (HXVideoSize{320, 240}));
  const int before = sink->frames();
  logs.clear();

  // Another format while running: destroyed, created and started again.
  capture->setCaptureVideoSize({640, 480});
  EXPECT_TRUE(logs.contains("capture session destory success."));
  EXPECT_TRUE(logs.contains("createCaptureSession success."));
  EXPECT_TRUE(logs.contains("ctrl: on."));
  EXPECT_TRUE(impl(capture)->isCaptureSessionCreated());
  ASSERT_TRUE(hxtest::waitUntil([&] { return sink->frames() >= before + 2; }, kWait));
  // The lavfi camera still sends 320x240: the decoder's size wins.
  EXPECT_TRUE(logs.contains("output video width diff with selected: 320 vs 640 (selected)"));
}

TEST_F(FFmpegCapture, ChangingSizeWhilePausedReopensAndStaysPaused) {
  cameras.set({lavfiCamera("Cam", "testsrc=size=160x120:rate=15,realtime",
                           {NativeCameraSupportParam(15, 320, 240, 2, 13), NativeCameraSupportParam(15, 160, 120, 2, 13)})});
  auto capture = makeCapture();
  capture->setCaptureVideoSize({160, 120});
  ASSERT_TRUE(capture->CaptureSessionCreate());
  logs.clear();
  capture->setCaptureVideoSize({320, 240});
  EXPECT_TRUE(logs.contains("capture session destory success."));
  EXPECT_TRUE(logs.contains("createCaptureSession success."));
  EXPECT_FALSE(logs.contains("ctrl: on."));
  EXPECT_TRUE(impl(capture)->isCaptureSessionCreated());
  EXPECT_FALSE(impl(capture)->isRunning());
  EXPECT_EQ(capture->getCaptureVideoSize(), (HXVideoSize{320, 240}));
  capture->CaptureSessionDestroy();
  EXPECT_FALSE(impl(capture)->isRunning());
}

TEST_F(FFmpegCapture, StalledCameraIsReopened) {
  hxtest::ScopedTestClock clock;
  cameras.set({lavfiCamera("Cam", "testsrc=size=320x240:rate=15,realtime", {NativeCameraSupportParam(15, 320, 240, 2, 13)})});
  auto capture = makeCapture();
  auto sink = std::make_shared<FrameSink>();
  capture->setDelegate(sink);
  ASSERT_TRUE(capture->CaptureSessionStart());
  ASSERT_TRUE(hxtest::waitUntil([&] { return sink->frames() >= 3; }, kWait));

  // The capture thread stops converting frames; time passes beyond the
  // stall limit while the monitor keeps ticking.
  sink->hold();
  ASSERT_TRUE(sink->waitHeld(kWait));
  clock.advance(2500);
  ASSERT_TRUE(logs.waitFor("monitor_thread::reset_block::", kWait));
  sink->letGo();
  ASSERT_TRUE(logs.waitFor("reset_capture_session_success.", kWait));
  const int after = sink->frames();
  ASSERT_TRUE(hxtest::waitUntil([&] { return sink->frames() >= after + 2; }, kWait));
}

TEST_F(FFmpegCapture, FailingCameraIsReopened) {
  // The stream ends after half a second: every read fails from then on.
  cameras.set({lavfiCamera("Cam", "testsrc=size=160x120:rate=15:duration=0.5,realtime",
                           {NativeCameraSupportParam(15, 160, 120, 2, 13)})});
  auto capture = makeCapture();
  auto sink = std::make_shared<FrameSink>();
  capture->setDelegate(sink);
  ASSERT_TRUE(capture->CaptureSessionStart());
  ASSERT_TRUE(logs.waitFor("monitor_thread::reset_fail_count::", kWait));
  ASSERT_TRUE(logs.waitFor("reset_capture_session_success.", kWait));
  const int after = sink->frames();
  ASSERT_TRUE(hxtest::waitUntil([&] { return sink->frames() > after; }, kWait));
}

TEST_F(FFmpegCapture, ReopenForNewFormatWaitsForAResetInProgress) {
  hxtest::ScopedTestClock clock;
  cameras.set({lavfiCamera("Cam", "testsrc=size=320x240:rate=15,realtime",
                           {NativeCameraSupportParam(15, 320, 240, 2, 13), NativeCameraSupportParam(15, 160, 120, 2, 13)})});
  auto capture = makeCapture();
  auto sink = std::make_shared<FrameSink>();
  capture->setDelegate(sink);
  ASSERT_TRUE(capture->CaptureSessionStart());
  ASSERT_TRUE(hxtest::waitUntil([&] { return sink->frames() >= 2; }, kWait));

  // The monitor asks for a reset while the capture thread is held.
  sink->hold();
  ASSERT_TRUE(sink->waitHeld(kWait));
  clock.advance(2500);
  ASSERT_TRUE(logs.waitFor("monitor_thread::reset_block::", kWait));

  // A format change takes the capture's lock (held inside the camera scan)...
  cameras.blockNextScan();
  std::atomic<bool> changed{false};
  std::thread changer([&] {
    impl(capture)->setCaptureVideoSize({160, 120});
    changed = true;
  });
  ASSERT_TRUE(cameras.waitBlocked(kWait));
  // ...while the capture thread starts its reset and waits for that lock.
  sink->letGo();
  ASSERT_TRUE(logs.waitFor("reset_capture_session.", kWait));
  cameras.unblock();

  // The change must not hold the lock while it joins the capture thread.
  if (!hxtest::waitUntil([&] { return changed.load(); }, kWait)) {
    ADD_FAILURE() << "format change and reset deadlocked";
    std::abort();
  }
  changer.join();
  EXPECT_TRUE(impl(capture)->isCaptureSessionCreated());
  const int before = sink->frames();
  ASSERT_TRUE(hxtest::waitUntil([&] { return sink->frames() >= before + 2; }, kWait));
  EXPECT_EQ(sink->size(), (HXVideoSize{320, 240}));  // the lavfi camera keeps its size
}

TEST_F(FFmpegCapture, FramesHeldByASlowConsumerAreNeverWrittenOver) {
  // testsrc draws a counter: every frame's pixels differ from the last.
  cameras.set({lavfiCamera("Cam", "testsrc=size=320x240:rate=30,realtime",
                           {NativeCameraSupportParam(30, 320, 240, 2, 13)})});
  auto capture = makeCapture();
  auto sink = std::make_shared<HoldingSink>(6);  // more frames than the capture has buffers
  capture->setDelegate(sink);
  ASSERT_TRUE(capture->CaptureSessionStart());

  // The capture reads on while the consumer sits on its frames: it either
  // drops what it reads, or (the fault) writes into buffers still held.
  ASSERT_TRUE(hxtest::waitUntil(
      [&] { return impl(capture)->heldDropsForTest() >= 20 || sink->frames() >= 20; }, kWait));
  {
    const auto held = sink->held();
    std::set<const uint8_t*> blocks;
    std::set<uint64_t> sums;
    for (const auto& h : held) {
      blocks.insert(h.frame->getRawBuffer());
      sums.insert(h.sum);
      // Read while the capture thread goes on reading the camera.
      EXPECT_EQ(checksum(h.frame->getRawBuffer(), h.frame->getRawBufferSize()), h.sum)
          << "a held frame was written over";
    }
    EXPECT_EQ(held.size(), 3u);
    EXPECT_EQ(blocks.size(), held.size());
    EXPECT_EQ(sums.size(), held.size());  // the check above can see a frame change
  }
  const int seen = sink->frames();
  EXPECT_EQ(seen, 3) << "frames delivered while every buffer was held";
  EXPECT_TRUE(logs.contains("camera frame dropped: all 3 frame buffers are still held by consumers"));

  // Once the consumer lets go, frames flow again.
  sink->letAllGo();
  ASSERT_TRUE(hxtest::waitUntil([&] { return sink->frames() >= seen + 5; }, kWait));
  capture->CaptureSessionStop();
  capture->CaptureSessionDestroy();
}

TEST_F(FFmpegCapture, WithoutDelegatePacketsAreReadButNotDecoded) {
  cameras.set({lavfiCamera("Cam", "testsrc=size=160x120:rate=15,realtime",
                           {NativeCameraSupportParam(15, 160, 120, 2, 13)})});
  auto capture = makeCapture();
  ASSERT_TRUE(capture->CaptureSessionStart());
  ASSERT_TRUE(logs.waitFor("read capture video raw size:57600", kWait));
  EXPECT_EQ(impl(capture)->convertedFramesForTest(), 0u);
}

}  // namespace
