// The device manager over a scripted media facade: the device lists QML
// shows, switching and turning devices on and off, the speaker test sound,
// entering and leaving the settings page's tests, the camera preview, the
// level meters, the CPU figures and the machine facts.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <atomic>
#include <functional>
#include <thread>

#include "device_kit_fake.h"
#include "ffmpeg_native/HXVideoImageBuffer.h"
#include "qorbasekits/cache/QLCache.h"
#include "qorclass/opengl/GlobalFramePool.h"
#include "qorclass/settings/QLSettings.h"
#include "qorclass/utils/DeviceManager.h"
#include "qorclass/utils/QLDisPatch.h"
#include "support/appserver_fixture/appserver_fixture.h"
#include "support/qt/qt_wait.h"
#include "zrmkit/video/ZRMVideoFrameContext.h"

int qCleanupResources_qorlen_res();
int qInitResources_qorlen_res();

using devtest::DeviceKit;

namespace {

ZRMDeviceId dev(const std::string& name, const std::string& id, bool isDefault = false) {
  ZRMDeviceId d;
  d.name = name;
  d.nameUtf8 = name;
  d.id = id;
  d.isDefault = isDefault;
  return d;
}

void setChinese(bool zh) {
  QLSettings::instance()->setAutoLanguage(false);
  QLSettings::instance()->setLanguageType(zh ? 0 : 1);
}

class DeviceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    savedData_ = QLCache::appDataPath;
    QLCache::appDataPath = dir_.path();
    cm_ = std::make_shared<hxtest::RecordingCallManager>();
    kit_ = std::make_unique<DeviceKit>(cm_);
    dm_ = std::make_unique<DeviceManager>(kit_.get());
  }
  void TearDown() override {
    dm_.reset();
    QLCache::appDataPath = savedData_;
  }

  QTemporaryDir dir_;
  QString savedData_;
  std::shared_ptr<hxtest::RecordingCallManager> cm_;
  std::unique_ptr<DeviceKit> kit_;
  std::unique_ptr<DeviceManager> dm_;
};

// --- lists -------------------------------------------------------------

