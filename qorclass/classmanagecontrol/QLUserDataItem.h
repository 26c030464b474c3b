#pragma once
// One person in the class (or the shared screen) for QML: read-only
// properties whose setters store and notify only on change.
#include <QObject>
#include <QString>

class QLUserDataItem : public QObject {
  Q_OBJECT
  Q_PROPERTY(int userRole READ userRole NOTIFY userRoleChanged)
  Q_PROPERTY(QString name READ name NOTIFY nameChanged)
  Q_PROPERTY(QString uid READ uid NOTIFY uidChanged)
  Q_PROPERTY(int micState READ micState NOTIFY micStateChanged)
  Q_PROPERTY(int cameraState READ cameraState NOTIFY cameraStateChanged)
  Q_PROPERTY(bool inBoard READ inBoard NOTIFY inBoardChanged)
  Q_PROPERTY(bool isOnStage READ isOnStage NOTIFY isOnstateChanged)
  Q_PROPERTY(bool paintAuth READ paintAuth NOTIFY paintAuthChanged)
  Q_PROPERTY(int speakerState READ speakerState NOTIFY speakerStateChanged)
  Q_PROPERTY(int stageRefreshStrategy READ stageRefreshStrategy NOTIFY stageRefreshStrategyChanged)
  Q_PROPERTY(QString avatarUrl READ avatarUrl NOTIFY avatarUrlChanged)
  Q_PROPERTY(int seatAreaUserState READ seatAreaUserState NOTIFY seatAreaUserStateChanged)
  Q_PROPERTY(QString joinTimeString READ joinTimeString NOTIFY joinTimeChanged)
  Q_PROPERTY(bool allowSelfOperaMic READ allowSelfOperaMic NOTIFY allowSelfOperaMicChanged)
  Q_PROPERTY(int rewardCount READ rewardCount NOTIFY rewardCountChanged)
  Q_PROPERTY(bool handup READ handup NOTIFY handupChanged)
  Q_PROPERTY(bool inClass READ inClass NOTIFY inClassChanged)
  Q_PROPERTY(bool inSubClassroom READ inSubClassroom NOTIFY inSubClassroomChanged)

 public:
  enum UserRole { ROLE_UNKNOW = -1, ROLE_TEACHER = 1, ROLE_STUDENT = 2, ROLE_ASSISTANT = 3, ROLE_SHARESCREEN = 99 };
  Q_ENUM(UserRole)
  enum MicState { MIC_NONE = -1, MIC_OFF = 0, MIC_ON = 1 };
  Q_ENUM(MicState)
  enum CameraState { CAMERA_NONE = -1, CAMERA_OFF = 0, CAMERA_ON = 1 };
  Q_ENUM(CameraState)
  enum SpeakerState { SPEAKER_NONE = -1, SPEAKER_OFF = 0, SPEAKER_ON = 1 };
  Q_ENUM(SpeakerState)

  // Roles outside UserRole are kept as given; callers treat them as unknown.
  explicit QLUserDataItem(int role, QObject* parent = nullptr);

  int userRole() const { return userRole_; }
  QString name() const { return name_; }
  QString uid() const { return uid_; }
  int micState() const { return micState_; }
  int cameraState() const { return cameraState_; }
  bool inBoard() const { return inBoard_; }
  bool isOnStage() const { return isOnStage_; }
  bool paintAuth() const { return paintAuth_; }
  int speakerState() const { return speakerState_; }
  int stageRefreshStrategy() const { return stageRefreshStrategy_; }
  QString avatarUrl() const { return avatarUrl_; }
  int seatAreaUserState() const { return seatAreaUserState_; }
  qint64 joinTime() const { return joinTime_; }
  QString joinTimeString() const { return QString::number(joinTime_); }
  bool allowSelfOperaMic() const { return allowSelfOperaMic_; }
  int rewardCount() const { return rewardCount_; }
  bool handup() const { return handup_; }
  bool inClass() const { return inClass_; }
  bool inSubClassroom() const { return inSubClassroom_; }

