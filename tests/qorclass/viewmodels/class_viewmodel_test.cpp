// The class window's view model over a real class controller: members come
// from the loopback application server, frames, volumes and app commands
// arrive on library threads from a recording call manager, and the sent
// layout commands are read back from the frames it was handed.
#include <gtest/gtest.h>

#include "qorbasekits/utils/QLJsonNumber.h"
#include "qorclass/viewmodels/vm_fixture.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libSDL2\n"; }

namespace {

using namespace vmtest;
using nlohmann::json;
using qortest::waitFor;

TEST(ClassVmRotation, DeviceAndCameraOrientationsAgainstAHandTable) {
  // Rows: device orientation 0, 8, 16, 24; columns: camera 0, 32, 64, 96.
  const int table[4][4] = {
      {0, 180, 90, 270},
      {180, 0, 270, 90},
      {270, 90, 0, 180},
      {90, 270, 180, 0},
  };
  for (int d = 0; d < 4; ++d)
    for (int c = 0; c < 4; ++c)
      EXPECT_EQ(ClassViewModel::rotationOf(d * 8, c * 32, false, false), table[d][c]) << "device " << d * 8 << " camera "
                                                                                      << c * 32;
  struct Case {
    int device, camera;
    bool front, marker;
    int rotation;
  };
  const Case cases[] = {
      {24, 0, true, true, 270},   // compensated: 270 instead of 90
      {16, 0, true, true, 90},    // compensated: 90 instead of 270
      {24, 0, true, false, 90},   // no marker
      {24, 0, false, true, 90},   // not the front camera
      {8, 0, true, true, 180},    // device 8 is never compensated
      {16, 64, true, true, 180},  // t 0 takes a half turn off
  };
  for (const Case& c : cases)
    EXPECT_EQ(ClassViewModel::rotationOf(c.device, c.camera, c.front, c.marker), c.rotation)
        << c.device << " " << c.camera << " " << c.front << " " << c.marker;
}

TEST_F(ClassVm, FramesAndVolumesFromLibraryThreadsReachTheGuiThreadByToken) {
  join(kTeacher);
  QSignalSpy video(vm_.get(), &ClassViewModel::videoComing);
  QSignalSpy videoHw(vm_.get(), &ClassViewModel::videoComingHW);
  QSignalSpy desktop(vm_.get(), &ClassViewModel::videoComingToDesktop);
  QSignalSpy volume(vm_.get(), &ClassViewModel::volumeComing);
  QThread* gui = QThread::currentThread();
  std::vector<QThread*> seenOn;
  QObject::connect(vm_.get(), &ClassViewModel::videoComing, vm_.get(),
                   [&](int, bool, int, int, int, QString) { seenOn.push_back(QThread::currentThread()); });

  // A student's camera: its token holds the frame until QML takes it.
  onLibraryThread([&] { vm_->onRemoteVideoFrame(vmFrame(64, 48), vmContext(16), kStudent); });
  ASSERT_EQ(video.size(), 1);
  EXPECT_EQ(video[0][0].toInt(), 270);
  EXPECT_EQ(video[0][3].toInt(), 64);
  EXPECT_EQ(video[0][4].toInt(), 48);
  EXPECT_EQ(video[0][5].toString(), "2001");
  ASSERT_EQ(seenOn.size(), 1u);
  EXPECT_EQ(seenOn[0], gui);
  std::shared_ptr<HXVideoImageBuffer> taken;
  EXPECT_TRUE(GlobalFramePool::instance().takeFrame(video[0][2].toInt(), taken));
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->getImageSize().width, 64);

  // Two frames of one sender share one entry; dropping the token empties it.
  onLibraryThread([&] {
    vm_->onRemoteVideoFrame(vmFrame(8, 8), vmContext(), kStudent);
    vm_->onRemoteVideoFrame(vmFrame(8, 8), vmContext(), kStudent);
  });
  ASSERT_EQ(video.size(), 3);
  EXPECT_EQ(video[1][2], video[2][2]);
  vm_->dropFrame(video[2][2].toInt());
  EXPECT_FALSE(GlobalFramePool::instance().takeFrame(video[2][2].toInt(), taken));

