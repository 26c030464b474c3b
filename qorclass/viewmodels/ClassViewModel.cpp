#include "qorclass/viewmodels/ClassViewModel.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ffmpeg_native/HXVideoImageBuffer.h"
#include "platform/log4z/log4z.h"
#include "qorbasekits/utils/QLHandOff.h"
#include "qorbasekits/utils/QLJsonNumber.h"
#include "qorclass/account/QLAccount.h"
#include "qorclass/classmanagecontrol/QLClassManCtlController.h"
#include "qorclass/classmanagecontrol/QLUserDataItem.h"
#include "qorclass/opengl/GlobalFramePool.h"
#include "qorclass/settings/QLSettings.h"
#include "qorclass/utils/QLWebNativeProtocol.h"
#include "zrmkit/call/ZRMCallManager.h"
#include "zrmkit/video/ZRMVideoFrameContext.h"

using nlohmann::json;

namespace {

// Screen-share participants' uids start with these digits.
bool isScreenShareUid(int64_t uid) { return std::to_string(uid).rfind("809", 0) == 0; }

QString uidText(int64_t uid) { return QString::number(uid); }

constexpr const char* kProtocolWhere = "ClassViewModel::handleProtocol";

// "f": numbers and booleans, a fraction truncated; out of range is a bad field.
int flagOf(const json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  return qljson::requireNumber<int>(v, kProtocolWhere, "f");
}

// The envelope's sender uid as text.
QString remoteUidOf(const json& j) {
  const json& uid = j.at("remote").at("uid");
  if (uid.is_number_integer()) return QString::number(uid.get<int64_t>());
  return QString::fromStdString(uid.get<std::string>());
}

}  // namespace

ClassViewModel::ClassViewModel(QObject* parent)
    : viewModel(parent), meetingStartTS_(tr("00:00")), classTitle_(tr("已开课")) {
  QLSettings* settings = QLSettings::instance();
  if (settings->videoInfoVisible()) connectStatistics(true);
  connect(settings, &QLSettings::videoInfoVisibleChanged, this, &ClassViewModel::handleDebugVideoInfoVisibleChanged);
}

ClassViewModel::~ClassViewModel() { delete clockTimer_; }

void ClassViewModel::setServices(Services services) {
  std::lock_guard<std::mutex> g(servicesLock_);
  std::swap(services_, services);
}  // the old services go outside the lock

bool ClassViewModel::bindClassManCtlController(QLClassManCtlController* controller) {
  if (!controller) return false;
  QLWebNativeCallerManager::instance()->addCaller(shared_from_this());
  classCtl_ = controller;
  connect(controller, &QLClassManCtlController::courseCallEstablished, this,
          &ClassViewModel::handleCourseCallEstablished);
  connect(controller, &QLClassManCtlController::courseWillEnd, this, &ClassViewModel::handleCourseWillEnd);
  connect(controller, &QLClassManCtlController::courseEnd, this, &ClassViewModel::handleCourseEnd);
  connect(controller, &QLClassManCtlController::courseDataReady, this, &ClassViewModel::handleCourseDataReady);
  connect(controller, &QLClassManCtlController::courseMemberWillLeaved, this, &ClassViewModel::handleMemberWillLeaved);
  // A removed student's call may take a while to end: its tile goes at once.
  connect(controller, &QLClassManCtlController::studentRemovedOutClass, this, &ClassViewModel::handleMemberWillLeaved);
  connect(controller, &QLClassManCtlController::courseMemberJoined, this, [this](QLUserDataItem* member) {
    if (!member) return;
    std::lock_guard<std::mutex> g(goneLock_);
    goneUids_.erase(member->uid().toLongLong());
  });
  connect(controller, &QLClassManCtlController::memberCameraStateChanged, this, [this](QLUserDataItem* member) {
    if (member) emit memberCameraChanged(member->uid(), member->cameraState() == QLUserDataItem::CAMERA_ON);
  });
  // Library threads read the share state: an atomic copy kept here.
  hasShareScreen_.store(controller->hasShareScreen());
  connect(controller, &QLClassManCtlController::hasShareScreenChanged, this,
          [this] { hasShareScreen_.store(classCtl_ && classCtl_->hasShareScreen()); });
  return true;
}

