#include <gtest/gtest.h>

#include <cstdlib>

#include "ffmpeg_native/audio/AudioDeviceMonitor.h"
#include "ffmpeg_native/audio/AudioEndpoints.h"
#include "ffmpeg_native/audio/FFmpegAudioDevice.h"
#include "ffmpeg_native/audio/NativeAudioManager.h"
#include "device_support.h"
#include "ffmpeg_native/audio/dev_conf.h"
#include "support/clock_seam.h"
#include "support/log_capture.h"
#include "support/pulse_fixture.h"
#include "support/test_paths.h"
#include "support/wait.h"
#include "zrmkit/audio/HXAudioDevice.h"

namespace {

class OneSpeaker : public AudioEndpointEnumerator {
 public:
  bool enumerate(bool capture, std::vector<ZRMDeviceId>& out) override {
    if (!capture) out.push_back(ZRMDeviceId{"Speaker", "Speaker", "sink-1", false});
    return true;
  }
  ZRMDeviceId defaultEndpoint(bool) override { return ZRMDeviceId(); }
};

using devtest::g_header;
using devtest::g_real;
using devtest::keepHeader;

// A started device (lavfi microphone, SDL disk output) and its implementation.
struct Started {
  std::shared_ptr<HXAudioDevice> dev;
  ffmepg_audio_device_impl* impl = nullptr;
};

class DefaultDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = hxtest::makeTempDir("defdev");
    set_dev_conf_dir(dir_);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (dir_ + "/played.raw").c_str(), 1);
    setAudioEndpointEnumerator(std::make_shared<OneSpeaker>());
    ffmepg_audio_device_impl::setInputOverrideForTest("lavfi",
                                                      "sine=frequency=440:sample_rate=48000:samples_per_frame=960");
    g_real = getFFMpegHXAudioDeviceCImpl();
    table_ = g_real;
    table_.createObject = keepHeader;
    // Follow the default speaker.
    auto pseudo = std::make_shared<NativeSpeakerInfo>();
    pseudo->deviceId.id = kPseudoDeviceId;
    NativeSpeakerManager::getInstance()->updateDeviceInfoList();
    NativeSpeakerManager::getInstance()->selectDevice(pseudo);
  }
  void TearDown() override {
    ffmepg_audio_device_impl::setInputOverrideForTest("", "");
    setAudioEndpointEnumerator(nullptr);
  }
  Started start(bool run = true) {
    Started s;
    s.dev = HXAudioDevice::init(&table_);
    s.impl = ffmepg_audio_device_impl::from(g_header.load());
    EXPECT_TRUE(s.dev->Create(48000));
    if (run) s.dev->Start();
    return s;
  }
  static void speakerChanged(AudioRole role = AudioRole::Console) {
    AudioDeviceMonitor::instance().OnDefaultDeviceChanged(AudioFlow::Render, role, "sink-2");
  }
  static bool reopened(const Started& s, int n) {
    return hxtest::waitUntil([&] { return s.impl->restartsCompleted() == n && !s.impl->reopenPending(); }, 30000);
  }

  std::string dir_;
  HXAudioDeviceCImpl table_{};
  // Frozen: the debounce steps below must not depend on how long a reopen takes.
  hxtest::ScopedTestClock clock_{hxtest::ScopedTestClock::Frozen};
};

}  // namespace

TEST_F(DefaultDeviceTest, ChangesAreDebouncedAndOnlyConsoleCounts) {
  hxtest::LogCapture logs;
  Started s = start();
  speakerChanged(AudioRole::Multimedia);
  speakerChanged(AudioRole::Communications);
  EXPECT_FALSE(logs.contains("handle onDefaultOutputChange event"));

  speakerChanged();
  ASSERT_TRUE(reopened(s, 1));
  EXPECT_EQ(logs.count("restarting audiodevice by def speaker change"), 1u);

  clock_.advance(1000);  // within 1500 ms of the first: ignored
  speakerChanged();
  EXPECT_EQ(logs.count("handle onDefaultOutputChange event"), 2u);
  EXPECT_EQ(logs.count("prepare speaker restart"), 1u);

  clock_.advance(1000);  // 2 s after the first
  speakerChanged();
  ASSERT_TRUE(reopened(s, 2));
  EXPECT_EQ(s.dev->isRunning(), 1);

  // A microphone change right after shares the debounce time.
  AudioDeviceMonitor::instance().OnDefaultDeviceChanged(AudioFlow::Capture, AudioRole::Console, "src-2");
  EXPECT_EQ(logs.count("prepare mic restart"), 0u);
  s.dev->Stop();
}

