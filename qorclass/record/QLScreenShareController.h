#pragma once
// Screen share: the server's share-screen authority, then a hidden second
// participant of the media library (logged in with the user's own uid and
// token in a data folder of its own) that captures the screen showing the
// class window and is invited into the class call. Its audio engine becomes
// the main call's external audio filter while it runs.
//
// GUI thread, except the participant's preparation (it may block up to
// 30 s) and its invitation, which run on threads of their own; the
// destructor waits for both.
#include <QObject>
#include <QString>
#include <QTimer>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QLAppController;
class QLRecordHandOff;
class QLShareTargets;
class ScreenRecorderProtocol;

class QLScreenShareController : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool shareIsRunning READ shareIsRunning NOTIFY shareIsRunningChanged)
  Q_PROPERTY(bool isStartBySelf READ isStartBySelf NOTIFY isStartBySelfChanged)
  // The screens and windows the picker offers.
  Q_PROPERTY(QLShareTargets* targets READ targets CONSTANT)
  // What this user shares (a window's title or a screen's name) and since
  // when (milliseconds since the epoch, 0 while not sharing).
  Q_PROPERTY(QString targetName READ targetName NOTIFY targetChanged)
  Q_PROPERTY(qint64 sharingSince READ sharingSince NOTIFY shareIsRunningChanged)

 public:
  explicit QLScreenShareController(QLAppController* appController);
  ~QLScreenShareController() override;

  bool shareIsRunning() const { return shareIsRunning_; }
  bool isStartBySelf() const { return isStartBySelf_.load(); }
  bool mute() const { return mute_; }
  QString currentShareScreenMemUid() const { return curShareMemUid_; }
  // The participant's preparation is under way.
  bool isStarting() const { return starting_; }

  Q_INVOKABLE bool startScreenShare();
  // Shares a target of the picker (QLShareTargets::Kind, its id, its name):
  // asks for the authority, then captures that screen or window.
  Q_INVOKABLE bool startSharingTarget(int kind, int id, const QString& name);
  Q_INVOKABLE bool stopScreenShare();
  Q_INVOKABLE void releaseShareScreenOperateAuth();
  Q_INVOKABLE bool isScreenCapturePermission() const { return true; }

  QLShareTargets* targets() const { return targets_; }
  QString targetName() const { return targetName_; }
  qint64 sharingSince() const { return shareIsRunning_ ? sharingSince_ : 0; }

  void setMute(bool value);
  // After the authority was granted: starts preparing the participant; the
  // rest of the start follows when it is ready. False when nothing starts.
  bool doStartScreenShare();
  void selectShareScreen();

 public slots:
  void handleStudentPaintAuthChanged();

 signals:
  void screenShareStarted();
  void screenShareStoped();
  void shareIsRunningChanged();
  void isStartBySelfChanged();
  void muteChanged();
  void screenShareStartDenied(int status, QString curShareMemUid);
  void currentShareScreenMemUidChanged();
  void _shareScreenOperateAuthReqResponse(int status, bool success, QString uid);
  void targetChanged();

 private slots:
  void handleShareScreenOperateAuthReqResponse(int status, bool success, QString uid);

 private:
  // GUI thread, once the participant's preparation returned.
  void finishStart(std::shared_ptr<ScreenRecorderProtocol> participant);
  // Invitation thread.
  void inviteScreenShareUser(std::shared_ptr<ScreenRecorderProtocol> participant, unsigned generation,
                             qint64 sessionId);
  void joinFinishedThreads(bool all);
  bool requestAuthority();
  // A chosen window that closed while shared ends the share.
  void checkTargetStillThere();

  QLAppController* appController_;  // parent
  QLRecordHandOff* handOff_;         // child: the preparation's result to this thread
  std::shared_ptr<ScreenRecorderProtocol> recorder_;
  bool shareIsRunning_ = false;
  std::atomic<bool> isStartBySelf_{false};
  bool mute_ = true;
  QString curShareMemUid_;
  bool starting_ = false;
  bool cancelStart_ = false;
  QLShareTargets* targets_;  // child
  // The picker's choice for the next and the running share; without one the
  // screen showing the class window is shared.
  int targetKind_ = -1;
  int targetId_ = -1;
  QString targetName_;
  qint64 sharingSince_ = 0;
  QTimer targetWatch_;

  // The main call's filter and share flag change under this lock, so an
  // invitation that is still running never sets them after a stop.
  std::mutex shareMu_;
  unsigned generation_ = 0;  // under shareMu_

  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Worker> workers_;
};
