#include "qorclass/classmanagecontrol/classroomauth/QLClassAuth.h"

#include <QPointer>
#include <QtQml>
#include <nlohmann/json.hpp>

#include "platform/log4z/log4z.h"
#include "qorbasekits/utils/QLJsonNumber.h"
#include "qorclass/account/QLLoginManager.h"
#include "qorclass/api/QLHttpApi.h"
#include "qorclass/classmanagecontrol/QLClassManCtlController.h"
#include "qorclass/classmanagecontrol/QLClassroomSession.h"
#include "qorclass/classmanagecontrol/QLUserDataItem.h"
#include "qorclass/utils/QLTimers.h"

using nlohmann::json;

namespace {

// The decision reply of an application the student had withdrawn.
constexpr int kAuditWithdrawn = 976;

void logBuddies(const void* classCtl, const void* loginMgr) {
  LOGFMTW("buddies not setuped, classManCtrl = %p, loginMgr = %p", classCtl, loginMgr);
}

// A data value of the wrong type makes the whole message malformed.
struct AuditFieldError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

const json* at(const json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}
int64_t intOr(const json& obj, const char* key, int64_t def) {
  const json* v = at(obj, key);
  if (!v) return def;
  if (!v->is_number_integer()) throw AuditFieldError(std::string(key) + " is not an integer");
  int64_t out = 0;
  if (!qljson::toNumber(*v, out, "QLClassAuth", key)) throw AuditFieldError(std::string(key) + " is out of range");
  return out;
}
QString textOr(const json& obj, const char* key) {
  const json* v = at(obj, key);
  if (!v) return QString();
  if (!v->is_string()) throw AuditFieldError(std::string(key) + " is not a text");
  return QString::fromStdString(v->get<std::string>());
}

// The class an application was made to: the one the server named when it
// held the join; the current class when none is named.
qint64 appliedSession(const QLClassroomSession& session) {
  const qint64 target = session.targetSessionId();
  return target != 0 ? target : session.sessionId();
}

const json& authInfoOf(const ZRMCustomSignal& s) {
  static const json kNull;
  return s.info ? *s.info : kNull;
}

}  // namespace

// ---- Item

void QLClassApplyDataItem::setUid(const QString& v) {
  if (uid_ == v) return;
  uid_ = v;
  emit uidChanged();
}
void QLClassApplyDataItem::setNickname(const QString& v) {
  if (nickname_ == v) return;
  nickname_ = v;
  emit nicknameChanged();
}
void QLClassApplyDataItem::setDisplayAccount(const QString& v) {
  if (displayAccount_ == v) return;
  displayAccount_ = v;
  emit displayAccountChanged();
}

// ---- Student side

QLClassAuthApplyController::QLClassAuthApplyController(std::shared_ptr<QLHttpApi> api,
                                                       std::shared_ptr<QLClassroomSession> session, QObject* parent)
    : QObject(parent), api_(std::move(api)), session_(std::move(session)) {}

QLClassAuthApplyController::~QLClassAuthApplyController() { stopTimer(); }

void QLClassAuthApplyController::setupBuddies(QLClassManCtlController* classCtl,
                                              std::shared_ptr<QLLoginManager> loginMgr) {
  if (!classCtl_) classCtl_ = classCtl;
  if (!loginMgr_) loginMgr_ = std::move(loginMgr);
}

bool QLClassAuthApplyController::buddiesReady() const {
  if (classCtl_ && loginMgr_) return true;
  logBuddies(classCtl_, loginMgr_.get());
  return false;
}

void QLClassAuthApplyController::startTimer() {
  if (timerActive_) return;
  timerActive_ = true;
  const quint64 generation = ++timerGeneration_;
  QLTimers::singleShot(kPollIntervalMs, this, [this, generation] {
    if (!timerActive_ || generation != timerGeneration_) return;
    timerActive_ = false;
    handlePollingTimeout();
  });
}

