#include "qorclass/record/QLRecordController.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMetaType>
#include <QUrl>
#include <chrono>
#include <nlohmann/json.hpp>

#include "HXKit.h"
#include "platform/log4z/log4z.h"
#include "qorbasekits/utils/QLJsonNumber.h"
#include "qorclass/record/QLRecordHandOff.h"
#include "qorbasekits/cache/QLCache.h"
#include "qorclass/QLAppController.h"
#include "qorclass/account/QLLoginManager.h"
#include "qorclass/api/QLHttpApi.h"
#include "qorclass/classmanagecontrol/QLClassManCtlController.h"
#include "qorclass/classmanagecontrol/QLClassroomSession.h"
#include "qorclass/classmanagecontrol/QLUserDataItem.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "qorclass/record/QLRecordDelegate.h"
#include "qorclass/record/QLRecordEnv.h"
#include "qorclass/record/QLScreenShareController.h"
#include "qorclass/settings/QLSettings.h"
#include "qorclass/utils/QLServerClock.h"
#include "qorclass/utils/QLSharedQObject.h"
#include "qorclass/utils/report/QLEventReportController.h"
#include "zrmkit/call/ZRMCallManager.h"
#include "qorclass/utils/QLIntCasts.h"

using nlohmann::json;

Q_DECLARE_METATYPE(std::string)

namespace {

using qlint::ll;

QString stopTime() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss")); }

}  // namespace

// ---- Recorder reports (library threads)

void QLRecordMgrDelegate::onRecordStarted(int code) {
  if (code != 1) {
    // Nothing is being recorded: no start time to report.
    LOGFMTW("sdk callback start record failed");
    handOff_->post([this, code] { emit recordingStartFailed(code); });
    return;
  }
  const qulonglong now = QLServerClock::nowMs();
  handOff_->post([this, now] { emit recordingStared(now); });
}

void QLRecordMgrDelegate::onRecordStopped(int code, std::string path) {
  if (code != 3) LOGFMTW("sdk callback stop record failed");
  const qulonglong now = QLServerClock::nowMs();
  handOff_->post([this, now, path] { emit recordingStopped(now, path); });
}

// ---- Live push reports (library threads, or inside StartPushStream)

CloudRecordCallBack::CloudRecordCallBack(std::shared_ptr<QorLiveRoomMgr> liveRoomMgr, int videoPreset,
                                         QLRecordController* owner)
    : liveRoomMgr_(std::move(liveRoomMgr)), videoPreset_(videoPreset), owner_(owner) {}

void CloudRecordCallBack::detach() {
  std::lock_guard<std::mutex> g(ownerMu_);
  owner_ = nullptr;
}

template <typename F>
void CloudRecordCallBack::post(F f) {
  std::lock_guard<std::mutex> g(ownerMu_);
  if (!owner_) return;
  // Queued even on the owner's thread: a report from inside StartPushStream
  // runs after the caller's own steps.
  QLRecordController* owner = owner_;
  owner->handOff_->post([owner, f] { f(*owner); });
}

void CloudRecordCallBack::ConnectCallback(int code) {
  LOGFMTD("[%s] ConnectCallback was called!-code:%d ", "CloudRecordCallBack::ConnectCallback", code);
  if (code != 0) {
    post([code](QLRecordController& c) { c.handleConnectFailed(code); });
    return;
  }
  post([](QLRecordController& c) { c.handleConnect(0); });
}

void CloudRecordCallBack::StartCallback(int code) {
  LOGFMTD("[%s] StartCallback was called!-code:%d ", "CloudRecordCallBack::StartCallback", code);
  post([code](QLRecordController& c) { c.handleStartPush(code); });
}

void CloudRecordCallBack::PushErrorCallback(int code) {
  LOGFMTD("[%s] PushErrorCallback was called!-code:%d ", "CloudRecordCallBack::PushErrorCallback", code);
  post([code](QLRecordController& c) { c.handlePushError(code); });
}

