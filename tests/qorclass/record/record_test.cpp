// Screen share, local and cloud recording, the class's video output and the
// capture target, driven through the central controller against the
// loopback application server with recording stand-ins of the media
// library's recorder, share participant, live push and call manager.
#include "qorclass/record/record_case.h"

using nlohmann::json;

namespace {

using namespace rectest;

// ---- Screen share

TEST_F(RecordCase, ShareGrantStartsTheParticipantAndInvitesIt) {
  joinAs(1);
  grant(R"({"success":true,"uid":1001})");
  QSignalSpy started(share_, &QLScreenShareController::screenShareStarted);
  QSignalSpy memChanged(share_, &QLScreenShareController::currentShareScreenMemUidChanged);
  ASSERT_TRUE(share_->startScreenShare());
  ASSERT_TRUE(qortest::waitFor([&] { return started.count() == 1; }));
  EXPECT_TRUE(share_->shareIsRunning());
  EXPECT_TRUE(share_->isStartBySelf());
  EXPECT_EQ(memChanged.count(), 1);
  EXPECT_EQ(share_->currentShareScreenMemUid(), "1001");
  const json req = bodies(kShareScreen).at(0);
  EXPECT_EQ(req, (json{{"sessionId", kRecSession}, {"member", kRecMe}, {"control", 1}}));
  // Development line: the participant's own folder and environment.
  EXPECT_EQ(participant_->readyArgs, "app-1|1001|tok-1001|dev|" + QLCache::appDataPath.toStdString() + "/dev_sr_");
  EXPECT_TRUE(participant_->log.has("bitrate 1200"));
  EXPECT_TRUE(participant_->log.has("setMute 1"));
  EXPECT_TRUE(participant_->log.has("SelectScreen 3"));
  EXPECT_TRUE(participantCm_->log.has("codec 1"));
  ASSERT_TRUE(qortest::waitFor([&] { return cm_->log.has("invite 8090001 5001"); }));
  EXPECT_TRUE(mainLog_.has("filter"));
  EXPECT_TRUE(mainLog_.has("shareOpened 1 8090001"));

  // Stop: filter cleared, flag off, hung up, authority released.
  QSignalSpy stopped(share_, &QLScreenShareController::screenShareStoped);
  EXPECT_TRUE(share_->stopScreenShare());
  EXPECT_EQ(stopped.count(), 1);
  EXPECT_FALSE(share_->shareIsRunning());
  EXPECT_FALSE(share_->isStartBySelf());
  EXPECT_TRUE(participant_->log.has("hangup"));
  EXPECT_TRUE(mainLog_.has("shareOpened 0 0"));
  ASSERT_TRUE(waitRelease(1));
  EXPECT_FALSE(share_->stopScreenShare());  // idle: nothing, no release
  EXPECT_EQ(releases(), 1u);
}

TEST_F(RecordCase, ShareRefusalsAndFailedStarts) {
  struct Case {
    const char* name;
    int status;
    std::string response;
    int64_t participantUid;
    bool participantCm;
    bool loggedIn;
    int deniedStatus;  // -1: no denial
    QString deniedUid;
    size_t releases;
  };
  const Case cases[] = {
      {"held by another", 200, R"({"success":false,"uid":1002})", 8090001, true, true, 200, "1002", 0},
      {"server error", 500, "", 8090001, true, true, 500, "", 0},
      {"participant without uid", 200, R"({"success":true,"uid":1001})", 0, true, true, -1, "", 1},
      {"participant without call", 200, R"({"success":true,"uid":1001})", 8090001, false, true, -1, "", 1},
      {"library not signed in", 200, R"({"success":true,"uid":1001})", 8090001, true, false, -1, "", 1},
  };
  joinAs(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server().reset();
    server().script("POST", apitest::kClientReport, apitest::ok());
    grant(c.response, c.status);
    participantUid_ = c.participantUid;
    participantHasCm_ = c.participantCm;
    login_->loggedIn = c.loggedIn;
    cm_->log.clear();
    QSignalSpy denied(share_, &QLScreenShareController::screenShareStartDenied);
    share_->startScreenShare();
    if (c.deniedStatus >= 0) {
      ASSERT_TRUE(qortest::waitFor([&] { return denied.count() == 1; }));
      EXPECT_EQ(denied.at(0).at(0).toInt(), c.deniedStatus);
      EXPECT_EQ(denied.at(0).at(1).toString(), c.deniedUid);
    } else {
      ASSERT_TRUE(waitRelease(c.releases));
      EXPECT_EQ(denied.count(), 0);
    }
    EXPECT_FALSE(share_->shareIsRunning());
    EXPECT_FALSE(share_->isStartBySelf());
    EXPECT_FALSE(cm_->log.has("invite 0 5001"));
    EXPECT_EQ(releases(), c.releases);
  }
}

TEST_F(RecordCase, SecondGrantWhileSharingReleasesAndStudentLosingDrawingStops) {
  joinAs(2);
  grant(R"({"success":true,"uid":1001})");
  QSignalSpy started(share_, &QLScreenShareController::screenShareStarted);
  share_->startScreenShare();
  ASSERT_TRUE(qortest::waitFor([&] { return started.count() == 1; }));
  share_->startScreenShare();
  ASSERT_TRUE(waitRelease(1));
  EXPECT_TRUE(share_->shareIsRunning());
  EXPECT_EQ(started.count(), 1);

  // Another member's drawing change keeps the share; the student's own loss stops it.
  QLUserDataItem* me = cc_->currentUserDataItem();
  me->setPaintAuth(true);
  emit cc_->memberPaintAuthChanged(me);
  EXPECT_TRUE(share_->shareIsRunning());
  me->setPaintAuth(false);
  emit cc_->memberPaintAuthChanged(me);
  EXPECT_FALSE(share_->shareIsRunning());
  ASSERT_TRUE(waitRelease(2));
}

TEST_F(RecordCase, TeacherKeepsSharingWithoutDrawingRightsAndMuteFollowsTheSetting) {
  joinAs(1);
  QLSettings::instance()->environmentConfig()->setShareScreenMute(false);
  EXPECT_FALSE(share_->mute());
  grant(R"({"success":true,"uid":1001})");
  QSignalSpy started(share_, &QLScreenShareController::screenShareStarted);
  share_->startScreenShare();
  ASSERT_TRUE(qortest::waitFor([&] { return started.count() == 1; }));
  EXPECT_TRUE(participant_->log.has("setMute 0"));
  cc_->currentUserDataItem()->setPaintAuth(false);
  emit cc_->memberPaintAuthChanged(cc_->currentUserDataItem());
  EXPECT_TRUE(share_->shareIsRunning());
  QLSettings::instance()->environmentConfig()->setShareScreenMute(true);
  EXPECT_TRUE(participant_->log.has("setMute 1"));
}

TEST_F(RecordCase, ProductionParticipantFolder) {
  joinAs(1);
  grant(R"({"success":true,"uid":1001})");
  QSignalSpy started(share_, &QLScreenShareController::screenShareStarted);
  // The production line from the grant on (its server is not this one).
  QObject::connect(share_, &QLScreenShareController::currentShareScreenMemUidChanged, [] { QLCache::appEnv = "prod"; });
  share_->startScreenShare();
  ASSERT_TRUE(qortest::waitFor([&] { return started.count() == 1; }));
  QLCache::appEnv = "dev";
  EXPECT_EQ(participant_->readyArgs, "app-1|1001|tok-1001|prod|" + QLCache::appDataPath.toStdString() + "/sr_");
}

// ---- Local recording

TEST_F(RecordCase, LocalRecordingFilesOptionsAndReports) {
  joinAs(1);
  rec_->setLocalRecordParm(1);
  auto delegate = std::make_shared<RecordedDelegate>();
  rec_->setRecordDelegate(delegate);
  app_->getClassroomSession()->setCourseName("Math");
  QLClock::freeze(static_cast<quint64>(QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7)).toMSecsSinceEpoch()));
  QSignalSpy timer(rec_, &QLRecordController::recordingTimerHappened);
  ASSERT_TRUE(rec_->requestStartRecording());
  auto r1 = lastRecorder();
  ASSERT_NE(r1, nullptr);
  const QString folder = storage_ + "/record";
  EXPECT_EQ(r1->path, (folder + "/Math_20210304050607_1.mp4").toStdString());
  EXPECT_EQ(r1->log.calls(),
            (std::vector<std::string>{"option 1572864 16 6 1", "start", "audio 0", "SelectWindow 11"}));
  EXPECT_TRUE(rec_->curRecordStatus());
  ASSERT_EQ(timer.count(), 1);
  EXPECT_TRUE(timer.at(0).at(0).toBool());
  ASSERT_TRUE(apitest::waitArrived(kRecordState, 1));
  EXPECT_EQ(bodies(kRecordState).at(0), (json{{"sessionId", kRecSession}, {"control", 1}}));

  r1->reportStarted(1);
  ASSERT_TRUE(qortest::waitFor([&] { return rec_->isReccording(); }));
  EXPECT_EQ(delegate->calls, std::vector<std::string>{"started"});
  rec_->requestStopRecording();
  EXPECT_TRUE(r1->log.has("stop"));
  EXPECT_FALSE(rec_->curRecordStatus());
  ASSERT_TRUE(apitest::waitArrived(kRecordState, 2));
  EXPECT_EQ(bodies(kRecordState).at(1).value("control", -1), 0);
  r1->reportStopped(3);
  ASSERT_TRUE(qortest::waitFor([&] { return !rec_->isReccording(); }));
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"started", "ended"}));

  ASSERT_TRUE(rec_->requestStartRecording());
  EXPECT_EQ(lastRecorder()->path, (folder + "/Math_20210304050607_2.mp4").toStdString());
}