// ---- Properties

void ClassViewModel::setMeetingStartTS(const QString& v) {
  if (v == meetingStartTS_) return;
  meetingStartTS_ = v;
  emit meetingStartTSChanged();
}

void ClassViewModel::setIsRecording(bool v) {
  if (v == isRecording_) return;
  isRecording_ = v;
  emit isRecordingChanged();
}

void ClassViewModel::setClassTitle(const QString& v) {
  if (v == classTitle_) return;
  classTitle_ = v;
  emit classTitleChanged();
}

void ClassViewModel::setClassState(int v) {
  if (v == classState_) return;
  classState_ = v;
  emit classStateChanged();
}

void ClassViewModel::setSelfMirrored(bool v) {
  if (selfMirrored_.exchange(v) != v) emit selfMirroredChanged();
}

void ClassViewModel::recordStarted(uint64_t) { setIsRecording(true); }
void ClassViewModel::recordEnded(uint64_t) { setIsRecording(false); }

int64_t ClassViewModel::selfUid() const {
  std::function<int64_t()> self;
  {
    std::lock_guard<std::mutex> g(servicesLock_);
    self = services_.selfUid;
  }
  if (self) return self();
  auto account = QLAccount::instance();
  return account ? account->uid() : 0;
}

std::shared_ptr<ZRMCallManagerProtocol> ClassViewModel::callManager() const {
  std::function<std::shared_ptr<ZRMCallManagerProtocol>()> get;
  {
    std::lock_guard<std::mutex> g(servicesLock_);
    get = services_.callManager;
  }
  return get ? get() : QLWebNativeProtocol::callManager();
}

int ClassViewModel::currentRole() const {
  QLUserDataItem* me = classCtl_ ? classCtl_->currentUserDataItem() : nullptr;
  return me ? me->userRole() : -1;
}

// ---- Frames and volumes (library threads)

int ClassViewModel::rotationOf(int deviceOrientation, int cameraOrientation, bool frontCamera,
                               bool frontCompensation) {
  int t = deviceOrientation == 8 ? -180 : deviceOrientation == 16 ? -270 : deviceOrientation == 24 ? -90 : 0;
  t += cameraOrientation == 32 ? 180 : cameraOrientation == 64 ? 270 : cameraOrientation == 96 ? 90 : 0;
  if (frontCamera && frontCompensation && (deviceOrientation == 16 || deviceOrientation == 24)) t += t < 0 ? 180 : -180;
  return (360 - ((t + 360) % 360)) % 360;
}

void ClassViewModel::emitFrame(bool hw, int rotation, bool mirrored, int token, int width, int height,
                               const QString& uid) {
  const bool desktop = hasShareScreen_.load();
  if (hw && desktop) emit videoComingHWToDesktop(rotation, mirrored, token, width, height, uid);
  else if (hw) emit videoComingHW(rotation, mirrored, token, width, height, uid);
  else if (desktop) emit videoComingToDesktop(rotation, mirrored, token, width, height, uid);
  else emit videoComing(rotation, mirrored, token, width, height, uid);
}

void ClassViewModel::onRemoteVideoFrame(std::shared_ptr<HXVideoImageBuffer> image,
                                        std::shared_ptr<ZRMVideoFrameContext> context, int64_t uid) {
  if (!image || !context) return;
  if (uid == selfUid())
    LOGFMTW("receive remote video frame but include myself, from = %lld", static_cast<long long>(uid));
  if (shareStartedBySelf_.load() && isScreenShareUid(uid)) return;
  {
    // A member who left or was removed gets no tile back from its last
    // frames on the way.
    std::lock_guard<std::mutex> g(goneLock_);
    if (goneUids_.count(uid) != 0) return;
  }
  const int rotation = rotationOf(context->deviceOrientation(), context->cameraOrientation(),
                                  context->isFrontCamera() != 0, context->frontCameraCompensation != 0);
  const bool mirrored = context->isMirrored() != 0;
  const HXVideoSize size = image->getImageSize();
  const bool hw = image->isDMA();
  int token = 0;
  GlobalFramePool::instance().putFrame(std::move(image), uid, token);
  emitFrame(hw, rotation, mirrored, token, size.width, size.height, uidText(uid));
}

