#pragma once
// Last stage of the outgoing pipeline. Creates, edits, erases, scrolls and
// board exits pass the merge unit and the send unit first; group packs, sync
// requests and replies come straight here. The thread sends each command
// through its board's library base and then waits bytes / kBytesPerMs ms.
#include "qorboardkits/cmdprocess/cmdqueuethread.h"
#include "qorboardkits/cmdprocess/prototype/abstractcmdprocessor.h"

class AsyncOpsCmdMergeUnit;
class AsyncOpsCmdSendUnit;

class QORBOARDKITS_EXPORT AsyncCmdSender : public CmdQueueThread, public AbstractCmdSender {
  Q_OBJECT
  friend class BasicSendCallback;

 public:
  static constexpr int64_t kBytesPerMs = 2000;

  // Takes both units (null is a fatal error), wires their callbacks and
  // starts their threads; the processor starts this one.
  AsyncCmdSender(AsyncOpsCmdMergeUnit* mergeUnit, AsyncOpsCmdSendUnit* sendUnit);
  // Drains the merge unit, the send unit and then this thread.
  ~AsyncCmdSender() override;

  void enqueueCmd(WbCommandPtr command) override;

  // The wait after sending command: (payload + compact body bytes) /
  // kBytesPerMs, less the time since startMs.
  static int64_t pacingDelay(const ZRMWhiteboardCommand& command, int64_t startMs);

 protected:
  void run() override;

 private:
  void append(WbCommandPtr command);
  void send(const WbCommandPtr& command);

  AsyncOpsCmdMergeUnit* mergeUnit_ = nullptr;  // owned
  AsyncOpsCmdSendUnit* sendUnit_ = nullptr;    // owned
};

// Delivers the send unit's commands into the sender's queue.
class QORBOARDKITS_EXPORT BasicSendCallback : public SendCallbackInterface {
 public:
  // A null sender is a fatal error.
  explicit BasicSendCallback(AsyncCmdSender* sender);
  void deliverCmd(WbCommandPtr command) override;

 private:
  AsyncCmdSender* sender_;  // not owned
};
