#include "qorboardkits/cmdprocess/cmdqueuethread.h"

#include <QCoreApplication>

void CmdQueueThread::pushCmd(WbCommandPtr command) {
  std::unique_lock<std::mutex> g(mutex_);
  queue_.push_back(std::move(command));
  cond_.notify_all();
}

void CmdQueueThread::stopThread() {
  {
    std::unique_lock<std::mutex> g(mutex_);
    running_ = false;
    cond_.notify_all();
  }
  while (!wait(10)) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}
