#include "qorclass/QLRouteMgr.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QScreen>
#include <QWindow>

#include "platform/log4z/log4z.h"
#include "qorclass/QLAppController.h"
#include "qorclass/account/QLAccount.h"
#include "qorclass/settings/QLSettings.h"
#include "qorclass/utils/QLEnum.h"
#include "qorclass/utils/QLServerClock.h"
#include "qorclass/utils/QLTimers.h"
#include "qorclass/utils/report/QLEventReportController.h"

namespace {

// Why a class ended, as the class controller records it.
enum CourseEndReason {
  CourseEndUnknow = 0,
  CourseEndBySdk = 1,
  CourseEndActiveBySelf = 2,
  CourseEndActiveByOthers = 3,
  CourseEndBeRemoved = 4,
  CourseEndKick = 5,
  CourseEndAuto = 6,
  CourseEndBusy = 7,
};

const char* const kTopFiles[] = {"qrc:/appmain.qml", "qrc:/QLTool/QLPlaybackWnd.qml", "qrc:/QLTool/QLCloudDiskWnd.qml"};

bool loginSucceeded(int r) { return r == QLRouteMgr::AutoLoginSuccess || r == QLRouteMgr::ManualLoginSuccess; }
bool loginFailed(int r) { return r == QLRouteMgr::AutoLoginFailed || r == QLRouteMgr::ManualLoginFailed; }

}  // namespace

// The windows' QML files are a resource of this static library.
static void initQmlResources() {
  static bool done = false;
  if (done) return;
  done = true;
  Q_INIT_RESOURCE(qorlen_qml);
}

QLRouteMgr* QLRouteMgr::s_instance = nullptr;

QLRouteMgr* QLRouteMgr::instance() {
  if (!s_instance) {
    s_instance = new QLRouteMgr();
    s_instance->engine_->rootContext()->setContextProperty(QStringLiteral("routeMgr"), s_instance);
  }
  return s_instance;
}

bool QLRouteMgr::exists() { return s_instance != nullptr; }

void QLRouteMgr::destroyInstance() {
  delete s_instance;
  s_instance = nullptr;
}

QLRouteMgr::QLRouteMgr() : engine_(new QQmlApplicationEngine(this)) {
  initQmlResources();
  connect(QLSettings::instance(), &QLSettings::languageTypeChanged, engine_, &QQmlEngine::retranslate);
  // A broken window file is the developer's fault, but the other windows
  // must still route: every engine warning goes to the log as WARN.
  connect(engine_, &QQmlEngine::warnings, this, [](const QList<QQmlError>& errors) {
    for (const QQmlError& e : errors) LOGFMTW("qml warning: %s", e.toString().toUtf8().constData());
  });
}

QLRouteMgr::~QLRouteMgr() {
  if (s_instance == this) s_instance = nullptr;
  // Windows first, then the engine they were made by.
  const auto roots = engine_->rootObjects();
  for (QObject* o : roots) delete o;
}

void QLRouteMgr::loadWindows() {
  for (const char* file : kTopFiles) {
    const int before = engine_->rootObjects().size();
    engine_->load(QUrl(QString::fromLatin1(file)));
    if (engine_->rootObjects().size() == before) LOGFMTW("route manager failed to load %s", file);
  }
}

// ---- Splash

QLRouteMgr::SplashRoute QLRouteMgr::splashRoute(int login, int startupType, int joinState, bool hasRecord) {
  const bool thirdAccount = startupType == QLEnum::StartupCalledThirdAccount;
  if (loginFailed(login)) return SplashOpenLogin;
  if (loginSucceeded(login)) {
    if (!thirdAccount) return SplashOpenClassroom;
    if (joinState == JoinJoined) return SplashClose;
    if (joinState == JoinFailed) return SplashOpenLogin;
    return SplashWait;
  }
  if (!thirdAccount && !hasRecord) return SplashOpenLogin;
  return SplashWait;
}

void QLRouteMgr::startSplash(int splashDurationMs) {
  if (splashDone_ || splashTimerRunning_) return;
  splashTimerRunning_ = true;
  QLTimers::singleShot(std::max(0, splashDurationMs) + 1, this, [this] {
    splashTimerRunning_ = false;
    decideSplash();
  });
}

void QLRouteMgr::routeWithoutSplash() {
  if (splashDone_ || splashTimerRunning_) return;
  decideSplash();
}

