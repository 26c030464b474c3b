// The class controller's members: the uids in the call, the member items
// and how the server's member records fill them, the member panel's list.
#include <QPointer>
#include <QQmlEngine>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "HXKit.h"
#include "platform/log4z/log4z.h"
#include "qorbasekits/utils/QLJsonNumber.h"
#include "qorclass/QLAppController.h"
#include "qorclass/account/QLAccount.h"
#include "qorclass/api/QLHttpApi.h"
#include "qorclass/classmanagecontrol/QLCallStatusDataItem.h"
#include "qorclass/classmanagecontrol/QLClassManCtlController.h"
#include "qorclass/classmanagecontrol/QLClassroomSession.h"
#include "qorclass/classmanagecontrol/QLUserDataItem.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "qorclass/record/QLScreenShareController.h"
#include "qorclass/settings/QLEnvironmentSwitchConfiguration.h"
#include "qorclass/settings/QLSettings.h"
#include "qorclass/utils/QLServerClock.h"
#include "qorclass/utils/QLWebNativeProtocol.h"
#include "zrmkit/call/ZRMCallManager.h"
#include "qorclass/utils/QLIntCasts.h"

using nlohmann::json;

namespace {

using qlint::ll;


// The hidden participant that publishes a shared screen.
bool isShareScreenUid(int64_t uid) { return QString::number(uid).startsWith(QLatin1String("809")); }

// Member-record fields. A key of the wrong type is skipped (the full list
// then keeps the default) and logged.
void logWrongType(const char* key) {
  LOGFMTW("[%s] member record key \"%s\" has an unexpected type", "QLClassManCtlController", key);
}

const json* field(const json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// Present and of the right type: true and the value; otherwise false.
bool textOf(const json& obj, const char* key, QString& out) {
  const json* v = field(obj, key);
  if (!v) return false;
  if (!v->is_string()) {
    logWrongType(key);
    return false;
  }
  out = QString::fromStdString(v->get<std::string>());
  return true;
}

bool boolOf(const json& obj, const char* key, bool& out) {
  const json* v = field(obj, key);
  if (!v) return false;
  if (!v->is_boolean()) {
    logWrongType(key);
    return false;
  }
  out = v->get<bool>();
  return true;
}

bool intOf(const json& obj, const char* key, int64_t& out) {
  const json* v = field(obj, key);
  if (!v) return false;
  if (!v->is_number_integer()) {
    logWrongType(key);
    return false;
  }
  return qljson::toNumber(*v, out, "QLClassManCtlController::members", key);
}

using qlint::clampInt;

// Which fields of the full member list a member object fills.
enum class Fill { Teacher, Assistant, Student };

void fillFromList(QLUserDataItem& item, const json& rec, Fill kind) {
  QString s;
  bool b = false;
  int64_t n = 0;
  item.setName(textOf(rec, "nickname", s) ? s : QString());
  item.setMicState(boolOf(rec, "bannedMic", b) && b ? QLUserDataItem::MIC_OFF : QLUserDataItem::MIC_ON);
  item.setCameraState(boolOf(rec, "bannedCamera", b) && b ? QLUserDataItem::CAMERA_OFF : QLUserDataItem::CAMERA_ON);
  if (kind == Fill::Teacher) {
    item.setAvatarUrl(textOf(rec, "thumbnail", s) ? s : QString());
    item.setIsOnStage(true);
    return;
  }
  item.setIsOnStage(boolOf(rec, "platForm", b) && b);
  if (kind == Fill::Assistant) return;
  item.setPaintAuth(boolOf(rec, "brush", b) && b);
  item.setRewardCount(intOf(rec, "cupCount", n) ? clampInt(n) : 0);
  item.setAvatarUrl(textOf(rec, "thumbnail", s) ? s : QString());
}

}  // namespace

// ---- Lookups

bool QLClassManCtlController::hasCallMember(int64_t uid) const {
  std::lock_guard<std::mutex> lk(callMembersMutex_);
  return std::find(m_courseMembersList.begin(), m_courseMembersList.end(), uid) != m_courseMembersList.end();
}

bool QLClassManCtlController::mayDraw(int64_t uid) const {
  std::lock_guard<std::mutex> lk(callMembersMutex_);
  return drawers_.count(uid) != 0 &&
         std::find(m_courseMembersList.begin(), m_courseMembersList.end(), uid) != m_courseMembersList.end();
}

void QLClassManCtlController::refreshDrawers() {
  std::set<int64_t> drawers;
  auto note = [&drawers](const QLUserDataItem* item) {
    if (!item) return;
    const int role = item->userRole();
    if (role != QLUserDataItem::ROLE_TEACHER && role != QLUserDataItem::ROLE_ASSISTANT && !item->paintAuth()) return;
    bool ok = false;
    const qint64 uid = item->uid().toLongLong(&ok, 10);
    if (ok) drawers.insert(uid);
  };
  note(teacherDataItem_);
  note(assistantDataItem_);
  for (const QLUserDataItem* s : m_studentDataItemList) note(s);
  std::lock_guard<std::mutex> lk(callMembersMutex_);
  drawers_.swap(drawers);
}

QString QLClassManCtlController::firstCourseMemberUidCopy() const {
  std::lock_guard<std::mutex> lk(firstMemberMutex_);
  return firstCourseMemberUid_;
}

void QLClassManCtlController::setFirstCourseMemberUid(const QString& uid) {
  {
    std::lock_guard<std::mutex> lk(firstMemberMutex_);
    if (firstCourseMemberUid_ == uid) return;
    firstCourseMemberUid_ = uid;
  }
  emit firstCourseMemberChanged();
}

QLUserDataItem* QLClassManCtlController::findCourseMemberByUid(const QString& uid) const {
  if (uid.isEmpty()) return nullptr;
  if (teacherDataItem_ && teacherDataItem_->uid() == uid) return teacherDataItem_;
  if (assistantDataItem_ && assistantDataItem_->uid() == uid) return assistantDataItem_;
  if (shareScreenDataItem_->uid() == uid) return shareScreenDataItem_;
  return findStudentByUid(uid);
}

QLUserDataItem* QLClassManCtlController::findStudentByUid(const QString& uid) const {
  for (QLUserDataItem* item : m_studentDataItemList)
    if (item->uid() == uid) return item;
  return nullptr;
}

QLUserDataItem* QLClassManCtlController::findStudentInListByUid(int64_t uid) const {
  for (QLUserDataItem* item : m_studentDataItemList) {
    bool ok = false;
    if (item->uid().toLongLong(&ok) == uid && ok) return item;
  }
  return nullptr;
}

int QLClassManCtlController::currentUserRole() const {
  return currentUserDataItem_ ? currentUserDataItem_->userRole() : QLUserDataItem::ROLE_UNKNOW;
}
QString QLClassManCtlController::currentUserId() const {
  return currentUserDataItem_ ? currentUserDataItem_->uid() : QString();
}
QString QLClassManCtlController::currentUserName() const {
  return currentUserDataItem_ ? currentUserDataItem_->name() : QString();
}
bool QLClassManCtlController::currentUserPaintAuth() const {
  return currentUserDataItem_ && currentUserDataItem_->paintAuth();
}
bool QLClassManCtlController::currentUserAllowSelfOperaMic() const {
  return currentUserDataItem_ && currentUserDataItem_->allowSelfOperaMic();
}

// ---- Items

void QLClassManCtlController::setCurrentUserDataItem(QLUserDataItem* item) {
  if (item == currentUserDataItem_) return;
  if (QLUserDataItem* old = currentUserDataItem_) {
    disconnect(old, &QLUserDataItem::uidChanged, this, &QLClassManCtlController::currentUserIdChanged);
    disconnect(old, &QLUserDataItem::nameChanged, this, &QLClassManCtlController::currentUserNameChanged);
    disconnect(old, &QLUserDataItem::paintAuthChanged, this, &QLClassManCtlController::currentUserPaintAuthChanged);
    disconnect(old, &QLUserDataItem::allowSelfOperaMicChanged, this,
               &QLClassManCtlController::currentUserAllowOperaSelfMicChanged);
    disconnect(old, &QLUserDataItem::userRoleChanged, this, &QLClassManCtlController::currentUserRoleChanged);
  }
  currentUserDataItem_ = item;
  if (item) {
    connect(item, &QLUserDataItem::uidChanged, this, &QLClassManCtlController::currentUserIdChanged);
    connect(item, &QLUserDataItem::nameChanged, this, &QLClassManCtlController::currentUserNameChanged);
    connect(item, &QLUserDataItem::paintAuthChanged, this, &QLClassManCtlController::currentUserPaintAuthChanged,
            Qt::UniqueConnection);
    connect(item, &QLUserDataItem::allowSelfOperaMicChanged, this,
            &QLClassManCtlController::currentUserAllowOperaSelfMicChanged, Qt::UniqueConnection);
    connect(item, &QLUserDataItem::userRoleChanged, this, &QLClassManCtlController::currentUserRoleChanged);
  }
  emit currentUserDataItemChanged();
}

void QLClassManCtlController::setTeacherDataItem(QLUserDataItem* item) {
  if (teacherDataItem_ == item) return;
  teacherDataItem_ = item;
  emit teacherDataItemChanged();
}

void QLClassManCtlController::setAssistantDataItem(QLUserDataItem* item) {
  if (assistantDataItem_ == item) return;
  // The item has no parent: without this, a QML engine that was handed it
  // takes it for its own and deletes it with its garbage.
  if (item) QQmlEngine::setObjectOwnership(item, QQmlEngine::CppOwnership);
  assistantDataItem_ = item;
  emit assistDataItemChanged();
}

void QLClassManCtlController::connectMemberSignals(QLUserDataItem* item) {
  if (!item) return;
  const auto unique = Qt::UniqueConnection;
  // Unique connections need member-function slots; the relays below are
  // lambdas, so a second call is refused by the item's marker instead.
  if (item->property("_qlRelayed").toBool()) return;
  item->setProperty("_qlRelayed", true);
  connect(item, &QLUserDataItem::isOnstateChanged, this, [this, item] { handleCourseMemberOnStageChanged(item); });
  connect(item, &QLUserDataItem::speakerStateChanged, this,
          [this, item] { emit courseMemberSpeakerStageChanged(item); });
  connect(item, &QLUserDataItem::nameChanged, this, [this, item] { emit memberNameChanged(item); });
  connect(item, &QLUserDataItem::cameraStateChanged, this, [this, item] { emit memberCameraStateChanged(item); });
  connect(item, &QLUserDataItem::micStateChanged, this, [this, item] { emit memberMicStateChanged(item); });
  connect(item, &QLUserDataItem::paintAuthChanged, this, [this, item] {
    refreshDrawers();
    emit memberPaintAuthChanged(item);
  });
  connect(item, &QLUserDataItem::uidChanged, this, [this] { refreshDrawers(); });
  connect(item, &QLUserDataItem::userRoleChanged, this, [this] { refreshDrawers(); });
  connect(item, &QLUserDataItem::avatarUrlChanged, this, [this, item] { emit memberAvatarUrlChanged(item); });
  connect(item, &QLUserDataItem::seatAreaUserStateChanged, this,
          [this, item] { emit memberSeatAreaUserStateChanged(item); });
  connect(item, &QLUserDataItem::inBoardChanged, this, [this, item] { handleCourseMemberInBoardChanged(item); });
  connect(item, &QLUserDataItem::rewardCountChanged, this, [this, item] { emit studentRewardCountChanged(item); });
  connect(item, &QLUserDataItem::handupChanged, this, &QLClassManCtlController::handleStudentHandupStateChanged,
          unique);
  connect(item, &QLUserDataItem::userRoleChanged, this, [this, item] { emit memberRoleChanged(item); });
  connect(item, &QLUserDataItem::inSubClassroomChanged, this, [this, item] { emit memberInSubClassroomChanged(item); });
}

void QLClassManCtlController::handleCourseMemberOnStageChanged(QLUserDataItem* item) {
  if (item && item->userRole() == QLUserDataItem::ROLE_STUDENT) emit studentOnStageChanged(item);
}

void QLClassManCtlController::handleCourseMemberInBoardChanged(QLUserDataItem* item) {
  if (!item) return;
  recountInBoard();
  emit memberInBoardChanged(item);
}

void QLClassManCtlController::handleStudentHandupStateChanged() {
  auto* item = qobject_cast<QLUserDataItem*>(sender());
  if (!item) return;
  const bool listed = handupStudentsListModel_.indexOf(item) >= 0;
  if (item->handup() && !listed)
    handupStudentsListModel_.append(item);
  else if (!item->handup() && listed)
    handupStudentsListModel_.remove(handupStudentsListModel_.indexOf(item));
  handupStuCount_ = handupStudentsListModel_.count();
  emit studentHandupStateChanged(item);
}

void QLClassManCtlController::recountMembers() {
  refreshDrawers();
  const int n = m_studentDataItemList.size() + (teacherDataItem_ ? 1 : 0) + (assistantDataItem_ ? 1 : 0);
  if (n == memberInClassCount_) return;
  memberInClassCount_ = n;
  emit memberInClassCountChanged();
}

void QLClassManCtlController::recountInBoard() {
  int n = 0;
  for (QLUserDataItem* s : m_studentDataItemList) n += s->inBoard() ? 1 : 0;
  if (teacherDataItem_ && teacherDataItem_->inBoard()) ++n;
  if (assistantDataItem_ && assistantDataItem_->inBoard()) ++n;
  if (n == inBoardMemCount_) return;
  inBoardMemCount_ = n;
  emit inBoardMemCountChanged();
}

void QLClassManCtlController::createCourseMemberDataItem(int64_t uid) {
  const bool self = uid == QLAccount::instance()->uid();
  const QString text = QString::number(uid);
  auto s = session();
  QLUserDataItem* item = nullptr;
  if (uid == s->teacherUid()) {
    if (!teacherDataItem_) {
      if (self && currentUserDataItem_) {
        setTeacherDataItem(currentUserDataItem_);
      } else {
        if (self) LOGFMTE("create  teacher data item(myself), but current user is null");
        setTeacherDataItem(new QLUserDataItem(QLUserDataItem::ROLE_TEACHER, this));
      }
      connectMemberSignals(teacherDataItem_);
    }
    item = teacherDataItem_;
    item->setUid(text);
  } else if (uid == s->assistUid()) {
    if (!assistantDataItem_) {
      if (self && currentUserDataItem_) {
        setAssistantDataItem(currentUserDataItem_);
      } else {
        if (self) LOGFMTE("create  assistant data item(myself), but current user is null");
        setAssistantDataItem(new QLUserDataItem(QLUserDataItem::ROLE_ASSISTANT, nullptr));
      }
      connectMemberSignals(assistantDataItem_);
    }
    item = assistantDataItem_;
    item->setUid(text);
  } else {
    item = findStudentByUid(text);
    if (!item) {
      if (self && currentUserDataItem_) {
        item = currentUserDataItem_;
      } else {
        if (self) LOGFMTE("create  student data item(myself), but current user is null");
        item = new QLUserDataItem(QLUserDataItem::ROLE_STUDENT, this);
      }
      connectMemberSignals(item);
      item->setUid(text);
      m_studentDataItemList.append(item);
      studentsListModel_.append(item);
    }
  }
  item->setJoinTime(static_cast<qint64>(QLServerClock::nowMs()));
  if (self && item != currentUserDataItem_) setCurrentUserDataItem(item);
  if (item->userRole() == QLUserDataItem::ROLE_STUDENT) emit studentInClassCountChanged();
  emit courseMemberJoined(item);
}

void QLClassManCtlController::loadCourseMemberInfo(const QString& uid) {
  const qint64 sid = sessionId();
  if (sid == -1) return;
  bool ok = false;
  const qint64 id = uid.toLongLong(&ok);
  if (!ok) return;
  QPointer<QLClassManCtlController> self(this);
  api()->requestClassroomMember(
      sid, id, [self, uid](int status, const std::shared_ptr<json>& data, int, int, const QVariantMap&) {
        if (!self) return;
        if (status != 200) {
          self->toast(tr("同步个人信息数据失败: %1").arg(status));
          return;
        }
        const json& rec = data ? *data : json::object();
        int64_t role = -1;
        if (!intOf(rec, "roleType", role) || role < 1 || role > 3) return;
        QLUserDataItem* item = self->findCourseMemberByUid(uid);
        if (!item) {
          if (role == QLUserDataItem::ROLE_TEACHER) {
            item = new QLUserDataItem(QLUserDataItem::ROLE_TEACHER, self);
            self->setTeacherDataItem(item);
          } else if (role == QLUserDataItem::ROLE_STUDENT) {
            item = new QLUserDataItem(QLUserDataItem::ROLE_STUDENT, self);
            self->m_studentDataItemList.append(item);
            self->studentsListModel_.append(item);
            emit self->studentInClassCountChanged();
          } else {
            item = new QLUserDataItem(QLUserDataItem::ROLE_ASSISTANT, nullptr);
            self->setAssistantDataItem(item);
          }
          item->setUid(uid);
          self->connectMemberSignals(item);
          emit self->courseMemberJoined(item);
        }
        if (rec.is_object()) {
          QString s;
          bool b = false;
          int64_t n = 0;
          if (boolOf(rec, "bannedCamera", b))
            item->setCameraState(b ? QLUserDataItem::CAMERA_OFF : QLUserDataItem::CAMERA_ON);
          if (textOf(rec, "nickname", s)) item->setName(s);
          if (boolOf(rec, "bannedMic", b)) item->setMicState(b ? QLUserDataItem::MIC_OFF : QLUserDataItem::MIC_ON);
          if (boolOf(rec, "brush", b)) item->setPaintAuth(b);
          if (boolOf(rec, "platForm", b)) item->setIsOnStage(b);
          item->setAvatarUrl(textOf(rec, "thumbnail", s) ? s : QString());
          if (item->userRole() == QLUserDataItem::ROLE_TEACHER) self->session()->setTeacherAvatarUrl(item->avatarUrl());
          if (intOf(rec, "cupCount", n)) item->setRewardCount(clampInt(n));
        }
        LOGFMTD("<debug mic state>: loadCourseMemberInfo, mic = %d", item->micState());
        self->processMediaDevice(item);
        emit self->memberDataChanged(item);
      });
}

void QLClassManCtlController::processMediaDevice(QLUserDataItem* item) {
  LOGFMTD("processMediaDevice fun in ");
  if (!item) return;
  LOGFMTD("in func processMediaDevice, uid = %lld", item->uid().toLongLong());
  if (!currentUserDataItem_ || item->uid() != currentUserDataItem_->uid()) return;
  if (allMuted_ && item->userRole() == QLUserDataItem::ROLE_STUDENT) item->setMicState(QLUserDataItem::MIC_OFF);
  const bool mic = micPrepared_.load();
  const bool camera = cameraPrepared_.load();
  if (auto cm = QLCallMgr::currentCallManager()) {
    if (camera) cm->setCameraOn(item->cameraState() == QLUserDataItem::CAMERA_ON);
    if (mic) {
      const int mute = item->micState() != QLUserDataItem::MIC_ON;
      LOGFMTD("<debug mic state>: before set sdk mic, mic = %d, mute = %d, uid = %lld", item->micState(), mute,
              item->uid().toLongLong());
      cm->setMute(mute);
      LOGFMTD("<debug mic state>: after set sdk mic, mic = %d, mute = %d, uid = %lld", item->micState(), mute,
              item->uid().toLongLong());
    }
  }
  // A device that failed to prepare is switched off through the guarded
  // operations, which tell the server.
  // Remembered, so that a device found later in class switches back on what
  // only the missing device switched off.
  if (!mic) {
    if (item->micState() == QLUserDataItem::MIC_ON) micOffForDevice_ = true;
    item->setMicState(QLUserDataItem::MIC_OFF);
    requestCtrlStuMicState(item->uid(), QLUserDataItem::MIC_OFF);
  }
  if (!camera) {
    if (item->cameraState() == QLUserDataItem::CAMERA_ON) cameraOffForDevice_ = true;
    item->setCameraState(QLUserDataItem::CAMERA_OFF);
    requestCtrlStuCameraState(item->uid(), QLUserDataItem::CAMERA_OFF);
  }
  if (!speakerPrepared_.load()) item->setSpeakerState(QLUserDataItem::SPEAKER_OFF);
}

// ---- The member list from the server

void QLClassManCtlController::handleMembersReply(int status, const json& data) {
  bool ok = status == 200;
  if (ok) {
    int64_t speaker = 0;
    session()->setSpeakerUid(intOf(data, "speaker", speaker) ? speaker : 0);
    const json* teacher = field(data, "teacher");
    int64_t uid = 0;
    if (teacher && teacher->is_object() && intOf(*teacher, "uid", uid) && hasCallMember(uid)) {
      if (teacherDataItem_) {
        fillFromList(*teacherDataItem_, *teacher, Fill::Teacher);
        session()->setTeacherAvatarUrl(teacherDataItem_->avatarUrl());
        LOGFMTD("<debug mic state> in refreshCourseMembers func teacher  before call processMediaDevice");
        processMediaDevice(teacherDataItem_);
        emit memberDataChanged(teacherDataItem_);
      } else {
        LOGFMTE("teacher data item is null, uid = %lld", ll(uid));
      }
    }
    const json* assistant = field(data, "assistant");
    if (assistant && assistant->is_object() && intOf(*assistant, "uid", uid) && hasCallMember(uid)) {
      if (assistantDataItem_) {
        fillFromList(*assistantDataItem_, *assistant, Fill::Assistant);
        processMediaDevice(assistantDataItem_);
        emit memberDataChanged(assistantDataItem_);
      } else {
        LOGFMTE("assistant data item is null, uid = %lld", ll(uid));
      }
    }
    const json* members = field(data, "members");
    if (members && members->is_array()) {
      for (const json& m : *members) {
        if (!m.is_object() || !intOf(m, "uid", uid) || !hasCallMember(uid)) continue;
        QLUserDataItem* item = findStudentInListByUid(uid);
        if (!item) {
          LOGFMTE("student data item is null, uid = %lld", ll(uid));
          continue;
        }
        fillFromList(*item, m, Fill::Student);
        LOGFMTD("<debug mic state> in refreshCourseMembers func student  before call processMediaDevice");
        processMediaDevice(item);
        emit memberDataChanged(item);
      }
    } else if (members) {
      logWrongType("members");
    }
  } else {
    toast(tr("更新课堂成员列表失败: %1").arg(status));
  }
  if (!stageMemberUids_.isEmpty()) emit stageMembersRefreshed(stageMemberUids_, QLEnum::StageRefreshPushBack);
  if (firstCourseMemberUidCopy().isEmpty()) {
    int64_t first = -1;
    {
      std::lock_guard<std::mutex> lk(callMembersMutex_);
      if (!m_courseMembersList.empty()) first = m_courseMembersList.front();
    }
    const QString text = QString::number(first);
    emit firstCourseMemberOccured(text);
    setFirstCourseMemberUid(text);
  }
  emit courseDataReady(ok);
  appController_->setJoiningClassFlowStatus(QLEnum::JoiningIdle);
  appController_->notifyJoinClassFlowResult(QLEnum::JoiningRetOk, QStringLiteral("join class flow success"));
  appController_->setIsJoining(false);
}

void QLClassManCtlController::requestTeacherProfile() {
  const qint64 teacher = session()->teacherUid();
  if (hasCallMember(teacher)) return;
  QPointer<QLClassManCtlController> self(this);
  api()->requestUserProfiles(QString::number(teacher), [self](int status, const std::shared_ptr<json>& data, int, int) {
    if (!self || status != 200 || !data) return;
    const json* list = field(*data, "data");
    if (!list || !list->is_array() || list->empty()) return;
    QString url;
    textOf((*list)[0], "url", url);
    self->session()->setTeacherAvatarUrl(url);
  });
}

// ---- Call members

void QLClassManCtlController::handleMembersJoined(std::vector<int64_t> memberList, int64_t sid) {
  LOGFMTI("handleMembersJoined memberList size = %d, sessionId = %lld", static_cast<int>(memberList.size()), ll(sid));
  const int64_t me = QLAccount::instance()->uid();
  bool stageJoined = false;
  for (int64_t uid : memberList) {
    bool added = false;
    {
      std::lock_guard<std::mutex> lk(callMembersMutex_);
      if (std::find(m_courseMembersList.begin(), m_courseMembersList.end(), uid) == m_courseMembersList.end()) {
        m_courseMembersList.push_back(uid);
        added = true;
      }
    }
    if (added) {
      if (isShareScreenUid(uid)) {
        LOGFMTD("QLClassManCtlController::processShareScreenJoin ");
        shareScreenDataItem_->setUid(QString::number(uid));
        shareScreenDataItem_->setIsOnStage(true);
        setHasShareScreen(true);
        switchRecordCaptureTarget(false);
      } else {
        createCourseMemberDataItem(uid);
      }
      if (stageMemberUids_.contains(QString::number(uid))) stageJoined = true;
    }
  }
  // Members who join while this client shares its screen learn whether the
  // seat area is shown on it.
  QLScreenShareController* share = appController_->screenShareController();
  if (classroomIsRunning_ && share && share->isStartBySelf()) {
    for (int64_t uid : memberList) {
      if (uid == me) continue;
      const std::string body = packSeatAreaInDesktopProtocol(seatAreaInDesktopVisible_, true);
      if (!body.empty()) QLWebNativeProtocol::sendProtocol(QString::fromStdString(body));
    }
  }
  const bool mine = std::find(memberList.begin(), memberList.end(), me) != memberList.end();
  if (mine && !membersRefreshed_) {
    membersRefreshed_ = true;
    refreshCourseMembers();
  } else {
    for (int64_t uid : memberList)
      if (!isShareScreenUid(uid)) loadCourseMemberInfo(QString::number(uid));
  }
  recountMembers();
  if (stageJoined) refreshStageMemberListModel();
}

void QLClassManCtlController::handleMembersLeaved(std::vector<int64_t> memberList, int64_t sid) {
  LOGFMTI("handleMembersLeaved size = %d, sessionId = %lld", static_cast<int>(memberList.size()), ll(sid));
  bool stageLeft = false;
  for (int64_t uid : memberList) {
    {
      std::lock_guard<std::mutex> lk(callMembersMutex_);
      const auto it = std::find(m_courseMembersList.begin(), m_courseMembersList.end(), uid);
      if (it != m_courseMembersList.end()) m_courseMembersList.erase(it);
    }
    if (stageMemberUids_.contains(QString::number(uid))) stageLeft = true;
    if (isShareScreenUid(uid)) {
      setHasShareScreen(false);
      shareScreenDataItem_->setUid(QString());
      shareScreenDataItem_->setIsOnStage(false);
      QLSettings::instance()->environmentConfig()->setShareScreenMute(true);
      QLScreenShareController* share = appController_->screenShareController();
      if (share && share->isStartBySelf()) share->stopScreenShare();
      switchRecordCaptureTarget(true);
    }
  }
  for (int64_t uid : memberList) {
    const QString text = QString::number(uid);
    if (QLUserDataItem* item = findStudentByUid(text)) {
      item->setIsOnStage(false);
      item->setHandup(false);
      item->setInBoard(false);
      emit courseMemberWillLeaved(item);
      if (item == currentUserDataItem_) setCurrentUserDataItem(nullptr);
      const int row = studentsListModel_.indexOf(item);
      if (row >= 0) studentsListModel_.remove(row);
      const int hand = handupStudentsListModel_.indexOf(item);
      if (hand >= 0) handupStudentsListModel_.remove(hand);
      m_studentDataItemList.removeAll(item);
      item->deleteLater();
    }
    if (teacherDataItem_ && teacherDataItem_->uid() == text) {
      QLUserDataItem* item = teacherDataItem_;
      item->setIsOnStage(false);
      item->setInBoard(false);
      emit courseMemberWillLeaved(item);
      if (item == currentUserDataItem_) setCurrentUserDataItem(nullptr);
      item->deleteLater();
      teacherDataItem_ = nullptr;
      emit teacherDataItemChanged();
    }
    if (assistantDataItem_ && assistantDataItem_->uid() == text) {
      QLUserDataItem* item = assistantDataItem_;
      item->setIsOnStage(false);
      item->setInBoard(false);
      emit courseMemberWillLeaved(item);
      if (item == currentUserDataItem_) setCurrentUserDataItem(nullptr);
      item->deleteLater();
      assistantDataItem_ = nullptr;
      emit assistDataItemChanged();
    }
    emit studentInClassCountChanged();
  }
  QString first;
  {
    std::lock_guard<std::mutex> lk(callMembersMutex_);
    if (!m_courseMembersList.empty()) first = QString::number(m_courseMembersList.front());
  }
  if (!first.isEmpty()) setFirstCourseMemberUid(first);
  const int64_t me = QLAccount::instance()->uid();
  if (std::find(memberList.begin(), memberList.end(), me) != memberList.end()) {
    LOGFMTW("receive sdk callback members receive, and the memeber is myself");
    QLCallMgr::instance()->hangup();
  }
  recountMembers();
  handupStuCount_ = handupStudentsListModel_.count();
  if (stageLeft) refreshStageMemberListModel();
}

void QLClassManCtlController::clearCourseData() {
  setCurrentUserDataItem(nullptr);
  setFirstCourseMemberUid(QString());
  courseDataItem_->setValid(false);
  {
    std::lock_guard<std::mutex> lk(callMembersMutex_);
    m_courseMembersList.clear();
  }
  stageMemberUids_.clear();
  stageMemberListModel_.clear();
  handupStudentsListModel_.clear();
  handupStuCount_ = 0;
  studentsListModel_.clear();
  for (QLUserDataItem* item : m_studentDataItemList) item->deleteLater();
  m_studentDataItemList.clear();
  QLUserDataItem* teacher = teacherDataItem_;
  if (teacher) teacher->deleteLater();
  teacherDataItem_ = nullptr;
  emit teacherDataItemChanged();
  // The assistant may also be the teacher item after a hand-over.
  if (assistantDataItem_ && assistantDataItem_ != teacher) assistantDataItem_->deleteLater();
  assistantDataItem_ = nullptr;
  emit assistDataItemChanged();
  recountMembers();
  membersRefreshed_ = false;
  setHasShareScreen(false);
  shareScreenDataItem_->setUid(QString());
  callStatusDataItem_->reset();
  emit studentInClassCountChanged();
  setClassroomIsRunning(false);
}

// ---- The member panel

void QLClassManCtlController::resetStudentsModel(const QList<QLUserDataItem*>& items) {
  QList<QObject*> objects;
  objects.reserve(items.size());
  for (QLUserDataItem* i : items) objects.append(i);
  studentsListModel_.resetObjectList(objects);
}

void QLClassManCtlController::searchInClassStudents(const QString& key) {
  if (key.trimmed().isEmpty()) {
    if (studentsListModel_.count() != m_studentDataItemList.size()) resetStudentsModel(m_studentDataItemList);
    return;
  }
  QList<QLUserDataItem*> found;
  for (QLUserDataItem* item : m_studentDataItemList)
    if (item->name().contains(key, Qt::CaseInsensitive)) found.append(item);
  resetStudentsModel(found);
}

void QLClassManCtlController::orderInClassStudents(int orderBy, int orderType) {
  QList<QLUserDataItem*> copy = m_studentDataItemList;
  auto keyed = [orderBy](const QLUserDataItem* a, const QLUserDataItem* b) -> int {
    auto cmp = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
    switch (orderBy) {
      case ORDER_BY_NAME:
        return cmp(a->name().compare(b->name(), Qt::CaseSensitive), 0);
      case ORDER_BY_UPDOWN:
        return cmp(a->isOnStage(), b->isOnStage());
      case ORDER_BY_PAINT_AUTH:
        return cmp(a->paintAuth(), b->paintAuth());
      case ORDER_BY_MIC:
        return cmp(a->micState(), b->micState());
      case ORDER_BY_CAMERA:
        return cmp(a->cameraState(), b->cameraState());
      case ORDER_BY_REWARDCOUNT:
        return cmp(a->rewardCount(), b->rewardCount());
      case ORDER_BY_HANDUP:
        return cmp(a->handup(), b->handup());
      default:
        return 0;
    }
  };
  const bool ascending = orderType == ORDER_ASC;
  std::stable_sort(copy.begin(), copy.end(), [&](const QLUserDataItem* a, const QLUserDataItem* b) {
    const int c = keyed(a, b);
    return ascending ? c < 0 : c > 0;
  });
  resetStudentsModel(copy);
}

bool QLClassManCtlController::userRolesAllowed(const std::vector<int>& roles) const {
  const int role = currentUserRole();
  return std::find(roles.begin(), roles.end(), role) != roles.end();
}

void QLClassManCtlController::updateMembersInSubClassroom(const QStringList& uids) {
  const QString self = currentUserDataItem_ ? currentUserDataItem_->uid() : QString();
  QStringList outside;
  QList<QLUserDataItem*> all = m_studentDataItemList;
  if (teacherDataItem_) all.append(teacherDataItem_);
  if (assistantDataItem_ && assistantDataItem_ != teacherDataItem_) all.append(assistantDataItem_);
  for (QLUserDataItem* item : all) {
    const bool in = uids.contains(item->uid());
    item->setInSubClassroom(in);
    if (!in && item->isOnStage()) outside.append(item->uid());
  }
  QStringList accept = uids.contains(self) ? uids : outside;
  accept.removeOne(self);
  auto cm = std::dynamic_pointer_cast<ZRMCallManager>(QLCallMgr::currentCallManager());
  int count = 0;
  audioLimited_ = !uids.isEmpty();
  audioAcceptList_.clear();
  if (uids.isEmpty()) {
    if (cm) cm->setAudioAcceptList(nullptr, 0);
  } else {
    std::vector<int64_t> ids;
    for (const QString& u : accept) {
      bool ok = false;
      const qint64 v = u.toLongLong(&ok);
      if (ok) {
        ids.push_back(v);
        audioAcceptList_.append(u);
      }
    }
    count = static_cast<int>(ids.size());
    // An empty list is a real list (nobody is heard), not "no list".
    static const int64_t kNone = 0;
    if (cm) cm->setAudioAcceptList(ids.empty() ? &kNone : ids.data(), count);
  }
  LOGFMTD("QLClassManCtlController setAudioAcceptList length: %d", count);
}