  // Own uid as a remote sender: still shown.
  onLibraryThread([&] { vm_->onRemoteVideoFrame(vmFrame(8, 8), vmContext(), kTeacher); });
  ASSERT_EQ(video.size(), 4);
  EXPECT_EQ(video[3][5].toString(), "1000");

  // A GPU surface frame takes the hardware signal; a mirrored flag passes.
  onLibraryThread([&] { vm_->onRemoteVideoFrame(vmFrame(8, 8, true), vmContext(4), kDrawer); });
  ASSERT_EQ(videoHw.size(), 1);
  EXPECT_TRUE(videoHw[0][1].toBool());

  // Null frame or context: nothing.
  onLibraryThread([&] {
    vm_->onRemoteVideoFrame(nullptr, vmContext(), kStudent);
    vm_->onRemoteVideoFrame(vmFrame(8, 8), nullptr, kStudent);
  });
  EXPECT_EQ(video.size(), 4);

  // Local camera: rotation 0, mirroring inverted while selfMirrored.
  onLibraryThread([&] {
    vm_->onLocalVideoFrameReady(vmFrame(8, 8), vmContext(4 | 16));
    vm_->setSelfMirrored(false);
    vm_->onLocalVideoFrameReady(vmFrame(8, 8), vmContext(4 | 16));
  });
  ASSERT_EQ(video.size(), 6);
  EXPECT_EQ(video[4][0].toInt(), 0);
  EXPECT_FALSE(video[4][1].toBool());
  EXPECT_TRUE(video[5][1].toBool());
  EXPECT_EQ(video[4][5].toString(), "1000");
  vm_->dropFrame(video[5][2].toInt());

  // Volumes: clamped to 2000; own volume under this account's uid.
  onLibraryThread([&] {
    vm_->onAudioEngineReport(5000, kStudent);
    vm_->onAudioEngineReport(300, kStudent);
    vm_->onAudioEngineNotice(2500);
  });
  ASSERT_EQ(volume.size(), 3);
  EXPECT_EQ(volume[0][0].toInt(), 2000);
  EXPECT_EQ(volume[1][0].toInt(), 300);
  EXPECT_EQ(volume[2][0].toInt(), 2000);
  EXPECT_EQ(volume[2][1].toString(), "1000");
  EXPECT_EQ(desktop.size(), 0);
  vm_->dropFrame(video[0][2].toInt());
  vm_->dropFrame(videoHw[0][2].toInt());
}

TEST_F(ClassVm, ScreenShareFramesWhileSharing) {
  join(kTeacher);
  QSignalSpy video(vm_.get(), &ClassViewModel::videoComing);
  const size_t before = GlobalFramePool::instance().size();
  // While this client shares: a share participant's frames give nothing.
  vm_->setScreenShareStartedBySelf(true);
  onLibraryThread([&] { vm_->onRemoteVideoFrame(vmFrame(8, 8), vmContext(), 8090001); });
  EXPECT_EQ(video.size(), 0);
  EXPECT_EQ(GlobalFramePool::instance().size(), before);
  // Other senders are unaffected.
  onLibraryThread([&] { vm_->onRemoteVideoFrame(vmFrame(8, 8), vmContext(), kStudent); });
  ASSERT_EQ(video.size(), 1);
  vm_->dropFrame(video[0][2].toInt());
  // Someone else shares: the participant's frames go to the desktop window.
  vm_->setScreenShareStartedBySelf(false);
  onLibraryThread([&] { vm_->onRemoteVideoFrame(vmFrame(8, 8), vmContext(), 8090001); });
  ASSERT_EQ(video.size(), 2);
  EXPECT_EQ(video[1][5].toString(), "8090001");
  vm_->dropFrame(video[1][2].toInt());
}

