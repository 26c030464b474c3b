#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HXKit.h"
#include "ffmpeg_native/FFmpegVideoEncoderImpl.h"
#include "ffmpeg_native/audio/NativeAudioManager.h"
#include "ffmpeg_native/ZRMDeviceId.h"
#include "support/log_capture.h"
#include "support/test_paths.h"
#include "support/wait.h"
#include "zrmkit/audio/HXAudioDevice.h"
#include "zrmkit/audio/HXAudioDeviceC.h"
#include "zrmkit/audio/ZRMAudioEngine.h"
#include "zrmkit/audio/ZRMLocalPcmAudioGraphDelegate.h"
#include "zrmsdwan/utils/ZRMException.h"

namespace {

// The do-nothing device table with destruction counted: a closed audio
// session releases its device on a thread of its own, and the next facade
// installs its table only after that (devices read the installed table
// while they go).
HXAudioDeviceCImpl g_noop;
std::atomic<int> g_created{0};
std::atomic<int> g_destroyed{0};
HXAudioDeviceC* countedCreate(void* owner) {
  ++g_created;
  return g_noop.createObject(owner);
}
void countedDestroy(HXAudioDeviceC* h) {
  g_noop.destroyObject(h);
  ++g_destroyed;
}
void installCountedNoopTable() {
  g_noop = *getNoopImpl();
  static HXAudioDeviceCImpl table;
  table = g_noop;
  table.createObject = countedCreate;
  table.destroyObject = countedDestroy;
  setHXAudioDeviceCImpl(&table);
}
bool devicesGone() {
  return hxtest::waitUntil([] { return g_created.load() == g_destroyed.load(); }, 10000);
}

class Meter : public ZRMAudioDeviceVolumeDelegate {
 public:
  Meter() { init(0); }  // a level for every frame
  void onVolume(int) override { ++levels; }
  std::atomic<int> levels{0};
};

class Finished : public ZRMTestSpeakerDelegate {
 public:
  void onTestSpeakerFinished() override { ++count; }
  std::atomic<int> count{0};
};

void writeFile(const std::string& path, size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  for (size_t i = 0; i < bytes; ++i) out.put(static_cast<char>(i * 7));
}

// The speaker test player: whole frames only, the end reported once.
TEST(SpeakerTestPlayer, PlaysWholeFramesAndReportsTheEndOnce) {
  const std::string dir = hxtest::makeTempDir("pcm");
  constexpr int kFrame = 1920;
  struct Case {
    const char* name;
    size_t fileBytes;
    int framesPlayed;
  };
  const Case cases[] = {{"shorter than a frame", 100, 0}, {"three frames and a bit", 3 * kFrame + 50, 3},
                        {"exactly two frames", 2 * kFrame, 2}, {"empty", 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/test.pcm";
    writeFile(path, c.fileBytes);
    auto meter = std::make_shared<Meter>();
    auto finished = std::make_shared<Finished>();
    ZRMLocalPcmAudioGraphDelegate player(path, meter, finished);
    std::vector<char> frame(kFrame);
    HXAudioBuffer out;
    out.data = frame.data();
    out.size = kFrame;
    EXPECT_EQ(player.onRequestAudioPlaybackData(out, nullptr), 0u) << "nothing before start";
    ASSERT_TRUE(player.open());
    player.start();
    int played = 0;
    for (int i = 0; i < 6; ++i) {
      if (player.onRequestAudioPlaybackData(out, nullptr) == static_cast<unsigned>(kFrame)) ++played;
    }
    EXPECT_EQ(played, c.framesPlayed);
    EXPECT_EQ(meter->levels.load(), c.framesPlayed);
    EXPECT_EQ(finished->count.load(), 1);
    EXPECT_FALSE(player.playing());
  }
  std::filesystem::remove_all(dir);
}

class DevKit : public HXKit {
 public:
  using HXKit::isDefaultDevice;
  using HXKit::makeDefaultDevice;
};

class HXKitDevices : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { HX_listEncoders(); }
  void SetUp() override {
    dir_ = hxtest::makeTempDir("hxkit_dev") + "/";
    kit_ = std::make_unique<DevKit>();
    // Devices of this test open nothing and list nothing.
    installCountedNoopTable();
  }
  void TearDown() override {
    kit_.reset();
    EXPECT_TRUE(devicesGone());
    std::filesystem::remove_all(dir_);
  }
  std::string dir_;
  std::unique_ptr<DevKit> kit_;
};

TEST_F(HXKitDevices, GuardAndEmptyIds) {
  ZRMDeviceId empty;
  EXPECT_FALSE(kit_->selectSpeaker(empty)) << "an empty id is refused before the guard";
  EXPECT_FALSE(kit_->selectMicrophone(empty));
  const std::pair<const char*, std::function<void()>> guarded[] = {
      {"getSpeakerList", [&] { kit_->getSpeakerList(); }},
      {"setMicrophoneOn", [&] { kit_->setMicrophoneOn(nullptr); }},
      {"testSpeakerStart", [&] { kit_->testSpeakerStart("x", nullptr, nullptr); }},
      {"updateDeviceInfo", [&] { kit_->updateDeviceInfo(); }},
      {"uploadLog", [&] { kit_->uploadLog("x", nullptr); }},
  };
  for (const auto& [name, call] : guarded) {
    try {
      call();
      ADD_FAILURE() << name << " did not throw";
    } catch (const char* text) {
      EXPECT_STREQ(text, HXKit::kNotRegisteredText) << name;
    }
  }
  // Statistics need no registration; without a call with video they are -1.
  EXPECT_EQ(kit_->avgRTT(), -1);
  EXPECT_EQ(kit_->bandwidthDown(), -1);
  EXPECT_EQ(kit_->bandwidthUp(), -1);
  EXPECT_EQ(kit_->averageLossRateDown(), -1);
}

// With no device open (the settings window before any test) the lists are
// the system's endpoints, the pseudo entry that follows the default first.
TEST_F(HXKitDevices, WithoutADeviceTheListsAreTheSystemsEndpoints) {
  kit_->registerWithOption("", "", "", dir_);
  hxtest::LogCapture log;
  const std::vector<ZRMDeviceId> speakers = kit_->getSpeakerList();
  const std::vector<ZRMDeviceId> microphones = kit_->getMicrophoneList();
  ASSERT_FALSE(speakers.empty());
  ASSERT_FALSE(microphones.empty());
  EXPECT_EQ(speakers[0].id, kPseudoDeviceId);
  EXPECT_EQ(microphones[0].id, kPseudoDeviceId);
  std::vector<ZRMDeviceId> endpoints;
  for (const auto& e : NativeSpeakerManager::getInstance()->getDeviceInfoList()) endpoints.push_back(e->deviceId);
  EXPECT_EQ(speakers, endpoints);
  EXPECT_EQ(kit_->getSelectedSpeaker(), ZRMDeviceId());
  EXPECT_TRUE(log.contains("get_speaker_list::no_device, from the endpoint list."));
  EXPECT_TRUE(log.contains("get_mic_list::no_device, from the endpoint list."));
  EXPECT_TRUE(kit_->selectDefaultSpeaker());
  EXPECT_FALSE(kit_->isDefaultSpeaker());
}

TEST_F(HXKitDevices, SpeakerDefaultPseudoDeviceFollowsTheSystem) {
  kit_->registerWithOption("", "", "", dir_);
  ASSERT_TRUE(kit_->setSpeakerOn());
  EXPECT_FALSE(kit_->getSpeakerOn());
  hxtest::LogCapture log;
  EXPECT_TRUE(kit_->selectSpeaker(DevKit::makeDefaultDevice()));
  EXPECT_TRUE(log.contains("select_speaker::goto_select_default_speaker."));
  EXPECT_TRUE(kit_->isDefaultSpeaker());
  ZRMDeviceId usb;
  usb.name = "USB speaker";
  usb.id = "usb-1";
  EXPECT_TRUE(kit_->selectSpeaker(usb));
  EXPECT_FALSE(kit_->isDefaultSpeaker()) << "a chosen speaker stops following the default";
  // Nothing listed: the selected microphone is not found, which is no failure.
  EXPECT_TRUE(kit_->selectDefaultMicrophone());
}

TEST_F(HXKitDevices, SpeakerTestFileAndFinish) {
  kit_->registerWithOption("", "", "", dir_);
  hxtest::LogCapture log;
  EXPECT_FALSE(kit_->testSpeakerStart(dir_ + "missing.pcm", nullptr, nullptr));
  EXPECT_TRUE(log.contains("test_speaker_start::no_pcm_file: " + dir_ + "missing.pcm"));

  writeFile(dir_ + "tone.pcm", 8000);
  EXPECT_TRUE(kit_->testSpeakerStart(dir_ + "tone.pcm", std::make_shared<Meter>(), std::make_shared<Finished>()));
  EXPECT_TRUE(log.contains("end_test_speaker_start successed."));
  kit_->testSpeakerFinish();
  EXPECT_FALSE(log.contains("test_speaker_finish::no_delegate."));
  kit_->testSpeakerFinish();
  EXPECT_TRUE(log.contains("test_speaker_finish::no_delegate.")) << "finish without a player";

  // The microphone takes the device back.
  EXPECT_TRUE(kit_->setMicrophoneOn(std::make_shared<Meter>()));
  EXPECT_FALSE(kit_->getMicrophoneOn());
  EXPECT_FLOAT_EQ(kit_->getMicrophoneVolume(), 0.0f);
}

}  // namespace

