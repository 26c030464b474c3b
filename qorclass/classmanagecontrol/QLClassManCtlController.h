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
#include <set>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "qorclass/classmanagecontrol/QLCallQualitySummary.h"
#include "qorclass/classmanagecontrol/QLClassManCtlCallDelegate.h"
#include "qorclass/utils/QLEnum.h"
#include "qorclass/utils/QmlObjectListModel.h"

class QLAppController;
class QLClassMainCtrlWebNativeCaller;
class QLClassroomSession;
class QLCourseDataItem;
class QLCallStatusDataItem;
class QLClassConnectionState;
class QLClassDeviceWatch;
class QLHttpApi;
class QLLoginManager;
class QLUserDataItem;

class QLClassManCtlController : public QObject {
  Q_OBJECT
  // Tests set the stage list the server's stage signal would.
  friend struct QLClassManCtlTestPeer;
  Q_PROPERTY(QmlObjectListModel* studentsListModel READ studentsListModel CONSTANT)
  Q_PROPERTY(QmlObjectListModel* handupStudentsListModel READ handupStudentsListModel CONSTANT)
  Q_PROPERTY(QLUserDataItem* teacherDataItem READ teacherDataItem NOTIFY teacherDataItemChanged)
  Q_PROPERTY(QLUserDataItem* assistantDataItem READ assistantDataItem NOTIFY assistDataItemChanged)
  Q_PROPERTY(QLUserDataItem* currentUserDataItem READ currentUserDataItem NOTIFY currentUserDataItemChanged)
  Q_PROPERTY(QLUserDataItem* shareScreenDataItem READ shareScreenDataItem CONSTANT)
  Q_PROPERTY(QLCourseDataItem* courseDataItem READ courseDataItem CONSTANT)
  Q_PROPERTY(QLCallStatusDataItem* callStatusDataItem READ callStatusDataItem CONSTANT)
  // Reconnection, join time-out and missing devices, as the window shows them.
  Q_PROPERTY(QLClassConnectionState* connectionState READ connectionState CONSTANT)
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
  // Stays 0: no operation changes it.
  Q_PROPERTY(int attendStuCount READ attendStuCount NOTIFY attendStuCountChanged)
  Q_PROPERTY(QString firstCourseMemberUid READ firstCourseMemberUidCopy NOTIFY firstCourseMemberChanged)
  Q_PROPERTY(bool allMuted READ allMuted NOTIFY allMutedChanged)
  Q_PROPERTY(bool hasShareScreen READ hasShareScreen NOTIFY hasShareScreenChanged)
  Q_PROPERTY(bool classroomIsRunning READ classroomIsRunning NOTIFY classroomIsRunningChanged)
  Q_PROPERTY(QLEnum::NetworkQualityLevel networkQualityLevel READ networkQualityLevel NOTIFY networkQualityLevelChanged)
  // Stays false: no operation changes it.
  Q_PROPERTY(bool screenRecordState READ screenRecordState NOTIFY screenRecordStateChanged)
  Q_PROPERTY(QmlObjectListModel* stageMemberListModel READ stageMemberListModel CONSTANT)
  Q_PROPERTY(bool blackboardAvailable READ blackboardAvailable WRITE setBlackboardAvailable NOTIFY
                 blackboardAvailableChanged)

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
  // The class's music audio mode: noise suppression goes off for music.
  void setMusicMode(bool on);
  // After the server join filled the session record.
  void joinClass();
  // The class's video settings, shown on the course item and handed to the
  // call manager.
  void setVideoOutputConfig(const QString& resolutionType, int bitrate, const QString& decodeMode);
  // Recording and picture monitoring follow a share: the class window
  // (true), else the teacher's own screen or the share-screen window.
  void switchRecordCaptureTarget(bool toClassWindow);
  // Attaches a new call delegate to the media library's call manager (the
  // old one is disconnected and released); detaches it.
  void addDelegateToCallManager();
  void removeDelegateFormCallManager();
  std::shared_ptr<QLClassManCtlCallDelegate> callDelegate() const { return callDelegate_; }

  // Any thread.
  bool hasCallMember(int64_t uid) const;
  // A call member who is the teacher or the assistant or holds drawing
  // rights.
  bool mayDraw(int64_t uid) const;
  QString firstCourseMemberUidCopy() const;