TEST_F(DeviceManagerTest, ListsShowDefaultLabelsAndHideTheLibrarysOwnDevices) {
  const std::string utf8Name = "Micrófono 麦克风 ✓";
  struct Case {
    const char* what;
    bool chinese;
    int kind;  // 0 camera, 1 microphone, 2 speaker
    std::vector<ZRMDeviceId> devices;
    QStringList expected;
  } cases[] = {
      {"microphone default + pseudo, English", false, 1,
       {dev("zrmkit default", "zrmkit-99"), dev("Built-in Mic", "mic-1", true), dev("USB Mic", "mic-2")},
       {"Default(Built-in Mic)", "zrmkit-99", "Built-in Mic", "mic-1", "USB Mic", "mic-2"}},
      {"speaker default + pseudo, Chinese", true, 2,
       {dev("zrmkit default", "zrmkit-99"), dev("Speakers", "spk-1", true)},
       {QString::fromUtf8("系统默认(Speakers)"), "zrmkit-99", "Speakers", "spk-1"}},
      {"camera pseudo carries its own name", false, 0,
       {dev("Front Cam", "zrmkit-99"), dev("Front Cam", "cam-1", true)},
       {"Default(Front Cam)", "zrmkit-99", "Front Cam", "cam-1"}},
      {"library devices hidden, lower case shown", false, 1,
       {dev("HXADevice loop", "a"), dev("HXMDevice mix", "b"), dev("hxadevice real", "c")},
       {"hxadevice real", "c"}},
      {"no default flagged", false, 2, {dev("zrmkit", "zrmkit-99"), dev("Out", "o")}, {"Default", "zrmkit-99", "Out", "o"}},
      {"UTF-8 name and id round-trip", false, 1,
       {dev(utf8Name, "alsa_input.ü-麦")},
       {QString::fromStdString(utf8Name), QString::fromUtf8("alsa_input.ü-麦")}},
      {"empty", false, 0, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    setChinese(c.chinese);
    kit_->cameras = kit_->microphones = kit_->speakers = c.devices;
    const QStringList got = c.kind == 0 ? dm_->cameraList() : c.kind == 1 ? dm_->microphoneList() : dm_->speakerList();
    EXPECT_EQ(got, c.expected);
  }
  setChinese(false);
}

TEST_F(DeviceManagerTest, SelectedIdsAndSwitchedNamesRoundTripUnchanged) {
  const QString name = QString::fromUtf8("Kamera ü 摄像头");
  const QString id = QString::fromUtf8("/dev/video-ü");
  kit_->known = {id.toStdString()};
  EXPECT_EQ(dm_->switchCameraOnly(name, id), 1);
  EXPECT_EQ(kit_->selCamera.name, name.toStdString());
  EXPECT_TRUE(kit_->selCamera.nameUtf8.empty());
  EXPECT_FALSE(kit_->selCamera.isDefault);
  EXPECT_EQ(dm_->curCameraID(), id);
  kit_->known = {"mic-ü", "spk-ü"};
  ASSERT_EQ(dm_->switchMicrophoneOnly("m", QString::fromUtf8("mic-ü")), 1);
  ASSERT_EQ(dm_->switchSpeakerOnly("s", QString::fromUtf8("spk-ü")), 1);
  EXPECT_EQ(dm_->curMicrophoneID(), QString::fromUtf8("mic-ü"));
  EXPECT_EQ(dm_->curSpeakerID(), QString::fromUtf8("spk-ü"));
}

// --- switching and on/off -------------------------------------------------

TEST_F(DeviceManagerTest, SwitchingSelectsThenMakesSureTheDeviceIsOn) {
  struct Case {
    const char* what;
    int kind;
    bool only;
    bool known;
    bool alreadyOn;
    bool starts;
    int result;
    std::vector<std::string> onCalls;  // turn-on calls expected
    bool signalled;                    // success in the switched signal
  } cases[] = {
      {"unknown camera", 0, false, false, false, true, -1, {}, false},
      {"unknown camera, select only", 0, true, false, false, true, -1, {}, false},
      {"camera already on", 0, false, true, true, true, 1, {}, true},
      {"camera off, starts", 0, false, true, false, true, 1, {"setCameraOn"}, true},
      {"camera off, fails to start", 0, false, true, false, false, 0, {"setCameraOn"}, true},
      {"select only leaves it off", 0, true, true, false, true, 1, {}, true},
      {"microphone gets its meter", 1, false, true, false, true, 1, {"setMicrophoneOn cb"}, true},
      {"speaker off, fails to start", 2, false, true, false, false, 0, {"setSpeakerOn"}, true},
      {"unknown speaker", 2, false, false, false, true, -1, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kit_->clearCalls();
    kit_->known = c.known ? std::vector<std::string>{"dev-1"} : std::vector<std::string>{};
    kit_->cameraOn = kit_->microphoneOn = kit_->speakerOn = c.alreadyOn;
    kit_->cameraStarts = kit_->microphoneStarts = kit_->speakerStarts = c.starts;
    QSignalSpy cam(dm_.get(), &DeviceManager::cameraSwitched);
    QSignalSpy mic(dm_.get(), &DeviceManager::microphoneSwitched);
    QSignalSpy spk(dm_.get(), &DeviceManager::speakerSwitched);
    int r = 0;
    if (c.kind == 0) r = c.only ? dm_->switchCameraOnly("Cam", "dev-1") : dm_->switchCamera("Cam", "dev-1");
    if (c.kind == 1) r = c.only ? dm_->switchMicrophoneOnly("Cam", "dev-1") : dm_->switchMicrophone("Cam", "dev-1");
    if (c.kind == 2) r = c.only ? dm_->switchSpeakerOnly("Cam", "dev-1") : dm_->switchSpeaker("Cam", "dev-1");
    EXPECT_EQ(r, c.result);
    QSignalSpy& spy = c.kind == 0 ? cam : c.kind == 1 ? mic : spk;
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy[0][0].toString(), "Cam");
    EXPECT_EQ(spy[0][1].toString(), "dev-1");
    EXPECT_EQ(spy[0][2].toBool(), c.signalled);
    EXPECT_EQ(cam.count() + mic.count() + spk.count(), 1);
    std::vector<std::string> onCalls;
    for (const auto& call : kit_->calls())
      if (call.find("On") != std::string::npos && call.rfind("select", 0) != 0) onCalls.push_back(call);
    EXPECT_EQ(onCalls, c.onCalls);
  }
}

TEST_F(DeviceManagerTest, FailedTurnOnTurnsTheDeviceOffAgain) {
  struct Case {
    const char* what;
    int kind;
    bool on;
    bool starts;
    bool result;
    std::vector<std::string> calls;
  } cases[] = {
      {"camera on", 0, true, true, true, {"setCameraOn"}},
      {"camera fails", 0, true, false, false, {"setCameraOn", "setCameraOff"}},
      {"camera off", 0, false, true, true, {"setCameraOff"}},
      {"microphone on with meter", 1, true, true, true, {"setMicrophoneOn cb"}},
      {"microphone fails", 1, true, false, false, {"setMicrophoneOn cb", "setMicrophoneOff"}},
      {"speaker fails", 2, true, false, false, {"setSpeakerOn", "setSpeakerOff"}},
      {"speaker off", 2, false, false, true, {"setSpeakerOff"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kit_->clearCalls();
    kit_->cameraStarts = kit_->microphoneStarts = kit_->speakerStarts = c.starts;
    const bool r = c.kind == 0 ? dm_->ctrlCurCamera(c.on) : c.kind == 1 ? dm_->ctrlCurMicrophone(c.on)
                                                                        : dm_->ctrlCurSpeaker(c.on);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(kit_->calls(), c.calls);
  }
}

TEST_F(DeviceManagerTest, PrepareCallsLeaveOnlyTheTestedDeviceAndReportItsStart) {
  kit_->cameraStarts = false;
  EXPECT_FALSE(dm_->prepareToTestCamera());
  EXPECT_EQ(kit_->calls(),
            (std::vector<std::string>{"setMicrophoneOff", "testSpeakerFinish", "setSpeakerOff", "setCameraOn"}));
  kit_->clearCalls();
  EXPECT_TRUE(dm_->prepareToTestMicrophone());
  EXPECT_EQ(kit_->calls(), (std::vector<std::string>{"setCameraOff", "testSpeakerFinish", "setSpeakerOff",
                                                     "setMicrophoneOn cb"}));
  kit_->clearCalls();
  kit_->speakerStarts = false;
  EXPECT_FALSE(dm_->prepareToTestSpeaker());
  EXPECT_EQ(kit_->calls(), (std::vector<std::string>{"setCameraOff", "setMicrophoneOff", "testSpeakerFinish",
                                                     "setSpeakerOn"}));
  kit_->clearCalls();
  dm_->stopDeviceTest();
  EXPECT_EQ(kit_->calls(), (std::vector<std::string>{"setCameraOff", "setMicrophoneOff", "testSpeakerFinish",
                                                     "setSpeakerOff"}));
}

// During a class the tests leave the class's devices as they are: nothing
// is switched off on entry or by a test (a switched-off speaker silences
// the class and mutes the member), the camera test shows the class's
// camera, and leaving turns the camera back only where a test changed it.
TEST_F(DeviceManagerTest, DuringAClassTheTestsLeaveTheClassesDevicesAlone) {
  struct Case {
    const char* name;
    bool cameraOn;                     // in the class when the window opens
    std::vector<std::string> entry;    // the calls of the camera test
    std::vector<std::string> leaving;  // the calls when the window closes
  };
  const Case cases[] = {
      {"camera sending", true, {}, {"testSpeakerFinish"}},
      {"camera off", false, {"setCameraOn"}, {"testSpeakerFinish", "setCameraOff"}},
  };
  bool running = true;
  dm_->setClassRunningProbe([&] { return running; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kit_->cameraOn = c.cameraOn;
    kit_->microphoneOn = true;
    kit_->speakerOn = true;
    kit_->clearCalls();
    dm_->updateInfoAndSaveState();
    EXPECT_EQ(kit_->calls(), (std::vector<std::string>{"updateDeviceInfo"}));
    kit_->clearCalls();
    EXPECT_TRUE(dm_->prepareToTestCamera());
    EXPECT_EQ(kit_->calls(), c.entry);
    // The microphone test lends the meter; the speaker keeps playing.
    kit_->clearCalls();
    EXPECT_TRUE(dm_->prepareToTestMicrophone());
    EXPECT_EQ(kit_->calls(), (std::vector<std::string>{"testSpeakerFinish", "setMicrophoneOn cb"}));
    EXPECT_TRUE(dm_->prepareToTestSpeaker());
    EXPECT_EQ(kit_->count("setSpeakerOff") + kit_->count("setMicrophoneOff"), 0u);
    kit_->clearCalls();
    // The class ended meanwhile: the tests still leave as they came.
    running = false;
    dm_->resetDeviceState();
    running = true;
    EXPECT_EQ(kit_->calls(), c.leaving);
    EXPECT_TRUE(kit_->speakerOn);
    EXPECT_TRUE(kit_->microphoneOn);
  }
  // Outside a class entering switches everything off again.
  running = false;
  kit_->clearCalls();
  dm_->updateInfoAndSaveState();
  EXPECT_EQ(kit_->calls(), (std::vector<std::string>{"updateDeviceInfo", "setCameraOff", "setMicrophoneOff",
                                                     "testSpeakerFinish", "setSpeakerOff"}));
}

// --- speaker test sound ------------------------------------------------------

TEST_F(DeviceManagerTest, TestSoundIsCopiedOnceIntoTheDataFolder) {
  const QString path = DeviceManager::testSoundPath();
  ASSERT_EQ(path, dir_.path() + "/input_test_device_speaker.pcm");
  EXPECT_EQ(dm_->ctrlCurSpeakerTest(true), 1);
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  QFile res(":/ResFiles/input_test_device_speaker.pcm");
  ASSERT_TRUE(res.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), res.readAll());
  f.close();
  EXPECT_EQ(kit_->count("testSpeakerStart " + path.toStdString()), 1u);
  EXPECT_TRUE(kit_->testMeter);
  EXPECT_TRUE(kit_->testFinished);

  // A file already there is used as it is.
  ASSERT_TRUE(QFile::remove(path));
  {
    QFile mine(path);
    ASSERT_TRUE(mine.open(QIODevice::WriteOnly));
    mine.write("mine");
  }
  EXPECT_EQ(dm_->ctrlCurSpeakerTest(true), 1);
  QFile again(path);
  ASSERT_TRUE(again.open(QIODevice::ReadOnly));
  EXPECT_EQ(again.readAll(), QByteArray("mine"));

  kit_->testStarts = false;
  EXPECT_EQ(dm_->ctrlCurSpeakerTest(true), 0);
  kit_->clearCalls();
  EXPECT_EQ(dm_->ctrlCurSpeakerTest(false), 1);
  EXPECT_EQ(kit_->calls(), std::vector<std::string>{"testSpeakerFinish"});
}

TEST_F(DeviceManagerTest, TestSoundErrors) {
  // The data folder cannot take the copy.
  QLCache::appDataPath = dir_.path() + "/missing/folder";
  EXPECT_EQ(dm_->ctrlCurSpeakerTest(true), -2);
  // The built-in sound is missing.
  QLCache::appDataPath = dir_.path();
  qCleanupResources_qorlen_res();
  EXPECT_EQ(dm_->ctrlCurSpeakerTest(true), -1);
  qInitResources_qorlen_res();
  EXPECT_EQ(kit_->count("testSpeakerStart " + DeviceManager::testSoundPath().toStdString()), 0u);
}

TEST_F(DeviceManagerTest, TestFinishedAndMetersReachQmlFromLibraryThreads) {
  ASSERT_EQ(dm_->ctrlCurSpeakerTest(true), 1);
  ASSERT_TRUE(dm_->ctrlCurMicrophone(true));
  QSignalSpy over(dm_.get(), &DeviceManager::testAudioIsOver);
  QSignalSpy mic(dm_.get(), &DeviceManager::microphoneVolumeChanged);
  QSignalSpy spk(dm_.get(), &DeviceManager::speakerVolumeChanged);
  std::thread t([this] {
    for (int level : {0, 4, 9}) {
      kit_->micMeter->onVolume(level);
      kit_->testMeter->onVolume(level);
    }
    kit_->testFinished->onTestSpeakerFinished();
  });
  t.join();
  ASSERT_TRUE(qortest::waitFor([&] { return over.count() == 1 && mic.count() == 3 && spk.count() == 3; }));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(mic[i][0].toInt(), std::vector<int>({0, 8, 18})[i]);
    EXPECT_EQ(spk[i][0].toInt(), std::vector<int>({0, 8, 18})[i]);
  }
}

TEST_F(DeviceManagerTest, MetersAndPreviewCalledAfterTheManagerIsGoneReachNothing) {
  // The library keeps what the tests handed it (the microphone meter stays in
  // the audio engine after the page closed) and may call it at any time.
  ASSERT_EQ(dm_->ctrlCurSpeakerTest(true), 1);
  ASSERT_TRUE(dm_->ctrlCurMicrophone(true));
  dm_->updateInfoAndSaveState();
  const auto delegates = cm_->delegates();
  ASSERT_EQ(delegates.size(), 1u);
  auto frame = std::make_shared<FFMpegVideoImageBuffer>(std::vector<uint8_t>(16 * 16 * 3 / 2, 0x80));
  frame->setImageSize(16, 16);
  ASSERT_TRUE(kit_->micMeter && kit_->testMeter && kit_->testFinished);
  // Held as the library holds them (the manager's clean-up swaps the fake's).
  const auto mic = kit_->micMeter, test = kit_->testMeter;
  const auto finished = kit_->testFinished;
  const std::pair<const char*, std::function<void()>> calls[] = {
      {"microphone meter", [&] { mic->onVolume(5); }},
      {"test sound meter", [&] { test->onVolume(5); }},
      {"test sound finished", [&] { finished->onTestSpeakerFinished(); }},
      {"camera preview", [&] { delegates[0]->onLocalVideoFrameReady(frame, nullptr); }},
  };
  dm_.reset();
  for (const auto& c : calls) {
    SCOPED_TRACE(c.first);
    std::thread t(c.second);
    t.join();
  }
}

// --- entering and leaving the tests ------------------------------------------

TEST_F(DeviceManagerTest, LeavingTheTestsRestoresTheOnStatesAndRemovesThePreview) {
  kit_->cameraOn = true;
  kit_->microphoneOn = false;
  kit_->speakerOn = true;
  kit_->selCamera = dev("Cam", "cam-1");
  dm_->updateInfoAndSaveState();
  EXPECT_EQ(cm_->count("addDelegate"), 1u);
  EXPECT_EQ(cm_->delegates().size(), 1u);
  EXPECT_EQ(kit_->calls(), (std::vector<std::string>{"updateDeviceInfo", "setCameraOff", "setMicrophoneOff",
                                                     "testSpeakerFinish", "setSpeakerOff"}));
  // Entering again does not add a second delegate.
  dm_->updateInfoAndSaveState();
  EXPECT_EQ(cm_->count("addDelegate"), 1u);

  // The tests turn things on and pick another camera.
  kit_->known = {"cam-2"};
  dm_->switchCamera("Cam 2", "cam-2");
  dm_->prepareToTestMicrophone();
  kit_->clearCalls();
  dm_->resetDeviceState();
  EXPECT_EQ(cm_->count("removeDelegate"), 1u);
  EXPECT_TRUE(cm_->delegates().empty());
  // Restored from the state saved at the second entry: everything off.
  EXPECT_EQ(kit_->calls(), (std::vector<std::string>{"setCameraOff", "setMicrophoneOff", "testSpeakerFinish",
                                                     "setSpeakerOff", "testSpeakerFinish", "setCameraOff",
                                                     "setMicrophoneOff", "setSpeakerOff"}));
  // The selection is not put back.
  EXPECT_EQ(kit_->selCamera.id, "cam-2");

  // Without a saved state only the delegate would go: nothing happens now.
  kit_->clearCalls();
  dm_->resetDeviceState();
  EXPECT_TRUE(kit_->calls().empty());
  EXPECT_EQ(cm_->count("removeDelegate"), 1u);
}

TEST_F(DeviceManagerTest, SavedOnStatesComeBackWithoutAMeter) {
  kit_->cameraOn = true;
  kit_->microphoneOn = true;
  kit_->speakerOn = false;
  dm_->updateInfoAndSaveState();
  dm_->prepareToTestSpeaker();
  kit_->clearCalls();
  dm_.reset();  // the destructor leaves the tests
  const auto calls = kit_->calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
            (std::vector<std::string>{"setCameraOn", "setMicrophoneOn nocb", "setSpeakerOff"}));
  EXPECT_EQ(cm_->count("removeDelegate"), 1u);
}

TEST_F(DeviceManagerTest, NoCallManagerStillMarksTheDelegateAdded) {
  auto kit = std::make_unique<DeviceKit>(nullptr);
  DeviceManager dm(kit.get());
  dm.updateInfoAndSaveState();
  dm.resetDeviceState();
  EXPECT_EQ(kit->count("updateDeviceInfo"), 1u);
}

TEST_F(DeviceManagerTest, NoKitAnswersNeutrallyWithoutCrashing) {
  DeviceManager dm(nullptr);
  QSignalSpy cam(&dm, &DeviceManager::cameraSwitched);
  EXPECT_EQ(dm.switchCamera("c", "c"), -1);
  EXPECT_EQ(cam.count(), 1);
  EXPECT_FALSE(dm.prepareToTestCamera());
  EXPECT_FALSE(dm.prepareToTestSpeaker());
  EXPECT_FALSE(dm.ctrlCurMicrophone(true));
  EXPECT_TRUE(dm.cameraList().isEmpty());
  dm.updateInfoAndSaveState();
  dm.resetDeviceState();
  EXPECT_EQ(dm.delayInfoText(), QString());
  EXPECT_EQ(dm.lossRateInfoText(), QString());
}

// --- camera preview -----------------------------------------------------------

TEST_F(DeviceManagerTest, PreviewFramesGoThroughTheFramePoolWithTheirRotation) {
  struct Case {
    uint16_t flags;
    int rotation;
  } cases[] = {{0x00, 0}, {0x18, 90}, {0x08, 180}, {0x10, 270}, {0x18 | 0x01 | 0x20, 90}};
  dm_->updateInfoAndSaveState();
  auto delegates = cm_->delegates();
  ASSERT_EQ(delegates.size(), 1u);
  QSignalSpy spy(dm_.get(), &DeviceManager::cameraFrameRefreshed);
  for (const auto& c : cases) {
    auto frame = std::make_shared<FFMpegVideoImageBuffer>(std::vector<uint8_t>(64 * 48 * 3 / 2, 0x80));
    frame->setImageSize(64, 48);
    auto ctx = std::make_shared<ZRMVideoFrameContext>();
    ctx->flags = c.flags;
    cm_->callBack([&](ZRMCallManagerDelegate& d) { d.onLocalVideoFrameReady(frame, ctx); });
  }
  ASSERT_TRUE(qortest::waitFor([&] { return spy.count() == 5; }));
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(spy[i][0].toInt(), cases[i].rotation);
    EXPECT_TRUE(spy[i][1].toBool());
    EXPECT_EQ(spy[i][3].toInt(), 64);
    EXPECT_EQ(spy[i][4].toInt(), 48);
  }
  // One token for the local camera; the pool keeps the newest frame.
  const int token = spy[0][2].toInt();
  EXPECT_EQ(spy[4][2].toInt(), token);
  std::shared_ptr<HXVideoImageBuffer> got;
  ASSERT_TRUE(GlobalFramePool::instance().takeFrame(token, got));
  EXPECT_EQ(got->getImageSize().width, 64);
  // No context: rotation 0.
  auto frame = std::make_shared<FFMpegVideoImageBuffer>(std::vector<uint8_t>(16, 0));
  cm_->callBack([&](ZRMCallManagerDelegate& d) { d.onLocalVideoFrameReady(frame, nullptr); });
  ASSERT_TRUE(qortest::waitFor([&] { return spy.count() == 6; }));
  EXPECT_EQ(spy[5][0].toInt(), 0);
  dm_->resetDeviceState();
}

