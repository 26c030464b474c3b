#include "qorclass/QLApplication.h"

#include "qorclass/classmanagecontrol/classroomauth/QLClassAuth.h"
#include "qorclass/utils/notifies/QLClassInnerNotifies.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QPointer>
#include <QQmlContext>
#include <QWindow>
#include <QQmlEngine>
#include <QSettings>
#include <QScreen>
#include <QWindow>
#include <qqml.h>

#include "HXKit.h"
#include "platform/log4z/log4z.h"
#include "qorbasekits/cache/QLCache.h"
#include "qorbasekits/utils/QLCountryCodeTool.h"
#include "qorbasekits/utils/QuickRatioProvider.h"
#include "qorclass/QLAppController.h"
#include "qorclass/QLAudioQMLFilter.h"
#include "QtAV/QmlAVPlayer.h"
#include "QtAV/QmlVideoOutput.h"
#include "qorclass/QLCWebEngineView.h"
#include "qorclass/QLNativeEventFilter.h"
#include "qorclass/QLProductVersion.h"
#include "qorclass/QLQQuickWindow.h"
#include "qorclass/QLRouteMgr.h"
#include "qorclass/TextInputFilter.h"
#include "qorclass/utils/QLTestSeams.h"
#include "qorclass/account/QLAccount.h"
#include "qorclass/account/QLLoginManager.h"
#include "qorclass/cache/courseware/QLCoursewareCacheManager.h"
#include "qorclass/classmanagecontrol/QLClassManCtlController.h"
#include "qorclass/classmanagecontrol/QLUIAppHandler.h"
#include "qorclass/record/QLRecordController.h"
#include "qorclass/record/QLRecordUploadController.h"
#include "qorclass/record/QLRecordUploads.h"
#include "qorclass/record/QLShareTargets.h"
#include "qorclass/utils/DeviceManager.h"
#include "qorclass/classmanagecontrol/subclassroom/QLSubClassroomMgr.h"
#include "qorclass/utils/groupchat/QLGroupChatManager.h"
#include "qorclass/record/QLScreenShareController.h"
#include "qorclass/schedule/QLClassScheduleMgr.h"
#include "qorclass/utils/QLScreenTool.h"
#include "qorclass/api/QLHttpApi.h"
#include "qorclass/classmanagecontrol/QLClassroomSession.h"
#include "qorclass/log/QLHttpLog.h"
#include "qorclass/log/QLLogger.h"
#include "qorclass/mgrs/QLAppExitMgr.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "qorclass/mgrs/QLMonitorMgr.h"
#include "qorclass/utils/notifies/QLClassInnerNotifies.h"
#include "qorclass/opengl/GlBackend.h"
#include "qorclass/opengl/QmlOpenglItem.h"
#include "qorclass/settings/QLBrandConfig.h"
#include "qorclass/settings/QLEnvironmentSwitchConfiguration.h"
#include "qorclass/settings/QLSettings.h"
#include "qorclass/utils/QLClassroomConfigManager.h"
#include "qorclass/utils/QLDisPatch.h"
#include "qorclass/whiteboard/WbClassHost.h"
#include "qorclass/whiteboard/WbSyncStrategies.h"
#include "qorclass/whiteboard/WbViewImgProvider.h"
#include "qorclass/whiteboard/items/alpainteditem.h"
#include "qorclass/utils/QLEnum.h"
#include "qorclass/utils/QLSafeUrl.h"
#include "qorclass/viewmodels/WebNativeProtocolViewModel.h"
#include "qorclass/utils/QLServerClock.h"
#include "qorclass/utils/QLTimers.h"
#include "qorclass/utils/QLUrlProtocolController.h"
#include "qorclass/utils/QLWindowHelper.h"
#include "qorclass/record/QLRecordEnv.h"
#include "qorclass/utils/QmlObjectListModel.h"
#include "qorclass/utils/report/QLEventReportController.h"
#include "qorclass/viewmodels/ClassViewModel.h"
#include "qorlen_deploy_config.h"

