#include "qorclass/record/QLRecordEnv.h"

#include "HXKit.h"
#include "platform/log4z/log4z.h"
#include "qorbasekits/utils/QLClock.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "qorclass/mgrs/QLMonitorMgr.h"
#include "screenrecorder/recorder/recordermanager.h"
#include "screenrecorder/screenrecorder.h"
#include "zrmkit/call/ZRMCallManager.h"

namespace {
QLRecordEnv& current() {
  static QLRecordEnv env;
  return env;
}
}  // namespace

const QLRecordEnv& QLRecordEnv::get() { return current(); }

void QLRecordEnv::set(QLRecordEnv env) { current() = std::move(env); }

int QLRecordEnv::classWinId() { return get().mainClassWinId ? get().mainClassWinId() : -1; }

int QLRecordEnv::shareWinId() { return get().shareScreenWinId ? get().shareScreenWinId() : -1; }

int QLRecordEnv::classWinScreenId(const std::vector<int>& ids, const std::vector<std::string>& names) {
  return get().mainClassWinScreenId ? get().mainClassWinScreenId(ids, names) : -1;
}

QString QLRecordEnv::classWindowTitle() {
  return get().mainClassWindowTitle ? get().mainClassWindowTitle() : QString();
}

QString QLRecordEnv::shareWindowTitle() {
  return get().shareScreenWindowTitle ? get().shareScreenWindowTitle() : QString();
}

bool QLRecordEnv::screens(std::vector<int>& ids, std::vector<std::string>& names) {
  if (get().getScreens) return get().getScreens(ids, names);
  return ScreenGrabProtocol::GetScreens(ids, names);
}

std::shared_ptr<ScreenRecorderProtocol> QLRecordEnv::newScreenRecorder() {
  if (get().makeScreenRecorder) return get().makeScreenRecorder();
  return ScreenRecorderProtocol::init();
}

std::shared_ptr<RecorderManagerProtocol> QLRecordEnv::newRecorder(std::shared_ptr<ZRMCallManagerProtocol> cm) {
  if (get().makeRecorder) return get().makeRecorder(std::move(cm));
  return RecorderManagerProtocol::init(std::move(cm));
}

std::shared_ptr<ZRMCallManagerProtocol> QLRecordEnv::callManagerOf(ScreenRecorderProtocol& participant) {
  if (get().participantCallManager) return get().participantCallManager(participant);
  return participant.getCallManager();
}

void QLRecordEnv::mainExternalAudioFilter(std::weak_ptr<ZRMExternalAudioFilter> filter) {
  if (get().setExternalAudioFilter) {
    get().setExternalAudioFilter(std::move(filter));
    return;
  }
  HXKit* kit = QLCallMgr::instance()->kit();
  if (!kit) return;
  try {
    kit->setExternalAudioFilter(std::move(filter));
  } catch (const char* text) {
    LOGFMTW("[%s] %s", "QLRecordEnv::mainExternalAudioFilter", text);
  }
}

void QLRecordEnv::mainScreenShareOpened(bool opened, uint64_t uid) {
  if (get().setScreenShareOpened) {
    get().setScreenShareOpened(opened, uid);
    return;
  }
  HXKit* kit = QLCallMgr::instance()->kit();
  if (!kit) return;
  try {
    kit->setScreenShareOpened(opened, uid);
  } catch (const char* text) {
    LOGFMTW("[%s] %s", "QLRecordEnv::mainScreenShareOpened", text);
  }
}

QDateTime QLRecordEnv::localNow() {
  return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(QLClock::currentMSecsSinceEpoch()));
}

bool QLRecordEnv::monitorIsRunning() {
  if (get().monitorRunning) return get().monitorRunning();
  auto m = QLMonitorMgr::instance();
  return m && m->running();
}

void QLRecordEnv::monitorStart(const QString& dir, const QString& title, int interval) {
  if (get().startMonitor) return get().startMonitor(dir, title, interval);
  if (auto m = QLMonitorMgr::instance()) m->startMonitor(title.toUtf8().toStdString(), dir.toUtf8().toStdString(), interval);
}

void QLRecordEnv::monitorWindow(int windowId) {
  if (get().monitorSelectWindow) return get().monitorSelectWindow(windowId);
  if (auto m = QLMonitorMgr::instance()) m->selectWindow(windowId);
}

void QLRecordEnv::monitorScreen(int screenId) {
  if (get().monitorSelectScreen) return get().monitorSelectScreen(screenId);
  if (auto m = QLMonitorMgr::instance()) m->selectScreen(screenId);
}

void QLRecordEnv::monitorStop() {
  if (get().stopMonitor) return get().stopMonitor();
  if (auto m = QLMonitorMgr::instance()) m->stopMonitor();
}
