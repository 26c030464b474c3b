// Class orders between the clients of a class: custom signals reaching the
// class controller from a recording call manager's own thread, the app
// commands it sends (bodies read back from the frames the call manager is
// handed) and the ones its receiver takes in.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "qorclass/QLAppController.h"
#include "qorclass/api/api_test_support.h"
#include "qorclass/classmanagecontrol/QLClassMainCtrlWebNativeCaller.h"
#include "qorclass/classmanagecontrol/QLClassManCtlController.h"
#include "qorclass/classmanagecontrol/QLClassroomSession.h"
#include "qorclass/classmanagecontrol/QLUserDataItem.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "qorclass/utils/QLWebNativeCaller.h"
#include "support/call_manager_fake.h"

using apitest::server;
using nlohmann::json;

// Reaches the controller's private members the orders touch.
struct QLClassManCtlTestAccess {
  static void setCourseEndReason(QLClassManCtlController& c, int r) { c.courseEndReason_ = r; }
  static void notifyPaintAuthorState(QLClassManCtlController& c, bool s) { c.notifyPaintAuthorState(s); }
  static int64_t lastStageEventTime(const QLClassManCtlController& c) { return c.lastStageEventTime_; }
  static int stageModelCount(QLClassManCtlController& c) { return c.stageMemberListModel_.count(); }
  static QObject* stageModelAt(QLClassManCtlController& c, int i) { return c.stageMemberListModel_.get(i); }
};

namespace {

constexpr int64_t kOrdSession = 6001;
constexpr int64_t kOrdTeacher = 2000;
constexpr int64_t kOrdMe = 2001;  // a student
constexpr int64_t kOrdBo = 2002;
constexpr int64_t kOrdCy = 2003;
constexpr int64_t kOrdAssistant = 2009;
const std::string kOrdState = "/edu_appserver/classroom/state/6001";
const std::string kOrdMembers = "/edu_appserver/classroom/members/6001";
const std::string kOrdMyRecord = "/edu_appserver/classroom/members/6001/2001";

// The recording call manager keeping the app-command frames it is handed.
class OrdFrames : public hxtest::RecordingCallManager {
 public:
  void broadcastCustomData(const std::vector<uint8_t>& d) override {
    std::lock_guard<std::mutex> g(fmu_);
    frames_.emplace_back(d.begin(), d.end());
  }
  std::vector<std::string> frames() const {
    std::lock_guard<std::mutex> g(fmu_);
    return frames_;
  }
  void clearFrames() {
    std::lock_guard<std::mutex> g(fmu_);
    frames_.clear();
  }

 private:
  mutable std::mutex fmu_;
  std::vector<std::string> frames_;
};

ZRMCustomSignal ordSignal(int event, const json& info, int64_t from, int64_t session = kOrdSession) {
  ZRMCustomSignal s;
  s.fromUid = from;
  s.toUid = kOrdMe;
  s.sessionId = session;
  s.option = std::make_shared<json>(json{{"event", event}});
  s.info = std::make_shared<json>(info);
  return s;
}

class ClassOrders : public ::testing::Test {
 public:
  void SetUp() override {
    apitest::freshCase();
    QLCallMgr::destroyInstance();
    cm_ = std::make_shared<OrdFrames>();
    QLCallMgr::setKitFactory([cm = cm_] { return std::unique_ptr<HXKit>(new hxtest::RecordingKit(cm)); });
    QLAccount::instance()->setUid(kOrdMe);
    server().script("POST", apitest::kClientReport, apitest::ok());
    server().script("POST", "/edu_appserver/classroom/device", apitest::ok());
    server().script("GET", "/edu_appserver/userprofile/getUserProfiles", apitest::ok());
    server().script("GET", kOrdState, apitest::ok(R"({"courseName":"Maths","teacher":2000})"));
    server().script("GET", kOrdMyRecord, apitest::ok(R"({"roleType":2,"nickname":"Me"})"));
    server().script("GET", kOrdMembers,
                    apitest::ok(R"({"teacher":{"uid":2000,"nickname":"Teach"},)"
                                R"("assistant":{"uid":2009,"nickname":"Assi"},)"
                                R"("members":[{"uid":2001,"nickname":"Me"},{"uid":2002,"nickname":"Bo"},)"
                                R"({"uid":2003,"nickname":"Cy"}]})"));
    app_ = std::make_unique<QLAppController>(QLEnum::StartupManual);
    QLAppController::Hooks h;
    h.showToast = [](const QString&) {};
    // The test drives the call itself: no devices asked after the class data.
    h.classDataPrepared = [] {};
    app_->setHooks(h);
    cc_ = app_->classManCtlController();
    auto s = app_->getClassroomSession();
    s->setSessionId(kOrdSession);
    s->setTeacherUid(kOrdTeacher);
    s->setAssistUid(kOrdAssistant);
    QObject::connect(cc_, &QLClassManCtlController::customSignalReceived,
                     [this](const ZRMCustomSignal& sig) { reemitted_.push_back(sig.fromUid); });
    QObject::connect(cc_, &QLClassManCtlController::courseEnd,
                     [this](const QString&, int reason) { endReasons_.push_back(reason); });
  }
  void TearDown() override {
    app_.reset();
    QLCallMgr::destroyInstance();
    QLCallMgr::setKitFactory(nullptr);
  }

