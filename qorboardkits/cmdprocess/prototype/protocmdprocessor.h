#pragma once
#include "qorboardkits/cmdprocess/prototype/abstractcmdprocessor.h"

// Owns a dispatcher for received commands and a sender for outgoing ones
// and hands each command to the one it belongs to.
class QORBOARDKITS_EXPORT ProtoCmdProcessor : public AbstractCmdProcessor {
 public:
  // Both must be set (a null one is a fatal error); the processor owns them.
  ProtoCmdProcessor(AbstractCmdDispatcher* dispatcher, AbstractCmdSender* sender);
  // Copies share the two pointers without owning them; nothing copies a
  // processor.
  ProtoCmdProcessor(const ProtoCmdProcessor& other);
  ProtoCmdProcessor& operator=(const ProtoCmdProcessor& other);
  ~ProtoCmdProcessor() override;

  bool processRecievedCmd(WbCommandPtr command) override;
  bool processSendingCmd(WbCommandPtr command) override;

 protected:
  AbstractCmdDispatcher* cmdDispatcher() const { return dispatcher_; }
  AbstractCmdSender* cmdSender() const { return sender_; }
  // Deletes the dispatcher, then the sender (each drains first); a derived
  // processor calls it from its own destructor while its members still live.
  void stopPipeline();

 private:
  AbstractCmdDispatcher* dispatcher_ = nullptr;  // owned
  AbstractCmdSender* sender_ = nullptr;          // owned
  bool owns_ = true;  // false in copies
  bool stopped_ = false;
};