namespace {

// What recording and screen share know of the class and share windows.
void installRecordWindows(QLWindowHelper* helper, QLAppController* controller) {
  QPointer<QLWindowHelper> wh = helper;
  QPointer<QLAppController> ctl = controller;
  QLRecordEnv env;
  env.mainClassWinId = [wh] { return wh ? wh->mainClassWinId() : -1; };
  env.shareScreenWinId = [wh] { return wh ? wh->shareScreenWinId() : -1; };
  env.mainClassWindowTitle = [ctl] { return ctl ? ctl->mainClassWindowTitle() : QString(); };
  env.shareScreenWindowTitle = [ctl] { return ctl ? ctl->shareScreenWindowTitle() : QString(); };
  env.mainClassWinScreenId = [wh](const std::vector<int>& ids, const std::vector<std::string>& names) {
    QWindow* w = wh ? wh->mainClassWin() : nullptr;
    if (!w || !w->screen()) return -1;
    const std::string name = w->screen()->name().toStdString();
    for (size_t i = 0; i < ids.size() && i < names.size(); ++i)
      if (names[i] == name) return ids[i];
    return -1;
  };
  QLRecordEnv::set(std::move(env));
}

}  // namespace

namespace {

constexpr int kThirdAccountLoginDelayMs = 500;
constexpr int kClipImgLocalPath = 1;

}  // namespace

QLApplication::QLApplication(int& argc, char** argv) : QApplication(argc, argv) {
  QLBrandConfig* brand = QLSettings::instance()->brand();
  setOrganizationName(brand->company());
  setApplicationName(brand->product());
  setApplicationVersion(versionName());
  QSettings(organizationName(), applicationName()).setValue(QStringLiteral("currentVersion"), versionName());
}

QLApplication::~QLApplication() { QLScreenTool::setServices({}); }

QLApplication* QLApplication::instance() { return qobject_cast<QLApplication*>(QCoreApplication::instance()); }

// The version the program file carries (written there by the build).
QString QLApplication::versionName() { return QString::fromStdString(runningProductVersion()); }

QString QLApplication::appName() const { return tr(QLSettings::instance()->brand()->product().toUtf8().constData()); }

void QLApplication::setIsLaunched(bool launched) {
  if (launched == isLaunched_) return;
  isLaunched_ = launched;
  emit launchChanged();
}

std::shared_ptr<QLUrlParamsData_t> QLApplication::urlParamsData() const {
  return urlParams_ ? std::make_shared<QLUrlParamsData_t>(*urlParams_) : nullptr;
}

QQmlApplicationEngine* QLApplication::qmlEngine() const {
  return QLRouteMgr::exists() ? QLRouteMgr::instance()->engine() : nullptr;
}

void QLApplication::setRootContextProperty(const char* name, QObject* object) {
  QQmlApplicationEngine* engine = QLRouteMgr::instance()->engine();
  if (engine->rootContext() && object) engine->rootContext()->setContextProperty(QString::fromLatin1(name), object);
}

// ---- Start-up