// --- CPU figures ----------------------------------------------------------------

TEST_F(DeviceManagerTest, CpuFiguresAreWholePercentsNotifiedOnChange) {
  struct Step {
    float value;
    int stored;
    bool notified;
  } steps[] = {{12.5f, 13, true}, {12.6f, 13, false}, {12.4f, 12, true}, {0.49f, 0, true}, {99.5f, 100, true}};
  for (int prop = 0; prop < 2; ++prop) {
    DeviceManager dm(kit_.get());
    QSignalSpy app(&dm, &DeviceManager::currentAppCpuUsageChanged);
    QSignalSpy total(&dm, &DeviceManager::totalCpuUsageChanged);
    int expectedSignals = 0;
    for (const auto& s : steps) {
      SCOPED_TRACE(s.value);
      if (prop == 0)
        dm.setCurrentAppCpuUsage(s.value);
      else
        dm.setTotalCpuUsage(s.value);
      expectedSignals += s.notified ? 1 : 0;
      EXPECT_EQ(prop == 0 ? dm.currentAppCpuUsage() : dm.totalCpuUsage(), static_cast<float>(s.stored));
      EXPECT_EQ((prop == 0 ? app : total).count(), expectedSignals);
      EXPECT_EQ((prop == 0 ? total : app).count(), 0);
    }
    // Through the property system as QML writes it.
    EXPECT_TRUE(dm.setProperty(prop == 0 ? "currentAppCpuUsage" : "totalCpuUsage", 7.5));
    EXPECT_EQ(dm.property(prop == 0 ? "currentAppCpuUsage" : "totalCpuUsage").toFloat(), 8.0f);
  }
}

