#pragma once
// The client's central controller: creates and owns the client's
// controllers, hands them to QML, and drives joining a class (server join,
// filling the classroom session, device preparation on a worker thread and
// the media library's join), the reaction to the server's kicked statuses
// and device-switch reports.
//
// What only the application object knows (toasts, quit requests, the start
// link, the window engine) is reached through Hooks, which the application
// wires; an empty hook does nothing. Tests replace the class control and
// login steps through them too.
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "qorbasekits/utils/QLOwnerLink.h"
#include "qorclass/utils/QLEnum.h"

class QLHttpApi;
class QLHttpLog;
class QLAppExitMgr;
class QLClassroomConfigManager;
class QLClassroomSession;
class QLClassAuthApplyController;
class QLClassAuthAuditController;
class QLClassInnerNotifiesManager;
class QLClassManCtlController;
class QLMessageNotifyCaller;
class QLCoursewareCacheManager;
class QLClassScheduleMgr;
class ClassViewModel;
class QLEventReportController;
class QLLocalServer;
class QLLoginManager;
class QLUrlProtocolController;
class QLUIAppHandler;
class QLSubClassroomMgr;
class QLGroupChatManager;
class QLUpgradeCheck;
class QLRecordController;
class QLRecordUploadController;
class QLScreenShareController;
class QLEnvironmentSwitchConfiguration;
class QLUserDataItem;
class WebNativeProtocolViewModel;
class QQmlApplicationEngine;
struct QLUrlParamsData_t;
struct DeviceChoices;

class QLAppController : public QObject {
  Q_OBJECT
  Q_PROPERTY(QLUrlProtocolController* urlProtoController READ urlProtoController)
  Q_PROPERTY(QLHttpLog* httpLog READ httpLog)
  Q_PROPERTY(QString domainAddr READ domainAddr)
  Q_PROPERTY(QLClassroomSession* classroomSession READ classroomSessionObject)
  Q_PROPERTY(bool isJoining READ isJoining NOTIFY isJoiningChanged)
  Q_PROPERTY(QLEnum::JoiningClassFlowError joiningClassFlowError READ joiningClassFlowError NOTIFY
                 joiningClassFlowErrorChanged)
  Q_PROPERTY(QLClassroomConfigManager* classroomConfigManager READ classroomConfigManager)
  Q_PROPERTY(bool isExistAliveClass READ isExistAliveClass NOTIFY isExistAliveClassChanged)
  Q_PROPERTY(QLEventReportController* eventReportController READ eventReportController)
  Q_PROPERTY(QLAppExitMgr* appExitMgr READ appExitMgr)
  Q_PROPERTY(QLClassManCtlController* classManCtlController READ classManCtlController CONSTANT)
  Q_PROPERTY(QLClassAuthApplyController* classAuthApplyCtrler READ classAuthApplyCtrler CONSTANT)
  Q_PROPERTY(QLClassAuthAuditController* classAuthAuditCtrler READ classAuthAuditCtrler CONSTANT)
  Q_PROPERTY(QLClassInnerNotifiesManager* classInnerNotifiesMgr READ classInnerNotifiesMgr CONSTANT)
  Q_PROPERTY(QLUIAppHandler* uiAppHandler READ uiAppHandler CONSTANT)
  Q_PROPERTY(QLCoursewareCacheManager* coursewareCacheMgr READ coursewareCacheMgr CONSTANT)
  Q_PROPERTY(QLClassScheduleMgr* classScheduleMgr READ classScheduleMgr CONSTANT)
  Q_PROPERTY(QLSubClassroomMgr* subClassroomMgr READ subClassroomMgr CONSTANT)
  Q_PROPERTY(QLGroupChatManager* groupChatMgr READ groupChatMgr CONSTANT)
  Q_PROPERTY(QString promtText READ promtText)
  Q_PROPERTY(QLRecordController* recorderController READ recordController CONSTANT)
  Q_PROPERTY(QLRecordUploadController* recordUploadController READ recordUploadController CONSTANT)
  Q_PROPERTY(QLScreenShareController* screenShareController READ screenShareController CONSTANT)
  Q_PROPERTY(QString mainClassWindowTitle READ mainClassWindowTitle CONSTANT)
  Q_PROPERTY(QString shareScreenWindowTitle READ shareScreenWindowTitle CONSTANT)

