#include "qorclass/classmanagecontrol/QLClassConnectionState.h"

#include <algorithm>

#include "platform/log4z/log4z.h"
#include "qorbasekits/utils/QLClock.h"
#include "qorclass/utils/QLTimers.h"

QLClassConnectionState::QLClassConnectionState(QObject* parent) : QObject(parent) {}

QString QLClassConnectionState::deviceNoticeText() const {
  if (audioLost_ && cameraLost_)
    return tr("声音服务和摄像头已断开：课堂继续，白板可用。设备恢复后会自动重新连接。");
  if (audioLost_)
    return tr("声音服务已断开，麦克风和扬声器暂不可用：课堂继续，视频和白板可用。恢复后会自动重新连接。");
  if (cameraLost_) return tr("摄像头已断开：课堂继续，其他人暂时看不到您的画面。摄像头恢复后会自动重新连接。");
  if (audioMissing_ && cameraMissing_)
    return tr("未找到麦克风、扬声器和摄像头：课堂继续，白板可用。请连接设备后在设备设置中选择。");
  if (audioMissing_) return tr("未找到麦克风或扬声器：课堂继续，视频和白板可用。请连接设备后在设备设置中选择。");
  if (microphoneMissing_) return tr("未找到麦克风：课堂继续，其他人听不到您的声音。请连接麦克风后在设备设置中选择。");
  if (speakerMissing_) return tr("未找到扬声器：课堂继续，您听不到其他人的声音。请连接扬声器后在设备设置中选择。");
  if (cameraMissing_) return tr("未找到摄像头：课堂继续，其他人看不到您的画面。请连接摄像头后在设备设置中选择。");
  return QString();
}

qint64 QLClassConnectionState::elapsedMs() const {
  return static_cast<qint64>(QLClock::currentMSecsSinceEpoch()) - static_cast<qint64>(lostAtMs_);
}

// ---- The connection

void QLClassConnectionState::onNetworkReachable(int value) {
  if (value == -2) {
    if (!reconnecting_) startReconnect();
    return;
  }
  // Data again while the call still runs: back.
  if (value == 1 && reconnecting_ && !callEnded_) finishReconnect();
}

bool QLClassConnectionState::onCallEndedByLibrary() {
  if (!reconnecting_) return false;
  LOGFMTI("[%s] the call ended during the loss: joining again", "QLClassConnectionState::onCallEndedByLibrary");
  callEnded_ = true;
  // The joins start over at the first gap.
  ++attemptSerial_;
  nextDelayMs_ = kFirstRetryMs;
  scheduleAttempt();
  return true;
}

void QLClassConnectionState::onRejoinTimedOut() {
  if (!reconnecting_ || !callEnded_) return;
  ++attemptSerial_;
  scheduleAttempt();
}

void QLClassConnectionState::onCallEstablished() {
  setJoinTimedOut(false);
  if (reconnecting_) finishReconnect();
}

void QLClassConnectionState::startReconnect() {
  ++generation_;
  lostAtMs_ = QLClock::currentMSecsSinceEpoch();
  attempts_ = 0;
  callEnded_ = false;
  nextDelayMs_ = kFirstRetryMs;
  LOGFMTW("[%s] class connection lost: reconnecting", "QLClassConnectionState::startReconnect");
  setReconnectSeconds(0);
  setReconnecting(true);
  scheduleAttempt();
  const int g = generation_;
  QLTimers::singleShot(1000, this, [this, g] { tick(g); });
}

void QLClassConnectionState::finishReconnect() {
  const qint64 elapsed = elapsedMs();
  LOGFMTI("[%s] class connection back after %lld ms, %d attempts", "QLClassConnectionState::finishReconnect",
          static_cast<long long>(elapsed), attempts_);
  ++generation_;
  callEnded_ = false;
  setReconnecting(false);
  if (actions_.restore) actions_.restore();
  emit reconnected(elapsed);
}

void QLClassConnectionState::scheduleAttempt() {
  const int g = generation_;
  const int serial = attemptSerial_;
  const int delay = nextDelayMs_;
  nextDelayMs_ = std::min(nextDelayMs_ * 2, kMaxRetryMs);
  QLTimers::singleShot(delay, this, [this, g, serial] { attempt(g, serial); });
}

void QLClassConnectionState::attempt(int generation, int serial) {
  if (generation != generation_ || serial != attemptSerial_ || !reconnecting_) return;
  if (elapsedMs() >= giveUpMs_) {
    LOGFMTW("[%s] no connection after %lld ms and %d attempts: giving up", "QLClassConnectionState::attempt",
            static_cast<long long>(elapsedMs()), attempts_);
    ++generation_;
    setReconnecting(false);
    callEnded_ = false;
    if (actions_.giveUp) actions_.giveUp();
    return;
  }
  ++attempts_;
  if (callEnded_) {
    // A restarted server knows nobody: registered again, then the join.
    LOGFMTI("[%s] attempt %d: signal channel reset, joining the call again", "QLClassConnectionState::attempt",
            attempts_);
    if (actions_.resetSignalChannel) actions_.resetSignalChannel();
    if (actions_.rejoin) actions_.rejoin();
    // One join at a time: the next comes once this one timed out
    // (onRejoinTimedOut), or after the longest gap if no time-out came.
    const int g = generation_;
    const int serial = ++attemptSerial_;
    QLTimers::singleShot(kMaxRetryMs, this, [this, g, serial] { attempt(g, serial); });
    return;
  } else {
    LOGFMTI("[%s] attempt %d: signal channel reset", "QLClassConnectionState::attempt", attempts_);
    if (actions_.resetSignalChannel) actions_.resetSignalChannel();
  }
  scheduleAttempt();
}