TEST_F(RecordCase, LocalRecordingStopsBeforeTheStartReportAndFailedStartShowsNothing) {
  joinAs(1);
  ASSERT_TRUE(rec_->requestStartRecording());
  auto r1 = lastRecorder();
  rec_->requestStopRecording();  // no start report yet
  EXPECT_TRUE(r1->log.has("stop"));
  EXPECT_EQ(rec_->recorder(), nullptr);

  ASSERT_TRUE(rec_->requestStartRecording());
  auto r2 = lastRecorder();
  QSignalSpy timer(rec_, &QLRecordController::recordingTimerHappened);
  ASSERT_TRUE(apitest::waitArrived(kRecordState, 3));  // started, stopped, started
  r2->reportStarted(5);
  ASSERT_TRUE(qortest::waitFor([&] { return timer.count() == 1; }));
  EXPECT_FALSE(timer.at(0).at(0).toBool());
  EXPECT_FALSE(rec_->isReccording());
  EXPECT_FALSE(rec_->curRecordStatus());
  EXPECT_EQ(toasts_.size(), 1) << toasts_.join("|").toStdString();
  ASSERT_TRUE(apitest::waitArrived(kRecordState, 4));
  size_t offs = 0;
  for (const auto& b : bodies(kRecordState)) offs += b.value("control", -1) == 0 ? 1 : 0;
  EXPECT_EQ(offs, 2u);
}

