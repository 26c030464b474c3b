#include "qorclass/utils/notifies/QLClassInnerNotifies.h"

#include <QMutexLocker>
#include <QTimer>
#include <qqml.h>

#include "platform/log4z/log4z.h"
#include "qorclass/classmanagecontrol/QLClassManCtlController.h"
#include "qorclass/classmanagecontrol/QLUserDataItem.h"
#include "qorclass/classmanagecontrol/classroomauth/QLClassAuth.h"

namespace {
constexpr const char* kStatisKey = "handupStatis";
bool isHandType(int t) { return t == QLEnum::MsgType_Handup || t == QLEnum::MsgType_Statistics; }
}  // namespace

// ---- Bubble

void QLClassNotifyDataItem::setMsgType(int v) {
  if (msgType_ == v) return;
  msgType_ = static_cast<QLEnum::ClassInnerMsgType>(v);
  emit msgTypeChanged();
}

void QLClassNotifyDataItem::setMsgText(const QString& v) {
  if (msgText_ == v) return;
  msgText_ = v;
  emit msgTextChanged();
}

// ---- Manager

void QLClassInnerNotifiesManager::registerQmlTypes() {
  qmlRegisterUncreatableType<QLClassInnerNotifiesManager>("QLClassManCtl", 1, 0, "QLClassInnerNotifiesManager",
                                                          QString());
  qmlRegisterUncreatableType<QLClassNotifyDataItem>("QLClassManCtl", 1, 0, "QLClassNotifyDataItem", QString());
}

QLClassInnerNotifiesManager::QLClassInnerNotifiesManager(QObject* parent, bool startTimer) : QObject(parent) {
  timer_ = new QTimer(this);
  timer_->setInterval(kTickMs);
  connect(timer_, &QTimer::timeout, this, &QLClassInnerNotifiesManager::_messageTimeout);
  if (startTimer) timer_->start();
}

QLClassInnerNotifiesManager::~QLClassInnerNotifiesManager() {
  timer_->stop();
  model_.clear();
}

QString QLClassInnerNotifiesManager::blackboardOnText() const { return tr("黑板启用"); }
QString QLClassInnerNotifiesManager::blackboardOffText() const { return tr("黑板禁用"); }
QString QLClassInnerNotifiesManager::statisticsText() const {
  return tr("举手:%1人").arg(raisedHands_.size());
}

QList<QLClassNotifyDataItem*> QLClassInnerNotifiesManager::bubbles() const {
  QList<QLClassNotifyDataItem*> out;
  for (int i = 0; i < model_.count(); ++i) out.append(at(i));
  return out;
}

QLClassNotifyDataItem* QLClassInnerNotifiesManager::at(int i) const {
  return qobject_cast<QLClassNotifyDataItem*>(model_.get(i));
}

QLClassNotifyDataItem* QLClassInnerNotifiesManager::make(int type, const QString& text, const QString& key) {
  auto* item = new QLClassNotifyDataItem(this);
  item->setMsgType(type);
  item->setMsgText(text);
  item->setKey(key.isEmpty() ? text : key);
  return item;
}

void QLClassInnerNotifiesManager::setRunAnimation(bool v) {
  if (isRunAnimation_ == v) return;
  isRunAnimation_ = v;
  emit isRunAnimationChanged();
}

// The join-application bubble keeps the top.
int QLClassInnerNotifiesManager::topPosition() const {
  const QLClassNotifyDataItem* first = at(0);
  return first && first->msgType() == QLEnum::MsgType_ClassApply ? 1 : 0;
}

int QLClassInnerNotifiesManager::find(const QString& text) const {
  const QString on = blackboardOnText();
  const QString off = blackboardOffText();
  const bool board = text == on || text == off;
  for (int i = 0; i < model_.count(); ++i) {
    const QString t = at(i)->msgText();
    if (board ? (t == on || t == off) : t == text) return i;
  }
  return -1;
}

int QLClassInnerNotifiesManager::findHand(const QString& key) const {
  for (int i = 0; i < model_.count(); ++i)
    if (at(i)->msgType() == QLEnum::MsgType_Handup && at(i)->key() == key) return i;
  return -1;
}

void QLClassInnerNotifiesManager::moveToTop(int n, int type) {
  if (type == QLEnum::MsgType_BlackboardOn || type == QLEnum::MsgType_BlackboardOff) {
    // The blackboard bubble changes in place.
    QLClassNotifyDataItem* item = at(n);
    item->setMsgType(type);
    item->setMsgText(type == QLEnum::MsgType_BlackboardOn ? blackboardOnText() : blackboardOffText());
  } else {
    const int top = topPosition();
    QList<QObject*> order;
    for (int i = 0; i < model_.count(); ++i)
      if (i != n) order.append(model_.get(i));
    order.insert(std::min(top, static_cast<int>(order.size())), model_.get(n));
    model_.resetObjectList(order);
  }
  if (!isHandType(type) && !messageAges_.isEmpty()) messageAges_.last() = 0;
}