TEST_F(DeviceManagerTest, TickerThreadAndQmlReadTheFiguresAtOnce) {
  QSignalSpy notified(dm_.get(), &DeviceManager::totalCpuUsageChanged);
  std::atomic<bool> done{false};
  std::thread ticker([&] {
    for (int i = 0; i < 200; ++i) {
      dm_->setTotalCpuUsage(static_cast<float>(i % 7));
      dm_->setCurrentAppCpuUsage(static_cast<float>(i % 5));
      if (i % 50 == 0) dm_->checkCpuUsage();
    }
    done = true;
  });
  float sum = 0;
  for (int i = 0; i < 2000 && !done; ++i) {
    sum += dm_->property("totalCpuUsage").toFloat() + dm_->currentAppCpuUsage();
    QCoreApplication::processEvents();
  }
  ticker.join();
  EXPECT_GE(sum, 0.0f);
  // Notified from the ticker's thread, queued to this one.
  EXPECT_GT(notified.count(), 0);
  // The library's own figures are sane percentages.
  dm_->checkCpuUsage();
  EXPECT_GE(dm_->totalCpuUsage(), 0.0f);
  EXPECT_LE(dm_->totalCpuUsage(), 100.0f);
}

// --- machine facts ----------------------------------------------------------------

TEST_F(DeviceManagerTest, EightInformationTextsAndStatisticsPlaceholders) {
  setChinese(true);
  struct Case {
    int rtt, loss;
    QString delay, lossText;
  } cases[] = {{-1, -1, QString::fromUtf8("未统计"), QString::fromUtf8("未统计")}, {42, 3, "42ms", "3%"}, {0, 0, "0ms", "0%"}};
  for (const auto& c : cases) {
    kit_->rtt = c.rtt;
    kit_->loss = c.loss;
    QSignalSpy ip(dm_.get(), &DeviceManager::getipInfoFinish);
    const QStringList info = dm_->deviceInfo();
    ASSERT_EQ(info.size(), 8);
    EXPECT_EQ(info[5], c.delay);
    EXPECT_EQ(info[6], c.lossText);
    EXPECT_EQ(info[7], QString::fromUtf8("未知"));
    EXPECT_FALSE(info[0].isEmpty());
    EXPECT_FALSE(info[1].isEmpty());
    EXPECT_TRUE(info[4].startsWith(QString::fromUtf8("总容量为"))) << info[4].toStdString();
    // No echo service configured: unknown, without a request. The
    // dispatcher runs its tasks in order: after the marker the query is done.
    std::atomic<bool> marker{false};
    QLDisPatch::instance()->addTask([&] { marker = true; });
    ASSERT_TRUE(qortest::waitFor([&] { return marker.load(); }));
    ASSERT_EQ(ip.count(), 1);
    EXPECT_EQ(ip[0][0].toString(), QString::fromUtf8("未知"));
  }
  setChinese(false);
}

