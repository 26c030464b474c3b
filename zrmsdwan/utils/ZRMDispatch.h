#pragma once
// Process-wide task dispatcher: one io_context run by a small pool of named
// threads, with serial queues (strands) on it. Tasks of one queue run one at
// a time in posting order; different queues run in parallel.
//
//   ZRMDispatch::sharedInst.asyncOnQueue(ZRMDispatch::sharedInst.serialQ(), [] { ... });
//   auto t = ZRMDispatch::sharedInst.scheduleOnMainQueue([] { ... }, 500);
//   t->cancel();  // the task will not run
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "zrmsdwan/utils/ZRMTimer.h"
#include "zrmsdwan/utils/hx_export.h"

class HX_EXPORT ZRMDispatch {
 public:
  using Queue = boost::asio::strand<boost::asio::io_context::executor_type>;
  using Task = std::function<void()>;
  using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

  static ZRMDispatch sharedInst;

  // Creates the io_context and the two built-in queues; starts no thread.
  ZRMDispatch();
  // Lets queued tasks finish for up to 300 ms, stops the io_context and joins
  // the pool (a pool thread that destroys the dispatch is detached instead).
  ~ZRMDispatch();
  ZRMDispatch(const ZRMDispatch&) = delete;
  ZRMDispatch& operator=(const ZRMDispatch&) = delete;

  // Starts the pool and the main queue once. threadCount < 1 picks a count
  // from the hardware (see threadCountFor). Returns the number of threads
  // started, 0 when already started.
  int init(int threadCount);
  static int threadCountFor(unsigned hardwareThreads);

  const Queue& serialQ() const { return serialQ_; }
  const Queue& sharedQ() const { return sharedQ_; }
  Queue createSerialQueue();

  // Posts the task; never runs it inline.
  void asyncOnQueue(const Queue& queue, Task task);
  // The main queue exists after init(); before that the task is dropped
  // with an error line (scheduleOnMainQueue then returns null).
  void asyncOnMainQueue(Task task);

  // Runs the task on the queue after delayMs. Cancelling the returned timer
  // drops the task; dropping the pointer does not. Timers must not outlive
  // the dispatch.
  std::shared_ptr<ZRMTimer> scheduleOnQueue(const Queue& queue, Task task, int64_t delayMs);
  std::shared_ptr<ZRMTimer> scheduleOnMainQueue(Task task, int64_t delayMs);

  bool started() const { return work_ != nullptr; }

 private:
  struct Work;
  struct Pool {
    explicit Pool(Queue q) : mainQ(std::move(q)) {}
    Queue mainQ;
    std::vector<std::unique_ptr<std::thread>> threads;
  };

  static void threadBody(int index, std::weak_ptr<boost::asio::io_context> io, std::shared_ptr<Work> work);
  const char* queueName(const Queue& queue) const;
  void destroySelf();

  std::shared_ptr<boost::asio::io_context> io_;
  Queue serialQ_;
  Queue sharedQ_;
  std::shared_ptr<Work> work_;
  std::unique_ptr<Pool> pool_;
  std::atomic<const Queue*> mainQ_{nullptr};
};

// Posts the function to the dispatch's SharedQ.
HX_EXPORT void _post_to_normal_q_helper(std::function<void()> fn);