 public:
  struct Hooks {
    // Class control: take over after the server join.
    std::function<void()> joinClass;
    std::function<void(const QString& resolutionType, int bitrate, const QString& decodeMode)> setVideoOutputConfig;
    std::function<void(bool on)> setMusicMode;
    std::function<void(bool mic, bool speaker, bool camera)> setMediaDeviceStates;
    // Runs instead of the device preparation that follows the class
    // controller's classDataPrepared (tests that drive the call themselves).
    std::function<void()> classDataPrepared;
    std::function<bool()> classroomIsRunning;
    // Login manager (empty: the controller's own login manager).
    std::function<void()> sdkLogout;
    std::function<void(const QString& param, const QString& ip, const QString& deviceName, qint64 kickTime)> kickOut;
    std::function<int()> loginResult;
    // Application object.
    std::function<void(const QString& text)> showToast;
    std::function<void(int reason, const QString& text)> requestQuitWhenStartupCalled;
    std::function<void()> quitApp;
    std::function<std::shared_ptr<QLUrlParamsData_t>()> linkParams;
    std::function<QString()> linkText;
    // Login manager and class view model for a third-account link handed
    // over by a second start.
    std::function<void()> closeClass;
    std::function<void(const QString& linkText)> loginWithLink;
    // Device manager: the device description of the device report (empty:
    // the device manager's when one exists, else no report).
    std::function<QString()> deviceInfoJson;
    // The engine holding the main window, which answers the media
    // library's displayed-users question.
    std::function<QQmlApplicationEngine*()> qmlEngine;
  };

  explicit QLAppController(int startupType, QObject* parent = nullptr);
  ~QLAppController() override;

  void setHooks(Hooks hooks);
  static QString localServerName(int startupType);

  std::shared_ptr<QLClassroomSession> getClassroomSession() const { return session_; }
  std::shared_ptr<QLHttpApi> httpApi() const { return api_; }
  std::shared_ptr<QLLoginManager> getLoginManager() const { return loginMgr_; }
  QLUIAppHandler* uiAppHandler() const { return uiAppHandler_.get(); }
  std::shared_ptr<QLUIAppHandler> uiAppHandlerShared() const { return uiAppHandler_; }
  QLUrlProtocolController* urlProtoController() const { return urlProto_; }
  QLHttpLog* httpLog() const { return httpLog_; }
  QString domainAddr() const;
  QLClassroomSession* classroomSessionObject() const { return session_.get(); }
  bool isJoining() const { return isJoining_.load(); }
  QLEnum::JoiningClassFlowError joiningClassFlowError() const { return joiningError_; }
  QLEnum::JoiningClassFlowState joiningClassFlowStatus() const { return flowState_.load(); }
  QLClassroomConfigManager* classroomConfigManager() const { return configMgr_; }
  bool isExistAliveClass() const { return existAlive_; }
  QLEventReportController* eventReportController() const { return reporter_; }
  QLAppExitMgr* appExitMgr() const { return exitMgr_; }
  QLLocalServer* localServer() const { return localServer_; }
  QLClassManCtlController* classManCtlController() const { return classManCtl_; }
  QLClassAuthApplyController* classAuthApplyCtrler() const { return classAuthApply_; }
  QLClassAuthAuditController* classAuthAuditCtrler() const { return classAuthAudit_; }
  // Courseware page images: "<data>/coursewareCache" in production,
  // "<data>/dev_/coursewareCache" elsewhere; files expire after 30 days.
  QLCoursewareCacheManager* coursewareCacheMgr() const { return coursewareCacheMgr_; }
  static QString coursewareCacheRoot();
  // Booked classes, the proposed classroom settings and QR invitations.
  QLClassScheduleMgr* classScheduleMgr() const { return classScheduleMgr_; }
  QLSubClassroomMgr* subClassroomMgr() const { return subClassroomMgr_; }
  QLUpgradeCheck* upgradeCheck() const { return upgradeCheck_; }
  QString promtText() const;
  // The class and share windows' titles ("MainClass-" / "ShareScreen-" and
  // the product name, both translated): recording and the class picture
  // monitor find the windows by them.
  QString mainClassWindowTitle() const;
  QString shareScreenWindowTitle() const;
  // The third number of the version text; -1 with fewer than three.
  static int getFixedVersion();
  QLRecordController* recordController() const { return recordCtl_; }
  QLRecordUploadController* recordUploadController() const { return recordUploadCtl_; }
  QLScreenShareController* screenShareController() const { return screenShareCtl_; }
  // The class window's view model ("viewModel"), one for the whole run.
  std::shared_ptr<ClassViewModel> classViewModel() const { return classViewModel_; }
  // The web class tools' view model (one for the whole run).
  std::shared_ptr<WebNativeProtocolViewModel> getWebNativeProtocolViewModel() const { return webVm_; }
  // The view's transient message (the application's toast hook).
  void showToast(const QString& text) { toast(text); }
  // The class controller's call delegate on the media library's call manager.
  void addDelegatesToCallManager();
  void removeDelegatesFromCallManager();
  // What the logout waits for: the last custom log upload answered 200 or 0.
  bool logoutMayProceed() const { return lastLogUploadOk_; }

