#include "qorclass/classmanagecontrol/QLClassManCtlController.h"

#include <QMetaType>
#include <QtQml>
#include <nlohmann/json.hpp>

#include "HXKit.h"
#include "platform/log4z/log4z.h"
#include "qorbasekits/utils/QLClock.h"
#include "qorclass/classmanagecontrol/QLClassConnectionState.h"
#include "qorclass/classmanagecontrol/QLClassDeviceWatch.h"
#include "qorclass/QLAppController.h"
#include "qorclass/account/QLAccount.h"
#include "qorclass/account/QLLoginManager.h"
#include "qorclass/api/QLHttpApi.h"
#include "qorclass/classmanagecontrol/QLCallStatusDataItem.h"
#include "qorclass/classmanagecontrol/QLClassManCtlTypes.h"
#include "qorclass/classmanagecontrol/QLClassroomSession.h"
#include "qorclass/classmanagecontrol/QLUserDataItem.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "qorclass/utils/QLDeploy.h"
#include "qorclass/classmanagecontrol/QLClassMainCtrlWebNativeCaller.h"
#include "qorclass/utils/QLServerClock.h"
#include "qorclass/utils/report/QLEventReportController.h"
#include "zrmkit/call/ZRMCallManager.h"
#include "qorclass/utils/QLIntCasts.h"

using nlohmann::json;

