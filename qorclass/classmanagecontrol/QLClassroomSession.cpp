#include "qorclass/classmanagecontrol/QLClassroomSession.h"

#include <QtQml>
#include <nlohmann/json.hpp>

QLClassroomSession::QLClassroomSession(QObject* parent) : QObject(parent) {}

void QLClassroomSession::registerQmlType() {
  qmlRegisterUncreatableType<QLClassroomSession>("QLAppController", 1, 0, "QLClassroomSession",
                                                 QStringLiteral("owned by the application controller"));
}

template <typename T, typename Signal>
void QLClassroomSession::setAtomic(std::atomic<T>& field, T v, Signal signal) {
  if (field.load() == v) return;
  if (field.exchange(v) == v) return;
  emit(this->*signal)();
}

template <typename T, typename Signal>
void QLClassroomSession::setLocked(T& field, const T& v, Signal signal) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (field == v) return;
    field = v;
  }
  emit(this->*signal)();
}

QString QLClassroomSession::textOf(const QString& field) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return field;
}

QString QLClassroomSession::classroomName() const { return textOf(classroomName_); }
QString QLClassroomSession::courseName() const { return textOf(courseName_); }
QString QLClassroomSession::lessonId() const { return textOf(lessonId_); }
QString QLClassroomSession::schoolId() const { return textOf(schoolId_); }
QString QLClassroomSession::liveRoomId() const { return textOf(liveRoomId_); }
QString QLClassroomSession::chatGroupId() const { return textOf(chatGroupId_); }
QString QLClassroomSession::classroomUrl() const { return textOf(classroomUrl_); }
QString QLClassroomSession::teacherAvatarUrl() const { return textOf(teacherAvatarUrl_); }

qint64 QLClassroomSession::startTime() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return startTime_;
}

QVariant QLClassroomSession::extraParam(const QString& key, const QVariant& defaultValue) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return extra_.value(key, defaultValue);
}

QString QLClassroomSession::formatClassroomNumString() const {
  const QString digits = classroomNumString();
  QString out;
  for (int i = 0; i < digits.size(); ++i) {
    if (i != 0 && i % 3 == 0) out += QLatin1Char(' ');
    out += digits.at(i);
  }
  return out;
}

QString QLClassroomSession::speakerUidString() const {
  const qint64 uid = speakerUid();
  return uid == 0 ? QString() : QString::number(uid);
}

int QLClassroomSession::getGadgetRecoverCount(int nType) const {
  const auto it = gadgetRecover_.constFind(nType);
  return it == gadgetRecover_.constEnd() ? 0 : it->size();
}

qint64 QLClassroomSession::getGadgetRecoverWid(int nType) {
  auto it = gadgetRecover_.find(nType);
  if (it == gadgetRecover_.end() || it->isEmpty()) return 0;
  return it->takeLast();
}

void QLClassroomSession::setGadgetRecoverMap(const GadgetRecoverMap& map) { gadgetRecover_ = map; }

void QLClassroomSession::setPendingAuditMembersData(std::shared_ptr<nlohmann::json> data) {
  if (data == pendingAudit_) return;
  pendingAudit_ = std::move(data);
  emit pendingAuditMembersDataChanged();
}

void QLClassroomSession::setSessionId(qint64 v) { setAtomic(sessionId_, v, &QLClassroomSession::sessionIdChanged); }
void QLClassroomSession::setClassroomNum(qint64 v) {
  setAtomic(classroomNum_, v, &QLClassroomSession::classroomNumChanged);
}
void QLClassroomSession::setTeacherUid(qint64 v) { setAtomic(teacherUid_, v, &QLClassroomSession::teacherUidChanged); }
void QLClassroomSession::setAssistUid(qint64 v) { setAtomic(assistUid_, v, &QLClassroomSession::assistUidChanged); }
void QLClassroomSession::setTargetSessionId(qint64 v) {
  setAtomic(targetSessionId_, v, &QLClassroomSession::targetSessionIdChanged);
}
void QLClassroomSession::setStartTime(qint64 v) { setLocked(startTime_, v, &QLClassroomSession::startTimeChanged); }