TEST_F(DeviceManagerTest, AQueuedAddressQueryOutlivesTheManager) {
  // Hold the dispatcher so the query is still queued when the manager goes.
  std::mutex gate;
  std::unique_lock<std::mutex> hold(gate);
  QLDisPatch::instance()->addTask([&] { std::lock_guard<std::mutex> g(gate); });
  EXPECT_EQ(dm_->deviceInfo().size(), 8);
  dm_.reset();
  hold.unlock();
  std::atomic<bool> marker{false};
  QLDisPatch::instance()->addTask([&] { marker = true; });
  ASSERT_TRUE(qortest::waitFor([&] { return marker.load(); }));
}

TEST_F(DeviceManagerTest, DeviceDescriptionIsCompactJsonInKeyOrder) {
  const QString json = dm_->makeDeviceInfoJson();
  EXPECT_FALSE(json.contains('\n'));
  const QJsonObject o = QJsonDocument::fromJson(json.toUtf8()).object();
  EXPECT_EQ(o.keys(), (QStringList{"appVersion", "cpu", "deviceModel", "gpu", "memory", "system"}));
  for (const auto& k : o.keys()) EXPECT_TRUE(o.value(k).isString()) << k.toStdString();
  EXPECT_GT(o.value("memory").toString().toULongLong(), 0u);
  EXPECT_TRUE(json.startsWith("{\"appVersion\":"));
}

}  // namespace