  QmlObjectListModel* studentsListModel() { return &studentsListModel_; }
  QmlObjectListModel* handupStudentsListModel() { return &handupStudentsListModel_; }
  QLUserDataItem* teacherDataItem() const { return teacherDataItem_; }
  QLUserDataItem* assistantDataItem() const { return assistantDataItem_; }
  QLUserDataItem* currentUserDataItem() const { return currentUserDataItem_; }
  QLUserDataItem* shareScreenDataItem() const { return shareScreenDataItem_; }
  QLCourseDataItem* courseDataItem() const { return courseDataItem_; }
  QLCallStatusDataItem* callStatusDataItem() const { return callStatusDataItem_; }
  QLClassConnectionState* connectionState() const { return connectionState_; }
  QLClassDeviceWatch* deviceWatch() const { return deviceWatch_; }
  int currentUserRole() const;
  QString currentUserId() const;
  QString currentUserName() const;
  bool currentUserPaintAuth() const;
  bool currentUserAllowSelfOperaMic() const;
  int studentInClassCount() const { return m_studentDataItemList.size(); }
  int memberInClassCount() const { return memberInClassCount_; }
  int inBoardMemCount() const { return inBoardMemCount_; }
  int handupStuCount() const { return handupStuCount_; }
  int attendStuCount() const { return attendStuCount_; }
  bool screenRecordState() const { return screenRecordState_; }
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
  bool seatAreaInDesktopVisible() const { return seatAreaInDesktopVisible_; }
  // Custom signals sent from this uid count as the server's (deployment
  // value "classOrderServerUid"; the library reports -1 for them).
  void setServerSenderUid(int64_t uid) { serverSenderUid_ = uid; }
  int64_t serverSenderUid() const { return serverSenderUid_; }
  // Whether uid is in the call now: joined, as the library reported, and
  // not left since (any thread).
  bool isInCall(int64_t uid) const;
  // The class controller's app-command receiver (registered with the
  // registry by the central controller).
  std::shared_ptr<QLClassMainCtrlWebNativeCaller> webNativeCaller() const { return webNativeCaller_; }

  // In-class operations (QLClassManCtlOperations.cpp). Teacher-side ones
  // check the current user's role and the session first and are silent when
  // refused; every server refusal undoes the local change.
  QmlObjectListModel* stageMemberListModel() { return &stageMemberListModel_; }
  bool blackboardAvailable() const { return blackboardAvailable_; }
  void setBlackboardAvailable(bool available);
  // Stage, board and seats.
  Q_INVOKABLE void requestStuUpDown(const QString& uid, bool onStage);
  // 0 sent, 1 too soon after the last page, 2 refused by the board limit.
  Q_INVOKABLE int requestNextStageMembers();
  Q_INVOKABLE void requestExchangeMembers(const QString& uidX, const QString& uidY);
  Q_INVOKABLE void requestAllBackSeatArea();
  Q_INVOKABLE void sendDesktopShareSeatAreaVisibleState(bool visible);
  Q_INVOKABLE void requestSetCarouselState(bool on);
  Q_INVOKABLE void requestSetCarouselState() { requestSetCarouselState(true); }
  Q_INVOKABLE void requestSetMemberInBoard(const QString& uid, bool inBoard);
  Q_INVOKABLE void setCourseMemberInBoard(const QString& uid, bool inBoard);
  Q_INVOKABLE void setCourseMemberInBoard(QLUserDataItem* userDataItem, bool inBoard);
  // Microphones, cameras, speaker, hands and drawing rights.
  Q_INVOKABLE void requestCtrlStuMicState(const QString& uid, int state);
  Q_INVOKABLE void requestCtrlAllMicState(int state);
  Q_INVOKABLE void requestCtrlStuCameraState(const QString& uid, int state);
  Q_INVOKABLE void requestCtrlMemSpeaker(const QString& uid, int state);
  Q_INVOKABLE void requestStuPaintAuth(const QString& uid, bool auth);
  Q_INVOKABLE void requestCancelAllPaintAuth();
  Q_INVOKABLE void notifyHungupState(bool state);
  // The teacher or the assistant takes a student's raised hand off its own
  // list; the student's client keeps it until the student lowers it.
  Q_INVOKABLE void lowerStudentHand(const QString& uid);
  // Rewards, removal, assistant and the own name in this class.
  Q_INVOKABLE void requestRewardStu(const QString& uid);
  Q_INVOKABLE void requestRmoveStu(const QString& uid);
  Q_INVOKABLE void requestSetAssistant(const QString& uid);
  Q_INVOKABLE void modifyNickname(const QString& nickname);
  // The seat-area message body ("" when it cannot be built).
  static std::string packSeatAreaInDesktopProtocol(bool visible, bool flag);

