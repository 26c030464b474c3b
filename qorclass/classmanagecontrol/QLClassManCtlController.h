#pragma once
// The in-class controller: one per run, serving every class the user joins.
// It finishes the client side of joining (class state, the current user,
// the member list once the call reports the user), follows the media
// library's call through its delegate (members, end, time-outs, events,
// statistics and network quality), keeps the member items and the member
// panel's list, and leaves or ends the class.
//
// Everything runs on the GUI thread except setMediaDeviceStates (the device
// worker), hasCallMember and firstCourseMemberUidCopy (any thread).
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <vector>

#include "qorclass/classmanagecontrol/QLCallQualitySummary.h"
#include "qorclass/classmanagecontrol/QLClassManCtlCallDelegate.h"
#include "qorclass/utils/QLEnum.h"
#include "qorclass/utils/QmlObjectListModel.h"

class QLAppController;
class QLClassroomSession;
class QLCourseDataItem;
class QLCallStatusDataItem;
class QLHttpApi;
class QLLoginManager;
class QLUserDataItem;

class QLClassManCtlController : public QObject {
  Q_OBJECT
  Q_PROPERTY(QmlObjectListModel* studentsListModel READ studentsListModel CONSTANT)
  Q_PROPERTY(QmlObjectListModel* handupStudentsListModel READ handupStudentsListModel CONSTANT)
  Q_PROPERTY(QLUserDataItem* teacherDataItem READ teacherDataItem NOTIFY teacherDataItemChanged)
  Q_PROPERTY(QLUserDataItem* assistantDataItem READ assistantDataItem NOTIFY assistDataItemChanged)
  Q_PROPERTY(QLUserDataItem* currentUserDataItem READ currentUserDataItem NOTIFY currentUserDataItemChanged)
  Q_PROPERTY(QLUserDataItem* shareScreenDataItem READ shareScreenDataItem CONSTANT)
  Q_PROPERTY(QLCourseDataItem* courseDataItem READ courseDataItem CONSTANT)
  Q_PROPERTY(QLCallStatusDataItem* callStatusDataItem READ callStatusDataItem CONSTANT)
  Q_PROPERTY(int currentUserRole READ currentUserRole NOTIFY currentUserRoleChanged)
  Q_PROPERTY(QString currentUserId READ currentUserId NOTIFY currentUserIdChanged)
  Q_PROPERTY(QString currentUserName READ currentUserName NOTIFY currentUserNameChanged)
  Q_PROPERTY(bool currentUserPaintAuth READ currentUserPaintAuth NOTIFY currentUserPaintAuthChanged)
  Q_PROPERTY(
      bool currentUserAllowSelfOperaMic READ currentUserAllowSelfOperaMic NOTIFY currentUserAllowOperaSelfMicChanged)
  Q_PROPERTY(int studentInClassCount READ studentInClassCount NOTIFY studentInClassCountChanged)
  Q_PROPERTY(int memberInClassCount READ memberInClassCount NOTIFY memberInClassCountChanged)
  Q_PROPERTY(int inBoardMemCount READ inBoardMemCount NOTIFY inBoardMemCountChanged)
  Q_PROPERTY(int handupStuCount READ handupStuCount NOTIFY studentHandupStateChanged)
  Q_PROPERTY(QString firstCourseMemberUid READ firstCourseMemberUidCopy NOTIFY firstCourseMemberChanged)
  Q_PROPERTY(bool allMuted READ allMuted NOTIFY allMutedChanged)
  Q_PROPERTY(bool hasShareScreen READ hasShareScreen NOTIFY hasShareScreenChanged)
  Q_PROPERTY(bool classroomIsRunning READ classroomIsRunning NOTIFY classroomIsRunningChanged)
  Q_PROPERTY(QLEnum::NetworkQualityLevel networkQualityLevel READ networkQualityLevel NOTIFY networkQualityLevelChanged)

 public:
  enum OrderBy {
    ORDER_BY_NAME = 0,
    ORDER_BY_UPDOWN = 1,
    ORDER_BY_PAINT_AUTH = 2,
    ORDER_BY_MIC = 3,
    ORDER_BY_CAMERA = 4,
    ORDER_BY_REWARDCOUNT = 5,
    ORDER_BY_HANDUP = 6,
  };
  Q_ENUM(OrderBy)
  enum OrderType { ORDER_DESC = 0, ORDER_ASC = 1 };
  Q_ENUM(OrderType)

  explicit QLClassManCtlController(QLAppController* appController);
  ~QLClassManCtlController() override;

  // Once at start-up, before the first attachment to a call.
  static void registerMetaTypes();
  // Module "QLClassManCtl" 1.0.
  static void registerQmlTypes();

  // Once, right after construction: the class ends on its kicked signal.
  void setLoginManager(const std::shared_ptr<QLLoginManager>& loginManager);
  // Device worker thread: what the device preparation gave.
  void setMediaDeviceStates(bool microphone, bool speaker, bool camera);
  // After the server join filled the session record.
  void joinClass();
  // Attaches a new call delegate to the media library's call manager (the
  // old one is disconnected and released); detaches it.
  void addDelegateToCallManager();
  void removeDelegateFormCallManager();
  std::shared_ptr<QLClassManCtlCallDelegate> callDelegate() const { return callDelegate_; }

