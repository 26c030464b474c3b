// The class window's member list on a real window (Xvfb): a teacher and a
// student of a joined class appear as rows with their name and role badge. Removing the student, leaving and ending the class each ask first: declined, nothing is
// sent; confirmed, the call hangs up and the server is told, or, with the
// class view model, the class is closed through it. The screenshots are
// kept.
#include <gtest/gtest.h>

#include <QDir>
#include <QJSValue>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <functional>
#include <memory>

#include "qorclass/QLAppController.h"
#include "qorclass/api/api_test_support.h"
#include "qorclass/classmanagecontrol/QLClassManCtlController.h"
#include "qorclass/classmanagecontrol/QLClassroomSession.h"
#include "qorclass/classmanagecontrol/QLUserDataItem.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "support/call_manager_fake.h"

using apitest::server;

namespace {

TEST(ClassMemberList, TeacherAndStudentRowsAndLeaveOrEndAfterConfirmation) {
  apitest::freshCase();
  QLCallMgr::destroyInstance();
  auto cm = std::make_shared<hxtest::RecordingCallManager>();
  QLCallMgr::setKitFactory([cm] { return std::unique_ptr<HXKit>(new hxtest::RecordingKit(cm)); });
  server().script("POST", "/edu_appserver/classroom/leave", apitest::ok());
  server().script("POST", "/edu_appserver/classroom/end", apitest::ok());
  server().script("POST", "/edu_appserver/classroom/kick", apitest::ok());
  server().script("GET", "/edu_appserver/classroom/existAliveSession", apitest::ok("false"));
  server().script("GET", "/edu_appserver/classroom/members/7001",
                  apitest::ok(R"({"teacher":{"uid":1000,"nickname":"Teacher T"},)"
                              R"("members":[{"uid":2001,"nickname":"Student S"}]})"));
  server().script("POST", apitest::kClientReport, apitest::ok());
  QLAccount::instance()->setUid(1000);
  auto app = std::make_unique<QLAppController>(QLEnum::StartupManual);
  app->getClassroomSession()->setSessionId(7001);
  app->getClassroomSession()->setTeacherUid(1000);
  QLClassManCtlController* cc = app->classManCtlController();
  cc->addDelegateToCallManager();
  std::vector<int64_t> uids{1000, 2001};
  cm->callBack([&](ZRMCallManagerDelegate& d) { d.onMemberJoin(uids.data(), 2, 7001); });
  ASSERT_TRUE(qortest::waitFor([&] {
    auto* s = cc->findStudentByUid("2001");
    return s && s->name() == "Student S" && cc->teacherDataItem() && cc->teacherDataItem()->name() == "Teacher T";
  }));

  QQuickView view;
  view.setResizeMode(QQuickView::SizeRootObjectToView);
  view.setSource(QUrl::fromLocalFile(QStringLiteral(QORLEN_QML_DIR "/QLClassMemberList.qml")));
  ASSERT_EQ(view.status(), QQuickView::Ready);
  view.rootObject()->setProperty("classCtl", QVariant::fromValue(static_cast<QObject*>(cc)));
  view.resize(320, 400);
  view.show();
  ASSERT_TRUE(qortest::waitFor([&] { return view.isExposed(); }));
  // The rows are a Repeater's: items, not object children.
  std::function<void(QQuickItem*, const QString&, QList<QQuickItem*>&)> collect =
      [&](QQuickItem* it, const QString& name, QList<QQuickItem*>& out) {
        if (it->objectName() == name && it->isVisible()) out << it;
        for (QQuickItem* c : it->childItems()) collect(c, name, out);
      };
  auto shownIn = [&](QQuickItem* root, const char* name) {
    QList<QQuickItem*> out;
    collect(root, QString::fromLatin1(name), out);
    return out;
  };
  auto textIn = [&](const char* rowName, const char* name) {
    const auto rows = shownIn(view.rootObject(), rowName);
    if (rows.isEmpty()) return QString();
    const auto items = shownIn(rows.first(), name);
    return items.isEmpty() ? QString() : items.first()->property("text").toString();
  };
  // The teacher's row first, then the student's, each with its name and
  // role badge, drawn below the search field.
  ASSERT_TRUE(qortest::waitFor([&] {
    return textIn("teacherRow", "memberName") == "Teacher T" && textIn("studentRow", "memberName") == "Student S";
  }));
  EXPECT_EQ(textIn("teacherRow", "roleBadgeText"), QCoreApplication::translate("QLMemberRow", "老师"));
  EXPECT_EQ(textIn("studentRow", "roleBadgeText"), QCoreApplication::translate("QLMemberRow", "学生"));
  QQuickItem* teacherRow = shownIn(view.rootObject(), "teacherRow").value(0);
  QQuickItem* studentRow = shownIn(view.rootObject(), "studentRow").value(0);
  ASSERT_TRUE(teacherRow && studentRow);
  EXPECT_LT(teacherRow->mapToScene(QPointF()).y(), studentRow->mapToScene(QPointF()).y());
  // Names are drawn (dark text on white) beside the pictures.
  QImage shot;
  ASSERT_TRUE(qortest::waitFor([&] {
    shot = view.grabWindow();
    const int y = static_cast<int>(studentRow->mapToScene(QPointF(0, studentRow->height() / 4)).y());
    for (int x = 48; x < 160; ++x)
      if (shot.pixelColor(x, y).lightness() < 100) return true;
    return false;
  }));
  QDir().mkpath(qortest::artifactsDir());
  EXPECT_TRUE(shot.save(qortest::artifactsDir() + "/class_member_list.png"));

  // Removing the student asks first (from the row's menu): declined,
  // nothing is sent.
  view.resize(480, 400);
  std::function<QQuickItem*(QQuickItem*, const char*)> visibleNamed = [&](QQuickItem* it, const char* name) -> QQuickItem* {
    if (it->objectName() == name && it->isVisible() && it->height() > 0) return it;
    for (QQuickItem* c : it->childItems())
      if (QQuickItem* f = visibleNamed(c, name)) return f;
    return nullptr;
  };
  auto press = [&](QQuickItem* it) {
    ASSERT_NE(it, nullptr);
    const QPointF c = it->mapToScene(QPointF(it->width() / 2, it->height() / 2));
    QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, c.toPoint());
  };
  auto kickOf = [&]() -> QQuickItem* {
    press(visibleNamed(studentRow, "memberMenuButton"));
    QQuickItem* item = nullptr;
    qortest::waitFor([&] { return (item = visibleNamed(view.contentItem(), "removeItem")) != nullptr; });
    return item;
  };
  QObject* removeDialog = view.rootObject()->findChild<QObject*>("removeDialog");
  ASSERT_NE(removeDialog, nullptr);
  press(kickOf());
  ASSERT_TRUE(qortest::waitFor([&] { return removeDialog->property("opened").toBool(); }));
  EXPECT_NE(removeDialog->property("text").toString().indexOf("Student S"), -1);
  press(view.rootObject()->findChild<QQuickItem*>("removeDialogReject"));
  ASSERT_TRUE(qortest::waitFor([&] { return !removeDialog->property("visible").toBool(); }));
  qortest::runEventsFor(100);
  EXPECT_EQ(server().countFor("/edu_appserver/classroom/kick"), 0);
  // Confirmed: the server is asked to remove that student.
  press(kickOf());
  ASSERT_TRUE(qortest::waitFor([&] { return removeDialog->property("opened").toBool(); }));
  press(view.rootObject()->findChild<QQuickItem*>("removeDialogAccept"));
  ASSERT_TRUE(qortest::waitFor([&] { return server().countFor("/edu_appserver/classroom/kick") == 1; }));

