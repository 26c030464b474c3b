#include "qorclass/record/QLScreenShareController.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QPointer>
#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

#include "HXKit.h"
#include "platform/log4z/log4z.h"
#include "qorclass/record/QLRecordHandOff.h"
#include "qorbasekits/cache/QLCache.h"
#include "qorclass/QLAppController.h"
#include "qorclass/api/QLHttpApi.h"
#include "qorclass/classmanagecontrol/QLClassManCtlController.h"
#include "qorclass/classmanagecontrol/QLClassroomSession.h"
#include "qorclass/classmanagecontrol/QLUserDataItem.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "qorclass/record/QLRecordEnv.h"
#include "qorclass/record/QLShareTargets.h"
#include "screenrecorder/screenrecorder.h"
#include "zrmkit/call/ZRMCallManager.h"
#include "zrmsdwan/login/ZRMLoginManager.h"
#include "qorclass/utils/QLIntCasts.h"

using nlohmann::json;

namespace {

constexpr int kUidTries = 30;
constexpr int kUidPollMs = 100;

using qlint::ll;

// (success, uid) of an authority reply: only a 200 reply names them.
std::pair<bool, QString> authOf(int status, const std::shared_ptr<json>& data) {
  bool success = false;
  qint64 uid = 0;
  if (status == 200 && data && data->is_object()) {
    const auto s = data->find("success");
    if (s != data->end() && s->is_boolean()) success = s->get<bool>();
    const auto u = data->find("uid");
    if (u != data->end() && u->is_number_integer()) uid = u->get<int64_t>();
  }
  return {success, status == 200 ? QString::number(uid) : QString()};
}

std::shared_ptr<ZRMLoginManager> sdkLogin() {
  HXKit* kit = QLCallMgr::instance()->kit();
  if (!kit) return nullptr;
  try {
    return kit->getLoginManager();
  } catch (const char* text) {
    LOGFMTW("[%s] %s", "QLScreenShareController::sdkLogin", text);
    return nullptr;
  }
}

}  // namespace

QLScreenShareController::QLScreenShareController(QLAppController* appController)
    : QObject(appController),
      appController_(appController),
      handOff_(new QLRecordHandOff(this)),
      targets_(new QLShareTargets(this)) {
  targetWatch_.setInterval(QLShareTargets::kRefreshMs);
  connect(&targetWatch_, &QTimer::timeout, this, &QLScreenShareController::checkTargetStillThere);
  connect(this, &QLScreenShareController::_shareScreenOperateAuthReqResponse, this,
          &QLScreenShareController::handleShareScreenOperateAuthReqResponse);
  if (QLClassManCtlController* cc = appController_->classManCtlController())
    connect(cc, &QLClassManCtlController::memberPaintAuthChanged, this,
            &QLScreenShareController::handleStudentPaintAuthChanged);
}

QLScreenShareController::~QLScreenShareController() { joinFinishedThreads(true); }