namespace {

constexpr const char* kSessionInvalid = "joining class flow failed: sessionId is not valid";
constexpr const char* kClassDataFailed = "joining class flow failed: load class data falied";
constexpr const char* kUserInfoFailed = "joining class flow failed: load current user info failed";
constexpr const char* kRoleError = "joining class flow failed: roleType error";
constexpr const char* kNoCurrentUser = "joining class flow failed: currentUser is null";
constexpr const char* kCallEndWhileJoining = "join class flow failed: call end when joining";
constexpr const char* kCallTimeout = "join class flow failed: call timeout";
constexpr int kMaxJoinRetries = 2;
constexpr qint64 kQualityWindowMs = 60000;

using qlint::ll;


// A value of the reply object when it has the wanted JSON type.
const json* member(const json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

}  // namespace

// ---- Construction

QLClassManCtlController::QLClassManCtlController(QLAppController* appController)
    : QObject(appController), appController_(appController) {
  registerMetaTypes();
  courseDataItem_ = new QLCourseDataItem(this);
  shareScreenDataItem_ = new QLUserDataItem(QLUserDataItem::ROLE_SHARESCREEN, this);
  callStatusDataItem_ = new QLCallStatusDataItem(this);
  connectionState_ = new QLClassConnectionState(this);
  wireConnectionState();
  wireDeviceWatch();
  serverSenderUid_ = QLDeploy::instance().classOrderServerUid();
  connectWebNativeCaller();
}

QLClassManCtlController::~QLClassManCtlController() {
  // Items without a parent; the others go with this object.
  delete assistantDataItem_;
  if (callDelegate_) callDelegate_->disconnect(this);
  if (webNativeCaller_) webNativeCaller_->disconnect(this);
}

void QLClassManCtlController::registerMetaTypes() {
  qRegisterMetaType<ZRMCallEvent>("ZRMCallEvent");
  qRegisterMetaType<ZRMCustomSignal>("ZRMCustomSignal");
  qRegisterMetaType<std::vector<int64_t>>("std::vector<int64_t>");
  qRegisterMetaType<int64_t>("int64_t");
  qRegisterMetaType<std::shared_ptr<ZRMCallStatus>>("std::shared_ptr<ZRMCallStatus>");
  qRegisterMetaType<QLUserDataItem*>("QLUserDataItem*");
  qRegisterMetaType<QLClassConnectionState*>("QLClassConnectionState*");
  // The student list the class window asks for.
  qRegisterMetaType<QList<QLUserDataItem*>>("QList<QLUserDataItem*>");
}

void QLClassManCtlController::registerQmlTypes() { QLClassManCtlTypes::registerQmlTypes(); }

void QLClassManCtlController::setLoginManager(const std::shared_ptr<QLLoginManager>& loginManager) {
  if (loginManager_ == loginManager) return;
  if (loginManager_) loginManager_->disconnect(this);
  loginManager_ = loginManager;
  if (loginManager_)
    connect(loginManager_.get(), &QLLoginManager::kicked, this, &QLClassManCtlController::handleAccountKicked);
}

void QLClassManCtlController::setMediaDeviceStates(bool microphone, bool speaker, bool camera) {
  micPrepared_.store(microphone);
  speakerPrepared_.store(speaker);
  cameraPrepared_.store(camera);
}

void QLClassManCtlController::setMusicMode(bool on) {
  session()->setMusicModeOn(on);
  // Turning music mode off leaves the library's setting as it is.
  if (!on) return;
  if (auto cm = QLCallMgr::currentCallManager()) cm->setDenoiseLevel(-1);
}

// ---- Helpers

std::shared_ptr<QLClassroomSession> QLClassManCtlController::session() const {
  return appController_->getClassroomSession();
}

std::shared_ptr<QLHttpApi> QLClassManCtlController::api() const { return appController_->httpApi(); }

qint64 QLClassManCtlController::sessionId() const { return session()->sessionId(); }

void QLClassManCtlController::toast(const QString& text) { appController_->showToast(text); }

void QLClassManCtlController::reportJoinFailed(const QString& text, const QString& url, int httpCode, int serverCode) {
  appController_->eventReportController()->reportJoinClassFailedEvent(text, url, httpCode, serverCode,
                                                                      QLServerClock::nowMs());
}

void QLClassManCtlController::notifyJoinClassFlowFailed(const QString& message) {
  appController_->setIsJoining(false);
  appController_->setJoiningClassFlowStatus(QLEnum::JoiningIdle);
  appController_->notifyJoinClassFlowResult(QLEnum::JoiningRetUnknow, message);
}

void QLClassManCtlController::failInvalidSession() {
  notifyJoinClassFlowFailed(kSessionInvalid);
  LOGFMTE("sessionId = -1 is not valid");
  reportJoinFailed(kSessionInvalid, QString(), -1, -1);
}

// ---- Join flow

void QLClassManCtlController::joinClass() {
  appController_->setJoiningClassFlowStatus(QLEnum::JoiningPrepareClassData);
  LOGFMTD("joining class flow state is QLEnum::JoiningPrepareClassData");
  courseEndReason_ = QLEnum::CourseEndUnknow;
  clearCourseData();
  joinRetryCount_ = 0;
  connectionState_->reset();
  const qint64 sid = sessionId();
  if (sid == -1) {
    failInvalidSession();
    return;
  }
  QPointer<QLClassManCtlController> self(this);
  api()->requestClassroomState(
      sid, [self](int status, const std::shared_ptr<json>& data, int httpStatus, int, const QVariantMap& extra) {
        if (self)
          self->handleClassStateReply(status, data ? *data : json::object(), httpStatus, extra.value("url").toString());
      });
}

void QLClassManCtlController::handleClassStateReply(int status, const json& data, int httpStatus, const QString& url) {
  LOGFMTD("sync course state result, status = %d", status);
  if (status != 200) {
    notifyJoinClassFlowFailed(kClassDataFailed);
    LOGFMTE("join class flow failed, load classroom state falied, status = %d", status);
    toast(tr("同步课堂数据失败: %1").arg(status));
    reportJoinFailed(kClassDataFailed, url, httpStatus, status);
    return;
  }
  QLClassroomSession& s = *session();
  QLCourseDataItem& c = *courseDataItem_;
  c.setValid(true);
  c.setCarouselInterval(60);
  QString courseName;
  QString classroomName;
  // Each key only with the type it must have; anything else is skipped and
  // logged, the rest of the reply still applies.
  auto skip = [](const char* key) {
    LOGFMTW("[%s] class state key \"%s\" has an unexpected type", "QLClassManCtlController::handleClassStateReply",
            key);
  };
  auto text = [&](const char* key, const std::function<void(const QString&)>& set) {
    if (const json* v = member(data, key)) {
      if (v->is_string())
        set(QString::fromStdString(v->get<std::string>()));
      else
        skip(key);
    }
  };
  auto integer = [&](const char* key, const std::function<void(qint64)>& set) {
    if (const json* v = member(data, key)) {
      if (v->is_number_integer())
        set(v->get<int64_t>());
      else
        skip(key);
    }
  };
  auto boolean = [&](const char* key, const std::function<void(bool)>& set) {
    if (const json* v = member(data, key)) {
      if (v->is_boolean())
        set(v->get<bool>());
      else
        skip(key);
    }
  };
  text("courseName", [&](const QString& v) {
    c.setName(v);
    s.setCourseName(v);
    courseName = v;
  });
  integer("teacher", [&](qint64 v) {
    c.setTeacherUid(QString::number(v));
    s.setTeacherUid(v);
  });
  text("creatorName", [&](const QString& v) { c.setCreatorName(v); });
  integer("readyTime", [&](qint64 v) { c.setReadyTime(v); });
  integer("extraTime", [&](qint64 v) { c.setExtraTime(v); });
  integer("cattendance", [&](qint64 v) { c.setAttendStuCount(static_cast<int>(v)); });
  integer("ctime", [&](qint64 v) { c.setStartTime(v); });
  integer("endTime", [&](qint64 v) { c.setEndTime(v); });
  boolean("allBanMic", [&](bool v) { setAllMuted(v); });
  text("classroomName", [&](const QString& v) {
    classroomName = v;
    c.setClassroomName(v);
    s.setClassroomName(v);
  });
  integer("carousel", [&](qint64 v) {
    if (v == -1) return;
    c.setCarouselSwitch(true);
    c.setCarouselStartUid(QString::number(v));
  });
  if (s.isTrialClassroom() && classroomName.isEmpty()) classroomName = tr("%1创建的课堂").arg(courseName);
  c.setClassroomName(classroomName);
  s.setClassroomName(classroomName);
  integer("platformCount", [&](qint64 v) { c.setPlatformCount(static_cast<int>(v)); });
  boolean("picMonitor", [&](bool v) { c.setPicMonitorEnable(v); });
  integer("classRecord", [&](qint64 v) { c.setRecordType(static_cast<int>(v)); });
  loadCurrentUserInfo();
}

void QLClassManCtlController::loadCurrentUserInfo() {
  const qint64 sid = sessionId();
  if (sid == -1) {
    failInvalidSession();
    return;
  }
  QPointer<QLClassManCtlController> self(this);
  api()->requestClassroomMember(
      sid, QLAccount::instance()->uid(),
      [self](int status, const std::shared_ptr<json>& data, int httpStatus, int, const QVariantMap& extra) {
        if (self)
          self->handleCurrentUserReply(status, data ? *data : json::object(), httpStatus,
                                       extra.value("url").toString());
      });
}

void QLClassManCtlController::handleCurrentUserReply(int status, const json& data, int httpStatus, const QString& url) {
  LOGFMTD("load current user info result, status = %d", status);
  if (status != 200) {
    notifyJoinClassFlowFailed(kUserInfoFailed);
    LOGFMTE("joining class flow failed: load current user info failed, status = %d", status);
    toast(tr("同步个人信息数据失败: %1").arg(status));
    reportJoinFailed(kUserInfoFailed, url, httpStatus, status);
    return;
  }
  const QString myUid = QString::number(QLAccount::instance()->uid());
  setCurrentUserDataItem(findCourseMemberByUid(myUid));
  int role = -1;
  if (const json* r = member(data, "roleType")) {
    if (r->is_number_integer())
      role = static_cast<int>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, r->get<int64_t>())));
    else
      LOGFMTW("[%s] roleType is not an integer", "QLClassManCtlController::handleCurrentUserReply");
  }
  if (role < 1 || role > 3) {
    notifyJoinClassFlowFailed(kRoleError);
    LOGFMTE("joining class flow failed: roleType error, role = %d", role);
    reportJoinFailed(QStringLiteral("joining class flow failed: roleType error, role = %1").arg(role), url, httpStatus,
                     200);
    return;
  }
  bool created = false;
  if (currentUserDataItem_) {
    currentUserDataItem_->setUserRole(role);
    if (role == QLUserDataItem::ROLE_ASSISTANT)
      setAssistantDataItem(currentUserDataItem_);
    else if (role == QLUserDataItem::ROLE_TEACHER)
      setTeacherDataItem(currentUserDataItem_);
  } else {
    QLUserDataItem* item = nullptr;
    if (role == QLUserDataItem::ROLE_TEACHER) {
      item = new QLUserDataItem(role, this);
      setTeacherDataItem(item);
    } else if (role == QLUserDataItem::ROLE_STUDENT) {
      item = new QLUserDataItem(role, this);
    } else {
      item = new QLUserDataItem(role, nullptr);
      setAssistantDataItem(item);
    }
    created = true;
    setCurrentUserDataItem(item);
  }
  if (!currentUserDataItem_) {
    notifyJoinClassFlowFailed(kNoCurrentUser);
    reportJoinFailed(kNoCurrentUser, url, httpStatus, 200);
    return;
  }
  if (created) {
    currentUserDataItem_->setUid(myUid);
    connectMemberSignals(currentUserDataItem_);
  }
  if (const json* n = member(data, "nickname")) {
    if (n->is_string())
      currentUserDataItem_->setName(QString::fromStdString(n->get<std::string>()));
    else
      LOGFMTW("[%s] nickname is not a text", "QLClassManCtlController::handleCurrentUserReply");
  }
  if (currentUserDataItem_->userRole() == QLUserDataItem::ROLE_STUDENT && allMuted_)
    currentUserDataItem_->setAllowSelfOperaMic(false);
  handleCourseMemberOnStageChanged(currentUserDataItem_);
  emit classDataPrepared();
}