TEST_F(RecordCase, LocalRecordingNamesAndTargets) {
  // Course names that would leave the folder or hide the file.
  const QDateTime t(QDate(2021, 3, 4), QTime(5, 6, 7));
  EXPECT_EQ(QLRecordController::recordFileName("../x/y", t, 1).toStdString(), "___x_y_20210304050607_1.mp4");
  EXPECT_EQ(QLRecordController::recordFileName("a:b*c?\x01", t, 2).toStdString(), "a_b_c___20210304050607_2.mp4");
  EXPECT_EQ(QLRecordController::recordFileName("..", t, 3).toStdString(), "___20210304050607_3.mp4");

  joinAs(1);
  rec_->setLocalRecordParm(1);
  app_->getClassroomSession()->setCourseName("../../etc");
  ASSERT_TRUE(rec_->requestStartRecording());
  const QString path = QString::fromStdString(lastRecorder()->path);
  EXPECT_TRUE(path.startsWith(storage_ + "/record/"));
  EXPECT_FALSE(path.contains("/../"));
  rec_->requestStopRecording();

  // Under a share of someone else: the share window; of one's own: the screen.
  cc_->handleMembersJoined({8090002}, kRecSession);
  ASSERT_TRUE(cc_->hasShareScreen());
  ASSERT_TRUE(rec_->requestStartRecording());
  EXPECT_TRUE(lastRecorder()->log.has("SelectWindow 22"));
  rec_->requestStopRecording();
  grant(R"({"success":true,"uid":1001})");
  QSignalSpy started(share_, &QLScreenShareController::screenShareStarted);
  share_->startScreenShare();
  ASSERT_TRUE(qortest::waitFor([&] { return started.count() == 1; }));
  ASSERT_TRUE(rec_->requestStartRecording());
  EXPECT_TRUE(lastRecorder()->log.has("SelectScreen 3"));
}