TEST_F(ClassVm, LayoutCommandsRoundTripAndTheirGuards) {
  join(kTeacher);
  QSignalSpy window(vm_.get(), &ClassViewModel::changeWindow);
  QSignalSpy mode(vm_.get(), &ClassViewModel::changeDisplayMode);
  QSignalSpy visible(vm_.get(), &ClassViewModel::changeVideoViewVisible);

  // The sent form: every key, floats widened, the layout flag as text.
  // Sent 5 s after the joins, so the members' join times are older.
  QLClock::advance(5000);
  cm_->clearSent();
  vm_->moveView(3, "2001", {"2001", "2002"}, 1, 0.25f, 0.5f, 0.125f, 0.0625f);
  auto sent = cm_->sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].to, 0);
  const json& p = sent[0].msg["p"];
  EXPECT_EQ(sent[0].msg["c"], "video");
  EXPECT_EQ(sent[0].msg["a"], "rw");
  EXPECT_EQ(p["f"], 3);
  EXPECT_EQ(p["tx"], 0.25);
  EXPECT_EQ(p["tHeight"], 0.0625);
  EXPECT_EQ(p["uids"], json::array({"2001", "2002"}));
  EXPECT_EQ(p["videoLayoutAuto"], "false");

  // What was sent, received from the teacher after the member joined.
  const std::string fresh = sent[0].msg.dump();  // carries st = join time + 5 s
  struct Case {
    const char* name;
    std::string text;
    int64_t sender;
    int windows;  // changeWindow count after the case
  };
  auto rw = [](int f, const std::string& uid, uint64_t st) {
    json msg = {{"c", "video"},
                {"a", "rw"},
                {"p", {{"f", f}, {"uid", uid}, {"uids", {"2002"}}, {"tx", 0.5}, {"ty", 0.5}, {"tWidth", 0.2}, {"tHeight", 0.1}}}};
    return enveloped(msg, kTeacher, st);
  };
  const std::vector<Case> cases = {
      {"stale by join time: flag 1", rw(1, "2001", kJoinMs - 1), kTeacher, 0},
      {"stale: sent at the join time, flag 3", rw(3, "2001", kJoinMs), kTeacher, 0},
      {"unknown member, flag 3", rw(3, "9999", kJoinMs + 10), kTeacher, 0},
      {"fresh flag 1", rw(1, "2001", kJoinMs + 10), kTeacher, 1},
      {"fresh flag 3", rw(3, "2001", kJoinMs + 10), kTeacher, 2},
      {"no st: applied", R"({"c":"video","a":"rw","p":{"f":3,"uid":"2001","tx":1,"ty":1,"tWidth":1,"tHeight":1}})",
       kTeacher, 3},
      {"flag 5: empty list", R"({"c":"video","a":"rw","p":{"f":5,"uid":"2001"}})", kTeacher, 4},
      {"a student's command", rw(1, "2001", kJoinMs + 10), kStudent, 4},
      {"a drawing student's command", rw(4, "2001", kJoinMs + 10), kDrawer, 5},
      {"uid not a string", R"({"c":"video","a":"rw","p":{"f":5,"uid":2001}})", kTeacher, 5},
      {"uids not strings", R"({"c":"video","a":"rw","p":{"f":4,"uid":"2001","uids":[1]}})", kTeacher, 5},
      {"not JSON", "{nope", kTeacher, 5},
      {"unknown c", R"({"c":"board","a":"rw","p":{"f":5,"uid":"2001"}})", kTeacher, 5},
      {"the sent form", fresh, kTeacher, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    receive(c.text, c.sender);
    EXPECT_EQ(window.size(), c.windows);
  }
  ASSERT_EQ(window.size(), 6);
  EXPECT_EQ(window[1][0].toInt(), 3);
  EXPECT_FLOAT_EQ(window[1][3].toFloat(), 0.5f);
  EXPECT_EQ(window[0][2].toStringList(), QStringList{"2002"});
  EXPECT_TRUE(window[3][2].toStringList().isEmpty());
  EXPECT_EQ(window[4][2].toStringList(), QStringList{"2002"});
  EXPECT_EQ(window[5][1].toString(), "2001");
  EXPECT_FLOAT_EQ(window[5][6].toFloat(), 0.0625f);

  // "sy": visibility wins over the layout mode; booleans only; a student
  // changes nothing.
  receive(R"({"c":"video","a":"sy","p":{"hidden":true,"videoLayoutAuto":false}})", kTeacher);
  receive(R"({"c":"video","a":"sy","p":{"videoLayoutAuto":false}})", kTeacher);
  receive(R"({"c":"video","a":"sy","p":{"videoLayoutAuto":"true"}})", kTeacher);
  receive(R"({"c":"video","a":"sy","p":{"hidden":false}})", kStudent);
  ASSERT_EQ(visible.size(), 1);
  EXPECT_FALSE(visible[0][0].toBool());
  ASSERT_EQ(mode.size(), 1);
  EXPECT_EQ(mode[0][0].toInt(), 1);

  // The sync senders' forms.
  cm_->clearSent();
  vm_->syncDisplayModeFromQml(0);
  vm_->syncVideoViewVisibleFromQml(false);
  vm_->syncWindowFromQml(R"({"c":"classData","a":"sy","p":{}})", "2001");
  sent = cm_->sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].msg["p"], json({{"videoLayoutAuto", true}}));
  EXPECT_EQ(sent[1].msg["p"], json({{"hidden", true}}));
  EXPECT_EQ(sent[2].to, kStudent);
  EXPECT_EQ(sent[2].msg["c"], "classData");
}

