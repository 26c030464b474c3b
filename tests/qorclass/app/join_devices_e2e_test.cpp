// The devices picked in the settings window, kept from an earlier run, are
// the ones a class join opens: the teacher's client (the program's
// controllers, the real media library) joins beside a student on loopback
// with a private PulseAudio server holding two microphones and two speakers.
// The call fixtures name members "signals": they come before Qt's headers.
#include "class_e2e_rig.h"
#include "support/pulse_fixture.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "qorclass/QLAppController.h"
#include "qorclass/classmanagecontrol/QLClassManCtlController.h"
#include "qorclass/settings/QLEnvironmentSwitchConfiguration.h"
#include "qorclass/utils/DeviceManager.h"
#include "support/appserver_fixture/class_script.h"

namespace {

constexpr int64_t kPickedSession = 6363;
constexpr int64_t kPickedClassNum = 636300;
constexpr int64_t kPickedTeacher = 880081;
constexpr int64_t kPickedStudent = 880082;

TEST(JoinDevicesE2E, TheJoinOpensTheDevicesPickedBefore) {
  if (!hxtest::PrivatePulseServer::binaryAvailable()) GTEST_SKIP() << "pulseaudio not installed";
  hxtest::PrivatePulseServer pulse;
  std::string why;
  ASSERT_TRUE(pulse.start(&why)) << why;
  ASSERT_EQ(pulse.pactl("load-module module-null-sink sink_name=hxtest_null2 "
                        "sink_properties=device.description=HxTest_Second_Sink"),
            0);
  pulse.keepAwake("hxtest_null2");
  ASSERT_EQ(pulse.pactl("load-module module-null-source source_name=hxtest_mic2 rate=48000 channels=1 "
                        "description=HxTest_Second_Microphone"),
            0);

  qortest::ClassE2eRig rig(68, {kPickedSession, kPickedClassNum, kPickedTeacher, kPickedStudent}, nullptr, "testsrc");
  ASSERT_EQ(rig.error, "");
  // Through the sound server, not SDL's file driver (the call's fixture puts
  // its own setting back).
  setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
  // What an earlier run's settings window stored.
  QLEnvironmentSwitchConfiguration conf;
  conf.setSettingValue("devices/microphoneId", "hxtest_mic2");
  conf.setSettingValue("devices/microphoneName", "HxTest_Second_Microphone");
  conf.setSettingValue("devices/speakerId", "hxtest_null2");
  conf.setSettingValue("devices/speakerName", "HxTest_Second_Sink");
  DeviceManager* devices = DeviceManager::instance();
  devices->setChoiceStore(&conf);
  struct DropDevices {
    ~DropDevices() { DeviceManager::destroyInstance(); }
  } dropDevices;

  std::string error;
  rig.cls->addMember({kPickedTeacher, 1, "Teacher T"});
  rig.cls->addMember({kPickedStudent, 2, "Student S"});
  rig.cls->enter(kPickedStudent);
  rig.app = std::make_unique<QLAppController>(QLEnum::StartupManual);
  rig.app->requestJoinClassByNum(QString::number(kPickedClassNum));
  rig.student->manager()->joinMultiparty(kPickedSession, 2, nullptr, nullptr);
  ASSERT_TRUE(
      qortest::waitFor([&] { return rig.app->joiningClassFlowStatus() == QLEnum::JoiningJoinSession; }, 60000));
  ASSERT_TRUE(rig.call.acceptJoins(kPickedSession, error, 60000, 2)) << error;
  QLClassManCtlController* cc = rig.app->classManCtlController();
  ASSERT_TRUE(qortest::waitFor([&] { return cc->classroomIsRunning(); }, 30000));

  // The student's host in this process keeps the system defaults.
  auto uses = [&](const char* kind, const std::string& device) {
    const std::vector<std::string> d = pulse.devicesOfThisProcess(kind);
    return std::find(d.begin(), d.end(), device) != d.end();
  };
  EXPECT_TRUE(qortest::waitFor([&] { return uses("source-outputs", "hxtest_mic2"); }, 30000));
  EXPECT_TRUE(qortest::waitFor([&] { return uses("sink-inputs", "hxtest_null2"); }, 30000));
  EXPECT_EQ(devices->curMicrophoneID(), "hxtest_mic2");
  EXPECT_EQ(devices->curSpeakerID(), "hxtest_null2");

  QSignalSpy finished(cc, &QLClassManCtlController::courseLeavingFinished);
  cc->requestLeaveCourse(true);
  ASSERT_TRUE(qortest::waitFor([&] { return finished.count() == 1; }, 30000));
  EXPECT_TRUE(rig.call.destroyHost(*rig.student));
}

}  // namespace
