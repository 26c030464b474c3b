// Periodic monitor pictures: the tick schedule on a frozen clock with a
// scripted capture session, and real pictures of windows on Xvfb.
#include <gtest/gtest.h>
#include <sys/stat.h>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ffmpeg_native/HXVideoImageBuffer.h"
#include "screenrecorder/monitor/screenhandlerimpl.h"
#include "screenrecorder/monitor/screenmonitormanager.h"
#include "screenrecorder/screen/desktopconfigurationmonitor.h"
#include "screenrecorder/screen/screencaptureimpl.h"
#include "support/clock_seam.h"
#include "support/log_capture.h"
#include "support/test_paths.h"
#include "support/video_fixture.h"
#include "support/wait.h"
#include "support/x_fixture/x_fixture.h"
#include "zrmsdwan/utils/ZRMDispatch.h"

namespace {

constexpr int kWaitMs = 10000;

using Decoded = hxtest::RgbImage;
Decoded decodeJpeg(const std::string& path) { return hxtest::decodeImageFile(path, AV_CODEC_ID_MJPEG); }

bool near(uint32_t a, uint32_t b, int tolerance = 24) {
  for (int shift : {16, 8, 0}) {
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance)
      return false;
  }
  return true;
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

class Delegate : public ScreenMonitorManagerDelegate {
 public:
  void onMonitorStarted(int code) override {
    std::lock_guard<std::mutex> g(m);
    started.push_back(code);
  }
  void onMonitorStopped(int code) override {
    std::lock_guard<std::mutex> g(m);
    stopped.push_back(code);
  }
  void onSnapshot(const std::string& picture, const std::string& thumbnail) override {
    std::lock_guard<std::mutex> g(m);
    snapshots.emplace_back(picture, thumbnail);
  }
  size_t count() {
    std::lock_guard<std::mutex> g(m);
    return snapshots.size();
  }
  std::pair<std::string, std::string> snapshot(size_t i) {
    std::lock_guard<std::mutex> g(m);
    return snapshots.at(i);
  }
  std::mutex m;
  std::vector<int> started, stopped;
  std::vector<std::pair<std::string, std::string>> snapshots;
};

// A capture session that hands out one solid BGRA frame per Grab.
struct FakeSessionState {
  std::mutex m;
  int width = 640, height = 480;
  HXPixelFormat format = HXPixelFormat_BGRA;
  int made = 0, grabs = 0, destroyed = 0;
  std::string title;
};

class FakeSession : public ZRMScreenCaptureImpl {
 public:
  explicit FakeSession(FakeSessionState* s) : s_(s) {}
  bool setWindowTitle(const std::string& title) override {
    std::lock_guard<std::mutex> g(s_->m);
    s_->title = title;
    return true;
  }
  bool SetExcludeWindows(const std::vector<WindowHandle>&) override { return true; }
  bool SelectWindow(WindowHandle) override { return true; }
  bool SelectScreen(int) override { return true; }
  bool setCaptureOption(int) override { return true; }
  std::pair<int, int> setCaptureVideoSize(int w, int h) override { return {w, h}; }
  bool setOutputPixelFormat(const HXPixelFormat*) override { return true; }
  bool setCaptureFrameRate(int) override { return true; }
  std::pair<int, int> getCaptureVideoSize() override {
    std::lock_guard<std::mutex> g(s_->m);
    return {s_->width, s_->height};
  }
  int getCaptureFrameRate() override { return 1; }
  bool startCaptureSession() override { return true; }
  void stopCaptureSession() override {}
  bool isCaptureSessionCreated() override { return created_; }
  bool createCaptureSession() override {
    created_ = true;
    return true;
  }
  void destroyCaptureSession() override {
    if (!created_) return;
    created_ = false;
    std::lock_guard<std::mutex> g(s_->m);
    s_->destroyed++;
  }
  bool Grab(std::shared_ptr<HXVideoImageBuffer>& out) override {
    std::lock_guard<std::mutex> g(s_->m);
    s_->grabs++;
    std::vector<uint8_t> px(static_cast<size_t>(s_->width * s_->height * 4), 0x80);
    auto frame = std::make_shared<FFMpegVideoImageBuffer>(std::move(px));
    frame->setImageSize(s_->width, s_->height);
    frame->setPixelFormat(s_->format);
    out = frame;
    return true;
  }

