#pragma once
// Join approval. A class may require the teacher's approval before a
// student joins: the server holds such a join (974) and
//   QLClassAuthApplyController  (student) polls for the decision, 1000 ms
//                               after each answer, and can withdraw;
//   QLClassAuthAuditController  (teacher, assistant) lists the pending
//                               applications (events 11, 14 and the join
//                               reply's pending document), decides, and
//                               switches approval on or off (event 13).
// Everything runs on the GUI thread.
#include <QList>
#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "qorclass/classmanagecontrol/QLClassManCtlCallDelegate.h"
#include "qorclass/utils/QmlObjectListModel.h"

class QLClassManCtlController;
class QLClassroomSession;
class QLHttpApi;
class QLLoginManager;

// One pending application.
class QLClassApplyDataItem : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString uid READ uid NOTIFY uidChanged)
  Q_PROPERTY(QString nickname READ nickname NOTIFY nicknameChanged)
  Q_PROPERTY(QString displayAccount READ displayAccount NOTIFY displayAccountChanged)

 public:
  explicit QLClassApplyDataItem(QObject* parent = nullptr) : QObject(parent) {}
  QString uid() const { return uid_; }
  QString nickname() const { return nickname_; }
  QString displayAccount() const { return displayAccount_; }
  void setUid(const QString& v);
  void setNickname(const QString& v);
  void setDisplayAccount(const QString& v);

 signals:
  void uidChanged();
  void nicknameChanged();
  void displayAccountChanged();

 private:
  QString uid_;
  QString nickname_;
  QString displayAccount_;
};

class QLClassAuthApplyController : public QObject {
  Q_OBJECT

 public:
  enum AuditResult {
    AuditUnknow = -1,
    AuditDoing = 0,
    AuditAccepted = 1,
    AuditRejected = 2,
    AuditFailedWithClassClosed = 3,
    AuditFailedWithCanceled = 4,
  };
  Q_ENUM(AuditResult)
  static constexpr int kPollIntervalMs = 1000;

  QLClassAuthApplyController(std::shared_ptr<QLHttpApi> api, std::shared_ptr<QLClassroomSession> session,
                             QObject* parent = nullptr);
  ~QLClassAuthApplyController() override;

  // Each taken on the first call only.
  void setupBuddies(QLClassManCtlController* classCtl, std::shared_ptr<QLLoginManager> loginMgr);

  // False without buddies or while the poll timer runs.
  Q_INVOKABLE bool startPollingAuditResult();
  Q_INVOKABLE bool cancelAuditApply();
  // The poll timer waits for its next poll.
  bool pollTimerActive() const { return timerActive_; }

 signals:
  void auditResultPollingResp(int httpRet, int ret);
  void auditApplyCancelResp(int httpRet);

 private slots:
  void handlePollingTimeout();

 private:
  bool buddiesReady() const;
  void startTimer();
  void stopTimer();
  void handlePollReply(int status, const nlohmann::json& data);

  // Borrowed / shared.
  std::shared_ptr<QLHttpApi> api_;
  std::shared_ptr<QLClassroomSession> session_;
  std::shared_ptr<QLLoginManager> loginMgr_;
  QLClassManCtlController* classCtl_ = nullptr;
  // The poll timer (single shots through QLTimers; a generation number
  // cancels the pending one).
  bool timerActive_ = false;
  quint64 timerGeneration_ = 0;
  // Counts withdrawals: a poll answered after its application was withdrawn
  // neither restarts the timer nor reports a decision.
  quint64 withdrawals_ = 0;
};

class QLClassAuthAuditController : public QObject {
  Q_OBJECT
  Q_PROPERTY(QmlObjectListModel* applyDataItemModel READ applyDataItemModel CONSTANT)
  Q_PROPERTY(int applyDataItemCount READ applyDataItemCount NOTIFY applyDataItemCountChanged)
  Q_PROPERTY(bool auditSwitch READ auditSwitch NOTIFY auditSwitchChanged)

 public:
  QLClassAuthAuditController(std::shared_ptr<QLHttpApi> api, std::shared_ptr<QLClassroomSession> session,
                             QObject* parent = nullptr);
  ~QLClassAuthAuditController() override;

  void setupBuddies(QLClassManCtlController* classCtl, std::shared_ptr<QLLoginManager> loginMgr);

  QmlObjectListModel* applyDataItemModel() { return &model_; }
  int applyDataItemCount() const { return items_.size(); }
  bool auditSwitch() const;
  const QList<QLClassApplyDataItem*>& applyDataItems() const { return items_; }

  Q_INVOKABLE void requestSwitchClassroomAuditState(bool on);
  Q_INVOKABLE void requestAudit(const QString& uid, bool accept);

 signals:
  void classAuditStateSwitchResp(int httpRet, bool on);
  void auditResp(int httpRet);
  void authApplyReceived(QLClassApplyDataItem* applyDataItem);
  void authApplyCanceled(QLClassApplyDataItem* applyDataItem);
  void authApplyRejected(QLClassApplyDataItem* applyDataItem);
  void authApplyAccepted(QLClassApplyDataItem* applyDataItem);
  void authApplyWillCleared(QLClassApplyDataItem* applyDataItem);
  void auditSwitchChanged();
  void applyDataItemCountChanged();

 private slots:
  void handleCustomSignal(ZRMCustomSignal signal);
  void handleClassAuthApplySignal(ZRMCustomSignal signal);
  void handleClassAuthSwitchSignal(ZRMCustomSignal signal);
  void handleSettingAssistantSignal(ZRMCustomSignal signal);
  void handleCourseEnd(QString sessionId, int reason);
  void handleClassDataPrepared();

 private:
  enum class Outcome { Canceled, Accepted, Rejected };
  bool buddiesReady() const;
  bool auditorRole() const;
  void addApply(int64_t uid, const QString& nickname, const QString& account);
  void removeApply(int64_t uid, Outcome outcome);
  void clearAll();
  void loadPending(const nlohmann::json& doc);
  bool orderFromAuditor(const ZRMCustomSignal& signal) const;

  std::shared_ptr<QLHttpApi> api_;
  std::shared_ptr<QLClassroomSession> session_;
  std::shared_ptr<QLLoginManager> loginMgr_;
  QLClassManCtlController* classCtl_ = nullptr;
  QmlObjectListModel model_;
  QList<QLClassApplyDataItem*> items_;  // children
};

// "QLClassManCtl" 1.0: the two controllers and the item, uncreatable.
void registerClassAuthQmlTypes();
