// The sound front for recording and live push: captured blocks reach the
// delegate, and silence replaces them whenever nothing can be captured; and
// the helpers that make a screen capture and choose its target.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "screenrecorder/platform/linux/audio/icaptureaudio.h"
#include "screenrecorder/recorder/exportscreencapture.h"
#include "screenrecorder/screen/desktopconfigurationmonitor.h"
#include "screenrecorder/video/screenrecordervideoengine.h"
#include "support/log_capture.h"
#include "support/wait.h"
#include "support/x_fixture/x_fixture.h"

namespace {

class Blocks : public ScreenAudioCapturDelegate {
 public:
  void onCapturedCallback(char* data, int length) override {
    std::lock_guard<std::mutex> g(mu);
    sizes.push_back(length);
    bool zero = true;
    for (int i = 0; i < length; ++i) zero = zero && data[i] == 0;
    silent.push_back(zero);
  }
  size_t count() {
    std::lock_guard<std::mutex> g(mu);
    return sizes.size();
  }
  std::mutex mu;
  std::vector<int> sizes;
  std::vector<bool> silent;
};

// A capture whose start answers as told and which, when started, either
// delivers one 960-byte block of 0x11 or reports that nothing opened.
class ScriptedCapture : public ICaptureAudio {
 public:
  enum Mode { kRefuse, kDeliver, kNothingOpens };
  explicit ScriptedCapture(Mode m, std::atomic<int>* starts) : mode_(m), starts_(starts) {}
  ~ScriptedCapture() override { stop(); }
  bool start() override {
    ++*starts_;
    if (mode_ == kRefuse) return false;
    loop_ = std::thread([this] {
      if (mode_ == kDeliver) {
        std::vector<char> block(960, 0x11);
        captured_(block.data(), static_cast<int>(block.size()));
      } else {
        error_(0);
      }
    });
    return true;
  }
  void stop() override {
    if (loop_.joinable()) loop_.join();
  }
  void setCapturedCallback(std::function<void(char*, int)> cb) override { captured_ = std::move(cb); }
  void setErrorCallback(std::function<void(int)> cb) override { error_ = std::move(cb); }
  void setOutputFormat(int rate, int channels) override { format = std::to_string(rate) + "/" + std::to_string(channels); }
  void setCaptureDevice(const std::vector<std::string>& names) override { devices = names; }
  std::string format;
  std::vector<std::string> devices;

