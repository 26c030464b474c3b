// Closing the class window by its title bar during a class asks whether to
// leave: declined, the window stays and nothing is sent; confirmed, the
// call hangs up and the server is told, and the window stays until the
// leaving is done. Outside a class (and with no route manager to open the
// home window) it closes at once.
#include <gtest/gtest.h>

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "qorclass/QLAppController.h"
#include "qorclass/api/api_test_support.h"
#include "qorclass/classmanagecontrol/QLClassManCtlController.h"
#include "qorclass/classwnd/class_window_types.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "support/call_manager_fake.h"

using apitest::server;

namespace {

// A dialog's buttons belong to the dialog's object tree, not to the
// window's items.
QQuickItem* inWindow(QQuickWindow* w, const char* name) { return w->findChild<QQuickItem*>(name); }

void clickOn(QQuickWindow* w, QQuickItem* item) {
  ASSERT_NE(item, nullptr);
  const QPointF c = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, c.toPoint());
}

struct CloseCase {
  const char* name;
  bool running;
};

class ClassWindowClose : public ::testing::TestWithParam<CloseCase> {};

TEST_P(ClassWindowClose, AsksToLeaveDuringAClass) {
  const CloseCase c = GetParam();
  classwndtest::TeacherClassRig rig;
  QLClassManCtlController* cc = rig.start(c.running);
  ASSERT_NE(cc, nullptr);
  hxtest::RecordingCallManager* cm = rig.cm.get();
  QLAppController* app = rig.app.get();
  {
    QQmlApplicationEngine engine;
    QQuickWindow* win = classwndtest::loadWindow(engine, app, "QLMainClassWnd.qml");
    ASSERT_NE(win, nullptr);
    win->setGeometry(0, 0, 1280, 720);
    win->show();
    ASSERT_TRUE(qortest::waitFor([&] { return win->isExposed(); }));
    if (!c.running) {
      win->close();
      ASSERT_TRUE(qortest::waitFor([&] { return !win->isVisible(); }));
      EXPECT_EQ(server().countFor("/edu_appserver/classroom/leave"), 0);
    } else {
      // Declined: the window stays, nothing is sent.
      win->close();
      EXPECT_TRUE(win->isVisible());
      QObject* dialog = win->findChild<QObject*>("leaveDialog");
      ASSERT_NE(dialog, nullptr);
      ASSERT_TRUE(qortest::waitFor([&] { return dialog->property("opened").toBool(); }));
      ASSERT_TRUE(qortest::waitFor([&] {
        QQuickItem* reject = inWindow(win, "leaveDialogReject");
        return reject && reject->isVisible();
      }));
      clickOn(win, inWindow(win, "leaveDialogReject"));
      qortest::runEventsFor(100);
      EXPECT_TRUE(win->isVisible());
      EXPECT_EQ(server().countFor("/edu_appserver/classroom/leave"), 0);
      EXPECT_EQ(cm->count("hangup"), 0u);
      // Confirmed: the class is left; the window may close then.
      win->close();
      ASSERT_TRUE(qortest::waitFor([&] {
        QQuickItem* accept = inWindow(win, "leaveDialogAccept");
        return accept && accept->isVisible();
      }));
      EXPECT_TRUE(win->isVisible());
      clickOn(win, inWindow(win, "leaveDialogAccept"));
      ASSERT_TRUE(qortest::waitFor([&] { return server().countFor("/edu_appserver/classroom/leave") == 1; }));
      EXPECT_EQ(cm->count("hangup"), 1u);
      QObject* controls = win->findChild<QObject*>("leaveControls");
      ASSERT_NE(controls, nullptr);
      ASSERT_TRUE(qortest::waitFor([&] { return !controls->property("leaving").toBool(); }));
      // The library ends the call it hung up.
      cm->callBack([](ZRMCallManagerDelegate& d) { d.onCallEnd(7001, 0); });
      ASSERT_TRUE(qortest::waitFor([&] { return !cc->classroomIsRunning(); }));
      win->close();
      ASSERT_TRUE(qortest::waitFor([&] { return !win->isVisible(); }));
    }
    for (QObject* o : engine.rootObjects()) delete o;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ClassWindowClose,
                         ::testing::Values(CloseCase{"InClass", true}, CloseCase{"NoClass", false}),
                         [](const ::testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

}  // namespace
