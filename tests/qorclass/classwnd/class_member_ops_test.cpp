// The member panel's buttons on a real window (Xvfb): the teacher switches
// a student's microphone, grants drawing rights, gives a cup and puts it on
// stage by clicking, each change shows in the button's colour (or the cup
// count) and reaches the class script of the loopback server; a refused
// switch shows again as before. The screenshot is kept.
#include <gtest/gtest.h>

#include <QDir>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <algorithm>
#include <set>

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
  view.resize(280, 400);
  view.show();
  ASSERT_TRUE(qortest::waitFor([&] { return view.isExposed(); }));

  // The student's row is the second (y 32..64); its buttons by name.
  auto named = [&](const char* name) {
    QList<QQuickItem*> out;
    opsItemsNamed(view.rootObject(), name, out);
    return out;
  };
  auto button = [&](const char* name) {
    // Near the corner: the button's colour, beside its label's strokes.
    for (QQuickItem* b : named(name)) {
      const QPointF c = b->mapToScene(QPointF(b->width() / 2, b->height() / 2));
      if (b->isVisible() && c.y() > 32 && c.y() < 64) return b->mapToScene(QPointF(3, 3)).toPoint();
    }
    std::string seen;
    for (QQuickItem* b : named(name))
      seen += " " + std::to_string(b->isVisible()) + "@" +
              std::to_string(b->mapToScene(QPointF(b->width() / 2, b->height() / 2)).y());
    ADD_FAILURE() << "no visible " << name << " on the student's row:" << seen;
    return QPoint();
  };
  // Once the rows are laid out: the buttons of the student's row apart.
  ASSERT_TRUE(qortest::waitFor([&] {
    const auto grabbed = view.grabWindow();
    Q_UNUSED(grabbed);
    if (named("micButton").size() < 3) return false;
    std::set<int> xs;
    for (const char* n : {"stageButton", "micButton", "paintButton", "cupButton"}) {
      QPoint p;
      for (QQuickItem* b : named(n)) {
        const QPointF c = b->mapToScene(QPointF(b->width() / 2, b->height() / 2));
        if (b->isVisible() && c.y() > 32 && c.y() < 64) p = c.toPoint();
      }
      if (p.isNull()) return false;
      xs.insert(p.x());
    }
    return xs.size() == 4;
  }));
  const QPoint stage = button("stageButton"), mic = button("micButton"), paint = button("paintButton"),
               cup = button("cupButton");
  const QColor off("#bdbdbd");
  QImage shot;
  auto shows = [&](const QPoint& p, const QColor& c) {
    return qortest::waitFor([&] {
      shot = view.grabWindow();
      return opsNear(shot.pixelColor(p), c);
    });
  };
  auto click = [&](const QPoint& p) { QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, p); };
  ASSERT_TRUE(shows(mic, QColor("#43a047"))) << shot.pixelColor(mic).name().toStdString();
  ASSERT_TRUE(shows(paint, off));

  click(mic);
  EXPECT_EQ(student->micState(), 0);
  ASSERT_TRUE(shows(mic, off));
  click(paint);
  ASSERT_TRUE(shows(paint, QColor("#00897b")));
  click(cup);
  EXPECT_EQ(student->rewardCount(), 1);
  click(stage);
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
  // The cup count is drawn on its button (dark gold with white digits).
  shot = view.grabWindow();
  QDir().mkpath(qortest::artifactsDir());
  EXPECT_TRUE(shot.save(qortest::artifactsDir() + "/class_member_ops.png"));

  // Refused: the microphone shows on at once, then off again.
  cls.refuse("classroom/device", 500);
  click(mic);
  EXPECT_EQ(student->micState(), 1);
  ASSERT_TRUE(qortest::waitFor([&] { return student->micState() == 0; }));
  ASSERT_TRUE(shows(mic, off));
  EXPECT_EQ(toasts.value(0), QLClassManCtlController::tr("麦克风操作失败:%1").arg(500));
  EXPECT_EQ(cls.signalsSent().size(), 4u);

  view.close();
  app.reset();
  QLCallMgr::destroyInstance();
  QLCallMgr::setKitFactory(nullptr);
}

}  // namespace
