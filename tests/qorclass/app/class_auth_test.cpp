// Join approval and the in-class bubbles: the student's polling on a timer
// seam against the loopback application server, the teacher's application
// list fed by custom signals from a recording call manager's thread and by
// the join reply's document, and the bubble stack on a driven tick.
#include <gtest/gtest.h>

#include <QPointer>
#include <QSignalSpy>
#include <functional>
#include <nlohmann/json.hpp>
#include <vector>

#include "qorclass/QLAppController.h"
#include "qorclass/api/api_test_support.h"
#include "qorclass/classmanagecontrol/QLClassManCtlController.h"
#include "qorclass/classmanagecontrol/QLClassroomSession.h"
#include "qorclass/classmanagecontrol/QLUserDataItem.h"
#include "qorclass/classmanagecontrol/classroomauth/QLClassAuth.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "qorclass/utils/QLTimers.h"
#include "qorclass/utils/notifies/QLClassInnerNotifies.h"
#include "support/call_manager_fake.h"

using apitest::server;
using nlohmann::json;

namespace {

constexpr int64_t kAuthSession = 7001;
constexpr int64_t kAuthTeacher = 3000;
constexpr int64_t kAuthAssistant = 3009;
const std::string kAuthState = "/edu_appserver/classroom/auditState/7001";
const std::string kAuthCancel = "/edu_appserver/classroom/auditCancel/7001";
const std::string kAuthAudit = "/edu_appserver/classroom/audit";
const std::string kAuthSwitch = "/edu_appserver/classroom/auditStateChange";

// Timers of the controllers, run only when the test says so.
struct AuthTimers {
  struct Pending {
    int ms;
    QPointer<QObject> context;
    QLTimers::Task task;
  };
  std::vector<Pending> pending;
  AuthTimers() {
    QLTimers::setScheduler([this](int ms, QObject* ctx, QLTimers::Task t) { pending.push_back({ms, ctx, std::move(t)}); });
  }
  ~AuthTimers() { QLTimers::setScheduler(nullptr); }
  // Fires every timer set so far; their count.
  size_t fire() {
    auto now = std::move(pending);
    pending.clear();
    for (auto& p : now)
      if (p.context) p.task();
    return now.size();
  }
};

ZRMCustomSignal authSignal(int event, const json& info, int64_t from = -1, int64_t session = kAuthSession) {
  ZRMCustomSignal s;
  s.fromUid = from;
  s.sessionId = session;
  s.option = std::make_shared<json>(json{{"event", event}});
  s.info = std::make_shared<json>(info);
  return s;
}

class ClassAuth : public ::testing::Test {
 public:
  void SetUp() override {
    apitest::freshCase();
    QLCallMgr::destroyInstance();
    cm_ = std::make_shared<hxtest::RecordingCallManager>();
    QLCallMgr::setKitFactory([cm = cm_] { return std::unique_ptr<HXKit>(new hxtest::RecordingKit(cm)); });
    server().script("POST", apitest::kClientReport, apitest::ok());
    app_ = std::make_unique<QLAppController>(QLEnum::StartupManual);
    QLAppController::Hooks h;
    h.showToast = [](const QString&) {};
    app_->setHooks(h);
    cc_ = app_->classManCtlController();
    session_ = app_->getClassroomSession();
    session_->setSessionId(kAuthSession);
    session_->setTeacherUid(kAuthTeacher);
    session_->setAssistUid(kAuthAssistant);
    audit_ = app_->classAuthAuditCtrler();
    apply_ = app_->classAuthApplyCtrler();
  }
  void TearDown() override {
    app_.reset();
    QLCallMgr::destroyInstance();
    QLCallMgr::setKitFactory(nullptr);
  }
  // The class data prepared for me in the given role.
  void prepare(int64_t me, int role) {
    QLAccount::instance()->setUid(me);
    server().script("GET", "/edu_appserver/classroom/state/7001", apitest::ok(R"({"teacher":3000})"));
    server().script("GET", "/edu_appserver/classroom/members/7001/" + std::to_string(me),
                    apitest::ok(R"({"roleType":)" + std::to_string(role) + "}"));
    QSignalSpy prepared(cc_, &QLClassManCtlController::classDataPrepared);
    cc_->joinClass();
    ASSERT_TRUE(qortest::waitFor([&] { return prepared.count() == 1; }));
    app_->addDelegatesToCallManager();
  }
  void deliver(const ZRMCustomSignal& s) {
    cm_->callBack([&](ZRMCallManagerDelegate& d) { d.onReceiveCustomSignal(s); });
    qortest::drainEvents();
  }
  QStringList uids() const {
    QStringList out;
    for (auto* i : audit_->applyDataItems()) out << i->uid();
    return out;
  }