TEST_F(RecordCase, OnlyTheTeacherRecordsAndNoFolderIsAnError) {
  joinAs(2);
  EXPECT_FALSE(rec_->requestStartRecording());
  EXPECT_TRUE(recorders_.empty());
  // A file where the record folder should be.
  cc_->currentUserDataItem()->setUserRole(1);
  QFile block(storage_ + "/record");
  ASSERT_TRUE(block.open(QIODevice::WriteOnly));
  block.close();
  EXPECT_FALSE(rec_->requestStartRecording());
  EXPECT_TRUE(recorders_.empty());
  EXPECT_FALSE(rec_->curRecordStatus());
}

// ---- Cloud recording

TEST_F(RecordCase, CloudPushStartsReportsAndStops) {
  joinAs(1);
  rec_->setCloudRecordParm(2);
  rec_->startCloudRecord("Class");
  EXPECT_EQ(live_->calls().back(), "ReqPushURL room-9");
  auto cb = live_->callback;
  ASSERT_NE(cb, nullptr);
  std::thread([cb] { cb->ConnectCallback(0); }).join();
  ASSERT_TRUE(qortest::waitFor([&] { return live_->calls().back() == "StartPushStream 5"; }));
  const auto calls = live_->calls();
  EXPECT_EQ(std::vector<std::string>(calls.end() - 4, calls.end()),
            (std::vector<std::string>{"setCaptureType 2", "SwitchPushAudioType 3", "SetDesignatedWindowTitle Class",
                                      "StartPushStream 5"}));
  QSignalSpy state(rec_, &QLRecordController::recordingStateChanged);
  std::thread([cb] { cb->StartCallback(0); }).join();
  ASSERT_TRUE(qortest::waitFor([&] { return state.count() == 1; }));
  EXPECT_TRUE(rec_->isReccording());
  EXPECT_TRUE(rec_->curRecordStatus());
  ASSERT_TRUE(apitest::waitArrived(kRecordState, 1));
  EXPECT_EQ(bodies(kRecordState).at(0).value("control", -1), 1);

  // A kick stops the push; the stop report turns the state off.
  emit app_->getLoginManager()->kicked("1.2.3.4", "pc", "now");
  EXPECT_EQ(live_->calls().back(), "StopPushStream");
  EXPECT_TRUE(mainLog_.has("monitor stop"));
  std::thread([cb] { cb->StopCallback(0); }).join();
  ASSERT_TRUE(qortest::waitFor([&] { return !rec_->isReccording(); }));
  EXPECT_FALSE(rec_->curRecordStatus());
  ASSERT_TRUE(apitest::waitArrived(kRecordState, 2));

  // Same room again: no new address, the push restarts at once.
  rec_->startCloudRecord("");
  const auto again = live_->calls();
  EXPECT_EQ(std::count(again.begin(), again.end(), "ReqPushURL room-9"), 1);
  EXPECT_EQ(std::vector<std::string>(again.end() - 4, again.end()),
            (std::vector<std::string>{"setCaptureType 0", "SwitchPushAudioType 3", "SetDesignatedWindowTitle ",
                                      "StartPushStream 5"}));
}

