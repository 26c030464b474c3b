#pragma once
// Interfaces of the outgoing command pipeline: processor, receive
// dispatcher, sender, merge unit and the callbacks that join the stages.
#include <memory>

#include "qorboardkits/QorBoardKitsGlobal.h"
#include "zrmkit/data/ZRMWhiteboardCommand.h"

using WbCommandPtr = std::shared_ptr<ZRMWhiteboardCommand>;

class QORBOARDKITS_EXPORT AbstractCmdProcessor {
 public:
  virtual ~AbstractCmdProcessor() = default;
  virtual bool processRecievedCmd(WbCommandPtr command) = 0;
  virtual bool processSendingCmd(WbCommandPtr command) = 0;
};

class QORBOARDKITS_EXPORT AbstractCmdDispatcher {
 public:
  virtual ~AbstractCmdDispatcher() = default;
  virtual void enqueueCmd(WbCommandPtr command) = 0;
};

class QORBOARDKITS_EXPORT AbstractCmdSender {
 public:
  virtual ~AbstractCmdSender() = default;
  virtual void enqueueCmd(WbCommandPtr command) = 0;
};

class QORBOARDKITS_EXPORT AbstractCmdMergeUnit {
 public:
  virtual ~AbstractCmdMergeUnit() = default;
  virtual void enqueueCmd(WbCommandPtr command) = 0;
};

class QORBOARDKITS_EXPORT MergeCallbackInterface {
 public:
  virtual ~MergeCallbackInterface() = default;
  // The newest command waiting to be delivered, taken out; empty when none.
  virtual WbCommandPtr fetchPendingCmd() = 0;
  // The merged command, or empty when the two stay apart.
  virtual WbCommandPtr mergeCmd(WbCommandPtr newer, WbCommandPtr pending) = 0;
  // Queues pending (when not empty) and then command for delivery.
  virtual void forwardCmd(WbCommandPtr command, WbCommandPtr pending) = 0;
};

class QORBOARDKITS_EXPORT SendCallbackInterface {
 public:
  virtual ~SendCallbackInterface() = default;
  virtual void deliverCmd(WbCommandPtr command) = 0;
};
