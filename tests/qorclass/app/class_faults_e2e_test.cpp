// Faults injected on loopback while the teacher's client (the program's
// controllers, the real media library) is in a class beside a student: the
// class's servers cut off and restarted, the join reply withheld, no sound
// server, no camera. Each case checks what the class window's state shows,
// how long the class takes to come back, and that nothing hangs. The times
// are printed ("fault:" lines); the screenshots of the messages are the
// class window tests'.
// The call fixtures name members "signals": they come before Qt's headers.
#include "class_e2e_rig.h"
#include "support/pulse_fixture.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "qorclass/QLAppController.h"
#include "qorclass/api/api_test_support.h"
#include "qorclass/classmanagecontrol/QLClassConnectionState.h"
#include "qorclass/classmanagecontrol/QLClassDeviceWatch.h"
#include "qorclass/classmanagecontrol/QLClassManCtlController.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "support/appserver_fixture/class_script.h"
#include "support/qt/client_log.h"
#include "zrmkit/audio/HXAudioDevice.h"
#include "zrmkit/audio/ZRMAudioEngine.h"

namespace {

constexpr int64_t kFaultSession = 6262;
constexpr int64_t kFaultClassNum = 626200;
constexpr int64_t kFaultTeacher = 880071;
constexpr int64_t kFaultStudent = 880072;

// The teacher's client joins by number, the student beside it; the server
// accepts both. With accept false the join replies are withheld.
::testing::AssertionResult enterFaultClass(qortest::ClassE2eRig& rig, bool accept = true) {
  std::string error;
  rig.cls->addMember({kFaultTeacher, 1, "Teacher T"});
  rig.cls->addMember({kFaultStudent, 2, "Student S"});
  rig.cls->enter(kFaultStudent);
  rig.app = std::make_unique<QLAppController>(QLEnum::StartupManual);
  rig.app->requestJoinClassByNum(QString::number(kFaultClassNum));
  rig.student->manager()->joinMultiparty(kFaultSession, 2, nullptr, nullptr);
  if (!qortest::waitFor([&] { return rig.app->joiningClassFlowStatus() == QLEnum::JoiningJoinSession; }, 60000))
    return ::testing::AssertionFailure() << "join state " << rig.app->joiningClassFlowStatus();
  if (!accept) return ::testing::AssertionSuccess();
  if (!rig.call.acceptJoins(kFaultSession, error, 60000, 2)) return ::testing::AssertionFailure() << error;
  if (!qortest::waitFor([&] { return rig.app->classManCtlController()->classroomIsRunning(); }, 30000))
    return ::testing::AssertionFailure() << "the class did not start";
  return ::testing::AssertionSuccess();
}

// Join signals of the uid for the session that reached the signal relay.
// (The relay's record is named like Qt's keyword.)
#pragma push_macro("signals")
#undef signals
size_t faultJoinsFrom(qortest::ClassE2eRig& rig, int64_t uid) {
  size_t n = 0;
  for (const auto& sig : rig.call.signalRelay().signals())
    if (sig.from == static_cast<uint64_t>(uid) && sig.packet.is_object() && sig.packet.value("g", 0) == 1 &&
        sig.packet.value("s", int64_t{0}) == kFaultSession)
      ++n;
  return n;
}
#pragma pop_macro("signals")

void setFaultRelaysSilent(qortest::ClassE2eRig& rig, bool silent) {
  hxtest::LoopbackRelay::Faults f;
  f.silent = silent;
  rig.call.signalRelay().relay().setFaults(f);
  rig.call.mediaRelay().relay().setFaults(f);
}

// The class's servers stop answering and come back as restarted servers
// (the signal relay forgot who registered), a given time after the client
// noticed. A short cut is bridged by signal channel resets; a cut longer
// than the library's 60 s lets it hang up, and the client joins the call
// again.
TEST(ClassFaultsE2E, ServersCutOffAndRestartedTheClassComesBack) {
  struct Case {
    const char* name;
    int cutMs;            // from the banner to the restart, at least
    bool libraryHangsUp;  // the restart waits for the library's hang-up
  };
  const Case cases[] = {
      {"restarted 5 s after the loss showed", 5000, false},
      {"restarted after the library hung up (60 s)", 0, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    qortest::ClientLog clientLog;
    // What the client did, printed however the case ends.
    struct PrintSteps {
      qortest::ClientLog& log;
      ~PrintSteps() {
        for (const QString& line : log.texts(QString(), QStringLiteral("QLClassConnectionState.cpp")))
          std::printf("fault step: %s\n", line.toUtf8().constData());
      }
    } printSteps{clientLog};
    qortest::ClassE2eRig rig(62, {kFaultSession, kFaultClassNum, kFaultTeacher, kFaultStudent});
    ASSERT_EQ(rig.error, "");
    ASSERT_TRUE(enterFaultClass(rig));
    QLClassManCtlController* cc = rig.app->classManCtlController();
    QLClassConnectionState* state = cc->connectionState();
    int restored = 0;
    QObject::connect(state, &QLClassConnectionState::reconnected, [&] { ++restored; });
    int ended = 0;
    QObject::connect(cc, &QLClassManCtlController::courseEnd, [&] { ++ended; });
    const size_t registrationsBefore = rig.call.signalRelay().registrations().size();

    QElapsedTimer t;
    t.start();
    setFaultRelaysSilent(rig, true);
    ASSERT_TRUE(qortest::waitFor([&] { return state->reconnecting(); }, 30000)) << "no banner";
    const qint64 bannerMs = t.elapsed();
    if (k.libraryHangsUp) {
      ASSERT_TRUE(qortest::waitFor([&] { return state->callEnded(); }, 90000)) << "the library did not hang up";
    } else {
      ASSERT_TRUE(qortest::waitFor([&] { return t.elapsed() >= bannerMs + k.cutMs; }, k.cutMs + 1000));
    }
    EXPECT_TRUE(state->reconnecting());
    EXPECT_GE(state->reconnectSeconds(), static_cast<int>((t.elapsed() - bannerMs) / 1000) - 2);
    EXPECT_GE(state->attempts(), 1);
    EXPECT_EQ(ended, 0);
    const size_t joinsBefore = faultJoinsFrom(rig, kFaultTeacher);
    rig.call.signalRelay().forgetUsers();
    setFaultRelaysSilent(rig, false);
    const qint64 restartMs = t.elapsed();
    if (k.libraryHangsUp) {
      // The server's part of the client's new join, once it is there.
      ASSERT_TRUE(qortest::waitFor([&] { return faultJoinsFrom(rig, kFaultTeacher) > joinsBefore; }, 60000))
          << "no new join";
      std::string error;
      ASSERT_TRUE(rig.call.acceptRemoteJoins(kFaultSession, {kFaultTeacher}, error, 60000)) << error;
      rig.call.sendMemberList(kFaultSession, {kFaultTeacher});
    }
    // A loaded machine may answer a join the client has already timed out
    // and sent again: the server answers each new one, as a server would.
    size_t joinsAnswered = faultJoinsFrom(rig, kFaultTeacher);
    ASSERT_TRUE(qortest::waitFor(
        [&] {
          if (k.libraryHangsUp && faultJoinsFrom(rig, kFaultTeacher) > joinsAnswered) {
            joinsAnswered = faultJoinsFrom(rig, kFaultTeacher);
            std::string again;
            if (rig.call.acceptRemoteJoins(kFaultSession, {kFaultTeacher}, again, 20000))
              rig.call.sendMemberList(kFaultSession, {kFaultTeacher});
          }
          return !state->reconnecting();
        },
        90000))
        << "still reconnecting";
    const qint64 backMs = t.elapsed() - restartMs;
    EXPECT_EQ(restored, 1);
    EXPECT_EQ(ended, 0) << "the class ended instead of coming back";
    EXPECT_TRUE(cc->classroomIsRunning());
    // Registered again on the restarted signal relay.
    ASSERT_TRUE(qortest::waitFor(
        [&] { return rig.call.signalRelay().endpointOf(static_cast<uint64_t>(kFaultTeacher)).has_value(); }, 30000));
    EXPECT_GT(rig.call.signalRelay().registrations().size(), registrationsBefore);
    std::printf("fault: %s: banner after %lld ms, restart after %lld ms, back %lld ms after the restart, %d attempts\n",
                k.name, static_cast<long long>(bannerMs), static_cast<long long>(restartMs),
                static_cast<long long>(backMs), state->attempts());

    QSignalSpy finished(cc, &QLClassManCtlController::courseLeavingFinished);
    cc->requestLeaveCourse(true);
    ASSERT_TRUE(qortest::waitFor([&] { return finished.count() == 1; }, 30000));
    EXPECT_TRUE(rig.call.destroyHost(*rig.student));
  }
}

// The join's reply never comes: after the call's retries the class window
// asks, and Retry joins again (this time answered).
TEST(ClassFaultsE2E, WithheldJoinReplyAsksAndRetryJoins) {
  qortest::ClassE2eRig rig(63, {kFaultSession, kFaultClassNum, kFaultTeacher, kFaultStudent});
  ASSERT_EQ(rig.error, "");
  QElapsedTimer t;
  t.start();
  ASSERT_TRUE(enterFaultClass(rig, false));
  QLClassManCtlController* cc = rig.app->classManCtlController();
  QLClassConnectionState* state = cc->connectionState();
  int home = 0;
  QObject::connect(cc, &QLClassManCtlController::courseCallingTimeout, [&] { ++home; });
  ASSERT_TRUE(qortest::waitFor([&] { return state->joinTimedOut(); }, 90000)) << "no dialog";
  const qint64 dialogMs = t.elapsed();
  EXPECT_EQ(home, 0) << "the class window was closed";
  EXPECT_FALSE(cc->classroomIsRunning());

  const size_t teacherJoins = faultJoinsFrom(rig, kFaultTeacher);
  const size_t studentJoins = faultJoinsFrom(rig, kFaultStudent);
  state->retryJoin();
  EXPECT_FALSE(state->joinTimedOut());
  // The student's join timed out as well; it joins again. The server
  // answers the new joins once they are there.
  rig.student->manager()->joinMultiparty(kFaultSession, 2, nullptr, nullptr);
  ASSERT_TRUE(qortest::waitFor([&] {
    return faultJoinsFrom(rig, kFaultTeacher) > teacherJoins && faultJoinsFrom(rig, kFaultStudent) > studentJoins;
  }, 30000)) << "Retry sent no join";
  std::string error;
  ASSERT_TRUE(rig.call.acceptJoins(kFaultSession, error, 60000, 2)) << error;
  ASSERT_TRUE(qortest::waitFor([&] { return cc->classroomIsRunning(); }, 30000));
  EXPECT_FALSE(state->joinTimedOut());
  std::printf("fault: join reply withheld: dialog after %lld ms, in class %lld ms after Retry\n",
              static_cast<long long>(dialogMs), static_cast<long long>(t.elapsed() - dialogMs));

  QSignalSpy finished(cc, &QLClassManCtlController::courseLeavingFinished);
  cc->requestLeaveCourse(true);
  ASSERT_TRUE(qortest::waitFor([&] { return finished.count() == 1; }, 30000));
  EXPECT_TRUE(rig.call.destroyHost(*rig.student));
}

// Without any audio device (none opens, as without a sound server) or
// without a camera the class goes on, and the window says what is missing.
TEST(ClassFaultsE2E, MissingDevicesDoNotStopTheClass) {
  struct Case {
    const char* name;
    bool noAudio;
    const char* cameraSource;
    bool audioMissing, cameraMissing;
  };
  const Case cases[] = {
      {"no audio device", true, "testsrc", true, false},
      {"no camera", false, "no_such_source", false, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    qortest::ClassE2eRig rig(64, {kFaultSession, kFaultClassNum, kFaultTeacher, kFaultStudent},
                             k.noAudio ? hxtest::noAudioDeviceTable() : hxtest::toneDeviceTable({440, 660}),
                             k.cameraSource);
    ASSERT_EQ(rig.error, "");
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(enterFaultClass(rig));
    QLClassConnectionState* state = rig.app->classManCtlController()->connectionState();
    EXPECT_EQ(state->audioDeviceMissing(), k.audioMissing);
    EXPECT_EQ(state->cameraMissing(), k.cameraMissing);
    EXPECT_TRUE(state->deviceNoticeVisible());
    std::printf("fault: %s: in class after %lld ms, notice \"%s\"\n", k.name, static_cast<long long>(t.elapsed()),
                state->deviceNoticeText().toUtf8().constData());

    QLClassManCtlController* cc = rig.app->classManCtlController();
    QSignalSpy finished(cc, &QLClassManCtlController::courseLeavingFinished);
    cc->requestLeaveCourse(true);
    ASSERT_TRUE(qortest::waitFor([&] { return finished.count() == 1; }, 30000));
    EXPECT_TRUE(rig.call.destroyHost(*rig.student));
  }
}

// The teacher's audio device runs, and the sound server holds a recording
// and a playback stream of this process (the microphone and the speaker).
::testing::AssertionResult teacherSoundRuns(qortest::ClassE2eRig& rig, const hxtest::PrivatePulseServer& pulse) {
  auto audio = rig.teacher->manager()->getAudioEngine();
  auto dev = audio ? audio->getDevice() : nullptr;
  if (!dev || !dev->isRunning()) return ::testing::AssertionFailure() << "the audio device does not run";
  const std::string mine = "application.process.id = \"" + std::to_string(getpid()) + "\"";
  if (pulse.pactlOutput("list source-outputs").find(mine) == std::string::npos)
    return ::testing::AssertionFailure() << "no recording stream at the sound server";
  if (pulse.pactlOutput("list sink-inputs").find(mine) == std::string::npos)
    return ::testing::AssertionFailure() << "no playback stream at the sound server";
  return ::testing::AssertionSuccess();
}

// The student receives more of the teacher's video frames from now on.
::testing::AssertionResult studentSeesVideo(qortest::ClassE2eRig& rig, int timeoutMs = 60000) {
  const int before = rig.student->delegate->remoteFrames();
  if (!qortest::waitFor([&] { return rig.student->delegate->remoteFrames() > before + 5; }, timeoutMs))
    return ::testing::AssertionFailure() << "no video at the student (" << before << " frames before)";
  return ::testing::AssertionSuccess();
}

// A class that started without any sound device (no sound server yet): a
// server with its devices coming later is used in class; the server going
// away mid-class shows as lost while video goes on, and its restart brings
// the microphone and speaker back. (SDL's sound server code dies on a server
// that has no sink at all, so the class starts without a server.)
TEST(ClassFaultsE2E, SoundDevicesComeAndGoInClass) {
  hxtest::PrivatePulseServer pulse;
  std::string why;
  if (!hxtest::PrivatePulseServer::binaryAvailable()) GTEST_SKIP() << "pulseaudio not installed";
  const char* oldServer = getenv("PULSE_SERVER");
  const std::string savedServer = oldServer ? oldServer : "";
  struct RestoreServer {
    bool had;
    std::string value;
    ~RestoreServer() {
      if (had) setenv("PULSE_SERVER", value.c_str(), 1);
      else unsetenv("PULSE_SERVER");
    }
  } restoreServer{oldServer != nullptr, savedServer};
  const std::string nowhere = hxtest::makeTempDir("no-pulse") + "/native";
  setenv("PULSE_SERVER", ("unix:" + nowhere).c_str(), 1);
  qortest::ClassE2eRig rig(65, {kFaultSession, kFaultClassNum, kFaultTeacher, kFaultStudent}, nullptr, "testsrc");
  ASSERT_EQ(rig.error, "");
  // The speakers play through the sound server, not SDL's file driver (the
  // call's fixture puts its own setting back at the end).
  setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
  ASSERT_TRUE(enterFaultClass(rig));
  QLClassManCtlController* cc = rig.app->classManCtlController();
  QLClassConnectionState* state = cc->connectionState();
  EXPECT_TRUE(state->audioDeviceMissing());
  EXPECT_FALSE(state->audioDeviceLost());
  EXPECT_TRUE(state->deviceNoticeVisible());
  ASSERT_TRUE(cc->deviceWatch()->running());

  // A sound server with its sink and source comes.
  QElapsedTimer t;
  t.start();
  ASSERT_TRUE(pulse.start(&why)) << why;
  ASSERT_TRUE(qortest::waitFor([&] { return !state->audioDeviceMissing(); }, 30000)) << "the device was not used";
  const qint64 pickedMs = t.elapsed();
  EXPECT_FALSE(state->deviceNoticeVisible());
  ASSERT_TRUE(qortest::waitFor([&] { return static_cast<bool>(teacherSoundRuns(rig, pulse)); }, 30000))
      << teacherSoundRuns(rig, pulse).message();

  // The sound server goes away: lost, said in the notice; video goes on.
  t.restart();
  pulse.stop();
  ASSERT_TRUE(qortest::waitFor([&] { return state->audioDeviceLost(); }, 30000)) << "the loss was not noticed";
  const qint64 lostMs = t.elapsed();
  EXPECT_TRUE(state->deviceNoticeVisible());
  EXPECT_EQ(state->deviceNoticeText(), QLClassConnectionState::tr(
                                           "声音服务已断开，麦克风和扬声器暂不可用：课堂继续，视频和白板可用。恢复后会自动重新连接。"));
  EXPECT_TRUE(cc->classroomIsRunning());
  EXPECT_TRUE(studentSeesVideo(rig));

  // The server restarts (a new one, with its devices): sound comes back.
  t.restart();
  ASSERT_TRUE(pulse.start(&why)) << why;
  ASSERT_TRUE(qortest::waitFor([&] { return !state->audioDeviceMissing(); }, 30000)) << "sound did not come back";
  const qint64 backMs = t.elapsed();
  EXPECT_FALSE(state->audioDeviceLost());
  EXPECT_FALSE(state->deviceNoticeVisible());
  ASSERT_TRUE(qortest::waitFor([&] { return static_cast<bool>(teacherSoundRuns(rig, pulse)); }, 30000))
      << teacherSoundRuns(rig, pulse).message();
  std::printf("fault: sound server with devices came: used after %lld ms; sound server killed: lost shown after %lld ms; "
              "restarted: back after %lld ms\n",
              static_cast<long long>(pickedMs), static_cast<long long>(lostMs), static_cast<long long>(backMs));

  QSignalSpy finished(cc, &QLClassManCtlController::courseLeavingFinished);
  cc->requestLeaveCourse(true);
  ASSERT_TRUE(qortest::waitFor([&] { return finished.count() == 1; }, 30000));
  EXPECT_FALSE(cc->deviceWatch()->running());
  EXPECT_TRUE(rig.call.destroyHost(*rig.student));
}

// A class joined on a sound server that has only one direction: the join
// opens the direction the server lists and leaves the other closed (SDL's
// playback on a server without sinks does not survive the open), the class
// runs and says which device it did not find.
TEST(ClassFaultsE2E, SoundServerWithOneDirectionOnly) {
  if (!hxtest::PrivatePulseServer::binaryAvailable()) GTEST_SKIP() << "pulseaudio not installed";
  struct Case {
    const char* name;
    const char* unload;   // the module taken away before the join
    const char* present;  // the streams the server holds for the client
    const char* absent;
    const char* notice;
  };
  const Case cases[] = {
      {"no sink", "module-null-sink", "source-outputs", "sink-inputs",
       "未找到扬声器：课堂继续，您听不到其他人的声音。请连接扬声器后在设备设置中选择。"},
      {"no source", "module-null-source", "sink-inputs", "source-outputs",
       "未找到麦克风：课堂继续，其他人听不到您的声音。请连接麦克风后在设备设置中选择。"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    hxtest::PrivatePulseServer pulse;
    std::string why;
    ASSERT_TRUE(pulse.start(&why)) << why;
    ASSERT_EQ(pulse.pactl(std::string("unload-module ") + k.unload), 0);
    qortest::ClassE2eRig rig(67, {kFaultSession, kFaultClassNum, kFaultTeacher, kFaultStudent}, nullptr, "testsrc");
    ASSERT_EQ(rig.error, "");
    // Through the sound server, not SDL's file driver (the call's fixture
    // puts its own setting back).
    setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(enterFaultClass(rig));
    QLClassManCtlController* cc = rig.app->classManCtlController();
    QLClassConnectionState* state = cc->connectionState();
    EXPECT_TRUE(state->deviceNoticeVisible());
    EXPECT_FALSE(state->audioDeviceMissing());
    EXPECT_EQ(state->deviceNoticeText(), QLClassConnectionState::tr(k.notice));
    std::printf("fault: sound server with %s: in class after %lld ms, notice \"%s\"\n", k.name,
                static_cast<long long>(t.elapsed()), state->deviceNoticeText().toUtf8().constData());
    EXPECT_TRUE(qortest::waitFor([&] { return !pulse.devicesOfThisProcess(k.present).empty(); }, 30000))
        << "the listed direction did not open";
    EXPECT_TRUE(pulse.devicesOfThisProcess(k.absent).empty());
    EXPECT_TRUE(studentSeesVideo(rig));
    EXPECT_TRUE(cc->classroomIsRunning());

    QSignalSpy finished(cc, &QLClassManCtlController::courseLeavingFinished);
    cc->requestLeaveCourse(true);
    ASSERT_TRUE(qortest::waitFor([&] { return finished.count() == 1; }, 30000));
    EXPECT_TRUE(rig.call.destroyHost(*rig.student));
  }
}

// lavfi cameras for the camera cases: a camera named `name` showing the test
// pattern, for `seconds` only when given (then its stream ends, as a camera
// that fails); an empty list is a machine without a camera.
FFmpegCaptureSource faultCamera(const std::string& name, int seconds) {
  FFmpegCaptureSource src = FFmpegVideoCaptureNativeImpl::lavfiSourceForTest("testsrc", 320, 240, 15);
  auto cam = src.listCameras(false).front();
  cam->device.name = cam->device.nameUtf8 = name;
  if (seconds > 0) cam->device.id = "testsrc=size=320x240:rate=15:duration=" + std::to_string(seconds) + ",realtime";
  src.listCameras = [cam](bool) { return std::vector<std::shared_ptr<NativeCameraInfo>>{cam}; };
  return src;
}

FFmpegCaptureSource noCamera() {
  FFmpegCaptureSource src;
  src.inputFormat = "lavfi";
  src.listCameras = [](bool) { return std::vector<std::shared_ptr<NativeCameraInfo>>{}; };
  return src;
}

// A class that started without a camera: a camera plugged in later starts
// and the student sees it; the camera failing mid-class (its stream ends,
// and it is gone from the list) shows as lost while sound goes on; plugged
// in again, it comes back by itself.
TEST(ClassFaultsE2E, CameraComesAndGoesInClass) {
  qortest::ClassE2eRig rig(66, {kFaultSession, kFaultClassNum, kFaultTeacher, kFaultStudent},
                           hxtest::toneDeviceTable({440, 660}), "no_such_source");
  ASSERT_EQ(rig.error, "");
  ASSERT_TRUE(enterFaultClass(rig));
  QLClassManCtlController* cc = rig.app->classManCtlController();
  QLClassConnectionState* state = cc->connectionState();
  ASSERT_TRUE(state->cameraMissing());
  EXPECT_FALSE(state->cameraLost());

  QElapsedTimer t;
  t.start();
  FFmpegVideoCaptureNativeImpl::setCaptureSourceForTest(faultCamera("lavfi camera A", 20));
  ASSERT_TRUE(qortest::waitFor([&] { return !state->cameraMissing(); }, 30000)) << "the camera was not used";
  const qint64 pickedMs = t.elapsed();
  EXPECT_FALSE(state->deviceNoticeVisible());
  ASSERT_TRUE(studentSeesVideo(rig, 15000));

  // Unplugged: the stream ends and the camera is no longer listed.
  FFmpegVideoCaptureNativeImpl::setCaptureSourceForTest(noCamera());
  t.restart();
  ASSERT_TRUE(qortest::waitFor([&] { return state->cameraLost(); }, 40000)) << "the loss was not noticed";
  const qint64 lostMs = t.elapsed();
  EXPECT_TRUE(state->deviceNoticeVisible());
  EXPECT_EQ(state->deviceNoticeText(),
            QLClassConnectionState::tr("摄像头已断开：课堂继续，其他人暂时看不到您的画面。摄像头恢复后会自动重新连接。"));
  EXPECT_TRUE(cc->classroomIsRunning());
  EXPECT_FALSE(state->audioDeviceMissing());

  // Plugged in again (another camera): it comes back and the student sees it.
  t.restart();
  FFmpegVideoCaptureNativeImpl::setCaptureSourceForTest(faultCamera("lavfi camera B", 0));
  ASSERT_TRUE(qortest::waitFor([&] { return !state->cameraMissing(); }, 30000)) << "the camera did not come back";
  const qint64 backMs = t.elapsed();
  EXPECT_FALSE(state->cameraLost());
  EXPECT_TRUE(studentSeesVideo(rig));
  std::printf("fault: camera plugged in: used after %lld ms; camera failed: lost shown after %lld ms (the stream "
              "ended within 20 s); plugged in again: back after %lld ms\n",
              static_cast<long long>(pickedMs), static_cast<long long>(lostMs), static_cast<long long>(backMs));

  QSignalSpy finished(cc, &QLClassManCtlController::courseLeavingFinished);
  cc->requestLeaveCourse(true);
  ASSERT_TRUE(qortest::waitFor([&] { return finished.count() == 1; }, 30000));
  EXPECT_TRUE(rig.call.destroyHost(*rig.student));
}

}  // namespace