void QLClassManCtlController::refreshCourseMembers() {
  const qint64 sid = sessionId();
  if (sid == -1) {
    notifyJoinClassFlowFailed(QStringLiteral("sessionId is not valid"));
    return;
  }
  appController_->setJoiningClassFlowStatus(QLEnum::JoiningSyncingClassData);
  QPointer<QLClassManCtlController> self(this);
  api()->requestClassroomMembers(sid, [self](int status, const std::shared_ptr<json>& data, int, int) {
    if (self) self->handleMembersReply(status, data ? *data : json::object());
  });
  requestTeacherProfile();
  size_t callMembers = 0;
  {
    std::lock_guard<std::mutex> lk(callMembersMutex_);
    callMembers = m_courseMembersList.size();
  }
  LOGFMTD("refresh course members from appserver, m_courseMembersList.size = %d, m_studentDataItemList.size = %d",
          static_cast<int>(callMembers), static_cast<int>(m_studentDataItemList.size()));
}

// ---- Ending

void QLClassManCtlController::processCourseEnd(int64_t sessionId) {
  if (appController_->isJoining()) {
    appController_->setJoiningClassFlowStatus(QLEnum::JoiningIdle);
    appController_->notifyJoinClassFlowResult(QLEnum::JoiningRetUnknow, kCallEndWhileJoining);
    appController_->setIsJoining(false);
    LOGFMTE("%s", kCallEndWhileJoining);
  }
  setClassroomIsRunning(false);
  connectionState_->reset();
  emit courseEnd(QString::number(sessionId), courseEndReason_);
  clearCourseData();
  appController_->removeDelegatesFromCallManager();
}

