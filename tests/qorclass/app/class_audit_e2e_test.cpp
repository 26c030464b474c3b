// End to end: join approval on the loopback application server's class
// script and the real media library's call on loopback relays. The student's
// client is held (974), withdraws, applies again, is accepted and joins; the
// teacher's client lists a held join as a bubble on top of a raised hand and
// accepts it through the server.
// The call fixtures name members "signals": they come before Qt's headers.
// clang-format off
#include "support/facade_call.h"
#include "support/lavfi_camera.h"
#include "support/tone_devices.h"
// clang-format on

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <algorithm>

#include "qorclass/QLAppController.h"
#include "qorclass/api/api_test_support.h"
#include "qorclass/classmanagecontrol/QLClassManCtlController.h"
#include "qorclass/classmanagecontrol/QLClassroomSession.h"
#include "qorclass/classmanagecontrol/QLUserDataItem.h"
#include "qorclass/classmanagecontrol/classroomauth/QLClassAuth.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "qorclass/own_facade.h"
#include "qorclass/utils/notifies/QLClassInnerNotifies.h"
#include "support/appserver_fixture/class_script.h"
#include "class_e2e_rig.h"

using apitest::server;

namespace {

constexpr int64_t kAudE2eSession = 6181;
constexpr int64_t kAudE2eClassNum = 618100;
constexpr int64_t kAudE2eTeacher = 880081;
constexpr int64_t kAudE2eStudent = 880082;
constexpr int64_t kAudE2eLate = 880083;

size_t audE2eSignalsSeen(hxtest::FacadeHost& host) {
  const auto calls = host.delegate->calls();
  return static_cast<size_t>(std::count_if(calls.begin(), calls.end(), [](const std::string& c) {
    return c.rfind("onReceiveCustomSignal(", 0) == 0;
  }));
}

QString audE2eBubbles(QLClassInnerNotifiesManager* m) {
  QStringList out;
  for (QLClassNotifyDataItem* b : m->bubbles()) out << QString("%1:%2").arg(int(b->msgType())).arg(b->msgText());
  return out.join(" | ");
}

// The program's own facade in the call beside fixture hosts; the client and
// its facade go before the call's servers, the class's handlers before the
// script.
struct AudE2eCleanup {
  std::unique_ptr<QLAppController>& app;
  hxtest::FacadeCall& call;
  hxtest::FacadeHost& own;
  ~AudE2eCleanup() {
    app.reset();
    server().reset();
    qortest::destroyOwnFacade(call, own);
    QLCallMgr::destroyInstance();
  }
};

TEST(ClassAuditE2E, StudentHeldWithdrawsAppliesAgainIsAcceptedAndJoins) {
  apitest::freshCase();
  hxtest::LavfiCamera camera(320, 240, 15);
  hxtest::FacadeCall call(81, hxtest::toneDeviceTable({440, 660}));
  std::string error;
  auto& teacher = call.addHost(kAudE2eTeacher, error);
  ASSERT_EQ(error, "");
  QLCallMgr::destroyInstance();
  QLCallMgr::setKitFactory(nullptr);
  hxtest::FacadeHost* own = &call.adoptHost(kAudE2eStudent, QLCallMgr::instance()->kit(), error);
  ASSERT_EQ(error, "");
  QLAccount::instance()->setUid(kAudE2eStudent);

  qortest::ClassScript cls(server(), kAudE2eSession, kAudE2eClassNum);
  cls.addMember({kAudE2eTeacher, 1, "Teacher T"});
  cls.addMember({kAudE2eStudent, 2, "Student S", false, false, false, 0, "s@example"});
  cls.enter(kAudE2eTeacher);
  cls.setAudit(true);
  cls.setSignalSender([&call](int64_t uid, const nlohmann::json& option, const nlohmann::json& info) {
    return call.signalRelay().sendServerCustomSignal(static_cast<uint64_t>(uid), kAudE2eSession, option, info);
  });

  std::unique_ptr<QLAppController> app;
  AudE2eCleanup cleanup{app, call, *own};
  app = std::make_unique<QLAppController>(QLEnum::StartupManual);
  QLClassManCtlController* cc = app->classManCtlController();
  QLClassAuthApplyController* apply = app->classAuthApplyCtrler();
  QSignalSpy answers(apply, &QLClassAuthApplyController::auditResultPollingResp);
  QSignalSpy withdrawn(apply, &QLClassAuthApplyController::auditApplyCancelResp);
  const std::string statePath = apitest::appPath("classroom/auditState/" + std::to_string(kAudE2eSession));

  // Held: the join ends with 974 and the server's session; the teacher
  // hears the application.
  const size_t teacherBefore = audE2eSignalsSeen(teacher);
  app->requestJoinClassByNum(QString::number(kAudE2eClassNum));
  ASSERT_TRUE(qortest::waitFor([&] { return app->joiningClassFlowError() == QLEnum::JoiningError974; }, 30000));
  EXPECT_FALSE(app->isJoining());
  EXPECT_EQ(app->getClassroomSession()->targetSessionId(), kAudE2eSession);
  EXPECT_EQ(cls.application(kAudE2eStudent), 0);
  ASSERT_TRUE(qortest::waitFor([&] { return audE2eSignalsSeen(teacher) > teacherBefore; }, 30000));

  // Polling names the server's session and goes on while the teacher waits;
  // a second start while the timer runs is refused.
  ASSERT_TRUE(apply->startPollingAuditResult());
  ASSERT_TRUE(qortest::waitFor([&] { return server().requestsFor(statePath).size() >= 2; }, 30000));
  ASSERT_TRUE(qortest::waitFor([&] { return apply->pollTimerActive(); }, 30000));
  EXPECT_FALSE(apply->startPollingAuditResult());
  EXPECT_EQ(answers.count(), 0);

  // Withdrawn: polling stops, the teacher hears it.
  const size_t beforeCancel = audE2eSignalsSeen(teacher);
  ASSERT_TRUE(apply->cancelAuditApply());
  EXPECT_FALSE(apply->pollTimerActive());
  ASSERT_TRUE(qortest::waitFor([&] { return withdrawn.count() == 1; }, 30000));
  EXPECT_EQ(withdrawn.at(0).at(0).toInt(), 200);
  EXPECT_EQ(cls.application(kAudE2eStudent), 4);
  ASSERT_TRUE(qortest::waitFor([&] { return audE2eSignalsSeen(teacher) > beforeCancel; }, 30000));
  const auto sent = cls.signalsSent();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0].event, 11);
  EXPECT_EQ(sent[0].info.value("apply", -1), 1);
  EXPECT_EQ(sent[0].info.value("account", ""), "s@example");
  EXPECT_EQ(sent[1].info.value("apply", -1), 0);

  // Applies again and is accepted: the final answer, once, then the join
  // runs again (as the entry page does) and the student is in the call.
  app->requestJoinClassByNum(QString::number(kAudE2eClassNum));
  ASSERT_TRUE(qortest::waitFor([&] { return cls.application(kAudE2eStudent) == 0; }, 30000));
  ASSERT_TRUE(qortest::waitFor([&] { return !app->isJoining(); }, 30000));
  ASSERT_TRUE(apply->startPollingAuditResult());
  ASSERT_TRUE(cls.decide(kAudE2eStudent, true));
  ASSERT_TRUE(qortest::waitFor([&] { return answers.count() == 1; }, 30000));
  EXPECT_EQ(answers.at(0).at(0).toInt(), 200);
  EXPECT_EQ(answers.at(0).at(1).toInt(), int(QLClassAuthApplyController::AuditAccepted));
  EXPECT_FALSE(apply->pollTimerActive());
  const size_t polls = server().requestsFor(statePath).size();

  app->requestJoinClassByNum(QString::number(kAudE2eClassNum));
  teacher.manager()->joinMultiparty(kAudE2eSession, 2, nullptr, nullptr);
  ASSERT_TRUE(qortest::waitFor([&] { return app->joiningClassFlowStatus() == QLEnum::JoiningJoinSession; }, 60000))
      << "join state " << app->joiningClassFlowStatus();
  ASSERT_TRUE(call.acceptJoins(kAudE2eSession, error, 60000, 2)) << error;
  ASSERT_TRUE(qortest::waitFor([&] { return cc->classroomIsRunning(); }, 60000));
  EXPECT_EQ(cc->currentUserRole(), QLUserDataItem::ROLE_STUDENT);
  EXPECT_EQ(cls.application(kAudE2eStudent), -1);
  EXPECT_EQ(server().requestsFor(statePath).size(), polls);
  EXPECT_EQ(answers.count(), 1);
  std::printf("summary: held with 974, withdrew, held again, accepted after %zu polls, in the class as %s\n", polls,
              cc->currentUserName().toUtf8().constData());

  EXPECT_TRUE(call.destroyHost(teacher));
}

