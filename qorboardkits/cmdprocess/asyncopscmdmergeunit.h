#pragma once
// First stage of the outgoing pipeline: folds each new command into the
// newest command still waiting in the send unit when the two can be
// combined (runs of moves, scrolls, shape updates and erases; doodle points
// are joined), then forwards what is left in order.
#include "qorboardkits/cmdprocess/cmdqueuethread.h"
#include "qorboardkits/cmdprocess/prototype/abstractcmdprocessor.h"

class AsyncOpsCmdSendUnit;

class QORBOARDKITS_EXPORT AsyncOpsCmdMergeUnit : public CmdQueueThread, public AbstractCmdMergeUnit {
  Q_OBJECT

 public:
  AsyncOpsCmdMergeUnit();
  // Stops the thread after it merged and forwarded everything queued.
  ~AsyncOpsCmdMergeUnit() override;

  // 1 installed (the unit owns it), 0 one is installed already, -1 null.
  int setMergeCallback(MergeCallbackInterface* callback);
  void enqueueCmd(WbCommandPtr command) override;

 protected:
  void run() override;

 private:
  MergeCallbackInterface* callback_ = nullptr;  // owned; set before the thread starts
};

// Merges against the send unit's newest waiting command.
class QORBOARDKITS_EXPORT BasicMergeCallback : public MergeCallbackInterface {
 public:
  // A null send unit is a fatal error.
  explicit BasicMergeCallback(AsyncOpsCmdSendUnit* sendUnit);

  WbCommandPtr fetchPendingCmd() override;
  // Commands merge only on the same board and with the same command type:
  //   1 (same eid, uid and element type, pending eoe 0): doodles join their
  //     points and rects, types 11 and 12 their points, the two-point shapes
  //     keep the newer with the pending one's first point ahead of its last,
  //     the laser and text keep the newer;
  //   2 (equal "Edit", "moved" naming the same elements): the newer;
  //   3 ("eids" arrays): the pending one with the newer's new entries, unless
  //     the joined text would pass the frame's JSON limit;
  //   10 (both "scrollTo"): the newer.
  // Commands without the keys a rule reads are not merged.
  WbCommandPtr mergeCmd(WbCommandPtr newer, WbCommandPtr pending) override;
  void forwardCmd(WbCommandPtr command, WbCommandPtr pending) override;

 private:
  AsyncOpsCmdSendUnit* sendUnit_;  // not owned
};
