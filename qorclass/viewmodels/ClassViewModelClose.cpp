// The class clock and closing a class: GUI thread.
#include <QTimer>
#include <unistd.h>

#include "platform/log4z/log4z.h"
#include "qorbasekits/cache/QLCache.h"
#include "qorclass/classmanagecontrol/QLClassManCtlController.h"
#include "qorclass/classmanagecontrol/QLUserDataItem.h"
#include "qorclass/log/QLLogger.h"
#include "qorclass/settings/QLSettings.h"
#include "qorclass/utils/QLEnum.h"
#include "qorclass/utils/QLServerClock.h"
#include "qorclass/utils/QLTestSeams.h"
#include "qorclass/viewmodels/ClassViewModel.h"
#include "zrmkit/call/ZRMCallManager.h"

namespace {
constexpr int kClockIntervalMs = 1000;
constexpr int kExitDelayMs = 2000;
constexpr int kMonitorPeriodS = 30;

// Test runs stay seconds in class: QORLEN_TEST_MONITOR_PERIOD_S shortens
// the picture monitor's period there.
int monitorPeriodS() {
  const int s = QLTestSeams::instance().monitorPeriodSOrZero();
  if (s > 0) return s;
  return kMonitorPeriodS;
}

QString twoDigits(uint64_t v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }
}  // namespace

void ClassViewModel::handleCourseCallEstablished() {
  closingActively_ = false;
  QLCourseDataItem* course = classCtl_ ? classCtl_->courseDataItem() : nullptr;
  const int role = currentRole();
  const QString title = services_.mainClassWindowTitle ? services_.mainClassWindowTitle() : QString();
  if (role == QLUserDataItem::ROLE_TEACHER && course && course->picMonitorEnable()) {
    const QString folder = services_.appDataPath ? services_.appDataPath() : QLCache::appDataPath;
    if (services_.startMonitor) services_.startMonitor(title.toStdString(), folder.toStdString(), monitorPeriodS());
    if (services_.selectMonitorWindow)
      services_.selectMonitorWindow(services_.mainClassWinId ? services_.mainClassWinId() : -1);
  }
  // A class whose start the server did not send counts from here, the
  // moment its window shows the clock (a call set up again keeps counting).
  if (clockOriginMs_ == 0) clockOriginMs_ = QLServerClock::nowMs();
  delete clockTimer_;
  clockTimer_ = new QTimer;
  connect(clockTimer_, &QTimer::timeout, this, &ClassViewModel::updateClassroomDuration);
  clockTimer_->start(kClockIntervalMs);
  if (classCtl_ && classCtl_->currentUserDataItem()) {
    const int type = services_.recordType ? services_.recordType() : -1;
    if (role == QLUserDataItem::ROLE_TEACHER && type == RecordType_Cloud) {
      if (services_.startCloudRecord) services_.startCloudRecord(title);
      if (services_.recordingTimerHappened) services_.recordingTimerHappened(true);
    } else if ((role == QLUserDataItem::ROLE_STUDENT || role == QLUserDataItem::ROLE_ASSISTANT) &&
               services_.recordStatus && services_.recordStatus()) {
      if (services_.syncRecordingState) services_.syncRecordingState();
    }
  }
}

void ClassViewModel::updateClassroomDuration() {
  QLCourseDataItem* course = classCtl_ ? classCtl_->courseDataItem() : nullptr;
  const int64_t startMs = course ? course->startTime() : 0;
  const int64_t endMs = course ? course->endTime() : 0;
  const int64_t extraMs = course ? course->extraTime() : 0;
  const uint64_t start = static_cast<uint64_t>(startMs / 1000);
  const uint64_t end = static_cast<uint64_t>(endMs / 1000);
  const uint64_t extra = static_cast<uint64_t>(extraMs / 1000);
  const uint64_t nowMs = QLServerClock::nowMs();
  const uint64_t now = nowMs / 1000;
  uint64_t elapsed = 0;
  if (startMs == 0) {
    // No start time known: the time since the clock started, not since 1970.
    if (clockOriginMs_ == 0 || clockOriginMs_ > nowMs) clockOriginMs_ = nowMs;
    setClassTitle(tr("已开课"));
    setClassState(1);
    elapsed = (nowMs - clockOriginMs_) / 1000;
  } else if (start > now) {
    setClassTitle(tr("备课中"));
    setClassState(0);
    elapsed = start - now;
  } else if (end != 0 && end < now) {
    setClassTitle(tr("拖堂中"));
    setClassState(2);
    // Once the extension is used up the clock stays at zero.
    elapsed = end + extra > now ? end + extra - now : 0;
  } else {
    setClassTitle(tr("已开课"));
    setClassState(1);
    elapsed = now - start;
  }
  const uint64_t hours = elapsed / 3600;
  const uint64_t minutes = (elapsed - 3600 * hours) / 60;
  const uint64_t seconds = elapsed - 60 * minutes - 3600 * hours;
  const QString text = hours != 0 ? tr("%1:%2:%3").arg(twoDigits(hours), twoDigits(minutes), twoDigits(seconds))
                                  : tr("%1:%2").arg(twoDigits(minutes), twoDigits(seconds));
  setMeetingStartTS(text);
  if (QLSettings::instance()->videoInfoVisible()) refreshVideoStatistics();
}