void QLClassAuthApplyController::stopTimer() {
  timerActive_ = false;
  ++timerGeneration_;
}

bool QLClassAuthApplyController::startPollingAuditResult() {
  if (!buddiesReady()) return false;
  if (timerActive_) return false;
  handlePollingTimeout();
  return true;
}

void QLClassAuthApplyController::handlePollingTimeout() {
  stopTimer();
  QPointer<QLClassAuthApplyController> self(this);
  const quint64 withdrawals = withdrawals_;
  api_->requestAuditState(appliedSession(*session_), [self, withdrawals](int status, const std::shared_ptr<json>& data,
                                                                          int, int, const QVariantMap&) {
    if (self && self->withdrawals_ == withdrawals) self->handlePollReply(status, data ? *data : json());
  });
}

void QLClassAuthApplyController::handlePollReply(int status, const json& data) {
  int ret = AuditUnknow;
  if (status == 200) {
    const json* s = at(data, "status");
    // A status past int is none of the audit states, not a cut one.
    if (s && s->is_number_integer()) qljson::toNumber(*s, ret, "QLClassAuthApplyController::handlePollReply", "status");
  }
  if (status == 200 && ret == AuditDoing) {
    startTimer();
    return;
  }
  emit auditResultPollingResp(status, ret);
}

bool QLClassAuthApplyController::cancelAuditApply() {
  if (!buddiesReady()) return false;
  stopTimer();
  ++withdrawals_;  // a poll still on its way answers the withdrawn application
  QPointer<QLClassAuthApplyController> self(this);
  api_->requestCancelAudit(appliedSession(*session_),
                           [self](int status, const std::shared_ptr<json>&, int, int, const QVariantMap&) {
                             if (self) emit self->auditApplyCancelResp(status);
                           });
  return true;
}

// ---- Teacher and assistant side

QLClassAuthAuditController::QLClassAuthAuditController(std::shared_ptr<QLHttpApi> api,
                                                       std::shared_ptr<QLClassroomSession> session, QObject* parent)
    : QObject(parent), api_(std::move(api)), session_(std::move(session)) {
  connect(session_.get(), &QLClassroomSession::auditSwitchChanged, this,
          &QLClassAuthAuditController::auditSwitchChanged);
}

QLClassAuthAuditController::~QLClassAuthAuditController() { model_.clear(); }

bool QLClassAuthAuditController::auditSwitch() const { return session_->auditSwitch(); }

void QLClassAuthAuditController::setupBuddies(QLClassManCtlController* classCtl,
                                              std::shared_ptr<QLLoginManager> loginMgr) {
  if (!classCtl_ && classCtl) {
    classCtl_ = classCtl;
    connect(classCtl, &QLClassManCtlController::customSignalReceived, this,
            &QLClassAuthAuditController::handleCustomSignal);
    connect(classCtl, &QLClassManCtlController::courseEnd, this, &QLClassAuthAuditController::handleCourseEnd);
    connect(classCtl, &QLClassManCtlController::classDataPrepared, this,
            &QLClassAuthAuditController::handleClassDataPrepared);
  }
  if (!loginMgr_) loginMgr_ = std::move(loginMgr);
}

bool QLClassAuthAuditController::buddiesReady() const {
  if (classCtl_ && loginMgr_) return true;
  logBuddies(classCtl_, loginMgr_.get());
  return false;
}

bool QLClassAuthAuditController::auditorRole() const {
  return classCtl_ && classCtl_->userRolesAllowed({QLUserDataItem::ROLE_ASSISTANT, QLUserDataItem::ROLE_TEACHER});
}

void QLClassAuthAuditController::addApply(int64_t uid, const QString& nickname, const QString& account) {
  const QString text = QString::number(uid);
  for (QLClassApplyDataItem* i : items_)
    if (i->uid() == text) return;
  auto* item = new QLClassApplyDataItem(this);
  item->setUid(text);
  item->setNickname(nickname);
  item->setDisplayAccount(account);
  items_.append(item);
  model_.append(item);
  emit authApplyReceived(item);
  emit applyDataItemCountChanged();
}