 private:
  FakeSessionState* s_;
  bool created_ = false;
};

class MonitorTicks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ZRMDispatch::sharedInst.init(2); }
  void SetUp() override {
    dir_ = hxtest::makeTempDir("monitor");
    ScreenHandlerImpl::setSessionFactory([this] {
      {
        std::lock_guard<std::mutex> g(session_.m);
        session_.made++;
      }
      return std::make_shared<FakeSession>(&session_);
    });
  }
  void TearDown() override {
    ScreenHandlerImpl::setSessionFactory(nullptr);
    if (std::system(("rm -rf '" + dir_ + "'").c_str()) != 0) {
    }
  }
  // Moves the clock past the next tick of a running monitor and waits until
  // that tick has scheduled the one after it. Ticks of a stopped monitor
  // would show as numbers missing from the next snapshot.
  void second(const std::shared_ptr<ScreenMonitorManagerProtocol>& monitor = nullptr) {
    auto* m = dynamic_cast<ScreenMonitorManager*>(monitor.get());
    const int ticks = m ? m->tickCounter() : 0;
    clock_.advance(1001);
    if (m && m->isRunning()) {
      ASSERT_TRUE(hxtest::waitUntil([&] { return m->tickCounter() > ticks; }, kWaitMs));
    }
  }
  static bool waitCount(Delegate& d, size_t n) { return hxtest::waitUntil([&] { return d.count() >= n; }, kWaitMs); }
  int grabs() {
    std::lock_guard<std::mutex> g(session_.m);
    return session_.grabs;
  }

  hxtest::ScopedTestClock clock_{hxtest::ScopedTestClock::Frozen};
  FakeSessionState session_;
  std::string dir_;
};

TEST_F(MonitorTicks, OnePicturePairPerPeriodNumberingContinued) {
  hxtest::LogCapture logs;
  auto d = std::make_shared<Delegate>();
  auto monitor = ScreenMonitorManagerProtocol::init(d);
  monitor->start("", dir_, 1, 640, 480);
  EXPECT_EQ(d->started, std::vector<int>{1});
  EXPECT_EQ(d->count(), 0u) << "nothing at start";
  EXPECT_EQ(grabs(), 0);

  struct Row {
    const char* thumbnail;
    const char* picture;
  } rows[] = {{"thumb_monitor0.jpg", "monitor1.jpg"}, {"thumb_monitor2.jpg", "monitor3.jpg"},
              {"thumb_monitor4.jpg", "monitor5.jpg"}};
  size_t n = 0;
  for (const auto& r : rows) {
    second(monitor);
    ASSERT_TRUE(waitCount(*d, ++n));
    EXPECT_EQ(d->count(), n);
    EXPECT_EQ(d->snapshot(n - 1).first, dir_ + "/" + r.picture);
    EXPECT_EQ(d->snapshot(n - 1).second, dir_ + "/" + r.thumbnail);
    EXPECT_TRUE(exists(dir_ + "/" + r.picture));
    EXPECT_TRUE(exists(dir_ + "/" + r.thumbnail));
  }
  EXPECT_EQ(session_.made, 1) << "the session is kept between pictures";

  // Start while running only logs.
  monitor->start("", dir_, 1, 640, 480);
  EXPECT_EQ(d->started.size(), 1u);
  EXPECT_EQ(logs.count("period: 1, width: 640, height: 480"), 2u);

  monitor->stop();
  EXPECT_EQ(d->stopped, std::vector<int>{3});
  EXPECT_EQ(session_.destroyed, 1) << "stop releases the capture";
  second(monitor);
  second(monitor);

  // Numbering goes on after a restart, with no picture between.
  monitor->start("", dir_, 1, 640, 480);
  second(monitor);
  ASSERT_TRUE(waitCount(*d, 4));
  EXPECT_EQ(d->count(), 4u);
  EXPECT_EQ(d->snapshot(3).first, dir_ + "/monitor7.jpg");
  EXPECT_EQ(d->snapshot(3).second, dir_ + "/thumb_monitor6.jpg");
  EXPECT_EQ(d->started.size(), 2u);

  // A tick that falls due while stop runs reports nothing after stop: the
  // next snapshot is the one after the numbers stop left.
  clock_.advance(1001);
  monitor->stop();
  const size_t atStop = d->count();
  const int next = dynamic_cast<ScreenMonitorManager*>(monitor.get())->pictureCounter();
  second(monitor);
  monitor->start("", dir_, 1, 640, 480);
  second(monitor);
  ASSERT_TRUE(waitCount(*d, atStop + 1));
  EXPECT_EQ(d->count(), atStop + 1);
  EXPECT_EQ(d->snapshot(atStop).second, dir_ + "/thumb_monitor" + std::to_string(next) + ".jpg");
  EXPECT_EQ(d->stopped.size(), 2u);
  monitor->stop();
}

