#include "qorclass/QLAppController.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QPointer>
#include <QRegularExpression>
#include <QThread>
#include <nlohmann/json.hpp>
#include <mutex>
#include <thread>

#include "HXKit.h"
#include "platform/log4z/log4z.h"
#include "qorbasekits/utils/QLJsonNumber.h"
#include "qorbasekits/cache/QLCache.h"
#include "qorbasekits/utils/QLDetachedProcess.h"
#include "qorbasekits/utils/QLHandOff.h"
#include "qorclass/account/QLAccount.h"
#include "qorclass/account/QLLoginManager.h"
#include "qorclass/api/QLHttpApi.h"
#include "qorclass/cache/courseware/QLCoursewareCacheManager.h"
#include "qorclass/schedule/QLClassScheduleMgr.h"
#include "qorclass/classmanagecontrol/QLClassMainCtrlWebNativeCaller.h"
#include "qorclass/classmanagecontrol/classroomauth/QLClassAuth.h"
#include "qorclass/utils/QLSharedQObject.h"
#include "qorclass/utils/notifies/QLClassInnerNotifies.h"
#include "qorclass/classmanagecontrol/QLClassConnectionState.h"
#include "qorclass/classmanagecontrol/QLClassManCtlController.h"
#include "qorclass/classmanagecontrol/QLClassManCtlTypes.h"
#include "qorclass/classmanagecontrol/QLClassroomSession.h"
#include "qorclass/classmanagecontrol/QLUIAppHandler.h"
#include "qorclass/classmanagecontrol/QLUserDataItem.h"
#include "qorclass/classmanagecontrol/subclassroom/QLSubClassroomMgr.h"
#include "qorclass/log/QLHttpLog.h"
#include "qorclass/mgrs/QLAppExitMgr.h"
#include "qorclass/mgrs/QLBackendTimeTaskMgr.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "qorclass/mgrs/QLMonitorMgr.h"
#include "qorclass/mgrs/QLUpgradeCheck.h"
#include "qorlen_deploy_config.h"
#include "qorclass/record/QLRecordController.h"
#include "qorclass/record/QLRecordUploadController.h"
#include "qorclass/record/QLScreenShareController.h"
#include "qorclass/settings/QLBrandConfig.h"
#include "qorclass/settings/QLEnvironmentSwitchConfiguration.h"
#include "qorclass/settings/QLSettings.h"
#include "qorclass/utils/QLAppServices.h"
#include "qorclass/utils/DeviceManager.h"
#include "qorclass/utils/QLClassroomConfigManager.h"
#include "qorclass/utils/QLDeviceIdentity.h"
#include "qorclass/utils/QLLocalServer.h"
#include "qorclass/utils/QLSafeUrl.h"
#include "qorclass/utils/QLServerClock.h"
#include "qorclass/utils/QLTimers.h"
#include "qorclass/utils/QLUrlProtocolController.h"
#include "qorclass/utils/QLWebNativeCaller.h"
#include "qorclass/utils/QLWebNativeProtocol.h"
#include "qorclass/utils/groupchat/QLGroupChatManager.h"
#include "qorclass/utils/report/QLEventReportController.h"
#include "qorclass/viewmodels/ClassViewModel.h"
#include "qorclass/viewmodels/WebNativeProtocolViewModel.h"
#include "zrmkit/call/ZRMCallManager.h"

using nlohmann::json;

namespace {

constexpr const char* kJoinByNumFailed = "joining class flow failed: classroom joinByNum api back failed";
constexpr const char* kCreateFailed = "joining class flow failed: classroom create api back failed";
constexpr const char* kAudioFailed = "joining class flow failed: prepare audio devices failed";
constexpr int kPlanClassRetries = 2;
constexpr int kPlanClassRetryMs = 2500;

}  // namespace

namespace {
void wireWebNativeContext(QObject* owner, const std::shared_ptr<QLClassroomSession>& session,
                          QLClassManCtlController* classCtl);
}  // namespace