  // Any thread.
  bool hasCallMember(int64_t uid) const;
  QString firstCourseMemberUidCopy() const;

  QmlObjectListModel* studentsListModel() { return &studentsListModel_; }
  QmlObjectListModel* handupStudentsListModel() { return &handupStudentsListModel_; }
  QLUserDataItem* teacherDataItem() const { return teacherDataItem_; }
  QLUserDataItem* assistantDataItem() const { return assistantDataItem_; }
  QLUserDataItem* currentUserDataItem() const { return currentUserDataItem_; }
  QLUserDataItem* shareScreenDataItem() const { return shareScreenDataItem_; }
  QLCourseDataItem* courseDataItem() const { return courseDataItem_; }
  QLCallStatusDataItem* callStatusDataItem() const { return callStatusDataItem_; }
  int currentUserRole() const;
  QString currentUserId() const;
  QString currentUserName() const;
  bool currentUserPaintAuth() const;
  bool currentUserAllowSelfOperaMic() const;
  int studentInClassCount() const { return m_studentDataItemList.size(); }
  int memberInClassCount() const { return memberInClassCount_; }
  int inBoardMemCount() const { return inBoardMemCount_; }
  int handupStuCount() const { return handupStuCount_; }
  bool allMuted() const { return allMuted_; }
  bool hasShareScreen() const { return hasShareScreen_; }
  bool classroomIsRunning() const { return classroomIsRunning_; }
  QLEnum::NetworkQualityLevel networkQualityLevel() const { return networkQualityLevel_; }
  int networkQuality() const { return networkQuality_; }
  int courseEndReason() const { return courseEndReason_; }
  int joinRetryCount() const { return joinRetryCount_; }
  const QLCallQualitySummary& qualitySummary() const { return quality_; }

  Q_INVOKABLE QLUserDataItem* findCourseMemberByUid(const QString& uid) const;
  Q_INVOKABLE QLUserDataItem* findStudentByUid(const QString& uid) const;
  Q_INVOKABLE QList<QLUserDataItem*> studentDataItemList() const { return m_studentDataItemList; }
  Q_INVOKABLE QStringList getStageMemberUids() const { return stageMemberUids_; }
  Q_INVOKABLE void requestLeaveCourse(bool endClass);
  Q_INVOKABLE void requestLeaveCourse() { requestLeaveCourse(false); }

 public slots:
  void searchInClassStudents(const QString& key);
  void orderInClassStudents(int orderBy, int orderType);
  bool userRolesAllowed(const std::vector<int>& roles) const;
  void updateMembersInSubClassroom(const QStringList& uids);
  // The login manager's kicked signal.
  void handleAccountKicked(const QString& ip, const QString& deviceName, const QString& timeString);
  void handleMembersJoined(std::vector<int64_t> memberList, int64_t sessionId);
  void handleMembersLeaved(std::vector<int64_t> memberList, int64_t sessionId);
  void handleCourseMemberOnStageChanged(QLUserDataItem* item);
  void handleCourseMemberInBoardChanged(QLUserDataItem* item);
  void handleStudentHandupStateChanged();

 signals:
  void classDataPrepared();
  void courseDataReady(bool ready);
  void currentUserDataItemChanged();
  void currentUserIdChanged();
  void currentUserNameChanged();
  void currentUserPaintAuthChanged();
  void currentUserAllowOperaSelfMicChanged();
  void currentUserRoleChanged();
  void teacherDataItemChanged();
  void assistDataItemChanged();
  void studentInClassCountChanged();
  void memberInClassCountChanged();
  void inBoardMemCountChanged();
  void allMutedChanged();
  void hasShareScreenChanged();
  void classroomIsRunningChanged();
  void networkQualityLevelChanged();
  void stageMembersRefreshed(QStringList uids, QLEnum::StageRefreshStrategy s);
  void firstCourseMemberOccured(QString uid);
  void firstCourseMemberChanged();
  void courseMemberJoined(QLUserDataItem* mem);
  void courseMemberWillLeaved(QLUserDataItem* mem);
  void memberDataChanged(QLUserDataItem* userDataItem);
  void courseCallEstablished();
  void courseCallingTimeout();
  void courseWillEnd(QString sessionId, int reason);
  void courseEnd(QString sessionId, int reason);
  void courseLeavingFinished(bool end);
  void studentOnStageChanged(QLUserDataItem* item);
  void courseMemberSpeakerStageChanged(QLUserDataItem* item);
  void memberNameChanged(QLUserDataItem* item);
  void memberCameraStateChanged(QLUserDataItem* item);
  void memberMicStateChanged(QLUserDataItem* item);
  void memberPaintAuthChanged(QLUserDataItem* item);
  void memberAvatarUrlChanged(QLUserDataItem* item);
  void memberSeatAreaUserStateChanged(QLUserDataItem* item);
  void memberInBoardChanged(QLUserDataItem* item);
  void studentRewardCountChanged(QLUserDataItem* item);
  void studentHandupStateChanged(QLUserDataItem* item);
  void memberRoleChanged(QLUserDataItem* item);
  void memberInSubClassroomChanged(QLUserDataItem* item);
  void appProtocolReceived(QString protocol);