 private:
  Mode mode_;
  std::atomic<int>* starts_;
  std::thread loop_;
  std::function<void(char*, int)> captured_;
  std::function<void(int)> error_;
};

// The silence thread's rounds, counted instead of slept: each round lets the
// thread go on once the test has seen the block before it.
class Rounds {
 public:
  Rounds() {
    ScreenAudioCapture::setSilenceSleeperForTest([this](int ms, const std::atomic<bool>& running) {
      std::unique_lock<std::mutex> g(mu);
      asked.push_back(ms);
      cv.wait_for(g, std::chrono::milliseconds(50), [&] { return !running.load(); });
    });
  }
  ~Rounds() { ScreenAudioCapture::setSilenceSleeperForTest(nullptr); }
  std::vector<int> taken() {
    std::lock_guard<std::mutex> g(mu);
    return asked;
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> asked;
};

TEST(ScreenAudioFront, SilenceWhenNothingCanBeCaptured) {
  struct Case {
    const char* label;
    int mode;  // -1: no capture object, -2: PulseAudio without a server
  };
  const std::vector<Case> cases = {
      {"no capture", -1},
      {"capture refuses to start", ScriptedCapture::kRefuse},
      {"no endpoint opens", ScriptedCapture::kNothingOpens},
      {"no PulseAudio server", -2},
  };
  const char* old = getenv("PULSE_SERVER");
  const std::string saved = old ? old : "";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Rounds rounds;
    std::atomic<int> starts{0};
    std::unique_ptr<ScreenAudioCapture> front;
    if (c.mode == -1) {
      front = std::make_unique<ScreenAudioCapture>(nullptr);
    } else if (c.mode == -2) {
      setenv("PULSE_SERVER", "unix:/nonexistent/halvoran-no-server", 1);
      front = std::make_unique<ScreenAudioCapture>();
    } else {
      front = std::make_unique<ScreenAudioCapture>(
          std::make_unique<ScriptedCapture>(static_cast<ScriptedCapture::Mode>(c.mode), &starts));
    }
    auto blocks = std::make_shared<Blocks>();
    front->delegate = blocks;
    front->setOutputFormat(48000, 1);
    front->start();
    ASSERT_TRUE(hxtest::waitUntil([&] { return blocks->count() >= 5; }, 20000));
    EXPECT_TRUE(front->running());
    front->stop();
    EXPECT_FALSE(front->running());
    const size_t after = blocks->count();
    {
      std::lock_guard<std::mutex> g(blocks->mu);
      for (size_t i = 0; i < blocks->sizes.size(); ++i) {
        EXPECT_EQ(blocks->sizes[i], 1920);
        EXPECT_TRUE(blocks->silent[i]);
      }
    }
    for (int ms : rounds.taken()) EXPECT_EQ(ms, 20);
    EXPECT_GE(rounds.taken().size() + 1, after) << "one 20 ms round per block";
    EXPECT_EQ(blocks->count(), after) << "nothing after stop";
    front->delegate.reset();
  }
  if (old) {
    setenv("PULSE_SERVER", saved.c_str(), 1);
  } else {
    unsetenv("PULSE_SERVER");
  }
}

TEST(ScreenAudioFront, CapturedBlocksStartTwiceAndStopWithoutStart) {
  std::atomic<int> starts{0};
  auto* scripted = new ScriptedCapture(ScriptedCapture::kDeliver, &starts);
  ScreenAudioCapture front{std::unique_ptr<ICaptureAudio>(scripted)};
  front.stop();  // never started
  EXPECT_FALSE(front.running());
  front.setOutputFormat(44100, 2);
  EXPECT_EQ(scripted->format, "44100/2");
  front.setCaptureDevice({L"Monitor of Null Output", L"Mikrofon \u00e4"});
  EXPECT_EQ(scripted->devices, (std::vector<std::string>{"Monitor of Null Output", "Mikrofon \xc3\xa4"}));

  auto blocks = std::make_shared<Blocks>();
  front.delegate = blocks;
  front.start();
  front.start();
  EXPECT_EQ(starts.load(), 1) << "the second start does nothing";
  ASSERT_TRUE(hxtest::waitUntil([&] { return blocks->count() >= 1; }, 5000));
  front.stop();
  std::lock_guard<std::mutex> g(blocks->mu);
  ASSERT_EQ(blocks->sizes.size(), 1u);
  EXPECT_EQ(blocks->sizes[0], 960);
  EXPECT_FALSE(blocks->silent[0]);
}

TEST(ScreenCaptureHelpers, TargetsOfAHelperCapture) {
  ASSERT_TRUE(hxtest::XServer::Shared().running());
  DesktopConfigurationMonitor::Instance();
  hxtest::LogCapture log;
  EXPECT_FALSE(QorVision::SelectScreen(nullptr, 0));
  EXPECT_FALSE(QorVision::SelectWindow(nullptr, 1));
  EXPECT_FALSE(QorVision::setRecordWndHwnd(nullptr, 1));
  EXPECT_FALSE(QorVision::setRecordWndTitle(nullptr, ""));
  EXPECT_EQ(log.count("ZRMScreenCapture is null"), 4u);
  EXPECT_EQ(log.count("ZRMScreenCapture is null", "QorVision::setRecordWndTitle"), 1u);

  // A camera capture is not a screen capture: false, no line.
  auto camera = ZRMVideoCapture::init(nullptr);
  EXPECT_FALSE(QorVision::SelectScreen(camera, 0));
  EXPECT_EQ(log.count("SelectScreen ret:"), 0u);

  hxtest::XWindows windows;
  const Window w = windows.open("helper-target", {100, 100, 320, 200}, 0x00FF00);
  for (bool byHwnd : {false, true}) {
    SCOPED_TRACE(byHwnd);
    auto capture = QorVision::createVideCaptrue();
    ASSERT_TRUE(capture);
    const bool ok = byHwnd ? QorVision::setRecordWndHwnd(capture, static_cast<int>(w))
                           : QorVision::SelectWindow(capture, static_cast<int>(w));
    EXPECT_TRUE(ok);
    EXPECT_TRUE(capture->CaptureSessionCreate());
    EXPECT_EQ(capture->getCaptureVideoSize(), (HXVideoSize{320, 200}));
    capture->CaptureSessionDestroy();
  }
  EXPECT_EQ(log.count("SelectWindow ret:1"), 1u);
  EXPECT_EQ(log.count("setRecordWnd ret:1"), 1u);

  auto capture = QorVision::createVideCaptrue();
  EXPECT_TRUE(QorVision::setRecordWndTitle(capture, ""));
  EXPECT_TRUE(QorVision::SelectScreen(capture, 0));
  EXPECT_TRUE(capture->CaptureSessionCreate());
  EXPECT_EQ(capture->getCaptureVideoSize(), (HXVideoSize{1920, 1080}));
  EXPECT_EQ(log.count("setWindowTitle ret:1", "QorVision::setRecordWndTitle"), 1u);
  EXPECT_EQ(log.count("SelectScreen ret:1"), 1u);
}

}  // namespace
