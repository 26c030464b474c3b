// The class controller against the loopback application server and a
// recording call manager whose callbacks come from a thread of their own:
// how each join ends, the member bookkeeping of call reports, the call-state
// handlers and the member panel.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QSignalSpy>
#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "qorbasekits/utils/QLClock.h"
#include "qorclass/QLAppController.h"
#include "qorclass/account/QLLoginManager.h"
#include "qorclass/api/api_test_support.h"
#include "qorclass/classmanagecontrol/QLCallStatusDataItem.h"
#include "qorclass/classmanagecontrol/QLClassManCtlController.h"
#include "qorclass/classmanagecontrol/QLClassroomSession.h"
#include "qorclass/classmanagecontrol/QLUserDataItem.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "support/call_manager_fake.h"

using apitest::server;
using nlohmann::json;

namespace {

constexpr int64_t kSession = 5001;
constexpr int64_t kMe = 1001;
constexpr int64_t kTeacher = 1000;
const std::string kState = "/edu_appserver/classroom/state/5001";
const std::string kMembers = "/edu_appserver/classroom/members/5001";
const std::string kMyRecord = "/edu_appserver/classroom/members/5001/1001";
const std::string kProfiles = "/edu_appserver/userprofile/getUserProfiles";
const std::string kDevice = "/edu_appserver/classroom/device";

std::string memberPath(int64_t uid) { return kMembers + "/" + std::to_string(uid); }

class ClassCtl : public ::testing::Test {
 public:
  void SetUp() override {
    apitest::freshCase();
    QLCallMgr::destroyInstance();
    cm_ = std::make_shared<hxtest::RecordingCallManager>();
    QLCallMgr::setKitFactory([cm = cm_] { return std::unique_ptr<HXKit>(new hxtest::RecordingKit(cm)); });
    QLAccount::instance()->setUid(kMe);
    server().script("POST", apitest::kClientReport, apitest::ok());
    server().script("GET", kProfiles, apitest::ok(R"({"data":[{"url":"https://t/a.png"}]})"));
    server().script("POST", kDevice, apitest::ok());
    app_ = std::make_unique<QLAppController>(QLEnum::StartupManual);
    QLAppController::Hooks h;
    h.showToast = [this](const QString& t) { toasts_ << t; };
    // The test drives the call itself: no devices asked after the class data.
    h.classDataPrepared = [] {};
    app_->setHooks(h);
    cc_ = app_->classManCtlController();
    auto s = app_->getClassroomSession();
    s->setSessionId(kSession);
    s->setTeacherUid(kTeacher);
    QObject::connect(app_.get(), &QLAppController::joiningClassFlowStatusChanged,
                     [this](QLEnum::JoiningClassFlowState st) { states_.push_back(static_cast<int>(st)); });
    QObject::connect(app_.get(), &QLAppController::joinClassFlowResult, [this](int r, const QString& m) {
      results_.push_back({r, m});
    });
    QObject::connect(cc_, &QLClassManCtlController::courseEnd, [this](const QString& sid, int reason) {
      ends_.push_back({sid, reason});
    });
  }
  void TearDown() override {
    app_.reset();
    QLCallMgr::destroyInstance();
    QLCallMgr::setKitFactory(nullptr);
    QLClock::unfreeze();
  }

  // As the central controller does before handing over.
  void startJoin() {
    app_->setIsJoining(true);
    app_->setJoiningClassFlowStatus(QLEnum::JoiningStarted);
    states_.clear();
    cc_->joinClass();
  }
  void scriptClass(const std::string& state = R"({"courseName":"Maths","teacher":1000})",
                   const std::string& me = R"({"roleType":2,"nickname":"Me"})") {
    server().script("GET", kState, apitest::ok(state));
    server().script("GET", kMyRecord, apitest::ok(me));
  }
  // The whole road to classDataPrepared and the delegate on the call.
  void prepareClass() {
    QSignalSpy prepared(cc_, &QLClassManCtlController::classDataPrepared);
    startJoin();
    ASSERT_TRUE(qortest::waitFor([&] { return prepared.count() == 1; }));
    app_->addDelegatesToCallManager();
  }
  void join(std::vector<int64_t> uids) {
    cm_->callBack(
        [&](ZRMCallManagerDelegate& d) { d.onMemberJoin(uids.data(), static_cast<int>(uids.size()), kSession); });
  }
  void leave(std::vector<int64_t> uids) {
    cm_->callBack(
        [&](ZRMCallManagerDelegate& d) { d.onMemberLeave(uids.data(), static_cast<int>(uids.size()), kSession); });
  }
  size_t eventsWithId(int id) {
    size_t n = 0;
    for (const auto& r : server().requestsFor(apitest::kClientReport)) {
      const json b = json::parse(r.body, nullptr, false);
      if (b.is_object() && b.value("eventId", 0) == id) ++n;
    }
    return n;
  }
  QLUserDataItem* student(int64_t uid) { return cc_->findStudentByUid(QString::number(uid)); }

  std::shared_ptr<hxtest::RecordingCallManager> cm_;
  std::unique_ptr<QLAppController> app_;
  QLClassManCtlController* cc_ = nullptr;
  QStringList toasts_;
  std::vector<int> states_;
  std::vector<std::pair<int, QString>> results_;
  std::vector<std::pair<QString, int>> ends_;
};

// How every road of the join ends: join states, result, toast and the
// join-failure event, in order.
TEST_F(ClassCtl, JoinEndsAsEachFailureSays) {
  struct Case {
    const char* name;
    std::function<void(ClassCtl&)> setup;  // scripts, before joinClass
    std::function<void(ClassCtl&)> after;  // call reports after classDataPrepared
    std::vector<int> states;
    int result;
    QString message;
    QString toast;
    size_t joinFailedEvents;
  };
  const QString okText = "join class flow success";
  const Case cases[] = {
      {"no session",
       [](ClassCtl& t) { t.app_->getClassroomSession()->setSessionId(-1); },
       nullptr,
       {2, 0},
       2,
       "joining class flow failed: sessionId is not valid",
       "",
       1},
      {"state 500",
       [](ClassCtl&) { server().script("GET", kState, apitest::reply(200, apitest::envelope(500))); },
       nullptr,
       {2, 0},
       2,
       "joining class flow failed: load class data falied",
       QLClassManCtlController::tr("同步课堂数据失败: %1").arg(500),
       1},
      {"role 4",
       [](ClassCtl& t) { t.scriptClass("{}", R"({"roleType":4})"); },
       nullptr,
       {2, 0},
       2,
       "joining class flow failed: roleType error",
       "",
       1},
      {"role of the wrong type",
       [](ClassCtl& t) { t.scriptClass("{}", R"({"roleType":"2"})"); },
       nullptr,
       {2, 0},
       2,
       "joining class flow failed: roleType error",
       "",
       1},
      {"member record 500",
       [](ClassCtl& t) {
         t.scriptClass();
         server().script("GET", kMyRecord, apitest::reply(200, apitest::envelope(500)));
       },
       nullptr,
       {2, 0},
       2,
       "joining class flow failed: load current user info failed",
       QLClassManCtlController::tr("同步个人信息数据失败: %1").arg(500),
       1},
      {"member list 500",
       [](ClassCtl& t) {
         t.scriptClass();
         server().script("GET", kMembers, apitest::reply(200, apitest::envelope(500)));
       },
       [](ClassCtl& t) { t.join({kMe}); },
       {2, 5, 0},
       0,
       okText,
       QLClassManCtlController::tr("更新课堂成员列表失败: %1").arg(500),
       0},
      {"call end while joining",
       [](ClassCtl& t) { t.scriptClass(); },
       [](ClassCtl& t) { t.cm_->callBack([](ZRMCallManagerDelegate& d) { d.onCallEnd(kSession, 1); }); },
       {2, 0},
       2,
       "join class flow failed: call end when joining",
       "",
       0},
      {"three calling time-outs",
       [](ClassCtl& t) { t.scriptClass(); },
       [](ClassCtl& t) {
         for (int i = 0; i < 3; ++i)
           t.cm_->callBack([](ZRMCallManagerDelegate& d) { d.onCallingTimeout(kSession, 0); });
       },
       {2, 0},
       2,
       "join class flow failed: call timeout",
       "",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server().reset();
    server().script("POST", apitest::kClientReport, apitest::ok());
    server().script("GET", kProfiles, apitest::ok());
    app_->getClassroomSession()->setSessionId(kSession);
    toasts_.clear();
    results_.clear();
    cm_->clearCalls();
    QSignalSpy ready(cc_, &QLClassManCtlController::courseDataReady);
    c.setup(*this);
    if (c.after) {
      prepareClass();
      c.after(*this);
    } else {
      startJoin();
    }
    ASSERT_TRUE(qortest::waitFor([&] { return !results_.empty(); }));
    qortest::drainEvents();
    EXPECT_EQ(states_, c.states);
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_EQ(results_[0].first, c.result);
    EXPECT_EQ(results_[0].second, c.message);
    EXPECT_FALSE(app_->isJoining());
    EXPECT_EQ(toasts_, c.toast.isEmpty() ? QStringList() : QStringList{c.toast});
    if (c.joinFailedEvents) {
      ASSERT_TRUE(qortest::waitFor([&] { return eventsWithId(1000) >= c.joinFailedEvents; }));
    }
    qortest::drainEvents();
    EXPECT_EQ(eventsWithId(1000), c.joinFailedEvents);
    if (c.result == 0) {
      ASSERT_EQ(ready.count(), 1);
      EXPECT_FALSE(ready.at(0).at(0).toBool());
    }
    if (std::string(c.name) == "three calling time-outs") {
      EXPECT_EQ(cm_->count("join 5001"), 2u);
    }
  }
}

TEST_F(ClassCtl, ClassStateFillsTheCourseAndSkipsWrongTypes) {
  app_->getClassroomSession()->setIsTrialClassroom(true);
  scriptClass(R"({"courseName":"Maths","teacher":"1000","creatorName":7,"readyTime":11,"cattendance":3,)"
              R"("allBanMic":true,"carousel":12345,"platformCount":7,"picMonitor":true,"classRecord":2})");
  QSignalSpy prepared(cc_, &QLClassManCtlController::classDataPrepared);
  startJoin();
  ASSERT_TRUE(qortest::waitFor([&] { return prepared.count() == 1; }));
  auto* c = cc_->courseDataItem();
  EXPECT_TRUE(c->valid());
  EXPECT_EQ(c->name(), "Maths");
  EXPECT_EQ(c->teacherUid(), "");  // a text where a number belongs is skipped
  EXPECT_EQ(c->creatorName(), "");
  EXPECT_EQ(c->readyTime(), 11);
  EXPECT_EQ(c->attendStuCount(), 3);
  EXPECT_TRUE(c->carouselSwitch());
  EXPECT_EQ(c->carouselStartUid(), "12345");
  EXPECT_EQ(c->carouselInterval(), 60);
  EXPECT_EQ(c->classroomName(), QLClassManCtlController::tr("%1创建的课堂").arg("Maths"));
  EXPECT_TRUE(cc_->allMuted());
  ASSERT_NE(cc_->currentUserDataItem(), nullptr);
  EXPECT_EQ(cc_->currentUserId(), "1001");
  EXPECT_EQ(cc_->currentUserName(), "Me");
  EXPECT_EQ(cc_->currentUserRole(), 2);
  EXPECT_FALSE(cc_->currentUserAllowSelfOperaMic());
  // The student item joins the list only once the call reports it.
  EXPECT_EQ(cc_->studentInClassCount(), 0);
}

// Member reports on the library's thread while four threads keep asking
// who is in the call.
TEST_F(ClassCtl, MemberReportsKeepTheBookkeeping) {
  scriptClass();
  server().script(
      "GET", kMembers,
      apitest::ok(R"({"speaker":1000,"teacher":{"uid":1000,"nickname":"Teach","thumbnail":"https://t/t.png"},)"
                  R"("members":[{"uid":1001,"nickname":"Me","bannedMic":true,"cupCount":4},)"
                  R"({"uid":1003,"nickname":"Out of the call"},{"uid":"x"},7]})"));
  server().script("GET", memberPath(1002), apitest::ok(R"({"roleType":2,"nickname":"Bob","bannedCamera":true})"));
  prepareClass();

  std::atomic<bool> stop{false};
  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i)
    readers.emplace_back([&] {
      while (!stop.load()) {
        cc_->hasCallMember(kMe + (reads.load() % 3));
        (void)cc_->firstCourseMemberUidCopy();
        ++reads;
      }
    });

  QSignalSpy ready(cc_, &QLClassManCtlController::courseDataReady);
  join({kTeacher, kMe});
  ASSERT_TRUE(qortest::waitFor([&] { return ready.count() == 1; }));
  EXPECT_TRUE(ready.at(0).at(0).toBool());
  EXPECT_EQ(server().countFor(kMembers), 1u);
  EXPECT_EQ(server().countFor(memberPath(kTeacher)) + server().countFor(kMyRecord), 1u);  // the join's own only
  EXPECT_EQ(results_.back(), std::make_pair(0, QString("join class flow success")));
  ASSERT_NE(cc_->teacherDataItem(), nullptr);
  EXPECT_EQ(cc_->teacherDataItem()->name(), "Teach");
  EXPECT_TRUE(cc_->teacherDataItem()->isOnStage());
  EXPECT_EQ(app_->getClassroomSession()->teacherAvatarUrl(), "https://t/t.png");
  ASSERT_NE(student(kMe), nullptr);
  EXPECT_EQ(student(kMe), cc_->currentUserDataItem());
  EXPECT_EQ(student(kMe)->micState(), 0);
  EXPECT_EQ(student(kMe)->rewardCount(), 4);
  EXPECT_EQ(student(1003), nullptr);  // not in the call: untouched
  EXPECT_EQ(cc_->firstCourseMemberUidCopy(), "1000");
  EXPECT_EQ(cc_->memberInClassCount(), 2);
  EXPECT_TRUE(cc_->hasCallMember(kMe));

  // Own uid again: no second refresh. A later joiner: one record fetch.
  QSignalSpy data(cc_, &QLClassManCtlController::memberDataChanged);
  join({kMe});
  join({1002});
  ASSERT_TRUE(qortest::waitFor([&] { return data.count() >= 1 && student(1002) && student(1002)->name() == "Bob"; }));
  EXPECT_EQ(server().countFor(kMembers), 1u);
  EXPECT_EQ(server().countFor(memberPath(1002)), 1u);
  EXPECT_EQ(student(1002)->cameraState(), 0);
  EXPECT_EQ(cc_->studentInClassCount(), 2);

  // The share participant: its item, no fetch.
  join({8091234567});
  qortest::drainEvents();
  EXPECT_TRUE(cc_->hasShareScreen());
  EXPECT_EQ(cc_->shareScreenDataItem()->uid(), "8091234567");
  EXPECT_TRUE(cc_->shareScreenDataItem()->isOnStage());
  EXPECT_EQ(server().countFor(memberPath(8091234567)), 0u);
  EXPECT_EQ(cc_->memberInClassCount(), 3);

  // A, B leave of A, B, C...: the next in line is first.
  QSignalSpy leaving(cc_, &QLClassManCtlController::courseMemberWillLeaved);
  leave({kTeacher, 8091234567});
  qortest::drainEvents();
  EXPECT_EQ(cc_->firstCourseMemberUidCopy(), "1001");
  EXPECT_EQ(cc_->teacherDataItem(), nullptr);
  EXPECT_FALSE(cc_->hasShareScreen());
  EXPECT_EQ(leaving.count(), 1);
  leave({1002});
  qortest::drainEvents();
  EXPECT_EQ(student(1002), nullptr);
  EXPECT_EQ(cc_->studentsListModel()->count(), 1);
  EXPECT_EQ(cm_->count("hangup"), 0u);
  // Own uid leaving hangs up.
  leave({kMe});
  qortest::drainEvents();
  EXPECT_EQ(cm_->count("hangup"), 1u);
  EXPECT_EQ(cc_->currentUserDataItem(), nullptr);
  EXPECT_EQ(cc_->firstCourseMemberUidCopy(), "1001");  // an empty call keeps the last
  EXPECT_FALSE(cc_->hasCallMember(kMe));
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_GT(reads.load(), 0);
}

TEST_F(ClassCtl, CallStatesEndRetryAndKick) {
  scriptClass();
  server().script("GET", kMembers, apitest::ok("{}"));
  prepareClass();
  QSignalSpy ready(cc_, &QLClassManCtlController::courseDataReady);
  join({kMe});
  ASSERT_TRUE(qortest::waitFor([&] { return ready.count() == 1; }));
  cm_->callBack([](ZRMCallManagerDelegate& d) { d.onCallEstablished(kSession); });
  ASSERT_TRUE(qortest::waitFor([&] { return cc_->classroomIsRunning(); }));

  // Another session's end, cancel and busy change nothing.
  cm_->callBack([](ZRMCallManagerDelegate& d) {
    d.onCallEnd(999, 1);
    d.onCancel(999, 0);
    d.onReceiveBusy(999, 0);
  });
  qortest::drainEvents();
  EXPECT_TRUE(ends_.empty());
  EXPECT_TRUE(cc_->classroomIsRunning());

  // Kick while running: hang up, class will end by self.
  QSignalSpy willEnd(cc_, &QLClassManCtlController::courseWillEnd);
  emit app_->getLoginManager()->kicked("ip", "dev", "t");
  EXPECT_EQ(cm_->count("hangup"), 1u);
  ASSERT_EQ(willEnd.count(), 1);
  EXPECT_EQ(willEnd.at(0).at(1).toInt(), 2);
  cc_->handleAccountKicked("ip", "dev", "t");  // no class runs now
  EXPECT_EQ(cm_->count("hangup"), 1u);
  EXPECT_EQ(willEnd.count(), 1);
}

TEST_F(ClassCtl, CallEndReasonAndBusyAfterEnd) {
  struct Case {
    int reason;
    size_t events4000;
  };
  for (const Case c : {Case{1008, 1}, Case{3, 0}}) {
    SCOPED_TRACE(c.reason);
    server().reset();
    server().script("POST", apitest::kClientReport, apitest::ok());
    ends_.clear();
    cc_->addDelegateToCallManager();
    cm_->callBack([&](ZRMCallManagerDelegate& d) { d.onCallEnd(kSession, c.reason); });
    ASSERT_TRUE(qortest::waitFor([&] { return ends_.size() == 1; }));
    EXPECT_EQ(ends_[0], std::make_pair(QString("5001"), 1));
    // Busy after the end: the first cause stays.
    QMetaObject::invokeMethod(cc_, "handleCallBusyReceived", Qt::DirectConnection, Q_ARG(int64_t, kSession),
                              Q_ARG(int64_t, 0));
    ASSERT_EQ(ends_.size(), 2u);
    EXPECT_EQ(ends_[1].second, 1);
    if (c.events4000) {
      ASSERT_TRUE(qortest::waitFor([&] { return eventsWithId(4000) == c.events4000; }));
    }
    qortest::drainEvents();
    EXPECT_EQ(eventsWithId(4000), c.events4000);
    // The end detached the delegate from the call manager.
    EXPECT_TRUE(cm_->delegates().empty());
  }
}

TEST_F(ClassCtl, CallEventsChangeOtherMembersOnly) {
  cc_->addDelegateToCallManager();
  join({2001});
  ASSERT_TRUE(qortest::waitFor([&] { return student(2001) != nullptr; }));
  struct Case {
    int event;
    int64_t from;
    int mic, camera;
  };
  const Case cases[] = {{60, 2001, 0, -1}, {61, 2001, 1, -1}, {50, 2001, 1, 1}, {51, 2001, 1, 0},
                        {55, 2001, 1, 0},  {61, 9999, 1, 0},  {50, kMe, 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event);
    cm_->callBack([&](ZRMCallManagerDelegate& d) { d.onCallEvent(ZRMCallEvent{c.event, c.from}); });
    qortest::drainEvents();
    EXPECT_EQ(student(2001)->micState(), c.mic);
    EXPECT_EQ(student(2001)->cameraState(), c.camera);
  }
}

TEST_F(ClassCtl, QualityLevelsAndTheOneMinuteWindow) {
  struct Level {
    int score, level;
  };
  for (const auto& l : {Level{0, 0}, Level{1, 1}, Level{30, 1}, Level{31, 2}, Level{60, 2}, Level{61, 3}}) {
    QMetaObject::invokeMethod(cc_, "handleNetworkQualityReceived", Qt::DirectConnection, Q_ARG(int, l.score),
                              Q_ARG(std::shared_ptr<ZRMCallStatus>, std::make_shared<ZRMCallStatus>()));
    EXPECT_EQ(cc_->networkQualityLevel(), l.level) << l.score;
  }

  // A fresh controller's window: 3, 2, 3 within 30 s, a change at 61 s.
  app_.reset();
  app_ = std::make_unique<QLAppController>(QLEnum::StartupManual);
  cc_ = app_->classManCtlController();
  server().reset();
  server().script("POST", apitest::kClientReport, apitest::ok());
  const quint64 t0 = 1700000000000ULL;
  QLClock::freeze(t0);
  auto feed = [&](qint64 at, int score) {
    QLClock::freeze(t0 + at);
    QMetaObject::invokeMethod(cc_, "handleNetworkQualityReceived", Qt::DirectConnection, Q_ARG(int, score),
                              Q_ARG(std::shared_ptr<ZRMCallStatus>, std::make_shared<ZRMCallStatus>()));
  };
  feed(0, 90);
  feed(10000, 50);
  feed(30000, 90);
  feed(59000, 90);
  qortest::drainEvents();
  EXPECT_EQ(eventsWithId(3000), 0u);
  feed(61000, 20);
  feed(62000, 90);
  ASSERT_TRUE(qortest::waitFor([&] { return eventsWithId(3000) == 1; }));
  qortest::drainEvents();
  EXPECT_EQ(eventsWithId(3000), 1u);
  const auto bodies = server().requestsFor(apitest::kClientReport);
  for (const auto& r : bodies) {
    const json b = json::parse(r.body, nullptr, false);
    if (b.value("eventId", 0) != 3000) continue;
    const json net = json::parse(b.value("netState", std::string("{}")), nullptr, false);
    EXPECT_EQ(net.value("minQuality", -2), 20);  // the report's own update counts first
    EXPECT_EQ(net.value("maxQuality", -2), 90);
    EXPECT_EQ(net.value("waveCount", -2), 2);
  }
}

TEST_F(ClassCtl, StatisticsAloneShowNoBandwidth) {
  auto status = std::make_shared<ZRMCallStatus>();
  status->bandwidthUp = 800;
  status->bandwidthDown = 900;
  status->rtt = 42;
  cc_->addDelegateToCallManager();
  cm_->callBack([&](ZRMCallManagerDelegate& d) { d.onCallStatus(status); });
  qortest::drainEvents();
  EXPECT_EQ(cc_->callStatusDataItem()->bandwidthUp(), -1);
  EXPECT_EQ(cc_->callStatusDataItem()->bandwidthDown(), -1);
  EXPECT_EQ(cc_->callStatusDataItem()->rtt(), 42);
  join({2001, 2002});
  ASSERT_TRUE(qortest::waitFor([&] { return cc_->memberInClassCount() == 2; }));
  cm_->callBack([&](ZRMCallManagerDelegate& d) { d.onCallStatus(status); });
  qortest::drainEvents();
  EXPECT_EQ(cc_->callStatusDataItem()->bandwidthUp(), 800);
  EXPECT_EQ(cc_->callStatusDataItem()->bandwidthDown(), 900);
}

QStringList names(QmlObjectListModel* m) {
  QStringList out;
  for (int i = 0; i < m->count(); ++i) out << qobject_cast<QLUserDataItem*>(m->get(i))->name();
  return out;
}

TEST_F(ClassCtl, MemberPanelSearchOrderAndBreakout) {
  cc_->addDelegateToCallManager();
  join({2001, 2002, 2003, 2004});
  ASSERT_TRUE(qortest::waitFor([&] { return cc_->studentInClassCount() == 4; }));
  const char* n[] = {"b", "Anna", "a", "Dan"};
  for (int i = 0; i < 4; ++i) student(2001 + i)->setName(n[i]);
  auto* model = cc_->studentsListModel();

  cc_->searchInClassStudents("an");
  EXPECT_EQ(names(model), (QStringList{"Anna", "Dan"}));
  cc_->searchInClassStudents(" ");
  EXPECT_EQ(names(model), (QStringList{"b", "Anna", "a", "Dan"}));

  student(2002)->setName("A");
  student(2004)->setName("a");  // ties with 2003: join order holds
  student(2002)->setMicState(0);
  student(2001)->setMicState(1);
  student(2003)->setMicState(1);
  student(2004)->setMicState(0);
  struct Case {
    int by, type;
    std::vector<int64_t> uids;
  };
  const Case cases[] = {
      {0, 1, {2002, 2003, 2004, 2001}},                                     // A, a, a, b
      {0, 0, {2001, 2003, 2004, 2002}},                                     // b, a, a, A
      {3, 7, {2001, 2003, 2002, 2004}},                                     // microphone descending, ties in join order
      {3, 1, {2002, 2004, 2001, 2003}}, {42, 1, {2001, 2002, 2003, 2004}},  // unknown key: join order
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.by * 10 + c.type);
    cc_->orderInClassStudents(c.by, c.type);
    std::vector<int64_t> got;
    for (int i = 0; i < model->count(); ++i)
      got.push_back(qobject_cast<QLUserDataItem*>(model->get(i))->uid().toLongLong());
    EXPECT_EQ(got, c.uids);
  }
  // The list itself keeps the join order.
  EXPECT_EQ(cc_->studentDataItemList().first()->uid(), "2001");

  // Breakout rooms: none, an empty room list, a room.
  student(2001)->setIsOnStage(true);
  cc_->updateMembersInSubClassroom({"2002", "2003"});
  EXPECT_FALSE(student(2001)->inSubClassroom());
  EXPECT_TRUE(student(2002)->inSubClassroom());
  EXPECT_TRUE(student(2003)->inSubClassroom());
  cc_->updateMembersInSubClassroom({});
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(student(2001 + i)->inSubClassroom());
}

// The user's own item after each refresh: muted under allMuted, and a
// microphone that failed to prepare asks the server once per refresh.
TEST_F(ClassCtl, OwnItemFollowsMutingAndFailedDevices) {
  scriptClass(R"({"allBanMic":true})");
  server().script("GET", kMembers, apitest::ok(R"({"members":[{"uid":1001,"nickname":"Me","bannedMic":false}]})"));
  server().script("GET", kMyRecord,
                  {apitest::ok(R"({"roleType":2})"), apitest::ok(R"({"roleType":2,"bannedMic":false})")});
  cc_->setMediaDeviceStates(false, true, true);
  prepareClass();
  QSignalSpy ready(cc_, &QLClassManCtlController::courseDataReady);
  join({kMe});
  ASSERT_TRUE(qortest::waitFor([&] { return ready.count() == 1; }));
  ASSERT_TRUE(qortest::waitFor([&] { return server().countFor(kDevice) == 1; }));
  EXPECT_EQ(student(kMe)->micState(), 0);
  const json body = json::parse(server().requestsFor(kDevice)[0].body);
  EXPECT_EQ(body.value("device", -1), 0);
  EXPECT_EQ(body.value("control", true), false);
  EXPECT_EQ(body.value("selfOps", false), true);
  // The microphone was not prepared: never opened; the switch-off operation
  // keeps the library's microphone muted.
  EXPECT_EQ(cm_->count("mute 0"), 0u);
  EXPECT_EQ(cm_->count("camera 1"), 1u);
}

TEST_F(ClassCtl, LeaveAndEndRequests) {
  server().script("POST", "/edu_appserver/classroom/leave",
                  {apitest::reply(200, apitest::envelope(500)), apitest::ok()});
  server().script("POST", "/edu_appserver/classroom/end", apitest::ok());
  server().script("GET", "/edu_appserver/classroom/existAliveSession", apitest::ok("false"));
  server().script("GET", memberPath(2001), apitest::ok(R"({"roleType":2,"nickname":"Ann"})"));
  cc_->addDelegateToCallManager();
  join({2001});
  ASSERT_TRUE(qortest::waitFor([&] { return student(2001) && student(2001)->name() == "Ann"; }));
  QSignalSpy finished(cc_, &QLClassManCtlController::courseLeavingFinished);
  cc_->requestLeaveCourse();
  ASSERT_TRUE(qortest::waitFor([&] { return finished.count() == 1; }));
  EXPECT_EQ(toasts_, QStringList{QLClassManCtlController::tr("离开课堂操作失败: %1").arg(500)});
  EXPECT_EQ(cc_->studentInClassCount(), 1);  // kept on a refusal
  cc_->requestLeaveCourse(true);
  ASSERT_TRUE(qortest::waitFor([&] { return finished.count() == 2; }));
  EXPECT_TRUE(finished.at(1).at(0).toBool());
  EXPECT_EQ(cc_->studentInClassCount(), 0);
  EXPECT_EQ(cm_->count("hangup"), 2u);
  EXPECT_EQ(cc_->courseEndReason(), 2);
  EXPECT_EQ(server().countFor("/edu_appserver/classroom/end"), 1u);
}

}  // namespace
