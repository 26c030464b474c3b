#include "qorclass/classmanagecontrol/QLUserDataItem.h"

#include "platform/log4z/log4z.h"

template <typename T>
void QLUserDataItem::assign(T& field, const T& v, void (QLUserDataItem::*signal)()) {
  if (field == v) return;
  field = v;
  emit(this->*signal)();
}

QLUserDataItem::QLUserDataItem(int role, QObject* parent) : QObject(parent), userRole_(role) {
  if (role == ROLE_TEACHER || role == ROLE_ASSISTANT) {
    setPaintAuth(true);
  } else if (role == ROLE_SHARESCREEN) {
    setName(tr("共享屏幕"));
    setCameraState(CAMERA_ON);
  }
}

void QLUserDataItem::setUserRole(int v) { assign(userRole_, v, &QLUserDataItem::userRoleChanged); }
void QLUserDataItem::setName(const QString& v) { assign(name_, v, &QLUserDataItem::nameChanged); }
void QLUserDataItem::setUid(const QString& v) { assign(uid_, v, &QLUserDataItem::uidChanged); }
void QLUserDataItem::setMicState(int v) {
  LOGFMTD("<debug mic state>: setMicState state = %d, m_micState = %d, uid = %lld", v, micState_,
          static_cast<long long>(uid_.toLongLong()));
  assign(micState_, v, &QLUserDataItem::micStateChanged);
}
void QLUserDataItem::setCameraState(int v) { assign(cameraState_, v, &QLUserDataItem::cameraStateChanged); }
void QLUserDataItem::setInBoard(bool v) { assign(inBoard_, v, &QLUserDataItem::inBoardChanged); }
void QLUserDataItem::setIsOnStage(bool v) { assign(isOnStage_, v, &QLUserDataItem::isOnstateChanged); }
void QLUserDataItem::setPaintAuth(bool v) { assign(paintAuth_, v, &QLUserDataItem::paintAuthChanged); }
void QLUserDataItem::setSpeakerState(int v) { assign(speakerState_, v, &QLUserDataItem::speakerStateChanged); }
void QLUserDataItem::setStageRefreshStrategy(int v) {
  assign(stageRefreshStrategy_, v, &QLUserDataItem::stageRefreshStrategyChanged);
}
void QLUserDataItem::setAvatarUrl(const QString& v) { assign(avatarUrl_, v, &QLUserDataItem::avatarUrlChanged); }
void QLUserDataItem::setJoinTime(qint64 v) { assign(joinTime_, v, &QLUserDataItem::joinTimeChanged); }
void QLUserDataItem::setAllowSelfOperaMic(bool v) {
  assign(allowSelfOperaMic_, v, &QLUserDataItem::allowSelfOperaMicChanged);
}
void QLUserDataItem::setRewardCount(int v) { assign(rewardCount_, v, &QLUserDataItem::rewardCountChanged); }
void QLUserDataItem::setHandup(bool v) { assign(handup_, v, &QLUserDataItem::handupChanged); }
void QLUserDataItem::setInSubClassroom(bool v) { assign(inSubClassroom_, v, &QLUserDataItem::inSubClassroomChanged); }

// ---- QLCourseDataItem

template <typename T>
void QLCourseDataItem::assign(T& field, const T& v, void (QLCourseDataItem::*signal)()) {
  if (field == v) return;
  field = v;
  emit(this->*signal)();
}

QLCourseDataItem::QLCourseDataItem(QObject* parent) : QObject(parent) {}

void QLCourseDataItem::setValid(bool v) {
  if (valid_ == v) return;
  valid_ = v;
  emit validChanged();
  if (v) return;
  setTeacherUid(QString(""));
  setName(QString(""));
  setCreatorName(QString(""));
  setReadyTime(0);
  setExtraTime(0);
  setAttendStuCount(0);
  setStartTime(0);
  setEndTime(0);
  setResolutionType(QString(""));
  setBitrate(0);
  setDecodeMode(QString(""));
  setClassroomName(QString(""));
  setPlatformCount(0);
  setPicMonitorEnable(false);
  setRecordType(RECORD_NONE);
  setCarouselSwitch(false);
  setCarouselStartBySelf(false);
  setCarouselStartUid(QString(""));
}

void QLCourseDataItem::setTeacherUid(const QString& v) { assign(teacherUid_, v, &QLCourseDataItem::teacherUidChanged); }
void QLCourseDataItem::setName(const QString& v) { assign(name_, v, &QLCourseDataItem::nameChanged); }
void QLCourseDataItem::setCreatorName(const QString& v) {
  assign(creatorName_, v, &QLCourseDataItem::creatorNameChanged);
}
void QLCourseDataItem::setReadyTime(qint64 v) { assign(readyTime_, v, &QLCourseDataItem::readyTimeChanged); }
void QLCourseDataItem::setExtraTime(qint64 v) { assign(extraTime_, v, &QLCourseDataItem::extraTimeChanged); }
void QLCourseDataItem::setAttendStuCount(int v) {
  assign(attendStuCount_, v, &QLCourseDataItem::attendStuCountChanged);
}
void QLCourseDataItem::setStartTime(qint64 v) { assign(startTime_, v, &QLCourseDataItem::startTimeChanged); }
void QLCourseDataItem::setEndTime(qint64 v) { assign(endTime_, v, &QLCourseDataItem::endTimeChanged); }
void QLCourseDataItem::setResolutionType(const QString& v) {
  assign(resolutionType_, v, &QLCourseDataItem::resolutionTypeChanged);
}
void QLCourseDataItem::setBitrate(int v) { assign(bitrate_, v, &QLCourseDataItem::bitrateChanged); }
void QLCourseDataItem::setDecodeMode(const QString& v) { assign(decodeMode_, v, &QLCourseDataItem::decodeModeChanged); }
void QLCourseDataItem::setClassroomName(const QString& v) {
  assign(classroomName_, v, &QLCourseDataItem::classroomNameChanged);
}
void QLCourseDataItem::setPlatformCount(int v) { assign(platformCount_, v, &QLCourseDataItem::platformCountChanged); }
void QLCourseDataItem::setPicMonitorEnable(bool v) {
  assign(picMonitorEnable_, v, &QLCourseDataItem::picMonitorEnableChanged);
}
void QLCourseDataItem::setRecordType(int v) { assign(recordType_, v, &QLCourseDataItem::recordTypeChanged); }
void QLCourseDataItem::setCarouselInterval(int v) {
  assign(carouselInterval_, v, &QLCourseDataItem::carouselIntervalChanged);
}
void QLCourseDataItem::setCarouselSwitch(bool v) { assign(carouselSwitch_, v, &QLCourseDataItem::carouselSwitchChanged); }
void QLCourseDataItem::setCarouselStartBySelf(bool v) {
  assign(carouselStartBySelf_, v, &QLCourseDataItem::carouselStartBySelfChanged);
}
void QLCourseDataItem::setCarouselStartUid(const QString& v) {
  assign(carouselStartUid_, v, &QLCourseDataItem::carouselStartUidChanged);
}
