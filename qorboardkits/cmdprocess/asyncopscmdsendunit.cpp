#include "qorboardkits/cmdprocess/asyncopscmdsendunit.h"

#include "platform/log4z/log4z.h"
#include "qorboardkits/cmdprocess/cmdclock.h"

AsyncOpsCmdSendUnit::AsyncOpsCmdSendUnit() = default;

AsyncOpsCmdSendUnit::~AsyncOpsCmdSendUnit() {
  stopThread();
  // The thread's last unlock orders everything it did before this point.
  std::unique_lock<std::mutex> g(mutex_);
  delete callback_;
  callback_ = nullptr;
  LOGFMTI("AsyncOpsCmdSendUnit destructed.");
  queue_.clear();
}

int AsyncOpsCmdSendUnit::setSendCallback(SendCallbackInterface* callback) {
  if (callback_) return 0;
  if (!callback) return -1;
  callback_ = callback;
  return 1;
}

void AsyncOpsCmdSendUnit::enqueueCmd(WbCommandPtr command) {
  pushCmd(std::move(command));
}

WbCommandPtr AsyncOpsCmdSendUnit::takeLastCmd() {
  std::unique_lock<std::mutex> g(mutex_);
  if (queue_.empty()) return nullptr;
  WbCommandPtr last = std::move(queue_.back());
  queue_.pop_back();
  return last;
}

void AsyncOpsCmdSendUnit::run() {
  bool delivered = false;
  int64_t last = 0;
  while (callback_) {
    // Spacing first: a command that comes kSpacingMs or more after the last
    // delivery goes at once; a sooner one waits here, where newer ones can
    // still be merged into it.
    // A clock that went back below the last delivery holds nothing back.
    if (delivered && wbclock::nowMs() >= last) wbclock::sleepUntil(last + kSpacingMs);
    WbCommandPtr command;
    {
      std::unique_lock<std::mutex> g(mutex_);
      while (queue_.empty()) {
        if (!running_) {
          LOGFMTI("AsyncOpsCmdSendUnit thead finished.");
          return;
        }
        cond_.wait(g);
      }
      command = std::move(queue_.front());
      queue_.pop_front();
    }
    if (!command) continue;
    last = wbclock::nowMs();
    delivered = true;
    callback_->deliverCmd(std::move(command));
  }
  LOGFMTI("AsyncOpsCmdSendUnit thead finished.");
}