void QLScreenShareController::joinFinishedThreads(bool all) {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (all || it->done->load()) {
      if (it->thread.joinable()) it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

bool QLScreenShareController::startSharingTarget(int kind, int id, const QString& name) {
  if (kind != QLShareTargets::KindScreen && kind != QLShareTargets::KindWindow) return false;
  if (shareIsRunning_ || starting_) return false;
  targetKind_ = kind;
  targetId_ = id;
  if (targetName_ != name) {
    targetName_ = name;
    emit targetChanged();
  }
  return requestAuthority();
}

bool QLScreenShareController::startScreenShare() {
  if (!shareIsRunning_ && !starting_) {
    targetKind_ = -1;
    targetId_ = -1;
    if (!targetName_.isEmpty()) {
      targetName_.clear();
      emit targetChanged();
    }
  }
  return requestAuthority();
}

bool QLScreenShareController::requestAuthority() {
  QLClassManCtlController* cc = appController_->classManCtlController();
  QLUserDataItem* me = cc ? cc->currentUserDataItem() : nullptr;
  const qint64 member = me ? me->uid().toLongLong() : 0;
  const qint64 sessionId = appController_->getClassroomSession()->sessionId();
  QPointer<QLScreenShareController> self(this);
  appController_->httpApi()->requestShareScreen(
      sessionId, member, 1, [self](int status, const std::shared_ptr<json>& data, int, int) {
        if (!self) return;
        const auto auth = authOf(status, data);
        emit self->_shareScreenOperateAuthReqResponse(status, auth.first, auth.second);
      });
  return true;
}

void QLScreenShareController::handleShareScreenOperateAuthReqResponse(int status, bool success, QString uid) {
  LOGFMTD("share screen auth req resp status: %d, success: %d, member: %lld", status, success ? 1 : 0,
          ll(uid.toLongLong()));
  if (status != 200 || !success) {
    emit screenShareStartDenied(status, uid);
    appController_->showToast(status == 200 ? tr("其他成员正在共享屏幕，请稍后再试")
                                            : tr("未能获得屏幕共享权限（%1），请稍后再试").arg(status));
    return;
  }
  if (uid != curShareMemUid_) {
    curShareMemUid_ = uid;
    emit currentShareScreenMemUidChanged();
  }
  if (!doStartScreenShare()) releaseShareScreenOperateAuth();
}

bool QLScreenShareController::doStartScreenShare() {
  joinFinishedThreads(false);
  if (shareIsRunning_ || starting_) {
    LOGFMTD("not start screen share: screen share already running");
    return false;
  }
  auto login = sdkLogin();
  if (!login || !login->isLogin()) {
    LOGFMTD("not start screen share: sdk not login...");
    return false;
  }
  recorder_ = QLRecordEnv::newScreenRecorder();
  if (!recorder_) {
    LOGFMTE("[%s] no screen recorder", "QLScreenShareController::doStartScreenShare");
    return false;
  }
  // Off the production line the participant is a development one, as the
  // client's own library is.
  const bool prod = QLCache::appEnv == QLatin1String("prod");
  QString dir = QLCache::appDataPath;
  if (!dir.isEmpty()) dir += QLatin1Char('/');
  dir += prod ? QStringLiteral("sr_") : QStringLiteral("dev_sr_");
  HXKit* kit = QLCallMgr::instance()->kit();
  const std::string appId = kit ? kit->appID() : std::string();
  const std::string appKey = QLCallMgr::appKey().toStdString();
  const int64_t uid = login->uid();
  const std::string token = login->account().token;
  const std::string env = prod ? "prod" : "dev";
  const std::string dataDir = dir.toUtf8().toStdString();

  // The preparation logs the participant in and may wait up to 30 s: it
  // runs on a thread of its own and the start goes on here afterwards.
  starting_ = true;
  cancelStart_ = false;
  auto participant = recorder_;
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread t([this, participant, appId, appKey, uid, token, env, dataDir, done] {
    participant->ready(std::string(), appId, appKey, uid, token, env, dataDir);
    // The controller joins this thread before it goes: it is alive here, and
    // a continuation still queued when it goes is dropped with it.
    handOff_->post([this, participant] { finishStart(participant); });
    done->store(true);
  });
  workers_.push_back({std::move(t), done});
  return true;
}

void QLScreenShareController::finishStart(std::shared_ptr<ScreenRecorderProtocol> participant) {
  starting_ = false;
  if (participant != recorder_) return;
  if (cancelStart_) {
    LOGFMTD("[%s] share stopped while it was starting", "QLScreenShareController::finishStart");
    participant->hangup();
    releaseShareScreenOperateAuth();
    return;
  }
  const int64_t uid = participant->getUid();
  auto cm = QLRecordEnv::callManagerOf(*participant);
  if (uid == 0 || !cm) {
    LOGFMTE("not start screen share: share participant not ready, uid = %lld, call manager = %d", ll(uid),
            cm ? 1 : 0);
    participant->hangup();
    releaseShareScreenOperateAuth();
    appController_->showToast(tr("屏幕共享启动失败"));
    return;
  }
  try {
    participant->setVideoMaxAvergeBitrate(appController_->getClassroomSession()->shareBitrate());
  } catch (const char* text) {
    LOGFMTW("[%s] %s", "QLScreenShareController::finishStart", text);
  } catch (const std::exception& e) {
    LOGFMTW("[%s] %s", "QLScreenShareController::finishStart", e.what());
  }
  participant->setMute(mute_);
  cm->setVideoCodecCategory(VideoCodecCategory_H264);
  participant->reserved1(1);
  if (!isStartBySelf_.exchange(true)) emit isStartBySelfChanged();

  unsigned generation = 0;
  {
    std::lock_guard<std::mutex> g(shareMu_);
    generation = ++generation_;
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  const qint64 sessionId = appController_->getClassroomSession()->sessionId();
  std::thread t([this, participant, generation, sessionId, done] {
    inviteScreenShareUser(participant, generation, sessionId);
    done->store(true);
  });
  workers_.push_back({std::move(t), done});

  emit screenShareStarted();
  if (!shareIsRunning_) {
    sharingSince_ = QDateTime::currentMSecsSinceEpoch();
    shareIsRunning_ = true;
    emit shareIsRunningChanged();
  }
  selectShareScreen();
  LOGFMTD("share screen started");
}

void QLScreenShareController::inviteScreenShareUser(std::shared_ptr<ScreenRecorderProtocol> participant,
                                                    unsigned generation, qint64 sessionId) {
  int64_t uid = 0;
  for (int i = 0; i < kUidTries; ++i) {
    uid = participant->getUid();
    if (uid != 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(kUidPollMs));
  }
  uid = participant->getUid();
  if (uid == 0) {
    LOGFMTE("[%s] share participant has no uid, not invited", "QLScreenShareController::inviteScreenShareUser");
    return;
  }
  std::lock_guard<std::mutex> g(shareMu_);
  if (generation != generation_) return;  // stopped meanwhile
  QLRecordEnv::mainExternalAudioFilter(participant->getAudioEngine());
  QLRecordEnv::mainScreenShareOpened(true, static_cast<uint64_t>(uid));
  HXKit* kit = QLCallMgr::instance()->kit();
  try {
    if (auto cm = kit ? kit->getCallManager() : nullptr) cm->inviteMultiparty({uid}, sessionId, nullptr);
  } catch (const char* text) {
    LOGFMTW("[%s] %s", "QLScreenShareController::inviteScreenShareUser", text);
  }
  LOGFMTD("share screen inviteMultiparty, uid = %lld, sessionId = %lld ", ll(uid), ll(sessionId));
}

void QLScreenShareController::selectShareScreen() {
  std::vector<int> ids;
  std::vector<std::string> names;
  QLRecordEnv::screens(ids, names);
  for (int id : ids)
    LOGFMTD("[%s select share screen, sdk screen_ids:%ld]", "QLScreenShareController::selectShareScreen",
            static_cast<long>(id));
  if (!recorder_) return;
  if (targetKind_ == QLShareTargets::KindWindow) {
    if (!recorder_->SelectWindow(targetId_)) {
      LOGFMTW("[%s] window %d cannot be captured", "QLScreenShareController::selectShareScreen", targetId_);
      appController_->showToast(tr("要共享的窗口已不存在，屏幕共享已结束"));
      stopScreenShare();
      return;
    }
    targetWatch_.start();
    return;
  }
  if (targetKind_ == QLShareTargets::KindScreen) {
    if (std::find(ids.begin(), ids.end(), targetId_) == ids.end()) {
      LOGFMTW("[%s] screen %d is gone", "QLScreenShareController::selectShareScreen", targetId_);
      appController_->showToast(tr("要共享的屏幕已不存在，屏幕共享已结束"));
      stopScreenShare();
      return;
    }
    recorder_->SelectScreen(targetId_);
    return;
  }
  recorder_->SelectScreen(QLRecordEnv::classWinScreenId(ids, names));
}

void QLScreenShareController::checkTargetStillThere() {
  if (!shareIsRunning_ || targetKind_ != QLShareTargets::KindWindow) {
    targetWatch_.stop();
    return;
  }
  if (QLShareTargets::exists(targetKind_, targetId_)) return;
  LOGFMTD("[%s] shared window %d closed", "QLScreenShareController::checkTargetStillThere", targetId_);
  appController_->showToast(tr("共享的窗口已关闭，屏幕共享已结束"));
  stopScreenShare();
}

bool QLScreenShareController::stopScreenShare() {
  if (!shareIsRunning_) {
    if (starting_) {
      // The start finishes by hanging up and giving the authority back.
      cancelStart_ = true;
      return true;
    }
    return false;
  }
  targetWatch_.stop();
  if (recorder_) {
    {
      std::lock_guard<std::mutex> g(shareMu_);
      ++generation_;
      recorder_->setExternalAudioFilter(std::weak_ptr<ZRMExternalAudioFilter>());
      QLRecordEnv::mainExternalAudioFilter(std::weak_ptr<ZRMExternalAudioFilter>());
      QLRecordEnv::mainScreenShareOpened(false, 0);
    }
    recorder_->hangup();
  }
  if (isStartBySelf_.exchange(false)) emit isStartBySelfChanged();
  if (shareIsRunning_) {
    shareIsRunning_ = false;
    emit shareIsRunningChanged();
  }
  emit screenShareStoped();
  releaseShareScreenOperateAuth();
  LOGFMTD("stopScreenShare");
  return true;
}

void QLScreenShareController::releaseShareScreenOperateAuth() {
  const qint64 sessionId = appController_->getClassroomSession()->sessionId();
  appController_->httpApi()->requestShareScreen(
      sessionId, curShareMemUid_.toLongLong(), 0, [](int status, const std::shared_ptr<json>& data, int, int) {
        if (!authOf(status, data).first) LOGFMTD("requestShareScreenOperateAuth release failed.");
      });
}

void QLScreenShareController::handleStudentPaintAuthChanged() {
  QLClassManCtlController* cc = appController_->classManCtlController();
  if (!cc || cc->currentUserRole() != QLUserDataItem::ROLE_STUDENT) return;
  QLUserDataItem* me = cc->currentUserDataItem();
  if (me && !me->paintAuth() && shareIsRunning_) stopScreenShare();
}

void QLScreenShareController::setMute(bool value) {
  if (value == mute_) return;
  if (recorder_) recorder_->setMute(value);
  mute_ = value;
  emit muteChanged();
}
