// The member panel's buttons on a real window (Xvfb): the teacher switches
// a student's microphone, grants drawing rights, gives a cup and puts it on
// stage (from the row's menu) by clicking, each change shows in the
// button's colour (or the cup count) and reaches the class script of the
// loopback server; a refused switch shows again as before. The screenshot
// is kept.
#include <gtest/gtest.h>

#include <QDir>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <algorithm>

#include "qorclass/QLAppController.h"
#include "qorclass/api/api_test_support.h"
#include "qorclass/classmanagecontrol/QLClassManCtlController.h"
#include "qorclass/classmanagecontrol/QLClassroomSession.h"
#include "qorclass/classmanagecontrol/QLUserDataItem.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "support/appserver_fixture/class_script.h"
#include "support/call_manager_fake.h"

namespace {

// Items by name through the visual tree (a repeater's rows are not object
// children of the root).
void opsItemsNamed(QQuickItem* root, const QString& name, QList<QQuickItem*>& out) {
  if (root->objectName() == name) out.append(root);
  for (QQuickItem* c : root->childItems()) opsItemsNamed(c, name, out);
}

bool opsNear(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24 && std::abs(a.blue() - b.blue()) < 24;
}

TEST(ClassMemberOps, TeacherButtonsChangeTheStudent) {
  apitest::freshCase();
  QLCallMgr::destroyInstance();
  auto cm = std::make_shared<hxtest::RecordingCallManager>();
  QLCallMgr::setKitFactory([cm] { return std::unique_ptr<HXKit>(new hxtest::RecordingKit(cm)); });
  qortest::ClassScript cls(apitest::server(), 7101, 880701);
  cls.addMember({1000, 1, "Teacher T"});
  cls.addMember({2001, 2, "Student S"});
  cls.enter(1000);
  cls.enter(2001);
  QLAccount::instance()->setUid(1000);
  auto app = std::make_unique<QLAppController>(QLEnum::StartupManual);
  QStringList toasts;
  QLAppController::Hooks hooks;
  hooks.showToast = [&toasts](const QString& t) { toasts << t; };
  app->setHooks(hooks);
  app->getClassroomSession()->setSessionId(7101);
  app->getClassroomSession()->setTeacherUid(1000);
  QLClassManCtlController* cc = app->classManCtlController();
  cc->setMediaDeviceStates(true, true, true);
  cc->addDelegateToCallManager();
  std::vector<int64_t> uids{1000, 2001};
  cm->callBack([&](ZRMCallManagerDelegate& d) { d.onMemberJoin(uids.data(), 2, 7101); });
  QLUserDataItem* student = nullptr;
  ASSERT_TRUE(qortest::waitFor([&] {
    student = cc->findStudentByUid("2001");
    return student && student->name() == "Student S" && student->micState() == 1;
  }));
  ASSERT_EQ(cc->currentUserRole(), 1);

  QQuickView view;
  view.setResizeMode(QQuickView::SizeRootObjectToView);
  view.setSource(QUrl::fromLocalFile(QStringLiteral(QORLEN_QML_DIR "/QLClassMemberList.qml")));
  ASSERT_EQ(view.status(), QQuickView::Ready);
  view.rootObject()->setProperty("classCtl", QVariant::fromValue(static_cast<QObject*>(cc)));
  view.resize(320, 400);
  view.show();
  ASSERT_TRUE(qortest::waitFor([&] { return view.isExposed(); }));

  // The student's row and its buttons by name.
  auto named = [&](QQuickItem* root, const char* name) {
    QList<QQuickItem*> out;
    opsItemsNamed(root, name, out);
    return out;
  };
  auto studentRow = [&]() -> QQuickItem* {
    for (QQuickItem* r : named(view.rootObject(), "studentRow"))
      if (r->isVisible() && r->property("member").value<QLUserDataItem*>() == student) return r;
    return nullptr;
  };
  auto buttonItem = [&](const char* name) -> QQuickItem* {
    QQuickItem* r = studentRow();
    if (!r) return nullptr;
    for (QQuickItem* b : named(r, name))
      if (b->isVisible()) return b;
    return nullptr;
  };
  ASSERT_TRUE(qortest::waitFor([&] {
    const auto grabbed = view.grabWindow();
    Q_UNUSED(grabbed);
    return buttonItem("micButton") && buttonItem("paintButton") && buttonItem("cupButton");
  }));
  // Inside the round button, left of its glyph: the button's fill.
  auto fillPoint = [&](const char* name) {
    QQuickItem* b = buttonItem(name);
    return b->mapToScene(QPointF(2, b->height() / 2)).toPoint();
  };
  auto centreOf = [&](QQuickItem* b) { return b->mapToScene(QPointF(b->width() / 2, b->height() / 2)).toPoint(); };
  const QPoint mic = fillPoint("micButton"), paint = fillPoint("paintButton");
  const QColor idle("#eef1f5"), muted("#d64545"), given("#1f6fd6");
  QImage shot;
  auto shows = [&](const QPoint& p, const QColor& c) {
    return qortest::waitFor([&] {
      shot = view.grabWindow();
      return opsNear(shot.pixelColor(p), c);
    });
  };
  auto clickAt = [&](const QPoint& p) { QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, p); };
  auto click = [&](const char* name) { clickAt(centreOf(buttonItem(name))); };
  ASSERT_TRUE(shows(mic, idle)) << shot.pixelColor(mic).name().toStdString();
  ASSERT_TRUE(shows(paint, idle));

