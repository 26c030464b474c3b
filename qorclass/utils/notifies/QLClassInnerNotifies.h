#pragma once
// The class window's bubble stack beside the board: raised hands, the
// teacher coming and going, the blackboard switched, join applications
// waiting. QLClassInnerNotifiesManager owns the stack (index 0 on top; a
// join-application bubble stays there) and ages it with a 500 ms tick:
// ordinary bubbles live 4000 ms, hand-up bubbles 20000 ms, and more than
// three raised hands share one counting bubble. QLMessageNotifyCaller turns
// the class and audit controllers' signals into bubbles. GUI thread.
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include "qorclass/utils/QLEnum.h"
#include "qorclass/utils/QmlObjectListModel.h"

class QTimer;
class QLClassAuthAuditController;
class QLClassManCtlController;
class QLUserDataItem;

class QLClassNotifyDataItem : public QObject {
  Q_OBJECT
  Q_PROPERTY(QLEnum::ClassInnerMsgType msgType READ msgType NOTIFY msgTypeChanged)
  Q_PROPERTY(QString msgText READ msgText NOTIFY msgTextChanged)

 public:
  explicit QLClassNotifyDataItem(QObject* parent = nullptr) : QObject(parent) {}
  QLEnum::ClassInnerMsgType msgType() const { return msgType_; }
  QString msgText() const { return msgText_; }
  void setMsgType(int v);
  void setMsgText(const QString& v);
  // What the bubble stands for: a hand-up bubble's student uid, else its text.
  QString key() const { return key_; }
  void setKey(const QString& v) { key_ = v; }

 signals:
  void msgTypeChanged();
  void msgTextChanged();

 private:
  QLEnum::ClassInnerMsgType msgType_ = QLEnum::MsgType_Handup;
  QString msgText_;
  QString key_;
};

class QLClassInnerNotifiesManager : public QObject {
  Q_OBJECT
  Q_PROPERTY(QmlObjectListModel* messageListModel READ messageListModel CONSTANT)
  Q_PROPERTY(bool isRunAnimation READ isRunAnimation NOTIFY isRunAnimationChanged)

 public:
  static constexpr int kTickMs = 500;
  static constexpr int kMessageLifeMs = 4000;
  static constexpr int kHandupLifeMs = 20000;
  static constexpr int kMaxBubbles = 5;

  // startTimer false: the owner drives _messageTimeout itself (tests).
  explicit QLClassInnerNotifiesManager(QObject* parent = nullptr, bool startTimer = true);
  ~QLClassInnerNotifiesManager() override;

  // The manager and its bubbles as QML types (uncreatable, "QLClassManCtl"
  // 1.0): without them QML cannot read the central controller's property.
  static void registerQmlTypes();

  QmlObjectListModel* messageListModel() { return &model_; }
  bool isRunAnimation() const { return isRunAnimation_; }

  Q_INVOKABLE void notifyClassInnerMessage(int type);
  // Hand-up (0, the name) and join-application (6) bubbles. A hand-up is
  // kept under key (the student's uid; the name when empty), so two
  // students of one name keep two bubbles.
  void notifyClassInnerMessage(int type, const QString& text, bool on, const QString& key = QString());
  void appendMessage(int type, const QString& text);
  // The hand-up bubble under key shows text from now on (a name that came
  // after the hand).
  void renameHand(const QString& key, const QString& text);

  // What the stack holds, top first (for tests and logs).
  QList<QLClassNotifyDataItem*> bubbles() const;

 public slots:
  void _messageTimeout();

 signals:
  void msgContainerStateChanged(bool visible);
  void isRunAnimationChanged();
  void msgContainerRefreshed();

 private:
  QLClassNotifyDataItem* at(int i) const;
  int topPosition() const;
  int find(const QString& text) const;
  int findHand(const QString& key) const;
  void moveToTop(int n, int type);
  void upsert(int type, const QString& text);
  void removeOldest(bool handup);
  void removeType(int type);
  void removeHand(const QString& key);
  void touchHandupAge(const QString& key);
  QLClassNotifyDataItem* make(int type, const QString& text, const QString& key = QString());
  void setRunAnimation(bool v);
  QString blackboardOnText() const;
  QString blackboardOffText() const;
  QString statisticsText() const;

  QmlObjectListModel model_;
  QTimer* timer_ = nullptr;  // child
  QMutex lock_;
  QVector<int> messageAges_;
  bool isRunAnimation_ = true;
  bool statistics_ = false;
  QMap<QString, int> handupAges_;  // by hand key, or "handupStatis"
  QStringList raisedHands_;        // hand keys in order of raising
};

class QLMessageNotifyCaller : public QObject {
  Q_OBJECT

 public:
  explicit QLMessageNotifyCaller(QLClassInnerNotifiesManager* manager) : QObject(nullptr), manager_(manager) {}
  void bindAuditController(QLClassAuthAuditController* audit);
  void bindClassManCtlController(QLClassManCtlController* classCtl);

 public slots:
  void handleApplyDataItemCountChanged();
  void handleStudentHandupStateChanged(QLUserDataItem* stu);
  void handleCourseMemberJoined(QLUserDataItem* mem);
  void handleCOurseMemberWillLeaved(QLUserDataItem* mem);
  void handleBlackboardAvailableChanged();
  // A student with a raised hand got its name: the bubble shows it.
  void handleHandNameChanged();

 private:
  QLClassInnerNotifiesManager* manager_;
  QLClassAuthAuditController* audit_ = nullptr;
  QLClassManCtlController* classCtl_ = nullptr;
};
