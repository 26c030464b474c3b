#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <chrono>
#include <mutex>
#include <thread>

#include "screenrecorder/detectorimpl.h"
#include "screenrecorder/platform/linux/screen/screencapturedx.h"
#include "screenrecorder/platform/linux/screen/screencapturemanager.h"
#include "screenrecorder/platform/linux/screen/screenutils.h"
#include "screenrecorder/screen/desktopconfigurationmonitor.h"
#include "screenrecorder/screen/screencaptureimpl.h"
#include "screenrecorder/screengrabprotocol.h"
#include "support/log_capture.h"
#include "support/test_paths.h"
#include "support/wait.h"
#include "support/x_fixture/x_fixture.h"

namespace {

constexpr unsigned long kRed = 0xFF0000;
constexpr unsigned long kBlue = 0x0000FF;

class Session : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hxtest::XServer::Shared().running());
    DesktopConfigurationMonitor::Instance();
    windows_ = std::make_unique<hxtest::XWindows>();
    windows_->setRootBackground(0x306090);
    windows_->movePointer(3100, 1050);
  }
  std::unique_ptr<hxtest::XWindows> windows_;
};

// A clock the test steps: the capture thread's time moves only by its own
// sleeps and by what each grab is said to take.
class SteppedClock : public ScreenCaptureClock {
 public:
  int64_t NowMs() override {
    std::lock_guard<std::mutex> g(mu_);
    return now_;
  }
  void SleepMs(int64_t ms) override {
    std::unique_lock<std::mutex> g(mu_);
    sleeps_.push_back(ms);
    now_ += ms;
    cv_.notify_all();
  }
  void Wake() override {}
  std::vector<int64_t> sleeps() {
    std::lock_guard<std::mutex> g(mu_);
    return sleeps_;
  }
  bool waitSleeps(size_t n) {
    return hxtest::waitUntil([&] { return sleeps().size() >= n; }, 60000);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int64_t now_ = 1000;
  std::vector<int64_t> sleeps_;
};

class CountingConsumer : public ZRMVideoCaptureInternalDelegate {
 public:
  void onDidOutputSample(std::shared_ptr<HXVideoImageBuffer> frame, void*) override {
    if (frame) ++frames;
  }
  void onDidDropSample(std::shared_ptr<HXVideoImageBuffer>, void*) override {}
  std::atomic<int> frames{0};
};

TEST(CapturePacing, SleepRule) {
  struct Case {
    int fps;
    int64_t elapsed, frames, sinceStart, sleep;
  };
  const Case cases[] = {
      {12, 10, 0, 0, 73},       // interval 83, grab 10
      {12, 10, 12, 1000, 73},   // on the rate
      {12, 10, 5, 1000, 36},    // behind the rate: halved
      {12, 90, 1, 1000, 0},     // the grab took longer than the interval
      {30, 5, 30, 1000, 28},
      {1, 0, 0, 0, 1000},       // never above 1000 ms
      {0, 0, 0, 0, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.fps) + " fps, " + std::to_string(c.elapsed) + " ms");
    EXPECT_EQ(ScreenCaptureImpl::PaceSleepMs(c.fps, c.elapsed, c.frames, c.sinceStart), c.sleep);
  }
}