  // The class with the teacher, the assistant, me and two students in it.
  void enterClass() {
    QSignalSpy prepared(cc_, &QLClassManCtlController::classDataPrepared);
    app_->setIsJoining(true);
    cc_->joinClass();
    ASSERT_TRUE(qortest::waitFor([&] { return prepared.count() == 1; }));
    app_->addDelegatesToCallManager();
    QSignalSpy ready(cc_, &QLClassManCtlController::courseDataReady);
    std::vector<int64_t> uids{kOrdTeacher, kOrdAssistant, kOrdMe, kOrdBo, kOrdCy};
    cm_->callBack([&](ZRMCallManagerDelegate& d) { d.onMemberJoin(uids.data(), 5, kOrdSession); });
    ASSERT_TRUE(qortest::waitFor([&] { return ready.count() == 1; }));
    qortest::drainEvents();
    ASSERT_NE(item(kOrdAssistant), nullptr);
    ASSERT_EQ(cc_->currentUserDataItem(), item(kOrdMe));
    cm_->clearCalls();
  }
  // As the library delivers it: on a thread of its own.
  void deliver(const ZRMCustomSignal& s) {
    cm_->callBack([&](ZRMCallManagerDelegate& d) { d.onReceiveCustomSignal(s); });
    qortest::drainEvents();
  }
  QLUserDataItem* item(int64_t uid) { return cc_->findCourseMemberByUid(QString::number(uid)); }
  // Every student as the table starts it: microphone and camera on, may
  // switch its microphone, no cups, no drawing rights, off stage.
  void resetStudents() {
    for (int64_t uid : {kOrdMe, kOrdBo, kOrdCy}) {
      QLUserDataItem* i = item(uid);
      i->setMicState(QLUserDataItem::MIC_ON);
      i->setCameraState(QLUserDataItem::CAMERA_ON);
      i->setAllowSelfOperaMic(true);
      i->setRewardCount(0);
      i->setPaintAuth(false);
      i->setIsOnStage(false);
      i->setName(uid == kOrdMe ? "Me" : uid == kOrdBo ? "Bo" : "Cy");
    }
    QLClassManCtlTestAccess::setCourseEndReason(*cc_, 0);
    reemitted_.clear();
    cm_->clearCalls();
  }