void QLClassInnerNotifiesManager::upsert(int type, const QString& text) {
  for (int i = 0; i < model_.count(); ++i) {
    if (at(i)->msgType() == type) {
      at(i)->setMsgText(text);
      return;
    }
  }
  model_.insert(topPosition(), make(type, text));
}

void QLClassInnerNotifiesManager::removeOldest(bool handup) {
  for (int i = model_.count() - 1; i >= 0; --i) {
    const int t = at(i)->msgType();
    const bool match = handup ? isHandType(t) : (!isHandType(t) && t != QLEnum::MsgType_ClassApply);
    if (!match) continue;
    QObject* item = model_.get(i);
    model_.remove(i);
    item->deleteLater();
    return;
  }
}

void QLClassInnerNotifiesManager::removeType(int type) {
  for (int i = model_.count() - 1; i >= 0; --i) {
    if (at(i)->msgType() != type) continue;
    QObject* item = model_.get(i);
    model_.remove(i);
    item->deleteLater();
  }
}

void QLClassInnerNotifiesManager::removeHand(const QString& key) {
  for (int i = model_.count() - 1; i >= 0; --i) {
    if (at(i)->msgType() != QLEnum::MsgType_Handup || at(i)->key() != key) continue;
    QObject* item = model_.get(i);
    model_.remove(i);
    item->deleteLater();
  }
}

void QLClassInnerNotifiesManager::touchHandupAge(const QString& key) {
  if (!handupAges_.contains(key) && key == QLatin1String(kStatisKey)) handupAges_.clear();
  handupAges_[key] = 0;
}

void QLClassInnerNotifiesManager::notifyClassInnerMessage(int type) {
  if (type == QLEnum::MsgType_BlackboardOn)
    appendMessage(type, blackboardOnText());
  else if (type == QLEnum::MsgType_BlackboardOff)
    appendMessage(type, blackboardOffText());
  else
    appendMessage(type, QString());
}

void QLClassInnerNotifiesManager::appendMessage(int type, const QString& text) {
  if (model_.count() == 0) emit msgContainerStateChanged(true);
  QMutexLocker g(&lock_);
  const int n = find(text);
  if (n >= 0) {
    setRunAnimation(false);
    moveToTop(n, type);
    return;
  }
  setRunAnimation(true);
  if (model_.count() == 0) {
    model_.append(make(type, text));
  } else if (model_.count() < kMaxBubbles) {
    model_.insert(topPosition(), make(type, text));
    emit msgContainerRefreshed();
  } else {
    QObject* dropped = model_.get(kMaxBubbles - 1);
    model_.remove(kMaxBubbles - 1);
    dropped->deleteLater();
    if (!messageAges_.isEmpty()) messageAges_.removeFirst();
    model_.insert(topPosition(), make(type, text));
  }
  messageAges_.append(0);
}

void QLClassInnerNotifiesManager::notifyClassInnerMessage(int type, const QString& text, bool on,
                                                          const QString& handKey) {
  const QString key = handKey.isEmpty() ? text : handKey;
  if (model_.count() == 0) emit msgContainerStateChanged(true);
  QMutexLocker g(&lock_);
  const char* where = "QLClassInnerNotifiesManager::notifyClassInnerMessage";
  if (type == QLEnum::MsgType_ClassApply) {
    if (on)
      upsert(type, text);
    else
      removeType(type);
    return;
  }
  if (type != QLEnum::MsgType_Handup) return;
  if (on) {
    if (!raisedHands_.contains(key)) raisedHands_.append(key);
    if (raisedHands_.size() > 3 || statistics_) {
      statistics_ = true;
      removeType(QLEnum::MsgType_Handup);
      upsert(QLEnum::MsgType_Statistics, statisticsText());
      touchHandupAge(QLatin1String(kStatisKey));
      LOGFMTD("[%s] Handup Message statics add count:%d", where, static_cast<int>(raisedHands_.size()));
      return;
    }
    const int n = findHand(key);
    if (n < 0) {
      setRunAnimation(true);
      if (model_.count() > 4) removeOldest(false);
      model_.insert(topPosition(), make(type, text, key));
      emit msgContainerRefreshed();
      touchHandupAge(key);
      LOGFMTD("[%s] Handup Message add name: %s, count:%d", where, text.toUtf8().constData(),
              static_cast<int>(raisedHands_.size()));
    } else if (n != topPosition()) {
      setRunAnimation(false);
      moveToTop(n, type);
      LOGFMTD("[%s] Handup Message resort name: %s, count:%d", where, text.toUtf8().constData(),
              static_cast<int>(raisedHands_.size()));
    }
    return;
  }
  raisedHands_.removeAll(key);
  if (!statistics_) {
    removeHand(key);
    handupAges_.remove(key);
    LOGFMTD("[%s] Handup Message delete name: %s, count:%d", where, text.toUtf8().constData(),
            static_cast<int>(raisedHands_.size()));
  } else if (raisedHands_.isEmpty()) {
    removeType(QLEnum::MsgType_Statistics);
    statistics_ = false;
    handupAges_.remove(QLatin1String(kStatisKey));
    LOGFMTD("[%s] Handup Message statics delete count:%d -empty", where, static_cast<int>(raisedHands_.size()));
  } else {
    upsert(QLEnum::MsgType_Statistics, statisticsText());
    LOGFMTD("[%s] Handup Message statics delete count:%d", where, static_cast<int>(raisedHands_.size()));
  }
}