  void setUserRole(int v);
  void setName(const QString& v);
  void setUid(const QString& v);
  void setMicState(int v);
  void setCameraState(int v);
  void setInBoard(bool v);
  void setIsOnStage(bool v);
  void setPaintAuth(bool v);
  void setSpeakerState(int v);
  void setStageRefreshStrategy(int v);
  void setAvatarUrl(const QString& v);
  void setJoinTime(qint64 v);
  void setAllowSelfOperaMic(bool v);
  void setRewardCount(int v);
  void setHandup(bool v);
  void setInSubClassroom(bool v);

 signals:
  void userRoleChanged();
  void nameChanged();
  void uidChanged();
  void micStateChanged();
  void cameraStateChanged();
  void inBoardChanged();
  void isOnstateChanged();
  void paintAuthChanged();
  void speakerStateChanged();
  void stageRefreshStrategyChanged();
  void avatarUrlChanged();
  void seatAreaUserStateChanged();
  void joinTimeChanged();
  void allowSelfOperaMicChanged();
  void rewardCountChanged();
  void handupChanged();
  void inClassChanged();
  void inSubClassroomChanged();

 private:
  template <typename T>
  void assign(T& field, const T& v, void (QLUserDataItem::*signal)());

  int userRole_;
  QString name_;
  QString uid_;
  int micState_ = MIC_NONE;
  int cameraState_ = CAMERA_NONE;
  bool inBoard_ = false;
  bool isOnStage_ = false;
  bool paintAuth_ = false;
  int speakerState_ = SPEAKER_ON;
  int stageRefreshStrategy_ = 2;  // push back
  QString avatarUrl_;
  // Nothing changes it; QML reads a ready seat.
  int seatAreaUserState_ = 0;
  qint64 joinTime_ = 0;
  bool allowSelfOperaMic_ = true;
  int rewardCount_ = 0;
  bool handup_ = false;
  bool inClass_ = false;
  bool inSubClassroom_ = false;
};