  void setIsJoining(bool joining);
  // Any thread.
  void setJoiningClassFlowStatus(QLEnum::JoiningClassFlowState state);
  void notifyJoinClassFlowResult(int ret, const QString& msg);
  void finishJoinClassFlow(int result, const QString& message, int error);
  void setJoiningClassFlowError(int error);

  // The kicked statuses of the application server (867, 869-871).
  void handleServerKicked(int status, const nlohmann::json& data);
  // The join reply's keys into the classroom session (and video, music and
  // the sub-ratio of the call).
  void applyJoinReply(bool trial, const nlohmann::json& data);
  void applyRecordConfig(const nlohmann::json& data);
  // The share's audio mute follows the persisted switch (the settings'
  // switches when none is given); the application binds it once at
  // start-up.
  void bindShareScreenMute(QLEnvironmentSwitchConfiguration* env = nullptr);

 public slots:
  QLClassInnerNotifiesManager* classInnerNotifiesMgr() const { return notifiesMgr_.get(); }
  void requestJoinClassByNum(const QString& num);
  void requestCreateTrialClassroom();
  void requestCreateTrialClassroom(int nScene, int nMusic, int nScreen, int nResolutionType, int nPlatformCount,
                                   const QString& title, bool bFollow);
  void requestJoinPlanClass(const QString& classNum);
  void requestExistAliveClass();
  void checkQorclassCalledParam();
  void requestJoinClassByParamsData(std::shared_ptr<QLUrlParamsData_t> paramsData);
  void autoSubmitLog();
  void uploadlogWithCloseClass();
  void handleCourseEnd(const QString& sessionId, int reason);
  void handleClassDataPrepared();
  void handleLoginResultChanged();
  void upgrade();
  void requestCheckAppUpgrade(bool bShow = true, bool bManual = false);
  void setSkipVersion(bool flag);
  // False when the Updater could not be started or the address was refused
  // (the client then keeps running).
  bool requestUpdateNow();
  void handleUploadResponse(int status);
  void handleLogoutSuccess();
  void handleCameraSwitched(const QString& deviceName, const QString& deviceId, bool success);
  void handleMicrophoneSwitched(const QString& deviceName, const QString& deviceId, bool success);
  void handleSpeakerSwitched(const QString& deviceName, const QString& deviceId, bool success);
  Q_INVOKABLE QString joiningClassFlowErrorString() const;
  QLGroupChatManager* groupChatMgr() const { return groupChatMgr_.get(); }
  void requestReportDeviceInfo();

 signals:
  // Declared for QML; nothing here emits them.
  void urlProtocolMeetingReceived(QString meetingUrl);
  void joiningClassResult(int status);
  void requestCamMicPerrsion();
  void trialClassConfigRequired();
  void joinClassByNumAutoRequired(QString qsClassNum);
  void joinClassUrlComing();
  void joinTrialClassResult(int status);
  void isJoiningChanged();
  void joiningClassFlowStatusChanged(QLEnum::JoiningClassFlowState state);
  void joinClassFlowResult(int ret, QString msg);
  void multiDevicePrepared(bool audioInputDevInit, bool audioOutputDevInit, bool videoDevInit);
  void joiningClassFlowErrorChanged();
  void isExistAliveClassChanged();
  void multiMediaDevicesPrepareResult(bool audioInputDevInit, bool audioOutputDevInit, bool videoDevInit);
  void upgradeInfoResponsed(bool bNeedUpdate, bool bForceUpdate, bool bShow, QString qsUpdateText, QString qsNewVersion);