void ClassViewModel::onLocalVideoFrameReady(std::shared_ptr<HXVideoImageBuffer> image,
                                            std::shared_ptr<ZRMVideoFrameContext> context) {
  if (!image || !context) return;
  bool mirrored = context->isMirrored() != 0;
  if (selfMirrored_.load()) mirrored = !mirrored;
  const int64_t self = selfUid();
  const HXVideoSize size = image->getImageSize();
  int token = 0;
  GlobalFramePool::instance().putFrame(std::move(image), self, token);
  emitFrame(false, 0, mirrored, token, size.width, size.height, uidText(self));
}

void ClassViewModel::onAudioEngineReport(int volume, int64_t uid) {
  if (volume > kMaxVolume) volume = kMaxVolume;
  if (hasShareScreen_.load()) emit volumeComingToDesktop(volume, uidText(uid));
  else emit volumeComing(volume, uidText(uid));
}

void ClassViewModel::onAudioEngineNotice(int volume) { onAudioEngineReport(volume, selfUid()); }

void ClassViewModel::dropFrame(int frameToken) {
  std::shared_ptr<HXVideoImageBuffer> frame;
  GlobalFramePool::instance().takeFrame(frameToken, frame);
}

// ---- Statistics (GUI thread)

void ClassViewModel::connectStatistics(bool on) {
  using Sig = void (ClassViewModel::*)(int, bool, int, int, int, QString);
  for (Sig sig : {&ClassViewModel::videoComing, &ClassViewModel::videoComingHW, &ClassViewModel::videoComingToDesktop,
                  &ClassViewModel::videoComingHWToDesktop}) {
    if (on) connect(this, sig, this, &ClassViewModel::processVideoReady, Qt::UniqueConnection);
    else disconnect(this, sig, this, &ClassViewModel::processVideoReady);
  }
}

void ClassViewModel::handleDebugVideoInfoVisibleChanged() { connectStatistics(QLSettings::instance()->videoInfoVisible()); }

void ClassViewModel::processVideoReady(int, bool, int, int width, int height, QString uid) {
  if (!QLSettings::instance()->videoInfoVisible()) return;
  ++frameCounts_[uid];
  const QString res = QString::number(width) + QLatin1Char('x') + QString::number(height);
  auto it = videoResolutions_.find(uid);
  if (it != videoResolutions_.end() && it.value() == res) return;
  videoResolutions_[uid] = res;
  emit videoResRefreshed(uid, res);
}

void ClassViewModel::refreshVideoStatistics() {
  for (auto it = frameCounts_.cbegin(); it != frameCounts_.cend(); ++it) {
    auto fps = videoFps_.find(it.key());
    if (fps != videoFps_.end() && fps.value() == it.value()) continue;
    videoFps_[it.key()] = it.value();
    emit videoFpsRefreshed(it.key(), it.value());
  }
  for (auto it = videoFps_.begin(); it != videoFps_.end();) {
    if (frameCounts_.contains(it.key())) {
      ++it;
      continue;
    }
    const QString uid = it.key();
    it = videoFps_.erase(it);
    emit videoFpsRefreshed(uid, 0);
  }
  frameCounts_.clear();
}

QString ClassViewModel::getVideoRes(QString uid) { return videoResolutions_.value(uid); }

int ClassViewModel::getVideoFps(QString uid) { return videoFps_.value(uid, 0); }

void ClassViewModel::handleMemberWillLeaved(QLUserDataItem* userItem) {
  if (!userItem) return;
  const QString uid = userItem->uid();
  frameCounts_.remove(uid);
  videoFps_.remove(uid);
  videoResolutions_.remove(uid);
  bool ok = false;
  const int64_t id = uid.toLongLong(&ok);
  if (!ok || id == selfUid()) return;
  {
    std::lock_guard<std::mutex> g(goneLock_);
    if (!goneUids_.insert(id).second) return;
  }
  emit memberTileRemoved(uid);
}

