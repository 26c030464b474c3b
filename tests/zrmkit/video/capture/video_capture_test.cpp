#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/clock_seam.h"
#include "support/log_capture.h"
#include "support/random_seam.h"
#include "support/video_capture_fake.h"
#include "support/wait.h"
#include "zrmkit/video/ZRMVideoCapture.h"
#include "zrmkit/video/ZRMVideoCaptureNativeImpl.h"

namespace {

using hxtest::FakeCaptureImpl;

class RecordingCaptureDelegate : public ZRMVideoCaptureDelegate {
 public:
  void onNewVideoCaptureData(std::shared_ptr<HXVideoImageBuffer> frame,
                             std::shared_ptr<ZRMVideoFrameContext> context) override {
    std::lock_guard<std::mutex> g(mu);
    frames.push_back(std::move(frame));
    contexts.push_back(*context);
    ++count;
  }
  std::mutex mu;
  std::vector<std::shared_ptr<HXVideoImageBuffer>> frames;
  std::vector<ZRMVideoFrameContext> contexts;
  std::atomic<int> count{0};
};

ZRMDeviceId camera(const std::string& name, const std::string& id) {
  ZRMDeviceId d;
  d.name = name;
  d.nameUtf8 = name;
  d.id = id;
  return d;
}

struct Made {
  std::shared_ptr<ZRMVideoCapture> cap;
  FakeCaptureImpl* fake;
};

Made makeCapture() {
  auto cap = ZRMVideoCapture::init(FakeCaptureImpl::factory);
  return {cap, FakeCaptureImpl::of(*cap)};
}

// ------------------------------------------------------------ construction

TEST(VideoCapture, WithoutAnImplementationItCreatesButNeverRuns) {
  for (auto factory : {static_cast<ZRMVideoCaptureImplFactory>(nullptr), &FakeCaptureImpl::nullFactory}) {
    auto cap = ZRMVideoCapture::init(factory);
    ASSERT_TRUE(cap->nativeImpl());
    EXPECT_EQ(FakeCaptureImpl::of(*cap), nullptr);
    EXPECT_EQ(cap->shared_from_this(), cap);
    EXPECT_TRUE(cap->CaptureSessionCreate());
    EXPECT_TRUE(cap->CaptureSessionStart());
    EXPECT_FALSE(cap->nativeImpl()->isRunning());
    EXPECT_TRUE(cap->getCameraList().empty());
    EXPECT_EQ(cap->getCameraId(), ZRMDeviceId{});
    EXPECT_EQ(cap->getLastOutputPixelFormat(), HXPixelFormat_NONE);
    EXPECT_FALSE(cap->setCameraId(camera("cam", "/dev/video0")));
    EXPECT_FALSE(cap->setCaptureFrameRate(30));
    cap->setCaptureVideoSize(HXVideoSize{640, 480});
    EXPECT_EQ(cap->getCaptureVideoSize(), (HXVideoSize{0, 0}));
    EXPECT_EQ(cap->getCaptureFrameRate(), 30);
    cap->CaptureSessionStop();
    cap->CaptureSessionDestroy();
  }
}

TEST(VideoCapture, FactoryImplementationIsOwnedAndPointsBack) {
  const int before = FakeCaptureImpl::destroyed();
  {
    auto m = makeCapture();
    ASSERT_TRUE(m.fake);
    EXPECT_EQ(m.fake->owner(), m.cap.get());
    EXPECT_EQ(m.cap->delegate(), nullptr);
  }
  EXPECT_EQ(FakeCaptureImpl::destroyed(), before + 1);
}

// ------------------------------------------------------------ camera choice

TEST(VideoCapture, CameraIdSelection) {
  hxtest::LogCapture logs;
  auto m = makeCapture();

  // Nothing chosen and nothing asked for: no call into the implementation.
  EXPECT_TRUE(m.cap->setCameraId(ZRMDeviceId{}));
  EXPECT_TRUE(m.fake->calls().empty());
  EXPECT_TRUE(logs.contains("begin_capture_set_camera_id"));

  m.fake->positionAfterSelect = 2;
  EXPECT_TRUE(m.cap->setCameraId(camera("Cam A", "/dev/video0")));
  EXPECT_EQ(m.cap->getCameraPosition(), ZRMVideoCameraPosition{2});
  EXPECT_EQ(m.cap->getCameraId().id, "/dev/video0");

  // A refused camera leaves position and selection as they were.
  m.fake->selectResult = false;
  m.fake->positionAfterSelect = 1;
  EXPECT_FALSE(m.cap->setCameraId(camera("Cam B", "/dev/video2")));
  EXPECT_TRUE(logs.contains("capture_set_camera_id::false"));
  EXPECT_EQ(m.cap->getCameraPosition(), ZRMVideoCameraPosition{2});

  // Once a camera is stored, an empty id goes to the implementation.
  m.fake->clearCalls();
  EXPECT_FALSE(m.cap->setCameraId(ZRMDeviceId{}));
  EXPECT_EQ(m.fake->calls(), std::vector<std::string>{"selectDevice "});
}

TEST(VideoCapture, CameraPositionSelection) {
  auto m = makeCapture();
  EXPECT_TRUE(m.cap->setCameraPosition(ZRMVideoCameraPosition{0}));
  EXPECT_TRUE(m.fake->calls().empty());

  m.fake->selectResult = false;
  EXPECT_FALSE(m.cap->setCameraPosition(ZRMVideoCameraPosition{1}));
  EXPECT_EQ(m.cap->getCameraPosition(), ZRMVideoCameraPosition{0});

  m.fake->selectResult = true;
  EXPECT_TRUE(m.cap->setCameraPosition(ZRMVideoCameraPosition{1}));
  EXPECT_EQ(m.cap->getCameraPosition(), ZRMVideoCameraPosition{1});
  EXPECT_EQ(m.fake->count("selectDevice position 1"), 2u);
}

// ------------------------------------------------------------ size and rate

TEST(VideoCapture, CaptureSizeStoresWhatTheImplementationChose) {
  hxtest::LogCapture logs;
  auto m = makeCapture();
  m.fake->chosenSize = HXVideoSize{960, 540};
  m.cap->setCaptureVideoSize(HXVideoSize{1280, 720});
  EXPECT_EQ(m.cap->getCaptureVideoSize(), (HXVideoSize{960, 540}));
  EXPECT_EQ(m.fake->count("setCaptureVideoSize 960x540"), 1u);
  EXPECT_TRUE(logs.contains("try set video capture size to 1280*720 and final size is 960*540"));

  m.fake->setSizeResult = false;
  m.fake->chosenSize = HXVideoSize{320, 240};
  m.cap->setCaptureVideoSize(HXVideoSize{320, 240});
  EXPECT_EQ(m.cap->getCaptureVideoSize(), (HXVideoSize{960, 540}));
}

struct RateCase {
  std::vector<int> rates;
  int request;
  int chosen;  // 0: refused without asking the implementation
  const char* log;
};

class FrameRateClamp : public ::testing::TestWithParam<RateCase> {};

TEST_P(FrameRateClamp, ChoosesASupportedRate) {
  const RateCase c = GetParam();
  hxtest::LogCapture logs;
  auto m = makeCapture();
  m.fake->rates = c.rates;
  EXPECT_EQ(m.cap->setCaptureFrameRate(c.request), c.chosen != 0);
  if (c.chosen) {
    EXPECT_EQ(m.fake->calls(), std::vector<std::string>{"setCaptureFrameRate " + std::to_string(c.chosen)});
    EXPECT_EQ(m.cap->getCaptureFrameRate(), c.chosen);
  } else {
    EXPECT_TRUE(m.fake->calls().empty());
    EXPECT_EQ(m.cap->getCaptureFrameRate(), 30);
  }
  if (*c.log) {
    EXPECT_EQ(logs.count(c.log, "ZRMVideoCapture::setCaptureFrameRate"), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, FrameRateClamp,
    ::testing::Values(RateCase{{15, 30}, 24, 15, ""}, RateCase{{30, 15}, 32, 30, ""}, RateCase{{15, 30}, 33, 0, ""},
                      RateCase{{15, 30}, 13, 15, ""}, RateCase{{15, 30}, 12, 0, ""},
                      RateCase{{15, 30}, 30, 30, ""}, RateCase{{5, 10, 15, 30}, 29, 15, ""},
                      // Rates of 0 and below are not rates.
                      RateCase{{0, -5, 10, 20}, 8, 10, ""}, RateCase{{0, -5, 10, 20}, 7, 0, ""},
                      RateCase{{0}, 30, 0, "supported frame rate list isn't empty but all <=0."},
                      RateCase{{}, 30, 0, "supported frame rate list is empty."}));

TEST(VideoCapture, FrameRateRefusedByTheImplementationIsNotStored) {
  auto m = makeCapture();
  m.fake->rates = {10, 15};
  m.fake->setRateResult = false;
  EXPECT_FALSE(m.cap->setCaptureFrameRate(15));
  EXPECT_EQ(m.cap->getCaptureFrameRate(), 30);
}

// ------------------------------------------------------------ session

TEST(VideoCapture, SessionLifecycle) {
  hxtest::LogCapture logs;
  auto m = makeCapture();
  // Start creates the missing session and runs it; a second start does not
  // restart a running session.
  EXPECT_TRUE(m.cap->CaptureSessionStart());
  EXPECT_TRUE(m.cap->CaptureSessionStart());
  EXPECT_TRUE(m.cap->CaptureSessionCreate());
  m.cap->CaptureSessionStop();
  m.cap->CaptureSessionStop();
  m.cap->CaptureSessionDestroy();
  m.cap->CaptureSessionDestroy();
  EXPECT_EQ(m.fake->calls(), (std::vector<std::string>{"createCaptureSession", "startCaptureSession",
                                                        "stopCaptureSession", "destroyCaptureSession"}));
  EXPECT_EQ(logs.count("video capture session start..."), 1u);
  EXPECT_EQ(logs.count("video capture session stop..."), 1u);

  // A session that cannot be made fails the start.
  m.fake->createResult = false;
  m.fake->clearCalls();
  EXPECT_FALSE(m.cap->CaptureSessionStart());
  EXPECT_FALSE(m.cap->CaptureSessionCreate());
  EXPECT_EQ(m.fake->count("startCaptureSession"), 0u);
}

// ------------------------------------------------------------ frames

TEST(VideoCapture, FramesReachTheDelegateWithTheFrontCameraFlag) {
  struct Case {
    int position;
    int front;
  };
  for (const Case c : {Case{0, 1}, Case{1, 0}, Case{2, 1}}) {
    auto m = makeCapture();
    m.fake->positionAfterSelect = c.position;
    if (c.position) {
      ASSERT_TRUE(m.cap->setCameraPosition(ZRMVideoCameraPosition{c.position}));
    }
    auto d = std::make_shared<RecordingCaptureDelegate>();
    m.cap->setDelegate(d);
    auto frame = hxtest::makeTestFrame(64, 48, 1234);
    m.fake->emit(frame);
    ASSERT_EQ(d->count, 1) << c.position;
    EXPECT_EQ(d->frames[0], frame);
    EXPECT_EQ(d->contexts[0].isFrontCamera(), c.front) << c.position;
    // Stamps are the outgoing session's business.
    EXPECT_EQ(d->contexts[0].msStamp, 0);
    EXPECT_EQ(d->contexts[0].flags & ~2, 0);
    EXPECT_EQ(d->frames[0]->getTs(), 1234u);
  }
}

// The screen-capture facade derives from the camera facade; orientation is
// stamped for any subclass that sets it.
class OrientedCapture : public ZRMVideoCapture {
 public:
  explicit OrientedCapture(int orientation) {
    cameraOrientation_ = orientation;
    createNativeSelf();
  }
};

TEST(VideoCapture, CameraOrientationStampsTheContext) {
  const std::pair<int, int> cases[] = {{0, 0}, {1, 0}, {2, 32}, {4, 64}, {3, 96}, {5, 0}};
  for (const auto& c : cases) {
    auto cap = std::make_shared<OrientedCapture>(c.first);
    auto d = std::make_shared<RecordingCaptureDelegate>();
    cap->setDelegate(d);
    cap->onDidOutputSample(hxtest::makeTestFrame(16, 16), nullptr);
    ASSERT_EQ(d->count, 1);
    EXPECT_EQ(d->contexts[0].cameraOrientation(), c.second) << c.first;
  }
}

TEST(VideoCapture, FramesWithoutDelegateAreCountedAndTheWarningIsSampled) {
  hxtest::ScopedRandomSeed seed(7);
  hxtest::LogCapture logs;
  {
    auto m = makeCapture();
    for (int i = 0; i < 200; ++i) m.fake->emit(hxtest::makeTestFrame(16, 16));
    m.fake->drop();
  }
  const size_t warned = logs.count("(1/10) receive data - VideoCapture: no delegate.");
  EXPECT_GT(warned, 0u);
  EXPECT_LT(warned, 60u);
  EXPECT_TRUE(logs.contains("输出帧数：200  丢弃帧数：1"));
}

// ------------------------------------------------------------ drops

TEST(VideoCapture, RepeatedDropsLowerAHighFrameRate) {
  struct Case {
    int rate;
    int stepMs;          // between drop seconds
    const char* lowered;  // expected implementation call, or "" for none
  };
  const Case cases[] = {
      {30, 1000, "setCaptureFrameRate 20"},  // 30 - 10
      {20, 2000, "setCaptureFrameRate 14"},  // 20 - 6, clamped to 14 of {14, 20, 30}
      {15, 1000, ""},                        // 15 fps is never lowered
      {30, 2500, ""},                        // first and fifth drop 10 s apart
  };
  for (const Case& c : cases) {
    hxtest::ScopedTestClock clock(hxtest::ScopedTestClock::Frozen);
    hxtest::LogCapture logs;
    auto m = makeCapture();
    m.fake->rates = {14, 15, 20, 30};
    ASSERT_TRUE(m.cap->setCaptureFrameRate(c.rate));
    m.fake->clearCalls();
    clock.advance(1000 - ZRMClock::nowMs() % 1000);  // start of a second
    for (int i = 0; i < 5; ++i) {
      m.fake->drop();
      if (i == 4) break;
      m.fake->drop();  // same second: no new entry
      clock.advance(c.stepMs);
    }
    if (*c.lowered) {
      EXPECT_EQ(m.fake->calls(), std::vector<std::string>{c.lowered}) << c.rate << "/" << c.stepMs;
      EXPECT_EQ(logs.count("前10秒中，有5秒有dropSample"), 1u);
    } else {
      EXPECT_TRUE(m.fake->calls().empty()) << c.rate << "/" << c.stepMs;
    }
    // The history was cleared either way: four more drop seconds change nothing.
    m.fake->clearCalls();
    for (int i = 0; i < 4; ++i) {
      clock.advance(1000);
      m.fake->drop();
    }
    EXPECT_TRUE(m.fake->calls().empty());
  }
}

TEST(VideoCapture, SessionStartClearsTheDropHistory) {
  hxtest::ScopedTestClock clock(hxtest::ScopedTestClock::Frozen);
  auto m = makeCapture();
  for (int i = 0; i < 4; ++i) {
    m.fake->drop();
    clock.advance(1000);
  }
  ASSERT_TRUE(m.cap->CaptureSessionStart());
  m.fake->clearCalls();
  m.fake->drop();
  EXPECT_TRUE(m.fake->calls().empty());
}

// Frames flow on a capture thread while the engine's thread changes the
// delegate, the rate and the session; run under ThreadSanitizer too.
TEST(VideoCapture, FramesWhileTheEngineDrivesTheCapture) {
  auto m = makeCapture();
  auto d1 = std::make_shared<RecordingCaptureDelegate>();
  auto d2 = std::make_shared<RecordingCaptureDelegate>();
  m.cap->setDelegate(d1);
  std::atomic<bool> stop{false};
  std::thread producer([&] {
    for (int i = 0; i < 5000 && !stop; ++i) {
      m.fake->emit(hxtest::makeTestFrame(16, 16));
      if (i % 50 == 0) m.fake->drop();
    }
  });
  for (int i = 0; i < 20; ++i) {
    m.cap->setDelegate(i % 2 ? d1 : d2);
    m.cap->setCaptureFrameRate(i % 2 ? 15 : 30);
    m.cap->setCameraPosition(ZRMVideoCameraPosition{i % 2});
    m.cap->CaptureSessionStart();
    m.cap->CaptureSessionStop();
  }
  EXPECT_TRUE(hxtest::waitUntil([&] { return d1->count + d2->count > 0; }, 10000));
  stop = true;
  producer.join();
}

}  // namespace
