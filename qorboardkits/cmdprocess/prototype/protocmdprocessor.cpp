#include "qorboardkits/cmdprocess/prototype/protocmdprocessor.h"

#include <QtGlobal>

#include "platform/log4z/log4z.h"

ProtoCmdProcessor::ProtoCmdProcessor(AbstractCmdDispatcher* dispatcher, AbstractCmdSender* sender)
    : dispatcher_(dispatcher), sender_(sender) {
  if (!dispatcher_) qFatal("Invalid CmdDispatcher!");
  if (!sender_) qFatal("Invalid CmdSender!");
}

ProtoCmdProcessor::ProtoCmdProcessor(const ProtoCmdProcessor& other)
    : dispatcher_(other.dispatcher_), sender_(other.sender_), owns_(false) {}

ProtoCmdProcessor& ProtoCmdProcessor::operator=(const ProtoCmdProcessor& other) {
  if (this != &other) {
    stopPipeline();
    dispatcher_ = other.dispatcher_;
    sender_ = other.sender_;
    owns_ = false;
    stopped_ = false;
  }
  return *this;
}

ProtoCmdProcessor::~ProtoCmdProcessor() { stopPipeline(); }

void ProtoCmdProcessor::stopPipeline() {
  if (stopped_ || !owns_) return;
  stopped_ = true;
  delete dispatcher_;
  delete sender_;
  LOGFMTI("ProtoCmdProcessor destructed.");
}

bool ProtoCmdProcessor::processRecievedCmd(WbCommandPtr command) {
  dispatcher_->enqueueCmd(std::move(command));
  return true;
}

bool ProtoCmdProcessor::processSendingCmd(WbCommandPtr command) {
  sender_->enqueueCmd(std::move(command));
  return true;
}
