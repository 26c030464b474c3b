#pragma once
// What the whiteboard asks of the running class: who to ask for a whole
// board, who is in the call, who may draw, the own role and members' names.
// Start-up installs the class controller's answers (WbClassCtlHost); without
// an installed host a board has no class to ask.
#include <QObject>
#include <QString>

#include <cstdint>

class QLClassManCtlController;

class WbClassHost : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  ~WbClassHost() override;

  // Any thread.
  virtual QString firstCourseMemberUid() const = 0;
  virtual bool hasCallMember(int64_t uid) const = 0;
  virtual bool mayDraw(int64_t uid) const = 0;
  // GUI thread.
  virtual int currentUserRole() const = 0;
  // Empty when the uid is no member.
  virtual QString memberName(int64_t uid) const = 0;

  // The installed host (not owned); null when none or once it is gone.
  static WbClassHost* current();
  static void setCurrent(WbClassHost* host);

  // Whether a peer's board command is taken: a call member who is the
  // teacher or the assistant or holds drawing rights. False without a host.
  static bool senderAllowed(int64_t uid);

  // Drains and stops the whiteboard library's command pipeline (shutdown).
  // A board leaving afterwards starts it again; a second call stops that.
  static void stopCommandPipeline();

 signals:
  // The first member of the class became known (uid as decimal text).
  void firstCourseMemberOccured(QString uid);
  // The class's connection came back after a loss: boards ask for the
  // whole board again.
  void boardResyncWanted();
};

// The class controller's answers; a child of the controller, so it goes
// (and uninstalls itself) with it.
class WbClassCtlHost : public WbClassHost {
  Q_OBJECT

 public:
  explicit WbClassCtlHost(QLClassManCtlController* controller);

  QString firstCourseMemberUid() const override;
  bool hasCallMember(int64_t uid) const override;
  bool mayDraw(int64_t uid) const override;
  int currentUserRole() const override;
  QString memberName(int64_t uid) const override;

 private:
  QLClassManCtlController* controller_;  // the parent
};
