// The class controller's in-class operations against the class script of the
// loopback application server (accepting or refusing each operation) and a
// recording call manager: what changes at once, what a refusal undoes, what
// the guards keep from being sent, the paging window and the stage order.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <memory>
#include <nlohmann/json.hpp>

#include "qorbasekits/utils/QLClock.h"
#include "qorclass/QLAppController.h"
#include "qorclass/api/api_test_support.h"
#include "qorclass/classmanagecontrol/QLClassManCtlController.h"
#include "qorclass/classmanagecontrol/QLClassroomSession.h"
#include "qorclass/classmanagecontrol/QLUserDataItem.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "support/appserver_fixture/class_script.h"
#include "support/call_manager_fake.h"

struct QLClassManCtlTestPeer {
  static void setStage(QLClassManCtlController* c, const QStringList& uids) { c->stageMemberUids_ = uids; }
};

namespace {

using nlohmann::json;

constexpr int64_t kOpsSession = 5301;
constexpr int64_t kOpsTeacher = 3000;
constexpr int64_t kOpsA = 3001;
constexpr int64_t kOpsB = 3002;
constexpr int64_t kOpsC = 3003;
constexpr int64_t kOpsD = 3004;

std::string opsPath(const std::string& op) { return apitest::appPath(op); }
const std::string kOpsDevice = opsPath("classroom/device");
const std::string kOpsBrush = opsPath("classroom/brush");
const std::string kOpsRotation = opsPath("classroom/rotation/5301");
const std::string kOpsExchange = opsPath("classroom/exchange");
const std::string kOpsNickname = opsPath("classroom/modifyNickname");

QString uidText(int64_t uid) { return QString::number(uid); }

class ClassOps : public ::testing::Test {
 public:
  void SetUp() override {
    toasts_.clear();
    apitest::freshCase();
    QLCallMgr::destroyInstance();
    cm_ = std::make_shared<hxtest::RecordingCallManager>();
    QLCallMgr::setKitFactory([cm = cm_] { return std::unique_ptr<HXKit>(new hxtest::RecordingKit(cm)); });
    cls_ = std::make_unique<qortest::ClassScript>(apitest::server(), kOpsSession, 880301);
    cls_->addMember({kOpsTeacher, 1, "Teacher"});
    cls_->addMember({kOpsA, 2, "Anna"});
    cls_->addMember({kOpsB, 2, "Ben"});
    cls_->addMember({kOpsC, 2, "Cleo"});
    cls_->addMember({kOpsD, 2, "Dan"});
  }
  void TearDown() override {
    app_.reset();
    QLCallMgr::destroyInstance();
    QLCallMgr::setKitFactory(nullptr);
    QLClock::unfreeze();
  }

  // The user joins the class as me (its role is the script's); the others
  // are in already. Ends with the member list loaded and no call recorded.
  void enter(int64_t me, std::vector<int64_t> others, int64_t assistant = -1) {
    for (int64_t u : others) cls_->enter(u);
    QLAccount::instance()->setUid(me);
    app_ = std::make_unique<QLAppController>(QLEnum::StartupManual);
    QLAppController::Hooks h;
    h.showToast = [this](const QString& t) { toasts_ << t; };
    // The test drives the call itself: no devices asked after the class data.
    h.classDataPrepared = [] {};
    app_->setHooks(h);
    cc_ = app_->classManCtlController();
    auto s = app_->getClassroomSession();
    s->setSessionId(kOpsSession);
    s->setTeacherUid(kOpsTeacher);
    s->setAssistUid(assistant);
    QSignalSpy prepared(cc_, &QLClassManCtlController::classDataPrepared);
    QSignalSpy ready(cc_, &QLClassManCtlController::courseDataReady);
    app_->setIsJoining(true);
    cc_->joinClass();
    ASSERT_TRUE(qortest::waitFor([&] { return prepared.count() == 1; }));
    app_->addDelegatesToCallManager();
    cc_->setMediaDeviceStates(true, true, true);
    std::vector<int64_t> uids{me};
    uids.insert(uids.end(), others.begin(), others.end());
    cm_->callBack(
        [&](ZRMCallManagerDelegate& d) { d.onMemberJoin(uids.data(), static_cast<int>(uids.size()), kOpsSession); });
    ASSERT_TRUE(qortest::waitFor([&] { return ready.count() == 1; }));
    cm_->clearCalls();
  }
  QLUserDataItem* item(int64_t uid) { return cc_->findCourseMemberByUid(uidText(uid)); }
  size_t sent(const std::string& path) { return apitest::server().countFor(path); }
  json lastBody(const std::string& path) {
    const auto list = apitest::server().requestsFor(path);
    return list.empty() ? json() : apitest::bodyOf(list.back());
  }
  bool waitToast(int n = 1) {
    return qortest::waitFor([&] { return toasts_.size() >= n; });
  }
  // A request every member may make, to know that the requests made
  // before it had their chance to arrive: the own name in the class.
  void sentinel() {
    const size_t before = sent(kOpsNickname);
    cc_->modifyNickname("Sentinel");
    ASSERT_TRUE(apitest::waitArrived(kOpsNickname, before + 1));
    ASSERT_TRUE(qortest::waitFor([&] { return cc_->currentUserName() == "Sentinel"; }));
  }