TEST_F(Session, SettersAndThreadPacing) {
  ScreenCaptureImpl session(nullptr);
  EXPECT_EQ(session.getCaptureFrameRate(), 12);
  EXPECT_FALSE(session.setCaptureFrameRate(0));
  EXPECT_FALSE(session.setCaptureFrameRate(-1));
  EXPECT_TRUE(session.setCaptureFrameRate(60));
  EXPECT_EQ(session.getCaptureFrameRate(), 30);
  EXPECT_TRUE(session.setCaptureFrameRate(12));
  EXPECT_EQ(session.setCaptureVideoSize(320, 180), (std::pair<int, int>{320, 180}));
  EXPECT_EQ(session.setCaptureVideoSize(0, 0), (std::pair<int, int>{320, 180}));  // kept

  hxtest::LogCapture logs;
  EXPECT_FALSE(session.startCaptureSession());
  EXPECT_TRUE(logs.contains("invalid call startCaptureSession, please call createCaptureSession first!"));

  // No consumer: the thread still runs and counts frames, paced by the clock.
  auto clock = std::make_shared<SteppedClock>();
  session.setClockForTest(clock);
  ASSERT_TRUE(session.SelectScreen(0));
  ASSERT_TRUE(session.createCaptureSession());
  ASSERT_TRUE(session.startCaptureSession());
  ASSERT_TRUE(session.startCaptureSession());  // one thread only
  ASSERT_TRUE(clock->waitSleeps(5));
  session.stopCaptureSession();
  EXPECT_GE(session.framesForTest(), 5);
  // Grabs take no time on this clock: every sleep is the 83 ms interval.
  for (int64_t s : clock->sleeps()) EXPECT_EQ(s, 83);
  EXPECT_TRUE(logs.contains("target fps: 12"));
  session.destroyCaptureSession();
  EXPECT_FALSE(session.isCaptureSessionCreated());
}

TEST_F(Session, NoFrameReportsOne) {
  ScreenCaptureImpl session(nullptr);
  auto clock = std::make_shared<SteppedClock>();
  session.setClockForTest(clock);
  ASSERT_TRUE(session.SelectScreen(0));
  session.setCaptureVideoSize(0, 0);  // no output size: no frames
  ASSERT_TRUE(session.createCaptureSession());
  hxtest::LogCapture logs;
  ASSERT_TRUE(session.startCaptureSession());
  ASSERT_TRUE(clock->waitSleeps(3));
  // Failing grabs on this clock take no time, so the loop takes its lock
  // again at once: the stop must still end it (a hang here is the fault)
  // and nothing runs after it returns.
  session.stopCaptureSession();
  const size_t after = clock->sleeps().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(clock->sleeps().size(), after);
  EXPECT_EQ(session.framesForTest(), 0);
  EXPECT_TRUE(logs.contains("total frame: 1,"));
}

TEST_F(Session, SelectionTable) {
  auto& x = *windows_;
  hxtest::LogCapture logs;
  ScreenCaptureImpl session(nullptr);
  EXPECT_TRUE(session.SelectScreen(-1));  // idle: accepted unchecked
  EXPECT_FALSE(session.SelectScreen(7));
  char line[128];
  std::snprintf(line, sizeof line, "invalid call - this: %p, created: 0, screen: 0x7", static_cast<void*>(&session));
  EXPECT_TRUE(logs.contains(line));
  EXPECT_FALSE(session.setWindowTitle("no such window title"));
  EXPECT_TRUE(logs.contains("FindWindow failed - this: "));

  ASSERT_TRUE(session.setWindowTitle(""));  // the primary screen
  ASSERT_TRUE(session.createCaptureSession());
  EXPECT_EQ(session.getCaptureVideoSize(), (std::pair<int, int>{1920, 1080}));
  const int type = session.capturerType();
  EXPECT_TRUE(session.SelectScreen(0));
  EXPECT_TRUE(logs.contains("does not need recreate capturer - this: "));
  EXPECT_EQ(session.capturerType(), type);
  EXPECT_TRUE(session.SelectScreen(1));
  EXPECT_EQ(session.getCaptureVideoSize(), (std::pair<int, int>{1280, 1024}));
  EXPECT_FALSE(session.SelectScreen(9));
  EXPECT_EQ(session.getCaptureVideoSize(), (std::pair<int, int>{1280, 1024}));  // kept

  // A minimised window is restored when selected.
  const Window w = x.open("Session target", {100, 100, 300, 200}, kRed);
  ASSERT_TRUE(x.minimise(w));
  EXPECT_TRUE(session.SelectWindow(static_cast<WindowHandle>(w)));
  EXPECT_TRUE(hxtest::waitUntil([&] { return x.viewable(w); }, 5000));
  EXPECT_EQ(session.capturerType(), 2);
  EXPECT_EQ(session.getCaptureVideoSize(), (std::pair<int, int>{300, 200}));
  EXPECT_TRUE(session.SelectWindow(static_cast<WindowHandle>(w)));
  session.destroyCaptureSession();
  x.close(w);
}