// The current class's description for QML.
class QLCourseDataItem : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool valid READ valid NOTIFY validChanged)
  Q_PROPERTY(QString teacherUid READ teacherUid NOTIFY teacherUidChanged)
  Q_PROPERTY(QString name READ name NOTIFY nameChanged)
  Q_PROPERTY(QString creatorName READ creatorName NOTIFY creatorNameChanged)
  Q_PROPERTY(qlonglong readyTime READ readyTime NOTIFY readyTimeChanged)
  Q_PROPERTY(qlonglong extraTime READ extraTime NOTIFY extraTimeChanged)
  Q_PROPERTY(int attendStuCount READ attendStuCount NOTIFY attendStuCountChanged)
  Q_PROPERTY(qlonglong startTime READ startTime NOTIFY startTimeChanged)
  Q_PROPERTY(qlonglong endTime READ endTime NOTIFY endTimeChanged)
  Q_PROPERTY(QString resolutionType READ resolutionType NOTIFY resolutionTypeChanged)
  Q_PROPERTY(int bitrate READ bitrate NOTIFY bitrateChanged)
  Q_PROPERTY(QString decodeMode READ decodeMode NOTIFY decodeModeChanged)
  Q_PROPERTY(QString classroomName READ classroomName NOTIFY classroomNameChanged)
  Q_PROPERTY(int platformCount READ platformCount NOTIFY platformCountChanged)
  Q_PROPERTY(bool picMonitorEnable READ picMonitorEnable NOTIFY picMonitorEnableChanged)
  Q_PROPERTY(int recordType READ recordType NOTIFY recordTypeChanged)
  Q_PROPERTY(int carouselInterval READ carouselInterval NOTIFY carouselIntervalChanged)
  Q_PROPERTY(bool carouselSwitch READ carouselSwitch NOTIFY carouselSwitchChanged)
  Q_PROPERTY(bool carouselStartBySelf READ carouselStartBySelf NOTIFY carouselStartBySelfChanged)
  Q_PROPERTY(QString carouselStartUid READ carouselStartUid NOTIFY carouselStartUidChanged)

 public:
  enum RecordType { RECORD_NONE = 1, RECORD_QUICK = 2, RECORD_480P = 3, RECORD_720P = 4 };
  Q_ENUM(RecordType)

  explicit QLCourseDataItem(QObject* parent = nullptr);

  bool valid() const { return valid_; }
  QString teacherUid() const { return teacherUid_; }
  QString name() const { return name_; }
  QString creatorName() const { return creatorName_; }
  qlonglong readyTime() const { return readyTime_; }
  qlonglong extraTime() const { return extraTime_; }
  int attendStuCount() const { return attendStuCount_; }
  qlonglong startTime() const { return startTime_; }
  qlonglong endTime() const { return endTime_; }
  QString resolutionType() const { return resolutionType_; }
  int bitrate() const { return bitrate_; }
  QString decodeMode() const { return decodeMode_; }
  QString classroomName() const { return classroomName_; }
  int platformCount() const { return platformCount_; }
  bool picMonitorEnable() const { return picMonitorEnable_; }
  int recordType() const { return recordType_; }
  int carouselInterval() const { return carouselInterval_; }
  bool carouselSwitch() const { return carouselSwitch_; }
  bool carouselStartBySelf() const { return carouselStartBySelf_; }
  QString carouselStartUid() const { return carouselStartUid_; }

  // Invalidating brings every field but carouselInterval to its empty value.
  void setValid(bool v);
  void setTeacherUid(const QString& v);
  void setName(const QString& v);
  void setCreatorName(const QString& v);
  void setReadyTime(qint64 v);
  void setExtraTime(qint64 v);
  void setAttendStuCount(int v);
  void setStartTime(qint64 v);
  void setEndTime(qint64 v);
  void setResolutionType(const QString& v);
  void setBitrate(int v);
  void setDecodeMode(const QString& v);
  void setClassroomName(const QString& v);
  void setPlatformCount(int v);
  void setPicMonitorEnable(bool v);
  void setRecordType(int v);
  void setCarouselInterval(int v);
  void setCarouselSwitch(bool v);
  void setCarouselStartUid(const QString& v);

 signals:
  void validChanged();
  void teacherUidChanged();
  void nameChanged();
  void creatorNameChanged();
  void readyTimeChanged();
  void extraTimeChanged();
  void attendStuCountChanged();
  void startTimeChanged();
  void endTimeChanged();
  void resolutionTypeChanged();
  void bitrateChanged();
  void decodeModeChanged();
  void classroomNameChanged();
  void platformCountChanged();
  void picMonitorEnableChanged();
  void recordTypeChanged();
  void carouselIntervalChanged();
  void carouselSwitchChanged();
  void carouselStartBySelfChanged();
  void carouselStartUidChanged();

 private:
  template <typename T>
  void assign(T& field, const T& v, void (QLCourseDataItem::*signal)());
  void setCarouselStartBySelf(bool v);

  bool valid_ = false;
  QString teacherUid_;
  QString name_;
  QString creatorName_;
  qint64 readyTime_ = 0;
  qint64 extraTime_ = 0;
  int attendStuCount_ = 0;
  qint64 startTime_ = 0;
  qint64 endTime_ = 0;
  QString resolutionType_;
  int bitrate_ = 0;
  QString decodeMode_;
  QString classroomName_;
  int platformCount_ = 7;  // one teacher and six students
  bool picMonitorEnable_ = false;
  int recordType_ = RECORD_NONE;
  int carouselInterval_ = 30;  // seconds, until the class data set it
  bool carouselSwitch_ = false;
  bool carouselStartBySelf_ = false;
  QString carouselStartUid_;
};