// A layout flag or send time that does not fit its type is a bad field: the
// command is dropped. A sender without the right is dropped before the
// fields are read.
TEST_F(ClassVm, LayoutNumbersOutOfRangeDropTheCommand) {
  join(kTeacher);
  QLClock::advance(5000);
  QSignalSpy window(vm_.get(), &ClassViewModel::changeWindow);
  struct Case {
    std::string text;
    int64_t sender;
    int windows;
    int refused;
  };
  auto sentAt = [](const json& st) {
    json msg = json::parse(R"({"c":"video","a":"rw","p":{"f":3,"uid":"2001","tx":1,"ty":1,"tWidth":1,"tHeight":1}})");
    msg["remote"] = {{"uid", std::to_string(kTeacher)}, {"st", st}};
    return msg.dump();
  };
  const Case cases[] = {
      {R"({"c":"video","a":"rw","p":{"f":1e10,"uid":"2001"}})", kTeacher, 0, 1},
      {R"({"c":"video","a":"rw","p":{"f":-1e300,"uid":"2001"}})", kTeacher, 0, 1},
      {R"({"c":"video","a":"rw","p":{"f":1e10,"uid":"2001"}})", kStudent, 0, 0},
      {sentAt(1e300), kTeacher, 0, 1},
      {sentAt(-1), kTeacher, 0, 1},
      // A fraction is cut: 5.7 is flag 5.
      {R"({"c":"video","a":"rw","p":{"f":5.7,"uid":"2001"}})", kTeacher, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const uint64_t before = qljson::badFieldCount();
    receive(c.text, c.sender);
    EXPECT_EQ(window.size(), c.windows);
    EXPECT_EQ(qljson::badFieldCount() - before, static_cast<uint64_t>(c.refused));
  }
  ASSERT_EQ(window.size(), 1);
  EXPECT_EQ(window[0][0].toInt(), 5);
}

TEST_F(ClassVm, FirstDataSyncAsksTheFirstMemberAndTakesItsAnswerOnly) {
  // A student joins: the first member (the teacher) is asked.
  join(kStudent);
  auto asked = [&] {
    for (const auto& f : cm_->sent())
      if (f.msg.value("c", "") == "requestSyncData") return f;
    return VmCallManager::Frame{json(), -1};
  };
  const auto request = asked();
  EXPECT_EQ(request.to, kTeacher);
  EXPECT_EQ(request.msg["p"]["uid"], "1000");

  QSignalSpy first(vm_.get(), &ClassViewModel::getFirstSyncData);
  QSignalSpy data(vm_.get(), &ClassViewModel::syncData);
  // Asked for another member: ignored. Asked for this one: the asker's
  // uid comes from the envelope.
  receive(enveloped({{"c", "requestSyncData"}, {"a", "sy"}, {"p", {{"uid", "1000"}}}}, kDrawer, kJoinMs), kDrawer);
  receive(enveloped({{"c", "requestSyncData"}, {"a", "sy"}, {"p", {{"uid", "2001"}}}}, kDrawer, kJoinMs), kDrawer);
  ASSERT_EQ(first.size(), 1);
  EXPECT_EQ(first[0][0].toString(), "2002");

  // The answer: only from the member asked, handed on unchanged.
  const std::string answer = enveloped({{"c", "classData"}, {"a", "sy"}, {"p", {{"cwid", 1}}}}, kTeacher, kJoinMs);
  receive(enveloped({{"c", "classData"}, {"a", "sy"}, {"p", {{"cwid", 1}}}}, kDrawer, kJoinMs), kDrawer);
  receive(answer, kTeacher);
  ASSERT_EQ(data.size(), 1);
  EXPECT_EQ(data[0][0].toString().toStdString(), answer);
}

TEST_F(ClassVm, TheFirstMemberAsksNobody) {
  join(kTeacher);
  for (const auto& f : cm_->sent()) EXPECT_NE(f.msg.value("c", ""), "requestSyncData");
}

TEST_F(ClassVm, StatisticsPassCountsFramesPerUidWhileVisible) {
  join(kTeacher);
  QSignalSpy fps(vm_.get(), &ClassViewModel::videoFpsRefreshed);
  QSignalSpy res(vm_.get(), &ClassViewModel::videoResRefreshed);
  // Off: frames are not counted.
  onLibraryThread([&] { vm_->onRemoteVideoFrame(vmFrame(8, 8), vmContext(), kStudent); });
  vm_->refreshVideoStatistics();
  EXPECT_EQ(fps.size(), 0);
  EXPECT_EQ(res.size(), 0);

  QLSettings::instance()->setVideoInfoVisible(true);
  onLibraryThread([&] {
    for (int i = 0; i < 3; ++i) vm_->onRemoteVideoFrame(vmFrame(8, 8), vmContext(), kStudent);
    vm_->onRemoteVideoFrame(vmFrame(16, 8), vmContext(), kDrawer);
  });
  vm_->refreshVideoStatistics();
  EXPECT_EQ(vm_->getVideoFps("2001"), 3);
  EXPECT_EQ(vm_->getVideoFps("2002"), 1);
  EXPECT_EQ(vm_->getVideoRes("2002"), "16x8");
  EXPECT_EQ(vm_->getVideoFps("5555"), 0);
  EXPECT_EQ(vm_->getVideoRes("5555"), "");
  EXPECT_EQ(res.size(), 2);
  // The same resolution again: no new report; a change: one.
  onLibraryThread([&] {
    for (int i = 0; i < 3; ++i) vm_->onRemoteVideoFrame(vmFrame(8, 8), vmContext(), kStudent);
    vm_->onRemoteVideoFrame(vmFrame(32, 16), vmContext(), kDrawer);
  });
  fps.clear();
  vm_->refreshVideoStatistics();
  EXPECT_EQ(res.size(), 3);
  EXPECT_EQ(vm_->getVideoRes("2002"), "32x16");
  EXPECT_EQ(fps.size(), 0);  // unchanged rates are not re-sent
  // A silent sender drops to 0 once; a leaving member's entries go.
  onLibraryThread([&] { vm_->onRemoteVideoFrame(vmFrame(8, 8), vmContext(), kStudent); });
  vm_->refreshVideoStatistics();
  ASSERT_EQ(fps.size(), 2);
  vm_->handleMemberWillLeaved(cc_->findStudentByUid("2001"));
  vm_->handleMemberWillLeaved(nullptr);
  fps.clear();
  vm_->refreshVideoStatistics();
  EXPECT_EQ(fps.size(), 0);
  EXPECT_EQ(vm_->getVideoRes("2001"), "");
  QLSettings::instance()->setVideoInfoVisible(false);
  std::shared_ptr<HXVideoImageBuffer> f;
  GlobalFramePool::instance().takeFrame(static_cast<int>(kStudent), f);
  GlobalFramePool::instance().takeFrame(static_cast<int>(kDrawer), f);
}

TEST_F(ClassVm, RecordingHooksNotifyOnChangeOnly) {
  join(kTeacher);
  QSignalSpy rec(vm_.get(), &ClassViewModel::isRecordingChanged);
  QLRecordDelegate* hooks = vm_.get();
  hooks->recordStarted(1);
  hooks->recordStarted(2);
  EXPECT_TRUE(vm_->isRecording());
  hooks->recordEnded(3);
  vm_->setIsRecording(false);
  EXPECT_FALSE(vm_->isRecording());
  EXPECT_EQ(rec.size(), 2);
}

}  // namespace