void CloudRecordCallBack::StopCallback(int code) {
  LOGFMTD("[%s] StopCallback was called!-code:%d ", "CloudRecordCallBack::StopCallback", code);
  if (code != 0) return;
  LOGFMTD("[%s] StopCallback-ReportRecordSateToUIServer-false", "CloudRecordCallBack::StopCallback");
  post([](QLRecordController& c) {
    c.ReportRecordSateToUIServer(false);
    c.handlePushStopped();
  });
}

// ---- Controller

QLRecordMgrDelegate::QLRecordMgrDelegate() : handOff_(new QLRecordHandOff(this)) {}

QLRecordController::QLRecordController(QLAppController* appController)
    : QObject(appController), handOff_(new QLRecordHandOff(this)), appController_(appController) {
  qRegisterMetaType<std::string>("std::string");
  recorderDelegate_ = qlShareQObject(new QLRecordMgrDelegate);
  connect(recorderDelegate_.get(), &QLRecordMgrDelegate::recordingStared, this, &QLRecordController::onRecordStart);
  connect(recorderDelegate_.get(), &QLRecordMgrDelegate::recordingStopped, this, &QLRecordController::onRecordEnd);
  connect(recorderDelegate_.get(), &QLRecordMgrDelegate::recordingStartFailed, this,
          &QLRecordController::handleRecordStartFailed);
  if (HXKit* kit = QLCallMgr::instance()->kit()) liveRoomMgr_ = getQorLiveMgr(kit);
  cloudRecordCallBack_ = std::make_shared<CloudRecordCallBack>(liveRoomMgr_, cloudRecordVideoPreset_, this);
  if (liveRoomMgr_) liveRoomMgr_->setLiveCallback(cloudRecordCallBack_);
  connect(&pushWatch_, &QTimer::timeout, this, &QLRecordController::watchPush);
  // The indicator's clock runs from the first "show" to the next "hide".
  connect(this, &QLRecordController::recordingTimerHappened, this, [this](bool show) {
    const qint64 since = show ? (recordingSince_ ? recordingSince_ : QDateTime::currentMSecsSinceEpoch()) : 0;
    if (since == recordingSince_) return;
    recordingSince_ = since;
    emit recordingSinceChanged();
  });
  connect(this, &QLRecordController::localRecordFinished, this, [this](const QString& path) {
    if (path == lastSavedPath_) return;
    lastSavedPath_ = path;
    emit lastSavedPathChanged();
  });
}

QString QLRecordController::recordFolder() const {
  return QDir::cleanPath(QLSettings::instance()->storageFolder() + QStringLiteral("/record"));
}