void QLRouteMgr::decideSplash() {
  if (splashDone_) return;
  SplashRoute route = splashRoute(loginResult(), startupType_, joinState_, hasLoginRecord());
  if (route == SplashOpenLogin && loginResult() == AutoLoginFailed && inputs_.autoLoginKicked &&
      inputs_.autoLoginKicked()) {
    route = SplashOpenLoginThenKickout;
  }
  LOGFMTD("splash route = %d, login result = %d, join state = %d", static_cast<int>(route), loginResult(), joinState_);
  splashWaiting_ = route == SplashWait;
  if (splashWaiting_) return;
  finishSplash();
  switch (route) {
    case SplashOpenLogin:
      openLogin();
      break;
    case SplashOpenLoginThenKickout:
      openLogin();
      openKickOut();
      break;
    case SplashOpenClassroom:
      openClassroom();
      break;
    default:
      break;
  }
}

void QLRouteMgr::finishSplash() {
  splashDone_ = true;
  splashWaiting_ = false;
  const bool thirdAccountWithoutLogin =
      startupType_ == QLEnum::StartupCalledThirdAccount && !loginSucceeded(loginResult());
  emit splashFinished(thirdAccountWithoutLogin);
}

void QLRouteMgr::onLoginResultChanged() {
  if (splashWaiting_) decideSplash();
}

void QLRouteMgr::onClassDataPrepared() {
  joinState_ = JoinJoined;
  if (splashWaiting_) decideSplash();
}

void QLRouteMgr::onJoinFailed() {
  joinState_ = JoinFailed;
  if (splashWaiting_) decideSplash();
}

// ---- Routes

void QLRouteMgr::openLogin(const QString& param) {
  LOGFMTD("route open login form, param = %s", param.toUtf8().constData());
  emit appWindowReload(QStringLiteral("qlLogin"), QVariant(param));
  if (controller_) controller_->eventReportController()->reportEnterLoginViewEvent(QLServerClock::nowMs());
}

void QLRouteMgr::openClassroom() {
  if (controller_) controller_->requestExistAliveClass();
  emit appWindowReload(QStringLiteral("qlClassroom"), QVariantMap());
}

void QLRouteMgr::openMainClassWindow(bool inMeeing, const std::string& startTime) {
  Q_UNUSED(inMeeing);
  emit appWindowReload(QStringLiteral("classinterface"), QVariant(QString()));
  LOGFMTD("openMainClassWindow , start time = %s", startTime.c_str());
}

void QLRouteMgr::openDesktopSharingWindow() { emit appWindowReload(QStringLiteral("desktopSharing"), QVariant(QString())); }

void QLRouteMgr::openKickOut() { emit appWindowReload(QStringLiteral("qlKickout"), QVariant(QString())); }

void QLRouteMgr::openCloudDisk() { emit appCloudDiskReload(QStringLiteral("qlCloudDisk")); }

void QLRouteMgr::handleClassClosed() {
  if (inputs_.closeToolCallers) inputs_.closeToolCallers();
  if (startupType_ != QLEnum::StartupCalledThirdAccount && controller_) controller_->requestExistAliveClass();
}

void QLRouteMgr::closeClassTools() {
  if (inputs_.closeTeacherAllTool) inputs_.closeTeacherAllTool();
  if (inputs_.closeToolCallers) inputs_.closeToolCallers();
}

// ---- Helpers for the windows

QString QLRouteMgr::courseEndMessage(int reason) {
  switch (reason) {
    case CourseEndActiveBySelf:
      return QString();
    case CourseEndActiveByOthers:
      return tr("教室已被老师关闭");
    case CourseEndBeRemoved:
      return tr("您已被老师移出教室");
    case CourseEndKick:
      return tr("其他设备登录(异地登录)：您已在其他设备登录");
    case CourseEndAuto:
      return tr("上课时间结束,教室已关闭");
    case CourseEndBusy:
      return tr("系统繁忙，请稍后重试");
    default:
      return tr("您已退出教室");
  }
}

QRect QLRouteMgr::shareScreenGeometry(const QRect& available, bool startedBySelf) {
  if (!startedBySelf) return available;
  const int x = available.left() + static_cast<int>(available.width() * 0.7);
  return QRect(x, available.top(), available.left() + available.width() - x, available.height());
}

QRect QLRouteMgr::availableGeometry(QWindow* window) const {
  QScreen* screen = window ? window->screen() : nullptr;
  if (!screen) screen = QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect();
}

QRect QLRouteMgr::shareScreenGeometryFor(QWindow* classWindow) const {
  const bool bySelf = inputs_.sharingStartedBySelf && inputs_.sharingStartedBySelf();
  return shareScreenGeometry(availableGeometry(classWindow), bySelf);
}

bool QLRouteMgr::hasLoginRecord() const { return QLAccount::hasLoginRecord(); }
