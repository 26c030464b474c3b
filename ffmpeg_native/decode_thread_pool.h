#pragma once
// Shared threads for every video decoder. Each decoder makes its own strand on
// the pool's io_context, so its frames decode one at a time and in order while
// different decoders decode in parallel. Threads start with the first post and
// end once the last live decoder context is gone and the queue has drained.
//
// Restarts: a stop releases the work guard; the threads leave run() once idle.
// A start makes a new guard first. If the io_context is still running at that
// point, the old threads simply keep serving it; only when it has already
// stopped does the start wait for every old thread to leave run() before it
// restarts the io_context (which must never happen while a thread is inside
// run()) and starts a fresh set.
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "zrmsdwan/utils/hx_export.h"

class HX_EXPORT decode_thread_pool {
 public:
  // hardwareThreads 0: the machine's hardware thread count.
  explicit decode_thread_pool(unsigned hardwareThreads = 0);
  decode_thread_pool(const decode_thread_pool&) = delete;
  decode_thread_pool& operator=(const decode_thread_pool&) = delete;

  // Makes sure the threads run; a decoder calls it before every post.
  virtual void make_sure_pool_start();
  // A decoder destroyed a codec context: the last one lets the threads end.
  virtual void decoder_stopped();
  // A decoder created a codec context.
  virtual void decoder_started();
  // Releases the guard and waits for this pool's threads to end.
  virtual ~decode_thread_pool();

  // The instance that the decoder factory uses; lives for the process.
  static decode_thread_pool& processPool();

  // Three quarters of the hardware threads, at least 2.
  static unsigned threadCountFor(unsigned hardwareThreads) {
    const unsigned n = 3 * hardwareThreads / 4;
    return n < 2 ? 2 : n;
  }

  const std::shared_ptr<boost::asio::io_context>& ioContext() const { return ioContext_; }
  bool isStarted() const { return started_.load(std::memory_order_acquire); }
  int32_t liveDecoders() const { return liveDecoders_.load(std::memory_order_acquire); }
  // Threads started and not yet ended.
  int aliveThreads() const;
  // Waits (bounded) until no thread of this pool is alive.
  bool waitUntilIdle(int timeoutMs) const;

 private:
  using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
  // Shared with the detached threads, so that a thread ending after the pool
  // is gone touches nothing freed.
  struct Threads {
    std::mutex m;
    std::condition_variable cv;
    int alive = 0;  // m
  };
  static void threadBody(int index, std::shared_ptr<boost::asio::io_context> io, std::shared_ptr<Threads> threads);

  // --- owned ---
  const std::shared_ptr<boost::asio::io_context> ioContext_;
  std::shared_ptr<WorkGuard> workGuard_;  // poolLock_
  std::atomic<bool> started_{false};
  std::recursive_mutex poolLock_;
  std::atomic<int32_t> liveDecoders_{0};
  const std::shared_ptr<Threads> threads_;
  const unsigned hardwareThreads_;
};