TEST_F(Session, ExclusionSurvivesTargetChangesAndFastToGeneralSwitch) {
  auto& x = *windows_;
  auto& server = hxtest::XServer::Shared();
  const Window red = x.open("Under", {200, 200, 400, 300}, kRed);
  const Window blue = x.open("Excluded", {300, 250, 200, 100}, kBlue);
  ScreenCaptureImpl session(nullptr);
  const HXPixelFormat bgra = HXPixelFormat_BGRA;
  session.setOutputPixelFormat(&bgra);
  ASSERT_TRUE(session.SelectScreen(0));
  session.setCaptureVideoSize(1920, 1080);
  ASSERT_TRUE(session.createCaptureSession());
  EXPECT_EQ(session.capturerType(), 1);
  std::vector<WindowHandle> excluded{static_cast<WindowHandle>(blue)};
  ASSERT_TRUE(session.SetExcludeWindows(excluded));
  EXPECT_EQ(session.capturerType(), 2);
  // Another screen and back: the blue window stays out of the picture.
  ASSERT_TRUE(session.SelectScreen(1));
  ASSERT_TRUE(session.SelectScreen(0));
  EXPECT_EQ(session.capturerType(), 2);
  std::shared_ptr<HXVideoImageBuffer> frame;
  ASSERT_TRUE(session.Grab(frame));
  const uint8_t* p = frame->getRawBuffer() + (static_cast<size_t>(300) * 1920 + 400) * 4;
  EXPECT_EQ(p[2], 0xFF);  // red where blue is
  EXPECT_EQ(p[0], 0x00);
  session.destroyCaptureSession();
  SetExcludeAffinity({static_cast<WindowHandle>(blue)}, false);

  // The fast capturer gives up: the capture thread's next failed grab
  // switches to the general one, which stays.
  ScreenCaptureImpl fastSession(nullptr);
  ASSERT_TRUE(fastSession.SelectScreen(1));
  fastSession.setCaptureVideoSize(320, 240);
  ASSERT_TRUE(fastSession.createCaptureSession());
  ASSERT_EQ(fastSession.capturerType(), 1);
  ScreenSource probe;
  ASSERT_TRUE(probe.InitializeFromScreen(1));
  auto shared = ScreenCaptureManager::GetNew(0, &probe);
  ASSERT_TRUE(shared);
  auto* fast = dynamic_cast<ScreenCaptureDX*>(shared.get());
  ASSERT_TRUE(fast);
  fast->FailReCreationForTest(true);
  hxtest::LogCapture logs;
  ASSERT_TRUE(server.announceScreenChange());
  ASSERT_TRUE(fastSession.startCaptureSession());
  EXPECT_TRUE(logs.waitFor("switch screen capturer from dx to gdi success", 20000));
  EXPECT_TRUE(hxtest::waitUntil([&] { return fastSession.capturerType() == 2; }, 5000));
  fastSession.stopCaptureSession();
  EXPECT_EQ(fastSession.capturerType(), 2);
  fastSession.destroyCaptureSession();
  fast->FailReCreationForTest(false);
  ScreenCaptureManager::Release(shared, &probe);
  x.close(blue);
  x.close(red);
}