TEST_F(MonitorTicks, ThumbnailSizes) {
  struct Row {
    int w, h, tw, th;
  } rows[] = {{1920, 1080, 240, 135}, {2560, 1440, 320, 180}, {1280, 720, 320, 180}, {640, 480, 320, 240}};
  for (const auto& r : rows) {
    EXPECT_EQ(ScreenHandlerImpl::computeThumbnailSize(r.w, r.h), std::make_pair(r.tw, r.th)) << r.w << "x" << r.h;
  }
  // The files have those sizes: picture at the source size, the thumbnail reduced.
  session_.width = 1280;
  session_.height = 720;
  auto d = std::make_shared<Delegate>();
  auto monitor = ScreenMonitorManagerProtocol::init(d);
  monitor->start("", dir_, 1, 100, 100);
  second(monitor);
  ASSERT_TRUE(waitCount(*d, 1));
  const Decoded pic = decodeJpeg(d->snapshot(0).first), thumb = decodeJpeg(d->snapshot(0).second);
  EXPECT_EQ(pic.width, 1280);
  EXPECT_EQ(pic.height, 720);
  EXPECT_EQ(thumb.width, 320);
  EXPECT_EQ(thumb.height, 180);
  monitor->stop();
}

TEST_F(MonitorTicks, FailedPicturesAreSkippedAndRetried) {
  struct Row {
    const char* what;
    int width, height;
    std::string folder;
    HXPixelFormat format;
    const char* log;
  };
  std::ofstream(dir_ + "/plainfile") << "x";
  const Row rows[] = {
      {"width 0", 0, 480, dir_, HXPixelFormat_BGRA, "invalid param - this: "},
      {"height 0", 640, 0, dir_, HXPixelFormat_BGRA, "height: 0"},
      {"folder under a file", 640, 480, dir_ + "/plainfile/sub", HXPixelFormat_BGRA, "save image: 0, save thumbnail image: 0"},
      {"missing parents", 640, 480, dir_ + "/a/b/c", HXPixelFormat_BGRA, "save image: 0, save thumbnail image: 0"},
      {"not BGRA", 640, 480, dir_, HXPixelFormat_NV12, "invalid pixel format - this: "},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    session_.format = r.format;
    hxtest::LogCapture logs;
    auto d = std::make_shared<Delegate>();
    auto monitor = ScreenMonitorManagerProtocol::init(d);
    monitor->start(std::string("failing ") + r.what, r.folder, 1, r.width, r.height);
    const int before = grabs();
    second(monitor);
    ASSERT_TRUE(logs.waitFor("picture skipped", kWaitMs));
    EXPECT_TRUE(logs.contains(r.log));
    const size_t logged = logs.count(r.log);
    second(monitor);
    ASSERT_TRUE(hxtest::waitUntil([&] { return logs.count("picture skipped") >= 2; }, kWaitMs));
    EXPECT_GT(logs.count(r.log), logged) << "the next tick tries again";
    EXPECT_EQ(d->count(), 0u);
    if (r.width > 0 && r.height > 0) {
      EXPECT_EQ(grabs(), before + 2);
    }
    EXPECT_TRUE(dynamic_cast<ScreenMonitorManager*>(monitor.get())->isRunning());
    monitor->stop();
  }
  session_.format = HXPixelFormat_BGRA;
}