 public slots:
  void searchInClassStudents(const QString& key);
  void orderInClassStudents(int orderBy, int orderType);
  bool userRolesAllowed(const std::vector<int>& roles) const;
  void updateMembersInSubClassroom(const QStringList& uids);
  // What the last breakout-room change handed to the call: whether the
  // sound played is limited, and to whom.
  bool audioLimited() const { return audioLimited_; }
  QStringList audioAcceptList() const { return audioAcceptList_; }
  // The login manager's kicked signal.
  void handleAccountKicked(const QString& ip, const QString& deviceName, const QString& timeString);
  void handleMembersJoined(std::vector<int64_t> memberList, int64_t sessionId);
  void handleMembersLeaved(std::vector<int64_t> memberList, int64_t sessionId);
  void handleCourseMemberOnStageChanged(QLUserDataItem* item);
  void handleCourseMemberInBoardChanged(QLUserDataItem* item);
  void handleStudentHandupStateChanged();

 signals:
  // In the order the class window's code was written against. Declared for
  // the view, which may emit them itself: studentRemovedOutClass,
  // currentUserChanged, attendStuCountChanged, shareScreenOperateAuthChanged,
  // screenRecordStateChanged, screenRecordStarted.
  void memberNameChanged(QLUserDataItem* item);
  void studentOnStageChanged(QLUserDataItem* item);
  void studentRewardCountChanged(QLUserDataItem* item);
  void studentRewarded(QLUserDataItem* stu);
  void studentHandupStateChanged(QLUserDataItem* item);
  void studentRemovedOutClass(QLUserDataItem* stu);
  void courseMemberJoined(QLUserDataItem* mem);
  void courseMemberWillLeaved(QLUserDataItem* mem);
  void courseCallEstablished();
  void courseCallingTimeout();
  void courseWillEnd(QString sessionId, int reason);
  void courseEnd(QString sessionId, int reason);
  void courseLeavingFinished(bool end);
  void currentUserChanged();
  void studentInClassCountChanged();
  void memberInClassCountChanged();
  void attendStuCountChanged();
  void firstCourseMemberOccured(QString uid);
  void firstCourseMemberChanged();
  void allMutedChanged();
  void blackboardAvailableChanged();
  void classDataPrepared();
  void courseDataReady(bool ready);
  void hasShareScreenChanged();
  void networkQualityLevelChanged();
  void courseMemberSpeakerStageChanged(QLUserDataItem* item);
  void seatAreaInDesktopVisibleBeSynced(bool visible);
  void classroomIsRunningChanged();
  void shareScreenOperateAuthChanged(bool auth, QString memberUid);
  void screenRecordStateChanged();
  void screenRecordStarted(bool state);
  void stageMembersRefreshed(QStringList uids, QLEnum::StageRefreshStrategy s);
  void memberCameraStateChanged(QLUserDataItem* item);
  void memberMicStateChanged(QLUserDataItem* item);
  void memberPaintAuthChanged(QLUserDataItem* item);
  void memberAvatarUrlChanged(QLUserDataItem* item);
  void memberSeatAreaUserStateChanged(QLUserDataItem* item);
  void memberInBoardChanged(QLUserDataItem* item);
  void memberDataChanged(QLUserDataItem* userDataItem);
  void teacherDataItemChanged();
  void assistDataItemChanged();
  void currentUserDataItemChanged();
  void currentUserPaintAuthChanged();
  void currentUserAllowOperaSelfMicChanged();
  void memberRoleChanged(QLUserDataItem* item);
  void memberInSubClassroomChanged(QLUserDataItem* item);
  void exchangeMembersResped(int ret);
  void memberNicknameModified(QString uid);
  void selfNicknameModified();
  void inBoardMemCountChanged();
  void memberInBoardRequested(QString uid, bool inBoard);
  void customSignalReceived(ZRMCustomSignal signal);
  void appProtocolReceived(QString protocol);
  void assistantSettingResp(int ret);
  void currentUserRoleChanged();
  void currentUserIdChanged();
  void currentUserNameChanged();
  void aboutToSettingAssistant();
  void assistantSetted(QLUserDataItem* preAssist, QLUserDataItem* curAssist);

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
  void handleHandupNotify(QString uid, bool hundup);
  void handleSeatAreaInDesktopVisibleReceived(bool v);