TEST_F(DefaultDeviceTest, ChosenSpeakerIsNotLeftButTheDebounceMoves) {
  hxtest::LogCapture logs;
  auto real = std::make_shared<NativeSpeakerInfo>();
  real->deviceId.id = "sink-1";
  NativeSpeakerManager::getInstance()->selectDevice(real);
  ASSERT_FALSE(NativeSpeakerManager::getInstance()->defaultMode());
  Started s = start();
  clock_.advance(10000);
  speakerChanged();
  EXPECT_EQ(logs.count("prepare speaker restart"), 1u);
  clock_.advance(1000);
  speakerChanged();  // within 1500 ms of the previous one, which moved the time
  EXPECT_EQ(logs.count("prepare speaker restart"), 1u);
  EXPECT_FALSE(s.impl->reopenPending());
  EXPECT_EQ(s.impl->restartsCompleted(), 0);
  s.dev->Stop();
}

TEST_F(DefaultDeviceTest, StoppedDeviceIgnoresChanges) {
  hxtest::LogCapture logs;
  Started s = start(false);
  clock_.advance(10000);
  speakerChanged();
  s.dev->Start();
  s.dev->Stop();
  clock_.advance(10000);
  speakerChanged();
  EXPECT_FALSE(logs.contains("handle onDefaultOutputChange event"));
}

TEST_F(DefaultDeviceTest, DestroyingTheOlderDeviceKeepsTheNewerFollowing) {
  hxtest::LogCapture logs;
  const size_t before = AudioDeviceMonitor::instance().registeredCount();
  Started older = start(false);
  Started newer = start();
  EXPECT_EQ(AudioDeviceMonitor::instance().registeredCount(), before + 2);
  older.dev.reset();
  EXPECT_EQ(AudioDeviceMonitor::instance().registeredCount(), before + 1);
  clock_.advance(10000);
  speakerChanged();
  ASSERT_TRUE(reopened(newer, 1));
  newer.dev.reset();
  EXPECT_EQ(AudioDeviceMonitor::instance().registeredCount(), before);
}

TEST(DefaultDevicePulseTest, SwitchingTheDefaultSinkReopensTheDevice) {
  if (!hxtest::PrivatePulseServer::binaryAvailable()) GTEST_SKIP() << "pulseaudio binary missing";
  hxtest::PrivatePulseServer pulse;
  std::string why;
  ASSERT_TRUE(pulse.start(&why)) << why;
  ASSERT_EQ(pulse.pactl("load-module module-null-sink sink_name=hxtest_other"), 0);
  const std::string dir = hxtest::makeTempDir("defpulse");
  set_dev_conf_dir(dir);
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", (dir + "/played.raw").c_str(), 1);
  setAudioEndpointEnumerator(nullptr);
  ffmepg_audio_device_impl::setInputOverrideForTest("lavfi", "sine=frequency=440:sample_rate=48000:samples_per_frame=960");
  auto pseudo = std::make_shared<NativeSpeakerInfo>();
  pseudo->deviceId.id = kPseudoDeviceId;
  NativeSpeakerManager::getInstance()->selectDevice(pseudo);

  hxtest::LogCapture logs;
  g_real = getFFMpegHXAudioDeviceCImpl();
  HXAudioDeviceCImpl table = g_real;
  table.createObject = keepHeader;
  auto dev = HXAudioDevice::init(&table);
  auto* impl = ffmepg_audio_device_impl::from(g_header.load());
  ASSERT_TRUE(hxtest::waitUntil([] { return AudioDeviceMonitor::instance().listening(); }, 60000));
  ASSERT_TRUE(dev->Create(48000));
  dev->Start();
  ASSERT_EQ(pulse.pactl("set-default-sink hxtest_other"), 0);
  ASSERT_TRUE(logs.waitFor("restarting audiodevice by def speaker change", 20000));
  ASSERT_TRUE(hxtest::waitUntil([&] { return impl->restartsCompleted() == 1 && !impl->reopenPending(); }, 30000));
  EXPECT_EQ(dev->isRunning(), 1);
  dev.reset();
  ffmepg_audio_device_impl::setInputOverrideForTest("", "");
}