QLAppController::QLAppController(int startupType, QObject* parent)
    : QObject(parent),
      startupType_(startupType),
      devicesLink_(std::make_shared<QLOwnerLink<QLAppController>>(this)) {
  session_ = std::make_shared<QLClassroomSession>(nullptr);
  urlProto_ = new QLUrlProtocolController(this);
  api_ = std::make_shared<QLHttpApi>();
  api_->setSessionSource(QLClassManCtlTypes::sessionIdsOf(session_));
  loginMgr_ = QLLoginManager::makeShared(api_);
  HXKit* kit = QLCallMgr::instance()->kit();
  loginMgr_->setKit(kit);
  if (kit) {
    try {
      if (auto sdk = kit->getLoginManager()) sdk->addDelegate(loginMgr_);
    } catch (const char* text) {
      LOGFMTW("[%s] login listener not added: %s", "QLAppController::QLAppController", text);
    }
  }
  uiAppHandler_ = std::make_shared<QLUIAppHandler>(QCoreApplication::instance());
  if (kit) kit->setUIApplication(uiAppHandler_);
  loginMgr_->setLogoutPredicate(QLAppExitMgr::kWaitMs,
                                [self = QPointer<QLAppController>(this)] { return self && self->lastLogUploadOk_; });
  httpLog_ = new QLHttpLog(this);

  localServer_ = new QLLocalServer(this);
  QPointer<QLUrlProtocolController> proto = urlProto_;
  localServer_->setDataCallback([proto](const QByteArray& data) {
    // The server's thread hands the bytes to the GUI thread.
    QMetaObject::invokeMethod(proto, [proto, data] {
      if (proto) proto->processUrlProtoParamData(data);
    }, Qt::QueuedConnection);
  });
  const QString name = localServerName(startupType_);
  LOGFMTI("set local server name:%s", name.toUtf8().constData());
  localServer_->setServerName(name);
  localServer_->start(QThread::InheritPriority);

  configMgr_ = new QLClassroomConfigManager(this);
  std::weak_ptr<QLHttpApi> weakApi = api_;
  reporter_ = new QLEventReportController([weakApi] { return weakApi.lock(); },
                                          QLClassManCtlTypes::sessionIdsOf(session_), this);
  api_->setKickedCallback([this](int status, const std::shared_ptr<json>& data, int, int) {
    handleServerKicked(status, data ? *data : json::object());
  });
  exitMgr_ = new QLAppExitMgr(this);
  exitMgr_->setHttpLog(httpLog_);
  classManCtl_ = new QLClassManCtlController(this);
  classManCtl_->setLoginManager(loginMgr_);
  coursewareCacheMgr_ = new QLCoursewareCacheManager(coursewareCacheRoot(), 2592000, this);
  // Runs on an HTTP worker thread: it only posts the report to the
  // reporter's thread. The cache stops (its threads joined) in the
  // destructor, before the reporter goes.
  QLEventReportController* reporter = reporter_;
  coursewareCacheMgr_->setLongTimeCallback([reporter](const QString& url, int ms) {
    const QString message = QStringLiteral("download courseware too long but all right, duration = %1 ms").arg(ms);
    QMetaObject::invokeMethod(
        reporter, [reporter, message, url] { reporter->requestReportHttpLongtimeRespEvent(message, url); },
        Qt::QueuedConnection);
  });
  classScheduleMgr_ = new QLClassScheduleMgr(api_, this);
  // The settings request's network failure is the application's toast.
  classScheduleMgr_->setToastSink([this](const QString& text) { toast(text); });
  std::weak_ptr<QLClassroomSession> weakSession = session_;
  QLCallMgr::setSessionIdSource([weakSession]() -> int64_t {
    auto s = weakSession.lock();
    return s ? s->sessionId() : -1;
  });

  wireWebNativeContext(this, session_, classManCtl_);
  subClassroomMgr_ = new QLSubClassroomMgr(classManCtl_, this);
  // Join approval and the class window's bubbles.
  classAuthApply_ = new QLClassAuthApplyController(api_, session_, this);
  classAuthAudit_ = new QLClassAuthAuditController(api_, session_, this);
  classAuthApply_->setupBuddies(classManCtl_, loginMgr_);
  classAuthAudit_->setupBuddies(classManCtl_, loginMgr_);
  notifiesMgr_ = std::make_unique<QLClassInnerNotifiesManager>();
  notifyCaller_ = std::make_unique<QLMessageNotifyCaller>(notifiesMgr_.get());
  notifyCaller_->bindAuditController(classAuthAudit_);
  notifyCaller_->bindClassManCtlController(classManCtl_);
  groupChatMgr_ = std::make_shared<QLGroupChatManager>();
  QLGroupChatManager::Buddies chat;
  chat.classCtl = classManCtl_;
  chat.session = session_;
  chat.api = api_;
  chat.sdkLogout = [this] {
    if (hooks_.sdkLogout) hooks_.sdkLogout();
    else loginMgr_->sdkLogout();
  };
  chat.kickOut = [this](const QString& param, const QString& ip, const QString& device, qint64 kickTime) {
    if (hooks_.kickOut) hooks_.kickOut(param, ip, device, kickTime);
    else loginMgr_->kickOut(param, ip, device, kickTime);
  };
  chat.storageFolder = [] { return QLSettings::instance()->storageFolder(); };
  chat.room = [this](QStringList& others) {
    QLClassroomData* room = subClassroomMgr_ ? subClassroomMgr_->classroomData() : nullptr;
    if (!room || !subClassroomMgr_->isCurrentUserInSubClassroom()) return false;
    others = room->uids();
    if (const QLUserDataItem* me = classManCtl_ ? classManCtl_->currentUserDataItem() : nullptr) others.removeAll(me->uid());
    return true;
  };
  groupChatMgr_->setupBuddies(chat);
  upgradeCheck_ = new QLUpgradeCheck(api_, startupType_, this);
  // Class pictures are uploaded with this controller's session and API.
  QLMonitorMgr::Sources monitor;
  monitor.session = [weak = std::weak_ptr<QLClassroomSession>(session_)] { return weak.lock(); };
  monitor.api = [weak = std::weak_ptr<QLHttpApi>(api_)] { return weak.lock(); };
  QLMonitorMgr::setSources(monitor);
  connect(upgradeCheck_, &QLUpgradeCheck::upgradeInfoResponsed, this, &QLAppController::upgradeInfoResponsed);
  // The class controller's receiver of app commands (hands, seat area).
  QLWebNativeCallerManager::instance()->addCaller(classManCtl_->webNativeCaller());
  wireWebTools();

  screenShareCtl_ = new QLScreenShareController(this);
  recordCtl_ = new QLRecordController(this);
  recordCtl_->setManCtlController(classManCtl_);
  recordCtl_->bindLoginManager(loginMgr_.get());
  // A finished local recording is uploaded; tasks left by earlier runs are
  // taken up after every login.
  recordUploadCtl_ = new QLRecordUploadController(this);
  connect(recordCtl_, &QLRecordController::localRecordFinished, recordUploadCtl_,
          &QLRecordUploadController::addRecording);
  connect(loginMgr_.get(), &QLLoginManager::loginSuccess, recordUploadCtl_,
          &QLRecordUploadController::checkProcessLeaveUploadTask);
  // The call manager and the app-command registry call it on their threads.
  classViewModel_ = qlShareQObject(new ClassViewModel);
  ClassViewModel::Services& vm = classViewModel_->services();
  vm.customQuit = [this] { exitMgr_->customQuit(); };
  vm.startupType = [this] { return startupType_; };
  vm.mainClassWindowTitle = [this] { return mainClassWindowTitle(); };
  vm.startMonitor = [](const std::string& title, const std::string& folder, int period) {
    if (auto monitor = QLMonitorMgr::instance()) monitor->startMonitor(title, folder, period);
  };
  vm.selectMonitorWindow = [](int64_t window) {
    if (auto monitor = QLMonitorMgr::instance()) monitor->selectWindow(static_cast<int>(window));
  };
  vm.stopMonitor = [] {
    if (auto monitor = QLMonitorMgr::instance()) monitor->stopMonitor();
  };
  QLRecordController* rec = recordCtl_;
  vm.recordStatus = [rec] { return rec->curRecordStatus(); };
  vm.recordType = [rec] { return rec->curScreenRecordType(); };
  vm.stopLocalRecord = [rec] { rec->stopLocalRecord(); };
  vm.reportCloudRecordState = [rec](int on) { rec->reportCloudRecordState(on != 0); };
  vm.setShareRecording = [rec](bool on) { rec->setShareRecording(on); };
  vm.setRecordStatus = [rec](int status) { rec->setRecordStatus(status); };
  vm.startCloudRecord = [rec](const QString& title) { rec->startCloudRecord(title); };
  vm.recordingTimerHappened = [rec](bool show) { emit rec->recordingTimerHappened(show); };
  vm.stopCloudRecord = [rec] { rec->stopCloudRecord(); };
  vm.syncRecordingState = [rec] { rec->syncRecordingState(); };
  QLScreenShareController* share = screenShareCtl_;
  vm.stopScreenShare = [share] { share->stopScreenShare(); };
  classViewModel_->bindClassManCtlController(classManCtl_);
  recordCtl_->setRecordDelegate(classViewModel_);
  // Library threads read whether this client started the running share.
  connect(screenShareCtl_, &QLScreenShareController::isStartBySelfChanged, classViewModel_.get(),
          [vmPtr = classViewModel_.get(), share] { vmPtr->setScreenShareStartedBySelf(share->isStartBySelf()); });

  wireLoginManager();
  connectSignals();
}

void QLAppController::connectSignals() {
  // The class data of a join is ready: the devices, then the call (the
  // application opens the class window on the same signal).
  connect(classManCtl_, &QLClassManCtlController::classDataPrepared, this, &QLAppController::handleClassDataPrepared);
  connect(classManCtl_, &QLClassManCtlController::memberNicknameModified, loginMgr_.get(),
          &QLLoginManager::refreshUserProfile);
  connect(classManCtl_, &QLClassManCtlController::assistantSetted, this, &QLAppController::handleAssistantSetted);
  // The worker's result arrives on this thread (event()), then this signal.
  connect(this, &QLAppController::multiDevicePrepared, this, &QLAppController::handleMultiDevicesPrepared);
  connect(httpLog_, &QLHttpLog::customUploadResponse, exitMgr_, &QLAppExitMgr::handleUploadResponse);
  connect(httpLog_, &QLHttpLog::customUploadResponse, this, &QLAppController::handleUploadResponse);
  connect(classViewModel_.get(), &ClassViewModel::uploadlogWithCloseClass, this,
          &QLAppController::uploadlogWithCloseClass);
  connect(classManCtl_, &QLClassManCtlController::courseEnd, this, &QLAppController::handleCourseEnd);
  if (DeviceManager* devices = DeviceManager::existing()) {
    connect(devices, &DeviceManager::cameraSwitched, this, &QLAppController::handleCameraSwitched);
    connect(devices, &DeviceManager::microphoneSwitched, this, &QLAppController::handleMicrophoneSwitched);
    connect(devices, &DeviceManager::speakerSwitched, this, &QLAppController::handleSpeakerSwitched);
  }
  connectTicker();
}

