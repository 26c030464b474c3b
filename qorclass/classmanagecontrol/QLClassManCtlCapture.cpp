// The class controller's video output settings and the capture target of
// recording and picture monitoring.
#include <QHash>

#include "HXKit.h"
#include "platform/log4z/log4z.h"
#include "qorbasekits/cache/QLCache.h"
#include "qorclass/QLAppController.h"
#include "qorclass/classmanagecontrol/QLClassManCtlController.h"
#include "qorclass/classmanagecontrol/QLUserDataItem.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "qorclass/record/QLRecordController.h"
#include "qorclass/record/QLRecordEnv.h"
#include "qorclass/record/QLScreenShareController.h"
#include "zrmkit/call/ZRMCallManager.h"

namespace {

std::shared_ptr<ZRMCallManagerProtocol> classCallManager() {
  HXKit* kit = QLCallMgr::instance()->kit();
  if (!kit) return nullptr;
  try {
    return kit->getCallManager();
  } catch (const char* text) {
    LOGFMTW("[%s] %s", "QLClassManCtlController::callManager", text);
    return nullptr;
  }
}

HXVideoSize sizeOf(const QString& resolutionType) {
  static const QHash<QString, QPair<int, int>> sizes{
      {QStringLiteral("RESOLUTION_480P"), {848, 480}},
      {QStringLiteral("RESOLUTION_720P"), {1280, 720}},
      {QStringLiteral("RESOLUTION_1080P"), {1920, 1080}},
      {QStringLiteral("RESOLUTION_4K"), {4096, 2160}},
  };
  const auto wh = sizes.value(resolutionType, {0, 0});
  HXVideoSize size{};
  size.width = wh.first;
  size.height = wh.second;
  return size;
}

}  // namespace

void QLClassManCtlController::setVideoOutputConfig(const QString& resolutionType, int bitrate,
                                                   const QString& decodeMode) {
  courseDataItem_->setResolutionType(resolutionType);
  courseDataItem_->setBitrate(bitrate);
  courseDataItem_->setDecodeMode(decodeMode);
  LOGFMTD("setVideoOutputConfig, reso = %s, bitr = %d, decodeMode = %s", resolutionType.toUtf8().constData(), bitrate,
          decodeMode.toUtf8().constData());
  auto cm = classCallManager();
  if (!cm) return;
  cm->SetMaxVideoSize(sizeOf(resolutionType));
  if (bitrate != -1) cm->setVideoMaxAvergeBitrate(static_cast<unsigned>(bitrate));
  if (decodeMode.trimmed() == QLatin1String("AUTO")) {
    LOGFMTD("before set VideoCodecCategory, video codec = AUTO");
    cm->setVideoCodecCategory(VideoCodecCategory_Auto);
  } else {
    LOGFMTD("before set VideoCodecCategory, video codec = %s", decodeMode.toUtf8().constData());
    cm->setVideoCodecCategory(VideoCodecCategory_H264);
  }
}

void QLClassManCtlController::switchRecordCaptureTarget(bool toClassWindow) {
  if (!currentUserDataItem_ || currentUserDataItem_->userRole() != QLUserDataItem::ROLE_TEACHER) return;
  enum Target { ClassWindow, OwnScreen, ShareWindow };
  Target target = ClassWindow;
  int id = -1;
  QString title;
  QLScreenShareController* share = appController_->screenShareController();
  if (toClassWindow) {
    id = QLRecordEnv::classWinId();
    title = QLRecordEnv::classWindowTitle();
  } else if (share && share->isStartBySelf()) {
    target = OwnScreen;
    std::vector<int> ids;
    std::vector<std::string> names;
    QLRecordEnv::screens(ids, names);
    id = QLRecordEnv::classWinScreenId(ids, names);
  } else {
    target = ShareWindow;
    id = QLRecordEnv::shareWinId();
    title = QLRecordEnv::shareWindowTitle();
  }

  if (courseDataItem_->picMonitorEnable()) {
    if (!QLRecordEnv::monitorIsRunning()) QLRecordEnv::monitorStart(QLCache::appDataPath, title, 30);
    if (target == OwnScreen) QLRecordEnv::monitorScreen(id);
    else QLRecordEnv::monitorWindow(id);
  }

  QLRecordController* rec = appController_->recordController();
  if (!rec || !rec->curRecordStatus()) return;
  const int type = rec->curScreenRecordType();
  if (type == QLEnum::RecordType_Cloud) {
    if (target == ClassWindow) LOGFMTD("end ScreenShare - selectWindow %ld was called", static_cast<long>(id));
    else if (target == OwnScreen) LOGFMTD("teacher start ScreenShare - selectScreen %ld was called", static_cast<long>(id));
    else LOGFMTD("student start ScreenShare - selectWindow %ld was called", static_cast<long>(id));
    if (target == OwnScreen) {
      rec->selectScreen(id);
    } else {
      rec->selectWindow(id);
      rec->switchAudioType(3);
    }
  } else if (type == QLEnum::RecordType_Local) {
    if (target == OwnScreen) LOGFMTD("teacher start ScreenShare - selectScreen %ld was called", static_cast<long>(id));
    else if (target == ShareWindow) LOGFMTD("student start ScreenShare - selectWindow %ld was called", static_cast<long>(id));
    if (target == OwnScreen) {
      rec->selectScreen(id);
    } else {
      rec->selectWindow(id);
      rec->switchAudioSource(0);
    }
  }
}