void QLClassAuthAuditController::removeApply(int64_t uid, Outcome outcome) {
  if (!buddiesReady() || !auditorRole()) return;
  QLClassApplyDataItem* item = nullptr;
  for (QLClassApplyDataItem* i : items_) {
    bool ok = false;
    if (i->uid().toLongLong(&ok) == uid && ok) {
      item = i;
      break;
    }
  }
  if (!item) return;
  switch (outcome) {
    case Outcome::Canceled:
      emit authApplyCanceled(item);
      break;
    case Outcome::Accepted:
      emit authApplyAccepted(item);
      break;
    case Outcome::Rejected:
      emit authApplyRejected(item);
      break;
  }
  const int row = model_.indexOf(item);
  if (row >= 0) model_.remove(row);
  items_.removeAll(item);
  item->deleteLater();
  emit applyDataItemCountChanged();
}

void QLClassAuthAuditController::clearAll() {
  model_.clear();
  const QList<QLClassApplyDataItem*> items = items_;
  items_.clear();
  for (QLClassApplyDataItem* i : items) {
    emit authApplyWillCleared(i);
    i->deleteLater();
  }
  emit applyDataItemCountChanged();
}

void QLClassAuthAuditController::loadPending(const json& doc) {
  if (!buddiesReady() || !auditorRole()) return;
  if (!doc.is_array()) {
    LOGFMTW("pending audit members data is not json array");
    return;
  }
  clearAll();
  for (const json& e : doc) {
    try {
      const int64_t uid = intOr(e, "uid", 0);
      if (uid == 0) continue;
      addApply(uid, textOr(e, "nickname"), textOr(e, "account"));
    } catch (const std::exception& err) {
      LOGFMTW("[%s] pending application skipped: %s", "QLClassAuthAuditController::loadPending", err.what());
    }
  }
}

// Join-approval orders come from the teacher, the assistant or the server.
bool QLClassAuthAuditController::orderFromAuditor(const ZRMCustomSignal& signal) const {
  if (!classCtl_) return false;
  const int64_t from = signal.fromUid;
  if (from == classCtl_->serverSenderUid()) return true;
  // Only while in the call, as for the class's other orders.
  if (!classCtl_->isInCall(from)) return false;
  if (from == session_->teacherUid()) return true;
  if (session_->assistUid() > 0 && from == session_->assistUid()) return true;
  QLUserDataItem* assistant = classCtl_->assistantDataItem();
  return assistant && assistant->uid() == QString::number(from);
}

void QLClassAuthAuditController::handleCustomSignal(ZRMCustomSignal signal) {
  if (!signal.option || !signal.option->is_object()) return;
  const auto it = signal.option->find("event");
  if (it == signal.option->end() || !it->is_number_integer()) return;
  const int64_t event = it->get<int64_t>();
  if (event != 11 && event != 13 && event != 14) return;
  if (!orderFromAuditor(signal)) {
    LOGFMTW("[%s] event %lld from %lld dropped: the sender is not the teacher, the assistant or the server in the call",
            "QLClassAuthAuditController::handleCustomSignal", static_cast<long long>(event),
            static_cast<long long>(signal.fromUid));
    return;
  }
  if (event == 11)
    handleClassAuthApplySignal(signal);
  else if (event == 13)
    handleClassAuthSwitchSignal(signal);
  else
    handleSettingAssistantSignal(signal);
}