  view.close();

  // The leave controls of the class window's top bar.
  QQuickView bar;
  bar.setSource(QUrl::fromLocalFile(QStringLiteral(QORLEN_QML_DIR "/QLLeaveControls.qml")));
  ASSERT_EQ(bar.status(), QQuickView::Ready);
  bar.rootObject()->setProperty("classCtl", QVariant::fromValue(static_cast<QObject*>(cc)));
  bar.resize(640, 400);
  bar.show();
  ASSERT_TRUE(qortest::waitFor([&] { return bar.isExposed(); }));
  auto item = [&](const char* name) { return bar.rootObject()->findChild<QQuickItem*>(name); };
  auto clickOn = [&](QQuickItem* it) {
    ASSERT_NE(it, nullptr);
    const QPointF c = it->mapToScene(QPointF(it->width() / 2, it->height() / 2));
    QTest::mouseClick(&bar, Qt::LeftButton, Qt::NoModifier, c.toPoint());
  };
  // The teacher sees the end button.
  ASSERT_NE(item("endButton"), nullptr);
  EXPECT_TRUE(item("endButton")->isVisible());
  struct Ask {
    const char* button;
    const char* dialog;
    const char* path;
  };
  const Ask asks[] = {{"endButton", "endDialog", "/edu_appserver/classroom/end"},
                      {"leaveButton", "leaveDialog", "/edu_appserver/classroom/leave"}};
  for (const Ask& a : asks) {
    SCOPED_TRACE(a.button);
    QObject* dialog = bar.rootObject()->findChild<QObject*>(a.dialog);
    ASSERT_NE(dialog, nullptr);
    // Declined: nothing happens.
    clickOn(item(a.button));
    ASSERT_TRUE(qortest::waitFor([&] { return dialog->property("opened").toBool(); }));
    ASSERT_TRUE(qortest::waitFor([&] { return bar.rootObject()->findChild<QQuickItem*>(QString(a.dialog) + "Reject"); }));
    clickOn(bar.rootObject()->findChild<QQuickItem*>(QString(a.dialog) + "Reject"));
    ASSERT_TRUE(qortest::waitFor([&] { return !dialog->property("visible").toBool(); }));
    qortest::runEventsFor(100);
    EXPECT_EQ(server().countFor(a.path), 0);
    EXPECT_EQ(cm->count("hangup"), 0u);
  }
  // Confirmed: leave hangs up and asks the server.
  clickOn(item("leaveButton"));
  QObject* leaveDialog = bar.rootObject()->findChild<QObject*>("leaveDialog");
  ASSERT_TRUE(qortest::waitFor([&] { return leaveDialog->property("opened").toBool(); }));
  QDir().mkpath(qortest::artifactsDir());
  EXPECT_TRUE(bar.grabWindow().save(qortest::artifactsDir() + "/class_leave_confirmation.png"));
  clickOn(bar.rootObject()->findChild<QQuickItem*>("leaveDialogAccept"));
  ASSERT_TRUE(qortest::waitFor([&] { return server().countFor("/edu_appserver/classroom/leave") == 1; }));
  EXPECT_EQ(cm->count("hangup"), 1u);
  EXPECT_EQ(server().countFor("/edu_appserver/classroom/end"), 0);
  EXPECT_TRUE(bar.rootObject()->property("leaving").toBool());

