#pragma once
// Recording of a class, in one of two ways the server chooses per class:
// local (the teacher's client records the class window, or the shared
// screen, with the call audio into an MP4 file of the storage folder) or
// cloud (the class window is pushed into the class's live room and the
// server records it). Keeps the recording state the views show, tells the
// server when recording starts and stops, follows the teacher's ban of local
// recording (event 9) and stops recording on a kick-out.
//
// GUI thread. The library's recorder and live-push reports arrive on its
// threads and are handed to this thread.
#include <QObject>
#include <QString>
#include <QTimer>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "livebroadcast/livebroadcast/QorLiveRoomMgr.h"
#include "qorclass/utils/QLEnum.h"
#include "screenrecorder/recorder/recordermanager.h"
#include "zrmkit/call/ZRMCustomSignal.h"

class QLAppController;
class QLClassManCtlController;
class QLLoginManager;
class QLRecordController;
class QLRecordDelegate;
class QLRecordHandOff;

// The local recorder's reports (library threads) as signals.
class QLRecordMgrDelegate : public QObject, public RecorderManagerDelegate {
  Q_OBJECT
 public:
  // On the thread whose reports' slots run (the controller's).
  QLRecordMgrDelegate();
  void onRecordStarted(int code) override;
  void onRecordStopped(int code, std::string path) override;

 signals:
  void recordingStared(qulonglong startTime);
  void recordingStopped(qulonglong startTime, std::string path);
  // A start report other than 1.
  void recordingStartFailed(int code);

 private:
  QLRecordHandOff* handOff_;  // child: reports to this object's thread
};

// The live push's reports (library threads); their effects run on the
// owner's thread.
class CloudRecordCallBack : public LiveCallback {
 public:
  CloudRecordCallBack(std::shared_ptr<QorLiveRoomMgr> liveRoomMgr, int videoPreset, QLRecordController* owner);
  void ConnectCallback(int code) override;
  void StartCallback(int code) override;
  void PushErrorCallback(int code) override;
  void StopCallback(int code) override;
  void ReservedCallback(int) override {}
  ~CloudRecordCallBack() override = default;

  void setVideoPreset(int preset) { videoPreset_.store(preset); }
  int videoPreset() const { return videoPreset_.load(); }
  // The owner is going: no report reaches it from now on.
  void detach();

 private:
  template <typename F>
  void post(F f);

  // The manager holds this callback: a weak reference, or neither goes.
  std::weak_ptr<QorLiveRoomMgr> liveRoomMgr_;
  std::atomic<int> videoPreset_;
  std::mutex ownerMu_;
  QLRecordController* owner_;  // under ownerMu_
};