TEST_F(RecordCase, CloudPushStartFailureReportsEvent1006) {
  joinAs(1);
  rec_->setCloudRecordParm(1);
  rec_->startCloudRecord("Class");
  auto cb = live_->callback;
  std::thread([cb] { cb->StartCallback(5); }).join();
  ASSERT_TRUE(qortest::waitFor([&] {
    for (const auto& r : server().requestsFor(apitest::kClientReport)) {
      const json b = json::parse(r.body, nullptr, false);
      if (b.is_object() && b.value("eventId", 0) == 1006 && b.value("message", "") == "errorCode:5") return true;
    }
    return false;
  }));
  EXPECT_FALSE(rec_->isReccording());
  EXPECT_FALSE(rec_->curRecordStatus());
}

// ---- Ban of local recording and the recording type

TEST_F(RecordCase, BanSignalsAndRecordTypes) {
  struct Ban {
    const char* name;
    json info;
    int64_t session;
    bool state, share, status;
    int started;  // screenRecordStarted argument, -1 none
  };
  const Ban bans[] = {
      {"banned", {{"banned", 1}}, kRecSession, true, false, false, 1},
      {"allowed", {{"banned", 0}}, kRecSession, false, true, true, 0},
      {"other session", {{"banned", 1}}, 77, false, true, true, -1},
      {"not a number", {{"banned", "1"}}, kRecSession, false, true, true, -1},
      {"missing", json::object(), kRecSession, false, true, true, -1},
  };
  for (const Ban& b : bans) {
    SCOPED_TRACE(b.name);
    QSignalSpy started(rec_, &QLRecordController::screenRecordStarted);
    rec_->handleCustomSignal(banSignal(b.info, b.session));
    EXPECT_EQ(rec_->screenRecordState(), b.state);
    EXPECT_EQ(rec_->isShareRecording(), b.share);
    EXPECT_EQ(rec_->curRecordStatus(), b.status);
    if (b.started < 0) {
      EXPECT_EQ(started.count(), 0);
    } else {
      ASSERT_EQ(started.count(), 1);
      EXPECT_EQ(started.at(0).at(0).toBool(), b.started == 1);
    }
  }

  struct Type {
    const char* name;
    json reply;
    int type, preset;
  };
  const Type types[] = {
      {"none", json::object(), QLEnum::RecordType_Forbid, 5},
      {"cloud 0", {{"cloudRecord", 0}}, QLEnum::RecordType_Forbid, 5},
      {"cloud 4", {{"cloudRecord", 4}}, QLEnum::RecordType_Cloud, 4},
      {"cloud 3", {{"cloudRecord", 3}}, QLEnum::RecordType_Cloud, 6},
      {"cloud 2 and local", {{"cloudRecord", 2}, {"localRecord", 1}}, QLEnum::RecordType_Local, 4},
      {"cloud as text", {{"cloudRecord", "2"}}, QLEnum::RecordType_Forbid, 4},
  };
  for (const Type& t : types) {
    SCOPED_TRACE(t.name);
    app_->applyRecordConfig(t.reply);
    EXPECT_EQ(rec_->curScreenRecordType(), t.type);
    EXPECT_EQ(rec_->cloudRecordVideoPreset(), t.preset);
  }
}