TEST_F(MonitorTicks, HandlerIsReplacedByNameOnly) {
  auto a = MonitorHandler::getMonitorHandler("handler A", 640, 480);
  const int made = session_.made;
  auto again = MonitorHandler::getMonitorHandler("handler A", 1920, 1080);
  EXPECT_EQ(a, again) << "new sizes alone keep the handler";
  EXPECT_EQ(session_.made, made);
  auto b = MonitorHandler::getMonitorHandler("handler B", 640, 480);
  EXPECT_NE(a, b);
  EXPECT_EQ(MonitorHandler::current(), b);
  EXPECT_EQ(session_.title, "handler B");
  b->releaseScreenHandler();
}

// ---------------------------------------------------------------------------
// Real pictures on Xvfb
// ---------------------------------------------------------------------------

class MonitorOnX : public MonitorTicks {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hxtest::XServer::Shared().running());
    DesktopConfigurationMonitor::Instance();
    dir_ = hxtest::makeTempDir("monitorx");
    windows_ = std::make_unique<hxtest::XWindows>();
    windows_->setRootBackground(0x306090);
    windows_->movePointer(3100, 1050);
  }
  void TearDown() override {
    windows_.reset();
    if (std::system(("rm -rf '" + dir_ + "'").c_str()) != 0) {
    }
  }
  std::unique_ptr<hxtest::XWindows> windows_;
};

TEST_F(MonitorOnX, TargetsByTitle) {
  auto w = windows_->open("HxMonitor Green", {200, 150, 400, 300}, 0x00C000);
  struct Row {
    std::string name;
    int width, height;
    uint32_t colour;
  } rows[] = {
      {"HxMonitor Green", 400, 300, 0x00C000},
      {"No window has this title", 1920, 1080, 0x306090},
      {"", 1920, 1080, 0x306090},
      {std::string("\xff\xfe not UTF-8"), 1920, 1080, 0x306090},
  };
  auto d = std::make_shared<Delegate>();
  auto monitor = ScreenMonitorManagerProtocol::init(d);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // No picture taker yet for this target: selection answers false.
    EXPECT_FALSE(monitor->SelectScreen(0));
    monitor->start(r.name, dir_, 1, 1920, 1080);
    const size_t before = d->count();
    second(monitor);
    ASSERT_TRUE(waitCount(*d, before + 1));
    const Decoded pic = decodeJpeg(d->snapshot(before).first);
    ASSERT_EQ(pic.width, r.width);
    ASSERT_EQ(pic.height, r.height);
    // Away from the window in the screen cases, inside it otherwise.
    const int x = r.width == 400 ? 200 : 1800, y = r.width == 400 ? 150 : 1000;
    EXPECT_TRUE(near(pic.at(x, y), r.colour)) << std::hex << pic.at(x, y);
    if (r.width == 400) {
      EXPECT_TRUE(near(pic.at(10, 10), r.colour));
    }
    const Decoded thumb = decodeJpeg(d->snapshot(before).second);
    EXPECT_EQ(std::make_pair(thumb.width, thumb.height), ScreenHandlerImpl::computeThumbnailSize(r.width, r.height));
    EXPECT_TRUE(monitor->SelectScreen(0) || r.width == 400);
    monitor->stop();
  }
  windows_->close(w);
}

TEST_F(MonitorOnX, WindowClosingBetweenTicks) {
  auto w = windows_->open("HxMonitor Closing", {100, 100, 320, 240}, 0xC00000);
  auto d = std::make_shared<Delegate>();
  auto monitor = ScreenMonitorManagerProtocol::init(d);
  hxtest::LogCapture logs;
  monitor->start("HxMonitor Closing", dir_, 1, 320, 240);
  second(monitor);
  ASSERT_TRUE(waitCount(*d, 1));
  windows_->close(w);
  second(monitor);
  ASSERT_TRUE(logs.waitFor("picture skipped", kWaitMs));
  second(monitor);
  ASSERT_TRUE(hxtest::waitUntil([&] { return logs.count("picture skipped") >= 2; }, kWaitMs));
  EXPECT_EQ(d->count(), 1u);
  EXPECT_TRUE(dynamic_cast<ScreenMonitorManager*>(monitor.get())->isRunning());
  monitor->stop();
  EXPECT_EQ(d->stopped.size(), 1u);
}

}  // namespace