TEST(ClassAuditE2E, TeacherSeesTheApplicationOnTopOfARaisedHandAndAccepts) {
  qortest::ClassE2eRig rig(82, {kAudE2eSession, kAudE2eClassNum, kAudE2eTeacher, kAudE2eStudent});
  ASSERT_EQ(rig.error, "");
  std::string& error = rig.error;
  hxtest::FacadeCall& call = rig.call;
  hxtest::FacadeHost& student = *rig.student;
  qortest::ClassScript& cls = *rig.cls;
  cls.addMember({kAudE2eTeacher, 1, "Teacher T"});
  cls.addMember({kAudE2eStudent, 2, "Student S"});
  cls.addMember({kAudE2eLate, 2, "Student L", false, false, false, 0, "l@example"});
  cls.enter(kAudE2eStudent);
  cls.setAudit(true);
  cls.setSignalSender([&call](int64_t uid, const nlohmann::json& option, const nlohmann::json& info) {
    return call.signalRelay().sendServerCustomSignal(static_cast<uint64_t>(uid), kAudE2eSession, option, info);
  });

  std::unique_ptr<QLAppController>& app = rig.app;
  app = std::make_unique<QLAppController>(QLEnum::StartupManual);
  QLClassManCtlController* cc = app->classManCtlController();
  QLClassAuthAuditController* audit = app->classAuthAuditCtrler();
  QLClassInnerNotifiesManager* bubbles = app->classInnerNotifiesMgr();

  app->requestJoinClassByNum(QString::number(kAudE2eClassNum));
  student.manager()->joinMultiparty(kAudE2eSession, 2, nullptr, nullptr);
  ASSERT_TRUE(qortest::waitFor([&] { return app->joiningClassFlowStatus() == QLEnum::JoiningJoinSession; }, 60000));
  ASSERT_TRUE(call.acceptJoins(kAudE2eSession, error, 60000, 2)) << error;
  ASSERT_TRUE(qortest::waitFor([&] { return cc->classroomIsRunning() && cc->findStudentByUid("880082"); }, 60000));
  EXPECT_TRUE(audit->auditSwitch());
  EXPECT_EQ(audit->applyDataItemCount(), 0);

  // The student in the class raises a hand: its bubble shows the name.
  const std::string up = R"({"a":"rh","b":1,"c":"rh","p":{"handUp":1},"remote":{"uid":"880082"},"wid":"123"})";
  student.manager()->broadcastCustomData(std::vector<uint8_t>(up.begin(), up.end()));
  ASSERT_TRUE(qortest::waitFor([&] { return audE2eBubbles(bubbles).contains("0:Student S"); }, 30000))
      << audE2eBubbles(bubbles).toStdString();

  // A late student's join is held: the application reaches the list and
  // its bubble goes on top.
  QSignalSpy received(audit, &QLClassAuthAuditController::authApplyReceived);
  ASSERT_TRUE(cls.apply(kAudE2eLate));
  ASSERT_TRUE(qortest::waitFor([&] { return audit->applyDataItemCount() == 1; }, 30000));
  QLClassApplyDataItem* item = audit->applyDataItems().at(0);
  EXPECT_EQ(item->uid(), QString::number(kAudE2eLate));
  EXPECT_EQ(item->nickname(), "Student L");
  EXPECT_EQ(item->displayAccount(), "l@example");
  EXPECT_EQ(received.count(), 1);
  // (The hand's bubble lives 20 s: only the top is certain.)
  EXPECT_TRUE(audE2eBubbles(bubbles).startsWith(QString::fromUtf8("6:加入申请：1人"))) << audE2eBubbles(bubbles).toStdString();

  // Accepted through the server: the list and the bubble empty, the server
  // lets the late student's next join through.
  QSignalSpy resp(audit, &QLClassAuthAuditController::auditResp);
  audit->requestAudit(QString::number(kAudE2eLate), true);
  ASSERT_TRUE(qortest::waitFor([&] { return resp.count() == 1; }, 30000));
  EXPECT_EQ(resp.at(0).at(0).toInt(), 200);
  EXPECT_EQ(cls.application(kAudE2eLate), 1);
  ASSERT_TRUE(qortest::waitFor([&] { return audit->applyDataItemCount() == 0; }, 30000));
  EXPECT_FALSE(audE2eBubbles(bubbles).contains("6:")) << audE2eBubbles(bubbles).toStdString();

  // Switched off through the server: every member present hears event 13.
  QSignalSpy switched(audit, &QLClassAuthAuditController::classAuditStateSwitchResp);
  const size_t studentBefore = audE2eSignalsSeen(student);
  audit->requestSwitchClassroomAuditState(false);
  ASSERT_TRUE(qortest::waitFor([&] { return switched.count() == 1; }, 30000));
  EXPECT_EQ(switched.at(0).at(0).toInt(), 200);
  EXPECT_FALSE(audit->auditSwitch());
  EXPECT_FALSE(cls.audit());
  ASSERT_TRUE(qortest::waitFor([&] { return audE2eSignalsSeen(student) > studentBefore; }, 30000));
  qortest::drainEvents();
  EXPECT_FALSE(audit->auditSwitch());
  std::printf("summary: teacher listed the held join above the raised hand, accepted it (200), switched off\n");

  EXPECT_TRUE(call.destroyHost(student));
}

}  // namespace
