// The device manager over the real media library: a private PulseAudio
// server (null sink, silent null source, a tone played into the sink) and
// FFmpeg's lavfi test source as the only camera. The pickers' lists, the
// camera preview through the frame pool, the microphone meter, the speaker
// test sound played to its end, and what happens without a camera or a
// sound server.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "zrmkit/audio/ZRMAudioEngine.h"
#include "HXKit.h"
#include "ffmpeg_native/HXVideoImageBuffer.h"
#include "qorbasekits/cache/QLCache.h"
#include "qorclass/opengl/GlobalFramePool.h"
#include "qorclass/settings/QLEnvironmentSwitchConfiguration.h"
#include "qorclass/settings/QLSettings.h"
#include "qorclass/utils/DeviceManager.h"
#include "support/lavfi_camera.h"
#include "support/pulse_fixture.h"
#include "support/qt/client_log.h"
#include "support/qt/qt_wait.h"

namespace realkit {

constexpr int kWaitMs = 30000;

// Keeps an environment variable changed for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      had_ = true;
      old_ = old;
    }
    setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (had_)
      setenv(name_.c_str(), old_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_, old_;
  bool had_ = false;
};

// Levels a meter signal carried, in order, kept on the GUI thread: the
// library emits them on its sound thread.
class LevelLog : public QObject {
 public:
  template <typename Signal>
  LevelLog(DeviceManager* dm, Signal signal) {
    connect(dm, signal, this, [this](int level) { levels_.push_back(level); }, Qt::QueuedConnection);
  }
  const std::vector<int>& levels() const { return levels_; }
  int count() const { return static_cast<int>(levels_.size()); }
  void clear() { levels_.clear(); }

 private:
  std::vector<int> levels_;
};

// The library's facade registered over a data folder of its own, with the
// manager over it; the camera and the sound server come first, as a
// capture opened later reads them when it is made.
class RealKitDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!hxtest::PrivatePulseServer::binaryAvailable()) GTEST_SKIP() << "pulseaudio binary missing";
    std::string why;
    ASSERT_TRUE(pulse_.start(&why)) << why;
    camera_ = std::make_unique<hxtest::LavfiCamera>(320, 240, 30, "smptebars");
    ASSERT_TRUE(data_.isValid() && kitDir_.isValid());
    savedData_ = QLCache::appDataPath;
    QLCache::appDataPath = data_.path();
    QLSettings::instance()->setAutoLanguage(false);
    QLSettings::instance()->setLanguageType(1);
    kit_ = std::make_unique<HXKit>();
    kit_->registerWithOption("", "", "", kitDir_.path().toStdString() + "/");
    dm_ = std::make_unique<DeviceManager>(kit_.get());
    // The devices picked are kept in this case's data folder.
    conf_ = std::make_unique<QLEnvironmentSwitchConfiguration>();
    dm_->setChoiceStore(conf_.get());
  }
  void TearDown() override {
    dm_.reset();
    kit_.reset();
    conf_.reset();
    // Devices close on threads of their own: done before the sound server goes.
    EXPECT_TRUE(ZRMAudioEngine::waitForDetachedDeviceWork(kWaitMs));
    camera_.reset();
    if (!savedData_.isNull()) QLCache::appDataPath = savedData_;
  }

  hxtest::PrivatePulseServer pulse_;
  std::unique_ptr<hxtest::LavfiCamera> camera_;
  QTemporaryDir data_, kitDir_;
  QString savedData_;
  std::unique_ptr<HXKit> kit_;
  std::unique_ptr<QLEnvironmentSwitchConfiguration> conf_;
  std::unique_ptr<DeviceManager> dm_;
};

TEST_F(RealKitDevices, ListsShowTheServersDevicesAndTheTestCamera) {
  dm_->updateInfoAndSaveState();
  ASSERT_TRUE(dm_->prepareToTestMicrophone());
  // The default entry names the server's default device; the sink's
  // monitor is not a microphone.
  EXPECT_EQ(dm_->microphoneList(), (QStringList{"Default(HxTest_Microphone)", "zrmkit-99", "HxTest_Microphone",
                                                "hxtest_mic"}));
  QSignalSpy switched(dm_.get(), &DeviceManager::microphoneSwitched);
  EXPECT_EQ(dm_->switchMicrophone("HxTest_Microphone", "hxtest_mic"), 1);
  EXPECT_EQ(dm_->curMicrophoneID(), "hxtest_mic");
  ASSERT_EQ(switched.count(), 1);
  EXPECT_TRUE(switched[0][2].toBool());

  ASSERT_TRUE(dm_->prepareToTestSpeaker());
  EXPECT_EQ(dm_->speakerList(),
            (QStringList{"Default(HxTest_Null_Sink)", "zrmkit-99", "HxTest_Null_Sink", "hxtest_null"}));

  ASSERT_TRUE(dm_->prepareToTestCamera());
  const QStringList cameras = dm_->cameraList();
  EXPECT_TRUE(cameras.contains("lavfi smptebars")) << cameras.join('|').toStdString();
  dm_->resetDeviceState();
}