TEST_F(Session, GrabInterface) {
  auto& x = *windows_;
  std::vector<int> ids;
  std::vector<std::string> names;
  ASSERT_TRUE(ScreenGrabProtocol::GetScreens(ids, names));
  ASSERT_TRUE(ScreenGrabProtocol::GetScreens(ids, names));
  EXPECT_EQ(ids, (std::vector<int>{0, 1, 0, 1}));
  EXPECT_EQ(names, (std::vector<std::string>{"HX-1", "HX-2", "HX-1", "HX-2"}));

  hxtest::LogCapture logs;
  EXPECT_EQ(ScreenGrabProtocol::GrabScreen(999), nullptr);
  EXPECT_TRUE(logs.contains("select target failed - window: 0, id: 0x3e7"));

  // A covered window: its own colour, and it is not raised.
  const Window red = x.open("Grabbed", {100, 100, 200, 100}, kRed);
  const Window blue = x.open("Cover", {150, 120, 200, 100}, kBlue);
  HXGrabbedImage* image = ScreenGrabProtocol::GrabWindow(static_cast<int>(red));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 200);
  EXPECT_EQ(image->height, 100);
  const uint8_t* covered = image->pixels + 50 * image->stride + 100 * 4;
  EXPECT_EQ(covered[2], 0xFF);
  EXPECT_EQ(covered[0], 0x00);
  ScreenGrabProtocol::FreeImage(image);
  std::vector<int> windowIds;
  std::vector<std::string> titles;
  ASSERT_TRUE(ScreenGrabProtocol::GetWindows(windowIds, titles));
  ASSERT_FALSE(windowIds.empty());
  EXPECT_EQ(windowIds.front(), static_cast<int>(blue));  // still on top

  // Top-down: a red strip at the top of the screen is row 0.
  x.close(blue);
  x.close(red);
  const Window strip = x.open("Strip", {0, 0, 1920, 4}, kRed);
  image = ScreenGrabProtocol::GrabScreen(0);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 1920);
  EXPECT_EQ(image->pixels[2], 0xFF);
  EXPECT_NE(image->pixels[10 * image->stride + 2], 0xFF);
  ScreenGrabProtocol::FreeImage(image);
  x.close(strip);

  const std::string dir = hxtest::makeTempDir("grab");
  ASSERT_TRUE(ScreenGrabProtocol::GrabScreen(dir + "/screen.PNG", 1));
  EXPECT_EQ(hxtest::readFile(dir + "/screen.PNG").substr(0, 4), "\x89PNG");
  EXPECT_FALSE(ScreenGrabProtocol::GrabScreen("a.pn", 0));
  EXPECT_TRUE(logs.contains("path: a.pn, window: 0, id: 0"));
  std::filesystem::remove_all(dir);
}

// A capture object reporting a fixed source size.
class FixedSize : public ScreenCaptureImpl {
 public:
  FixedSize(int w, int h) : ScreenCaptureImpl(nullptr), w_(w), h_(h) {}
  std::pair<int, int> getCaptureVideoSize() override { return {w_, h_}; }

 private:
  int w_, h_;
};

// Cancels its detector when asked for the source size.
class CancellingCapture : public ScreenCaptureImpl {
 public:
  CancellingCapture() : ScreenCaptureImpl(nullptr) {}
  std::pair<int, int> getCaptureVideoSize() override {
    if (detector) detector->cancel();
    return {0, 0};
  }
  DetectorImpl* detector = nullptr;
};