  std::shared_ptr<hxtest::RecordingCallManager> cm_;
  std::unique_ptr<qortest::ClassScript> cls_;
  std::unique_ptr<QLAppController> app_;
  QLClassManCtlController* cc_ = nullptr;
  QStringList toasts_;
};

// Every refusal of the server undoes what the operation showed at once.
TEST_F(ClassOps, RefusalsUndoTheLocalChange) {
  struct Case {
    const char* name;
    int64_t me;
    std::string op;  // refused operation
    std::function<void(ClassOps&)> act;
    std::function<void(ClassOps&)> atOnce;    // right after the call
    std::function<void(ClassOps&)> restored;  // after the refusal
  };
  const Case cases[] = {
      {"own microphone on", kOpsA, "classroom/device",
       [](ClassOps& t) {
         t.item(kOpsA)->setMicState(QLUserDataItem::MIC_OFF);
         t.cm_->clearCalls();
         t.cc_->requestCtrlStuMicState(uidText(kOpsA), 1);
       },
       [](ClassOps& t) {
         EXPECT_EQ(t.item(kOpsA)->micState(), QLUserDataItem::MIC_ON);
         EXPECT_EQ(t.cm_->count("mute 0"), 1u);
         ASSERT_TRUE(apitest::waitArrived(kOpsDevice, 1));
         const json b = t.lastBody(kOpsDevice);
         EXPECT_EQ(b["selfOps"], true);
         EXPECT_EQ(b["control"], true);
         EXPECT_EQ(b["device"], 0);
         EXPECT_EQ(b["members"], json::array({kOpsA}));
       },
       [](ClassOps& t) {
         EXPECT_EQ(t.item(kOpsA)->micState(), QLUserDataItem::MIC_OFF);
         EXPECT_EQ(t.cm_->count("mute 1"), 1u);
         EXPECT_EQ(t.toasts_.value(0), QLClassManCtlController::tr("麦克风操作失败:%1").arg(500));
       }},
      {"teacher switches a student's camera", kOpsTeacher, "classroom/device",
       [](ClassOps& t) { t.cc_->requestCtrlStuCameraState(uidText(kOpsB), 0); },
       [](ClassOps& t) {
         EXPECT_EQ(t.item(kOpsB)->cameraState(), QLUserDataItem::CAMERA_OFF);
         EXPECT_EQ(t.cm_->count("camera 0") + t.cm_->count("camera 1"), 0u) << "not the own camera";
         ASSERT_TRUE(apitest::waitArrived(kOpsDevice, 1));
         const json b = t.lastBody(kOpsDevice);
         EXPECT_EQ(b["selfOps"], false);
         EXPECT_EQ(b["device"], 1);
         EXPECT_EQ(b["members"], json::array({kOpsB}));
       },
       [](ClassOps& t) {
         EXPECT_EQ(t.item(kOpsB)->cameraState(), QLUserDataItem::CAMERA_ON);
         EXPECT_EQ(t.toasts_.value(0), QLClassManCtlController::tr("摄像头操作失败:%1").arg(500));
       }},
      {"mute all", kOpsTeacher, "classroom/device",
       [](ClassOps& t) {
         t.item(kOpsB)->setMicState(QLUserDataItem::MIC_OFF);
         t.cc_->requestCtrlAllMicState(0);
       },
       [](ClassOps& t) {
         EXPECT_TRUE(t.cc_->allMuted());
         for (int64_t u : {kOpsA, kOpsB, kOpsC}) EXPECT_EQ(t.item(u)->micState(), QLUserDataItem::MIC_OFF);
         ASSERT_TRUE(apitest::waitArrived(kOpsDevice, 1));
         const json b = t.lastBody(kOpsDevice);
         EXPECT_EQ(b["opsAll"], true);
         EXPECT_FALSE(b.contains("members"));
       },
       [](ClassOps& t) {
         EXPECT_FALSE(t.cc_->allMuted());
         EXPECT_EQ(t.item(kOpsA)->micState(), QLUserDataItem::MIC_ON);
         EXPECT_EQ(t.item(kOpsB)->micState(), QLUserDataItem::MIC_OFF);
         EXPECT_EQ(t.item(kOpsC)->micState(), QLUserDataItem::MIC_ON);
         EXPECT_EQ(t.toasts_.value(0), QLClassManCtlController::tr("全体麦克风操作失败: %1").arg(500));
       }},
      {"cancel all drawing rights", kOpsTeacher, "classroom/brush",
       [](ClassOps& t) {
         t.item(kOpsB)->setPaintAuth(true);
         t.cc_->requestCancelAllPaintAuth();
       },
       [](ClassOps& t) {
         for (int64_t u : {kOpsA, kOpsB, kOpsC}) EXPECT_FALSE(t.item(u)->paintAuth());
         ASSERT_TRUE(apitest::waitArrived(kOpsBrush, 1));
         EXPECT_EQ(t.lastBody(kOpsBrush)["stuIds"], json::array({kOpsA, kOpsB, kOpsC}));
       },
       [](ClassOps& t) {
         EXPECT_FALSE(t.item(kOpsA)->paintAuth());
         EXPECT_TRUE(t.item(kOpsB)->paintAuth());
         EXPECT_FALSE(t.item(kOpsC)->paintAuth());
         EXPECT_EQ(t.toasts_.value(0), QLClassManCtlController::tr("一键取消授权失败: %1").arg(500));
       }},
      {"grant drawing rights", kOpsTeacher, "classroom/brush",
       [](ClassOps& t) { t.cc_->requestStuPaintAuth(uidText(kOpsA), true); },
       [](ClassOps& t) { EXPECT_TRUE(t.item(kOpsA)->paintAuth()); },
       [](ClassOps& t) {
         EXPECT_FALSE(t.item(kOpsA)->paintAuth());
         EXPECT_EQ(t.toasts_.value(0), QLClassManCtlController::tr("画笔授权操作失败"));
         EXPECT_TRUE(t.cm_->broadcasts().empty());
       }},
      {"reward", kOpsTeacher, "classroom/cup",
       [](ClassOps& t) { t.cc_->requestRewardStu(uidText(kOpsA)); },
       [](ClassOps& t) { EXPECT_EQ(t.item(kOpsA)->rewardCount(), 1); },
       [](ClassOps& t) {
         EXPECT_EQ(t.toasts_.value(0), QLClassManCtlController::tr("奖励操作失败: %1").arg(500));
         // The member's record is asked for again and holds the real count.
         ASSERT_TRUE(qortest::waitFor([&] { return t.item(kOpsA)->rewardCount() == 0; }));
       }},
      {"stage request", kOpsTeacher, "classroom/platform-top",
       [](ClassOps& t) {
         t.item(kOpsA)->setIsOnStage(true);
         t.item(kOpsA)->setInBoard(true);
         t.cc_->requestStuUpDown(uidText(kOpsA), true);
       },
       nullptr,
       [](ClassOps& t) {
         EXPECT_FALSE(t.item(kOpsA)->isOnStage());
         EXPECT_FALSE(t.item(kOpsA)->inBoard());
         EXPECT_EQ(t.toasts_.value(0), QLClassManCtlController::tr("显示操作失败"));
       }},
      {"removal", kOpsTeacher, "classroom/kick", [](ClassOps& t) { t.cc_->requestRmoveStu(uidText(kOpsC)); },
       nullptr,
       [](ClassOps& t) {
         EXPECT_NE(t.item(kOpsC), nullptr);
         EXPECT_EQ(t.toasts_.value(0), QLClassManCtlController::tr("移出学生操作失败: %1").arg(500));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    enter(c.me, {kOpsTeacher, kOpsA, kOpsB, kOpsC});
    cls_->refuse(c.op, 500);
    c.act(*this);
    if (c.atOnce) c.atOnce(*this);
    ASSERT_TRUE(waitToast());
    c.restored(*this);
    EXPECT_TRUE(cls_->signalsSent().empty()) << "a refused operation sends no signal";
  }
}

// The teacher's own uid is sent but the teacher's item is not switched here.
TEST_F(ClassOps, TeacherOwnMicrophoneIsSentNotChanged) {
  enter(kOpsTeacher, {kOpsA});
  const int before = item(kOpsTeacher)->micState();
  cc_->requestCtrlStuMicState(uidText(kOpsTeacher), before == 1 ? 0 : 1);
  EXPECT_EQ(item(kOpsTeacher)->micState(), before);
  EXPECT_EQ(cm_->count("mute 0") + cm_->count("mute 1"), 0u);
  ASSERT_TRUE(apitest::waitArrived(kOpsDevice, 1));
  EXPECT_EQ(lastBody(kOpsDevice)["selfOps"], true);
}

// Replies whose status is 200 but which do not say "success" true, and a
// refused carousel, put the switch back.
TEST_F(ClassOps, CarouselRestoresUnlessTheServerSaysSuccess) {
  struct Case {
    const char* name;
    int status;
    json reply;
  };
  const Case cases[] = {
      {"refused", 500, json::object()},
      {"success false", 200, {{"success", false}}},
      {"success as text", 200, {{"success", "true"}}},
      {"success missing", 200, json::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    enter(kOpsTeacher, {kOpsA});
    cls_->refuse("classroom/carousel", c.status);
    cls_->setCarouselReply(c.reply);
    auto* course = cc_->courseDataItem();
    ASSERT_FALSE(course->carouselSwitch());
    QSignalSpy back(course, &QLCourseDataItem::carouselSwitchChanged);
    cc_->requestSetCarouselState(true);
    EXPECT_TRUE(course->carouselSwitch());
    EXPECT_EQ(course->carouselStartUid(), uidText(kOpsTeacher));
    ASSERT_TRUE(qortest::waitFor([&] { return back.count() == 2; }));
    EXPECT_FALSE(course->carouselSwitch());
    EXPECT_EQ(course->carouselStartUid(), QString());
  }
  // Accepted: the switch stays, the class is told.
  TearDown();
  SetUp();
  enter(kOpsTeacher, {kOpsA});
  cc_->requestSetCarouselState(true);
  ASSERT_TRUE(qortest::waitFor([&] { return cls_->signalsSent().size() == 1; }));
  sentinel();
  EXPECT_TRUE(cc_->courseDataItem()->carouselSwitch());
  EXPECT_EQ(cls_->signalsSent()[0].event, 12);
}

// A refused name keeps the old one and says nothing; an accepted one is
// taken and announced.
TEST_F(ClassOps, NicknameFollowsTheReply) {
  enter(kOpsA, {kOpsTeacher});
  ASSERT_EQ(cc_->currentUserName(), "Anna");
  QSignalSpy modified(cc_, &QLClassManCtlController::selfNicknameModified);
  cls_->refuse("classroom/modifyNickname", 500);
  cc_->modifyNickname("Annie");
  // Whatever shows meanwhile, the refusal puts the old name back.
  item(kOpsA)->setName("typing");
  ASSERT_TRUE(qortest::waitFor([&] { return cc_->currentUserName() == "Anna"; }));
  EXPECT_EQ(modified.count(), 0);
  EXPECT_TRUE(cls_->signalsSent().empty());
  cls_->refuse("classroom/modifyNickname", 200);
  cc_->modifyNickname("Annie");
  ASSERT_TRUE(qortest::waitFor([&] { return modified.count() == 1; }));
  EXPECT_EQ(cc_->currentUserName(), "Annie");
  ASSERT_EQ(cls_->signalsSent().size(), 1u);
  EXPECT_EQ(cls_->signalsSent()[0].event, 10);
  EXPECT_EQ(cls_->member(kOpsA).nickname, "Annie");
}

// The stage order after an exchange, the request, and the refusal that
// keeps the local order.
TEST_F(ClassOps, ExchangeReordersTheStage) {
  struct Case {
    const char* name;
    QStringList stage;
    int64_t speaker;
    QString x, y;
    QStringList want;  // empty: nothing happens
    int64_t wantSpeaker;
  };
  const QString a = uidText(kOpsA), b = uidText(kOpsB), c = uidText(kOpsC), d = uidText(kOpsD);
  const Case cases[] = {
      {"speaker off stage", {a, b, c}, kOpsA, a, d, {d, b, c}, kOpsD},
      {"two on stage", {a, b, c}, kOpsA, b, c, {a, c, b}, kOpsA},
      {"new speaker", {a, b, c}, kOpsA, "", c, {c, b, a}, kOpsC},
      {"first speaker", {a, b}, 0, "", b, {b, a}, kOpsB},
      {"both off stage", {a, b}, 0, c, d, {}, 0},
      {"unknown target", {a, b}, 0, "", c, {}, 0},
  };
  enter(kOpsTeacher, {kOpsA, kOpsB, kOpsC, kOpsD});
  auto s = app_->getClassroomSession();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    QLClassManCtlTestPeer::setStage(cc_, k.stage);
    s->setSpeakerUid(k.speaker);
    std::vector<int> refreshed;  // strategies
    QObject ctx;
    QObject::connect(cc_, &QLClassManCtlController::stageMembersRefreshed, &ctx,
                     [&](const QStringList&, QLEnum::StageRefreshStrategy st) { refreshed.push_back(st); });
    QSignalSpy resped(cc_, &QLClassManCtlController::exchangeMembersResped);
    const size_t before = sent(kOpsExchange);
    cc_->requestExchangeMembers(k.x, k.y);
    if (k.want.isEmpty()) {
      sentinel();
      EXPECT_EQ(sent(kOpsExchange), before);
      EXPECT_TRUE(refreshed.empty());
      EXPECT_EQ(cc_->getStageMemberUids(), k.stage);
      continue;
    }
    EXPECT_EQ(cc_->getStageMemberUids(), k.want);
    EXPECT_EQ(s->speakerUid(), k.wantSpeaker);
    EXPECT_EQ(refreshed, std::vector<int>{QLEnum::StageRefreshExchange});
    ASSERT_EQ(cc_->stageMemberListModel()->count(), k.want.size());
    EXPECT_EQ(qobject_cast<QLUserDataItem*>(cc_->stageMemberListModel()->get(0))->uid(), k.want[0]);
    ASSERT_TRUE(qortest::waitFor([&] { return resped.count() == 1; }));
    EXPECT_EQ(resped[0][0].toInt(), 200);
    const json body = lastBody(kOpsExchange);
    EXPECT_EQ(body["uidX"], k.x.isEmpty() ? 0 : k.x.toLongLong());
    EXPECT_EQ(body["speaker"], k.wantSpeaker);
  }
  // Refused: the local order stays, the view hears the status.
  cls_->refuse("classroom/exchange", 500);
  QLClassManCtlTestPeer::setStage(cc_, {a, b});
  QSignalSpy resped(cc_, &QLClassManCtlController::exchangeMembersResped);
  cc_->requestExchangeMembers(a, b);
  ASSERT_TRUE(qortest::waitFor([&] { return resped.count() == 1; }));
  EXPECT_EQ(resped[0][0].toInt(), 500);
  EXPECT_EQ(cc_->getStageMemberUids(), (QStringList{b, a}));
}

// Role and session guards keep teacher-side operations silent; paging is
// at most every 500 ms and held back by the board limit.
TEST_F(ClassOps, GuardsAndPaging) {
  enter(kOpsA, {kOpsTeacher, kOpsB});
  const QString b = uidText(kOpsB);
  cc_->requestStuUpDown(b, true);
  cc_->requestCtrlAllMicState(0);
  cc_->requestStuPaintAuth(b, true);
  cc_->requestCancelAllPaintAuth();
  cc_->requestRewardStu(b);
  cc_->requestRmoveStu(b);
  cc_->requestSetCarouselState(true);
  cc_->requestAllBackSeatArea();
  cc_->requestCtrlStuMicState("not-a-uid", 1);
  cc_->requestCtrlStuMicState("999999", 1);
  sentinel();
  for (const char* op : {"classroom/platform-top", "classroom/device", "classroom/brush", "classroom/cup/5301",
                         "classroom/kick", "classroom/carousel"})
    EXPECT_EQ(sent(opsPath(op)), 0u) << op;
  EXPECT_FALSE(cc_->allMuted());
  EXPECT_EQ(item(kOpsB)->rewardCount(), 0);
  EXPECT_TRUE(cm_->broadcasts().empty());

  // The teacher, with the session gone: silent too.
  TearDown();
  SetUp();
  enter(kOpsTeacher, {kOpsA});
  app_->getClassroomSession()->setSessionId(-1);
  cc_->requestStuUpDown(uidText(kOpsA), true);
  cc_->requestCtrlAllMicState(0);
  cc_->requestRewardStu(uidText(kOpsA));
  cc_->notifyHungupState(true);
  app_->getClassroomSession()->setSessionId(kOpsSession);
  // Members not in the class: nothing either.
  cc_->requestStuUpDown("999999", true);
  cc_->requestStuPaintAuth("999999", true);
  cc_->requestRmoveStu("999999");
  cc_->requestRewardStu("999999");
  cc_->requestCtrlStuCameraState("", 0);
  sentinel();
  EXPECT_EQ(sent(opsPath("classroom/platform-top")) + sent(kOpsDevice) + sent(opsPath("classroom/cup/5301")) +
                sent(kOpsBrush) + sent(opsPath("classroom/kick")),
            0u);
  EXPECT_FALSE(item(kOpsTeacher)->handup());

  // Paging.
  QLClock::freeze(1'800'000'000'000ULL);
  EXPECT_EQ(cc_->requestNextStageMembers(), 0);
  QLClock::advance(499);
  EXPECT_EQ(cc_->requestNextStageMembers(), 1);
  QLClock::advance(1);
  EXPECT_EQ(cc_->requestNextStageMembers(), 0);
  ASSERT_TRUE(apitest::waitArrived(kOpsRotation, 2));
  // A member on the board with no board videos allowed: refused, and the
  // window is used up all the same.
  item(kOpsA)->setInBoard(true);
  app_->getClassroomSession()->setMaxBoardVideoNum(0);
  QLClock::advance(500);
  EXPECT_EQ(cc_->requestNextStageMembers(), 2);
  QLClock::advance(499);
  EXPECT_EQ(cc_->requestNextStageMembers(), 1);
  app_->getClassroomSession()->setMaxBoardVideoNum(1);
  QLClock::advance(1);
  EXPECT_EQ(cc_->requestNextStageMembers(), 0);
  ASSERT_TRUE(apitest::waitArrived(kOpsRotation, 3));
  QLClock::unfreeze();
  sentinel();
  EXPECT_EQ(sent(kOpsRotation), 3u);
}

// Making a member the assistant moves the role, the lists and the model.
TEST_F(ClassOps, AssistantChangeMovesRoleAndLists) {
  cls_->addMember({3010, 3, "Asha"});
  enter(kOpsTeacher, {3010, kOpsA, kOpsB}, 3010);
  QLUserDataItem* oldAssistant = item(3010);
  QLUserDataItem* next = item(kOpsB);
  ASSERT_EQ(cc_->assistantDataItem(), oldAssistant);
  // Everybody muted first: the demoted assistant may not open its microphone.
  cc_->requestCtrlAllMicState(0);
  ASSERT_TRUE(qortest::waitFor([&] { return cls_->signalsSent().size() == 1; }));
  QSignalSpy about(cc_, &QLClassManCtlController::aboutToSettingAssistant);
  QSignalSpy resp(cc_, &QLClassManCtlController::assistantSettingResp);
  QSignalSpy setted(cc_, &QLClassManCtlController::assistantSetted);
  cc_->requestSetAssistant(uidText(kOpsB));
  EXPECT_EQ(about.count(), 1);
  ASSERT_TRUE(qortest::waitFor([&] { return resp.count() == 1; }));
  EXPECT_EQ(resp[0][0].toInt(), 200);
  ASSERT_EQ(setted.count(), 1);
  EXPECT_EQ(setted[0][0].value<QLUserDataItem*>(), oldAssistant);
  EXPECT_EQ(setted[0][1].value<QLUserDataItem*>(), next);
  EXPECT_EQ(cc_->assistantDataItem(), next);
  EXPECT_EQ(next->userRole(), QLUserDataItem::ROLE_ASSISTANT);
  EXPECT_TRUE(next->paintAuth());
  EXPECT_TRUE(next->allowSelfOperaMic());
  EXPECT_EQ(oldAssistant->userRole(), QLUserDataItem::ROLE_STUDENT);
  EXPECT_FALSE(oldAssistant->paintAuth());
  EXPECT_FALSE(oldAssistant->allowSelfOperaMic());
  EXPECT_EQ(cc_->findStudentByUid(uidText(kOpsB)), nullptr);
  EXPECT_EQ(cc_->findStudentByUid("3010"), oldAssistant);
  EXPECT_GE(cc_->studentsListModel()->indexOf(oldAssistant), 0);
  EXPECT_LT(cc_->studentsListModel()->indexOf(next), 0);
  EXPECT_EQ(cc_->studentInClassCount(), 2);
  // The same member again: accepted, nothing moves.
  cc_->requestSetAssistant(uidText(kOpsB));
  ASSERT_TRUE(qortest::waitFor([&] { return resp.count() == 2; }));
  EXPECT_EQ(setted.count(), 1);
  EXPECT_EQ(cc_->assistantDataItem(), next);
  // Unknown member: nothing at all.
  cc_->requestSetAssistant("424242");
  EXPECT_EQ(about.count(), 2);
}

// The own devices reach the call manager; music mode turns noise
// suppression off; a raised hand is broadcast and reported.
TEST_F(ClassOps, OwnDevicesHandAndMusicMode) {
  enter(kOpsA, {kOpsTeacher});
  cc_->requestCtrlMemSpeaker(uidText(kOpsA), 0);
  EXPECT_EQ(item(kOpsA)->speakerState(), QLUserDataItem::SPEAKER_OFF);
  EXPECT_EQ(cm_->count("speakerMute 1"), 1u);
  cc_->requestCtrlMemSpeaker(uidText(kOpsTeacher), 0);
  EXPECT_EQ(cm_->count("speakerMute 1") + cm_->count("speakerMute 0"), 1u) << "another member's speaker";
  cc_->setMediaDeviceStates(true, false, true);
  cc_->requestCtrlMemSpeaker(uidText(kOpsA), 1);
  EXPECT_EQ(item(kOpsA)->speakerState(), QLUserDataItem::SPEAKER_OFF) << "speaker not prepared";
  EXPECT_EQ(cm_->count("speakerMute 0"), 0u);

  cc_->setMusicMode(false);
  EXPECT_EQ(cm_->count("denoise -1"), 0u);
  cc_->setMusicMode(true);
  EXPECT_EQ(cm_->count("denoise -1"), 1u);
  EXPECT_TRUE(app_->getClassroomSession()->musicModeOn());

  cc_->notifyHungupState(true);
  EXPECT_TRUE(item(kOpsA)->handup());
  ASSERT_EQ(cm_->broadcasts().size(), 1u);
  const json frame = json::parse(cm_->broadcasts()[0], nullptr, false);
  EXPECT_EQ(frame["c"], "rh");
  EXPECT_EQ(frame["p"]["handUp"], 1);
  EXPECT_EQ(frame["wid"], "123");
  ASSERT_TRUE(qortest::waitFor([&] {
    for (const auto& r : apitest::server().requestsFor(opsPath("classroom/report")))
      if (apitest::bodyOf(r).value("eventId", 0) == 5017) return true;
    return false;
  }));
}
}  // namespace

namespace {

size_t opsBoardEvents(int id) {
  size_t n = 0;
  for (const auto& r : apitest::server().requestsFor(opsPath("classroom/report")))
    n += apitest::bodyOf(r).value("eventId", 0) == id ? 1 : 0;
  return n;
}

// Moves onto and off the board: reported by the teacher side, once per
// change, never for the shared screen; the view is asked only for members
// not on the board yet.
TEST_F(ClassOps, BoardMovesAreReported) {
  enter(kOpsTeacher, {kOpsA, kOpsB});
  QSignalSpy requested(cc_, &QLClassManCtlController::memberInBoardRequested);
  cc_->requestSetMemberInBoard(uidText(kOpsA), true);
  EXPECT_EQ(requested.count(), 1);
  cc_->setCourseMemberInBoard(uidText(kOpsA), true);
  cc_->setCourseMemberInBoard(uidText(kOpsA), true);
  EXPECT_TRUE(item(kOpsA)->inBoard());
  EXPECT_EQ(cc_->inBoardMemCount(), 1);
  cc_->requestSetMemberInBoard(uidText(kOpsA), false);
  EXPECT_EQ(requested.count(), 1) << "already on the board";
  cc_->setCourseMemberInBoard(cc_->shareScreenDataItem(), true);
  cc_->setCourseMemberInBoard(uidText(kOpsA), false);
  ASSERT_TRUE(qortest::waitFor([] { return opsBoardEvents(5018) == 1 && opsBoardEvents(5019) == 1; }));
  sentinel();
  EXPECT_EQ(opsBoardEvents(5018), 1u);
  EXPECT_EQ(opsBoardEvents(5019), 1u);
  // Everybody back to the seats: one frame to the class.
  item(kOpsB)->setInBoard(true);
  cc_->requestAllBackSeatArea();
  EXPECT_EQ(cc_->inBoardMemCount(), 0);
  ASSERT_EQ(cm_->broadcasts().size(), 1u);
  const json frame = json::parse(cm_->broadcasts()[0], nullptr, false);
  EXPECT_EQ(frame["c"], "video");
  EXPECT_EQ(frame["a"], "rw");
  EXPECT_EQ(frame["p"]["f"], 5);
}

// The stage list model follows the stage list as members leave and come
// back; the class-data reset empties both.
TEST_F(ClassOps, StageModelFollowsMembers) {
  enter(kOpsTeacher, {kOpsA, kOpsB});
  const QString a = uidText(kOpsA), b = uidText(kOpsB);
  QLClassManCtlTestPeer::setStage(cc_, {a, b});
  cc_->requestExchangeMembers(b, a);  // rebuilds the model: [B, A]
  ASSERT_EQ(cc_->stageMemberListModel()->count(), 2);
  std::vector<int64_t> gone{kOpsB};
  cm_->callBack([&](ZRMCallManagerDelegate& d) { d.onMemberLeave(gone.data(), 1, kOpsSession); });
  ASSERT_TRUE(qortest::waitFor([&] { return cc_->stageMemberListModel()->count() == 1; }));
  EXPECT_EQ(cc_->stageMemberListModel()->get(0), item(kOpsA));
  cm_->callBack([&](ZRMCallManagerDelegate& d) { d.onMemberJoin(gone.data(), 1, kOpsSession); });
  ASSERT_TRUE(qortest::waitFor([&] { return cc_->stageMemberListModel()->count() == 2; }));
  EXPECT_EQ(cc_->stageMemberListModel()->get(0), item(kOpsB));
  cm_->callBack([&](ZRMCallManagerDelegate& d) { d.onCallEnd(kOpsSession, 1); });
  ASSERT_TRUE(qortest::waitFor([&] { return cc_->getStageMemberUids().isEmpty(); }));
  EXPECT_EQ(cc_->stageMemberListModel()->count(), 0);
}

// Members who join while this client does not share its screen hear
// nothing about the seat area.
TEST_F(ClassOps, LateJoinersHearNoSeatAreaWithoutShare) {
  enter(kOpsTeacher, {kOpsA});
  cm_->callBack([](ZRMCallManagerDelegate& d) { d.onCallEstablished(kOpsSession); });
  ASSERT_TRUE(qortest::waitFor([&] { return cc_->classroomIsRunning(); }));
  cc_->sendDesktopShareSeatAreaVisibleState(false);
  ASSERT_EQ(cm_->broadcasts().size(), 1u);
  const json frame = json::parse(cm_->broadcasts()[0], nullptr, false);
  EXPECT_EQ(frame["c"], "ds");
  EXPECT_EQ(frame["a"], "hw");
  EXPECT_EQ(frame["wid"], 80900);
  EXPECT_EQ(frame["b"], 1);
  std::vector<int64_t> late{kOpsB};
  cm_->callBack([&](ZRMCallManagerDelegate& d) { d.onMemberJoin(late.data(), 1, kOpsSession); });
  ASSERT_TRUE(qortest::waitFor([&] { return item(kOpsB) != nullptr; }));
  EXPECT_EQ(cm_->broadcasts().size(), 1u);
}

}  // namespace