void QLClassManCtlController::requestLeaveCourse(bool endClass) {
  const qint64 sid = sessionId();
  if (sid == -1) return;
  courseEndReason_ = QLEnum::CourseEndActiveBySelf;
  connectionState_->reset();
  emit courseWillEnd(QString::number(sid), courseEndReason_);
  QLCallMgr::instance()->hangup();
  QPointer<QLClassManCtlController> self(this);
  auto done = [self, endClass](int status, const std::shared_ptr<json>&, int, int) {
    if (!self) return;
    if (status == 200)
      self->clearCourseData();
    else
      self->toast(tr("离开课堂操作失败: %1").arg(status));
    self->appController_->requestExistAliveClass();
    emit self->courseLeavingFinished(endClass);
  };
  if (endClass)
    api()->requestEndClassroom(sid, done);
  else
    api()->requestLeaveClassroom(sid, session()->lessonId(), done);
}

// ---- The connection's way back

void QLClassManCtlController::wireConnectionState() {
  QLClassConnectionState::Actions a;
  a.resetSignalChannel = [] {
    if (HXKit* kit = QLCallMgr::instance()->kit()) kit->onResumeApplication();
  };
  a.rejoin = [] { QLCallMgr::instance()->joinMultiparty(); };
  QPointer<QLClassManCtlController> self(this);
  // A server that restarted meanwhile forgot the registration: once more
  // on the relays (the boards catch up on the state's reconnected()).
  a.restore = [] {
    if (HXKit* kit = QLCallMgr::instance()->kit()) kit->onResumeApplication();
  };
  a.leave = [self] {
    if (self) self->requestLeaveCourse(false);
  };
  a.giveUp = [self] {
    if (self) self->endAfterLostConnection();
  };
  a.retryJoin = [self] {
    if (!self) return;
    self->joinRetryCount_ = 0;
    QLCallMgr::instance()->joinMultiparty();
  };
  a.abandonJoin = [self] {
    if (self) emit self->courseCallingTimeout();
  };
  connectionState_->setActions(std::move(a));
}