bool ClassViewModel::memberCameraOn(QString uid) const {
  QLUserDataItem* member = classCtl_ ? classCtl_->findCourseMemberByUid(uid) : nullptr;
  // A member not known (yet) is shown by its pictures.
  return !member || member->cameraState() == QLUserDataItem::CAMERA_ON;
}

// ---- Layout commands out

void ClassViewModel::moveView(int flag, QString uid, QStringList uids, int displayMode, float tx, float ty,
                              float twidth, float theigtht) {
  try {
    json list = json::array();
    for (const QString& u : uids) list.push_back(u.toStdString());
    json p = {{"f", flag},
              {"tx", static_cast<double>(tx)},
              {"ty", static_cast<double>(ty)},
              {"tWidth", static_cast<double>(twidth)},
              {"tHeight", static_cast<double>(theigtht)},
              {"uid", uid.toStdString()},
              {"uids", list},
              {"videoLayoutAuto", displayMode != 0 ? "false" : "true"}};
    const json msg = {{"c", "video"}, {"a", "rw"}, {"p", p}};
    QLWebNativeProtocol::sendProtocol(QString::fromStdString(msg.dump()));
  } catch (const json::exception&) {
  }
}

void ClassViewModel::syncDisplayModeFromQml(int nDisplayMode) {
  const json msg = {{"c", "video"}, {"a", "sy"}, {"p", {{"videoLayoutAuto", nDisplayMode == 0}}}};
  QLWebNativeProtocol::sendProtocol(QString::fromStdString(msg.dump()));
}

void ClassViewModel::syncVideoViewVisibleFromQml(bool bVisible) {
  const json msg = {{"c", "video"}, {"a", "sy"}, {"p", {{"hidden", !bVisible}}}};
  QLWebNativeProtocol::sendProtocol(QString::fromStdString(msg.dump()));
}

void ClassViewModel::syncWindowFromQml(QString str, QString uid) {
  QLWebNativeProtocol::sendProtocolByUid(str, uid.toLongLong());
  LOGFMTD("syncWindowFromQml,%s", str.toUtf8().constData());
}

void ClassViewModel::handleCourseDataReady(bool) {
  if (!classCtl_) return;
  const QString first = classCtl_->firstCourseMemberUidCopy();
  if (first == uidText(selfUid())) return;
  try {
    const json msg = {{"c", "requestSyncData"}, {"a", "sy"}, {"p", {{"uid", first.toStdString()}}}};
    syncAskedUid_ = first.toLongLong();
    QLWebNativeProtocol::sendProtocolByUid(QString::fromStdString(msg.dump()), syncAskedUid_);
  } catch (const json::exception&) {
  }
}

// ---- Layout commands in

namespace {
// A received command on its way to the view model's thread.
struct ReceivedLayoutEvent : QEvent {
  static QEvent::Type kind() {
    static const QEvent::Type t = static_cast<QEvent::Type>(QEvent::registerEventType());
    return t;
  }
  ReceivedLayoutEvent(const QString& text, int64_t uid) : QEvent(kind()), json(text), sender(uid) {}
  const QString json;
  const int64_t sender;
};
}  // namespace

void ClassViewModel::onReceiveProtocol(const QString& json, int64_t senderUid) {
  // The member list is the GUI thread's: the message is read there.
  auto* e = new ReceivedLayoutEvent(json, senderUid);
  QL_HANDOFF_RELEASE(e);
  QCoreApplication::postEvent(this, e);
}

bool ClassViewModel::event(QEvent* e) {
  QL_HANDOFF_ACQUIRE(e);  // before the event's own fields are read
  if (e->type() != ReceivedLayoutEvent::kind()) return viewModel::event(e);
  auto* r = static_cast<ReceivedLayoutEvent*>(e);
  handleProtocol(r->json, r->sender);
  return true;
}

