// The local recording's sound from real sources, read back from the file:
// the call's audio of two facades whose microphones are tone devices (what
// the teacher sends and what it plays, both in the file), and the system
// sound of a private sound server with a tone in its sink.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "screenrecorder/muxer/zrmmuxer.h"
#include "screenrecorder/recorder/recordermanager.h"
#include "screenrecorder/screen/desktopconfigurationmonitor.h"
#include "screenrecorder/video/screen_fakes.h"
#include "support/facade_call.h"
#include "support/media_probe.h"
#include "support/pulse_fixture.h"
#include "support/test_paths.h"
#include "support/tone_devices.h"
#include "support/wait.h"
#include "support/x_fixture/x_fixture.h"
#include "zrmkit/audio/audio_signals.h"

namespace {

namespace fs = std::filesystem;

class Stops : public RecorderManagerDelegate {
 public:
  void onRecordStarted(int code) override {
    std::lock_guard<std::mutex> g(mu);
    started.push_back(code);
  }
  void onRecordStopped(int code, std::string) override {
    std::lock_guard<std::mutex> g(mu);
    stopped.push_back(code);
  }
  std::mutex mu;
  std::vector<int> started, stopped;
};

// 200 ms stretches of the recorded sound in which a frequency is loud
// (a source may take a moment to deliver its first sound).
int loudStretches(const std::vector<int16_t>& pcm, int rate, double hz, double above = 1e5) {
  const size_t n = static_cast<size_t>(rate) / 5;
  int count = 0;
  for (size_t at = 0; n > 0 && at + n <= pcm.size(); at += n) count += audiotest::goertzel(pcm.data() + at, n, rate, hz) > above;
  return count;
}

class RecordedSound : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hxtest::XServer::Shared().running());
    DesktopConfigurationMonitor::Instance();
    dir_ = hxtest::makeTempDir("recsound");
  }
  // Records the screen (640x480) with the manager's sound source for about
  // six seconds after the file opened; returns the file's sound at the
  // file's rate.
  std::vector<int16_t> record(const std::shared_ptr<RecorderManager>& m, int& rate) {
    m->setDetectorFactoryForTest([] {
      return std::make_shared<screentest::FixedDetector>(
          std::vector<ScreenRecordParameter>{screentest::tested(1920, 1080, 12, 1000000)});
    });
    auto stops = std::make_shared<Stops>();
    m->setDelegate(stops);
    const std::string path = dir_ + "/sound.mp4";
    m->option(1.0f, 0, 12, 4, 1);
    m->start(path, "");
    EXPECT_TRUE(m->isStarted());
    // The file opens at the first key frame, which a busy machine may take
    // seconds to encode; sound is written from then on.
    EXPECT_TRUE(hxtest::waitUntil([&] { return m->writer() && m->writer()->isWriting(); }, 60000));
    std::this_thread::sleep_for(std::chrono::seconds(6));
    m->stop();
    {
      std::lock_guard<std::mutex> g(stops->mu);
      EXPECT_EQ(stops->started, std::vector<int>{1});
      EXPECT_EQ(stops->stopped, std::vector<int>{3});
    }
    const auto probe = hxtest::MediaProbe::run(path);
    const auto* a = probe.stream("audio");
    if (!a) {
      ADD_FAILURE() << "no sound in " << path;
      return {};
    }
    EXPECT_EQ(a->codec, "aac");
    rate = a->sampleRate;
    return hxtest::MediaProbe::decodeAudio(path, rate);
  }
  std::string dir_;
};

TEST_F(RecordedSound, CallAudioOfTwoFacadesWithToneMicrophones) {
  hxtest::FacadeCall call(21, hxtest::toneDeviceTable({440, 660}));
  std::string error;
  auto& teacher = call.addHost(1601, error);
  ASSERT_TRUE(error.empty()) << error;
  auto& student = call.addHost(1602, error);
  ASSERT_TRUE(error.empty()) << error;
  for (auto* h : {&teacher, &student}) h->manager()->setDenoiseLevel(-1);  // a steady tone is not noise here
  ASSERT_TRUE(call.join(5301, error)) << error;
  auto engine = teacher.manager()->getAudioEngine();
  ASSERT_TRUE(engine && engine->getDevice());

  // The student's tone first has to reach the teacher's speaker (a loaded
  // machine takes seconds to start the call's sound).
  ASSERT_TRUE(hxtest::waitUntil(
      [] {
        for (const auto& pcm : hxtest::toneDevicesPlayed(24000)) {
          if (pcm.size() == 24000 && audiotest::goertzel(pcm.data(), pcm.size(), 48000, 660) > 1e5) return true;
        }
        return false;
      },
      60000))
      << "the teacher plays the student's tone";

  auto m = std::make_shared<RecorderManager>(teacher.manager());
  int rate = 0;
  const auto pcm = record(m, rate);
  ASSERT_GT(pcm.size(), static_cast<size_t>(rate) * 2);
  // One tone is the teacher's own microphone (sent), the other the
  // student's (played); the call's audio holds both.
  EXPECT_GE(loudStretches(pcm, rate, 440), 5);
  EXPECT_GE(loudStretches(pcm, rate, 660), 5);
  EXPECT_EQ(engine->getDevice()->delegate(), std::static_pointer_cast<ZRMAudioGraphDelegate>(engine))
      << "the engine has its own sound path back";
}

TEST_F(RecordedSound, SystemSoundOfTheSoundServer) {
  if (!hxtest::PrivatePulseServer::binaryAvailable()) GTEST_SKIP() << "PulseAudio is not installed";
  hxtest::PrivatePulseServer pulse;
  std::string why;
  ASSERT_TRUE(pulse.start(&why)) << why;
  hxtest::SinkTone tone(pulse, 1000);
  auto m = std::make_shared<RecorderManager>(nullptr);
  m->SwitchAudioSource(true);
  int rate = 0;
  const auto pcm = record(m, rate);
  ASSERT_GT(pcm.size(), static_cast<size_t>(rate) * 2);
  EXPECT_GE(loudStretches(pcm, rate, 1000), 5);
  EXPECT_EQ(loudStretches(pcm, rate, 440, 1e4), 0);
}

}  // namespace