void ClassViewModel::handleCourseWillEnd(QString, int) {
  if (clockTimer_) clockTimer_->stop();
}

void ClassViewModel::handleCourseEnd(QString sessioinId, int endReason) {
  frameCounts_.clear();
  {
    std::lock_guard<std::mutex> g(goneLock_);
    goneUids_.clear();
  }
  videoFps_.clear();
  videoResolutions_.clear();
  LOGFMTD("course end be class man ctrl, endReason = %d", endReason);
  emit courseEnd(sessioinId, endReason);
  if (!closingActively_ && endReason != QLEnum::CourseEndActiveBySelf) {
    LOGFMTD("passive close class, reason = %d", endReason);
    _closeClass(false, false, endReason);
  }
}

void ClassViewModel::quitIfStartupCalled() {
  if (!services_.startupType || services_.startupType() != QLEnum::StartupCalled) return;
  LOGFMTD("quit app when close class, in startup called mode");
  if (services_.customQuit) services_.customQuit();
}

void ClassViewModel::closeClass(bool endClass) {
  _closeClass(endClass, true, QLEnum::CourseEndActiveBySelf);
  quitIfStartupCalled();
}

void ClassViewModel::closeClass(bool endClass, bool quitApp) {
  _closeClass(endClass, true, QLEnum::CourseEndActiveBySelf);
  if (!quitApp) return;
  LOGFMTD("quit app when close class, endClas = %d, quitApp = %d", endClass ? 1 : 0, quitApp ? 1 : 0);
  if (services_.quitRequested) services_.quitRequested();
}

void ClassViewModel::passiveCloseClass(int reason) {
  LOGFMTD("passive close class, reason = %d", reason);
  _closeClass(false, false, reason);
}

void ClassViewModel::closeClassAndExit() {
  _closeClass(false, true, QLEnum::CourseEndActiveBySelf);
  quitIfStartupCalled();
  // The program ends 2 s later whether or not the orderly quit is done:
  // from this thread's event loop, after the log is on disk.
  std::function<void()> exitProcess = services_.exitProcess;
  QTimer::singleShot(kExitDelayMs, this, [exitProcess] {
    if (exitProcess) {
      exitProcess();
      return;
    }
    QLLog::stopLogger();
    _exit(0);
  });
}

void ClassViewModel::removeFromCallManager() {
  if (auto cm = callManager()) cm->removeDelegate(shared_from_this());
}

void ClassViewModel::_closeClass(bool endClass, bool doActive, int endReason) {
  LOGFMTD("inner closeClass func _closeClass called, endClass = %d, doActive = %d, endReason = %d", endClass ? 1 : 0,
          doActive ? 1 : 0, endReason);
  if (doActive) closingActively_ = true;
  if (clockTimer_) {
    clockTimer_->stop();
    delete clockTimer_;
    clockTimer_ = nullptr;
    clockOriginMs_ = 0;
    setMeetingStartTS(QString());
    setClassState(1);
  }
  removeFromCallManager();
  const bool teacher = currentRole() == QLUserDataItem::ROLE_TEACHER;
  auto status = [this] { return services_.recordStatus && services_.recordStatus(); };
  const int type = services_.recordType ? services_.recordType() : -1;
  if (status() && type == RecordType_Local) {
    LOGFMTD("stop record in closeClass");
    if (teacher) {
      if (services_.stopLocalRecord) services_.stopLocalRecord();
      if (services_.reportCloudRecordState) services_.reportCloudRecordState(0);
    }
    if (services_.setShareRecording) services_.setShareRecording(false);
    if (services_.setRecordStatus) services_.setRecordStatus(0);
  }
  if (status() && type == RecordType_Cloud) {
    if (teacher) {
      if (services_.stopCloudRecord) services_.stopCloudRecord();
      LOGFMTD("stop cloud record in closeClass!");
    }
    if (services_.setShareRecording) services_.setShareRecording(false);
  }
  if (services_.stopScreenShare) services_.stopScreenShare();
  if (doActive && classCtl_) classCtl_->requestLeaveCourse(endClass);
  if (teacher && services_.stopMonitor) services_.stopMonitor();
  LOGFMTD("will call routeMgr closeClass, will open home form");
  if (services_.handleClassClosed) services_.handleClassClosed(endReason);
}

void ClassViewModel::releaseData() {
  closingActively_ = true;
  if (clockTimer_) {
    clockTimer_->stop();
    delete clockTimer_;
    clockTimer_ = nullptr;
  }
  clockOriginMs_ = 0;
  removeFromCallManager();
  if (isRecording_) {
    if (services_.stopLocalRecord) services_.stopLocalRecord();
    if (services_.reportCloudRecordState) services_.reportCloudRecordState(0);
  }
  // A kicked teacher's screen and stream stop too.
  if (services_.stopScreenShare) services_.stopScreenShare();
  if (services_.recordStatus && services_.recordStatus() && services_.recordType &&
      services_.recordType() == RecordType_Cloud && currentRole() == QLUserDataItem::ROLE_TEACHER &&
      services_.stopCloudRecord)
    services_.stopCloudRecord();
  if (classCtl_) classCtl_->requestLeaveCourse(false);
  if (services_.closeClassTools) services_.closeClassTools();
  if (currentRole() == QLUserDataItem::ROLE_TEACHER && services_.stopMonitor) services_.stopMonitor();
}
