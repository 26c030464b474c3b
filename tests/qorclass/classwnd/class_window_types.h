#pragma once
// The class window cases' set-up: the QML types the class window's files
// need, registered as the central controller does for the real client; the
// app controller and a teacher's class with a student in it; the window
// files loaded as the program loads them.
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QString>
#include <QtQml>

#include <memory>
#include <vector>

#include "qorclass/QLAppController.h"
#include "qorclass/account/QLAccount.h"
#include "qorclass/api/api_test_support.h"
#include "qorclass/mgrs/QLCallMgr.h"

#include "qorclass/classmanagecontrol/QLClassManCtlController.h"
#include "qorclass/classmanagecontrol/QLClassroomSession.h"
#include "qorclass/classmanagecontrol/QLUserDataItem.h"
#include "qorclass/classmanagecontrol/classroomauth/QLClassAuth.h"
#include "qorclass/opengl/QmlOpenglItem.h"
#include "qorclass/schedule/QLClassScheduleMgr.h"
#include "qorclass/utils/DeviceManager.h"
#include "qorclass/utils/QmlObjectListModel.h"
#include "qorclass/settings/QLBrandConfig.h"
#include "qorclass/settings/QLSettings.h"
#include "qorclass/utils/notifies/QLClassInnerNotifies.h"
#include "support/call_manager_fake.h"
#include "support/qt/qt_wait.h"

namespace classwndtest {

inline void registerClassWindowTypes() {
  QLClassManCtlController::registerMetaTypes();
  QLClassManCtlController::registerQmlTypes();
  registerClassAuthQmlTypes();
  QLClassInnerNotifiesManager::registerQmlTypes();
  QLClassScheduleMgr::registerQmlTypes();
  qmlRegisterUncreatableType<QLClassScheduleMgr>("QLAppController", 1, 0, "QLClassScheduleMgr", QString());
  qmlRegisterUncreatableType<QmlObjectListModel>("QLAppController", 1, 0, "QmlObjectListModel", QString());
  qmlRegisterUncreatableType<QLClassManCtlController>("QLAppController", 1, 0, "QLClassManCtlController", QString());
  qmlRegisterUncreatableType<QLClassroomSession>("QLAppController", 1, 0, "QLClassroomSession", QString());
  qmlRegisterType<QmlOpenglItem>("QmlOpenglItem", 1, 0, "QmlOpenglItem");
  DeviceManager::registerQmlType();
}

// The process's device manager, made afresh for the case and ended with it:
// the one left by an earlier case held that case's facade.
struct OwnDeviceManager {
  OwnDeviceManager() { DeviceManager::destroyInstance(); }
  ~OwnDeviceManager() { DeviceManager::destroyInstance(); }
};

// The app controller as the cases make it: toasts go nowhere.
inline std::unique_ptr<QLAppController> makeAppController() {
  auto app = std::make_unique<QLAppController>(QLEnum::StartupManual);
  QLAppController::Hooks hooks;
  hooks.showToast = [](const QString&) {};
  app->setHooks(hooks);
  return app;
}

// The teacher's (1000) class 7001 with approval on (its switch as given)
// and the student 2001 joined, named as the app server's member list names
// them. The class controller once it knows the student as the teacher sees
// it; null otherwise.
inline QLClassManCtlController* teacherWithStudent(QLAppController& app, hxtest::RecordingCallManager& cm,
                                                   bool auditSwitch) {
  apitest::server().script("GET", "/edu_appserver/classroom/members/7001",
                           apitest::ok(R"({"teacher":{"uid":1000,"nickname":"Teacher T"},)"
                                       R"("members":[{"uid":2001,"nickname":"Student S"}]})"));
  auto session = app.getClassroomSession();
  session->setSessionId(7001);
  session->setTeacherUid(1000);
  session->setHasAudit(true);
  session->setAuditSwitch(auditSwitch);
  QLClassManCtlController* cc = app.classManCtlController();
  cc->addDelegateToCallManager();
  std::vector<int64_t> uids{1000, 2001};
  cm.callBack([&](ZRMCallManagerDelegate& d) { d.onMemberJoin(uids.data(), 2, 7001); });
  const bool known = qortest::waitFor([&] {
    auto* s = cc->findStudentByUid("2001");
    return s && s->name() == "Student S" && cc->currentUserRole() == QLUserDataItem::ROLE_TEACHER;
  });
  return known ? cc : nullptr;
}

// The teacher's class of teacherWithStudent on a recording call manager,
// with the scripted server answering the reports, the leave and the alive
// check; the call established when the case wants the class running. Ends
// with the case: controller, scripted answers and facade go.
class TeacherClassRig {
 public:
  TeacherClassRig() {
    apitest::freshCase();
    QLCallMgr::destroyInstance();
    QLCallMgr::setKitFactory([cm = cm] { return std::unique_ptr<HXKit>(new hxtest::RecordingKit(cm)); });
    apitest::server().script("POST", apitest::kClientReport, apitest::ok());
    apitest::server().script("POST", "/edu_appserver/classroom/leave", apitest::ok());
    apitest::server().script("GET", "/edu_appserver/classroom/existAliveSession", apitest::ok("false"));
    QLAccount::instance()->setUid(1000);
    registerClassWindowTypes();
    app = makeAppController();
  }
  ~TeacherClassRig() {
    app.reset();
    apitest::server().reset();
    QLCallMgr::destroyInstance();
    QLCallMgr::setKitFactory(nullptr);
  }
  // The class controller once the student is known (and, when running, the
  // call is up); null otherwise.
  QLClassManCtlController* start(bool running) {
    QLClassManCtlController* c = teacherWithStudent(*app, *cm, false);
    if (!c || !running) return c;
    cm->callBack([](ZRMCallManagerDelegate& d) { d.onCallEstablished(7001); });
    return qortest::waitFor([c] { return c->classroomIsRunning(); }) ? c : nullptr;
  }

  std::shared_ptr<hxtest::RecordingCallManager> cm = std::make_shared<hxtest::RecordingCallManager>();
  OwnDeviceManager devices;
  std::unique_ptr<QLAppController> app;
};

// A window file of the client's QML with the app controller and the brand
// as the program sets them; null when it does not load.
inline QQuickWindow* loadWindow(QQmlApplicationEngine& engine, QLAppController* app, const char* file) {
  engine.rootContext()->setContextProperty("appController", app);
  engine.rootContext()->setContextProperty("qlBrandConfig", QLSettings::instance()->brand());
  engine.load(QUrl::fromLocalFile(QStringLiteral(QORLEN_QML_DIR "/") + file));
  if (engine.rootObjects().isEmpty()) return nullptr;
  return qobject_cast<QQuickWindow*>(engine.rootObjects().first());
}

}  // namespace classwndtest
