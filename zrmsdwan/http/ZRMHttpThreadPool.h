#pragma once
// Small fixed pool of named threads for the blocking API requests, so that a
// slow server never blocks an SDK caller or the dispatch queues. Tasks start
// in the order posted, one per thread at a time.
#include <functional>
#include <memory>

class ZRMHttpThreadPool {
 public:
  // 2..5 threads by the machine's core count.
  static std::shared_ptr<ZRMHttpThreadPool> create();
  // Same with a given core count.
  static std::shared_ptr<ZRMHttpThreadPool> create(int coreCount);
  static int threadCountForCores(int coreCount);

  // Queues the task and returns at once. Safe from any thread. A task that
  // throws is logged and dropped; the thread keeps serving.
  void post(std::function<void()> task);

  size_t threadCount() const;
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