void QLAppController::connectTicker() {
  connect(QLBackendTimeTaskMgr::instance(), &QLBackendTimeTaskMgr::uploadLogRequired, httpLog_,
          qOverload<bool>(&QLHttpLog::uploadLog), Qt::UniqueConnection);
}

void QLAppController::handleJoinClassFlowResultChanged(int, const QString&) {}

void QLAppController::handleAssistantSetted(QLUserDataItem*, QLUserDataItem*) {
  // The tool receivers follow the new roles.
  webVm_->handleAssistantSetted();
}

namespace {
// What the app-command envelope says about this client, copied on the GUI
// thread whenever the class members or the current user change and read
// under its lock from any thread (received tool messages are re-packed on
// a library thread).
struct WebNativeState {
  std::mutex mu;
  QLWebNativeContext ctx;
};

void refreshWebNativeContext(WebNativeState& state, const QLClassroomSession& session,
                             const QLClassManCtlController& classCtl) {
  QLWebNativeContext ctx;
  ctx.sessionId = session.sessionId();
  ctx.lessonId = session.lessonId().toStdString();
  ctx.role = classCtl.currentUserRole();
  for (QLUserDataItem* item : classCtl.studentDataItemList()) {
    if (!item) continue;
    ctx.students.push_back({item->name().toStdString(), item->uid().toStdString(), item->isOnStage(), item->userRole()});
  }
  if (auto account = QLAccount::instance()) {
    ctx.uid = account->uid();
    ctx.nickname = account->nickname();
  }
  ctx.languageType = QLSettings::instance()->languageType();
  ctx.net = QLHttpApi::domainUrl().toStdString();
  std::lock_guard<std::mutex> g(state.mu);
  state.ctx = std::move(ctx);
}

// Keeps the copy current and installs it as the envelope's source. The
// connections (and the source, until the controller removes it) hold the
// copy.
void wireWebNativeContext(QObject* owner, const std::shared_ptr<QLClassroomSession>& session,
                          QLClassManCtlController* classCtl) {
  auto state = std::make_shared<WebNativeState>();
  QPointer<QLClassManCtlController> ctl = classCtl;
  std::weak_ptr<QLClassroomSession> weakSession = session;
  auto refresh = [state, ctl, weakSession] {
    auto s = weakSession.lock();
    if (s && ctl) refreshWebNativeContext(*state, *s, *ctl);
  };
  for (auto sig : {&QLClassManCtlController::currentUserRoleChanged, &QLClassManCtlController::currentUserDataItemChanged,
                   &QLClassManCtlController::studentInClassCountChanged})
    QObject::connect(classCtl, sig, owner, refresh);
  for (auto sig : {&QLClassManCtlController::studentOnStageChanged, &QLClassManCtlController::memberNameChanged,
                   &QLClassManCtlController::memberRoleChanged})
    QObject::connect(classCtl, sig, owner, [refresh](QLUserDataItem*) { refresh(); });
  QThread* gui = owner->thread();
  QLWebNativeProtocol::setContextSource([state, gui, refresh](QLWebNativeContext& out) {
    // On the GUI thread the members are read now; elsewhere the last copy.
    if (QThread::currentThread() == gui) refresh();
    std::lock_guard<std::mutex> g(state->mu);
    out = state->ctx;
    return true;
  });
  refresh();
}
}  // namespace

namespace {
// The login manager and the event reporter as the shell's background
// helpers (log upload, ticker) see them. Token refresh and kick-out reach
// the login manager on its thread.
class ControllerServices : public QLAppServices {
 public:
  ControllerServices(std::shared_ptr<QLLoginManager> login, QLEventReportController* reporter)
      : login_(std::move(login)), reporter_(reporter) {}
  int loginResult() const override {
    auto login = login_.lock();
    return login ? static_cast<int>(login->loginResult()) : LoginUnknow;
  }
  void refreshSdkToken() override {
    if (auto login = login_.lock()) QMetaObject::invokeMethod(login.get(), [login] { login->refreshSdkToken(); });
  }
  void kickOut(const QString& param, const QString& ip, const QString& deviceName, qint64 kickTimeMs) override {
    if (auto login = login_.lock()) {
      QMetaObject::invokeMethod(login.get(), [login, param, ip, deviceName, kickTimeMs] {
        login->kickOut(param, ip, deviceName, kickTimeMs);
      });
    }
  }
  void reportClientCrashEvent(const QString& message, qint64 timeMs) override {
    QPointer<QLEventReportController> reporter = reporter_;
    QMetaObject::invokeMethod(reporter_, [reporter, message, timeMs] {
      if (reporter) reporter->reportClientCrashEvent(message, static_cast<quint64>(timeMs));
    });
  }
  void checkCpuUsage() override {
    if (DeviceManager* devices = DeviceManager::existing()) devices->checkCpuUsage();
  }

 private:
  std::weak_ptr<QLLoginManager> login_;
  QLEventReportController* reporter_;
};
}  // namespace

void QLAppController::wireLoginManager() {
  loginMgr_->setEventReporter(reporter_);
  QLLoginManager::Shell shell;
  shell.startupType = startupType_;
  shell.startupLinkText = [this] { return hooks_.linkText ? hooks_.linkText() : QString(); };
  shell.requestQuitWhenStartupCalled = [this](int reason, const QString& text) {
    if (hooks_.requestQuitWhenStartupCalled) hooks_.requestQuitWhenStartupCalled(reason, text);
  };
  shell.reportDeviceInfo = [this] { requestReportDeviceInfo(); };
  shell.resetLogoutFlag = [this] { exitMgr_->resetLogoutFlag(); };
  shell.customLogout = [this] { exitMgr_->customLogout(); };
  shell.startBackgroundTicker = [this] {
    connectTicker();
    QLBackendTimeTaskMgr::instance()->startTask();
  };
  shell.unregisterWebNativeCaller = [] { QLWebNativeCallerManager::unregisterFromCallManager(); };
  shell.uploadLoginLog = [this] { httpLog_->uploadLog(QLEnum::UploadLog_Login); };
  loginMgr_->setShell(std::move(shell));
  loginMgr_->setSettings(QLSettings::instance());
  QLLoginManager* login = loginMgr_.get();
  connect(login, &QLLoginManager::logoutSuccess, this, &QLAppController::handleLogoutSuccess);
  connect(login, &QLLoginManager::loginResultChanged, this, &QLAppController::handleLoginResultChanged);
  connect(login, &QLLoginManager::loginSuccess, this, &QLAppController::autoSubmitLog);
  connect(httpLog_, &QLHttpLog::logoutDesktop, login, &QLLoginManager::logoutDesktop);
  connect(exitMgr_, &QLAppExitMgr::logoutDesktop, login, &QLLoginManager::logoutDesktop);
  QLAppServices::set(std::make_shared<ControllerServices>(loginMgr_, reporter_));
}

int QLAppController::currentLoginResult() const {
  if (hooks_.loginResult) return hooks_.loginResult();
  return static_cast<int>(loginMgr_->loginResult());
}