// The ban reaches the recording only through the class controller, which
// obeys class orders from the teacher, the assistant and the server alone.
TEST_F(RecordCase, BanOrderFromAStudentIsIgnored) {
  joinAs(1);
  app_->getClassroomSession()->setAssistUid(1009);
  app_->addDelegatesToCallManager();
  // Everyone is in the call: orders count only from members in it.
  cc_->handleMembersJoined({kRecMe, 1009, 1002, 1003}, kRecSession);
  struct Case {
    const char* name;
    int64_t from;
    bool obeyed;
  };
  const Case cases[] = {
      {"student", 1002, false},
      {"assistant", 1009, true},
      {"teacher", kRecMe, true},
      {"student again", 1003, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rec_->handleCustomSignal(banSignal({{"banned", 0}}));
    ASSERT_FALSE(rec_->screenRecordState());
    QSignalSpy started(rec_, &QLRecordController::screenRecordStarted);
    ZRMCustomSignal s = banSignal({{"banned", 1}});
    s.fromUid = c.from;
    s.toUid = kRecMe;
    cm_->callBack([&](ZRMCallManagerDelegate& d) { d.onReceiveCustomSignal(s); });
    qortest::drainEvents();
    EXPECT_EQ(rec_->screenRecordState(), c.obeyed);
    EXPECT_EQ(rec_->isShareRecording(), !c.obeyed);
    EXPECT_EQ(started.count(), c.obeyed ? 1 : 0);
  }
}

// ---- Video output and capture target

TEST_F(RecordCase, VideoOutputSettingsReachTheCallManager) {
  struct Case {
    QString reso;
    int bitrate;
    QString decode;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"RESOLUTION_720P", 1500, "AUTO", {"size 1280x720", "maxBitrate 1500", "codec 0"}},
      {"resolution_720p", -1, "H265", {"size 0x0", "codec 1"}},
      {"RESOLUTION_4K", 800, " AUTO ", {"size 4096x2160", "maxBitrate 800", "codec 0"}},
      {"RESOLUTION_480P", 300, "", {"size 848x480", "maxBitrate 300", "codec 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reso.toStdString());
    cm_->log.clear();
    cc_->setVideoOutputConfig(c.reso, c.bitrate, c.decode);
    EXPECT_EQ(cm_->log.calls(), c.calls);
    EXPECT_EQ(cc_->courseDataItem()->resolutionType(), c.reso);
    EXPECT_EQ(cc_->courseDataItem()->bitrate(), c.bitrate);
    EXPECT_EQ(cc_->courseDataItem()->decodeMode(), c.decode);
  }
}

TEST_F(RecordCase, CaptureTargetFollowsTheShare) {
  // A student changes nothing.
  joinAs(2);
  rec_->setLocalRecordParm(1);
  rec_->setRecordStatus(1);
  cc_->courseDataItem()->setPicMonitorEnable(true);
  cc_->switchRecordCaptureTarget(false);
  EXPECT_TRUE(mainLog_.calls().empty());

  // The teacher with a local recording: a student's share, then its end.
  cc_->currentUserDataItem()->setUserRole(1);
  ASSERT_TRUE(rec_->requestStartRecording());
  auto r = lastRecorder();
  r->log.clear();
  cc_->handleMembersJoined({8090002}, kRecSession);
  EXPECT_EQ(r->log.calls(), (std::vector<std::string>{"SelectWindow 22", "audio 0"}));
  EXPECT_TRUE(mainLog_.has("monitor start Share 30"));
  EXPECT_TRUE(mainLog_.has("monitor window 22"));
  r->log.clear();
  cc_->handleMembersLeaved({8090002}, kRecSession);
  EXPECT_EQ(r->log.calls(), (std::vector<std::string>{"SelectWindow 11", "audio 0"}));
  EXPECT_TRUE(mainLog_.has("monitor window 11"));
  rec_->requestStopRecording();

  // Cloud while the teacher shares the own screen: the class window's screen, audio unchanged.
  rec_->setCloudRecordParm(2);
  rec_->setRecordStatus(1);
  grant(R"({"success":true,"uid":1001})");
  QSignalSpy started(share_, &QLScreenShareController::screenShareStarted);
  share_->startScreenShare();
  ASSERT_TRUE(qortest::waitFor([&] { return started.count() == 1; }));
  const size_t before = live_->calls().size();
  cc_->switchRecordCaptureTarget(false);
  const auto calls = live_->calls();
  EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<long>(before), calls.end()),
            std::vector<std::string>{"SelectScreen 3"});
  EXPECT_TRUE(mainLog_.has("monitor screen 3"));
}