 private slots:
  void refreshCourseMembers();
  void handleCallEstablished(int64_t sessionId);
  void handleCallEnd(int64_t sessionId, int reasonCode);
  void handleCallCancel(int64_t sessionId, int64_t callee);
  void handleCallBusyReceived(int64_t sessionId, int64_t callee);
  void handleCallingTimeout(int64_t sessionId, int64_t callee);
  void handleCallEvent(ZRMCallEvent event, int64_t from);
  void handleCustomSignal(ZRMCustomSignal signal);
  void handleCallStatusReceived(std::shared_ptr<ZRMCallStatus> status);
  void handleNetworkQualityReceived(int q, std::shared_ptr<ZRMCallStatus> callStatus);

 private:
  std::shared_ptr<QLClassroomSession> session() const;
  std::shared_ptr<QLHttpApi> api() const;
  qint64 sessionId() const;
  void toast(const QString& text);
  void reportJoinFailed(const QString& text, const QString& url, int httpCode, int serverCode);
  void notifyJoinClassFlowFailed(const QString& message);
  void failInvalidSession();

  void handleClassStateReply(int status, const nlohmann::json& data, int httpStatus, const QString& url);
  void loadCurrentUserInfo();
  void handleCurrentUserReply(int status, const nlohmann::json& data, int httpStatus, const QString& url);
  void handleMembersReply(int status, const nlohmann::json& data);
  void requestTeacherProfile();
  void loadCourseMemberInfo(const QString& uid);
  void createCourseMemberDataItem(int64_t uid);
  void processMediaDevice(QLUserDataItem* item);
  void requestDeviceOff(const QString& uid, int device);
  QLUserDataItem* findStudentInListByUid(int64_t uid) const;
  void setCurrentUserDataItem(QLUserDataItem* item);
  void setTeacherDataItem(QLUserDataItem* item);
  void setAssistantDataItem(QLUserDataItem* item);
  void connectMemberSignals(QLUserDataItem* item);
  void clearCourseData();
  void processCourseEnd(int64_t sessionId);
  void updateNetworkQualityLevel(int level, const std::shared_ptr<ZRMCallStatus>& status);
  void setClassroomIsRunning(bool running);
  void setHasShareScreen(bool has);
  void setAllMuted(bool muted);
  void setFirstCourseMemberUid(const QString& uid);
  void recountMembers();
  void recountInBoard();
  void resetStudentsModel(const QList<QLUserDataItem*>& items);

  // Borrowed: the parent.
  QLAppController* appController_;

  // Owned.
  QmlObjectListModel studentsListModel_;
  QmlObjectListModel handupStudentsListModel_;
  QList<QLUserDataItem*> m_studentDataItemList;
  QLUserDataItem* teacherDataItem_ = nullptr;
  QLUserDataItem* assistantDataItem_ = nullptr;  // no parent: deleted later by the class-data reset
  // Call-member mutex: guards m_courseMembersList only. Nothing is emitted
  // while it is held, and no other lock is taken under it.
  mutable std::mutex callMembersMutex_;
  std::list<int64_t> m_courseMembersList;
  QLUserDataItem* currentUserDataItem_ = nullptr;
  int handupStuCount_ = 0;
  std::shared_ptr<QLClassManCtlCallDelegate> callDelegate_;
  int attendStuCount_ = 0;
  QLCourseDataItem* courseDataItem_ = nullptr;  // child
  QHash<QString, int> micStateBackup_;
  QHash<QString, bool> paintAuthBackup_;
  // GUI thread writes; other threads read a copy under its own mutex.
  mutable std::mutex firstMemberMutex_;
  QString firstCourseMemberUid_;
  bool allMuted_ = false;
  int joinRetryCount_ = 0;
  QLUserDataItem* shareScreenDataItem_ = nullptr;  // child
  bool hasShareScreen_ = false;
  QLEnum::NetworkQualityLevel networkQualityLevel_ = QLEnum::NetworkQualityStable;
  int networkQuality_ = 100;
  bool membersRefreshed_ = false;
  bool seatAreaInDesktopVisible_ = false;
  bool classroomIsRunning_ = false;
  int stageRefreshStrategy_ = 1;
  QStringList stageMemberUids_;
  bool screenRecordState_ = false;
  bool blackboardAvailable_ = true;
  std::atomic<bool> micPrepared_{false};
  std::atomic<bool> speakerPrepared_{false};
  std::atomic<bool> cameraPrepared_{false};
  QLCallQualitySummary quality_;
  qint64 qualityWindowStart_ = 0;
  int courseEndReason_ = QLEnum::CourseEndUnknow;
  int inBoardMemCount_ = 0;
  int memberInClassCount_ = 0;
  QmlObjectListModel stageMemberListModel_;
  QLCallStatusDataItem* callStatusDataItem_ = nullptr;  // child
  std::shared_ptr<QLLoginManager> loginManager_;
};