void QLAppController::requestReportDeviceInfo() {
  std::function<QString()> describe = hooks_.deviceInfoJson;
  if (!describe && DeviceManager::existing()) describe = [] { return DeviceManager::instance()->makeDeviceInfoJson(); };
  if (!describe) return;  // nothing describes the devices yet
  std::weak_ptr<QLHttpApi> weakApi = api_;
  QLDeviceIdentity::requestReportDeviceInfo(startupType_, describe,
                                            [weakApi](const QString& type, const QString& info) {
                                              auto api = weakApi.lock();
                                              if (!api) return;
                                              api->requestReportDevice(type, info, [](int status, auto&&...) {
                                                LOGFMTI("report device result, status = %d", status);
                                              });
                                            });
}

QString QLAppController::coursewareCacheRoot() {
  QString root = QLCache::appDataPath;
  if (!root.isEmpty()) root += QLatin1Char('/');
  if (QLCache::appEnv != QLatin1String("prod")) root += QStringLiteral("dev_/");
  return root;
}

QLAppController::~QLAppController() {
  // A device worker still running finds no owner from here on.
  devicesLink_->release();
  // The view model may outlive this object; what it reaches goes now.
  classViewModel_->setServices({});
  // No page download reports after this (its HTTP client stops first).
  coursewareCacheMgr_->stop();
  // These wait for their threads, which use the session and the API.
  delete screenShareCtl_;
  screenShareCtl_ = nullptr;
  delete recordCtl_;
  recordCtl_ = nullptr;
  delete recordUploadCtl_;
  recordUploadCtl_ = nullptr;
  QLWebNativeCallerManager::instance()->removeCaller(classViewModel_);
  QLCallMgr::setSessionIdSource(nullptr);
  QLWebNativeProtocol::setContextSource(nullptr);
  QLWebNativeCallerManager::instance()->removeCaller(classManCtl_->webNativeCaller());
  QLAppServices::set(nullptr);
  // The login manager may outlive this object (the library holds it while
  // it calls it): it keeps nothing of ours.
  loginMgr_->setShell({});
  loginMgr_->setEventReporter(nullptr);
  if (localServer_ && localServer_->isRunning()) localServer_->stop();
  api_->stop();
}

void QLAppController::setHooks(Hooks hooks) {
  hooks_ = std::move(hooks);
  uiAppHandler_->setEngineSource(hooks_.qmlEngine);
}

QString QLAppController::localServerName(int startupType) {
  if (startupType == QLEnum::StartupCalledThirdAccount) return QStringLiteral("qorlenRemote.pc");
  if (startupType == QLEnum::StartupCalledQorclass) return QStringLiteral("called.qorlen.local.pc");
  return QStringLiteral("qorlenLocal.pc");
}

QString QLAppController::domainAddr() const { return QLHttpApi::domainUrl(); }

QString QLAppController::joiningClassFlowErrorString() const { return QLEnum::joiningErrorText(joiningError_); }

void QLAppController::toast(const QString& text) {
  if (hooks_.showToast) hooks_.showToast(text);
}

// ---- Flow state

bool QLAppController::busy() const { return isJoining_.load() || flowState_.load() != QLEnum::JoiningIdle; }

void QLAppController::setIsJoining(bool joining) {
  if (isJoining_.exchange(joining) != joining) emit isJoiningChanged();
}

void QLAppController::setJoiningClassFlowStatus(QLEnum::JoiningClassFlowState state) {
  if (flowState_.exchange(state) == state) return;
  LOGFMTI("joining class flow state changed, state = %d", static_cast<int>(state));
  emit joiningClassFlowStatusChanged(state);
}

void QLAppController::notifyJoinClassFlowResult(int ret, const QString& msg) { emit joinClassFlowResult(ret, msg); }

void QLAppController::beginAttempt() {
  setIsJoining(true);
  setJoiningClassFlowStatus(QLEnum::JoiningStarted);
  if (joiningError_ != QLEnum::JoiningErrorNoError) {
    joiningError_ = QLEnum::JoiningErrorNoError;
    emit joiningClassFlowErrorChanged();
  }
}

void QLAppController::finishJoinClassFlow(int result, const QString& message, int error) {
  setIsJoining(false);
  setJoiningClassFlowStatus(QLEnum::JoiningIdle);
  emit joinClassFlowResult(result, message);
  setJoiningClassFlowError(error);
}

void QLAppController::setJoiningClassFlowError(int error) {
  if (joiningError_ == error) return;
  joiningError_ = static_cast<QLEnum::JoiningClassFlowError>(error);
  emit joiningClassFlowErrorChanged();
  if (startupType_ == QLEnum::StartupCalledThirdAccount && error > 99 && hooks_.requestQuitWhenStartupCalled) {
    const QString text =
        error == QLEnum::JoiningError717
            ? tr("教室未到开放时间，请于%1之后重试。").arg(session_->extraParam("classBeginTime").toString())
            : QLEnum::joiningErrorText(error);
    hooks_.requestQuitWhenStartupCalled(error, text);
  }
}

void QLAppController::reportJoinFailed(const QString& text, const QString& url, int httpCode, int serverCode) {
  reporter_->reportJoinClassFailedEvent(text, url, httpCode, serverCode, QLServerClock::nowMs());
}

// ---- Roads into a class

void QLAppController::requestJoinClassByNum(const QString& num) {
  if (busy()) return;
  static const QRegularExpression number(QStringLiteral("^\\d+$"));
  static const QRegularExpression code(QStringLiteral("^([0-9a-zA-Z]|\\s)+$"));
  const bool isNumber = number.match(num).hasMatch();
  if (!isNumber && !code.match(num).hasMatch()) return;
  bool ok = false;
  const qint64 classNum = isNumber ? num.toLongLong(&ok) : 0;
  if (isNumber && !ok) return;  // more digits than a 64-bit number holds
  beginAttempt();
  if (isNumber) {
    api_->requestJoinByNum(classNum, [this, classNum](int status, const std::shared_ptr<json>& data, int, int,
                                                      const QVariantMap& extra) {
      handleJoinByNumResponse(classNum, true, status, *data, extra.value("url").toString());
    });
  } else {
    api_->requestJoinUrl(num, [this, num](int status, const std::shared_ptr<json>& data, int, int,
                                          const QVariantMap& extra) {
      handleJoinUrlResponse(num, status, *data, extra.value("url").toString());
    });
  }
}

void QLAppController::requestJoinPlanClass(const QString& classNum) {
  const qint64 num = classNum.toLongLong();
  api_->requestJoinPlanClass(num, [this, classNum, num](int status, const std::shared_ptr<json>& data, int, int,
                                                        const QVariantMap& extra) {
    if (status == QLEnum::JoiningError927 && joinRetryCount_ < kPlanClassRetries) {
      ++joinRetryCount_;
      QLTimers::singleShot(kPlanClassRetryMs, this, [this, classNum] { requestJoinPlanClass(classNum); });
      return;
    }
    joinRetryCount_ = 0;
    handleJoinByNumResponse(num, false, status, *data, extra.value("url").toString());
  });
}

