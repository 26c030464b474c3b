// The screen-share audio device and engine with a scripted loopback capture
// and the silence thread stepped round by round on a frozen clock.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "screenrecorder/audio/screenrecordaudiodevice.h"
#include "screenrecorder/audio/screenrecorderaudioengine.h"
#include "support/clock_seam.h"
#include "support/log_capture.h"
#include "support/wait.h"
#include "zrmkit/audio/HXAudioDevice.h"

namespace {

// The loopback capture as the test scripts it.
struct FakeState {
  std::mutex m;
  int made = 0, starts = 0, stops = 0;
  bool followDefaultRender = false;
  int rate = 0, channels = 0;
  std::function<void(char*, int)> captured;
  std::function<void(int)> error;
  std::function<void()> started;
};
FakeState* gFake = nullptr;

class FakeCapture : public ICaptureAudio {
 public:
  bool start() override {
    std::lock_guard<std::mutex> g(gFake->m);
    gFake->starts++;
    return true;
  }
  void stop() override {
    std::lock_guard<std::mutex> g(gFake->m);
    gFake->stops++;
  }
  void setCaptureDefault(bool capture) override { gFake->followDefaultRender = !capture; }
  void setOutputFormat(int r, int c) override {
    gFake->rate = r;
    gFake->channels = c;
  }
  void setCapturedCallback(std::function<void(char*, int)> cb) override { gFake->captured = std::move(cb); }
  void setErrorCallback(std::function<void(int)> cb) override { gFake->error = std::move(cb); }
  void setStartedCallback(std::function<void()> cb) override { gFake->started = std::move(cb); }
};

// Lets the silence thread run one round per step, moving the clock 20 ms.
class Stepper {
 public:
  void sleep(int, const std::atomic<bool>& stop) {
    std::unique_lock<std::mutex> l(m_);
    parked_ = true;
    cv_.notify_all();
    while (grants_ == 0 && !stop) cv_.wait_for(l, std::chrono::milliseconds(5));
    if (grants_ > 0) grants_--;
    parked_ = false;
    rounds_++;
    cv_.notify_all();
  }
  void step(int n = 1) {
    for (int i = 0; i < n; ++i) {
      std::unique_lock<std::mutex> l(m_);
      cv_.wait(l, [&] { return parked_ && grants_ == 0; });
      ZRMClock::advance(20);
      const int64_t r = rounds_;
      grants_++;
      cv_.notify_all();
      cv_.wait(l, [&] { return rounds_ > r && parked_; });
    }
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool parked_ = false;
  int grants_ = 0;
  int64_t rounds_ = 0;
};

// Counts what the device records, silence and captured sound apart.
class Recorder : public ZRMAudioGraphDelegate {
 public:
  std::atomic<int> silence{0}, sound{0};
  std::atomic<int> wrongSize{0};
  void onNewAudioRecordingData(HXAudioBuffer& b) override {
    const auto* p = static_cast<const uint8_t*>(b.data);
    bool zero = true;
    for (int i = 0; i < b.size; ++i) zero = zero && p[i] == 0;
    if (b.size != 1920 || b.channels != 1 || b.timestamp != 0) wrongSize++;
    (zero ? silence : sound)++;
  }
  unsigned onRequestAudioPlaybackData(HXAudioBuffer&, HXAudioBuffer*) override { return 0; }
  void onAudioDeviceRestart() override { restarts++; }
  std::atomic<int> restarts{0};
};

class ScreenAudioDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gFake = &fake_;
    ScreenRecordAudioDevice::setCaptureFactory([] {
      std::lock_guard<std::mutex> g(gFake->m);
      gFake->made++;
      return std::unique_ptr<ICaptureAudio>(new FakeCapture());
    });
    ScreenRecordAudioDevice::setRoundSleeper(
        [this](int ms, const std::atomic<bool>& stop) { stepper_.sleep(ms, stop); });
  }
  void TearDown() override {
    ScreenRecordAudioDevice::setCaptureFactory(nullptr);
    ScreenRecordAudioDevice::setRoundSleeper(nullptr);
    gFake = nullptr;
  }
  void deliverSound() {
    std::vector<int16_t> b(960, 1000);
    gFake->captured(reinterpret_cast<char*>(b.data()), 1920);
  }
  int starts() {
    std::lock_guard<std::mutex> g(fake_.m);
    return fake_.starts;
  }

  hxtest::ScopedTestClock clock_{hxtest::ScopedTestClock::Frozen};
  FakeState fake_;
  Stepper stepper_;
};

