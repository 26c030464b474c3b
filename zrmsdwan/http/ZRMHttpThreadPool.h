#pragma once
// Small fixed pool of named threads for the blocking API requests, so that a
// slow server never blocks an SDK caller or the dispatch queues. Tasks start
// in the order posted, one per thread at a time.
//
// Slow requests must not hold every thread: when a task has waited
// kSpareAfterMs with no thread free, a spare thread (same name) starts and
// serves the queue; it ends once it has been idle for kSpareIdleMs. At most
// kMaxSpares spares run at once.
#include <functional>
#include <memory>

class ZRMHttpThreadPool {
 public:
  // 2..5 threads by the machine's core count.
  static std::shared_ptr<ZRMHttpThreadPool> create();
  // Same with a given core count.
  static std::shared_ptr<ZRMHttpThreadPool> create(int coreCount);
  static int threadCountForCores(int coreCount);

  static constexpr int kSpareAfterMs = 1000;
  static constexpr int kSpareIdleMs = 5000;
  static constexpr int kMaxSpares = 8;

  // Queues the task and returns at once. Safe from any thread. A task that
  // throws is logged and dropped; the thread keeps serving.
  void post(std::function<void()> task);

  // The pool's own threads (spares not counted).
  size_t threadCount() const;
  // Spare threads running now.
  int spareCount() const;
  // This pool's number in the process (1 for the first pool); its threads
  // are named "QorVSNHttpPool_<number>".
  int number() const;

  // Stops the pool: running tasks finish, queued tasks are dropped without
  // running. Joins the threads unless it runs on one of them; then it logs
  // a warning and lets the threads end on their own.
  ~ZRMHttpThreadPool();

  ZRMHttpThreadPool(const ZRMHttpThreadPool&) = delete;
  ZRMHttpThreadPool& operator=(const ZRMHttpThreadPool&) = delete;

  struct State;  // shared with the pool's threads

 private:
  explicit ZRMHttpThreadPool(int threads);
  std::shared_ptr<State> state_;
};
