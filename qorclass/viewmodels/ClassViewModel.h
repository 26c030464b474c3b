#pragma once
// The class window's view model ("viewModel" in QML). It stands between the
// media library's call (decoded frames, the local camera, volumes), the
// app-command channel (the shared video layout and the first-data sync of a
// newly joined member) and the class controller (clock, end, members).
//
// Frames cross to QML by token: the picture waits in GlobalFramePool, the
// signal carries its token, size, rotation, mirroring and the sender's uid.
//
// Threads: the call-manager callbacks run on library threads; they read
// only atomics, put frames into the pool and emit signals (queued to the
// GUI thread, where this object lives). Received app commands are handed
// to the GUI thread before they are read. Everything else is GUI thread.
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <atomic>
#include <mutex>
#include <cstdint>
#include <set>
#include <functional>
#include <memory>

#include "qorclass/record/QLRecordDelegate.h"
#include "qorclass/utils/QLWebNativeCaller.h"
#include "qorclass/viewmodels/viewModel.h"
#include "zrmkit/call/ZRMBaseDelegate.h"

class QTimer;
class QLClassManCtlController;
class QLUserDataItem;
class ZRMCallManagerProtocol;

class ClassViewModel : public viewModel,
                       public ZRMBaseDelegate,
                       public QLWebNativeCaller,
                       public QLRecordDelegate,
                       public std::enable_shared_from_this<ClassViewModel> {
  Q_OBJECT
  Q_PROPERTY(QString meetingStartTS READ meetingStartTS WRITE setMeetingStartTS NOTIFY meetingStartTSChanged)
  Q_PROPERTY(bool isRecording READ isRecording WRITE setIsRecording NOTIFY isRecordingChanged)
  Q_PROPERTY(QString classTitle READ classTitle WRITE setClassTitle NOTIFY classTitleChanged)
  Q_PROPERTY(int classState READ classState WRITE setClassState NOTIFY classStateChanged)
  Q_PROPERTY(bool selfMirrored READ selfMirrored WRITE setSelfMirrored NOTIFY selfMirroredChanged)

 public:
  // "rw" flags.
  enum VideoChangeFlag {
    VideoCFlagDoubleClick = 1,
    VideoCFlagDragZoomin = 2,
    VideoCFlagPosition = 3,
    VideoCFlagBackSeat = 4,
    VideoCFlagAllBackSeat = 5,
  };
  // The recording controller's record types.
  enum ScreenRecordType { RecordType_Cloud = 0, RecordType_Local = 1, RecordType_Forbid = 2 };
  static constexpr int kMaxVolume = 2000;

  // What closing a class and starting its clock reach in other parts of
  // the client. The application controller fills them from the controllers
  // that exist; an empty entry is skipped (a getter reads false, 0 or -1).
  struct Services {
    // Recording controller.
    std::function<bool()> recordStatus;  // curRecordStatus
    std::function<int()> recordType;     // curScreenRecordType (-1 none)
    std::function<void()> stopLocalRecord;
    std::function<void(int state)> reportCloudRecordState;
    std::function<void(bool)> setShareRecording;
    std::function<void(int)> setRecordStatus;
    std::function<void(const QString& title)> startCloudRecord;
    std::function<void(bool)> recordingTimerHappened;
    std::function<void()> stopCloudRecord;
    std::function<void()> syncRecordingState;
    // Screen-share controller.
    std::function<void()> stopScreenShare;
    // Picture monitor.
    std::function<void(const std::string& title, const std::string& folder, int periodSeconds)> startMonitor;
    std::function<void(int64_t windowId)> selectMonitorWindow;
    std::function<void()> stopMonitor;
    // Route manager, exit manager and application.
    std::function<void(int endReason)> handleClassClosed;
    std::function<void()> closeClassTools;
    std::function<void()> customQuit;
    std::function<void()> quitRequested;
    std::function<int()> startupType;
    std::function<QString()> mainClassWindowTitle;
    std::function<int64_t()> mainClassWinId;
    std::function<QString()> appDataPath;
    // Ends the program after closeClassAndExit (default: flush the log,
    // _exit(0)).
    std::function<void()> exitProcess;
    // The call this object is a delegate of (default: the client's).
    std::function<std::shared_ptr<ZRMCallManagerProtocol>()> callManager;
    // This account's uid (default: the signed-in account's). Any thread.
    std::function<int64_t()> selfUid;
  };

  explicit ClassViewModel(QObject* parent = nullptr);
  ~ClassViewModel() override;

  // Before bindClassManCtlController; the application adds its own entries
  // through services().
  void setServices(Services services);
  Services& services() { return services_; }
  // Registers with the app-command registry (this object must already be
  // held by a shared pointer) and follows the controller's course signals.
  bool bindClassManCtlController(QLClassManCtlController* controller);

  // Whether this client started the running screen share (the screen-share
  // controller keeps it current). Any thread.
  void setScreenShareStartedBySelf(bool v) { shareStartedBySelf_.store(v); }

  QString meetingStartTS() const { return meetingStartTS_; }
  void setMeetingStartTS(const QString& v);
  bool isRecording() const { return isRecording_; }
  void setIsRecording(bool v);
  QString classTitle() const { return classTitle_; }
  void setClassTitle(const QString& v);
  int classState() const { return classState_; }
  void setClassState(int v);
  bool selfMirrored() const { return selfMirrored_.load(); }
  void setSelfMirrored(bool v);
  bool closingActively() const { return closingActively_; }
  // The clock's timer while a class runs (tests).
  QTimer* clockTimer() const { return clockTimer_; }
  // The member this client asked for the first-data sync (0: nobody).
  int64_t firstSyncAskedUid() const { return syncAskedUid_; }

  // Call-manager delegate: library threads.
  using ZRMBaseDelegate::onRemoteVideoFrame;
  void onRemoteVideoFrame(std::shared_ptr<HXVideoImageBuffer> image, std::shared_ptr<ZRMVideoFrameContext> context,
                          int64_t uid) override;
  void onLocalVideoFrameReady(std::shared_ptr<HXVideoImageBuffer> image,
                              std::shared_ptr<ZRMVideoFrameContext> context) override;
  void onAudioEngineReport(int volume, int64_t uid) override;
  void onAudioEngineNotice(int volume) override;
  // App-command receiver: library threads.
  void onReceiveProtocol(const QString& json, int64_t senderUid) override;
  // Recording hooks: GUI thread.
  void recordStarted(uint64_t startTime) override;
  void recordEnded(uint64_t endTime) override;

  // The rotation a frame is shown with, from its context's orientation
  // flags: 0, 90, 180 or 270.
  static int rotationOf(int deviceOrientation, int cameraOrientation, bool frontCamera, bool frontCompensation);

  Q_INVOKABLE void moveView(int flag, QString uid, QStringList uids, int displayMode, float tx, float ty, float twidth,
                            float theigtht);
  Q_INVOKABLE void syncWindowFromQml(QString str, QString uid);
  Q_INVOKABLE void syncDisplayModeFromQml(int nDisplayMode);
  Q_INVOKABLE void syncVideoViewVisibleFromQml(bool bVisible);
  Q_INVOKABLE void closeClass(bool endClass = false);
  Q_INVOKABLE void closeClass(bool endClass, bool quitApp);
  Q_INVOKABLE void passiveCloseClass(int reason);
  Q_INVOKABLE void closeClassAndExit();
  Q_INVOKABLE void releaseData();
  Q_INVOKABLE void dropFrame(int frameToken);
  Q_INVOKABLE QString getVideoRes(QString uid);
  Q_INVOKABLE int getVideoFps(QString uid);
  // Whether a member's camera is on (true for a member not known yet): a
  // tile without camera shows the member's avatar, not its last picture.
  Q_INVOKABLE bool memberCameraOn(QString uid) const;

 public slots:
  void updateClassroomDuration();
  void handleCourseWillEnd(QString sessionId, int reason);
  void handleCourseEnd(QString sessioinId, int endReason);
  void processVideoReady(int rotation, bool mirrored, int frametoken, int width, int height, QString uid);
  void handleMemberWillLeaved(QLUserDataItem* userItem);
  void handleCourseDataReady(bool ready);
  void handleDebugVideoInfoVisibleChanged();
  void handleCourseCallEstablished();
  // The once-a-second frame statistics (the clock runs it).
  void refreshVideoStatistics();

 signals:
  void volumeComing(int volume, QString uid);
  void videoComing(int rotation, bool mirrored, int frametoken, int width, int height, QString uid);
  void videoComingHW(int rotation, bool mirrored, int frametoken, int width, int height, QString uid);
  void volumeComingToDesktop(int volume, QString uid);
  void videoComingToDesktop(int rotation, bool mirrored, int frametoken, int width, int height, QString uid);
  void videoComingHWToDesktop(int rotation, bool mirrored, int frametoken, int width, int height, QString uid);
  void changeWindow(int flag, QString uid, QStringList arrUids, float tx, float ty, float twidth, float theigtht);
  void changeDisplayMode(int nDisplayMode);
  void changeVideoViewVisible(bool bVisible);
  void courseEnd(QString sessioinId, int endReason);
  void getFirstSyncData(QString uid);
  void syncData(QString json);
  void videoFpsRefreshed(QString uid, int fps);
  void videoResRefreshed(QString uid, QString res);
  void meetingStartTSChanged();
  void isRecordingChanged();
  void classTitleChanged();
  void classStateChanged();
  void selfMirroredChanged();
  void requestRecordPermission();
  void uploadlogWithCloseClass();
  void InitfromEstablished();
  // A member left the class or was removed from it: its tile goes at once
  // (frames still on the way are dropped until it joins again).
  void memberTileRemoved(QString uid);
  // A member's camera was switched on or off.
  void memberCameraChanged(QString uid, bool on);

 protected:
  // Runs the received layout commands on this object's thread.
  bool event(QEvent* e) override;

 private:
  void handleProtocol(const QString& json, int64_t senderUid);
  // Whether a layout command from this member may change this window.
  bool mayChangeLayout(int64_t senderUid) const;
  void emitFrame(bool hw, int rotation, bool mirrored, int token, int width, int height, const QString& uid);
  void connectStatistics(bool on);
  void _closeClass(bool endClass, bool doActive, int endReason);
  void quitIfStartupCalled();
  void removeFromCallManager();
  int currentRole() const;
  int64_t selfUid() const;
  std::shared_ptr<ZRMCallManagerProtocol> callManager() const;

  Services services_;
  // The library's threads read the own uid and the call manager while the
  // application controller may replace the services (at its end).
  mutable std::mutex servicesLock_;
  bool closingActively_ = false;
  bool isRecording_ = false;
  QString meetingStartTS_;
  QTimer* clockTimer_ = nullptr;  // owned, no parent
  // Server-clock milliseconds the clock of a class without a start time
  // counts from (0: not started).
  uint64_t clockOriginMs_ = 0;
  QString classTitle_;
  int classState_ = 1;
  std::atomic<bool> selfMirrored_{true};
  // Borrowed; the view model may outlive it (the library holds it as a
  // delegate), and its clock keeps ticking.
  QPointer<QLClassManCtlController> classCtl_;
  // GUI thread only; filled while video statistics are on.
  QMap<QString, QString> videoResolutions_;
  QMap<QString, int> frameCounts_;
  QMap<QString, int> videoFps_;
  // Read on library threads; the GUI thread keeps them current.
  std::atomic<bool> hasShareScreen_{false};
  std::atomic<bool> shareStartedBySelf_{false};
  // The member this client asked for the first-data sync (0: nobody).
  int64_t syncAskedUid_ = 0;
  // Members who left or were removed; library threads read it.
  mutable std::mutex goneLock_;
  std::set<int64_t> goneUids_;  // under goneLock_
};