namespace {

class EngineKit : public DevKit {
 public:
  using HXKit::audioEngine;
};

// An opened audio device holds its engine as graph delegate; destroying the
// facade still releases both.
TEST(HXKitDeviceRelease, OpenDeviceDoesNotOutliveTheFacade) {
  HX_listEncoders();
  const std::string dir = hxtest::makeTempDir("hxkit_rel") + "/";
  std::weak_ptr<ZRMAudioEngine> engine;
  {
    EngineKit kit;
    installCountedNoopTable();
    kit.registerWithOption("", "", "", dir);
    ASSERT_TRUE(kit.setMicrophoneOn(nullptr));
    engine = kit.audioEngine();
  }
  // The start-up codec probe holds the video engine, and through it the
  // audio engine, until it ends.
  EXPECT_TRUE(hxtest::waitUntil([&] { return engine.expired(); }, 10000));
  EXPECT_TRUE(devicesGone());
  std::filesystem::remove_all(dir);
}

// The do-nothing device with its starts and stops counted.
std::atomic<int> g_starts{0};
std::atomic<int> g_stops{0};
void countedStart(HXAudioDeviceC*, void*) { ++g_starts; }
void countedStop(HXAudioDeviceC*) { ++g_stops; }

// The settings window's device tests end the speaker test whether one ran
// or not, in a class too: a finish without a test leaves the engine's
// device playing (the call's sound), a finish after one stops the test and
// gives the device back to the engine, started again while the engine runs
// a call.
TEST(HXKitSpeakerTest, FinishEndsOnlyATestAndGivesTheDeviceBackToTheEngine) {
  HX_listEncoders();
  const std::string dir = hxtest::makeTempDir("hxkit_spk") + "/";
  writeFile(dir + "tone.pcm", 8000);
  {
    EngineKit kit;
    installCountedNoopTable();
    static HXAudioDeviceCImpl table;
    table = *getNoopImpl();
    table.createObject = countedCreate;
    table.destroyObject = countedDestroy;
    table.start = countedStart;
    table.stop = countedStop;
    setHXAudioDeviceCImpl(&table);
    kit.registerWithOption("", "", "", dir);
    const std::shared_ptr<ZRMAudioEngine> engine = kit.audioEngine();
    ASSERT_TRUE(engine);
    for (const bool inCall : {false, true}) {
      SCOPED_TRACE(inCall ? "in a call" : "no call");
      if (inCall) engine->Start();
      ASSERT_TRUE(engine->PrepareAudioSession());
      const std::shared_ptr<HXAudioDevice> dev = engine->getDevice();
      ASSERT_TRUE(dev);
      ASSERT_EQ(dev->delegate().get(), static_cast<ZRMAudioGraphDelegate*>(engine.get()));

      int stops = g_stops.load();
      kit.testSpeakerFinish();
      EXPECT_EQ(g_stops.load(), stops) << "no test ran: the device plays on";
      EXPECT_EQ(dev->delegate().get(), static_cast<ZRMAudioGraphDelegate*>(engine.get()));

      ASSERT_TRUE(kit.testSpeakerStart(dir + "tone.pcm", std::make_shared<Meter>(), std::make_shared<Finished>()));
      EXPECT_TRUE(std::dynamic_pointer_cast<ZRMLocalPcmAudioGraphDelegate>(dev->delegate()));
      stops = g_stops.load();
      const int starts = g_starts.load();
      kit.testSpeakerFinish();
      EXPECT_GT(g_stops.load(), stops);
      EXPECT_EQ(dev->delegate().get(), static_cast<ZRMAudioGraphDelegate*>(engine.get()));
      EXPECT_EQ(g_starts.load() - starts, inCall ? 1 : 0) << "the call's sound plays again, and only in a call";
    }
    engine->Stop();
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