void QLApplication::startup(int startupType, const QString& query) {
  if (started_) return;
  startupType_ = startupType;
  url_ = query;
  if (startupType == QLEnum::StartupCalledThirdAccount || startupType == QLEnum::StartupCalledQorclass) {
    urlParams_ = QLUrlProtocolController::parseUrlParamsData(query);
  }

  // A third-account client logs in afresh, never from the library's archive.
  if (startupType == QLEnum::StartupCalledThirdAccount) QLLoginManager::removeSdkAccountArchive();
  if (const auto& hook = QLTestSeams::instance().beforeLibraryRegister) hook();
  QLCallMgr::instance()->registerWithOption(QLCache::appDataPath);

  HXKit* kit = QLCallMgr::instance()->kit();
  std::function<void()> resume;
  if (kit) resume = [kit] { kit->onResumeApplication(); };
  nativeFilter_ = new QLNativeEventFilter(std::move(resume), this);
  installNativeEventFilter(nativeFilter_);

  // Graphics: the marker file asks for GLX instead of EGL. Qt took the GL
  // integration when it opened its X connection (the entry set it up before
  // the application object); here the decoder surface interop follows the
  // same marker.
  QLGlBackend::registerInteropBuilders(QLGlBackend::eglWanted(applicationDirPath()));
  LOGFMTI("OpenGL back end: %s", QLGlBackend::useEglFlag() ? "egl" : "glx");

  LOGFMTI("starting qorclass, appEnv = %s, app data path = %s", QLCache::appEnv.toUtf8().constData(),
          QLCache::appDataPath.toUtf8().constData());
  LOGFMTI("current app version: %s", versionName().toUtf8().constData());

  QLDisPatch::instance();
  logger_ = new QmlLogger(this);
  QFont f = font();
  f.setFamily(QStringLiteral("微软雅黑"));
  // Where that family is missing (Linux), the CJK family of the windows'
  // theme draws the texts.
  QFont::insertSubstitutions(QStringLiteral("微软雅黑"),
                             {QStringLiteral("Microsoft YaHei"), QStringLiteral("Noto Sans CJK SC")});
  setFont(f);

  if (parts_.createDeviceManager) parts_.createDeviceManager();
  windowHelper_ = new QLWindowHelper(this);
  controller_ = new QLAppController(startupType, this);
  installRecordWindows(windowHelper_, controller_);
  QLScreenTool::Services screens;
  screens.engine = [this] { return qmlEngine(); };
  screens.storageFolder = [] { return QLSettings::instance()->storageFolder(); };
  screens.session = [this] { return controller_->getClassroomSession(); };
  screens.windowHelper = [this] { return windowHelper_; };
  screens.shareStartedBySelf = [this] {
    const QLScreenShareController* share = controller_->screenShareController();
    return share && share->isStartBySelf();
  };
  screens.uid = [] { return QLAccount::instance()->uid(); };
  QLScreenTool::setServices(screens);

  // What the controller asks of the application.
  QLAppController::Hooks hooks;
  hooks.showToast = [this](const QString& text) { showToast(text); };
  hooks.requestQuitWhenStartupCalled = [this](int reason, const QString& text) {
    requestQuitWhenStartupCalled(reason, text);
  };
  hooks.quitApp = [] { QCoreApplication::quit(); };
  hooks.linkParams = [this] { return urlParams_; };
  hooks.linkText = [this] { return url_; };
  hooks.qmlEngine = [this] { return qmlEngine(); };
  std::weak_ptr<QLLoginManager> weakLogin = controller_->getLoginManager();
  hooks.loginWithLink = [weakLogin](const QString& link) {
    if (auto login = weakLogin.lock()) login->login(link);
  };
  controller_->setHooks(std::move(hooks));
  QLLoginManager* login = controller_->getLoginManager().get();

  QLRouteMgr* route = QLRouteMgr::instance();
  route->setController(controller_);
  route->setStartupType(startupType);
  QLRouteMgr::Inputs routeInputs;
  routeInputs.loginResult = [weakLogin] {
    auto l = weakLogin.lock();
    return l ? static_cast<int>(l->loginResult()) : static_cast<int>(QLRouteMgr::LoginUnknow);
  };
  routeInputs.autoLoginKicked = [weakLogin] {
    auto l = weakLogin.lock();
    return l && l->isKicked();
  };
  std::weak_ptr<WebNativeProtocolViewModel> weakTools = controller_->getWebNativeProtocolViewModel();
  routeInputs.closeToolCallers = [weakTools] {
    if (auto t = weakTools.lock()) {
      t->closeStudentToolCaller();
      t->closeTeacherToolCaller();
    }
  };
  routeInputs.closeTeacherAllTool = [weakTools] {
    if (auto t = weakTools.lock()) emit t->closeTeacherAllTool();
  };
  // The sharer's own share window keeps to the right of its screen.
  routeInputs.sharingStartedBySelf = [this] {
    const QLScreenShareController* share = controller_ ? controller_->screenShareController() : nullptr;
    return share && share->isStartBySelf();
  };
  route->setInputs(std::move(routeInputs));
  connect(login, &QLLoginManager::loginResultChanged, route, &QLRouteMgr::onLoginResultChanged);
  // The class controller's moments that change the stage.
  QLClassManCtlController* classCtl = controller_->classManCtlController();
  // The settings window's device tests leave a running class's devices be.
  DeviceManager::instance()->setClassRunningProbe(
      [ctl = QPointer<QLClassManCtlController>(classCtl)] { return ctl && ctl->classroomIsRunning(); });
  connect(classCtl, &QLClassManCtlController::classDataPrepared, route, [route] {
    route->onClassDataPrepared();
    route->openMainClassWindow(true);
  });
  connect(classCtl, &QLClassManCtlController::courseCallingTimeout, route, [route] { route->openClassroom(); });
  connect(classCtl, &QLClassManCtlController::hasShareScreenChanged, route, [route, classCtl] {
    if (!classCtl->classroomIsRunning()) return;
    if (classCtl->hasShareScreen()) route->openDesktopSharingWindow();
    else route->openMainClassWindow(true);
  });
  QQmlApplicationEngine* engine = route->engine();
  engine->addImportPath(QStringLiteral(":/Standard"));
  setRootContextProperty("appController", controller_);
  setRootContextProperty("qlSettings", QLSettings::instance());
  setRootContextProperty("qlBrandConfig", QLSettings::instance()->brand());
  setRootContextProperty("logger", logger_);

  registerQmlTypes();
  controller_->bindShareScreenMute(QLSettings::instance()->environmentConfig());
  // The whiteboard: boards ask the class for their sync target, their
  // peers and who may draw; the page images come from the window engine.
  WbClassHost::setCurrent(new WbClassCtlHost(classCtl));
  SyncInfoHolder::instance()->setSyncInfo(new StandardSyncInfo());
  WbViewImgProvider::instance(engine);
  engine->addImageProvider(QStringLiteral("sharetargets"), new QLShareThumbProvider);
  qRegisterMetaType<QLEnum::JoiningClassFlowState>("QLEnum::JoiningClassFlowState");

  // Qt's own rule would end the client at the wrong moments: the windows
  // the root creates are transient for the hidden root, so closing any of
  // them (a message, the settings) looks like the last window closing, and
  // a top-level tool window quits the application on its close. The client
  // decides for itself once the close is done.
  setQuitOnLastWindowClosed(false);
  connect(this, &QGuiApplication::lastWindowClosed, this, &QLApplication::onWindowClosed, Qt::QueuedConnection);
  // The media library asks whether the client is in the background.
  std::weak_ptr<QLUIAppHandler> uiHandler = controller_->uiAppHandlerShared();
  connect(this, &QGuiApplication::applicationStateChanged, this, [uiHandler](Qt::ApplicationState state) {
    if (auto h = uiHandler.lock()) h->updateUIBackgroundState(state != Qt::ApplicationActive);
  });
  connect(controller_->urlProtoController(), &QLUrlProtocolController::urlProtocolParamReceived, this,
          &QLApplication::onUrlProtocolParamReceived);
  connect(this, &QLApplication::quitRequested, this, &QCoreApplication::quit, Qt::QueuedConnection);
  // A third-account start's join decides the splash.
  connect(controller_, &QLAppController::joinClassFlowResult, route, [route](int ret, const QString&) {
    if (ret != QLEnum::JoiningRetOk) route->onJoinFailed();
  });

  setRootContextProperty("loginMgr", login);
  ClassViewModel* classVm = controller_->classViewModel().get();
  ClassViewModel::Services& vm = classVm->services();
  vm.handleClassClosed = [route](int) { route->handleClassClosed(); };
  vm.closeClassTools = [route] { route->closeClassTools(); };
  vm.quitRequested = [this] { emit quitRequested(); };
  vm.mainClassWinId = [this] { return static_cast<int64_t>(windowHelper_->mainClassWinId()); };
  setRootContextProperty("viewModel", parts_.viewModel ? parts_.viewModel() : classVm);
  if (parts_.webNativeProtocolViewModel) {
    setRootContextProperty("webNativeProtocolViewModel", parts_.webNativeProtocolViewModel());
  } else {
    setRootContextProperty("webNativeProtocolViewModel", controller_->getWebNativeProtocolViewModel().get());
  }
  setRootContextProperty("qlApp", this);

  route->loadWindows();

  if (startupType == QLEnum::StartupCalledThirdAccount) {
    QLTimers::singleShot(kThirdAccountLoginDelayMs, this, [this] { startThirdAccountLogin(); });
  }
  started_ = true;
}