void QLClassAuthAuditController::handleClassAuthApplySignal(ZRMCustomSignal signal) {
  try {
    const json& info = authInfoOf(signal);
    const int64_t apply = intOr(info, "apply", -1);
    const int64_t uid = intOr(info, "uid", -1);
    const QString nickname = textOr(info, "nickname");
    const QString account = textOr(info, "account");
    switch (apply) {
      case 0:
        removeApply(uid, Outcome::Canceled);
        break;
      case 1:
        addApply(uid, nickname, account);
        break;
      case 2:
        removeApply(uid, Outcome::Accepted);
        break;
      case 3:
        removeApply(uid, Outcome::Rejected);
        break;
      default:
        break;
    }
  } catch (const std::exception& e) {
    LOGFMTW("[%s] malformed application: %s", "QLClassAuthAuditController::handleClassAuthApplySignal", e.what());
  }
}

void QLClassAuthAuditController::handleClassAuthSwitchSignal(ZRMCustomSignal signal) {
  try {
    session_->setAuditSwitch(intOr(authInfoOf(signal), "control", 0) != 0);
  } catch (const std::exception& e) {
    LOGFMTW("[%s] malformed switch: %s", "QLClassAuthAuditController::handleClassAuthSwitchSignal", e.what());
  }
}

void QLClassAuthAuditController::handleSettingAssistantSignal(ZRMCustomSignal signal) {
  const json& info = authInfoOf(signal);
  const json* status = at(info, "auditStatus");
  if (status && !status->is_boolean()) {
    LOGFMTW("[%s] auditStatus is not a boolean", "QLClassAuthAuditController::handleSettingAssistantSignal");
    return;
  }
  session_->setAuditSwitch(status && status->get<bool>());
  if (const json* members = at(info, "auditMember")) loadPending(json(*members));
  if (classCtl_ && loginMgr_ && classCtl_->currentUserRole() != QLUserDataItem::ROLE_ASSISTANT) clearAll();
}

void QLClassAuthAuditController::handleCourseEnd(QString sessionId, int) {
  bool ok = false;
  const qint64 sid = sessionId.toLongLong(&ok);
  if (ok && sid == session_->sessionId()) clearAll();
}

void QLClassAuthAuditController::handleClassDataPrepared() {
  if (!buddiesReady()) return;
  if (auto doc = session_->pendingAuditMembersData()) loadPending(*doc);
}

void QLClassAuthAuditController::requestAudit(const QString& uid, bool accept) {
  if (!buddiesReady()) return;
  const qint64 id = uid.toLongLong();
  QPointer<QLClassAuthAuditController> self(this);
  api_->requestClassroomAudit(session_->sessionId(), id, accept ? 1 : 0,
                              [self, id](int status, const std::shared_ptr<json>&, int, int, const QVariantMap&) {
                                if (!self) return;
                                // A refused decision keeps the application: the
                                // student still waits and may be decided again.
                                if (status == 200 || status == kAuditWithdrawn) self->removeApply(id, Outcome::Canceled);
                                emit self->auditResp(status);
                              });
}

void QLClassAuthAuditController::requestSwitchClassroomAuditState(bool on) {
  if (!buddiesReady()) return;
  const bool previous = session_->auditSwitch();
  session_->setAuditSwitch(on);
  QPointer<QLClassAuthAuditController> self(this);
  api_->requestAuditStateChange(session_->sessionId(), on ? 1 : 0,
                                [self, previous, on](int status, const std::shared_ptr<json>&, int, int,
                                                     const QVariantMap&) {
                                  if (!self) return;
                                  if (status != 200) self->session_->setAuditSwitch(previous);
                                  emit self->classAuditStateSwitchResp(status, on);
                                });
}

void registerClassAuthQmlTypes() {
  const QString none;
  qmlRegisterUncreatableType<QLClassAuthApplyController>("QLClassManCtl", 1, 0, "QLClassAuthApplyController", none);
  qmlRegisterUncreatableType<QLClassAuthAuditController>("QLClassManCtl", 1, 0, "QLClassAuthAuditController", none);
  qmlRegisterUncreatableType<QLClassApplyDataItem>("QLClassManCtl", 1, 0, "QLClassApplyDataItem", none);
}
