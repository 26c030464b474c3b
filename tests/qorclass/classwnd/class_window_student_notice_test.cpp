// A student sees in its class window what the teacher changed for it (a
// toast): going on stage and back, a reward, the drawing right given and
// taken. Changes of another student show nothing.
#include <gtest/gtest.h>

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <functional>

#include "qorclass/QLAppController.h"
#include "qorclass/api/api_test_support.h"
#include "qorclass/classmanagecontrol/QLClassManCtlController.h"
#include "qorclass/classmanagecontrol/QLClassroomSession.h"
#include "qorclass/classmanagecontrol/QLUserDataItem.h"
#include "qorclass/classwnd/class_window_types.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "support/call_manager_fake.h"

using apitest::server;

namespace {

TEST(ClassWindowStudentNotice, OwnStageRewardAndDrawingRightShowAToast) {
  apitest::freshCase();
  QLCallMgr::destroyInstance();
  auto cm = std::make_shared<hxtest::RecordingCallManager>();
  QLCallMgr::setKitFactory([cm] { return std::unique_ptr<HXKit>(new hxtest::RecordingKit(cm)); });
  server().script("POST", apitest::kClientReport, apitest::ok());
  server().script("GET", "/edu_appserver/classroom/members/7001",
                  apitest::ok(R"({"teacher":{"uid":1000,"nickname":"Teacher T"},)"
                              R"("members":[{"uid":2001,"nickname":"Student S"},{"uid":2002,"nickname":"Other O"}]})"));
  QLAccount::instance()->setUid(2001);
  classwndtest::registerClassWindowTypes();
  classwndtest::OwnDeviceManager devices;
  auto app = classwndtest::makeAppController();
  app->getClassroomSession()->setSessionId(7001);
  app->getClassroomSession()->setTeacherUid(1000);
  QLClassManCtlController* cc = app->classManCtlController();
  cc->addDelegateToCallManager();
  std::vector<int64_t> uids{1000, 2001, 2002};
  cm->callBack([&](ZRMCallManagerDelegate& d) { d.onMemberJoin(uids.data(), 3, 7001); });
  ASSERT_TRUE(qortest::waitFor([&] {
    auto* o = cc->findStudentByUid("2002");
    return o && o->name() == "Other O" && cc->currentUserRole() == QLUserDataItem::ROLE_STUDENT;
  }));
  QLUserDataItem* self = cc->findStudentByUid("2001");
  QLUserDataItem* other = cc->findStudentByUid("2002");
  ASSERT_TRUE(self && other);
  {
    QQmlApplicationEngine engine;
    QQuickWindow* win = classwndtest::loadWindow(engine, app.get(), "QLMainClassWnd.qml");
    ASSERT_NE(win, nullptr);
    win->show();
    ASSERT_TRUE(qortest::waitFor([&] { return win->isExposed(); }));
    QQuickItem* text = win->findChild<QQuickItem*>("classToastText");
    ASSERT_NE(text, nullptr);
    auto toast = [&] { return text->property("text").toString().toStdString(); };

    struct Change {
      const char* what;
      std::function<void()> make;
      const char* expected;  // empty: no toast
    };
    const Change changes[] = {
        {"another student on stage", [&] { other->setIsOnStage(true); }, ""},
        {"on stage", [&] { self->setIsOnStage(true); }, "老师邀请你上台"},
        {"back to the seat", [&] { self->setIsOnStage(false); }, "你已回到座位"},
        {"another student's drawing right", [&] { other->setPaintAuth(true); }, ""},
        {"drawing right given", [&] { self->setPaintAuth(true); }, "老师授予你画笔权限"},
        {"drawing right taken", [&] { self->setPaintAuth(false); }, "老师收回了你的画笔权限"},
        {"rewarded", [&] {
           self->setRewardCount(3);
           emit cc->studentRewarded(self);
         }, "老师奖励了你一个奖杯（共 3 个）"},
    };
    for (const Change& c : changes) {
      SCOPED_TRACE(c.what);
      text->setProperty("text", QString());
      c.make();
      if (*c.expected) {
        ASSERT_TRUE(qortest::waitFor([&] { return toast() == c.expected; })) << toast();
      } else {
        qortest::runEventsFor(100);
        EXPECT_EQ(toast(), "");
      }
    }
    win->close();
    for (QObject* o : engine.rootObjects()) delete o;
  }
  app.reset();
  server().reset();
  QLCallMgr::destroyInstance();
  QLCallMgr::setKitFactory(nullptr);
}

}  // namespace
