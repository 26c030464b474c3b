// The entry page's waiting box against the loopback application server's
// class with approval on: a held join opens it and polls; withdrawing asks
// first; a refusal closes it with its notice; an acceptance runs the join
// again. On a real window (Xvfb).
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include "qorclass/QLAppController.h"
#include "qorclass/api/api_test_support.h"
#include "qorclass/classmanagecontrol/classroomauth/QLClassAuth.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "support/appserver_fixture/class_script.h"
#include "support/call_manager_fake.h"

using apitest::server;

namespace {

constexpr int64_t kWaitSession = 7181;
constexpr int64_t kWaitClassNum = 718100;
constexpr int64_t kWaitStudent = 880182;

void waitBoxClick(QQuickView& view, QQuickItem* item) {
  ASSERT_NE(item, nullptr);
  ASSERT_TRUE(item->isVisible());
  const QPointF c = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, c.toPoint());
}

TEST(AuditWaitingBox, HeldJoinWaitsWithdrawsAfterAskingAndFollowsTheDecision) {
  apitest::freshCase();
  QLCallMgr::destroyInstance();
  auto cm = std::make_shared<hxtest::RecordingCallManager>();
  QLCallMgr::setKitFactory([cm] { return std::unique_ptr<HXKit>(new hxtest::RecordingKit(cm)); });
  QLAccount::instance()->setUid(kWaitStudent);
  qortest::ClassScript cls(server(), kWaitSession, kWaitClassNum);
  cls.addMember({880181, 1, "Teacher T", false, false, false, 0, ""});
  cls.addMember({kWaitStudent, 2, "Student S", false, false, false, 0, "s@example"});
  cls.setAudit(true);
  auto app = std::make_unique<QLAppController>(QLEnum::StartupManual);
  QLAppController::Hooks hooks;
  hooks.showToast = [](const QString&) {};
  // The accepted join stops at the class data (no devices, no call).
  hooks.classDataPrepared = [] {};
  app->setHooks(hooks);

  QQuickView view;
  view.setSource(QUrl::fromLocalFile(QStringLiteral(QORLEN_TEST_QML_DIR "/waiting_box.qml")));
  ASSERT_EQ(view.status(), QQuickView::Ready);
  QQuickItem* root = view.rootObject();
  root->setProperty("appCtl", QVariant::fromValue(static_cast<QObject*>(app.get())));
  root->setProperty("applyCtrl", QVariant::fromValue(static_cast<QObject*>(app->classAuthApplyCtrler())));
  view.show();
  ASSERT_TRUE(qortest::waitFor([&] { return view.isExposed(); }));
  auto* box = root->findChild<QQuickItem*>("waitingBox");
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(box->isVisible());
  const std::string statePath = apitest::appPath("classroom/auditState/" + std::to_string(kWaitSession));
  auto boxShown = [&] {
    const QImage shot = view.grabWindow();
    return box->isVisible() && shot.pixelColor(30, 30) == QColor("#ffffff") && shot.pixelColor(10, 10) == QColor("#808080");
  };

  // Held: the box opens and polls.
  app->requestJoinClassByNum(QString::number(kWaitClassNum));
  ASSERT_TRUE(qortest::waitFor(boxShown));
  ASSERT_TRUE(apitest::waitArrived(statePath, 1));

  // Withdraw asks first; "keep waiting" keeps the box.
  waitBoxClick(view, box->findChild<QQuickItem*>("withdrawButton"));
  auto* confirm = box->findChild<QQuickItem*>("withdrawConfirm");
  ASSERT_TRUE(qortest::waitFor([&] { return confirm->isVisible(); }));
  waitBoxClick(view, box->findChild<QQuickItem*>("keepWaitingButton"));
  ASSERT_TRUE(qortest::waitFor([&] { return !confirm->isVisible(); }));
  EXPECT_TRUE(box->isVisible());
  EXPECT_EQ(cls.application(kWaitStudent), 0);
  waitBoxClick(view, box->findChild<QQuickItem*>("withdrawButton"));
  ASSERT_TRUE(qortest::waitFor([&] { return confirm->isVisible(); }));
  waitBoxClick(view, box->findChild<QQuickItem*>("confirmWithdrawButton"));
  ASSERT_TRUE(qortest::waitFor([&] { return !box->isVisible() && cls.application(kWaitStudent) == 4; }));

  // Held again and refused: the box closes with the refusal.
  app->requestJoinClassByNum(QString::number(kWaitClassNum));
  ASSERT_TRUE(qortest::waitFor(boxShown));
  ASSERT_TRUE(cls.decide(kWaitStudent, false));
  ASSERT_TRUE(qortest::waitFor([&] { return !box->isVisible(); }));
  EXPECT_EQ(box->property("notice").toString(), QString::fromUtf8("申请被拒绝"));
  EXPECT_EQ(root->property("rejoins").toInt(), 0);

  // Held again and accepted: the join runs again.
  app->requestJoinClassByNum(QString::number(kWaitClassNum));
  ASSERT_TRUE(qortest::waitFor(boxShown));
  ASSERT_TRUE(cls.decide(kWaitStudent, true));
  ASSERT_TRUE(qortest::waitFor([&] { return !box->isVisible() && root->property("rejoins").toInt() == 1; }));

  view.close();
  app.reset();
  server().reset();
  QLCallMgr::destroyInstance();
  QLCallMgr::setKitFactory(nullptr);
}

}  // namespace