void QLClassInnerNotifiesManager::renameHand(const QString& key, const QString& text) {
  QMutexLocker g(&lock_);
  const int n = findHand(key);
  if (n >= 0) at(n)->setMsgText(text);
}

void QLClassInnerNotifiesManager::_messageTimeout() {
  QMutexLocker g(&lock_);
  if (model_.count() == 0) emit msgContainerStateChanged(false);
  int expired = 0;
  for (int& age : messageAges_) {
    age += kTickMs;
    if (age == kMessageLifeMs) {
      ++expired;
      removeOldest(false);
    }
  }
  messageAges_.remove(0, std::min(expired, static_cast<int>(messageAges_.size())));
  for (auto it = handupAges_.begin(); it != handupAges_.end();) {
    it.value() += kTickMs;
    if (it.value() != kHandupLifeMs) {
      ++it;
      continue;
    }
    const QString key = it.key();
    it = handupAges_.erase(it);
    raisedHands_.removeAll(key);
    removeOldest(true);
    LOGFMTD("[%s] Handup Message delete more 20 s, name:%s count: %d", "QLClassInnerNotifiesManager::_messageTimeout",
            key.toUtf8().constData(), static_cast<int>(raisedHands_.size()));
  }
}

// ---- Caller

void QLMessageNotifyCaller::bindAuditController(QLClassAuthAuditController* audit) {
  if (audit_ || !audit) return;
  audit_ = audit;
  connect(audit, &QLClassAuthAuditController::applyDataItemCountChanged, this,
          &QLMessageNotifyCaller::handleApplyDataItemCountChanged);
}

void QLMessageNotifyCaller::bindClassManCtlController(QLClassManCtlController* classCtl) {
  if (classCtl_ || !classCtl) return;
  classCtl_ = classCtl;
  connect(classCtl, &QLClassManCtlController::studentHandupStateChanged, this,
          &QLMessageNotifyCaller::handleStudentHandupStateChanged);
  connect(classCtl, &QLClassManCtlController::courseMemberJoined, this, &QLMessageNotifyCaller::handleCourseMemberJoined);
  connect(classCtl, &QLClassManCtlController::courseMemberWillLeaved, this,
          &QLMessageNotifyCaller::handleCOurseMemberWillLeaved);
  connect(classCtl, &QLClassManCtlController::blackboardAvailableChanged, this,
          &QLMessageNotifyCaller::handleBlackboardAvailableChanged);
}

void QLMessageNotifyCaller::handleApplyDataItemCountChanged() {
  if (!manager_ || !audit_) return;
  const char* where = "QLMessageNotifyCaller::handleApplyDataItemCountChanged";
  LOGFMTD("[%s] join request comming.", where);
  const int n = audit_->applyDataItemCount();
  LOGFMTD("[%s] join request count: %d", where, n);
  if (n < 1)
    manager_->notifyClassInnerMessage(QLEnum::MsgType_ClassApply, QString(), false);
  else
    manager_->notifyClassInnerMessage(QLEnum::MsgType_ClassApply, tr("加入申请：%1人").arg(n), true);
}

void QLMessageNotifyCaller::handleStudentHandupStateChanged(QLUserDataItem* stu) {
  if (!manager_ || !stu) return;
  // A hand may come before the member's details (its name) have loaded.
  if (stu->handup())
    connect(stu, &QLUserDataItem::nameChanged, this, &QLMessageNotifyCaller::handleHandNameChanged,
            Qt::UniqueConnection);
  manager_->notifyClassInnerMessage(QLEnum::MsgType_Handup, stu->name(), stu->handup(), stu->uid());
}

void QLMessageNotifyCaller::handleHandNameChanged() {
  auto* stu = qobject_cast<QLUserDataItem*>(sender());
  if (!manager_ || !stu || !stu->handup()) return;
  manager_->renameHand(stu->uid(), stu->name());
}

void QLMessageNotifyCaller::handleCourseMemberJoined(QLUserDataItem* mem) {
  if (!manager_ || !classCtl_ || !mem || mem != classCtl_->teacherDataItem()) return;
  manager_->appendMessage(QLEnum::MsgType_JoinClass, tr("老师进入"));
}

void QLMessageNotifyCaller::handleCOurseMemberWillLeaved(QLUserDataItem* mem) {
  if (!manager_ || !classCtl_ || !mem || mem != classCtl_->teacherDataItem()) return;
  manager_->appendMessage(QLEnum::MsgType_LeaveClass, tr("教师退出"));
}

void QLMessageNotifyCaller::handleBlackboardAvailableChanged() {
  if (!manager_ || !classCtl_) return;
  if (classCtl_->blackboardAvailable())
    manager_->appendMessage(QLEnum::MsgType_BlackboardOn, tr("黑板启用"));
  else
    manager_->appendMessage(QLEnum::MsgType_BlackboardOff, tr("黑板禁用"));
}