  click("micButton");
  EXPECT_EQ(student->micState(), 0);
  ASSERT_TRUE(shows(mic, muted));
  click("paintButton");
  ASSERT_TRUE(shows(paint, given));
  click("cupButton");
  EXPECT_EQ(student->rewardCount(), 1);
  // On stage from the row's menu.
  click("memberMenuButton");
  QQuickItem* stageItem = nullptr;
  ASSERT_TRUE(qortest::waitFor([&] {
    // The open menu's entry: shown, and its menu too.
    for (QQuickItem* i : named(view.contentItem(), "stageUpItem")) {
      bool shown = i->isVisible() && i->height() > 0;
      for (QQuickItem* p = i->parentItem(); shown && p; p = p->parentItem()) shown = p->isVisible();
      if (shown) stageItem = i;
    }
    return stageItem != nullptr;
  }));
  // A frame first: the menu lays its entries out when it is polished.
  view.grabWindow();
  clickAt(centreOf(stageItem));
  ASSERT_TRUE(qortest::waitFor([&] { return cls.signalsSent().size() == 4; }));
  EXPECT_TRUE(cls.member(2001).bannedMic);
  EXPECT_TRUE(cls.member(2001).brush);
  EXPECT_EQ(cls.member(2001).cups, 1);
  EXPECT_EQ(cls.stage(), std::vector<int64_t>{2001});
  std::vector<int> events;
  for (const auto& s : cls.signalsSent()) events.push_back(s.event);
  // Requests may overtake each other on the client's HTTP workers.
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (std::vector<int>{1, 5, 6, 7}));
  // The cup count is written beside its button.
  EXPECT_TRUE(qortest::waitFor([&] {
    for (QQuickItem* t : named(studentRow(), "cupCount"))
      if (t->property("text").toString() == "1") return true;
    return false;
  }));
  shot = view.grabWindow();
  QDir().mkpath(qortest::artifactsDir());
  EXPECT_TRUE(shot.save(qortest::artifactsDir() + "/class_member_ops.png"));

  // Refused: the microphone shows on at once, then off again.
  cls.refuse("classroom/device", 500);
  click("micButton");
  EXPECT_EQ(student->micState(), 1);
  ASSERT_TRUE(qortest::waitFor([&] { return student->micState() == 0; }));
  ASSERT_TRUE(shows(mic, muted));
  EXPECT_EQ(toasts.value(0), QLClassManCtlController::tr("麦克风操作失败:%1").arg(500));
  EXPECT_EQ(cls.signalsSent().size(), 4u);

  view.close();
  app.reset();
  QLCallMgr::destroyInstance();
  QLCallMgr::setKitFactory(nullptr);
}

}  // namespace
