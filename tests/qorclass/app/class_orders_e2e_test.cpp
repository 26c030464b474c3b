// End to end: class orders between the teacher's client (the program's
// controllers on the real media library) and a student whose facade is a
// fixture host, in a call on loopback relays; the class script plays the
// application server and sends its custom signals through the signal relay.
// The call fixtures name members "signals": they come before Qt's headers.
#include "class_e2e_rig.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <algorithm>

#include "qorclass/QLAppController.h"
#include "qorclass/api/api_test_support.h"
#include "qorclass/classmanagecontrol/QLClassManCtlController.h"
#include "qorclass/classmanagecontrol/QLUserDataItem.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "support/appserver_fixture/class_script.h"

using apitest::server;

namespace {

constexpr int64_t kOrdE2eSession = 6171;
constexpr int64_t kOrdE2eClassNum = 617100;
constexpr int64_t kOrdE2eTeacher = 880071;
constexpr int64_t kOrdE2eStudent = 880072;

size_t customSignalsSeen(hxtest::FacadeHost& host) {
  const auto calls = host.delegate->calls();
  return static_cast<size_t>(std::count_if(calls.begin(), calls.end(), [](const std::string& c) {
    return c.rfind("onReceiveCustomSignal(", 0) == 0;
  }));
}

void broadcastText(hxtest::FacadeHost& host, const std::string& text) {
  host.manager()->broadcastCustomData(std::vector<uint8_t>(text.begin(), text.end()));
}

TEST(ClassOrdersE2E, HandUpReachesTheTeacherStudentOrdersAreDroppedServerEndEndsTheClass) {
  qortest::ClassE2eRig rig(71, {kOrdE2eSession, kOrdE2eClassNum, kOrdE2eTeacher, kOrdE2eStudent});
  ASSERT_EQ(rig.error, "");
  hxtest::FacadeCall& call = rig.call;
  hxtest::FacadeHost& student = *rig.student;
  hxtest::FacadeHost* teacher = rig.teacher;
  qortest::ClassScript& cls = *rig.cls;
  std::string error;
  cls.addMember({kOrdE2eTeacher, 1, "Teacher T"});
  cls.addMember({kOrdE2eStudent, 2, "Student S"});
  cls.enter(kOrdE2eStudent);
  cls.setSignalSender([&call](int64_t uid, const nlohmann::json& option, const nlohmann::json& info) {
    return call.signalRelay().sendServerCustomSignal(static_cast<uint64_t>(uid), kOrdE2eSession, option, info);
  });

  std::unique_ptr<QLAppController>& app = rig.app;
  app = std::make_unique<QLAppController>(QLEnum::StartupManual);
  QLClassManCtlController* cc = app->classManCtlController();
  std::vector<int> ends;
  QObject::connect(cc, &QLClassManCtlController::courseEnd, [&](const QString&, int reason) { ends.push_back(reason); });
  QSignalSpy orders(cc, &QLClassManCtlController::customSignalReceived);

  app->requestJoinClassByNum(QString::number(kOrdE2eClassNum));
  student.manager()->joinMultiparty(kOrdE2eSession, 2, nullptr, nullptr);
  ASSERT_TRUE(qortest::waitFor([&] { return app->joiningClassFlowStatus() == QLEnum::JoiningJoinSession; }, 60000));
  ASSERT_TRUE(call.acceptJoins(kOrdE2eSession, error, 60000, 2)) << error;
  ASSERT_TRUE(qortest::waitFor([&] { return cc->classroomIsRunning() && cc->findStudentByUid("880072"); }, 60000));
  QLUserDataItem* s = cc->findStudentByUid(QString::number(kOrdE2eStudent));
  ASSERT_NE(s, nullptr);

  // The student raises its hand: the teacher's hand-up list shows it.
  const std::string up =
      R"({"a":"rh","b":1,"c":"rh","p":{"handUp":1},"remote":{"uid":"880072"},"wid":"123"})";
  broadcastText(student, up);
  ASSERT_TRUE(qortest::waitFor([&] { return cc->handupStudentsListModel()->count() == 1; }, 30000));
  EXPECT_TRUE(s->handup());
  // A hand raised for someone else by the student is not taken.
  broadcastText(student, R"({"a":"rh","b":1,"c":"rh","p":{"handUp":0},"remote":{"uid":"880071"},"wid":"123"})");
  const std::string down =
      R"({"a":"rh","b":1,"c":"rh","p":{"handUp":0},"remote":{"uid":"880072"},"wid":"123"})";
  broadcastText(student, down);
  ASSERT_TRUE(qortest::waitFor([&] { return cc->handupStudentsListModel()->count() == 0; }, 30000));
  EXPECT_FALSE(s->handup());
  std::printf("summary: teacher saw the hand of %s go up and down\n", s->name().toUtf8().constData());

  // A student's own "mute the teacher" order reaches the teacher's library
  // and changes nothing.
  const size_t before = customSignalsSeen(*teacher);
  auto forged = ZRMCustomSignal::init();
  forged->fromUid = kOrdE2eStudent;
  forged->toUid = kOrdE2eTeacher;
  forged->sessionId = kOrdE2eSession;
  forged->option = std::make_shared<nlohmann::json>(nlohmann::json{{"event", 1}});
  forged->info = std::make_shared<nlohmann::json>(
      nlohmann::json{{"changedMembers", {kOrdE2eTeacher}}, {"banned", true}, {"opsAll", true}});
  ASSERT_TRUE(student.manager()->sendCustomSignal(*forged));
  ASSERT_TRUE(qortest::waitFor([&] { return customSignalsSeen(*teacher) > before; }, 30000));
  qortest::drainEvents();
  EXPECT_EQ(orders.count(), 0);
  EXPECT_FALSE(cc->allMuted());
  EXPECT_NE(cc->teacherDataItem()->micState(), QLUserDataItem::MIC_OFF);

  // The server ends the class (reason code 1, sent by the server): the
  // teacher's class ends as ended by others; the student is told too.
  const size_t studentBefore = customSignalsSeen(student);
  ASSERT_EQ(cls.sendOrder(4, {{"reasonCode", 1}}, {kOrdE2eTeacher, kOrdE2eStudent}), 2u);
  ASSERT_TRUE(qortest::waitFor([&] { return !ends.empty(); }, 30000));
  EXPECT_EQ(ends, std::vector<int>{3});
  EXPECT_EQ(orders.count(), 1);
  ASSERT_TRUE(qortest::waitFor([&] { return customSignalsSeen(student) > studentBefore; }, 30000));
  std::printf("summary: server event 4 ended the teacher's class with reason %d\n", ends[0]);

  EXPECT_TRUE(call.destroyHost(student));
}

}  // namespace