namespace {

// A member who leaves the call, or whom the teacher removes, loses its tile
// at once: the view model says so once, and frames still on their way from
// it are dropped (no tile comes back) until it joins again. The own uid
// never loses its tile this way.
TEST_F(ClassVm, LeftOrRemovedMembersLoseTheirTileAtOnce) {
  join(kTeacher);
  QSignalSpy removed(vm_.get(), &ClassViewModel::memberTileRemoved);
  QSignalSpy video(vm_.get(), &ClassViewModel::videoComing);
  auto frameFrom = [&](int64_t uid) {
    const int before = video.size();
    onLibraryThread([&] { vm_->onRemoteVideoFrame(vmFrame(8, 8), vmContext(), uid); });
    if (video.size() == before) return false;
    vm_->dropFrame(video.last()[2].toInt());
    return true;
  };
  ASSERT_TRUE(frameFrom(kStudent));
  const size_t pooled = GlobalFramePool::instance().size();

  struct Case {
    const char* name;
    std::function<void()> act;
    int64_t uid;
  };
  auto removal = [&](int64_t uid) {
    ZRMCustomSignal s;
    s.fromUid = kTeacher;
    s.toUid = -1;
    s.sessionId = kSession;
    s.option = std::make_shared<json>(json{{"event", 3}});
    s.info = std::make_shared<json>(json{{"members", {uid}}, {"reason", 1}});
    cm_->callBack([&](ZRMCallManagerDelegate& d) { d.onReceiveCustomSignal(s); });
    qortest::drainEvents();
  };
  auto leave = [&](int64_t uid) {
    cm_->callBack([&](ZRMCallManagerDelegate& d) { d.onMemberLeave(&uid, 1, kSession); });
    qortest::drainEvents();
  };
  const Case cases[] = {
      {"left the call", [&] { leave(kStudent); }, kStudent},
      {"removed by the teacher, its call still up", [&] { removal(kDrawer); }, kDrawer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    removed.clear();
    c.act();
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed[0][0].toString(), QString::number(c.uid));
    EXPECT_FALSE(frameFrom(c.uid));
    EXPECT_EQ(GlobalFramePool::instance().size(), pooled);  // nothing parked for it
  }
  // The removed member's call ends later: no second removal.
  removed.clear();
  leave(kDrawer);
  EXPECT_EQ(removed.size(), 0);
  // Joining again brings its pictures back.
  std::vector<int64_t> back{kStudent};
  cm_->callBack([&](ZRMCallManagerDelegate& d) { d.onMemberJoin(back.data(), 1, kSession); });
  ASSERT_TRUE(waitFor([&] { return cc_->findStudentByUid(QString::number(kStudent)) != nullptr; }));
  qortest::drainEvents();
  EXPECT_TRUE(frameFrom(kStudent));
  // Other members were never affected.
  EXPECT_TRUE(frameFrom(kTeacher));
}

// The tiles read whether a member's camera is on; a change is signalled
// with the member's uid.
TEST_F(ClassVm, CameraStateOfAMemberReachesTheTiles) {
  join(kTeacher);
  QSignalSpy camera(vm_.get(), &ClassViewModel::memberCameraChanged);
  QLUserDataItem* student = cc_->findStudentByUid(QString::number(kStudent));
  ASSERT_NE(student, nullptr);
  student->setCameraState(QLUserDataItem::CAMERA_ON);
  camera.clear();
  EXPECT_TRUE(vm_->memberCameraOn(QString::number(kStudent)));
  struct Step {
    int state;
    bool on;
  };
  const Step steps[] = {{QLUserDataItem::CAMERA_OFF, false}, {QLUserDataItem::CAMERA_ON, true}};
  for (const Step& s : steps) {
    student->setCameraState(s.state);
    ASSERT_EQ(camera.size(), 1);
    EXPECT_EQ(camera[0][0].toString(), QString::number(kStudent));
    EXPECT_EQ(camera[0][1].toBool(), s.on);
    EXPECT_EQ(vm_->memberCameraOn(QString::number(kStudent)), s.on);
    camera.clear();
  }
  // A uid nobody knows yet is shown by its pictures.
  EXPECT_TRUE(vm_->memberCameraOn("424242"));
}

}  // namespace
