// End to end: the client's controllers join a class on the loopback
// application server (a classroom whose replies follow who is in it) and the
// real media library's call on loopback relays, beside a student whose
// facade is a fixture host. The teacher's client reaches every join state,
// sees the student with its role and name, sees it leave, and ends the class.
// The call fixtures name members "signals": they come before Qt's headers.
#include "class_e2e_rig.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "qorclass/QLAppController.h"
#include "qorclass/api/api_test_support.h"
#include "qorclass/classmanagecontrol/QLClassManCtlController.h"
#include "qorclass/classmanagecontrol/QLUserDataItem.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "support/appserver_fixture/class_script.h"

using apitest::server;

namespace {

constexpr int64_t kE2eSession = 6161;
constexpr int64_t kE2eClassNum = 616100;
constexpr int64_t kE2eTeacher = 880061;
constexpr int64_t kE2eStudent = 880062;

TEST(ClassJoinE2E, TeacherJoinsSeesTheStudentComeAndGoAndEndsTheClass) {
  qortest::ClassE2eRig rig(61, {kE2eSession, kE2eClassNum, kE2eTeacher, kE2eStudent});
  ASSERT_EQ(rig.error, "");
  hxtest::FacadeCall& call = rig.call;
  hxtest::FacadeHost& student = *rig.student;
  qortest::ClassScript& cls = *rig.cls;
  std::string error;
  cls.addMember({kE2eTeacher, 1, "Teacher T"});
  cls.addMember({kE2eStudent, 2, "Student S"});
  cls.enter(kE2eStudent);

  std::unique_ptr<QLAppController>& app = rig.app;
  app = std::make_unique<QLAppController>(QLEnum::StartupManual);
  QLClassManCtlController* cc = app->classManCtlController();
  std::vector<int> states;
  std::vector<std::pair<int, QString>> results;
  QObject::connect(app.get(), &QLAppController::joiningClassFlowStatusChanged,
                   [&](QLEnum::JoiningClassFlowState s) { states.push_back(static_cast<int>(s)); });
  QObject::connect(app.get(), &QLAppController::joinClassFlowResult, [&](int r, const QString& m) {
    results.push_back({r, m});
  });

  app->requestJoinClassByNum(QString::number(kE2eClassNum));
  student.manager()->joinMultiparty(kE2eSession, 2, nullptr, nullptr);
  ASSERT_TRUE(qortest::waitFor([&] { return app->joiningClassFlowStatus() == QLEnum::JoiningJoinSession; }, 60000))
      << "join state " << app->joiningClassFlowStatus();
  // The signalling server's part: both joins accepted, the member list sent.
  ASSERT_TRUE(call.acceptJoins(kE2eSession, error, 60000, 2)) << error;
  ASSERT_TRUE(qortest::waitFor([&] { return !results.empty(); }, 60000));
  EXPECT_EQ(states, (std::vector<int>{1, 2, 3, 4, 5, 0}));
  EXPECT_EQ(results[0], std::make_pair(0, QString("join class flow success")));
  EXPECT_FALSE(app->isJoining());

  // Who the teacher's client sees.
  ASSERT_TRUE(qortest::waitFor([&] { return cc->classroomIsRunning(); }, 30000));
  ASSERT_NE(cc->currentUserDataItem(), nullptr);
  EXPECT_EQ(cc->currentUserDataItem(), cc->teacherDataItem());
  EXPECT_EQ(cc->currentUserRole(), QLUserDataItem::ROLE_TEACHER);
  QLUserDataItem* s = cc->findStudentByUid(QString::number(kE2eStudent));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->userRole(), QLUserDataItem::ROLE_STUDENT);
  EXPECT_EQ(s->name(), "Student S");
  EXPECT_EQ(cc->teacherDataItem()->name(), "Teacher T");
  EXPECT_EQ(cc->memberInClassCount(), 2);
  EXPECT_TRUE(cc->hasCallMember(kE2eStudent));
  // The call's member list names the student first.
  EXPECT_EQ(cc->firstCourseMemberUidCopy(), QString::number(kE2eStudent));
  EXPECT_EQ(cc->courseDataItem()->name(), "Loopback class");
  std::printf("summary: states 1 2 3 4 5 0, result %d; teacher %lld sees teacher %s, student %s (%s)\n",
              results[0].first, static_cast<long long>(kE2eTeacher), cc->teacherDataItem()->name().toUtf8().constData(),
              s->uid().toUtf8().constData(), s->name().toUtf8().constData());

  // The student hangs up; the server's member list no longer holds it.
  student.manager()->hangup();
  call.sendMemberList(kE2eSession, {kE2eTeacher}, {kE2eStudent});
  ASSERT_TRUE(qortest::waitFor([&] { return cc->findStudentByUid(QString::number(kE2eStudent)) == nullptr; }, 30000));
  EXPECT_FALSE(cc->hasCallMember(kE2eStudent));
  EXPECT_EQ(cc->memberInClassCount(), 1);

  // The teacher ends the class.
  QSignalSpy finished(cc, &QLClassManCtlController::courseLeavingFinished);
  cc->requestLeaveCourse(true);
  ASSERT_TRUE(qortest::waitFor([&] { return finished.count() == 1; }, 30000));
  EXPECT_TRUE(finished.at(0).at(0).toBool());
  EXPECT_TRUE(cls.ended());
  EXPECT_EQ(cc->teacherDataItem(), nullptr);
  EXPECT_EQ(cc->memberInClassCount(), 0);

  EXPECT_TRUE(call.destroyHost(student));
}

}  // namespace