void QLClassManCtlController::wireDeviceWatch() {
  QLClassDeviceWatch::Hooks h;
  h.cameraWanted = [this] {
    return currentUserDataItem_ && currentUserDataItem_->cameraState() == QLUserDataItem::CAMERA_ON;
  };
  // A device that comes in class switches on what its absence switched off
  // (the server is told, as for the member's own button), then the call
  // takes the member's states as at the join.
  h.audioOpened = [this] {
    micPrepared_.store(true);
    speakerPrepared_.store(true);
    QLUserDataItem* me = currentUserDataItem_;
    if (!me) return;
    me->setSpeakerState(QLUserDataItem::SPEAKER_ON);
    if (micOffForDevice_) {
      micOffForDevice_ = false;
      requestCtrlStuMicState(me->uid(), QLUserDataItem::MIC_ON);
      me->setMicState(QLUserDataItem::MIC_ON);
    }
    processMediaDevice(me);
  };
  h.cameraStarted = [this] {
    cameraPrepared_.store(true);
    QLUserDataItem* me = currentUserDataItem_;
    if (!me) return;
    if (cameraOffForDevice_) {
      cameraOffForDevice_ = false;
      requestCtrlStuCameraState(me->uid(), QLUserDataItem::CAMERA_ON);
      me->setCameraState(QLUserDataItem::CAMERA_ON);
    }
    processMediaDevice(me);
  };
  deviceWatch_ = new QLClassDeviceWatch(connectionState_, std::move(h), this);
  connect(this, &QLClassManCtlController::classroomIsRunningChanged, deviceWatch_, [this] {
    if (classroomIsRunning_) {
      deviceWatch_->start();
      return;
    }
    deviceWatch_->stop();
    micOffForDevice_ = cameraOffForDevice_ = false;
  });
}

void QLClassManCtlController::endAfterLostConnection() {
  toast(tr("无法重新连接到课堂，您已离开教室。请检查网络后重新进入。"));
  if (courseEndReason_ == QLEnum::CourseEndUnknow) courseEndReason_ = QLEnum::CourseEndBySdk;
  // The call may still run (the library has not hung up yet).
  QLCallMgr::instance()->hangup();
  processCourseEnd(sessionId());
}

// ---- Attachment to the call manager

void QLClassManCtlController::addDelegateToCallManager() {
  if (callDelegate_) callDelegate_->disconnect(this);
  callDelegate_ = QLClassManCtlCallDelegate::create();
  QLClassManCtlCallDelegate* d = callDelegate_.get();
  connect(d, &QLClassManCtlCallDelegate::membersJoined, this, &QLClassManCtlController::handleMembersJoined);
  connect(d, &QLClassManCtlCallDelegate::membersLeaved, this, &QLClassManCtlController::handleMembersLeaved);
  connect(d, &QLClassManCtlCallDelegate::callEnd, this, &QLClassManCtlController::handleCallEnd);
  connect(d, &QLClassManCtlCallDelegate::callCancel, this, &QLClassManCtlController::handleCallCancel);
  connect(d, &QLClassManCtlCallDelegate::callEventReceived, this, &QLClassManCtlController::handleCallEvent);
  connect(d, &QLClassManCtlCallDelegate::customSignalReceived, this, &QLClassManCtlController::handleCustomSignal);
  connect(d, &QLClassManCtlCallDelegate::callEstablished, this, &QLClassManCtlController::handleCallEstablished);
  connect(d, &QLClassManCtlCallDelegate::callingTimeout, this, &QLClassManCtlController::handleCallingTimeout);
  connect(d, &QLClassManCtlCallDelegate::callBusyReceived, this, &QLClassManCtlController::handleCallBusyReceived);
  connect(d, &QLClassManCtlCallDelegate::callStatusReceived, this, &QLClassManCtlController::handleCallStatusReceived);
  auto cm = QLCallMgr::currentCallManager();
  if (!cm) return;
  cm->addDelegate(callDelegate_);
  LOGFMTD("[%s] add delegate", "QLClassManCtlController::addDelegateToCallManager");
}