bool QLRecordController::openRecordFolder(const QString& path) const {
  const QString folder = path.isEmpty() ? recordFolder() : QFileInfo(path).absolutePath();
  if (!QFileInfo(folder).isDir()) return false;
  return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

QLRecordController::~QLRecordController() {
  cloudRecordCallBack_->detach();
  // Reports of a recorder still running reach nobody.
  recorderDelegate_->disconnect(this);
  // A cloud push still running (or reconnecting, or stopping) ends here with
  // its threads: its sources hold it beyond this controller, and it reads the
  // kit, which may go next.
  if (liveRoomMgr_) liveRoomMgr_->StopPushStreamAndWait();
}

qint64 QLRecordController::sessionId() const { return appController_->getClassroomSession()->sessionId(); }

void QLRecordController::setRecordDelegate(std::shared_ptr<QLRecordDelegate> delegate) {
  recordDelegate_ = std::move(delegate);
}

void QLRecordController::setManCtlController(QLClassManCtlController* controller) {
  if (manCtlController_ || !controller) return;
  manCtlController_ = controller;
  // The class controller re-emits every accepted custom signal of the class.
  if (controller->metaObject()->indexOfSignal("customSignalReceived(ZRMCustomSignal)") < 0) {
    LOGFMTW("[%s] class controller re-emits no custom signals", "QLRecordController::setManCtlController");
    return;
  }
  connect(controller, SIGNAL(customSignalReceived(ZRMCustomSignal)), this, SLOT(handleCustomSignal(ZRMCustomSignal)));
}

void QLRecordController::bindLoginManager(QLLoginManager* loginManager) {
  if (!loginManager) return;
  connect(loginManager, &QLLoginManager::kicked, this, &QLRecordController::handleKicked);
}

void QLRecordController::setCloudRecordParm(int type) {
  switch (type) {
    case 1:
    case 4:
      cloudRecordVideoPreset_ = 4;
      curScreenRecordType_ = QLEnum::RecordType_Cloud;
      break;
    case 2:
      cloudRecordVideoPreset_ = 5;
      curScreenRecordType_ = QLEnum::RecordType_Cloud;
      break;
    case 3:
      cloudRecordVideoPreset_ = 6;
      curScreenRecordType_ = QLEnum::RecordType_Cloud;
      break;
    default:
      break;
  }
  cloudRecordCallBack_->setVideoPreset(cloudRecordVideoPreset_);
}

void QLRecordController::setLocalRecordParm(int type) {
  if (type != 1) return;
  curScreenRecordType_ = QLEnum::RecordType_Local;
  cloudRecordVideoPreset_ = 4;
}

void QLRecordController::setRecordStatus(int status) {
  LOGFMTD("[%s]setRecordStatus was called, status:%d", "QLRecordController::setRecordStatus", status);
  const bool on = status != 0;
  if (on == curRecordStatus_) return;
  curRecordStatus_ = on;
  emit curRecordStatusChanged();
}

void QLRecordController::setShareRecording(bool b) {
  LOGFMTD("[%s]setShareRecording was called-b:%d", "QLRecordController::setShareRecording", b ? 1 : 0);
  if (b == isShareRecording_) return;
  isShareRecording_ = b;
  emit isShareRecordingChanged();
}

void QLRecordController::reportRecordState(int control) {
  appController_->httpApi()->requestRecordState(sessionId(), control,
                                                 [control](int status, const std::shared_ptr<json>&, int, int) {
                                                   if (status != 200) return;
                                                   if (control) LOGFMTD("start record report status: %d", status);
                                                   else LOGFMTD("stop record report status: %d", status);
                                                 });
}

// ---- Local recording

QString QLRecordController::recordFileName(const QString& courseName, const QDateTime& localTime, unsigned number) {
  QString name = courseName;
  static const QString reserved = QStringLiteral("/\\<>:\"|?*");
  for (QChar& ch : name)
    if (reserved.contains(ch) || ch.category() == QChar::Other_Control) ch = QLatin1Char('_');
  for (int i = 0; i < name.size() && name[i] == QLatin1Char('.'); ++i) name[i] = QLatin1Char('_');
  return QStringLiteral("%1_%2_%3.mp4")
      .arg(name, localTime.toString(QStringLiteral("yyyyMMddhhmmss")), QString::number(number));
}

bool QLRecordController::startLocalRecord(const QString& title, int preset) {
  LOGFMTD("start local record!");
  const QString folder = QLSettings::instance()->storageFolder() + QStringLiteral("/record");
  QDir dir(folder);
  if ((!dir.exists() && !QDir().mkpath(folder)) || !QFileInfo(folder).isDir()) {
    LOGFMTE("[%s] record folder cannot be made: %s", "QLRecordController::startLocalRecord",
            folder.toUtf8().constData());
    return false;
  }
  auto session = appController_->getClassroomSession();
  const QString name = recordFileName(session->courseName(), QLRecordEnv::localNow(), localRecordCount_ + 1);
  const QString path = QStringLiteral("%1/%2").arg(folder, name);
  const QString root = QDir::cleanPath(QFileInfo(folder).absoluteFilePath()) + QLatin1Char('/');
  if (!QDir::cleanPath(QFileInfo(path).absoluteFilePath()).startsWith(root)) {
    LOGFMTE("[%s] recording path outside the record folder: %s", "QLRecordController::startLocalRecord",
            path.toUtf8().constData());
    return false;
  }
  std::shared_ptr<ZRMCallManagerProtocol> cm;
  if (HXKit* kit = QLCallMgr::instance()->kit()) {
    try {
      cm = kit->getCallManager();
    } catch (const char* text) {
      LOGFMTW("[%s] %s", "QLRecordController::startLocalRecord", text);
    }
  }
  recorder_ = QLRecordEnv::newRecorder(cm);
  if (!recorder_) {
    LOGFMTE("[%s] no recorder", "QLRecordController::startLocalRecord");
    return false;
  }
  recorder_->option(1.0f, kLocalBitrate, kLocalFrameRate, preset, 1);
  recorder_->setDelegate(recorderDelegate_);
  ++localRecordCount_;
  lastRecordPath_ = path;
  recordSessionId_ = session->sessionId();
  recordLessonId_ = session->lessonId();
  recordSchoolId_ = session->schoolId();
  recorder_->start(path.toUtf8().toStdString(), title.toUtf8().toStdString());
  recorder_->SwitchAudioSource(false);
  return true;
}

bool QLRecordController::requestStartRecording() {
  QLClassManCtlController* cc = appController_->classManCtlController();
  if (!cc || cc->currentUserRole() != QLUserDataItem::ROLE_TEACHER) return false;
  if (!startLocalRecord(QLRecordEnv::classWindowTitle(), 6)) {
    appController_->showToast(tr("录制启动失败"));
    return false;
  }
  QLScreenShareController* share = appController_->screenShareController();
  if (cc->hasShareScreen() && share && share->isStartBySelf()) {
    LOGFMTD("[%s] start recording under screen sharing -selectScreen", "QLRecordController::requestStartRecording");
    std::vector<int> ids;
    std::vector<std::string> names;
    QLRecordEnv::screens(ids, names);
    selectScreen(QLRecordEnv::classWinScreenId(ids, names));
  } else if (cc->hasShareScreen()) {
    LOGFMTD("[%s] start recording under screen sharing -selectWindow", "QLRecordController::requestStartRecording");
    selectWindow(QLRecordEnv::shareWinId());
  } else {
    LOGFMTD("[%s] start recording on class -selectWindow", "QLRecordController::requestStartRecording");
    selectWindow(QLRecordEnv::classWinId());
  }
  setRecordStatus(1);
  emit recordingTimerHappened(true);
  reportRecordState(1);
  return true;
}

void QLRecordController::stopLocalRecord() {
  LOGFMTD("stop local record!");
  // Also before the recorder reported its start: a recorder left running
  // would keep recording with nobody to stop it.
  if (!recorder_) return;
  const auto t0 = std::chrono::steady_clock::now();
  recorder_->stop();
  recorder_.reset();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  LOGFMTD(" record stop duration: %f", s);
}

void QLRecordController::requestStopRecording() {
  stopLocalRecord();
  setRecordStatus(0);
  emit recordingTimerHappened(false);
  reportRecordState(0);
}

void QLRecordController::onRecordStart(qulonglong startTime) {
  if (!recorder_) {
    LOGFMTD("[%s] start report without a recorder", "QLRecordController::onRecordStart");
  }
  isReccording_ = true;
  recordStartTime_ = startTime;
  if (recordDelegate_) recordDelegate_->recordStarted(startTime);
  LOGFMTD("QLRecordController::onRecordStart called");
}

void QLRecordController::handleRecordStartFailed(int code) {
  LOGFMTE("[%s] local recording did not start, code = %d", "QLRecordController::handleRecordStartFailed", code);
  recorder_.reset();
  setRecordStatus(0);
  emit recordingTimerHappened(false);
  reportRecordState(0);
  appController_->showToast(tr("录制启动失败"));
}

void QLRecordController::onRecordEnd(qulonglong endTime, std::string path) {
  const bool wasRecording = isReccording_;
  isReccording_ = false;
  if (recordDelegate_) recordDelegate_->recordEnded(endTime);
  LOGFMTD("QLRecordController::onRecordEnd called");
  if (!wasRecording || path.empty()) return;
  const QString file = QString::fromStdString(path);
  const QFileInfo info(file);
  if (!info.isFile() || info.size() <= 0) return;
  emit localRecordFinished(file, info.size(), recordSessionId_, recordLessonId_, recordSchoolId_,
                           static_cast<qint64>(recordStartTime_), static_cast<qint64>(endTime));
}

void QLRecordController::syncRecordingState() {
  emit screenRecordStarted(false);
  if (!isReccording_) {
    isReccording_ = true;
    emit recordingStateChanged();
  }
}

// ---- Cloud recording

void QLRecordController::startCloudRecord(const QString& title) {
  LOGFMTD("[%s]startCloudRecord was called! title: %s", "QLRecordController::startCloudRecord",
          title.toUtf8().constData());
  if (!liveRoomMgr_) return;
  const std::string roomId = appController_->getClassroomSession()->liveRoomId().toUtf8().toStdString();
  if (roomId == connectedLiveRoomId_) {
    const char* fn = "QLRecordController::startCloudRecord";
    LOGFMTD("[%s] +++++++++++++ switchPushAudioType ++++++++++++++", fn);
    liveRoomMgr_->setCaptureType(title.isEmpty() ? 0 : 2);
    LOGFMTD("[%s] +++++++++++++ SwitchPushAudioType ++++++++++++++", fn);
    liveRoomMgr_->SwitchPushAudioType(3);
    LOGFMTD("[%s] +++++++++++++ SetDesignatedWindowTitle ++++++++++++++", fn);
    liveRoomMgr_->SetDesignatedWindowTitle(title.toUtf8().toStdString());
    LOGFMTD("[%s] 2nd startPushStream starting...", fn);
    setPushState(PushConnecting);
    liveRoomMgr_->StartPushStream(cloudRecordVideoPreset_);
    return;
  }
  connectedLiveRoomId_ = roomId;
  setPushState(PushConnecting);
  LOGFMTD("[%s] +++++++++++++ ConnectLiveRoom ++++++++++++++", "QLRecordController::startCloudRecord");
  liveRoomMgr_->ReqPushURL(roomId);
}

void QLRecordController::handleConnect(int) {
  if (!liveRoomMgr_) return;
  liveRoomMgr_->setCaptureType(2);
  liveRoomMgr_->SwitchPushAudioType(3);
  liveRoomMgr_->SetDesignatedWindowTitle(QLRecordEnv::classWindowTitle().toUtf8().toStdString());
  LOGFMTD("[%s] 1st startPushStream starting...", "CloudRecordCallBack::ConnectCallback");
  liveRoomMgr_->StartPushStream(cloudRecordCallBack_->videoPreset());
}

void QLRecordController::handleStartPush(int code) {
  if (code != 0) {
    if (QLEventReportController* r = appController_->eventReportController())
      r->reportCloudRecordFailedEvent(QStringLiteral("errorCode:%1").arg(code), QLServerClock::nowMs());
    setPushState(PushFailed, tr("推流没有启动（错误 %1）").arg(code));
    return;
  }
  // Live once the output is open; the watch tells.
  watchPush();
  LOGFMTD("[%s] StartCallback-ReportRecordSateToUIServer-true", "CloudRecordCallBack::StartCallback");
  ReportRecordSateToUIServer(true);
}

void QLRecordController::handleConnectFailed(int code) {
  setPushState(PushFailed, tr("没有取得直播间的推流地址（错误 %1）").arg(code));
}

void QLRecordController::handlePushError(int) {
  if (pushState_ == PushLive) setPushState(PushReconnecting);
}

void QLRecordController::handlePushStopped() { setPushState(PushStopped); }

void QLRecordController::watchPush() {
  if (pushState_ != PushConnecting && pushState_ != PushLive && pushState_ != PushReconnecting) {
    pushWatch_.stop();
    return;
  }
  if (!pushWatch_.isActive()) pushWatch_.start(kPushWatchMs);
  if (!liveRoomMgr_ || !liveRoomMgr_->isPushing()) return;  // not started yet, or the stop report follows
  if (liveRoomMgr_->isPushConnected()) setPushState(PushLive);
  else if (pushState_ == PushLive) setPushState(PushReconnecting);
}

void QLRecordController::setPushState(int state, const QString& why) {
  if (state == pushState_ && why == pushError_) return;
  pushState_ = state;
  pushError_ = why;
  if (state != PushConnecting && state != PushLive && state != PushReconnecting) pushWatch_.stop();
  emit pushStateChanged();
}

void QLRecordController::ReportRecordSateToUIServer(bool on) {
  isReccording_ = on;
  emit recordingStateChanged();
  setRecordStatus(on ? 1 : 0);
  appController_->httpApi()->requestRecordState(sessionId(), on ? 1 : 0,
                                                [](int status, const std::shared_ptr<json>&, int, int) {
                                                  LOGFMTD("[%s] ReportRecordSateToUIServer was called! code: %d",
                                                          "QLRecordController::ReportRecordSateToUIServer", status);
                                                });
}

void QLRecordController::stopCloudRecord() {
  const bool pushing = liveRoomMgr_ && liveRoomMgr_->isPushing();
  LOGFMTD("[%s] stopCloudRecord was called! isStartedPush:%d", "QLRecordController::stopCloudRecord",
          pushing ? 1 : 0);
  if (!pushing) return;
  LOGFMTD("quit app-StopPushStream-before: %s", stopTime().toUtf8().constData());
  liveRoomMgr_->StopPushStream();
  LOGFMTD("quit app-StopPushStream-after: %s", stopTime().toUtf8().constData());
}

void QLRecordController::reportCloudRecordState(bool on) {
  const int control = on ? 1 : 0;
  appController_->httpApi()->requestRecordState(sessionId(), control,
                                                [on](int status, const std::shared_ptr<json>&, int, int) {
                                                  if (status == 200)
                                                    LOGFMTD("%d cloud record report status: %d", on ? 1 : 0, status);
                                                });
}

// ---- Capture target and audio

void QLRecordController::selectScreen(int screenId) {
  if (curScreenRecordType_ == QLEnum::RecordType_Local) {
    const bool ok = recorder_ && recorder_->SelectScreen(screenId);
    LOGFMTD(ok ? "localrecord-start share screen - selectScreen -true! %d"
               : "localrecord-start share screen - selectScreen -false! %d",
            screenId);
  } else if (curScreenRecordType_ == QLEnum::RecordType_Cloud) {
    const bool ok = liveRoomMgr_ && liveRoomMgr_->SelectScreen(screenId);
    LOGFMTD(ok ? "cloudrecord-start share screen - selectScreen -true! %d"
               : "cloudrecord-start share screen - selectScreen -false! %d",
            screenId);
  }
}

void QLRecordController::selectWindow(int winId) {
  if (curScreenRecordType_ == QLEnum::RecordType_Local) {
    const bool ok = recorder_ && recorder_->SelectWindow(winId);
    LOGFMTD(ok ? "start local record - SelectWindow -true! %d" : "start local record - SelectWindow -false! %d", winId);
  } else if (curScreenRecordType_ == QLEnum::RecordType_Cloud) {
    const bool ok = liveRoomMgr_ && liveRoomMgr_->SelectWindow(winId);
    LOGFMTD(ok ? "start cloud record - SelectWindow -true! %d" : "start cloud record - SelectWindow -false! %d", winId);
  }
}

bool QLRecordController::getScreens(std::vector<int>& ids, std::vector<std::string>& names) {
  return QLRecordEnv::screens(ids, names);
}

void QLRecordController::switchAudioSource(int source) {
  LOGFMTD("[%s] on/off screen share switchAudioSource: %d", "QLRecordController::switchAudioSource", source);
  if (recorder_) recorder_->SwitchAudioSource(source != 0);
}

void QLRecordController::switchAudioType(int type) {
  LOGFMTD("[%s] on/off screen share switchAudioType: %d", "QLRecordController::switchAudioType", type);
  if (liveRoomMgr_) liveRoomMgr_->SwitchPushAudioType(type);
}

void QLRecordController::openCloudRecordVoice(bool b) {
  LOGFMTD("[%s] openCloudRecordVoice: %d", "QLRecordController::openCloudRecordVoice", b ? 1 : 0);
  if (curScreenRecordType_ == QLEnum::RecordType_Cloud) {
    const int type = b ? 3 : 2;
    LOGFMTD("[%s] on/off screen share switchAudioType: %d", "QLRecordController::openCloudRecordVoice", type);
    if (liveRoomMgr_) liveRoomMgr_->SwitchPushAudioType(type);
  } else if (curScreenRecordType_ == QLEnum::RecordType_Local) {
    const int source = b ? 0 : 1;
    LOGFMTD("[%s] on/off screen share switchAudioSource: %d", "QLRecordController::openCloudRecordVoice", source);
    if (recorder_) recorder_->SwitchAudioSource(source != 0);
  }
}

QString QLRecordController::getCachePath() const {
  return QDir::fromNativeSeparators(QLCache::appDataPath + QStringLiteral("/Record"));
}

// ---- Ban and kick-out

void QLRecordController::handleCustomSignal(ZRMCustomSignal signal) {
  LOGFMTD("[%s] handleCustomSignal was called.", "QLRecordController::handleCustomSignal");
  const qint64 mine = sessionId();
  if (signal.sessionId != mine) {
    LOGFMTE("receive custom signal, but sessionId = %lld, my sessionId = %lld", ll(signal.sessionId), ll(mine));
    return;
  }
  if (!signal.option || !signal.option->is_object()) return;
  const auto ev = signal.option->find("event");
  if (ev == signal.option->end() || !ev->is_number_integer() || ev->get<int64_t>() != 9) return;
  LOGFMTD("[%s] notify event: %d", "QLRecordController::handleCustomSignal", 9);
  bool banned = false;
  try {
    if (!signal.info || !signal.info->is_object()) throw std::runtime_error("info is not an object");
    const json& b = signal.info->at("banned");
    if (!b.is_number()) throw std::runtime_error("banned is not a number");
    banned = qljson::requireNumber<int>(b, "QLRecordController::handleCustomSignal", "banned") == 1;
  } catch (const std::exception& e) {
    LOGFMTW("parse local record json failed, e: %s", e.what());
    return;
  }
  if (banned != screenRecordState_) {
    screenRecordState_ = banned;
    emit screenRecordStateChanged();
  }
  LOGFMTD("localRecord banned: %d", banned ? 1 : 0);
  setShareRecording(!banned);
  setRecordStatus(banned ? 0 : 1);
  emit screenRecordStarted(banned);
}

void QLRecordController::handleKicked(QString, QString, QString) {
  QLRecordEnv::monitorStop();
  if (curScreenRecordType_ == QLEnum::RecordType_Cloud) {
    stopCloudRecord();
  } else if (curScreenRecordType_ == QLEnum::RecordType_Local) {
    stopLocalRecord();
    reportCloudRecordState(false);
  }
}
