#pragma once
// Breakout rooms ("privateChat"): the teacher takes some members into a
// private conversation. The manager keeps the class's one room on every
// client, announces it to the other members as an app command, follows the
// announcements of the teacher or assistant, and hands the member list to
// the class controller, which marks the members and limits the audio this
// client plays. GUI thread only.
#include <QObject>
#include <QString>
#include <QStringList>

class QLClassManCtlController;

// The members of the current room, for QML.
class QLClassroomData : public QObject {
  Q_OBJECT
  Q_PROPERTY(QStringList uids READ uids CONSTANT)

 public:
  explicit QLClassroomData(QObject* parent = nullptr) : QObject(parent) {}
  QStringList uids() const { return uids_; }
  void setUids(const QStringList& uids);

 signals:
  void uidsChanged();

 private:
  QStringList uids_;
};

class QLSubClassroomMgr : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool hasSubClassroom READ hasSubClassroom NOTIFY hasSubClassroomChanged)
  Q_PROPERTY(QLClassroomData* classroomData READ classroomData NOTIFY classroomDataChanged)
  Q_PROPERTY(bool isCurrentUserInSubClassroom READ isCurrentUserInSubClassroom NOTIFY
                 isCurrentUserInSubClassroomChanged)

 public:
  QLSubClassroomMgr(QLClassManCtlController* classCtl, QObject* parent = nullptr);
  ~QLSubClassroomMgr() override;

  // Module "QLSubClassroomMgr" 1.0.
  static void registerQmlTypes();

  bool hasSubClassroom() const { return classroomData_ != nullptr; }
  QLClassroomData* classroomData() const { return classroomData_; }
  bool isCurrentUserInSubClassroom() const { return currentUserInside_; }

  Q_INVOKABLE void requestCreateSubRoom(const QStringList& arrUids, bool localOnly = false);
  // The room's begin message to one member only (a late joiner).
  Q_INVOKABLE void requestSyncSubRoom(const QStringList& arrUids, const QString& syncUid);
  Q_INVOKABLE void requestDestroySubRoom(bool localOnly = false);

  // A new class: no room.
  void reset();

  // The texts sent to the class.
  static QString beginMessage(const QStringList& uids);
  static QString endMessage();

 public slots:
  void handleAppProtocolReceived(const QString& p);
  void handleHasSubClassroomChanged();

 signals:
  void hasSubClassroomChanged();
  void classroomDataChanged();
  void isCurrentUserInSubClassroomChanged();

 private:
  void setClassroomData(QLClassroomData* data);
  void handleShareScreenChanged();
  bool senderMayLead(const QString& uid) const;

  QLClassManCtlController* classCtl_;  // borrowed
  QLClassroomData* classroomData_ = nullptr;
  bool currentUserInside_ = false;
};
