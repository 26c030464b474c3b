// The class window's account menu on a real window (Xvfb): during a class
// Log out asks first; declined, nothing happens; confirmed, the class is
// left (the server told, the call hung up) and the logout starts its wait
// for the final log upload. Outside a class it logs out at once.
#include <gtest/gtest.h>

#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include "qorclass/QLAppController.h"
#include "qorclass/account/QLLoginManager.h"
#include "qorclass/api/api_test_support.h"
#include "qorclass/classmanagecontrol/QLClassManCtlController.h"
#include "qorclass/classwnd/class_window_types.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "support/call_manager_fake.h"

using apitest::server;

// A named namespace: the program's files compile in batches.
namespace classwnd_logout {

// Items of pop-ups (menus, dialogs) belong to their object trees, not to
// the window's visual children.
QQuickItem* named(QQuickWindow* w, const char* name) { return w->findChild<QQuickItem*>(name); }

void clickOn(QQuickWindow* w, QQuickItem* item) {
  ASSERT_NE(item, nullptr);
  const QPointF c = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, c.toPoint());
}

// Opens the account menu and picks Log out.
void pickLogout(QQuickWindow* w) {
  clickOn(w, named(w, "accountMenuButton"));
  ASSERT_TRUE(qortest::waitFor([&] {
    QQuickItem* item = named(w, "logoutItem");
    return item && item->isVisible() && item->height() > 0;
  }));
  clickOn(w, named(w, "logoutItem"));
}

struct LogoutCase {
  const char* name;
  bool running;
};

class ClassWindowLogout : public ::testing::TestWithParam<LogoutCase> {};

TEST_P(ClassWindowLogout, LeavesARunningClassFirstAndAsksBeforeIt) {
  const LogoutCase c = GetParam();
  classwndtest::TeacherClassRig rig;
  QLClassManCtlController* cc = rig.start(c.running);
  ASSERT_NE(cc, nullptr);
  hxtest::RecordingCallManager* cm = rig.cm.get();
  QLAppController* app = rig.app.get();
  std::shared_ptr<QLLoginManager> login = app->getLoginManager();
  QSignalSpy started(login.get(), &QLLoginManager::logoutLoading);
  {
    QQmlApplicationEngine engine;
    engine.rootContext()->setContextProperty("loginMgr", login.get());
    QQuickWindow* win = classwndtest::loadWindow(engine, app, "QLMainClassWnd.qml");
    ASSERT_NE(win, nullptr);
    win->setGeometry(0, 0, 1280, 720);
    win->show();
    ASSERT_TRUE(qortest::waitFor([&] { return win->isExposed(); }));
    QQuickItem* account = named(win, "accountMenuButton");
    ASSERT_NE(account, nullptr);
    pickLogout(win);
    if (c.running) {
      // Declined: the class goes on and nobody logs out.
      ASSERT_TRUE(qortest::waitFor([&] {
        QQuickItem* reject = named(win, "logoutDialogReject");
        return reject && reject->isVisible();
      }));
      clickOn(win, named(win, "logoutDialogReject"));
      qortest::drainEvents();
      EXPECT_EQ(started.count(), 0);
      EXPECT_EQ(server().countFor("/edu_appserver/classroom/leave"), 0u);
      EXPECT_FALSE(account->property("loggingOut").toBool());
      // Confirmed: the class is left and the logout begins.
      pickLogout(win);
      ASSERT_TRUE(qortest::waitFor([&] {
        QQuickItem* accept = named(win, "logoutDialogAccept");
        return accept && accept->isVisible();
      }));
      clickOn(win, named(win, "logoutDialogAccept"));
      ASSERT_TRUE(qortest::waitFor([&] { return server().countFor("/edu_appserver/classroom/leave") == 1; }));
      EXPECT_EQ(cm->count("hangup"), 1u);
    }
    ASSERT_TRUE(qortest::waitFor([&] { return started.count() == 1; }));
    EXPECT_TRUE(account->property("loggingOut").toBool());
    if (!c.running) {
      EXPECT_EQ(server().countFor("/edu_appserver/classroom/leave"), 0u);
    }
    for (QObject* o : engine.rootObjects()) delete o;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ClassWindowLogout,
                         ::testing::Values(LogoutCase{"InAClass", true}, LogoutCase{"OutsideAClass", false}),
                         [](const ::testing::TestParamInfo<LogoutCase>& i) { return std::string(i.param.name); });

}  // namespace classwnd_logout
