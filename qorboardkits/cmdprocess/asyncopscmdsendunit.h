#pragma once
// Second stage of the outgoing pipeline: releases commands to the sender no
// faster than one every kSpacingMs, so that the merge unit can fold newer
// commands into the one still waiting here.
#include "qorboardkits/cmdprocess/cmdqueuethread.h"
#include "qorboardkits/cmdprocess/prototype/abstractcmdprocessor.h"

class QORBOARDKITS_EXPORT AsyncOpsCmdSendUnit : public CmdQueueThread, public AbstractCmdSender {
  Q_OBJECT

 public:
  static constexpr int64_t kSpacingMs = 50;

  AsyncOpsCmdSendUnit();
  // Stops the thread after it delivered everything queued (spacing kept).
  ~AsyncOpsCmdSendUnit() override;

  // 1 installed (the unit owns it), 0 one is installed already, -1 null.
  int setSendCallback(SendCallbackInterface* callback);
  void enqueueCmd(WbCommandPtr command) override;
  // The newest queued command, taken out; empty when none waits.
  WbCommandPtr takeLastCmd();

 protected:
  void run() override;

 private:
  SendCallbackInterface* callback_ = nullptr;  // owned; set before the thread starts
};