void QLAppController::handleJoinByNumResponse(qint64 classNum, bool trial, int status, const json& data,
                                              const QString& url) {
  emit joinTrialClassResult(status);
  if (status == 200) {
    applyJoinReply(trial, data);
    if (hooks_.joinClass) hooks_.joinClass();
    else classManCtl_->joinClass();
    if (startupType_ == QLEnum::StartupManual || startupType_ == QLEnum::StartupCalledQorclass) {
      auto params = hooks_.linkParams ? hooks_.linkParams() : nullptr;
      if (params && params->valid) {
        LOGFMTI("join class success, set called parameter to be invalid.");
        params->valid = false;
      }
    }
    return;
  }
  const auto header = data.find("responseHeader");
  if (status == QLEnum::JoiningError717 && header != data.end() && header->is_object()) {
    const auto msg = header->find("msg");
    if (msg != header->end() && msg->is_string()) {
      bool ok = false;
      const qint64 ms = QString::fromStdString(msg->get<std::string>()).toLongLong(&ok);
      if (ok)
        session_->setExtraParam("classBeginTime",
                                QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
      else
        LOGFMTW("[%s] opening time is not a number", "QLAppController::handleJoinByNumResponse");
    }
  }
  if (status == QLEnum::JoiningError974) {
    const auto value = data.find("value");
    QString text = QStringLiteral("0");
    if (value != data.end() && value->is_string()) text = QString::fromStdString(value->get<std::string>());
    bool ok = false;
    const qint64 target = text.toLongLong(&ok);
    if (ok) session_->setTargetSessionId(target);
    else LOGFMTW("[%s] target session is not a number", "QLAppController::handleJoinByNumResponse");
  }
  finishJoinClassFlow(QLEnum::JoiningRetUnknow, kJoinByNumFailed, status);
  LOGFMTW("join trial classroom failed. status = %d, classNum = %lld", status, static_cast<long long>(classNum));
  reportJoinFailed(kJoinByNumFailed, url, status, status);
}

void QLAppController::handleJoinUrlResponse(const QString& code, int status, const json& data, const QString& url) {
  if (status == 200) {
    const auto response = data.find("response");
    const QString link = response != data.end() && response->is_string()
                             ? QString::fromStdString(response->get<std::string>())
                             : QString();
    // Only a link this program accepts starts it again, with the link as its
    // one argument and no shell in between.
    if (!QLUrlProtocolController::parseParamUrl(link).isEmpty()) {
      const bool started = QLDetachedProcess::start(QCoreApplication::applicationFilePath(), {link});
      LOGFMTI("[%s] restart with the class link: %d", "QLAppController::handleJoinUrlResponse", started);
    } else {
      LOGFMTW("[%s] the join code's reply holds no accepted link", "QLAppController::handleJoinUrlResponse");
    }
    if (hooks_.quitApp) hooks_.quitApp();
    else QCoreApplication::quit();
    return;
  }
  toast(status == 0 ? tr("网络异常,请稍后重试") : status == 2006 ? tr("教室已关闭") : tr("听课码不存在"));
  finishJoinClassFlow(QLEnum::JoiningRetUnknow, kJoinByNumFailed, status);
  LOGFMTW("join trial classroom failed. status = %d, classNum = %s", status, code.toUtf8().constData());
  reportJoinFailed(kJoinByNumFailed, url, status, status);
}

void QLAppController::setExistAlive(bool v) {
  if (existAlive_ == v) return;
  existAlive_ = v;
  emit isExistAliveClassChanged();
}

void QLAppController::requestExistAliveClass() {
  api_->requestExistAliveSession([this](int status, const std::shared_ptr<json>& data, int, int) {
    LOGFMTD("[%s] exist alive json: %s", "QLAppController::requestExistAliveClass", data->dump().c_str());
    const auto r = data->find("response");
    setExistAlive(status == 200 && r != data->end() && r->is_boolean() && r->get<bool>());
  });
}

void QLAppController::requestCreateTrialClassroom() {
  if (busy()) return;
  api_->requestExistAliveSession([this](int status, const std::shared_ptr<json>& data, int, int) {
    LOGFMTD("[%s] requestCreateTrialClassroom exist alive json: %s", "QLAppController::requestCreateTrialClassroom",
            data->dump().c_str());
    const auto r = data->find("response");
    setExistAlive(status == 200 && r != data->end() && r->is_boolean() && r->get<bool>());
    if (existAlive_) {
      if (busy()) return;
      beginAttempt();
      api_->requestCreateDefaultClassroom([this](int s, const std::shared_ptr<json>& d, int http, int,
                                                 const QVariantMap& extra) {
        handleCreateResponse(s, *d, http, extra.value("url").toString());
      });
    } else {
      // Its answer opens the classroom configuration window.
      classScheduleMgr_->requestScheduledClassConfig(QLClassScheduleMgr::Reason_Create, false);
    }
  });
}

void QLAppController::requestCreateTrialClassroom(int nScene, int nMusic, int nScreen, int nResolutionType,
                                                  int nPlatformCount, const QString& title, bool bFollow) {
  LOGFMTI("create trial classroom, music: %d, resolutionType: %d, platformCount: %d, title: %s", nMusic,
          nResolutionType, nPlatformCount, title.toUtf8().constData());
  if (busy()) return;
  beginAttempt();
  const QString resolution = nResolutionType == 0   ? QStringLiteral("RESOLUTION_480P")
                             : nResolutionType == 1 ? QStringLiteral("RESOLUTION_720P")
                                                    : QStringLiteral("RESOLUTION_1080P");
  api_->requestCreateClassroom(QString::number(nScene), QString::number(nMusic), QString::number(nScreen), resolution,
                               title, nPlatformCount, bFollow ? 1 : 0,
                               [this](int s, const std::shared_ptr<json>& d, int http, int, const QVariantMap& extra) {
                                 handleCreateResponse(s, *d, http, extra.value("url").toString());
                               });
}

void QLAppController::handleCreateResponse(int status, const json& data, int httpStatus, const QString& url) {
  if (status == 200) {
    applyJoinReply(true, data);
    if (hooks_.joinClass) hooks_.joinClass();
    else classManCtl_->joinClass();
    return;
  }
  finishJoinClassFlow(QLEnum::JoiningRetUnknow, kCreateFailed, QLEnum::JoiningErrorUnknow);
  toast(status != 0 ? tr("创建体验课堂失败") : tr("网络异常,请稍后重试"));
  LOGFMTW("create trial classroom failed. status = %d", status);
  reportJoinFailed(kCreateFailed, url, httpStatus, status);
}

void QLAppController::handleLoginResultChanged() {
  if (startupType_ != QLEnum::StartupCalledThirdAccount) return;
  const int result = currentLoginResult();
  if (result == 3 || result == 4) {
    beginAttempt();
    auto params = hooks_.linkParams ? hooks_.linkParams() : nullptr;
    requestJoinPlanClass(QString::number(params ? params->classroomNum : -1));
  } else if (hooks_.requestQuitWhenStartupCalled) {
    hooks_.requestQuitWhenStartupCalled(result, tr("登录失败，请重试。"));
  }
}

void QLAppController::checkQorclassCalledParam() {
  auto params = hooks_.linkParams ? hooks_.linkParams() : nullptr;
  if (params && params->valid) emit joinClassByNumAutoRequired(QString::number(params->classroomNum));
}

void QLAppController::requestJoinClassByParamsData(std::shared_ptr<QLUrlParamsData_t> paramsData) {
  const bool running =
      hooks_.classroomIsRunning ? hooks_.classroomIsRunning() : classManCtl_->classroomIsRunning();
  if (startupType_ == QLEnum::StartupCalledThirdAccount) {
    if (running && hooks_.closeClass) hooks_.closeClass();
    const QString link = hooks_.linkText ? hooks_.linkText() : QString();
    reporter_->reportThirdAccountLoginBeganEvent(link, QLServerClock::nowMs());
    if (hooks_.loginWithLink) hooks_.loginWithLink(link);
    else loginMgr_->login(link);
    return;
  }
  if (!paramsData || !paramsData->valid) {
    LOGFMTE("should not get here.");
    return;
  }
  if (running) {
    LOGFMTI("--- classroom is running, set current new link url to be invalid.");
    paramsData->valid = false;
    emit joinClassUrlComing();
    return;
  }
  const int result = currentLoginResult();
  if (result == 3 || result == 4) {
    LOGFMTI("--- home page, request join class automatically.");
    auto params = hooks_.linkParams ? hooks_.linkParams() : nullptr;
    emit joinClassByNumAutoRequired(QString::number(params ? params->classroomNum : paramsData->classroomNum));
    return;
  }
  LOGFMTI("--- not in login success state, do nothing.");
}

void QLAppController::autoSubmitLog() { httpLog_->uploadLog(QLEnum::UploadLog_Login); }

void QLAppController::uploadlogWithCloseClass() { httpLog_->uploadLog(false); }

void QLAppController::handleCourseEnd(const QString& sessionId, int reason) {
  Q_UNUSED(sessionId);
  Q_UNUSED(reason);
  if (startupType_ == QLEnum::StartupCalledThirdAccount) QLBackendTimeTaskMgr::destroyInstance();
  else httpLog_->uploadLog(QLEnum::UploadLog_Backend);
}

// ---- The join reply

void QLAppController::applyJoinReply(bool trial, const json& data) {
  webVm_->resetRecvData();
  QLClassroomSession& s = *session_;
  s.reset();
  subClassroomMgr_->reset();
  s.setIsTrialClassroom(trial);
  auto text = [&data](const char* key, const std::function<void(const QString&)>& set) {
    const auto it = data.find(key);
    if (it != data.end() && it->is_string()) set(QString::fromStdString(it->get<std::string>()));
  };
  constexpr const char* kJoinWhere = "QLAppController::applyJoinReply";
  QString resolutionType;
  int bitrate = -1;
  QString decodeMode;
  try {
    if (data.contains("sessionId")) s.setSessionId(qljson::requireNumber<int64_t>(data.at("sessionId"), kJoinWhere, "sessionId"));
    if (data.contains("classroomNum")) s.setClassroomNum(qljson::requireNumber<int64_t>(data.at("classroomNum"), kJoinWhere, "classroomNum"));
    if (data.contains("startTime")) s.setStartTime(qljson::requireNumber<int64_t>(data.at("startTime"), kJoinWhere, "startTime"));
    if (data.contains("teacher")) s.setTeacherUid(qljson::requireNumber<int64_t>(data.at("teacher"), kJoinWhere, "teacher"));
    if (data.contains("assistant")) s.setAssistUid(qljson::requireNumber<int64_t>(data.at("assistant"), kJoinWhere, "assistant"));
    if (data.contains("allowInvite")) s.setAllowInvite(data.at("allowInvite").get<bool>());
    if (data.contains("showInvite")) s.setShowInvite(data.at("showInvite").get<bool>());
    text("lessonId", [&s](const QString& v) { s.setLessonId(v); });
    text("schoolId", [&s](const QString& v) { s.setSchoolId(v); });
    text("resolutionType", [&resolutionType](const QString& v) { resolutionType = v; });
    if (data.contains("bitrate") && data.at("bitrate").is_number()) bitrate = qljson::requireNumber<int>(data.at("bitrate"), kJoinWhere, "bitrate");
    text("decodeMode", [&decodeMode](const QString& v) { decodeMode = v; });
    const auto exts = data.find("courseExts");
    if (exts != data.end() && exts->is_object()) {
      const auto music = exts->find("music");
      if (music != exts->end() && music->is_string()) {
        bool ok = false;
        const long long m = QString::fromStdString(music->get<std::string>()).toLongLong(&ok);
        if (ok && hooks_.setMusicMode) hooks_.setMusicMode(m != 0);
        else if (ok) classManCtl_->setMusicMode(m != 0);
        else LOGFMTW("[%s] music mode is not a number", "QLAppController::applyJoinReply");
      }
    }
    text("liveRoomId", [&s](const QString& v) { s.setLiveRoomId(v); });
    text("chatGroupId", [&s](const QString& v) { s.setChatGroupId(v); });
    const auto tools = data.find("tools");
    if (tools != data.end() && tools->is_array()) {
      QLClassroomSession::GadgetRecoverMap map;
      for (const auto& t : *tools) {
        if (!t.is_object()) continue;
        const auto type = t.find("type");
        const auto wids = t.find("wids");
        if (type == t.end() || !type->is_string() || wids == t.end() || !wids->is_array() || wids->empty()) continue;
        const std::string name = type->get<std::string>();
        const int toolType = name == "cd" ? QLEnum::TT_COUTDOWN
                             : name == "rp" ? QLEnum::TT_RESPONDER
                             : name == "mq" ? QLEnum::TT_MULTICHOICE
                                            : 0;
        if (toolType == 0) continue;
        QVector<qint64> ids;
        for (const auto& w : *wids)
          if (w.is_number_integer()) ids.push_back(qljson::requireNumber<int64_t>(w, kJoinWhere, "wids"));
        map.insert(toolType, ids);
      }
      s.setGadgetRecoverMap(map);
    }
    s.setSubERUratio(data.contains("subERUratio") ? qljson::requireNumber<int>(data.at("subERUratio"), kJoinWhere, "subERUratio") : 0);
    if (HXKit* kit = QLCallMgr::instance()->kit()) {
      if (auto cm = kit->getCallManager())
        cm->setSubERURatio(QLSettings::instance()->p2pEnable() ? s.subERUratio() : 0);
    }
    if (hooks_.setVideoOutputConfig) hooks_.setVideoOutputConfig(resolutionType, bitrate, decodeMode);
    else classManCtl_->setVideoOutputConfig(resolutionType, bitrate, decodeMode);
    applyRecordConfig(data);
    s.setMaxBoardVideoNum(data.contains("screenNumber") ? qljson::requireNumber<int>(data.at("screenNumber"), kJoinWhere, "screenNumber") : 0);
    s.setShareBitrate(data.contains("shareBitrate") ? qljson::requireNumber<int>(data.at("shareBitrate"), kJoinWhere, "shareBitrate") : 1000);
    s.setClassroomUrl(data.contains("joinUrl") ? QString::fromStdString(data.at("joinUrl").get<std::string>())
                                               : QString());
    s.setHasAudit(data.contains("showAudit") ? data.at("showAudit").get<bool>() : false);
    s.setAuditSwitch(data.contains("audit") ? data.at("audit").get<bool>() : false);
    if (data.contains("auditMembers")) s.setPendingAuditMembersData(std::make_shared<json>(data.at("auditMembers")));
    s.setClassroomType(data.contains("sessionType") ? qljson::requireNumber<int>(data.at("sessionType"), kJoinWhere, "sessionType") : 0);
  } catch (const qljson::BadNumber&) {
    // Logged (sampled) where the field was read.
  } catch (const json::exception& e) {
    LOGFMTW("[%s]parse json error: %s", "QLAppController::applyJoinReply", e.what());
  }
}

void QLAppController::bindShareScreenMute(QLEnvironmentSwitchConfiguration* env) {
  if (!env) env = QLSettings::instance()->environmentConfig();
  QLScreenShareController* share = screenShareCtl_;
  connect(env, &QLEnvironmentSwitchConfiguration::shareScreenMuteChanged, share,
          [share, env] { share->setMute(env->shareScreenMute()); }, Qt::UniqueConnection);
  share->setMute(env->shareScreenMute());
}

// The class's recording: forbidden unless the reply names a way.
void QLAppController::applyRecordConfig(const json& data) {
  recordCtl_->setScreenRecordType(QLEnum::RecordType_Forbid);
  auto integer = [&data](const char* key, int& out) {
    const auto it = data.find(key);
    if (it == data.end()) return false;
    if (!it->is_number_integer()) {
      LOGFMTW("[%s] \"%s\" is not an integer", "QLAppController::applyRecordConfig", key);
      return false;
    }
    return qljson::toNumber(*it, out, "QLAppController::applyRecordConfig", key);
  };
  int v = 0;
  if (integer("cloudRecord", v)) recordCtl_->setCloudRecordParm(v);
  if (integer("localRecord", v)) recordCtl_->setLocalRecordParm(v);
  if (integer("recordStatus", v)) recordCtl_->setRecordStatus(v);
}

// ---- Devices

void QLAppController::handleClassDataPrepared() {
  if (hooks_.classDataPrepared) {
    hooks_.classDataPrepared();
    return;
  }
  // Only a join goes on to the devices and the call.
  if (!isJoining()) {
    LOGFMTW("[%s] class data prepared outside a join: no devices asked", "QLAppController::handleClassDataPrepared");
    return;
  }
  // The devices the user picked, read here: the settings live on this thread.
  DeviceChoices choices;
  if (DeviceManager* devices = DeviceManager::existing()) choices = devices->storedChoices();
  std::thread([link = devicesLink_, choices] { prepareMultiDevices(link, choices); }).detach();
}

// Runs on the worker thread. The controller is reached only through the
// link; opening the devices holds no lock.
void QLAppController::prepareMultiDevices(const std::shared_ptr<QLOwnerLink<QLAppController>>& link,
                                          const DeviceChoices& choices) {
  if (!link->with([](QLAppController& c) { c.setJoiningClassFlowStatus(QLEnum::JoiningPrepareMultiDevice); }))
    return;
  HXKit* kit = QLCallMgr::instance()->kit();
  std::shared_ptr<ZRMCallManagerProtocol> cm = kit ? kit->getCallManager() : nullptr;
  bool mic = false, speaker = false, camera = false;
  if (cm) {
    LOGFMTI("before call sdk prepare devices");
    if (auto impl = std::dynamic_pointer_cast<ZRMCallManager>(cm)) {
      HXDefAudioFilterConfig config = impl->getDefaultAudioFilterConfig();
      config.agcEnabled = true;
      impl->setDefaultAudioFilterConfig(config);
    }
    cm->prepareDevices(mic, speaker, camera, true);
    DeviceManager::applyChoices(kit, choices);
    LOGFMTI("after call sdk prepare devices, audioInInitSuccess = %d, audioOutInitSuccess = %d, videoInitSuccess = %d",
            mic, speaker, camera);
  }
  const bool delivered = link->with([&](QLAppController& self) {
    if (!cm) {
      // Not signed in to the media library: end the attempt, so later joins
      // are not refused.
      self.postDevices(false, false, false, true);
      return;
    }
    if (self.hooks_.setMediaDeviceStates) self.hooks_.setMediaDeviceStates(mic, speaker, camera);
    else self.classManCtl_->setMediaDeviceStates(mic, speaker, camera);
    self.postDevices(mic, speaker, camera, false);
  });
  if (!delivered)
    LOGFMTW("[%s] devices prepared after the application controller closed: result dropped",
            "QLAppController::prepareMultiDevices");
}

namespace {
// The worker's result, handed to the GUI thread through the event queue.
struct DevicesEvent : QEvent {
  static QEvent::Type type() {
    static const int t = QEvent::registerEventType();
    return static_cast<QEvent::Type>(t);
  }
  DevicesEvent(bool i, bool o, bool v, bool n) : QEvent(type()), in(i), out(o), video(v), noCallManager(n) {}
  bool in, out, video, noCallManager;
};
}  // namespace

void QLAppController::postDevices(bool in, bool out, bool video, bool noCallManager) {
  auto* e = new DevicesEvent(in, out, video, noCallManager);
  QL_HANDOFF_RELEASE(e);
  QCoreApplication::postEvent(this, e);
}

bool QLAppController::event(QEvent* e) {
  QL_HANDOFF_ACQUIRE(e);
  if (e->type() != DevicesEvent::type()) return QObject::event(e);
  const auto* d = static_cast<DevicesEvent*>(e);
  if (d->noCallManager) {
    // Not signed in to the media library: end the attempt, so later joins
    // are not refused.
    const QString text = QStringLiteral("joining class flow failed: no call manager");
    finishJoinClassFlow(QLEnum::JoiningRetUnknow, text, QLEnum::JoiningErrorUnknow);
    reportJoinFailed(text, QString(), -1, -1);
  } else {
    emit multiDevicePrepared(d->in, d->out, d->video);
  }
  return true;
}

void QLAppController::handleMultiDevicesPrepared(bool audioIn, bool audioOut, bool video) {
  emit multiMediaDevicesPrepareResult(audioIn, audioOut, video);
  if (!audioIn) setJoiningClassFlowError(QLEnum::JoiningErrorAudioInputDeviceInitFailed);
  else if (!audioOut) setJoiningClassFlowError(QLEnum::JoiningErrorAudioOutputDeviceInitFailed);
  else if (!video) setJoiningClassFlowError(QLEnum::JoiningErrorVideoDeviceInitFailed);
  // Without any audio device the class still goes on: video and the board
  // work, and the window says what is missing.
  if (!audioIn && !audioOut) LOGFMTW("%s: the class goes on without sound", kAudioFailed);
  classManCtl_->connectionState()->setDevices(audioIn, audioOut, video);
  addDelegatesToCallManager();
  webVm_->starStudentToolCaller();
  webVm_->starTeacherToolCaller();
  webVm_->initConnections();
  setJoiningClassFlowStatus(QLEnum::JoiningJoinSession);
  QLCallMgr::instance()->joinMultiparty();
}

// ---- The web class tools

void QLAppController::wireWebTools() {
  webVm_ = std::make_shared<WebNativeProtocolViewModel>();
  WebNativeProtocolViewModel::Services sv;
  QPointer<QLClassManCtlController> ctl = classManCtl_;
  std::weak_ptr<QLClassroomSession> weakSession = session_;
  std::weak_ptr<QLLoginManager> weakLogin = loginMgr_;
  auto member = [ctl](qint64 uid) -> QLUserDataItem* {
    return ctl ? ctl->findCourseMemberByUid(QString::number(uid)) : nullptr;
  };
  sv.currentRole = [ctl] { return ctl ? ctl->currentUserRole() : -1; };
  sv.currentPaintAuth = [ctl] { return ctl ? ctl->currentUserPaintAuth() : false; };
  sv.memberRole = [member](qint64 uid) {
    auto* m = member(uid);
    return m ? m->userRole() : -1;
  };
  sv.memberPaintAuth = [member](qint64 uid) {
    auto* m = member(uid);
    return m ? m->paintAuth() : false;
  };
  sv.token = [weakLogin] {
    auto l = weakLogin.lock();
    return l ? l->getToken() : QString();
  };
  auto sessionText = [weakSession](QString (QLClassroomSession::*get)() const) {
    return [weakSession, get] {
      auto s = weakSession.lock();
      return s ? ((*s).*get)() : QString();
    };
  };
  sv.lessonId = sessionText(&QLClassroomSession::lessonId);
  sv.schoolId = sessionText(&QLClassroomSession::schoolId);
  sv.chatGroupId = sessionText(&QLClassroomSession::chatGroupId);
  sv.serverBase = [this] { return domainAddr(); };
  sv.languageType = [] { return QLSettings::instance()->languageType(); };
  sv.recoverCount = [weakSession](int type) {
    auto s = weakSession.lock();
    return s ? s->getGadgetRecoverCount(type) : 0;
  };
  sv.takeRecoverWid = [weakSession](int type) -> qint64 {
    auto s = weakSession.lock();
    return s ? s->getGadgetRecoverWid(type) : 0;
  };
  sv.requestStuUpDown = [ctl](const QString& uid, bool onStage) {
    // The stage request of the class controller, where it offers one.
    if (!ctl || !QMetaObject::invokeMethod(ctl, "requestStuUpDown", Q_ARG(QString, uid), Q_ARG(bool, onStage)))
      LOGFMTW("[%s] no stage request for %s", "QLAppController::requestStuUpDown", uid.toUtf8().constData());
  };
  sv.sdkLogout = [this] {
    if (hooks_.sdkLogout) hooks_.sdkLogout();
    else loginMgr_->sdkLogout();
  };
  sv.kickOut = [this](const QString& param, const QString& ip, const QString& device, qint64 time) {
    if (hooks_.kickOut) hooks_.kickOut(param, ip, device, time);
    else loginMgr_->kickOut(param, ip, device, time);
  };
  QPointer<QLEventReportController> reporter = reporter_;
  sv.reportCoursewareEvent = [reporter](bool open, const QString& id, quint64 stamp) {
    if (reporter) reporter->reportCoursewareEvent(open, id, stamp);
  };
  sv.dataPath = [] { return QLCache::appDataPath; };
  sv.classController = [ctl]() -> QObject* { return ctl.data(); };
  webVm_->setServices(std::move(sv));

  // The avatar a QR code page uploaded becomes the account's.
  connect(webVm_.get(), &WebNativeProtocolViewModel::qrcodeAvatarUploaded, this, [weakLogin](const QString& url) {
    auto l = weakLogin.lock();
    if (!l || !QMetaObject::invokeMethod(l.get(), "handleQRCodeUploadAvatar", Q_ARG(QString, url)))
      LOGFMTW("[%s] avatar address not taken", "QLAppController::wireWebTools");
  });
  // Every tool page message and every received tool message also reach the
  // class chat.
  connect(webVm_.get(), &WebNativeProtocolViewModel::transmitJSData, groupChatMgr_.get(),
          &QLGroupChatManager::handleTransmitJSData);
  connect(webVm_.get(), &WebNativeProtocolViewModel::transmitSyncData, groupChatMgr_.get(),
          &QLGroupChatManager::handleTransmitSyncData);
}

void QLAppController::addDelegatesToCallManager() {
  LOGFMTI("[%s] add delegates to callManager", "QLAppController::addDelegatesToCallManager");
  classManCtl_->addDelegateToCallManager();
  if (HXKit* kit = QLCallMgr::instance()->kit()) {
    if (auto cm = kit->getCallManager()) cm->addDelegate(classViewModel_);
  }
  QLWebNativeCallerManager::registerToCallManager();
}

void QLAppController::removeDelegatesFromCallManager() {
  LOGFMTI("[%s] remove delegates from callManager", "QLAppController::removeDelegatesFromCallManager");
  classManCtl_->removeDelegateFormCallManager();
  QLWebNativeCallerManager::unregisterFromCallManager();
}

// ---- Kicked, logout, devices, upgrade

void QLAppController::handleServerKicked(int status, const json& data) {
  if (status == 867) {
    if (hooks_.sdkLogout) hooks_.sdkLogout();
    else loginMgr_->sdkLogout();
    return;
  }
  if (status < 869 || status > 871) return;
  QString ip, deviceName;
  qint64 kickTime = 0;
  const auto header = data.find("responseHeader");
  if (status == 871 && header != data.end() && header->is_object()) {
    const auto msg = header->find("msg");
    if (msg != header->end() && msg->is_string()) {
      const QString text = QString::fromStdString(msg->get<std::string>());
      if (text.contains("ip") && text.contains("deviceName") && text.contains("kickTime")) {
        const QStringList pieces = text.split(',');
        auto field = [&pieces](int i) {
          if (i >= pieces.size()) return QString();
          const QStringList kv = pieces.at(i).split(':');
          return kv.size() > 1 ? kv.at(1) : QString();
        };
        ip = field(0);
        deviceName = field(1);
        kickTime = field(2).toLongLong();
      }
    }
  }
  if (hooks_.kickOut) hooks_.kickOut(QStringLiteral("sdk/kick"), ip, deviceName, kickTime);
  else loginMgr_->kickOut(QStringLiteral("sdk/kick"), ip, deviceName, kickTime);
}

void QLAppController::handleUploadResponse(int status) { lastLogUploadOk_ = status == 200 || status == 0; }

void QLAppController::handleLogoutSuccess() { lastLogUploadOk_ = false; }

void QLAppController::reportSwitch(const char* what, const QString& name, const QString& id, bool success) {
  const QString message = QStringLiteral("switch %1 deviceName: %2, deviceID: %3, success: %4")
                              .arg(QString::fromLatin1(what), name, id, QString::number(success ? 1 : 0));
  reporter_->reportClientEvent(QLEnum::ReportEventSwitchMediaDevice, message, QLServerClock::nowMs());
}

void QLAppController::handleCameraSwitched(const QString& n, const QString& id, bool ok) { reportSwitch("camera", n, id, ok); }
void QLAppController::handleMicrophoneSwitched(const QString& n, const QString& id, bool ok) {
  reportSwitch("microphone", n, id, ok);
}
void QLAppController::handleSpeakerSwitched(const QString& n, const QString& id, bool ok) { reportSwitch("speaker", n, id, ok); }

void QLAppController::upgrade() { QLSafeUrl::openExternal(upgradeCheck_->record().url); }

void QLAppController::requestCheckAppUpgrade(bool bShow, bool bManual) { upgradeCheck_->requestCheck(bShow, bManual); }

void QLAppController::setSkipVersion(bool flag) { upgradeCheck_->setSkipVersion(flag); }

bool QLAppController::requestUpdateNow() { return upgradeCheck_->requestUpdateNow(); }

QString QLAppController::promtText() const { return upgradeCheck_->promptText(); }

namespace {
// The product name as the application object translates it (its appName).
QString productName() {
  return QCoreApplication::translate("QLApplication", QLSettings::instance()->brand()->product().toUtf8().constData());
}
}  // namespace

QString QLAppController::mainClassWindowTitle() const {
  return tr("MainClass-") + productName();
}

QString QLAppController::shareScreenWindowTitle() const {
  return tr("ShareScreen-") + productName();
}

int QLAppController::getFixedVersion() { return QLUpgradeCheck::fixedVersion(QStringLiteral(QORLEN_VERSION_TEXT)); }