void QLApplication::onWindowClosed() {
  if (closeQuitStarted_ || shutDown_ || !controller_) return;
  for (QWindow* w : topLevelWindows()) {
    if (!w->isVisible()) continue;
    const QVariant stage = w->property("stage");
    if (stage.isValid() && stage.toBool()) {
      LOGFMTI("a window closed; the client goes on with %s", w->objectName().toUtf8().constData());
      return;
    }
  }
  LOGFMTI("the last stage window closed: the client quits");
  closeQuitStarted_ = true;
  controller_->appExitMgr()->customQuit();
}

void QLApplication::startThirdAccountLogin() {
  controller_->eventReportController()->reportThirdAccountLoginBeganEvent(url_, QLServerClock::nowMs());
  controller_->getLoginManager()->login(url_);
}

// Every module is version 1.0; uncreatable types carry an empty reason.
void QLApplication::registerQmlTypes() {
  static bool done = false;
  if (done) return;
  done = true;
  const QString none;

  qmlRegisterType<QLQQuickWindow>("QLQQuickWindow", 1, 0, "QLQQuickWindow");
  qmlRegisterRevision<QWindow, 1>("QLQQuickWindow", 1, 0);
  qmlRegisterRevision<QQuickWindow, 1>("QLQQuickWindow", 1, 0);
  qmlRegisterType<QmlOpenglItem>("QmlOpenglItem", 1, 0, "QmlOpenglItem");
  qmlRegisterType<QLCWebEngineView>("QLCWebEngineView", 1, 0, "QLCWebEngineView");
  qmlRegisterType<TextInputFilter>("TextInputFilter", 1, 0, "TextInputFilter");
  qmlRegisterType<QLAudioQMLFilter>("QLAudioQMLFilter", 1, 0, "QLAudioQMLFilter");
  ALPaintedItem::registerQmlType();
  qmlRegisterAnonymousType<QtAV::AudioFilter>("QtAV", 1);
  qmlRegisterType<QtAV::QmlAVPlayer>("QtAV", 1, 7, "MediaPlayer");
  qmlRegisterType<QtAV::QmlVideoOutput>("QtAV", 1, 7, "VideoOutput2");
  QLClassManCtlController::registerQmlTypes();
  registerClassAuthQmlTypes();
  QLClassInnerNotifiesManager::registerQmlTypes();
  QLClassManCtlController::registerMetaTypes();
  QLClassScheduleMgr::registerQmlTypes();
  QLSubClassroomMgr::registerQmlTypes();
  QLGroupChatManager::registerQmlTypes();

  qmlRegisterUncreatableType<QLUrlProtocolController>("QLAppController", 1, 0, "QLUrlProtocolController", none);
  qmlRegisterUncreatableType<QmlObjectListModel>("QLAppController", 1, 0, "QmlObjectListModel", none);
  qmlRegisterUncreatableType<QLClassManCtlController>("QLAppController", 1, 0, "QLClassManCtlController", none);
  qmlRegisterUncreatableType<QLSubClassroomMgr>("QLAppController", 1, 0, "QLSubClassroomMgr", none);
  qmlRegisterUncreatableType<QLClassScheduleMgr>("QLAppController", 1, 0, "QLClassScheduleMgr", none);
  qmlRegisterUncreatableType<QLRecordUploadController>("QLAppController", 1, 0, "QLRecordUploadController", none);
  qmlRegisterUncreatableType<QLClassroomSession>("QLAppController", 1, 0, "QLClassroomSession", none);
  qmlRegisterUncreatableType<QLScreenShareController>("QLAppController", 1, 0, "QLScreenShareController", none);
  qmlRegisterUncreatableType<QLShareTargets>("QLAppController", 1, 0, "QLShareTargets", none);
  qmlRegisterUncreatableType<QLRecordUploads>("QLAppController", 1, 0, "QLRecordUploads", none);
  qmlRegisterUncreatableType<QLRecordController>("QLAppController", 1, 0, "QLRecordController", none);
  qmlRegisterUncreatableType<QLClassInnerNotifiesManager>("QLAppController", 1, 0, "QLClassInnerNotifiesManager", none);
  qmlRegisterUncreatableType<QLAppExitMgr>("QLAppController", 1, 0, "QLAppExitMgr", none);
  qmlRegisterUncreatableType<QLCoursewareCacheManager>("QLCache.Courseware", 1, 0, "QLCoursewareCacheManager", none);

  qmlRegisterSingletonType<QLCountryCodeTool>("QLUtils", 1, 0, "QLCountryCodeTool",
                                              [](QQmlEngine*, QJSEngine*) -> QObject* { return new QLCountryCodeTool(); });
  qmlRegisterType<QLHttpLog>("QLUtils", 1, 0, "QLHttpLog");
  qmlRegisterUncreatableType<QLUIAppHandler>("QLUtils", 1, 0, "QLUIAppHandler", none);
  qmlRegisterUncreatableType<QLEventReportController>("QLUtils", 1, 0, "QLEventReportController", none);
  qmlRegisterUncreatableType<QLWindowHelper>("QLUtils", 1, 0, "QLWindowHelper", none);
  qmlRegisterUncreatableType<QLGroupChatManager>("QLUtils", 1, 0, "QLGroupChatManager", none);
  DeviceManager::registerQmlType();

  qmlRegisterUncreatableType<QLEnum>("QLEnum", 1, 0, "QLEnum", none);
  qmlRegisterUncreatableType<QLLoginManager>("QLLoginManager", 1, 0, "QLLoginManager", none);
  qmlRegisterUncreatableType<QLSettings>("QLSettings", 1, 0, "QLSettings", none);
  qmlRegisterUncreatableType<QLEnvironmentSwitchConfiguration>("QLSettings", 1, 0, "QLEnvironmentSwitchConfiguration",
                                                               none);
  qmlRegisterUncreatableType<QLBrandConfig>("QLSettings", 1, 0, "QLBrandConfig", none);
  qmlRegisterUncreatableType<QLClassroomConfigManager>("QLClassroomConfigManager", 1, 0, "QLClassroomConfigManager",
                                                       none);
  qmlRegisterType<QuickRatioProvider>("WindowTool", 1, 0, "RatioProvider");
  qmlRegisterSingletonType<QLScreenTool>("QLScreenTool", 1, 0, "QLScreenTool",
                                         [](QQmlEngine*, QJSEngine*) -> QObject* { return new QLScreenTool(); });
  qmlRegisterUncreatableType<QLScreenInfo>("QLScreenTool", 1, 0, "QLScreenInfo", none);
}