  std::shared_ptr<hxtest::RecordingCallManager> cm_;
  std::unique_ptr<QLAppController> app_;
  QLClassManCtlController* cc_ = nullptr;
  std::shared_ptr<QLClassroomSession> session_;
  QLClassAuthAuditController* audit_ = nullptr;
  QLClassAuthApplyController* apply_ = nullptr;
};

// The student's wait for the decision: one request, then the next 1000 ms
// after each answer, until an answer that is not "still waiting".
TEST_F(ClassAuth, PollingFollowsEachAnswer) {
  AuthTimers timers;
  QSignalSpy finals(apply_, &QLClassAuthApplyController::auditResultPollingResp);
  struct Case {
    const char* name;
    qortest::AppReply reply;
    bool restarts;  // the timer runs again, nothing emitted
    int http;
    int ret;
  };
  const Case cases[] = {
      {"(200, 0) waits again", apitest::ok(R"({"status":0})"), true, 0, 0},
      {"(200, 1) is final", apitest::ok(R"({"status":1})"), false, 200, 1},
      {"(200, 3) class closed", apitest::ok(R"({"status":3})"), false, 200, 3},
      {"200 without status", apitest::ok("{}"), false, 200, -1},
      {"status of the wrong type", apitest::ok(R"({"status":"0"})"), false, 200, -1},
      // 2^32 + 1 is no audit state, not state 1 cut from it.
      {"status past int", apitest::ok(R"({"status":4294967297})"), false, 200, -1},
      {"500", apitest::reply(200, apitest::envelope(500)), false, 500, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server().reset();
    server().script("POST", kAuthState, c.reply);
    finals.clear();
    timers.pending.clear();
    ASSERT_TRUE(apply_->startPollingAuditResult());
    ASSERT_TRUE(apitest::waitArrived(kAuthState, 1));
    if (c.restarts) {
      ASSERT_TRUE(qortest::waitFor([&] { return apply_->pollTimerActive(); }));
      ASSERT_EQ(timers.pending.size(), 1u);
      EXPECT_EQ(timers.pending[0].ms, 1000);
      EXPECT_FALSE(apply_->startPollingAuditResult());  // the timer runs
      EXPECT_EQ(finals.count(), 0);
      // The timer's expiry polls once more.
      server().script("POST", kAuthState, apitest::ok(R"({"status":2})"));
      timers.fire();
      ASSERT_TRUE(qortest::waitFor([&] { return finals.count() == 1; }));
      EXPECT_EQ(server().countFor(kAuthState), 2u);
      EXPECT_EQ(finals.at(0).at(1).toInt(), 2);
    } else {
      ASSERT_TRUE(qortest::waitFor([&] { return finals.count() == 1; }));
      EXPECT_EQ(finals.at(0).at(0).toInt(), c.http);
      EXPECT_EQ(finals.at(0).at(1).toInt(), c.ret);
      EXPECT_FALSE(apply_->pollTimerActive());
      EXPECT_TRUE(timers.pending.empty());
      qortest::drainEvents();
      EXPECT_EQ(server().countFor(kAuthState), 1u);
    }
  }

  // A start while a poll is in flight sends a second one. (The second is
  // answered finally, so the test knows when both answers are in.)
  server().reset();
  server().script("POST", kAuthState, {apitest::ok(R"({"status":0})"), apitest::ok(R"({"status":1})")});
  server().closeGate();
  finals.clear();
  ASSERT_TRUE(apply_->startPollingAuditResult());
  ASSERT_TRUE(apitest::waitArrived(kAuthState, 1));
  EXPECT_TRUE(apply_->startPollingAuditResult());
  ASSERT_TRUE(apitest::waitArrived(kAuthState, 2));
  server().openGate();
  ASSERT_TRUE(qortest::waitFor([&] { return apply_->pollTimerActive() && finals.count() == 1; }));
  // Withdrawal stops the timer: its expiry sends nothing.
  server().script("POST", kAuthCancel, apitest::ok());
  QSignalSpy canceled(apply_, &QLClassAuthApplyController::auditApplyCancelResp);
  ASSERT_TRUE(apply_->cancelAuditApply());
  EXPECT_FALSE(apply_->pollTimerActive());
  ASSERT_TRUE(qortest::waitFor([&] { return canceled.count() == 1; }));
  EXPECT_EQ(canceled.at(0).at(0).toInt(), 200);
  const size_t polls = server().countFor(kAuthState);
  timers.fire();
  qortest::drainEvents();
  EXPECT_EQ(server().countFor(kAuthState), polls);

  // A poll answered "still waiting" after the withdrawal: the timer stays
  // off, so the next application's box can start polling at once.
  server().reset();
  server().script("POST", kAuthState, apitest::ok(R"({"status":0})"));
  server().script("POST", kAuthCancel, apitest::ok());
  server().closeGate();
  finals.clear();
  timers.pending.clear();
  ASSERT_TRUE(apply_->startPollingAuditResult());
  ASSERT_TRUE(apitest::waitArrived(kAuthState, 1));
  ASSERT_TRUE(apply_->cancelAuditApply());
  ASSERT_TRUE(apitest::waitArrived(kAuthCancel, 1));
  server().openGate();
  ASSERT_TRUE(qortest::waitFor([&] { return canceled.count() == 2; }));
  qortest::drainEvents();
  EXPECT_FALSE(apply_->pollTimerActive());
  EXPECT_TRUE(timers.pending.empty());
  EXPECT_EQ(finals.count(), 0);
  server().script("POST", kAuthState, apitest::ok(R"({"status":2})"));
  ASSERT_TRUE(apply_->startPollingAuditResult());
  ASSERT_TRUE(qortest::waitFor([&] { return finals.count() == 1; }));
  EXPECT_EQ(finals.at(0).at(1).toInt(), 2);

  // A held join names its class: polling and withdrawal ask about that one,
  // not the class the session last held.
  server().reset();
  const std::string heldState = apitest::appPath("classroom/auditState/7002");
  const std::string heldCancel = apitest::appPath("classroom/auditCancel/7002");
  server().script("POST", heldState, apitest::ok(R"({"status":1})"));
  server().script("POST", heldCancel, apitest::ok());
  session_->setTargetSessionId(7002);
  finals.clear();
  ASSERT_TRUE(apply_->startPollingAuditResult());
  ASSERT_TRUE(qortest::waitFor([&] { return finals.count() == 1; }));
  EXPECT_EQ(finals.at(0).at(1).toInt(), 1);
  ASSERT_TRUE(apply_->cancelAuditApply());
  ASSERT_TRUE(qortest::waitFor([&] { return canceled.count() == 3; }));
  EXPECT_EQ(server().countFor(heldState), 1u);
  EXPECT_EQ(server().countFor(heldCancel), 1u);
  EXPECT_EQ(server().countFor(kAuthState) + server().countFor(kAuthCancel), 0u);
}

// The teacher's application list and the approval switch.
TEST_F(ClassAuth, ApplicationsFollowSignalsDocumentsAndDecisions) {
  session_->setPendingAuditMembersData(std::make_shared<json>(
      json::parse(R"([{"uid":41,"nickname":"Ann","account":"a@x"},{"nickname":"no uid"},{"uid":0},)"
                  R"({"uid":"42"},{"uid":43,"nickname":"Ben"}])")));
  prepare(kAuthTeacher, 1);
  ASSERT_TRUE(qortest::waitFor([&] { return audit_->applyDataItemCount() == 2; }));
  EXPECT_EQ(uids(), (QStringList{"41", "43"}));
  EXPECT_EQ(audit_->applyDataItems()[0]->displayAccount(), "a@x");

  QSignalSpy received(audit_, &QLClassAuthAuditController::authApplyReceived);
  deliver(authSignal(11, {{"apply", 1}, {"uid", 44}, {"nickname", "Cy"}}));
  deliver(authSignal(11, {{"apply", 1}, {"uid", 44}, {"nickname", "Cy"}}));
  EXPECT_EQ(received.count(), 1);
  EXPECT_EQ(uids(), (QStringList{"41", "43", "44"}));
  QSignalSpy accepted(audit_, &QLClassAuthAuditController::authApplyAccepted);
  deliver(authSignal(11, {{"apply", 2}, {"uid", 99}}));
  EXPECT_EQ(accepted.count(), 0);
  deliver(authSignal(11, {{"apply", 2}, {"uid", 43}}));
  EXPECT_EQ(accepted.count(), 1);
  deliver(authSignal(11, {{"apply", 0}, {"uid", 41}}));
  EXPECT_EQ(uids(), QStringList{"44"});
  // Wrong types and senders other than teacher, assistant and server.
  deliver(authSignal(11, {{"apply", "1"}, {"uid", 45}}));
  deliver(authSignal(11, {{"apply", 1}, {"uid", "45"}}));
  deliver(authSignal(11, {{"apply", 1}, {"uid", 46}}, 3500));
  deliver(authSignal(13, {{"control", 1}}, 3500));
  deliver(authSignal(13, {{"control", true}}));
  EXPECT_EQ(uids(), QStringList{"44"});
  EXPECT_FALSE(audit_->auditSwitch());
  deliver(authSignal(13, {{"control", 1}}));
  EXPECT_TRUE(audit_->auditSwitch());
  // Another session's end keeps the list.
  emit cc_->courseEnd("999", 3);
  EXPECT_EQ(uids(), QStringList{"44"});

  // Decisions: 200 and 976 remove; a refusal keeps the application.
  struct Decision {
    int status;
    bool removed;
  };
  for (const Decision d : {Decision{500, false}, Decision{0, false}, Decision{976, true}}) {
    SCOPED_TRACE(d.status);
    if (d.status == 0)
      server().script("POST", kAuthAudit, qortest::AppReply{200, "", "application/json", "", true});
    else
      server().script("POST", kAuthAudit, apitest::reply(200, apitest::envelope(d.status)));
    QSignalSpy resp(audit_, &QLClassAuthAuditController::auditResp);
    audit_->requestAudit("44", true);
    ASSERT_TRUE(qortest::waitFor([&] { return resp.count() == 1; }));
    EXPECT_EQ(resp.at(0).at(0).toInt(), d.status);
    EXPECT_EQ(uids().isEmpty(), d.removed);
  }
  const auto bodies = server().requestsFor(kAuthAudit);
  ASSERT_FALSE(bodies.empty());
  EXPECT_EQ(json::parse(bodies.back().body), json::parse(R"({"control":1,"sessionId":7001,"uid":44})"));

  // A refused switch reads true until the reply, then false again.
  QSignalSpy switched(audit_, &QLClassAuthAuditController::auditSwitchChanged);
  session_->setAuditSwitch(false);
  switched.clear();
  server().script("POST", kAuthSwitch, apitest::reply(200, apitest::envelope(500)));
  server().closeGate();
  QSignalSpy switchResp(audit_, &QLClassAuthAuditController::classAuditStateSwitchResp);
  audit_->requestSwitchClassroomAuditState(true);
  EXPECT_TRUE(audit_->auditSwitch());
  ASSERT_TRUE(apitest::waitArrived(kAuthSwitch, 1));
  server().openGate();
  ASSERT_TRUE(qortest::waitFor([&] { return switchResp.count() == 1; }));
  EXPECT_FALSE(audit_->auditSwitch());
  EXPECT_EQ(switched.count(), 2);
  EXPECT_EQ(switchResp.at(0).at(0).toInt(), 500);

  // The class ends: the list empties.
  deliver(authSignal(11, {{"apply", 1}, {"uid", 47}}));
  emit cc_->courseEnd("7001", 3);
  EXPECT_EQ(audit_->applyDataItemCount(), 0);
}

// Event 14: the assistant keeps the handed-over list, the teacher loads and
// clears it; a document of the wrong type changes nothing.
TEST_F(ClassAuth, AssistantHandOverListsForTheAssistantOnly) {
  const json members = json::parse(R"([{"uid":51,"nickname":"Dee"},{"uid":52}])");
  struct Case {
    int64_t me;
    int role;
    int count;
  };
  for (const Case c : {Case{kAuthTeacher, 1, 0}, Case{kAuthAssistant, 3, 2}}) {
    SCOPED_TRACE(c.role);
    prepare(c.me, c.role);
    QSignalSpy cleared(audit_, &QLClassAuthAuditController::authApplyWillCleared);
    deliver(authSignal(14, {{"auditStatus", true}, {"auditMember", members}}));
    EXPECT_TRUE(audit_->auditSwitch());
    EXPECT_EQ(audit_->applyDataItemCount(), c.count);
    EXPECT_EQ(cleared.count(), c.role == 1 ? 2 : 0);
    deliver(authSignal(14, {{"auditStatus", "yes"}, {"auditMember", members}}));
    EXPECT_TRUE(audit_->auditSwitch());
    EXPECT_EQ(audit_->applyDataItemCount(), c.count);
    emit cc_->courseEnd("7001", 3);
  }
}

// The bubble stack on a driven tick.
TEST(ClassNotifies, StackKeepsItsLimitsLivesAndOrder) {
  using M = QLClassInnerNotifiesManager;
  auto texts = [](M& m) {
    QStringList out;
    for (auto* b : m.bubbles()) out << QString::number(b->msgType()) + ":" + b->msgText();
    return out;
  };
  auto ticks = [](M& m, int n) {
    for (int i = 0; i < n; ++i) m._messageTimeout();
  };
  {
    SCOPED_TRACE("six ordinary bubbles keep five");
    M m(nullptr, false);
    for (int i = 0; i < 6; ++i) m.appendMessage(1, QString("m%1").arg(i));
    EXPECT_EQ(texts(m), (QStringList{"1:m5", "1:m4", "1:m3", "1:m2", "1:m1"}));
    ticks(m, 8);  // 4000 ms
    EXPECT_TRUE(m.bubbles().isEmpty());
  }
  {
    SCOPED_TRACE("a pinned application bubble stays on top");
    M m(nullptr, false);
    m.notifyClassInnerMessage(6, "apply 1", true);
    m.appendMessage(1, "teacher in");
    m.notifyClassInnerMessage(6, "apply 2", true);
    EXPECT_EQ(texts(m), (QStringList{"6:apply 2", "1:teacher in"}));
    m.appendMessage(2, "teacher out");
    EXPECT_EQ(texts(m), (QStringList{"6:apply 2", "2:teacher out", "1:teacher in"}));
    // The same message again moves, no animation.
    QSignalSpy anim(&m, &M::isRunAnimationChanged);
    m.appendMessage(1, "teacher in");
    EXPECT_EQ(texts(m), (QStringList{"6:apply 2", "1:teacher in", "2:teacher out"}));
    EXPECT_FALSE(m.isRunAnimation());
    ticks(m, 40);
    EXPECT_EQ(texts(m), QStringList{"6:apply 2"});
    m.notifyClassInnerMessage(6, QString(), false);
    EXPECT_TRUE(m.bubbles().isEmpty());
  }
  {
    SCOPED_TRACE("four hands give one counting bubble");
    M m(nullptr, false);
    const QString count4 = M::tr("举手:%1人").arg(4);
    for (int i = 1; i <= 4; ++i) m.notifyClassInnerMessage(0, QString("s%1").arg(i), true, QString::number(i));
    EXPECT_EQ(texts(m), QStringList{"3:" + count4});
    m.notifyClassInnerMessage(0, "s2", false, "2");
    EXPECT_EQ(texts(m), QStringList{"3:" + M::tr("举手:%1人").arg(3)});
    for (const char* k : {"1", "3"}) m.notifyClassInnerMessage(0, "s", false, k);
    EXPECT_EQ(texts(m), QStringList{"3:" + M::tr("举手:%1人").arg(1)});
    m.notifyClassInnerMessage(0, "s4", false, "4");
    EXPECT_TRUE(m.bubbles().isEmpty());
  }
  {
    SCOPED_TRACE("a hand up 20 s leaves; two students of one name keep two bubbles");
    M m(nullptr, false);
    m.notifyClassInnerMessage(0, "Sam", true, "61");
    m.notifyClassInnerMessage(0, "Sam", true, "62");
    EXPECT_EQ(texts(m), (QStringList{"0:Sam", "0:Sam"}));
    m.notifyClassInnerMessage(0, "Sam", false, "61");
    EXPECT_EQ(texts(m), QStringList{"0:Sam"});
    EXPECT_EQ(m.bubbles()[0]->key(), "62");
    ticks(m, 39);
    EXPECT_EQ(m.bubbles().size(), 1);
    ticks(m, 1);
    EXPECT_TRUE(m.bubbles().isEmpty());
  }
  {
    SCOPED_TRACE("the blackboard bubble changes in place");
    M m(nullptr, false);
    m.appendMessage(1, "teacher in");
    m.notifyClassInnerMessage(4);
    m.appendMessage(2, "teacher out");
    m.notifyClassInnerMessage(5);
    EXPECT_EQ(texts(m), (QStringList{"2:teacher out", "5:" + M::tr("黑板禁用"), "1:teacher in"}));
  }
}

// A hand raised before the member's details arrived: the bubble takes the
// name once it comes, only for that student and only while the hand is up.
TEST(ClassNotifies, HandBubbleTakesTheNameThatComesAfterTheHand) {
  QLClassInnerNotifiesManager m(nullptr, false);
  QLMessageNotifyCaller caller(&m);
  auto texts = [&m] {
    QStringList out;
    for (auto* b : m.bubbles()) out << QString::number(b->msgType()) + ":" + b->msgText();
    return out.join(" | ").toStdString();
  };
  QLUserDataItem early(QLUserDataItem::ROLE_STUDENT);
  early.setUid("880082");
  QLUserDataItem known(QLUserDataItem::ROLE_STUDENT);
  known.setUid("880083");
  known.setName("Student K");
  for (QLUserDataItem* s : {&known, &early}) {
    s->setHandup(true);
    caller.handleStudentHandupStateChanged(s);
  }
  EXPECT_EQ(texts(), "0: | 0:Student K");
  early.setName("Student S");
  EXPECT_EQ(texts(), "0:Student S | 0:Student K");
  // Raised again: still one bubble, still named.
  caller.handleStudentHandupStateChanged(&early);
  EXPECT_EQ(texts(), "0:Student S | 0:Student K");

  early.setHandup(false);
  caller.handleStudentHandupStateChanged(&early);
  early.setName("Student R");
  EXPECT_EQ(texts(), "0:Student K");
}

}  // namespace
