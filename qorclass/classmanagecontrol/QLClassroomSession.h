#pragma once
// The one record of the class the user is in now. Integers and flags are
// lock-free atomics readable from any thread; texts, the start time and the
// extra parameters are copied under the session mutex. Setters run on the
// GUI thread, compare, store, and emit only after the mutex is released, so
// a slot may call any getter. reset() clears it at every join.
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVector>
#include <atomic>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>

#include "qorclass/utils/QLEnum.h"

class QLClassroomSession : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool isTrialClassroom READ isTrialClassroom NOTIFY isTrialClassroomChanged)
  Q_PROPERTY(QString classroomNumString READ classroomNumString NOTIFY classroomNumChanged)
  Q_PROPERTY(QString formatClassroomNumString READ formatClassroomNumString NOTIFY classroomNumChanged)
  Q_PROPERTY(QLEnum::ClassroomLayout classroomLayout READ classroomLayoutEnum NOTIFY classroomLayoutChanged)
  Q_PROPERTY(bool allowInvite READ allowInvite NOTIFY allowInviteChanged)
  Q_PROPERTY(bool showInvite READ showInvite NOTIFY showInviteChanged)
  Q_PROPERTY(QString teacherUidString READ teacherUidString NOTIFY teacherUidChanged)
  Q_PROPERTY(QString assistUidString READ assistUidString NOTIFY assistUidChanged)
  Q_PROPERTY(QString teacherAvatarUrl READ teacherAvatarUrl NOTIFY teacherAvatarUrlChanged)
  Q_PROPERTY(QString speakerUidString READ speakerUidString NOTIFY speakerUidChanged)
  Q_PROPERTY(bool hasSpeaker READ hasSpeaker NOTIFY hasSpeakerChanged)
  Q_PROPERTY(int maxBoardVideoNum READ maxBoardVideoNum NOTIFY maxBoardVieoNumChanged)
  Q_PROPERTY(QString classroomUrl READ classroomUrl NOTIFY classroomUrlChanged)
  Q_PROPERTY(bool hasAudit READ hasAudit NOTIFY hasAuditChanged)
  Q_PROPERTY(bool auditSwitch READ auditSwitch NOTIFY auditSwitchChanged)
  Q_PROPERTY(QLEnum::ClassroomType classroomType READ classroomTypeEnum NOTIFY classroomTypeChanged)

 public:
  using GadgetRecoverMap = QMap<int, QVector<qint64>>;

  explicit QLClassroomSession(QObject* parent = nullptr);

  // "QLAppController" 1.0, uncreatable.
  static void registerQmlType();

  // ---- Any thread
  bool dirty() const { return dirty_.load(); }
  qint64 sessionId() const { return sessionId_.load(); }
  qint64 teacherUid() const { return teacherUid_.load(); }
  qint64 assistUid() const { return assistUid_.load(); }
  qint64 classroomNum() const { return classroomNum_.load(); }
  qint64 speakerUid() const { return speakerUid_.load(); }
  qint64 targetSessionId() const { return targetSessionId_.load(); }
  int subERUratio() const { return subERUratio_.load(); }
  int maxBoardVideoNum() const { return maxBoardVideoNum_.load(); }
  int shareBitrate() const { return shareBitrate_.load(); }
  int classroomLayout() const { return classroomLayout_.load(); }
  int classroomType() const { return classroomType_.load(); }
  bool isTrialClassroom() const { return isTrialClassroom_.load(); }
  bool allowInvite() const { return allowInvite_.load(); }
  bool showInvite() const { return showInvite_.load(); }
  bool musicModeOn() const { return musicModeOn_.load(); }
  bool hasAudit() const { return hasAudit_.load(); }
  bool auditSwitch() const { return auditSwitch_.load(); }
  bool hasSpeaker() const { return hasSpeaker_.load(); }

  QString classroomName() const;
  QString courseName() const;
  QString lessonId() const;
  QString schoolId() const;
  QString liveRoomId() const;
  QString chatGroupId() const;
  QString classroomUrl() const;
  QString teacherAvatarUrl() const;
  qint64 startTime() const;
  QVariant extraParam(const QString& key, const QVariant& defaultValue = QVariant()) const;

  QString classroomNumString() const { return QString::number(classroomNum()); }
  // Digits in groups of three from the left; only the last may be shorter.
  QString formatClassroomNumString() const;
  QString teacherUidString() const { return QString::number(teacherUid()); }
  QString assistUidString() const { return QString::number(assistUid()); }
  // Empty while nobody speaks.
  QString speakerUidString() const;
  QLEnum::ClassroomLayout classroomLayoutEnum() const { return static_cast<QLEnum::ClassroomLayout>(classroomLayout()); }
  QLEnum::ClassroomType classroomTypeEnum() const { return static_cast<QLEnum::ClassroomType>(classroomType()); }

  // ---- GUI thread
  Q_INVOKABLE int getGadgetRecoverCount(int nType) const;
  // The type's last window id, taken off its list; 0 when none is left.
  qint64 getGadgetRecoverWid(int nType);
  void setGadgetRecoverMap(const GadgetRecoverMap& map);
  std::shared_ptr<nlohmann::json> pendingAuditMembersData() const { return pendingAudit_; }
  void setPendingAuditMembersData(std::shared_ptr<nlohmann::json> data);

  void setSessionId(qint64 v);
  void setClassroomNum(qint64 v);
  void setTeacherUid(qint64 v);
  void setAssistUid(qint64 v);
  void setTargetSessionId(qint64 v);
  void setStartTime(qint64 v);
  void setSpeakerUid(qint64 v);
  void setIsTrialClassroom(bool v);
  void setAllowInvite(bool v);
  void setShowInvite(bool v);
  void setMusicModeOn(bool v);
  void setHasAudit(bool v);
  void setAuditSwitch(bool v);
  void setSubERUratio(int v);
  void setMaxBoardVideoNum(int v);
  void setShareBitrate(int v);
  void setClassroomType(int v);
  void setClassroomName(const QString& v);
  void setCourseName(const QString& v);  // no signal
  void setLessonId(const QString& v);
  void setSchoolId(const QString& v);
  void setLiveRoomId(const QString& v);
  void setChatGroupId(const QString& v);
  void setClassroomUrl(const QString& v);
  void setTeacherAvatarUrl(const QString& v);
  // Always signals, even for an unchanged value.
  void setExtraParam(const QString& key, const QVariant& value);

  void reset();

 signals:
  void dirtyChanged();
  void classroomNameChanged();
  void startTimeChanged();
  void sessionIdChanged();
  void lessonIdChanged();
  void extraParamChanged(QString key);
  void isTrialClassroomChanged();
  void classroomNumChanged();
  void teacherUidChanged();
  void teacherAvatarUrlChanged();
  void assistUidChanged();
  void classroomLayoutChanged();
  void allowInviteChanged();
  void showInviteChanged();
  void musicModeOnChanged();
  void schoolIdChanged();
  void liveRoomIdChanged();
  void chatGroupIdChanged();
  void subERUratioChanged();
  void speakerUidChanged();
  void hasSpeakerChanged();
  void maxBoardVieoNumChanged();
  void shareBitrateChanged();
  void classroomUrlChanged();
  void targetSessionIdChanged();
  void hasAuditChanged();
  void auditSwitchChanged();
  void classroomTypeChanged();
  void pendingAuditMembersDataChanged();

 private:
  template <typename T, typename Signal>
  void setAtomic(std::atomic<T>& field, T v, Signal signal);
  template <typename T, typename Signal>
  void setLocked(T& field, const T& v, Signal signal);
  QString textOf(const QString& field) const;

  std::atomic<bool> dirty_{true};
  // Guards the texts, startTime_ and extra_.
  mutable std::mutex mutex_;
  QString classroomName_;
  QString courseName_;
  qint64 startTime_ = -1;
  std::atomic<qint64> sessionId_{-1};
  QString lessonId_;
  QMap<QString, QVariant> extra_;
  std::atomic<bool> isTrialClassroom_{false};
  std::atomic<qint64> classroomNum_{-1};
  std::atomic<qint64> teacherUid_{-1};
  QString teacherAvatarUrl_;
  std::atomic<qint64> assistUid_{-1};
  std::atomic<int> classroomLayout_{QLEnum::CLayoytHorizontal};
  std::atomic<bool> allowInvite_{false};
  std::atomic<bool> showInvite_{false};
  std::atomic<bool> musicModeOn_{false};
  QString schoolId_;
  QString liveRoomId_;
  QString chatGroupId_;
  std::atomic<int> subERUratio_{0};
  GadgetRecoverMap gadgetRecover_;  // GUI thread
  std::atomic<qint64> speakerUid_{0};
  std::atomic<int> maxBoardVideoNum_{0};
  std::atomic<int> shareBitrate_{1000};
  QString classroomUrl_;
  std::atomic<qint64> targetSessionId_{0};
  std::atomic<bool> hasAudit_{false};
  std::atomic<bool> auditSwitch_{false};
  std::atomic<int> classroomType_{QLEnum::UnknowClassroom};
  std::shared_ptr<nlohmann::json> pendingAudit_;  // GUI thread
  std::atomic<bool> hasSpeaker_{false};
};