// The settings window lists the sound devices as it opens, before any
// test opens one (entering the tests closes them all), and the same way.
TEST_F(RealKitDevices, SoundDeviceListsAreThereBeforeAnyTest) {
  dm_->updateInfoAndSaveState();
  const QStringList microphones{"Default(HxTest_Microphone)", "zrmkit-99", "HxTest_Microphone", "hxtest_mic"};
  const QStringList speakers{"Default(HxTest_Null_Sink)", "zrmkit-99", "HxTest_Null_Sink", "hxtest_null"};
  EXPECT_EQ(dm_->microphoneList(), microphones);
  EXPECT_EQ(dm_->speakerList(), speakers);
  // An open device gives the same lists.
  ASSERT_TRUE(dm_->prepareToTestMicrophone());
  EXPECT_EQ(dm_->microphoneList(), microphones);
  EXPECT_EQ(dm_->speakerList(), speakers);
  dm_->resetDeviceState();
}

TEST_F(RealKitDevices, MicrophoneMeterStaysDownOnSilenceAndRisesWithTheTone) {
  LevelLog levels(dm_.get(), &DeviceManager::microphoneVolumeChanged);
  dm_->updateInfoAndSaveState();
  ASSERT_TRUE(dm_->prepareToTestMicrophone());
  ASSERT_TRUE(qortest::waitFor([&] { return levels.count() >= 20; }, kWaitMs)) << levels.count();
  for (int v : levels.levels()) EXPECT_EQ(v, 0) << "the null source is silent";
  dm_->stopDeviceTest();
  // The microphone closes on a thread of its own: closed before it reopens.
  ASSERT_TRUE(ZRMAudioEngine::waitForDetachedDeviceWork(kWaitMs));

  // What the sink plays is what its monitor hears: made the default source,
  // the default microphone captures the tone.
  hxtest::SinkTone tone(pulse_, 440);
  ASSERT_EQ(pulse_.pactl("set-default-source hxtest_null.monitor"), 0);
  levels.clear();
  ASSERT_TRUE(dm_->prepareToTestMicrophone());
  ASSERT_TRUE(qortest::waitFor(
      [&] {
        const auto v = levels.levels();
        return std::count_if(v.begin(), v.end(), [](int l) { return l > 0; }) >= 10;
      },
      kWaitMs))
      << levels.count() << " levels, none up";
  for (int v : levels.levels()) {
    EXPECT_GE(v, 0);
    EXPECT_LE(v, 18);
  }
  dm_->resetDeviceState();
}

TEST_F(RealKitDevices, SpeakerTestPlaysTheSoundToItsEnd) {
  LevelLog levels(dm_.get(), &DeviceManager::speakerVolumeChanged);
  QSignalSpy over(dm_.get(), &DeviceManager::testAudioIsOver);
  dm_->updateInfoAndSaveState();
  ASSERT_TRUE(dm_->prepareToTestSpeaker());
  ASSERT_EQ(dm_->ctrlCurSpeakerTest(true), 1);
  EXPECT_TRUE(QFileInfo::exists(DeviceManager::testSoundPath()));
  ASSERT_TRUE(qortest::waitFor([&] { return over.count() == 1; }, kWaitMs)) << levels.count() << " levels";
  const auto v = levels.levels();
  // The meter reports every tenth frame: a few levels in the sound's 2 s.
  EXPECT_GE(std::count_if(v.begin(), v.end(), [](int l) { return l > 0; }), 3) << "the tone is metered";
  // Played again from the copy already in the data folder.
  ASSERT_EQ(dm_->ctrlCurSpeakerTest(true), 1);
  EXPECT_EQ(dm_->ctrlCurSpeakerTest(false), 1);
  dm_->resetDeviceState();
}

// The one source or sink this process's streams of the kind use, joined by
// "," when they are several.
std::string onlyDevice(const hxtest::PrivatePulseServer& pulse, const std::string& kind) {
  std::string all;
  for (const std::string& d : pulse.devicesOfThisProcess(kind)) all += (all.empty() ? "" : ",") + d;
  return all;
}