void QLClassManCtlController::removeDelegateFormCallManager() {
  if (callDelegate_) {
    callDelegate_->disconnect(this);
    if (auto cm = QLCallMgr::currentCallManager()) cm->removeDelegate(callDelegate_);
  }
  LOGFMTD("[%s] remove delegate", "QLClassManCtlController::removeDelegateFormCallManager");
}

// ---- Call-state handlers

void QLClassManCtlController::handleCallEstablished(int64_t) {
  joinRetryCount_ = 0;
  setClassroomIsRunning(true);
  connectionState_->onCallEstablished();
  emit courseCallEstablished();
}

void QLClassManCtlController::handleCallEnd(int64_t sid, int reasonCode) {
  const qint64 mine = sessionId();
  if (sid != mine) {
    LOGFMTE("receive call end, but sessionId = %lld, my sessionId = %lld", ll(sid), ll(mine));
    return;
  }
  LOGFMTI("receive call end, sessionId = %lld", ll(sid));
  // The library's own hang-up while the connection is lost: the class waits
  // for a new join instead of ending.
  if (courseEndReason_ == QLEnum::CourseEndUnknow && reasonCode == 0 && connectionState_->onCallEndedByLibrary())
    return;
  if (courseEndReason_ == QLEnum::CourseEndUnknow) courseEndReason_ = QLEnum::CourseEndBySdk;
  if (reasonCode == 1008)
    appController_->eventReportController()->reportOthersErrorEvent(
        QStringLiteral("receive call end, reasonCode = 1008"), QString(), 1008, QLServerClock::nowMs());
  processCourseEnd(sid);
}

// Cancel and busy of another session are ignored like a foreign call end:
// they would otherwise end the class this client is in.
void QLClassManCtlController::handleCallCancel(int64_t sid, int64_t) {
  LOGFMTI("receive call cancel, sessionId = %lld", ll(sid));
  const qint64 mine = sessionId();
  if (sid != mine) {
    LOGFMTE("receive call cancel, but sessionId = %lld, my sessionId = %lld", ll(sid), ll(mine));
    return;
  }
  processCourseEnd(sid);
}

void QLClassManCtlController::handleCallBusyReceived(int64_t sid, int64_t) {
  LOGFMTI("call end because of busy");
  const qint64 mine = sessionId();
  if (sid != mine) {
    LOGFMTE("receive call busy, but sessionId = %lld, my sessionId = %lld", ll(sid), ll(mine));
    return;
  }
  if (courseEndReason_ == QLEnum::CourseEndUnknow) courseEndReason_ = QLEnum::CourseEndBusy;
  processCourseEnd(sid);
}

void QLClassManCtlController::handleCallingTimeout(int64_t sid, int64_t callee) {
  LOGFMTI("handleCallingTimeout    sessionId = %lld, callee = %lld", ll(sid), ll(callee));
  // A join of the reconnection: its schedule tries again.
  if (connectionState_->reconnecting()) {
    connectionState_->onRejoinTimedOut();
    return;
  }
  if (joinRetryCount_ < kMaxJoinRetries) {
    ++joinRetryCount_;
    QLCallMgr::instance()->joinMultiparty();
    return;
  }
  joinRetryCount_ = 0;
  if (appController_->isJoining()) {
    appController_->setJoiningClassFlowStatus(QLEnum::JoiningIdle);
    appController_->notifyJoinClassFlowResult(QLEnum::JoiningRetUnknow, kCallTimeout);
    appController_->setIsJoining(false);
  }
  // The class window asks whether to try again (Retry) or go back (Leave).
  connectionState_->onJoinTimedOut();
}