// --- the public address ------------------------------------------------------

namespace {

qortest::AppReply textReply(int status, const std::string& body, int delayMs = 0, bool drop = false) {
  qortest::AppReply r;
  r.status = status;
  r.body = body;
  r.contentType = "text/plain";
  r.delayMs = delayMs;
  r.drop = drop;
  return r;
}

qortest::AppServer& echoServer() {
  static qortest::AppServer* s = qortest::AppServer::newForWholeRun();
  return *s;
}

}  // namespace

TEST(DevicePublicAddress, EchoServiceAnswersOrGivesNothing) {
  auto& server = echoServer();
  struct Case {
    const char* what;
    qortest::AppReply reply;
    bool gate;  // hold the reply (a silent service)
    QString expected;
  } cases[] = {
      {"address", textReply(200, "  203.0.113.7 \r\n"), false, "203.0.113.7"},
      {"inner white space collapsed", textReply(200, "203.0.113.7\n  extra"), false, "203.0.113.7 extra"},
      {"empty body", textReply(200, ""), false, ""},
      {"refused", textReply(500, "oops"), false, ""},
      {"connection dropped", textReply(200, "", 0, true), false, ""},
      {"slow", textReply(200, "198.51.100.1", 5000), false, ""},
      {"silent", textReply(200, "198.51.100.2"), true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server.reset();
    server.script("GET", "/ip", c.reply);
    if (c.gate) server.closeGate();
    EXPECT_EQ(DeviceManager::fetchPublicAddress(QString::fromStdString(server.base())), c.expected);
    if (c.gate) server.openGate();
    EXPECT_EQ(server.countFor("/ip"), 1u);
  }
  server.reset();
  EXPECT_EQ(DeviceManager::fetchPublicAddress(QString()), QString());
  EXPECT_EQ(server.countFor("/ip"), 0u);
}
