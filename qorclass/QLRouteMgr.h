#pragma once
// The QML engine and the routing between the client's top-level windows.
//
// QLRouteMgr owns the one QQmlApplicationEngine. Navigation requests (login,
// classroom home, class window, screen share, kick-out notice) become
// appWindowReload(key, param); the root object of "qrc:/appmain.qml" (a 1x1
// carrier window) creates, shows and destroys the real windows on it. The
// splash decides the first route once its time is up (the timer runs on the
// QLTimers seam).
//
// Inputs from controllers that are not part of the shell (login manager,
// class controller, web-native view model) come through Inputs; an empty
// function reads as "nothing known" / does nothing.
#include <QObject>
#include <QRect>
#include <QString>
#include <QVariant>
#include <functional>
#include <string>

class QQmlApplicationEngine;
class QLAppController;
class QWindow;

class QLRouteMgr : public QObject {
  Q_OBJECT

 public:
  // Login results as the login manager reports them.
  enum LoginResult { LoginUnknow = 0, AutoLoginFailed = 1, ManualLoginFailed = 2, AutoLoginSuccess = 3,
                     ManualLoginSuccess = 4 };
  // A third-account start's join: still running, class joined, join failed.
  enum JoinState { JoinPending = 0, JoinJoined = 1, JoinFailed = 2 };
  // What the splash does when its time is up (or a later result arrives).
  enum SplashRoute { SplashWait, SplashOpenLogin, SplashOpenLoginThenKickout, SplashOpenClassroom, SplashClose };
  Q_ENUM(SplashRoute)

  struct Inputs {
    std::function<int()> loginResult;            // LoginResult
    std::function<bool()> autoLoginKicked;       // the automatic login failed because the account was kicked
    std::function<bool()> sharingStartedBySelf;  // the running screen share was started by this user
    std::function<void()> closeToolCallers;      // the student and the teacher tool callers
    std::function<void()> closeTeacherAllTool;   // the class view model's "close every teacher tool"
  };

  // GUI thread. The first call creates the manager and its engine and sets
  // the root context property "routeMgr".
  static QLRouteMgr* instance();
  static bool exists();
  // Deletes the manager, its engine and every window.
  static void destroyInstance();

  QQmlApplicationEngine* engine() const { return engine_; }
  void setController(QLAppController* controller) { controller_ = controller; }
  void setStartupType(int startupType) { startupType_ = startupType; }
  void setInputs(Inputs inputs) { inputs_ = std::move(inputs); }

  // Loads "qrc:/appmain.qml", then the playback and the cloud-storage
  // windows. A file that fails is logged; the others still load.
  void loadWindows();

  // The splash's decision table.
  static SplashRoute splashRoute(int loginResult, int startupType, int joinState, bool hasLoginRecord);
  // The message shown when a class ends (empty for an end by the user).
  Q_INVOKABLE static QString courseEndMessage(int reason);
  // The right 30 % of the area when this user shares, else the whole area.
  static QRect shareScreenGeometry(const QRect& available, bool startedBySelf);

  // The splash window asks for its timer once it shows: splashDuration + 1
  // ms, then the decision table.
  Q_INVOKABLE void startSplash(int splashDurationMs);
  // A brand without a splash: the decision table at once.
  Q_INVOKABLE void routeWithoutSplash();
  bool splashPending() const { return splashWaiting_ || splashTimerRunning_; }

  Q_INVOKABLE void openLogin(const QString& param = QString());
  Q_INVOKABLE void openClassroom();
  Q_INVOKABLE void openMainClassWindow(bool inMeeing = true, const std::string& startTime = std::string());
  Q_INVOKABLE void openDesktopSharingWindow();
  Q_INVOKABLE void openKickOut();
  Q_INVOKABLE void openCloudDisk();
  Q_INVOKABLE void setCloudDiskNormal() { emit recoveryCloudDisk(); }
  Q_INVOKABLE void setHomeIndexHighLight() { emit quitOtherWin(); }

  // For the QML windows: the available area of a window's screen (the
  // primary screen without a window), and the share window's place.
  Q_INVOKABLE QRect availableGeometry(QWindow* window) const;
  Q_INVOKABLE QRect shareScreenGeometryFor(QWindow* classWindow) const;
  Q_INVOKABLE bool hasLoginRecord() const;
  Q_INVOKABLE int startupType() const { return startupType_; }

  void handleClassClosed();
  void closeClassTools();

 public slots:
  // Later results for a waiting splash.
  void onLoginResultChanged();
  void onClassDataPrepared();
  void onJoinFailed();

 signals:
  void appWindowReload(QString urlKey, QVariant param);
  void appCloudDiskReload(QString urlKey);
  void recoveryCloudDisk();
  void quitOtherWin();
  // The splash is done; loginFailed: a third-account start whose login did
  // not succeed (the root shows the login error and quits).
  void splashFinished(bool loginFailed);

 private:
  QLRouteMgr();
  ~QLRouteMgr() override;
  void decideSplash();
  void finishSplash();
  int loginResult() const { return inputs_.loginResult ? inputs_.loginResult() : LoginUnknow; }

  QQmlApplicationEngine* engine_ = nullptr;  // child
  QLAppController* controller_ = nullptr;    // borrowed; the application's
  Inputs inputs_;
  int startupType_ = 0;
  int joinState_ = JoinPending;
  bool splashTimerRunning_ = false;
  bool splashWaiting_ = false;
  bool splashDone_ = false;
  static QLRouteMgr* s_instance;
};
