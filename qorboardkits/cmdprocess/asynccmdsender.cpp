#include "qorboardkits/cmdprocess/asynccmdsender.h"

#include "platform/log4z/log4z.h"
#include "qorboardkits/cmdprocess/asynccmdprocessor.h"
#include "qorboardkits/cmdprocess/asyncopscmdmergeunit.h"
#include "qorboardkits/cmdprocess/asyncopscmdsendunit.h"
#include "qorboardkits/cmdprocess/cmdclock.h"
#include "qorboardkits/core/zrmwhiteboard.h"
#include "qorboardkits/elementdatareq.h"

AsyncCmdSender::AsyncCmdSender(AsyncOpsCmdMergeUnit* mergeUnit, AsyncOpsCmdSendUnit* sendUnit)
    : mergeUnit_(mergeUnit), sendUnit_(sendUnit) {
  if (!sendUnit_) qFatal("Invalid SendUnit!");
  if (sendUnit_->setSendCallback(new BasicSendCallback(this)) == -1) qFatal("Error, fail to initialize SendUnit!");
  sendUnit_->start(QThread::InheritPriority);
  if (!mergeUnit_) qFatal("Invalid MergeUnit!");
  if (mergeUnit_->setMergeCallback(new BasicMergeCallback(sendUnit_)) == -1) {
    qFatal("Error, fail to initialize MergeUnit!");
  }
  mergeUnit_->start(QThread::InheritPriority);
}

AsyncCmdSender::~AsyncCmdSender() {
  // Each stage drains into the next one before it goes.
  delete mergeUnit_;
  mergeUnit_ = nullptr;
  delete sendUnit_;
  sendUnit_ = nullptr;
  stopThread();
  LOGFMTI("AsyncCmdSender destructed.");
  std::unique_lock<std::mutex> g(mutex_);
  queue_.clear();
}

void AsyncCmdSender::append(WbCommandPtr command) {
  pushCmd(std::move(command));
}

void AsyncCmdSender::enqueueCmd(WbCommandPtr command) {
  if (!command) return;
  switch (command->c) {
    case -1:
    case 1:
    case 2:
    case 3:
    case 10:
      if (mergeUnit_) mergeUnit_->enqueueCmd(std::move(command));
      break;
    case 6:
    case 112:
    case 113:
      append(std::move(command));
      break;
    default:
      break;
  }
}

int64_t AsyncCmdSender::pacingDelay(const ZRMWhiteboardCommand& command, int64_t startMs) {
  // Invalid UTF-8 in a string is replaced rather than thrown on.
  const std::string text = command.body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const int64_t bytes = static_cast<int64_t>(command.payload.size() + text.size());
  return bytes / kBytesPerMs - (wbclock::nowMs() - startMs);
}

void AsyncCmdSender::send(const WbCommandPtr& command) {
  AsyncCmdProcessor* processor = AsyncCmdProcessor::globalInstance();
  if (command->c == 113) processor->removeCheckInfo(command);
  std::shared_ptr<ZRMWhiteboard> board = processor->whiteboard(command->wbid);
  if (!board) return;
  const int64_t start = wbclock::nowMs();
  int64_t delay = 0, deadline = 0;
  // The wait is measured from before the send, so the send counts in it.
  const auto pace = [&] {
    delay = pacingDelay(*command, start);
    deadline = wbclock::nowMs() + delay;
  };
  switch (command->c) {
    case 1:
    case 2:
    case 3:
    case 6:
      LOGFMTI("Cmd sending is done, ctype: %d, etype: %d, eid: %d, uid: %lld, eoe: %d", command->c, command->et,
              command->eid, static_cast<long long>(board->selfUid()), command->eoe);
      pace();
      board->sendCommand(command);
      break;
    case 10:
      pace();
      board->sendCommand(command);
      break;
    case 112:
    case 113:
      pace();
      board->sendCommand(command, command->uid);
      LOGFMTI("Cmd sending is done, send to %lld, ctype: %d, etype: %d, eid: %d, uid: %lld, eoe: %d",
              static_cast<long long>(command->uid), command->c, command->et, command->eid,
              static_cast<long long>(board->selfUid()), command->eoe);
      break;
    case -1:
      processor->unregisterWhiteboard(command->wbid);
      board->unRegisterWhiteboard();
      ElementDataReq::forgetBoard(board.get());
      LOGFMTI("Whiteboard is unregistered.");
      return;
    default:
      return;
  }
  if (delay > 0) wbclock::sleepUntil(deadline);
}

void AsyncCmdSender::run() {
  for (;;) {
    WbCommandPtr command;
    {
      std::unique_lock<std::mutex> g(mutex_);
      while (queue_.empty()) {
        if (!running_) {
          LOGFMTI("AsyncCmdSender thread finished.");
          return;
        }
        cond_.wait(g);
      }
      command = std::move(queue_.front());
      queue_.pop_front();
    }
    if (command) send(command);
  }
}

BasicSendCallback::BasicSendCallback(AsyncCmdSender* sender) : sender_(sender) {
  if (!sender_) qFatal("Invalid CmdSender, when construct SendCallback!");
}

void BasicSendCallback::deliverCmd(WbCommandPtr command) { sender_->append(std::move(command)); }