TEST_F(ScreenAudioDeviceTest, SilenceAndLoopbackTable) {
  hxtest::LogCapture logs;
  auto rec = std::make_shared<Recorder>();
  auto dev = HXAudioDevice::init(getScreenRecordAudioDeviceCImpl());
  dev->setDelegate(rec);
  ASSERT_TRUE(dev->Create(48000));
  EXPECT_EQ(fake_.made, 1);
  EXPECT_TRUE(fake_.followDefaultRender);
  EXPECT_EQ(fake_.rate, 48000);
  EXPECT_EQ(fake_.channels, 1);

  // Without an owner nothing is sent.
  stepper_.step(5);
  EXPECT_EQ(rec->silence.load(), 0);

  // Muted (volume 0): the loopback stays off and a second of rounds gives
  // exactly 50 silence blocks.
  dev->setMicrophoneVolume(0);
  dev->Start();
  EXPECT_TRUE(logs.contains("screenrecord device no need start"));
  EXPECT_EQ(starts(), 0);
  stepper_.step(50);
  EXPECT_EQ(rec->silence.load(), 50);
  EXPECT_EQ(rec->wrongSize.load(), 0);

  // Unmuted: the loopback starts; once it reports that it started no
  // silence is added, whatever it delivers.
  dev->setMicrophoneVolume(1);
  dev->Start();
  EXPECT_EQ(starts(), 1);
  fake_.started();
  EXPECT_EQ(dev->isRunning(), 1);
  EXPECT_EQ(rec->restarts.load(), 1);
  const int silenceBefore = rec->silence.load();
  deliverSound();
  stepper_.step(10);
  deliverSound();
  stepper_.step(40);
  EXPECT_EQ(rec->silence.load(), silenceBefore);
  EXPECT_EQ(rec->sound.load(), 2);

  // Start while running only logs.
  const size_t startLogs = logs.count("screenrecord device start, volume");
  dev->Start();
  EXPECT_EQ(starts(), 1);
  EXPECT_EQ(logs.count("screenrecord device start, volume"), startLogs + 1);

  // After stop the silence goes on to the owner, once the last captured
  // block is more than 40 ms old.
  deliverSound();
  dev->Stop();
  EXPECT_EQ(fake_.stops, 1);
  EXPECT_EQ(dev->isRunning(), 0);
  stepper_.step(50);
  EXPECT_EQ(rec->silence.load(), silenceBefore + 48);

  // A capture that cannot open any device hands over to the silence.
  dev->setMicrophoneVolume(1);
  dev->Start();
  fake_.started();
  fake_.error(0);
  const int s2 = rec->silence.load();
  stepper_.step(10);
  EXPECT_EQ(rec->silence.load(), s2 + 10);
  dev->Stop();
  dev.reset();
}

TEST_F(ScreenAudioDeviceTest, OutputDirectionOpensNothing) {
  auto dev = HXAudioDevice::init(getScreenRecordAudioDeviceCImpl());
  EXPECT_TRUE(dev->Create(false, "Speakers", 48000));
  EXPECT_EQ(fake_.made, 0);
  EXPECT_TRUE(dev->Create(true, "Anything", 44100));
  EXPECT_EQ(fake_.made, 1);
  EXPECT_EQ(fake_.rate, 44100) << "the name is only logged; the loopback follows the default";
  EXPECT_TRUE(fake_.followDefaultRender);
  // The entries it leaves empty answer nothing.
  EXPECT_TRUE(dev->getMicrophoneList().empty());
  EXPECT_EQ(dev->getSpeakerVolume(), 0);
  dev->setMicrophone(dev->getMicrophone());
  EXPECT_FALSE(dev->sendAudioPlaybackDataToDevice(*std::make_unique<HXAudioBuffer>()));
}

TEST_F(ScreenAudioDeviceTest, EngineTable) {
  hxtest::LogCapture logs;
  auto engine = ScreenRecorderAudioEngine::create();
  EXPECT_EQ(engine->getAudioSampleRate(), 48000);
  EXPECT_EQ(engine->getAudioFrameMs(), 20);
  engine->setHXAudioDeviceCImpl(getScreenRecordAudioDeviceCImpl());
  ASSERT_TRUE(engine->PrepareAudioSession());
  engine->Start();
  ASSERT_TRUE(engine->isStarted());
  auto out = engine->getSessionOut();
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->isMusicMode());
  EXPECT_FALSE(engine->getEchoCanceller()) << "filters stay off until unmuted";
  auto ns = engine->getNoiseSuppressor();
  EXPECT_TRUE(!ns || !out->hasFilter(ns));
  EXPECT_EQ(engine->getDefaultAudioFilterConfig().denoiseLevel, -1);

  // Received audio is ignored.
  engine->setActiveParticipants(
      std::make_shared<const std::unordered_map<int64_t, int32_t>>(std::unordered_map<int64_t, int32_t>{{7, 1}}));
  std::vector<uint8_t> payload(40, 1);
  engine->didReceiveAudioData(shared_const_buffer(payload.data(), payload.size()), shared_const_buffer(), 1, 7);
  EXPECT_EQ(engine->sessionInCount(), 0u);

  // Muted: the loopback is off; reference audio is not counted while the
  // device does not run.
  engine->setMute(1);
  EXPECT_TRUE(logs.contains("mute on"));
  EXPECT_EQ(starts(), 0);
  std::vector<int16_t> ref(960, 100);
  engine->onRecvExternalPlaybackbuffer(reinterpret_cast<char*>(ref.data()), 1920);
  EXPECT_EQ(ScreenRecordAudioDevice::referenceBytes(), 0u);

  // Unmuted: loopback on, echo canceller on.
  engine->setMute(0);
  EXPECT_TRUE(logs.contains("mute off"));
  EXPECT_EQ(starts(), 1);
  EXPECT_TRUE(engine->getEchoCanceller());
  fake_.started();
  engine->onRecvExternalPlaybackbuffer(reinterpret_cast<char*>(ref.data()), 1920);
  EXPECT_EQ(ScreenRecordAudioDevice::referenceBytes(), 1920u);

  engine->setMute(1);
  EXPECT_FALSE(engine->getEchoCanceller());
  EXPECT_EQ(fake_.stops, 2);

  // Stopped for good.
  engine->Stop();
  EXPECT_TRUE(engine->isStopped());
  EXPECT_FALSE(engine->PrepareAudioSession());
  engine->Start();
  EXPECT_FALSE(engine->isStarted());
  // The device is released on a thread of its own; its silence thread uses
  // this test's stepper until it ends.
  EXPECT_TRUE(logs.waitFor("screenrecord device slient thread out", 10000));
}

}  // namespace