  std::shared_ptr<OrdFrames> cm_;
  std::unique_ptr<QLAppController> app_;
  QLClassManCtlController* cc_ = nullptr;
  std::vector<int64_t> reemitted_;
  std::vector<int> endReasons_;
};

// Each order as the class receives it: what it changes, what the call
// manager is asked, and whether other controllers hear of it.
TEST_F(ClassOrders, CustomSignalsTakeEffectByEventAndSender) {
  enterClass();
  struct Case {
    const char* name;
    std::function<void(ClassOrders&)> before;
    ZRMCustomSignal signal;
    bool reemitted;
    std::vector<std::string> calls;  // asked of the call manager
    std::function<void(ClassOrders&)> check;
  };
  auto mic = [](ClassOrders& t, int64_t uid) { return t.item(uid)->micState(); };
  const Case cases[] = {
      {"another session: nothing, not re-emitted", nullptr, ordSignal(4, {{"reasonCode", 1}}, kOrdTeacher, 999),
       false, {}, [](ClassOrders& t) { EXPECT_EQ(t.cc_->courseEndReason(), 0); }},
      {"13 re-emitted only", nullptr, ordSignal(13, {{"control", true}}, -1), true, {}, nullptr},
      {"1 to me banned mutes the call", nullptr,
       ordSignal(1, {{"changedMembers", {kOrdMe, 7777}}, {"banned", true}}, kOrdTeacher), true, {"mute 1"},
       [&](ClassOrders& t) {
         EXPECT_EQ(mic(t, kOrdMe), QLUserDataItem::MIC_OFF);
         EXPECT_FALSE(t.item(kOrdMe)->allowSelfOperaMic());
         EXPECT_EQ(mic(t, kOrdBo), QLUserDataItem::MIC_ON);
       }},
      {"1 all unbanned: switch follows, no microphone changes",
       [&](ClassOrders& t) {
         t.item(kOrdBo)->setMicState(QLUserDataItem::MIC_OFF);
         t.deliver(ordSignal(1, {{"changedMembers", json::array()}, {"opsAll", true}, {"banned", true}}, -1));
         t.item(kOrdBo)->setMicState(QLUserDataItem::MIC_ON);
         t.item(kOrdCy)->setMicState(QLUserDataItem::MIC_OFF);
         t.reemitted_.clear();
         t.cm_->clearCalls();
         ASSERT_TRUE(t.cc_->allMuted());
       },
       ordSignal(1, {{"changedMembers", json::array()}, {"opsAll", true}, {"banned", false}, {"allowSelfOpen", true}},
                 -1),
       true, {},
       [&](ClassOrders& t) {
         EXPECT_FALSE(t.cc_->allMuted());
         for (int64_t uid : {kOrdMe, kOrdBo, kOrdCy}) EXPECT_TRUE(t.item(uid)->allowSelfOperaMic()) << uid;
         EXPECT_EQ(mic(t, kOrdBo), QLUserDataItem::MIC_ON);
         EXPECT_EQ(mic(t, kOrdCy), QLUserDataItem::MIC_OFF);
         EXPECT_EQ(t.item(kOrdTeacher)->allowSelfOperaMic(), true);
       }},
      {"1 all banned mutes every student and me", nullptr,
       ordSignal(1, {{"changedMembers", json::array()}, {"opsAll", true}, {"banned", true}}, kOrdAssistant), true,
       {"mute 1"},
       [&](ClassOrders& t) {
         EXPECT_TRUE(t.cc_->allMuted());
         for (int64_t uid : {kOrdMe, kOrdBo, kOrdCy}) EXPECT_EQ(mic(t, uid), QLUserDataItem::MIC_OFF) << uid;
         EXPECT_NE(mic(t, kOrdTeacher), QLUserDataItem::MIC_OFF);
       }},
      {"2 camera ban on me", nullptr, ordSignal(2, {{"changedMembers", {kOrdMe, kOrdBo}}, {"banned", true}}, -1),
       true, {"camera 0"},
       [](ClassOrders& t) {
         EXPECT_EQ(t.item(kOrdMe)->cameraState(), QLUserDataItem::CAMERA_OFF);
         EXPECT_EQ(t.item(kOrdBo)->cameraState(), QLUserDataItem::CAMERA_OFF);
         EXPECT_EQ(t.item(kOrdCy)->cameraState(), QLUserDataItem::CAMERA_ON);
       }},
      {"3 removing another student takes it off stage only",
       [](ClassOrders& t) { t.item(kOrdBo)->setIsOnStage(true); },
       ordSignal(3, {{"members", {kOrdBo}}, {"reason", 1}}, kOrdTeacher), true, {},
       [](ClassOrders& t) {
         EXPECT_FALSE(t.item(kOrdBo)->isOnStage());
         EXPECT_EQ(t.cc_->courseEndReason(), 0);
       }},
      {"3 removing me with reason 1 hangs up with reason 4", nullptr,
       ordSignal(3, {{"members", {kOrdMe, kOrdBo}}, {"reason", 1}}, -1), true, {"hangup"},
       [](ClassOrders& t) { EXPECT_EQ(t.cc_->courseEndReason(), 4); }},
      {"3 reason 2 after a recorded reason keeps it",
       [](ClassOrders& t) { QLClassManCtlTestAccess::setCourseEndReason(*t.cc_, 3); },
       ordSignal(3, {{"members", {kOrdMe}}, {"reason", 2}}, -1), true, {"hangup"},
       [](ClassOrders& t) { EXPECT_EQ(t.cc_->courseEndReason(), 3); }},
      {"4 from the server, reason code 1: ended by others", nullptr, ordSignal(4, {{"reasonCode", 1}}, -1), true,
       {"hangup"}, [](ClassOrders& t) { EXPECT_EQ(t.cc_->courseEndReason(), 3); }},
      {"4 reason code 2: ended automatically", nullptr, ordSignal(4, {{"reasonCode", 2}}, kOrdTeacher), true,
       {"hangup"}, [](ClassOrders& t) { EXPECT_EQ(t.cc_->courseEndReason(), 6); }},
      {"4 reason code as text still hangs up", nullptr, ordSignal(4, {{"reasonCode", "1"}}, kOrdTeacher), true,
       {"hangup"}, [](ClassOrders& t) { EXPECT_EQ(t.cc_->courseEndReason(), 0); }},
      {"5 rewards are absolute counts", [](ClassOrders& t) { t.item(kOrdBo)->setRewardCount(9); },
       ordSignal(5, {{"members", {kOrdBo, kOrdCy}}, {"count", {3, 1}}}, -1), true, {},
       [](ClassOrders& t) {
         EXPECT_EQ(t.item(kOrdBo)->rewardCount(), 3);
         EXPECT_EQ(t.item(kOrdCy)->rewardCount(), 1);
       }},
      {"5 three uids and two counts change nothing", nullptr,
       ordSignal(5, {{"members", {kOrdMe, kOrdBo, kOrdCy}}, {"count", {3, 1}}}, -1), true, {},
       [](ClassOrders& t) {
         for (int64_t uid : {kOrdMe, kOrdBo, kOrdCy}) EXPECT_EQ(t.item(uid)->rewardCount(), 0);
       }},
      {"5 stops at the first uid without a student", nullptr,
       ordSignal(5, {{"members", {kOrdBo, kOrdTeacher, kOrdCy}}, {"count", {2, 2, 2}}}, -1), true, {},
       [](ClassOrders& t) {
         EXPECT_EQ(t.item(kOrdBo)->rewardCount(), 2);
         EXPECT_EQ(t.item(kOrdCy)->rewardCount(), 0);
       }},
      {"7 drawing rights for students only", nullptr,
       ordSignal(7, {{"given", true}, {"members", {kOrdBo, kOrdTeacher}}}, kOrdTeacher), true, {},
       [](ClassOrders& t) {
         EXPECT_TRUE(t.item(kOrdBo)->paintAuth());
         EXPECT_FALSE(t.item(kOrdCy)->paintAuth());
       }},
      {"12 acquired 2: carousel off, no start uid",
       [](ClassOrders& t) {
         t.cc_->courseDataItem()->setCarouselSwitch(true);
         t.cc_->courseDataItem()->setCarouselStartUid("2000");
       },
       ordSignal(12, {{"trigger", kOrdTeacher}, {"acquired", 2}}, -1), true, {},
       [](ClassOrders& t) {
         EXPECT_FALSE(t.cc_->courseDataItem()->carouselSwitch());
         EXPECT_EQ(t.cc_->courseDataItem()->carouselStartUid(), "");
       }},
      {"12 acquired 1 names the trigger", nullptr, ordSignal(12, {{"trigger", kOrdTeacher}, {"acquired", 1}}, -1),
       true, {},
       [](ClassOrders& t) {
         EXPECT_TRUE(t.cc_->courseDataItem()->carouselSwitch());
         EXPECT_EQ(t.cc_->courseDataItem()->carouselStartUid(), "2000");
       }},
      // Senders: only the teacher, the assistant or the server give orders.
      {"1 from a student dropped", nullptr,
       ordSignal(1, {{"changedMembers", {kOrdMe}}, {"banned", true}}, kOrdBo), false, {},
       [&](ClassOrders& t) { EXPECT_EQ(mic(t, kOrdMe), QLUserDataItem::MIC_ON); }},
      {"3 from a student dropped", nullptr, ordSignal(3, {{"members", {kOrdMe}}, {"reason", 2}}, kOrdCy), false, {},
       [](ClassOrders& t) { EXPECT_EQ(t.cc_->courseEndReason(), 0); }},
      {"4 from a student dropped", nullptr, ordSignal(4, {{"reasonCode", 1}}, kOrdBo), false, {},
       [](ClassOrders& t) { EXPECT_EQ(t.cc_->courseEndReason(), 0); }},
      {"10 from the renamed student taken", nullptr,
       ordSignal(10, {{"uid", kOrdBo}, {"nickname", "Bobby"}}, kOrdBo), true, {},
       [](ClassOrders& t) { EXPECT_EQ(t.item(kOrdBo)->name(), "Bobby"); }},
      {"10 from a student renaming another dropped", nullptr,
       ordSignal(10, {{"uid", kOrdCy}, {"nickname", "X"}}, kOrdBo), false, {},
       [](ClassOrders& t) { EXPECT_EQ(t.item(kOrdCy)->name(), "Cy"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    resetStudents();
    if (c.before) c.before(*this);
    QSignalSpy nick(cc_, &QLClassManCtlController::memberNicknameModified);
    deliver(c.signal);
    EXPECT_EQ(reemitted_.size(), c.reemitted ? 1u : 0u);
    EXPECT_EQ(cm_->calls(), c.calls);
    if (c.check) c.check(*this);
  }
  // The ends above were hang-ups only: the class ends through the call.
  EXPECT_TRUE(endReasons_.empty());
}

// The teacher's or the assistant's uid gives orders only while it is in
// the call: a uid the call's member list does not hold (never joined, or
// left) is refused; the server needs no place in the call.
TEST_F(ClassOrders, OrdersNeedTheSenderInTheCall) {
  struct Case {
    const char* name;
    int64_t sender;
    int64_t leaves;  // a member that leaves the call before the order (0: none)
    bool taken;
  };
  const Case cases[] = {
      {"teacher in the call", kOrdTeacher, 0, true},
      {"teacher that left", kOrdTeacher, kOrdTeacher, false},
      {"assistant in the call", kOrdAssistant, 0, true},
      {"assistant that left", kOrdAssistant, kOrdAssistant, false},
      {"teacher while the assistant left", kOrdTeacher, kOrdAssistant, true},
      {"server with the teacher gone", -1, kOrdTeacher, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    enterClass();
    if (c.leaves != 0) {
      const int64_t uid = c.leaves;
      cm_->callBack([&](ZRMCallManagerDelegate& d) { d.onMemberLeave(&uid, 1, kOrdSession); });
      ASSERT_TRUE(qortest::waitFor([&] { return !cc_->isInCall(uid); }));
      qortest::drainEvents();
    }
    resetStudents();
    deliver(ordSignal(1, {{"changedMembers", {kOrdMe}}, {"banned", true}}, c.sender));
    EXPECT_EQ(item(kOrdMe)->micState(), c.taken ? QLUserDataItem::MIC_OFF : QLUserDataItem::MIC_ON);
    EXPECT_EQ(cm_->calls(), c.taken ? std::vector<std::string>{"mute 1"} : std::vector<std::string>{});
    deliver(ordSignal(4, {{"reasonCode", 1}}, c.sender));
    EXPECT_EQ(cm_->count("hangup"), c.taken ? 1u : 0u);
  }
}

TEST_F(ClassOrders, ServerEndOrderEndsTheClassWithItsReason) {
  enterClass();
  deliver(ordSignal(4, {{"reasonCode", 1}}, -1));
  EXPECT_EQ(cm_->count("hangup"), 1u);
  // The library ends the call it was asked to hang up.
  cm_->callBack([](ZRMCallManagerDelegate& d) { d.onCallEnd(kOrdSession, 0); });
  ASSERT_TRUE(qortest::waitFor([&] { return !endReasons_.empty(); }));
  EXPECT_EQ(endReasons_, std::vector<int>{3});
}

// The stage order: time order, speaker first, model rebuilt on change only.
TEST_F(ClassOrders, StageOrderKeepsTimeOrderAndPutsTheSpeakerFirst) {
  enterClass();
  QSignalSpy refreshed(cc_, &QLClassManCtlController::stageMembersRefreshed);
  item(kOrdTeacher)->setIsOnStage(true);
  deliver(ordSignal(6, {{"eventTime", 100}, {"speaker", kOrdCy}, {"members", {kOrdBo, kOrdCy}}, {"stage", 3}}, -1));
  EXPECT_EQ(cc_->getStageMemberUids(), (QStringList{"2003", "2002"}));
  ASSERT_EQ(refreshed.count(), 1);
  EXPECT_EQ(refreshed.at(0).at(0).toStringList(), (QStringList{"2003", "2002"}));
  EXPECT_EQ(app_->getClassroomSession()->speakerUid(), kOrdCy);
  EXPECT_TRUE(item(kOrdBo)->isOnStage());
  EXPECT_EQ(item(kOrdBo)->stageRefreshStrategy(), 3);
  EXPECT_FALSE(item(kOrdTeacher)->isOnStage());
  EXPECT_FALSE(item(kOrdMe)->isOnStage());
  ASSERT_EQ(QLClassManCtlTestAccess::stageModelCount(*cc_), 2);
  EXPECT_EQ(QLClassManCtlTestAccess::stageModelAt(*cc_, 0), item(kOrdCy));

  // The same list again: no refresh, no rebuild. An equal time is taken.
  deliver(ordSignal(6, {{"eventTime", 100}, {"speaker", kOrdCy}, {"members", {kOrdCy, kOrdBo}}}, -1));
  EXPECT_EQ(refreshed.count(), 1);
  // An older one changes nothing, not even the speaker.
  deliver(ordSignal(6, {{"eventTime", 99}, {"speaker", 0}, {"members", {kOrdMe}}}, -1));
  EXPECT_EQ(refreshed.count(), 1);
  EXPECT_EQ(app_->getClassroomSession()->speakerUid(), kOrdCy);
  EXPECT_FALSE(item(kOrdMe)->isOnStage());
  EXPECT_EQ(QLClassManCtlTestAccess::lastStageEventTime(*cc_), 100);
  // Without a time it is taken; a speaker of the wrong type counts as none.
  deliver(ordSignal(6, {{"speaker", "x"}, {"members", {kOrdMe}}}, -1));
  EXPECT_EQ(cc_->getStageMemberUids(), QStringList{"2001"});
  EXPECT_EQ(app_->getClassroomSession()->speakerUid(), 0);
  EXPECT_FALSE(item(kOrdCy)->isOnStage());
  EXPECT_EQ(reemitted_.size(), 4u);
}

// The assistant order moves the role between two items.
TEST_F(ClassOrders, AssistantOrderHandsTheRoleOver) {
  enterClass();
  QSignalSpy setted(cc_, &QLClassManCtlController::assistantSetted);
  QLUserDataItem* old = item(kOrdAssistant);
  QLUserDataItem* bo = item(kOrdBo);
  deliver(ordSignal(14,
                    {{"oldAssistant", kOrdAssistant},
                     {"newAssistant", kOrdBo},
                     {"carouselStatus", true},
                     {"carouselMember", kOrdTeacher}},
                    -1));
  ASSERT_EQ(setted.count(), 1);
  EXPECT_EQ(cc_->assistantDataItem(), bo);
  EXPECT_EQ(bo->userRole(), QLUserDataItem::ROLE_ASSISTANT);
  EXPECT_TRUE(bo->paintAuth());
  EXPECT_EQ(old->userRole(), QLUserDataItem::ROLE_STUDENT);
  EXPECT_TRUE(cc_->studentDataItemList().contains(old));
  EXPECT_FALSE(cc_->studentDataItemList().contains(bo));
  EXPECT_EQ(app_->getClassroomSession()->assistUid(), kOrdBo);
  EXPECT_TRUE(cc_->courseDataItem()->carouselSwitch());
  EXPECT_EQ(cc_->courseDataItem()->carouselStartUid(), "2000");
  // The new assistant now gives orders; the old one does not.
  deliver(ordSignal(7, {{"given", true}, {"members", {kOrdCy}}}, kOrdAssistant));
  EXPECT_FALSE(item(kOrdCy)->paintAuth());
  deliver(ordSignal(7, {{"given", true}, {"members", {kOrdCy}}}, kOrdBo));
  EXPECT_TRUE(item(kOrdCy)->paintAuth());
}

// Parameters of the wrong type or missing change nothing; the class end
// still hangs up; the order is still re-emitted.
TEST_F(ClassOrders, MalformedOrdersChangeNothing) {
  enterClass();
  struct Case {
    int event;
    json info;
  };
  const Case cases[] = {
      {1, {{"banned", true}}},                                          // no changedMembers
      {1, {{"changedMembers", {kOrdMe}}, {"banned", 1}}},               // number for a bool
      {1, {{"changedMembers", {"2001"}}, {"banned", true}}},            // text uids
      {2, {{"changedMembers", {kOrdMe}}}},                              // banned required
      {3, {{"members", kOrdMe}, {"reason", 1}}},                        // not an array
      {5, {{"members", {kOrdBo}}}},                                     // no counts
      {5, {{"members", {kOrdBo}}, {"count", {"3"}}}},                   // text count
      {6, {{"eventTime", "late"}, {"members", {kOrdMe}}}},              // text time
      {7, {{"given", "yes"}, {"members", {kOrdBo}}}},                   // text flag
      {10, {{"uid", kOrdMe}, {"nickname", 5}}},                         // number name
      {12, {{"acquired", true}}},                                       // bool for int
      {14, {{"newAssistant", "2002"}}},                                 // text uid
      {1, json::array({1, 2})},                                         // info not an object
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.info.dump());
    resetStudents();
    deliver(ordSignal(c.event, c.info, kOrdTeacher));
    EXPECT_EQ(reemitted_.size(), 1u);
    EXPECT_TRUE(cm_->calls().empty());
    for (int64_t uid : {kOrdMe, kOrdBo}) {
      EXPECT_EQ(item(uid)->micState(), QLUserDataItem::MIC_ON);
      EXPECT_EQ(item(uid)->cameraState(), QLUserDataItem::CAMERA_ON);
      EXPECT_EQ(item(uid)->rewardCount(), 0);
      EXPECT_FALSE(item(uid)->paintAuth());
      EXPECT_FALSE(item(uid)->isOnStage());
    }
    EXPECT_EQ(item(kOrdMe)->name(), "Me");
    EXPECT_FALSE(cc_->courseDataItem()->carouselSwitch());
    EXPECT_EQ(cc_->assistantDataItem(), item(kOrdAssistant));
  }
  deliver(ordSignal(4, {{"reasonCode", json::object()}}, kOrdTeacher));
  EXPECT_EQ(cm_->count("hangup"), 1u);
  // No option, or an event of another type: event 0, re-emitted only.
  ZRMCustomSignal bare = ordSignal(1, {{"changedMembers", {kOrdMe}}, {"banned", true}}, kOrdTeacher);
  bare.option = nullptr;
  resetStudents();
  deliver(bare);
  bare.option = std::make_shared<json>(json{{"event", "1"}});
  deliver(bare);
  EXPECT_EQ(reemitted_.size(), 2u);
  EXPECT_EQ(item(kOrdMe)->micState(), QLUserDataItem::MIC_ON);
}

// The four bodies this client sends, read back from the frames: exactly the
// form the other clients and the class pages parse.
TEST_F(ClassOrders, SentBodiesMatchTheirGoldenText) {
  enterClass();
  // The body's own keys of a frame (the envelope adds its fields beside them).
  auto body = [](const std::string& frame) {
    const json f = json::parse(frame, nullptr, false);
    json b = json::object();
    for (const char* k : {"a", "b", "c", "p", "wid"})
      if (f.is_object() && f.contains(k)) b[k] = f[k];
    return b.dump();
  };
  auto sent = [&](const std::function<void()>& op) {
    cm_->clearFrames();
    op();
    const auto frames = cm_->frames();
    return frames.size() == 1 ? body(frames[0]) : std::string("frames: ") + std::to_string(frames.size());
  };
  EXPECT_EQ(sent([&] { cc_->notifyHungupState(true); }), R"({"a":"rh","b":1,"c":"rh","p":{"handUp":1},"wid":"123"})");
  EXPECT_TRUE(item(kOrdMe)->handup());
  EXPECT_EQ(sent([&] { cc_->notifyHungupState(false); }), R"({"a":"rh","b":1,"c":"rh","p":{"handUp":0},"wid":"123"})");
  EXPECT_FALSE(item(kOrdMe)->handup());
  EXPECT_EQ(sent([&] { QLClassManCtlTestAccess::notifyPaintAuthorState(*cc_, true); }),
            R"({"a":"power","b":0,"c":"im","p":{"status":true},"wid":"123"})");
  EXPECT_EQ(sent([&] { cc_->sendDesktopShareSeatAreaVisibleState(true); }),
            R"({"a":"sw","b":1,"c":"ds","p":null,"wid":80900})");
  EXPECT_EQ(sent([&] { cc_->sendDesktopShareSeatAreaVisibleState(false); }),
            R"({"a":"hw","b":1,"c":"ds","p":null,"wid":80900})");
  EXPECT_FALSE(cc_->seatAreaInDesktopVisible());
  EXPECT_EQ(cc_->packSeatAreaInDesktopProtocol(true, false), R"({"a":"sw","b":0,"c":"ds","p":null,"wid":80900})");
  // Back to seat is the teacher's or the assistant's: a student sends nothing.
  EXPECT_EQ(sent([&] { cc_->requestAllBackSeatArea(); }), "frames: 0");
  item(kOrdMe)->setUserRole(QLUserDataItem::ROLE_TEACHER);
  item(kOrdBo)->setInBoard(true);
  EXPECT_EQ(sent([&] { cc_->requestAllBackSeatArea(); }),
            R"({"a":"rw","c":"video","p":{"f":5,"tHeight":0,"tWidth":0,"tx":0,"ty":0,"uid":"","uids":[]}})");
  EXPECT_FALSE(item(kOrdBo)->inBoard());
  // Without a session nothing is sent.
  app_->getClassroomSession()->setSessionId(-1);
  EXPECT_EQ(sent([&] { cc_->notifyHungupState(true); }), "frames: 0");
}

// App commands handed to the class controller's receiver on a library
// thread, through the registry as the library delivers them.
TEST_F(ClassOrders, ReceivedCommandsMoveHandsAndTheSeatArea) {
  enterClass();
  QSignalSpy forwarded(cc_, &QLClassManCtlController::appProtocolReceived);
  QSignalSpy seat(cc_, &QLClassManCtlController::seatAreaInDesktopVisibleBeSynced);
  struct Case {
    const char* text;
    int64_t sender;
    int seat;      // -1 none, else the visibility
    int64_t hand;  // the student whose hand is up afterwards, 0 none
  };
  const Case cases[] = {
      {R"({"c":"ds","a":"sw"})", kOrdTeacher, 1, 0},
      {R"({"c":"ds","a":"hw","wid":80900})", kOrdTeacher, 0, 0},
      {R"({"c":"ds","a":"hw","wid":1})", kOrdTeacher, -1, 0},
      {R"({"c":"ds","a":"hw","wid":"80900"})", kOrdTeacher, -1, 0},
      {R"({"a":"rh","p":{"handUp":true},"remote":{"uid":"2002"}})", kOrdBo, -1, kOrdBo},
      {R"({"a":"rh","c":"rh","p":{"handUp":1},"remote":{"uid":"2003"},"wid":"123"})", kOrdCy, -1, kOrdCy},
      {R"({"a":"rh","p":{"handUp":1},"remote":{"uid":"2000"}})", kOrdTeacher, -1, 0},  // not a student
      {R"({"a":"rh","p":{"handUp":1},"remote":{"uid":"2002"}})", kOrdCy, -1, 0},       // forged
      {R"({"a":"rh","p":{"handUp":"1"},"remote":{"uid":"2002"}})", kOrdBo, -1, 0},     // wrong type
      // Numbers past the integer types are bad fields, not undefined casts.
      {R"({"a":"rh","p":{"handUp":1e300},"remote":{"uid":"2002"}})", kOrdBo, -1, 0},
      {R"({"a":"rh","p":{"handUp":1.5},"remote":{"uid":"2002"}})", kOrdBo, -1, kOrdBo},
      {R"({"c":"ds","a":"hw","wid":-1e19})", kOrdTeacher, -1, 0},
      {R"({"c":"ds","a":"hw","wid":1e300})", kOrdTeacher, -1, 0},
      {R"({"c":"chat","a":"msg","p":{"t":"hi"}})", kOrdBo, -1, 0},
      {"not json", kOrdBo, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    for (int64_t uid : {kOrdBo, kOrdCy}) item(uid)->setHandup(false);
    item(kOrdTeacher)->setHandup(false);
    forwarded.clear();
    seat.clear();
    const QString text = QString::fromUtf8(c.text);
    std::thread lib([&] { QLWebNativeCallerManager::instance()->dispatchProtocol(text, c.sender); });
    lib.join();
    ASSERT_TRUE(qortest::waitFor([&] { return forwarded.count() >= 1; }));
    qortest::drainEvents();
    ASSERT_EQ(forwarded.count(), 1);
    EXPECT_EQ(forwarded.at(0).at(0).toString(), text);
    if (c.seat < 0) {
      EXPECT_EQ(seat.count(), 0);
    } else {
      ASSERT_EQ(seat.count(), 1);
      EXPECT_EQ(seat.at(0).at(0).toBool(), c.seat == 1);
      EXPECT_EQ(cc_->seatAreaInDesktopVisible(), c.seat == 1);
    }
    for (int64_t uid : {kOrdBo, kOrdCy}) EXPECT_EQ(item(uid)->handup(), uid == c.hand) << uid;
    EXPECT_FALSE(item(kOrdTeacher)->handup());
    EXPECT_EQ(cc_->handupStudentsListModel()->count(), c.hand ? 1 : 0);
  }
  // A lowered hand leaves the list.
  std::thread lib([] {
    QLWebNativeCallerManager::instance()->dispatchProtocol(
        R"({"a":"rh","p":{"handUp":1},"remote":{"uid":"2002"}})", kOrdBo);
    QLWebNativeCallerManager::instance()->dispatchProtocol(
        R"({"a":"rh","p":{"handUp":0},"remote":{"uid":"2002"}})", kOrdBo);
  });
  lib.join();
  ASSERT_TRUE(qortest::waitFor([&] { return forwarded.count() >= 3; }));
  qortest::drainEvents();
  EXPECT_FALSE(item(kOrdBo)->handup());
  EXPECT_EQ(cc_->handupStudentsListModel()->count(), 0);
}

}  // namespace