 private slots:
  void handleMultiDevicesPrepared(bool audioIn, bool audioOut, bool video);
  void handleJoinClassFlowResultChanged(int ret, const QString& msg);
  void handleAssistantSetted(QLUserDataItem* preAssist, QLUserDataItem* curAssist);

 protected:
  bool event(QEvent* e) override;

 private:
  void postDevices(bool in, bool out, bool video, bool noCallManager);
  bool busy() const;
  void beginAttempt();
  void setExistAlive(bool v);
  void handleJoinByNumResponse(qint64 classNum, bool trial, int status, const nlohmann::json& data, const QString& url);
  void handleJoinUrlResponse(const QString& code, int status, const nlohmann::json& data, const QString& url);
  void handleCreateResponse(int status, const nlohmann::json& data, int httpStatus, const QString& url);
  static void prepareMultiDevices(const std::shared_ptr<QLOwnerLink<QLAppController>>& link,
                                  const DeviceChoices& choices);
  void reportJoinFailed(const QString& text, const QString& url, int httpCode, int serverCode);
  void toast(const QString& text);
  void reportSwitch(const char* what, const QString& name, const QString& id, bool success);
  int currentLoginResult() const;
  void wireLoginManager();
  void wireWebTools();
  // The rows that tie the controllers' signals together.
  void connectSignals();
  // The background ticker's periodic upload request goes to the log
  // uploader; again whenever the ticker is created anew.
  void connectTicker();

  const int startupType_;
  Hooks hooks_;
  // The device worker's way back: it may still be opening devices when this
  // object is deleted (the application closes during a join).
  std::shared_ptr<QLOwnerLink<QLAppController>> devicesLink_;
  std::shared_ptr<QLClassroomSession> session_;
  QLUrlProtocolController* urlProto_ = nullptr;  // child
  std::shared_ptr<QLHttpApi> api_;
  std::shared_ptr<QLLoginManager> loginMgr_;
  // Shared with the media library, which asks it about the UI.
  std::shared_ptr<QLUIAppHandler> uiAppHandler_;
  QLHttpLog* httpLog_ = nullptr;            // child
  QLLocalServer* localServer_ = nullptr;    // child
  QLClassroomConfigManager* configMgr_ = nullptr;  // child
  QLEventReportController* reporter_ = nullptr;    // child
  QLAppExitMgr* exitMgr_ = nullptr;                // child
  QLClassManCtlController* classManCtl_ = nullptr; // child
  QLClassAuthApplyController* classAuthApply_ = nullptr;  // child
  QLClassAuthAuditController* classAuthAudit_ = nullptr;  // child
  // The class window's bubbles and what feeds them (no parent).
  std::unique_ptr<QLClassInnerNotifiesManager> notifiesMgr_;
  std::unique_ptr<QLMessageNotifyCaller> notifyCaller_;
  QLCoursewareCacheManager* coursewareCacheMgr_ = nullptr;  // child
  QLClassScheduleMgr* classScheduleMgr_ = nullptr;          // child
  QLSubClassroomMgr* subClassroomMgr_ = nullptr;   // child
  std::shared_ptr<QLGroupChatManager> groupChatMgr_;
  QLRecordController* recordCtl_ = nullptr;         // child
  QLRecordUploadController* recordUploadCtl_ = nullptr;  // child
  QLScreenShareController* screenShareCtl_ = nullptr;  // child
  std::shared_ptr<ClassViewModel> classViewModel_;
  std::shared_ptr<WebNativeProtocolViewModel> webVm_;
  std::atomic<bool> isJoining_{false};
  std::atomic<QLEnum::JoiningClassFlowState> flowState_{QLEnum::JoiningIdle};
  QLEnum::JoiningClassFlowError joiningError_ = QLEnum::JoiningErrorNoError;
  bool existAlive_ = false;
  qint8 joinRetryCount_ = 0;
  bool lastLogUploadOk_ = false;
  QLUpgradeCheck* upgradeCheck_ = nullptr;  // child
};
