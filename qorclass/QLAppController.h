#pragma once
// The client's central controller: creates and owns the client's
// controllers, hands them to QML, and drives joining a class (server join,
// filling the classroom session, device preparation on a worker thread and
// the media library's join), the reaction to the server's kicked statuses
// and device-switch reports.
//
// Controllers that do not exist yet in this tree (login manager, class
// controller, view models, schedule) are reached through Hooks, which the
// application wires; an empty hook does nothing.
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "qorclass/utils/QLEnum.h"

class QLHttpApi;
class QLHttpLog;
class QLAppExitMgr;
class QLClassroomConfigManager;
class QLClassroomSession;
class QLClassManCtlController;
class QLEventReportController;
class QLLocalServer;
class QLLoginManager;
class QLUrlProtocolController;
class QLUIAppHandler;
class QQmlApplicationEngine;
struct QLUrlParamsData_t;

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
  Q_PROPERTY(QLUIAppHandler* uiAppHandler READ uiAppHandler CONSTANT)

 public:
  struct Hooks {
    // Class control: take over after the server join.
    std::function<void()> joinClass;
    std::function<void(const QString& resolutionType, int bitrate, const QString& decodeMode)> setVideoOutputConfig;
    std::function<void(bool on)> setMusicMode;
    std::function<void(bool mic, bool speaker, bool camera)> setMediaDeviceStates;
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
    // Schedule manager: the classroom settings window for a new classroom.
    std::function<void()> requestScheduledClassConfig;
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

 public slots:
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
  void handleUploadResponse(int status);
  void handleLogoutSuccess();
  void handleCameraSwitched(const QString& deviceName, const QString& deviceId, bool success);
  void handleMicrophoneSwitched(const QString& deviceName, const QString& deviceId, bool success);
  void handleSpeakerSwitched(const QString& deviceName, const QString& deviceId, bool success);
  Q_INVOKABLE QString joiningClassFlowErrorString() const;
  void requestReportDeviceInfo();

 signals:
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

 private slots:
  void handleMultiDevicesPrepared(bool audioIn, bool audioOut, bool video);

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
  void prepareMultiDevices();
  void reportJoinFailed(const QString& text, const QString& url, int httpCode, int serverCode);
  void toast(const QString& text);
  void reportSwitch(const char* what, const QString& name, const QString& id, bool success);
  int currentLoginResult() const;
  void wireLoginManager();

  const int startupType_;
  Hooks hooks_;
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
  std::atomic<bool> isJoining_{false};
  std::atomic<QLEnum::JoiningClassFlowState> flowState_{QLEnum::JoiningIdle};
  QLEnum::JoiningClassFlowError joiningError_ = QLEnum::JoiningErrorNoError;
  bool existAlive_ = false;
  qint8 joinRetryCount_ = 0;
  bool lastLogUploadOk_ = false;
  QString upgradeUrl_;
};