void QLClassConnectionState::tick(int generation) {
  if (generation != generation_ || !reconnecting_) return;
  setReconnectSeconds(static_cast<int>(std::max<qint64>(0, elapsedMs()) / 1000));
  QLTimers::singleShot(1000, this, [this, generation] { tick(generation); });
}

void QLClassConnectionState::leaveClass() {
  LOGFMTI("[%s] the person leaves (reconnecting %d, join timed out %d)", "QLClassConnectionState::leaveClass",
          reconnecting_, joinTimedOut_);
  ++generation_;
  setReconnecting(false);
  callEnded_ = false;
  setJoinTimedOut(false);
  if (actions_.leave) actions_.leave();
}

// ---- The join

void QLClassConnectionState::onJoinTimedOut() {
  LOGFMTW("[%s] the join of the class call timed out", "QLClassConnectionState::onJoinTimedOut");
  setJoinTimedOut(true);
}

void QLClassConnectionState::retryJoin() {
  if (!joinTimedOut_) return;
  setJoinTimedOut(false);
  LOGFMTI("[%s] join again", "QLClassConnectionState::retryJoin");
  if (actions_.retryJoin) actions_.retryJoin();
}

void QLClassConnectionState::abandonJoin() {
  if (!joinTimedOut_) return;
  setJoinTimedOut(false);
  if (actions_.abandonJoin) actions_.abandonJoin();
}

// ---- Devices

void QLClassConnectionState::setDevices(bool microphone, bool speaker, bool camera) {
  const bool audio = !microphone && !speaker;
  const bool cam = !camera;
  const bool micOnly = !microphone && speaker;
  const bool speakerOnly = microphone && !speaker;
  if (audio == audioMissing_ && cam == cameraMissing_ && micOnly == microphoneMissing_ &&
      speakerOnly == speakerMissing_)
    return;
  audioMissing_ = audio;
  cameraMissing_ = cam;
  microphoneMissing_ = micOnly;
  speakerMissing_ = speakerOnly;
  audioLost_ = cameraLost_ = false;
  noticeDismissed_ = false;
  if (audio || cam || micOnly || speakerOnly)
    LOGFMTW("[%s] class goes on without %s%s", "QLClassConnectionState::setDevices",
            audio ? "audio devices " : micOnly ? "microphone " : speakerOnly ? "speaker " : "", cam ? "camera" : "");
  emit devicesChanged();
}

void QLClassConnectionState::setAudioAvailable(bool available) {
  if (available == !audioMissing_) return;
  audioMissing_ = !available;
  // Missing from the join on stays "not found"; working before: lost.
  audioLost_ = !available;
  noticeDismissed_ = false;
  LOGFMTW("[%s] microphone and speaker %s", "QLClassConnectionState::setAudioAvailable",
          available ? "work again" : "lost: the class goes on without sound");
  emit devicesChanged();
}

void QLClassConnectionState::setCameraAvailable(bool available) {
  if (available == !cameraMissing_) return;
  cameraMissing_ = !available;
  cameraLost_ = !available;
  noticeDismissed_ = false;
  LOGFMTW("[%s] camera %s", "QLClassConnectionState::setCameraAvailable",
          available ? "works again" : "lost: the class goes on without it");
  emit devicesChanged();
}

void QLClassConnectionState::dismissDeviceNotice() {
  if (noticeDismissed_) return;
  noticeDismissed_ = true;
  emit devicesChanged();
}

void QLClassConnectionState::reset() {
  ++generation_;
  callEnded_ = false;
  setReconnecting(false);
  setJoinTimedOut(false);
  if (audioMissing_ || cameraMissing_ || microphoneMissing_ || speakerMissing_ || noticeDismissed_) {
    audioMissing_ = cameraMissing_ = noticeDismissed_ = false;
    microphoneMissing_ = speakerMissing_ = false;
    audioLost_ = cameraLost_ = false;
    emit devicesChanged();
  }
}

// ---- Setters

void QLClassConnectionState::setReconnecting(bool on) {
  if (reconnecting_ == on) return;
  reconnecting_ = on;
  if (!on) setReconnectSeconds(0);
  emit reconnectingChanged();
}

void QLClassConnectionState::setReconnectSeconds(int s) {
  if (reconnectSeconds_ == s) return;
  reconnectSeconds_ = s;
  emit reconnectSecondsChanged();
}

void QLClassConnectionState::setJoinTimedOut(bool on) {
  if (joinTimedOut_ == on) return;
  joinTimedOut_ = on;
  emit joinTimedOutChanged();
}