// ---- QML services

void QLApplication::setTextToClipboard(const QString& text, int type) {
  QClipboard* board = clipboard();
  if (!board) return;
  if (type == kClipImgLocalPath) {
    QString path = text;
    path.remove(QStringLiteral("file:///"));
    // file:/// leaves the path without its leading slash here.
    if (!path.startsWith(QLatin1Char('/')) && QFile::exists(QLatin1Char('/') + path)) path.prepend(QLatin1Char('/'));
    const QImage image(path);
    if (image.isNull()) {
      LOGFMTW("clipboard image not loaded: %.256s", path.toUtf8().constData());
      return;
    }
    board->setImage(image);
    return;
  }
  board->setText(text);
}

bool QLApplication::openDesktopServUrl(const QString& url) { return QLSafeUrl::openExternal(url); }

QString QLApplication::getServerUnixTimeStampInMSString() const { return QString::number(QLServerClock::nowMs()); }

QString QLApplication::appBufferPath() const {
  const QString path = QLCache::appDataPath + QStringLiteral("/temp");
  QDir().mkpath(path);
  return path;
}

void QLApplication::requestQuitWhenStartupCalled(int reason, const QString& reasonText) {
  LOGFMTD("quit app requested when startup called, reason: %d, reasonText: %s", reason,
          reasonText.toUtf8().constData());
  emit quitAppRequestedWhenStartupCalled(reasonText);
}