class QLRecordController : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isReccording READ isReccording NOTIFY recordingStateChanged)
  Q_PROPERTY(QLEnum::ScreenRecordType curScreenRecordType READ curScreenRecordTypeEnum CONSTANT)
  Q_PROPERTY(bool isShareRecording READ isShareRecording NOTIFY isShareRecordingChanged)
  Q_PROPERTY(bool curRecordStatus READ curRecordStatus NOTIFY curRecordStatusChanged)
  Q_PROPERTY(bool screenRecordState READ screenRecordState NOTIFY screenRecordStateChanged)
  // Since when the recording indicator runs (milliseconds since the epoch,
  // 0 while it is off), and the file of the last finished local recording.
  Q_PROPERTY(qint64 recordingSince READ recordingSince NOTIFY recordingSinceChanged)
  Q_PROPERTY(QString lastSavedPath READ lastSavedPath NOTIFY lastSavedPathChanged)
  // The cloud recording's push (PushState) and, when it failed, why.
  Q_PROPERTY(int pushState READ pushState NOTIFY pushStateChanged)
  Q_PROPERTY(QString pushError READ pushError NOTIFY pushStateChanged)

 public:
  enum PushState { PushIdle = 0, PushConnecting, PushLive, PushReconnecting, PushStopped, PushFailed };
  Q_ENUM(PushState)
  static constexpr int kPushWatchMs = 1000;
  static constexpr qint64 kLocalBitrate = 1572864;
  static constexpr int kLocalFrameRate = 16;

  explicit QLRecordController(QLAppController* appController);
  ~QLRecordController() override;

  // Wiring.
  void setRecordDelegate(std::shared_ptr<QLRecordDelegate> delegate);
  void setManCtlController(QLClassManCtlController* controller);
  void bindLoginManager(QLLoginManager* loginManager);

  // Join configuration.
  void setScreenRecordType(int type) { curScreenRecordType_ = type; }
  void setCloudRecordParm(int type);
  void setLocalRecordParm(int type);
  void setRecordStatus(int status);

  bool isReccording() const { return isReccording_; }
  int curScreenRecordType() const { return curScreenRecordType_; }
  QLEnum::ScreenRecordType curScreenRecordTypeEnum() const {
    return static_cast<QLEnum::ScreenRecordType>(curScreenRecordType_);
  }
  int cloudRecordVideoPreset() const { return cloudRecordVideoPreset_; }
  bool isShareRecording() const { return isShareRecording_; }
  bool curRecordStatus() const { return curRecordStatus_; }
  bool screenRecordState() const { return screenRecordState_; }
  std::shared_ptr<RecorderManagerProtocol> recorder() const { return recorder_; }
  std::shared_ptr<QorLiveRoomMgr> liveRoomMgr() const { return liveRoomMgr_; }
  std::shared_ptr<CloudRecordCallBack> cloudRecordCallBack() const { return cloudRecordCallBack_; }
  std::shared_ptr<QLRecordMgrDelegate> recorderDelegate() const { return recorderDelegate_; }
  // The file of the last local recording start (empty when none started).
  QString lastRecordPath() const { return lastRecordPath_; }
  qint64 recordingSince() const { return recordingSince_; }
  QString lastSavedPath() const { return lastSavedPath_; }
  int pushState() const { return pushState_; }
  QString pushError() const { return pushError_; }

  void setShareRecording(bool b);
  void startCloudRecord(const QString& title);
  void stopCloudRecord();
  void stopLocalRecord();
  void reportCloudRecordState(bool on);
  void syncRecordingState();
  void selectScreen(int screenId);
  void selectWindow(int winId);
  bool getScreens(std::vector<int>& ids, std::vector<std::string>& names);
  void switchAudioSource(int source);
  void switchAudioType(int type);
  void ReportRecordSateToUIServer(bool on);

  // The file name of a local recording: the course name with separators,
  // reserved and control characters and leading dots replaced by "_".
  static QString recordFileName(const QString& courseName, const QDateTime& localTime, unsigned number);

  Q_INVOKABLE bool requestStartRecording();
  Q_INVOKABLE void requestStopRecording();
  Q_INVOKABLE void openCloudRecordVoice(bool b);
  Q_INVOKABLE QString getCachePath() const;
  Q_INVOKABLE void callSystemPermission() {}
  // The folder local recordings go to (the storage folder's "record").
  Q_INVOKABLE QString recordFolder() const;
  // Opens the folder holding a recording in the file manager.
  Q_INVOKABLE bool openRecordFolder(const QString& path) const;

 public slots:
  void onRecordStart(qulonglong startTime);
  void onRecordEnd(qulonglong endTime, std::string path);
  void handleCustomSignal(ZRMCustomSignal signal);
  void handleKicked(QString ip, QString deviceName, QString timeString);

 signals:
  void recordingStateChanged();
  void isShareRecordingChanged();
  void curRecordStatusChanged();
  void recordingTimerHappened(bool show);
  void screenRecordStateChanged();
  void screenRecordStarted(bool state);
  void recordingSinceChanged();
  void lastSavedPathChanged();
  void pushStateChanged();
  // A local recording's file is complete: its path, its size and where and
  // when (server clock) it was recorded.
  void localRecordFinished(QString path, qint64 size, qint64 sessionId, QString lessonId, QString schoolId,
                           qint64 startTime, qint64 endTime);

 private:
  friend class CloudRecordCallBack;
  bool startLocalRecord(const QString& title, int preset);
  void handleRecordStartFailed(int code);
  void handleConnect(int code);
  void handleStartPush(int code);
  void handleConnectFailed(int code);
  void handlePushError(int code);
  void handlePushStopped();
  // While a push runs: whether its output is open (live) or not
  // (connecting, reconnecting).
  void watchPush();
  void setPushState(int state, const QString& why = QString());
  void reportRecordState(int control);
  qint64 sessionId() const;

  QLRecordHandOff* handOff_;  // child: live-push reports to this thread
  std::shared_ptr<QLRecordDelegate> recordDelegate_;
  std::shared_ptr<QLRecordMgrDelegate> recorderDelegate_;
  std::shared_ptr<RecorderManagerProtocol> recorder_;
  QLAppController* appController_;
  bool isReccording_ = false;
  QLClassManCtlController* manCtlController_ = nullptr;
  int curScreenRecordType_ = QLEnum::RecordType_Forbid;
  int cloudRecordVideoPreset_ = 5;
  bool curRecordStatus_ = false;
  std::shared_ptr<QorLiveRoomMgr> liveRoomMgr_;
  std::shared_ptr<CloudRecordCallBack> cloudRecordCallBack_;
  bool isShareRecording_ = false;
  std::string connectedLiveRoomId_;
  unsigned localRecordCount_ = 0;
  bool screenRecordState_ = false;
  // The running local recording: its file and where it was made.
  QString lastRecordPath_;
  qint64 recordSessionId_ = -1;
  QString recordLessonId_;
  QString recordSchoolId_;
  qulonglong recordStartTime_ = 0;
  qint64 recordingSince_ = 0;
  QString lastSavedPath_;
  int pushState_ = PushIdle;
  QString pushError_;
  QTimer pushWatch_;
};