// The microphone and speaker a person picked stay picked across restarts of
// the client: shown as the choice before a device opens and opened by the
// tests; a picked device no longer connected leaves the system default in
// use. Each run is a new library over a data folder of its own, so only the
// client's settings carry the choice.
TEST_F(RealKitDevices, PickedDevicesOutliveARestart) {
  ASSERT_EQ(pulse_.pactl("load-module module-null-sink sink_name=hxtest_null2 "
                         "sink_properties=device.description=HxTest_Second_Sink"),
            0);
  pulse_.keepAwake("hxtest_null2");
  const std::string secondMic = pulse_.pactlOutput(
      "load-module module-null-source source_name=hxtest_mic2 rate=48000 channels=1 "
      "description=HxTest_Second_Microphone");
  ASSERT_FALSE(secondMic.empty());

  dm_->updateInfoAndSaveState();
  ASSERT_TRUE(dm_->prepareToTestMicrophone());
  ASSERT_EQ(dm_->switchMicrophoneOnly("HxTest_Second_Microphone", "hxtest_mic2"), 1);
  ASSERT_TRUE(dm_->prepareToTestSpeaker());
  ASSERT_EQ(dm_->switchSpeakerOnly("HxTest_Second_Sink", "hxtest_null2"), 1);
  dm_->resetDeviceState();

  // The client ends and starts again; the library has forgotten.
  struct Run {
    QTemporaryDir kitDir;
    std::unique_ptr<QLEnvironmentSwitchConfiguration> conf = std::make_unique<QLEnvironmentSwitchConfiguration>();
    std::unique_ptr<HXKit> kit = std::make_unique<HXKit>();
    std::unique_ptr<DeviceManager> dm;
    Run() {
      kit->registerWithOption("", "", "", kitDir.path().toStdString() + "/");
      dm = std::make_unique<DeviceManager>(kit.get());
      dm->setChoiceStore(conf.get());
    }
  };
  auto restart = [this](std::unique_ptr<Run>& run) {
    if (run) {
      run->dm.reset();
      run->kit.reset();
    } else {
      dm_.reset();
      kit_.reset();
    }
    ASSERT_TRUE(ZRMAudioEngine::waitForDetachedDeviceWork(kWaitMs));
    run = std::make_unique<Run>();
  };
  std::unique_ptr<Run> run;
  restart(run);
  ASSERT_TRUE(run);
  DeviceManager& dm = *run->dm;
  dm.updateInfoAndSaveState();
  EXPECT_EQ(dm.curMicrophoneID(), "hxtest_mic2") << "shown before the microphone opens";
  EXPECT_EQ(dm.curSpeakerID(), "hxtest_null2");
  ASSERT_TRUE(dm.prepareToTestMicrophone());
  EXPECT_EQ(dm.curMicrophoneID(), "hxtest_mic2");
  EXPECT_TRUE(qortest::waitFor([&] { return onlyDevice(pulse_, "source-outputs") == "hxtest_mic2"; }, kWaitMs))
      << onlyDevice(pulse_, "source-outputs");
  ASSERT_TRUE(dm.prepareToTestSpeaker());
  EXPECT_EQ(dm.curSpeakerID(), "hxtest_null2");
  ASSERT_EQ(dm.ctrlCurSpeakerTest(true), 1);
  EXPECT_TRUE(qortest::waitFor([&] { return onlyDevice(pulse_, "sink-inputs") == "hxtest_null2"; }, kWaitMs))
      << onlyDevice(pulse_, "sink-inputs");
  dm.resetDeviceState();

  // The second microphone is unplugged before the next start.
  ASSERT_EQ(pulse_.pactl("unload-module " + secondMic), 0);
  qortest::ClientLog log;
  restart(run);
  DeviceManager& again = *run->dm;
  again.updateInfoAndSaveState();
  EXPECT_EQ(again.curMicrophoneID(), "") << "a device that is gone is not shown as the choice";
  ASSERT_TRUE(again.prepareToTestMicrophone());
  EXPECT_TRUE(qortest::waitFor([&] { return onlyDevice(pulse_, "source-outputs") == "hxtest_mic"; }, kWaitMs))
      << onlyDevice(pulse_, "source-outputs");
  EXPECT_TRUE(log.texts("INFO").contains(
      "[DeviceManager::applyChoices] the microphone picked before (HxTest_Second_Microphone, hxtest_mic2) is not "
      "connected: the system default is used"))
      << log.texts().join('\n').toStdString();
  again.resetDeviceState();
  run->dm.reset();
  run->kit.reset();
}

// No camera on the machine and no sound server: the prepare calls answer
// false and nothing crashes.
TEST(RealKitNoDevices, PrepareCallsFailWithoutCameraOrSoundServer) {
  QTemporaryDir data, kitDir;
  ASSERT_TRUE(data.isValid() && kitDir.isValid());
  const QString savedData = QLCache::appDataPath;
  QLCache::appDataPath = data.path();
  {
    ScopedEnv server("PULSE_SERVER", ("unix:" + kitDir.path().toStdString() + "/no-such-socket").c_str());
    ScopedEnv driver("SDL_AUDIODRIVER", "pulseaudio");
    // The capture lists nothing: a test source that names no camera.
    FFmpegCaptureSource none;
    none.inputFormat = "lavfi";
    none.listCameras = [](bool) { return std::vector<std::shared_ptr<NativeCameraInfo>>{}; };
    FFmpegVideoCaptureNativeImpl::setCaptureSourceForTest(none);
    HXKit kit;
    kit.registerWithOption("", "", "", kitDir.path().toStdString() + "/");
    DeviceManager dm(&kit);
    dm.updateInfoAndSaveState();
    EXPECT_TRUE(dm.cameraList().filter("lavfi").isEmpty());
    EXPECT_FALSE(dm.prepareToTestCamera());
    EXPECT_FALSE(dm.prepareToTestSpeaker());
    EXPECT_FALSE(dm.prepareToTestMicrophone());
    EXPECT_FALSE(dm.ctrlCurCamera(true));
    dm.resetDeviceState();
  }
  FFmpegVideoCaptureNativeImpl::setCaptureSourceForTest(FFmpegCaptureSource());
  QLCache::appDataPath = savedData;
}

}  // namespace realkit
