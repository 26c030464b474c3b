#pragma once
// A pipeline stage's thread with its queue of commands: the stages push
// under the queue lock and wake the thread; stopping lets the thread drain
// what is queued and waits for it while the caller's thread keeps serving
// its own events.
#include <condition_variable>
#include <mutex>
#include <QThread>

#include <list>

#include "qorboardkits/cmdprocess/prototype/abstractcmdprocessor.h"

class QORBOARDKITS_EXPORT CmdQueueThread : public QThread {
 protected:
  // Queues command at the back and wakes the thread.
  void pushCmd(WbCommandPtr command);
  // Clears running_ under the lock, wakes the thread and waits until run()
  // has returned, serving the calling thread's events meanwhile.
  void stopThread();

  bool running_ = true;  // mutex_
  std::mutex mutex_;
  std::condition_variable cond_;
  std::list<WbCommandPtr> queue_;  // mutex_
};