  // In the class window the controls have the class view model: a confirmed
  // end or leave closes the class through it (its close also stops the own
  // share, recording and picture monitor and closes the window), not only
  // the server's side of it.
  QQmlComponent fakeVm(bar.engine());
  fakeVm.setData("import QtQml 2.15\nQtObject { property var asked: []\n"
                 "  function closeClass(endClass) { asked = asked.concat([endClass]) } }",
                 QUrl());
  std::unique_ptr<QObject> vm(fakeVm.create());
  ASSERT_NE(vm, nullptr) << fakeVm.errorString().toStdString();
  bar.rootObject()->setProperty("vm", QVariant::fromValue(vm.get()));
  auto askedCloses = [&] {
    QVariant v = vm->property("asked");
    if (v.userType() == qMetaTypeId<QJSValue>()) v = v.value<QJSValue>().toVariant();
    return v.toList();
  };
  for (const Ask& a : asks) {
    SCOPED_TRACE(a.button);
    const int before = askedCloses().size();
    clickOn(item(a.button));
    QObject* dialog = bar.rootObject()->findChild<QObject*>(a.dialog);
    ASSERT_TRUE(qortest::waitFor([&] { return dialog->property("opened").toBool(); }));
    clickOn(bar.rootObject()->findChild<QQuickItem*>(QString(a.dialog) + "Accept"));
    ASSERT_TRUE(qortest::waitFor([&] { return askedCloses().size() == before + 1; }));
    EXPECT_EQ(askedCloses().value(before).toBool(), QString(a.button) == "endButton");
  }
  qortest::runEventsFor(100);
  EXPECT_EQ(server().countFor("/edu_appserver/classroom/end"), 0);
  EXPECT_EQ(server().countFor("/edu_appserver/classroom/leave"), 1);

  bar.close();
  app.reset();
  QLCallMgr::destroyInstance();
  QLCallMgr::setKitFactory(nullptr);
}

}  // namespace
