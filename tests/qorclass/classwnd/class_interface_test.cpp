// The class controller as the class window sees it: its meta-object holds
// every property, signal and invokable under the names QML binds to, and a
// QML file that binds, connects and calls all of them (and the join-approval
// controllers and the bubble stack) loads and runs without a warning. On a
// real window (Xvfb) the application bubble sits on top of a raised hand's
// bubble and the application list shows the applicant; the screenshot is
// kept.
#include <gtest/gtest.h>

#include <QDir>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QMutex>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickView>
#include <set>

#include "qorclass/QLAppController.h"
#include "qorclass/api/api_test_support.h"
#include "qorclass/classmanagecontrol/QLClassManCtlController.h"
#include "qorclass/classmanagecontrol/QLClassroomSession.h"
#include "qorclass/classmanagecontrol/QLUserDataItem.h"
#include "qorclass/classmanagecontrol/classroomauth/QLClassAuth.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "qorclass/utils/notifies/QLClassInnerNotifies.h"
#include "qorclass/classwnd/class_window_types.h"
#include "support/call_manager_fake.h"

using apitest::server;

namespace {

// ---- The meta-object

struct IfaceProperty {
  const char* name;
  const char* type;
  const char* notify;  // empty: constant
  bool writable;
};

const IfaceProperty kIfaceProperties[] = {
    {"studentsListModel", "QmlObjectListModel*", "", false},
    {"handupStudentsListModel", "QmlObjectListModel*", "", false},
    {"teacherDataItem", "QLUserDataItem*", "teacherDataItemChanged", false},
    {"assistantDataItem", "QLUserDataItem*", "assistDataItemChanged", false},
    {"currentUserDataItem", "QLUserDataItem*", "currentUserDataItemChanged", false},
    {"currentUserRole", "int", "currentUserRoleChanged", false},
    {"currentUserId", "QString", "currentUserIdChanged", false},
    {"currentUserName", "QString", "currentUserNameChanged", false},
    {"currentUserPaintAuth", "bool", "currentUserPaintAuthChanged", false},
    // A count the window shows: it follows the hands.
    {"handupStuCount", "int", "studentHandupStateChanged", false},
    {"studentInClassCount", "int", "studentInClassCountChanged", false},
    {"memberInClassCount", "int", "memberInClassCountChanged", false},
    {"attendStuCount", "int", "attendStuCountChanged", false},
    {"courseDataItem", "QLCourseDataItem*", "", false},
    {"firstCourseMemberUid", "QString", "firstCourseMemberChanged", false},
    {"allMuted", "bool", "allMutedChanged", false},
    {"hasShareScreen", "bool", "hasShareScreenChanged", false},
    {"shareScreenDataItem", "QLUserDataItem*", "", false},
    {"networkQualityLevel", "QLEnum::NetworkQualityLevel", "networkQualityLevelChanged", false},
    {"screenRecordState", "bool", "screenRecordStateChanged", false},
    {"currentUserAllowSelfOperaMic", "bool", "currentUserAllowOperaSelfMicChanged", false},
    {"inBoardMemCount", "int", "inBoardMemCountChanged", false},
    {"blackboardAvailable", "bool", "blackboardAvailableChanged", true},
    {"stageMemberListModel", "QmlObjectListModel*", "", false},
    {"classroomIsRunning", "bool", "classroomIsRunningChanged", false},
    {"callStatusDataItem", "QLCallStatusDataItem*", "", false},
};

// In declaration order.
const char* const kIfaceSignals[] = {
    "memberNameChanged(QLUserDataItem*)",
    "studentOnStageChanged(QLUserDataItem*)",
    "studentRewardCountChanged(QLUserDataItem*)",
    "studentRewarded(QLUserDataItem*)",
    "studentHandupStateChanged(QLUserDataItem*)",
    "studentRemovedOutClass(QLUserDataItem*)",
    "courseMemberJoined(QLUserDataItem*)",
    "courseMemberWillLeaved(QLUserDataItem*)",
    "courseCallEstablished()",
    "courseCallingTimeout()",
    "courseWillEnd(QString,int)",
    "courseEnd(QString,int)",
    "courseLeavingFinished(bool)",
    "currentUserChanged()",
    "studentInClassCountChanged()",
    "memberInClassCountChanged()",
    "attendStuCountChanged()",
    "firstCourseMemberOccured(QString)",
    "firstCourseMemberChanged()",
    "allMutedChanged()",
    "blackboardAvailableChanged()",
    "classDataPrepared()",
    "courseDataReady(bool)",
    "hasShareScreenChanged()",
    "networkQualityLevelChanged()",
    "courseMemberSpeakerStageChanged(QLUserDataItem*)",
    "seatAreaInDesktopVisibleBeSynced(bool)",
    "classroomIsRunningChanged()",
    "shareScreenOperateAuthChanged(bool,QString)",
    "screenRecordStateChanged()",
    "screenRecordStarted(bool)",
    "stageMembersRefreshed(QStringList,QLEnum::StageRefreshStrategy)",
    "memberCameraStateChanged(QLUserDataItem*)",
    "memberMicStateChanged(QLUserDataItem*)",
    "memberPaintAuthChanged(QLUserDataItem*)",
    "memberAvatarUrlChanged(QLUserDataItem*)",
    "memberSeatAreaUserStateChanged(QLUserDataItem*)",
    "memberInBoardChanged(QLUserDataItem*)",
    "memberDataChanged(QLUserDataItem*)",
    "teacherDataItemChanged()",
    "assistDataItemChanged()",
    "currentUserDataItemChanged()",
    "currentUserPaintAuthChanged()",
    "currentUserAllowOperaSelfMicChanged()",
    "memberRoleChanged(QLUserDataItem*)",
    "memberInSubClassroomChanged(QLUserDataItem*)",
    "exchangeMembersResped(int)",
    "memberNicknameModified(QString)",
    "selfNicknameModified()",
    "inBoardMemCountChanged()",
    "memberInBoardRequested(QString,bool)",
    "customSignalReceived(ZRMCustomSignal)",
    "appProtocolReceived(QString)",
    "assistantSettingResp(int)",
    "currentUserRoleChanged()",
    "currentUserIdChanged()",
    "currentUserNameChanged()",
    "aboutToSettingAssistant()",
    "assistantSetted(QLUserDataItem*,QLUserDataItem*)",
};

struct IfaceMethod {
  const char* signature;
  const char* result;
};

// Invokables and the public slots QML calls.
const IfaceMethod kIfaceMethods[] = {
    {"studentDataItemList()", "QList<QLUserDataItem*>"},
    {"findStudentByUid(QString)", "QLUserDataItem*"},
    {"findCourseMemberByUid(QString)", "QLUserDataItem*"},
    {"requestStuUpDown(QString,bool)", "void"},
    {"requestStuPaintAuth(QString,bool)", "void"},
    {"requestCancelAllPaintAuth()", "void"},
    {"requestCtrlStuMicState(QString,int)", "void"},
    {"requestCtrlAllMicState(int)", "void"},
    {"requestCtrlStuCameraState(QString,int)", "void"},
    {"requestRewardStu(QString)", "void"},
    {"requestRmoveStu(QString)", "void"},
    {"notifyHungupState(bool)", "void"},
    {"requestLeaveCourse(bool)", "void"},
    {"requestLeaveCourse()", "void"},
    {"requestSetCarouselState(bool)", "void"},
    {"requestSetCarouselState()", "void"},
    {"setCourseMemberInBoard(QString,bool)", "void"},
    {"setCourseMemberInBoard(QLUserDataItem*,bool)", "void"},
    {"requestCtrlMemSpeaker(QString,int)", "void"},
    {"sendDesktopShareSeatAreaVisibleState(bool)", "void"},
    {"requestNextStageMembers()", "int"},
    {"requestExchangeMembers(QString,QString)", "void"},
    {"getStageMemberUids()", "QStringList"},
    {"requestAllBackSeatArea()", "void"},
    {"modifyNickname(QString)", "void"},
    {"requestSetMemberInBoard(QString,bool)", "void"},
    {"requestSetAssistant(QString)", "void"},
    {"searchInClassStudents(QString)", "void"},
    {"orderInClassStudents(int,int)", "void"},
    {"updateMembersInSubClassroom(QStringList)", "void"},
    {"userRolesAllowed(std::vector<int>)", "bool"},
};

TEST(ClassInterface, MetaObjectHoldsEveryMemberUnderItsName) {
  const QMetaObject& mo = QLClassManCtlController::staticMetaObject;
  for (const auto& p : kIfaceProperties) {
    SCOPED_TRACE(p.name);
    const int i = mo.indexOfProperty(p.name);
    ASSERT_GE(i, 0);
    const QMetaProperty prop = mo.property(i);
    EXPECT_STREQ(prop.typeName(), p.type);
    EXPECT_EQ(prop.isWritable(), p.writable);
    if (*p.notify) {
      ASSERT_TRUE(prop.hasNotifySignal());
      EXPECT_EQ(prop.notifySignal().name(), QByteArray(p.notify));
    } else {
      EXPECT_TRUE(prop.isConstant());
    }
  }

  std::vector<std::string> declared;
  for (int i = mo.methodOffset(); i < mo.methodCount(); ++i)
    if (mo.method(i).methodType() == QMetaMethod::Signal)
      declared.push_back(mo.method(i).methodSignature().toStdString());
  std::vector<std::string> wanted(std::begin(kIfaceSignals), std::end(kIfaceSignals));
  EXPECT_EQ(declared, wanted);
  // QML reads no result from a signal.
  const QMetaMethod share = mo.method(mo.indexOfSignal("hasShareScreenChanged()"));
  EXPECT_EQ(share.returnType(), QMetaType::Void);

  for (const auto& m : kIfaceMethods) {
    SCOPED_TRACE(m.signature);
    const int i = mo.indexOfMethod(m.signature);
    ASSERT_GE(i, 0);
    const QMetaMethod method = mo.method(i);
    EXPECT_EQ(method.access(), QMetaMethod::Public);
    EXPECT_NE(method.methodType(), QMetaMethod::Signal);
    EXPECT_STREQ(method.typeName(), m.result);
  }
  EXPECT_EQ(mo.enumerator(mo.indexOfEnumerator("OrderBy")).keyToValue("ORDER_BY_HANDUP"), 6);
  EXPECT_EQ(mo.enumerator(mo.indexOfEnumerator("OrderType")).keyToValue("ORDER_ASC"), 1);
}

// ---- QML and the screenshot

QMutex gIfaceWarningsMutex;
QStringList gIfaceWarnings;
QtMessageHandler gIfacePrevious = nullptr;

void ifaceCollect(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
  if (type == QtWarningMsg || type == QtCriticalMsg) {
    QMutexLocker l(&gIfaceWarningsMutex);
    gIfaceWarnings << msg;
  }
  if (gIfacePrevious) gIfacePrevious(type, ctx, msg);
}

QStringList ifaceQmlWarnings() {
  QMutexLocker l(&gIfaceWarningsMutex);
  QStringList out;
  for (const QString& w : gIfaceWarnings)
    if (w.contains("class_interface.qml") || w.contains("classauth/") || w.contains("non-existent"))
      out << w;
  return out;
}

bool ifaceNear(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24 && std::abs(a.blue() - b.blue()) < 24;
}

QString ifaceBubbles(QLClassInnerNotifiesManager* m) {
  QStringList out;
  for (QLClassNotifyDataItem* b : m->bubbles()) out << QString("%1:%2").arg(int(b->msgType())).arg(b->msgText());
  return out.join(" | ");
}

ZRMCustomSignal ifaceApply(int apply, int64_t uid, const char* name, int64_t from) {
  ZRMCustomSignal s;
  s.fromUid = from;
  s.sessionId = 7001;
  s.option = std::make_shared<nlohmann::json>(nlohmann::json{{"event", 11}});
  s.info = std::make_shared<nlohmann::json>(
      nlohmann::json{{"apply", apply}, {"uid", uid}, {"nickname", name}, {"account", "late@example"}});
  return s;
}

TEST(ClassInterface, QmlBindsConnectsAndCallsEverythingBubblesOnScreen) {
  apitest::freshCase();
  QLCallMgr::destroyInstance();
  auto cm = std::make_shared<hxtest::RecordingCallManager>();
  QLCallMgr::setKitFactory([cm] { return std::unique_ptr<HXKit>(new hxtest::RecordingKit(cm)); });
  server().script("POST", apitest::kClientReport, apitest::ok());
  QLAccount::instance()->setUid(1000);
  // As the program does at start-up.
  classwndtest::registerClassWindowTypes();
  auto app = classwndtest::makeAppController();
  QLClassManCtlController* cc = classwndtest::teacherWithStudent(*app, *cm, true);
  ASSERT_NE(cc, nullptr);
  auto session = app->getClassroomSession();

  gIfaceWarnings.clear();
  gIfacePrevious = qInstallMessageHandler(ifaceCollect);
  struct Restore {
    ~Restore() { qInstallMessageHandler(gIfacePrevious); }
  } restore;

  QQuickView view;
  view.setResizeMode(QQuickView::SizeRootObjectToView);
  view.setSource(QUrl::fromLocalFile(QStringLiteral(QORLEN_TEST_QML_DIR "/class_interface.qml")));
  ASSERT_EQ(view.status(), QQuickView::Ready) << ifaceQmlWarnings().join("\n").toStdString();
  QQuickItem* root = view.rootObject();
  root->setProperty("classCtl", QVariant::fromValue(static_cast<QObject*>(cc)));
  root->setProperty("auditCtrl", QVariant::fromValue(static_cast<QObject*>(app->classAuthAuditCtrler())));
  root->setProperty("applyCtrl", QVariant::fromValue(static_cast<QObject*>(app->classAuthApplyCtrler())));
  root->setProperty("notifiesMgr", QVariant::fromValue(static_cast<QObject*>(app->classInnerNotifiesMgr())));
  root->setProperty("session", QVariant::fromValue(static_cast<QObject*>(session.get())));
  view.resize(480, 300);
  view.show();
  ASSERT_TRUE(qortest::waitFor([&] { return view.isExposed(); }));

  // A raised hand, then an application from the teacher's side of the
  // server: the application's bubble goes on top.
  cc->findStudentByUid("2001")->setHandup(true);
  emit cc->customSignalReceived(ifaceApply(1, 2002, "Student L", 1000));
  ASSERT_EQ(app->classAuthAuditCtrler()->applyDataItemCount(), 1);

  // Bubbles at x 280, 36 high, 6 apart, icons at x 8..28; the list at
  // x 12, 260 wide: entry 36 high, rows 48 high from y 52, accept and
  // reject (56 wide) at the right; the points are off their texts.
  const QPoint applyIcon(298, 30), handIcon(298, 72), entry(18, 40), acceptButton(152, 64), rejectButton(212, 64);
  QImage shot;
  struct SaveShot {
    QImage& shot;
    ~SaveShot() {
      QDir().mkpath(qortest::artifactsDir());
      shot.save(qortest::artifactsDir() + "/class_bubbles_and_applications.png");
    }
  } saveShot{shot};
  // The texts are drawn beside the icons (once the new bubbles faded in).
  auto darkIn = [&](int y) {
    for (int x = 316; x < 470; ++x)
      if (shot.pixelColor(x, y).lightness() < 100) return true;
    return false;
  };
  ASSERT_TRUE(qortest::waitFor([&] {
    shot = view.grabWindow();
    return ifaceNear(shot.pixelColor(applyIcon), QColor("#8e24aa")) &&
           ifaceNear(shot.pixelColor(handIcon), QColor("#fb8c00")) &&
           ifaceNear(shot.pixelColor(entry), QColor("#dbe8fb")) &&
           ifaceNear(shot.pixelColor(acceptButton), QColor("#1f6fd6")) &&
           ifaceNear(shot.pixelColor(rejectButton), QColor("#d64545")) && darkIn(30) && darkIn(72);
  })) << shot.pixelColor(applyIcon).name().toStdString() << " " << shot.pixelColor(handIcon).name().toStdString()
      << " " << shot.pixelColor(entry).name().toStdString() << " " << shot.pixelColor(acceptButton).name().toStdString()
      << " " << shot.pixelColor(rejectButton).name().toStdString() << " bubbles "
      << ifaceBubbles(app->classInnerNotifiesMgr()).toStdString() << " shown "
      << root->findChild<QQuickItem*>("bubbles")->property("shown").toBool() << " h "
      << root->findChild<QQuickItem*>("bubbles")->height();
  EXPECT_TRUE(darkIn(30));
  EXPECT_TRUE(darkIn(72));

  const QVariantMap seen = root->property("seen").toMap();
  for (const char* name : {"studentHandupStateChanged", "authApplyReceived", "applyDataItemCountChanged",
                           "msgContainerRefreshed"})
    EXPECT_GE(seen.value(name).toInt(), 1) << name;

  // Every name found, every invokable called to its end.
  QMetaObject::invokeMethod(root, "checkNames");
  QMetaObject::invokeMethod(root, "callAll");
  qortest::drainEvents();
  EXPECT_EQ(root->property("callsMade").toInt(), 35);
  EXPECT_TRUE(cc->blackboardAvailable());
  EXPECT_EQ(ifaceQmlWarnings(), QStringList());

  view.close();
  app.reset();
  QLCallMgr::destroyInstance();
  QLCallMgr::setKitFactory(nullptr);
}

}  // namespace