QObject* QLApplication::rootObject() const {
  if (!QLRouteMgr::exists()) return nullptr;
  for (QObject* o : QLRouteMgr::instance()->engine()->rootObjects()) {
    if (o && o->objectName() == QLatin1String("applicationWindow")) return o;
  }
  return nullptr;
}

void QLApplication::showToast(const QVariant& text) {
  QObject* root = rootObject();
  if (!root) {
    LOGFMTD("program error: QML root object is null");
    return;
  }
  QMetaObject::invokeMethod(root, "showToast", Q_ARG(QVariant, text));
}

void QLApplication::onUrlProtocolParamReceived(const QString& query) {
  if (startupType_ == QLEnum::StartupCalledThirdAccount) {
    LOGFMTI("third-account client ignores a handed-over link");
    return;
  }
  url_ = query;
  urlParams_ = QLUrlProtocolController::parseUrlParamsData(query);
  controller_->requestJoinClassByParamsData(urlParams_);
}

// ---- Shutdown

void QLApplication::shutdown() {
  if (!started_ || shutDown_) return;
  shutDown_ = true;
  // A quit while in class leaves the picture monitor running; its capture
  // must go while the screen capture it uses is still there (the library's
  // picture taker is a static that outlives that otherwise).
  LOGFMTI("shutdown: picture monitor");
  if (auto monitor = QLMonitorMgr::existing()) monitor->stopMonitor();
  // A local recording still running is ended as its stop button ends it:
  // the recorder closes its file (a file left open cannot be played) while
  // the screen capture and the call it records are still there.
  LOGFMTI("shutdown: local recording");
  if (QLRecordController* record = controller_->recordController()) record->stopLocalRecord();
  LOGFMTI("shutdown: whiteboard command processor");
  if (parts_.destroyWhiteboardProcessor) parts_.destroyWhiteboardProcessor();
  LOGFMTI("shutdown: native event filter");
  removeNativeEventFilter(nativeFilter_);
  LOGFMTI("shutdown: courseware cache and application-server client");
  if (parts_.stopCoursewareCache) parts_.stopCoursewareCache();
  controller_->httpApi()->stop();
  LOGFMTI("shutdown: web-native caller manager");
  if (parts_.destroyWebNativeCallers) parts_.destroyWebNativeCallers();
  LOGFMTI("shutdown: device manager");
  if (parts_.destroyDeviceManager) parts_.destroyDeviceManager();
  LOGFMTI("shutdown: task dispatcher");
  delete QLDisPatch::instance();
  LOGFMTI("shutdown: route manager");
  QLRouteMgr::destroyInstance();
  // The windows' boards sent their exits as they went, which starts the
  // whiteboard pipeline again: stop it before the library goes.
  LOGFMTI("shutdown: whiteboard command processor of the closed windows");
  if (parts_.destroyWhiteboardProcessor) parts_.destroyWhiteboardProcessor();
  LOGFMTI("shutdown: media library kit");
  QLCallMgr::destroyInstance();
}