bool ClassViewModel::mayChangeLayout(int64_t senderUid) const {
  QLUserDataItem* member = classCtl_ ? classCtl_->findCourseMemberByUid(uidText(senderUid)) : nullptr;
  if (!member) return false;
  const int role = member->userRole();
  return role == QLUserDataItem::ROLE_TEACHER || role == QLUserDataItem::ROLE_ASSISTANT || member->paintAuth();
}

void ClassViewModel::handleProtocol(const QString& text, int64_t senderUid) {
  const QByteArray utf8 = text.toUtf8();
  LOGFMTD("ClassViewModel::onReceiveProtocol json = %s", utf8.constData());
  try {
    const json j = json::parse(utf8.constData(), utf8.constData() + utf8.size());
    const std::string c = j.value("c", std::string());
    const std::string a = j.value("a", std::string());
    if (c == "video" && a == "rw") {
      // The sender's right first, then its fields.
      if (!mayChangeLayout(senderUid)) {
        LOGFMTW("layout command from %lld dropped: not the teacher, an assistant or a drawing member",
                static_cast<long long>(senderUid));
        return;
      }
      const json& p = j.at("p");
      const int flag = flagOf(p.at("f"));
      const QString uid = QString::fromStdString(p.at("uid").get<std::string>());
      if (flag == VideoCFlagDoubleClick || flag == VideoCFlagPosition) {
        const auto remote = j.find("remote");
        if (remote != j.end() && remote->is_object() && remote->contains("st")) {
          const uint64_t st = qljson::requireNumber<uint64_t>(remote->at("st"), kProtocolWhere, "st");
          QLUserDataItem* member = classCtl_ ? classCtl_->findCourseMemberByUid(uid) : nullptr;
          if (!member || static_cast<uint64_t>(member->joinTime()) >= st) return;
        }
      }
      QStringList uids;
      float tx = 0, ty = 0, tw = 0, th = 0;
      if (flag == VideoCFlagDoubleClick || flag == VideoCFlagBackSeat) {
        for (const std::string& u : p.at("uids").get<std::vector<std::string>>()) uids << QString::fromStdString(u);
      } else if (flag == VideoCFlagDragZoomin || flag == VideoCFlagPosition) {
        tx = p.at("tx").get<float>();
        ty = p.at("ty").get<float>();
        tw = p.at("tWidth").get<float>();
        th = p.at("tHeight").get<float>();
      }
      emit changeWindow(flag, uid, uids, tx, ty, tw, th);
    } else if (c == "video" && a == "sy") {
      const auto p = j.find("p");
      if (p == j.end() || !p->is_object()) return;
      if (!mayChangeLayout(senderUid)) {
        LOGFMTW("layout command from %lld dropped: not the teacher, an assistant or a drawing member",
                static_cast<long long>(senderUid));
        return;
      }
      if (p->contains("hidden")) emit changeVideoViewVisible(!p->at("hidden").get<bool>());
      else if (p->contains("videoLayoutAuto")) emit changeDisplayMode(p->at("videoLayoutAuto").get<bool>() ? 0 : 1);
    } else if (c == "requestSyncData" && a == "sy") {
      LOGFMTA("QorClass: requestSyncData");
      const QString uid = QString::fromStdString(j.at("p").at("uid").get<std::string>());
      QLUserDataItem* me = classCtl_ ? classCtl_->currentUserDataItem() : nullptr;
      if (!me) {
        LOGFMTW("current user item is null");
        return;
      }
      if (me->uid() == uid) emit getFirstSyncData(remoteUidOf(j));
    } else if (c == "classData" && a == "sy") {
      if (syncAskedUid_ == 0 || senderUid != syncAskedUid_) {
        LOGFMTW("class data from %lld dropped: not the member asked", static_cast<long long>(senderUid));
        return;
      }
      LOGFMTD("sync first data: json = %s", utf8.constData());
      emit syncData(text);
    }
  } catch (const qljson::BadNumber&) {
    // Logged (sampled) where the field was read.
  } catch (const json::exception& e) {
    LOGFMTW("parse json error: %s", e.what());
  }
}
