#pragma once
// What the class window tells the person about the class's connection and
// devices, and the client's own way back when the connection goes:
//
// - Lost: the call reports the network lost (nothing received from the
//   relays for several seconds while others are in the call). The window
//   shows "reconnecting" with the seconds since the loss and a Leave
//   button; the client resets the signal channel (new socket, registration
//   again) after 1 s, then 2, 4, 8, 16 and every 30 s.
// - When the media library ended the call meanwhile (its own hang-up after
//   60 s without data), the client registers and joins the call again,
//   from 1 s on with the same back-off, instead of ending the class.
// - Back: data arrive again, or the new join is established: the banner
//   goes, media and the board are brought up to date (restore).
// - After kGiveUpMs without success the client gives up: the class ends
//   with a message (the controller's usual end).
// - A join whose reply never came (the call's join timed out after its
//   retries): a dialog with Retry and Leave instead of the home window.
// - Devices: no microphone and no speaker, or no camera, at the join: a
//   notice with a link to the device settings; the class goes on. A device
//   that comes later (or comes back) clears its part of the notice; one that
//   goes away in class (the sound server stopped, the camera failed) shows
//   as lost until it is back (QLClassDeviceWatch finds both).
//
// GUI thread only. Retries run on QLTimers (tests drive them), elapsed time
// on QLClock.
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>

class QLClassConnectionState : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool reconnecting READ reconnecting NOTIFY reconnectingChanged)
  Q_PROPERTY(int reconnectSeconds READ reconnectSeconds NOTIFY reconnectSecondsChanged)
  Q_PROPERTY(bool joinTimedOut READ joinTimedOut NOTIFY joinTimedOutChanged)
  Q_PROPERTY(bool audioDeviceMissing READ audioDeviceMissing NOTIFY devicesChanged)
  Q_PROPERTY(bool cameraMissing READ cameraMissing NOTIFY devicesChanged)
  Q_PROPERTY(bool audioDeviceLost READ audioDeviceLost NOTIFY devicesChanged)
  Q_PROPERTY(bool cameraLost READ cameraLost NOTIFY devicesChanged)
  Q_PROPERTY(bool deviceNoticeVisible READ deviceNoticeVisible NOTIFY devicesChanged)
  Q_PROPERTY(QString deviceNoticeText READ deviceNoticeText NOTIFY devicesChanged)

 public:
  // What the state asks of the call and the class.
  struct Actions {
    std::function<void()> resetSignalChannel;  // new signal socket, registration again
    std::function<void()> rejoin;              // joins the class's call again
    std::function<void()> restore;             // media and board brought up to date
    std::function<void()> leave;               // the person leaves the class
    std::function<void()> giveUp;              // no way back: the class ends with a message
    std::function<void()> retryJoin;           // the join again after a time-out
    std::function<void()> abandonJoin;         // back to the home window after a time-out
  };

  static constexpr int kFirstRetryMs = 1000;
  static constexpr int kMaxRetryMs = 30000;
  static constexpr int kGiveUpMs = 5 * 60 * 1000;

  explicit QLClassConnectionState(QObject* parent = nullptr);

  void setActions(Actions actions) { actions_ = std::move(actions); }
  // Test seam: a shorter give-up time (ms).
  void setGiveUpMs(int ms) { giveUpMs_ = ms; }

  bool reconnecting() const { return reconnecting_; }
  int reconnectSeconds() const { return reconnectSeconds_; }
  bool joinTimedOut() const { return joinTimedOut_; }
  bool audioDeviceMissing() const { return audioMissing_; }
  bool cameraMissing() const { return cameraMissing_; }
  // Missing because it went away during the class (it had worked).
  bool audioDeviceLost() const { return audioLost_; }
  bool cameraLost() const { return cameraLost_; }
  bool deviceNoticeVisible() const {
    return (audioMissing_ || cameraMissing_ || microphoneMissing_ || speakerMissing_) && !noticeDismissed_;
  }
  QString deviceNoticeText() const;
  // Reconnect attempts since the loss (signal resets and joins).
  int attempts() const { return attempts_; }
  // The library ended the call during this loss: attempts are joins.
  bool callEnded() const { return callEnded_; }

  // The call's status, once a second in class: 1 reachable, -1 receive
  // stalled, -2 network lost, 0 no network.
  void onNetworkReachable(int value);
  // The media library ended the call by itself. True when the class waits
  // for a new join instead of ending (a loss was under way).
  bool onCallEndedByLibrary();
  void onCallEstablished();
  // A join of the reconnection got no answer in time: the next one follows
  // after the back-off.
  void onRejoinTimedOut();
  // The call's join timed out after its retries.
  void onJoinTimedOut();
  // Results of the device preparation of the join.
  void setDevices(bool microphone, bool speaker, bool camera);
  // What the device watch found in class: the microphone and speaker (or
  // the camera) work now, or no longer.
  void setAudioAvailable(bool available);
  void setCameraAvailable(bool available);
  // The class ended or was left: everything back to rest.
  void reset();

  Q_INVOKABLE void leaveClass();
  Q_INVOKABLE void retryJoin();
  Q_INVOKABLE void abandonJoin();
  Q_INVOKABLE void dismissDeviceNotice();

 signals:
  void reconnectingChanged();
  void reconnectSecondsChanged();
  void joinTimedOutChanged();
  void devicesChanged();
  // The connection came back after elapsedMs.
  void reconnected(qint64 elapsedMs);

 private:
  void startReconnect();
  void finishReconnect();
  void scheduleAttempt();
  void attempt(int generation, int serial);
  void tick(int generation);
  void setReconnecting(bool on);
  void setReconnectSeconds(int s);
  void setJoinTimedOut(bool on);
  qint64 elapsedMs() const;

  Actions actions_;
  int giveUpMs_ = kGiveUpMs;
  bool reconnecting_ = false;
  bool callEnded_ = false;  // the library ended the call during this loss
  int reconnectSeconds_ = 0;
  int attempts_ = 0;
  int nextDelayMs_ = kFirstRetryMs;
  // Each loss has a generation; timers of an earlier one do nothing.
  int generation_ = 0;
  // Each schedule of attempts has a serial; a new schedule cancels the old.
  int attemptSerial_ = 0;
  quint64 lostAtMs_ = 0;
  bool joinTimedOut_ = false;
  bool audioMissing_ = false;
  bool cameraMissing_ = false;
  // One sound direction missing at the join while the other works.
  bool microphoneMissing_ = false;
  bool speakerMissing_ = false;
  bool audioLost_ = false;
  bool cameraLost_ = false;
  bool noticeDismissed_ = false;
};