// Members who join the running class while the teacher shares the own screen
// learn whether the seat area is shown on it: one seat-area message per
// joining uid other than the user's own (known or new), with the last state
// the teacher chose; nothing once the share has stopped.
TEST_F(RecordCase, LateJoinersWhileSharingHearTheSeatArea) {
  joinAs(1);
  app_->addDelegatesToCallManager();
  cm_->callBack([](ZRMCallManagerDelegate& d) { d.onCallEstablished(kRecSession); });
  ASSERT_TRUE(qortest::waitFor([&] { return cc_->classroomIsRunning(); }));
  grant(R"({"success":true,"uid":1001})");
  QSignalSpy started(share_, &QLScreenShareController::screenShareStarted);
  ASSERT_TRUE(share_->startScreenShare());
  ASSERT_TRUE(qortest::waitFor([&] { return started.count() == 1; }));
  ASSERT_TRUE(share_->isStartBySelf());

  // The seat-area frames broadcast since `from`, as "sw"/"hw".
  auto seatFrames = [&](size_t from) {
    std::vector<std::string> out;
    const auto all = cm_->broadcasts();
    for (size_t i = from; i < all.size(); ++i) {
      const json f = json::parse(all[i], nullptr, false);
      if (!f.is_object() || f.value("c", "") != "ds") continue;
      EXPECT_EQ(f["wid"], 80900);
      EXPECT_EQ(f["b"], 1);
      EXPECT_TRUE(f["p"].is_null());
      out.push_back(f.value("a", ""));
    }
    return out;
  };
  using Frames = std::vector<std::string>;
  struct Case {
    const char* name;
    bool visible;  // the seat area as the teacher last showed it
    std::vector<int64_t> joining;
    Frames heard;
  };
  const int64_t participant = participantUid_;
  const std::vector<Case> cases = {
      {"a student joins", true, {1002}, {"sw"}},
      {"the same student again", true, {1002}, {"sw"}},
      {"the user's own uid", true, {kRecMe}, {}},
      {"two at once with the user among them", true, {1003, kRecMe, 1004}, {"sw", "sw"}},
      {"the share participant itself", true, {participant}, {"sw"}},
      {"after the seat area was hidden", false, {1005}, {"hw"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cc_->sendDesktopShareSeatAreaVisibleState(c.visible);
    const size_t before = cm_->broadcasts().size();
    std::vector<int64_t> joining = c.joining;
    cm_->callBack([&](ZRMCallManagerDelegate& d) {
      d.onMemberJoin(joining.data(), static_cast<int>(joining.size()), kRecSession);
    });
    ASSERT_TRUE(qortest::waitFor([&] { return cc_->hasCallMember(joining.back()); }));
    qortest::drainEvents();
    EXPECT_EQ(seatFrames(before), c.heard);
  }
  EXPECT_TRUE(cc_->hasShareScreen());

  // The share stops: a later joiner hears nothing about the seat area.
  ASSERT_TRUE(share_->stopScreenShare());
  const size_t before = cm_->broadcasts().size();
  std::vector<int64_t> late{1006};
  cm_->callBack([&](ZRMCallManagerDelegate& d) { d.onMemberJoin(late.data(), 1, kRecSession); });
  ASSERT_TRUE(qortest::waitFor([&] { return cc_->hasCallMember(1006); }));
  qortest::drainEvents();
  EXPECT_EQ(seatFrames(before), Frames{});
}

}  // namespace