 private:
  friend struct QLClassManCtlTestAccess;
  // Custom signals by event code (QLClassManCtlSignals.cpp).
  bool customSignalSenderAllowed(const ZRMCustomSignal& signal, int event) const;
  void handleMicStateChangedSignal(const ZRMCustomSignal& signal);
  void handleCameraStateChangedSignal(const ZRMCustomSignal& signal);
  void handleRemoveoutCourseSignal(const ZRMCustomSignal& signal);
  void handleCourseEndSignal(const ZRMCustomSignal& signal);
  void handleRewardSignal(const ZRMCustomSignal& signal);
  void handleUpdownStageSignal(const ZRMCustomSignal& signal);
  void handlePaintAuthSignal(const ZRMCustomSignal& signal);
  void handleModifyNicknameSignal(const ZRMCustomSignal& signal);
  void handleCarouselStateSignal(const ZRMCustomSignal& signal);
  void handleSetAssistantSignal(const ZRMCustomSignal& signal);
  void connectWebNativeCaller();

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
  QLUserDataItem* findStudentInListByUid(int64_t uid) const;
  void setCurrentUserDataItem(QLUserDataItem* item);
  void setTeacherDataItem(QLUserDataItem* item);
  void setAssistantDataItem(QLUserDataItem* item);
  void connectMemberSignals(QLUserDataItem* item);
  void clearCourseData();
  // What the connection state asks of the call and the class.
  void wireConnectionState();
  void wireDeviceWatch();
  void endAfterLostConnection();
  void processCourseEnd(int64_t sessionId);
  void updateNetworkQualityLevel(int level, const std::shared_ptr<ZRMCallStatus>& status);
  void setClassroomIsRunning(bool running);
  void setHasShareScreen(bool has);
  void setAllMuted(bool muted);
  void setFirstCourseMemberUid(const QString& uid);
  void recountMembers();
  // Rebuilds drawers_ from the member items (GUI thread).
  void refreshDrawers();
  void recountInBoard();
  void resetStudentsModel(const QList<QLUserDataItem*>& items);
  // QLClassManCtlOperations.cpp
  bool teacherSideAllowed(bool needSession) const;
  void refreshStageMemberListModel();
  void setStudentMicLocally(const QString& uid, int state);
  void setStudentCameraLocally(const QString& uid, int state);
  void notifyPaintAuthorState(bool status);
  void changeAssistant(const QString& preUid, const QString& uid);

  // Borrowed: the parent.
  QLAppController* appController_;

  // Owned.
  QmlObjectListModel studentsListModel_;
  QmlObjectListModel handupStudentsListModel_;
  QList<QLUserDataItem*> m_studentDataItemList;
  bool audioLimited_ = false;
  QStringList audioAcceptList_;
  QLUserDataItem* teacherDataItem_ = nullptr;
  QLUserDataItem* assistantDataItem_ = nullptr;  // no parent: deleted later by the class-data reset
  // Call-member mutex: guards m_courseMembersList only. Nothing is emitted
  // while it is held, and no other lock is taken under it.
  mutable std::mutex callMembersMutex_;
  std::list<int64_t> m_courseMembersList;
  std::set<int64_t> drawers_;  // teacher, assistant and students with drawing rights; callMembersMutex_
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
  qint64 lastNextStageMs_ = 0;  // last accepted page of the stage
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
  QLClassConnectionState* connectionState_ = nullptr;   // child
  QLClassDeviceWatch* deviceWatch_ = nullptr;           // child: devices while the class runs
  // The join switched the member's microphone (camera) off for want of a
  // device: one found in class switches it on again.
  bool micOffForDevice_ = false;
  bool cameraOffForDevice_ = false;
  std::shared_ptr<QLLoginManager> loginManager_;
  // Orders: the last stage event's time (kept across classes), the
  // server's sender uid, the app-command receiver (shared with the registry).
  int64_t lastStageEventTime_ = 0;
  int64_t serverSenderUid_ = -1;
  std::shared_ptr<QLClassMainCtrlWebNativeCaller> webNativeCaller_;
};