void QLClassManCtlController::handleCallEvent(ZRMCallEvent event, int64_t from) {
  LOGFMTI("handleCallEvent    event = %d, from = %lld", event.event, ll(from));
  if (from == QLAccount::instance()->uid()) return;
  QLUserDataItem* item = findCourseMemberByUid(QString::number(from));
  if (!item) return;
  switch (event.event) {
    case 50:
      item->setCameraState(QLUserDataItem::CAMERA_ON);
      break;
    case 51:
      item->setCameraState(QLUserDataItem::CAMERA_OFF);
      break;
    case 60:
      item->setMicState(QLUserDataItem::MIC_OFF);
      break;
    case 61:
      item->setMicState(QLUserDataItem::MIC_ON);
      break;
    default:
      break;
  }
}


namespace {
QLEnum::NetworkQualityLevel levelOf(int q) {
  if (q > 60) return QLEnum::NetworkQualityStable;
  if (q > 30) return QLEnum::NetworkQualityNotStable;
  if (q > 0) return QLEnum::NetworkQualityBad;
  return QLEnum::NetworkQualityNone;
}
}  // namespace

void QLClassManCtlController::handleCallStatusReceived(std::shared_ptr<ZRMCallStatus> status) {
  if (!status) return;
  QLCallStatusDataItem& item = *callStatusDataItem_;
  item.setTrafficIn(status->trafficIn);
  item.setTrafficOut(status->trafficOut);
  if (memberInClassCount_ > 1) {
    item.setBandwidthUp(status->bandwidthUp);
    item.setBandwidthDown(status->bandwidthDown);
  } else {
    item.setBandwidthUp(-1);
    item.setBandwidthDown(-1);
  }
  item.setRtt(status->rtt);
  item.setRepairRate(status->repairRate);
  item.setAudioQuality(status->audioQuality);
  item.setVoiceRatio(status->voiceRatio);
  item.setDenoiseOn(status->denoiseOn != 0);
  item.setJitterCount(status->jitterCount);
  item.setLossRateDown(status->lossRateDown);
  item.setLossRateUp(status->lossRateUp);
  item.setJitterBufferLossRate(status->jitterBufferLossRate);
  item.setNetworkReachable(status->networkReachable);
  if (classroomIsRunning_) connectionState_->onNetworkReachable(status->networkReachable);
  handleNetworkQualityReceived(status->getNetworkQuality(), status);
}

void QLClassManCtlController::handleNetworkQualityReceived(int q, std::shared_ptr<ZRMCallStatus> callStatus) {
  networkQuality_ = q;
  updateNetworkQualityLevel(levelOf(q), callStatus);
}

void QLClassManCtlController::updateNetworkQualityLevel(int level, const std::shared_ptr<ZRMCallStatus>& status) {
  quality_.record(status, networkQuality_, false);
  const qint64 now = static_cast<qint64>(QLClock::currentMSecsSinceEpoch());
  if (qualityWindowStart_ == 0) qualityWindowStart_ = now;
  if (quality_.waveCount > 0 && now - qualityWindowStart_ > kQualityWindowMs) {
    appController_->eventReportController()->reportNetStateErrorEvent(QString::fromStdString(quality_.toJsonString()),
                                                                      QString(), QLServerClock::nowMs());
    qualityWindowStart_ = now;
    quality_.endWindow();
  }
  if (level != networkQualityLevel_) {
    networkQualityLevel_ = static_cast<QLEnum::NetworkQualityLevel>(level);
    ++quality_.waveCount;
    emit networkQualityLevelChanged();
  }
}

void QLClassManCtlController::handleAccountKicked(const QString&, const QString&, const QString&) {
  if (!classroomIsRunning_) return;
  setClassroomIsRunning(false);
  courseEndReason_ = QLEnum::CourseEndActiveBySelf;
  emit courseWillEnd(QString::number(sessionId()), courseEndReason_);
  QLCallMgr::instance()->hangup();
}

// ---- Small setters

void QLClassManCtlController::setClassroomIsRunning(bool running) {
  if (classroomIsRunning_ == running) return;
  classroomIsRunning_ = running;
  emit classroomIsRunningChanged();
}

void QLClassManCtlController::setHasShareScreen(bool has) {
  if (hasShareScreen_ == has) return;
  hasShareScreen_ = has;
  emit hasShareScreenChanged();
}

void QLClassManCtlController::setAllMuted(bool muted) {
  if (allMuted_ == muted) return;
  allMuted_ = muted;
  emit allMutedChanged();
}