void QLClassroomSession::setSpeakerUid(qint64 v) {
  if (speakerUid_.load() == v) return;
  speakerUid_.store(v);
  const bool has = v != 0;
  if (hasSpeaker_.exchange(has) != has) emit hasSpeakerChanged();
  emit speakerUidChanged();
}

void QLClassroomSession::setIsTrialClassroom(bool v) {
  setAtomic(isTrialClassroom_, v, &QLClassroomSession::isTrialClassroomChanged);
}
void QLClassroomSession::setAllowInvite(bool v) { setAtomic(allowInvite_, v, &QLClassroomSession::allowInviteChanged); }
void QLClassroomSession::setShowInvite(bool v) { setAtomic(showInvite_, v, &QLClassroomSession::showInviteChanged); }
void QLClassroomSession::setMusicModeOn(bool v) { setAtomic(musicModeOn_, v, &QLClassroomSession::musicModeOnChanged); }
void QLClassroomSession::setHasAudit(bool v) { setAtomic(hasAudit_, v, &QLClassroomSession::hasAuditChanged); }
void QLClassroomSession::setAuditSwitch(bool v) { setAtomic(auditSwitch_, v, &QLClassroomSession::auditSwitchChanged); }
void QLClassroomSession::setSubERUratio(int v) { setAtomic(subERUratio_, v, &QLClassroomSession::subERUratioChanged); }
void QLClassroomSession::setMaxBoardVideoNum(int v) {
  setAtomic(maxBoardVideoNum_, v, &QLClassroomSession::maxBoardVieoNumChanged);
}
void QLClassroomSession::setShareBitrate(int v) {
  setAtomic(shareBitrate_, v, &QLClassroomSession::shareBitrateChanged);
}
void QLClassroomSession::setClassroomType(int v) {
  setAtomic(classroomType_, v, &QLClassroomSession::classroomTypeChanged);
}

void QLClassroomSession::setClassroomName(const QString& v) {
  setLocked(classroomName_, v, &QLClassroomSession::classroomNameChanged);
}
void QLClassroomSession::setCourseName(const QString& v) {
  std::lock_guard<std::mutex> lock(mutex_);
  courseName_ = v;
}
void QLClassroomSession::setLessonId(const QString& v) { setLocked(lessonId_, v, &QLClassroomSession::lessonIdChanged); }
void QLClassroomSession::setSchoolId(const QString& v) { setLocked(schoolId_, v, &QLClassroomSession::schoolIdChanged); }
void QLClassroomSession::setLiveRoomId(const QString& v) {
  setLocked(liveRoomId_, v, &QLClassroomSession::liveRoomIdChanged);
}
void QLClassroomSession::setChatGroupId(const QString& v) {
  setLocked(chatGroupId_, v, &QLClassroomSession::chatGroupIdChanged);
}
void QLClassroomSession::setClassroomUrl(const QString& v) {
  setLocked(classroomUrl_, v, &QLClassroomSession::classroomUrlChanged);
}
void QLClassroomSession::setTeacherAvatarUrl(const QString& v) {
  setLocked(teacherAvatarUrl_, v, &QLClassroomSession::teacherAvatarUrlChanged);
}

void QLClassroomSession::setExtraParam(const QString& key, const QVariant& value) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    extra_.insert(key, value);
  }
  emit extraParamChanged(key);
}

void QLClassroomSession::reset() {
  if (!dirty_.exchange(true)) emit dirtyChanged();
  setClassroomName(QString());
  setCourseName(QString());
  setSessionId(-1);
  setLessonId(QString());
  setIsTrialClassroom(false);
  setClassroomNum(-1);
  setAtomic(classroomLayout_, static_cast<int>(QLEnum::CLayoytHorizontal), &QLClassroomSession::classroomLayoutChanged);
  setSchoolId(QString());
  setAllowInvite(false);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    extra_.clear();
  }
  setLiveRoomId(QString());
  setChatGroupId(QString());
  setSubERUratio(0);
  gadgetRecover_.clear();
  if (speakerUid_.load() != 0) setSpeakerUid(0);
  setMaxBoardVideoNum(0);
  setShareBitrate(0);
  setClassroomUrl(QString());
  setTargetSessionId(0);
  if (pendingAudit_) {
    pendingAudit_.reset();
    emit pendingAuditMembersDataChanged();
  }
  setTeacherUid(-1);
  setAssistUid(-1);
}