TEST(Detector, RecordsFromTheSourceSize) {
  struct Case {
    int w, h;
    std::vector<std::pair<int, int>> sizes;
  };
  const Case cases[] = {
      {1920, 1080, {{1280, 720}, {1920, 1080}}},
      {1366, 768, {{1366, 768}}},
      {3840, 2160, {{1920, 1080}, {3840, 2160}}},
      {5120, 2880, {{1280, 720}, {2560, 1440}, {5120, 2880}}},
      {1080, 1920, {{720, 1280}, {1080, 1920}}},
      {2560, 1080, {{1704, 720}, {2560, 1080}}},
      {1440, 900, {{1440, 900}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    auto detector = std::make_shared<DetectorImpl>();
    detector->setCapture(std::make_shared<FixedSize>(c.w, c.h));
    detector->automaticDetect();
    EXPECT_EQ(detector->isFinished(), 1);
    const auto results = detector->getResults();
    ASSERT_EQ(results.size(), c.sizes.size() * 3);
    for (size_t i = 0; i < results.size(); ++i) {
      const auto& r = results[i];
      EXPECT_EQ(std::make_pair(r.width, r.height), c.sizes[i / 3]);
      EXPECT_EQ(r.frame_rate, i % 3 == 2 ? 24 : 12);
      EXPECT_EQ(r.gop, i % 3 == 2 ? 360 : 180);
      EXPECT_EQ(r.achieved, 30);
      EXPECT_EQ(r.bitrate, bitrateForVideoSize(r.width, r.height));
    }
  }
  // Cancelled while the trials run (here from inside the first one): the
  // rest is not tried and the run is not finished.
  auto cancelled = std::make_shared<DetectorImpl>();
  auto capture = std::make_shared<CancellingCapture>();
  capture->detector = cancelled.get();
  cancelled->setCapture(capture);
  ScreenRecordParameter r;  // width 0: the trial asks the capture for the size
  r.frame_rate = 12;
  cancelled->runTests({r, r, r});
  EXPECT_EQ(cancelled->isFinished(), 0);
  EXPECT_EQ(cancelled->getResults().size(), 1u);
}

TEST(Detector, BitrateRule) {
  struct Case {
    int w, h, bitrate;
  };
  const Case cases[] = {
      {640, 479, 786432},   {640, 480, 1024000},   // 307200
      {1280, 719, 1024000}, {1280, 720, 1310720},  // 921600
      {1280, 999, 1310720}, {1280, 1000, 1500000},  // 1280000
      {1500, 999, 1500000}, {1500, 1000, 1500000},  // 1500000: the pixel count
      {1600, 1500, 2400000}, {1601, 1500, 2161350},  // above 2400000: x0.9
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    EXPECT_EQ(bitrateForVideoSize(c.w, c.h), c.bitrate);
  }
}

}  // namespace

namespace {

// Two sessions on two screens share the fast capturer while another thread
// swaps the target of a third and its excluded windows.
TEST_F(Session, SharedCapturerUnderConcurrentTargetChanges) {
  auto& x = *windows_;
  const Window w = x.open("Swapped", {100, 100, 200, 200}, kRed);
  CountingConsumer first;
  CountingConsumer second;
  ScreenCaptureImpl a(&first);
  ScreenCaptureImpl b(&second);
  ScreenCaptureImpl swapped(nullptr);
  for (auto* s : {&a, &b, &swapped}) {
    s->setCaptureFrameRate(30);
    s->setCaptureVideoSize(320, 180);
  }
  ASSERT_TRUE(a.SelectScreen(0));
  ASSERT_TRUE(b.SelectScreen(1));
  ASSERT_TRUE(swapped.SelectScreen(0));
  ASSERT_TRUE(a.createCaptureSession() && b.createCaptureSession() && swapped.createCaptureSession());
  EXPECT_EQ(a.capturerType(), 1);
  EXPECT_EQ(b.capturerType(), 1);
  ASSERT_TRUE(a.startCaptureSession() && b.startCaptureSession() && swapped.startCaptureSession());
  std::thread changer([&] {
    std::vector<WindowHandle> excluded{static_cast<WindowHandle>(w)};
    for (int i = 0; i < 20; ++i) {
      swapped.SelectScreen(i % 2);
      if (i % 5 == 0) swapped.SetExcludeWindows(excluded);
      if (i % 7 == 0) swapped.SelectWindow(static_cast<WindowHandle>(w));
    }
  });
  changer.join();
  EXPECT_TRUE(hxtest::waitUntil([&] { return first.frames >= 5 && second.frames >= 5; }, 20000));
  a.destroyCaptureSession();
  b.destroyCaptureSession();
  swapped.destroyCaptureSession();
  SetExcludeAffinity({static_cast<WindowHandle>(w)}, false);
  x.close(w);
}

}  // namespace
