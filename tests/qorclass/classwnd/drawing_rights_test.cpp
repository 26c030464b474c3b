// Who may change the shared board, as the class controller keeps it for the
// board's receive threads: call members who are the teacher or the
// assistant or hold drawing rights.
#include <gtest/gtest.h>

#include "qorclass/QLAppController.h"
#include "qorclass/api/api_test_support.h"
#include "qorclass/classmanagecontrol/QLClassManCtlController.h"
#include "qorclass/classmanagecontrol/QLClassroomSession.h"
#include "qorclass/classmanagecontrol/QLUserDataItem.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "support/call_manager_fake.h"

namespace {

TEST(ClassDrawingRights, TeacherAndRightsHoldersInTheCallOnly) {
  apitest::freshCase();
  QLCallMgr::destroyInstance();
  auto cm = std::make_shared<hxtest::RecordingCallManager>();
  QLCallMgr::setKitFactory([cm] { return std::unique_ptr<HXKit>(new hxtest::RecordingKit(cm)); });
  apitest::server().script("GET", "/edu_appserver/classroom/members/7101",
                           apitest::ok(R"({"teacher":{"uid":1100,"nickname":"Teacher T"},)"
                                       R"("members":[{"uid":2101,"nickname":"Student S"}]})"));
  apitest::server().script("POST", apitest::kClientReport, apitest::ok());
  QLAccount::instance()->setUid(1100);
  auto app = std::make_unique<QLAppController>(QLEnum::StartupManual);
  app->getClassroomSession()->setSessionId(7101);
  app->getClassroomSession()->setTeacherUid(1100);
  QLClassManCtlController* cc = app->classManCtlController();
  cc->addDelegateToCallManager();
  std::vector<int64_t> uids{1100, 2101};
  cm->callBack([&](ZRMCallManagerDelegate& d) { d.onMemberJoin(uids.data(), 2, 7101); });
  ASSERT_TRUE(qortest::waitFor([&] { return cc->findStudentByUid("2101") && cc->teacherDataItem(); }));

  EXPECT_TRUE(cc->mayDraw(1100));
  EXPECT_FALSE(cc->mayDraw(2101));
  EXPECT_FALSE(cc->mayDraw(3101));  // never in the call
  QLUserDataItem* student = cc->findStudentByUid("2101");
  student->setPaintAuth(true);
  EXPECT_TRUE(cc->mayDraw(2101));
  student->setPaintAuth(false);
  EXPECT_FALSE(cc->mayDraw(2101));
  // Rights go with the call: a member who left may not draw.
  student->setPaintAuth(true);
  std::vector<int64_t> gone{2101};
  cm->callBack([&](ZRMCallManagerDelegate& d) { d.onMemberLeave(gone.data(), 1, 7101); });
  ASSERT_TRUE(qortest::waitFor([&] { return !cc->hasCallMember(2101); }));
  EXPECT_FALSE(cc->mayDraw(2101));
  EXPECT_TRUE(cc->mayDraw(1100));

  app.reset();
  QLCallMgr::destroyInstance();
  QLCallMgr::setKitFactory(nullptr);
}

}  // namespace
