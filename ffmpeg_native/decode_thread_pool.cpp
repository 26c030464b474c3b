#include "ffmpeg_native/decode_thread_pool.h"

#include <chrono>
#include <exception>
#include <string>
#include <thread>

#include "zrmsdwan/utils/ZRMUtils.h"
#include "zrmsdwan/utils/fn_log.h"

decode_thread_pool::decode_thread_pool(unsigned hardwareThreads)
    : ioContext_(std::make_shared<boost::asio::io_context>()),
      threads_(std::make_shared<Threads>()),
      hardwareThreads_(hardwareThreads) {}

decode_thread_pool::~decode_thread_pool() {
  {
    std::lock_guard<std::recursive_mutex> g(poolLock_);
    started_.store(false, std::memory_order_release);
    workGuard_.reset();
  }
  // Handlers still queued keep the threads a little longer; a pool that is
  // destroyed with decoders alive (not the process pool) stops them.
  if (!waitUntilIdle(5000)) {
    ioContext_->stop();
    waitUntilIdle(5000);
  }
}

decode_thread_pool& decode_thread_pool::processPool() {
  // Never destroyed: its threads are detached and may outlive static teardown.
  static decode_thread_pool* pool = new decode_thread_pool();
  return *pool;
}

int decode_thread_pool::aliveThreads() const {
  std::lock_guard<std::mutex> g(threads_->m);
  return threads_->alive;
}

bool decode_thread_pool::waitUntilIdle(int timeoutMs) const {
  std::unique_lock<std::mutex> l(threads_->m);
  return threads_->cv.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return threads_->alive == 0; });
}

void decode_thread_pool::make_sure_pool_start() {
  if (started_.load(std::memory_order_acquire)) return;
  std::lock_guard<std::recursive_mutex> g(poolLock_);
  if (started_.load(std::memory_order_acquire)) return;

  // The guard first: from here on run() cannot return for lack of work, so a
  // running io_context stays running and its threads stay in it.
  workGuard_ = std::make_shared<WorkGuard>(ioContext_->get_executor());
  if (ioContext_->stopped()) {
    // The old set is leaving run() (nothing runs handlers on a stopped
    // io_context); restart() is allowed only once all of them are out. A
    // caller on a pool thread never gets here: its handler keeps work > 0.
    std::unique_lock<std::mutex> l(threads_->m);
    threads_->cv.wait(l, [&] { return threads_->alive == 0; });
    ioContext_->restart();
  }

  const unsigned hw = hardwareThreads_ != 0 ? hardwareThreads_ : std::thread::hardware_concurrency();
  const int count = static_cast<int>(threadCountFor(hw));
  int alive = 0;
  {
    std::lock_guard<std::mutex> l(threads_->m);
    alive = threads_->alive;
    threads_->alive = std::max(alive, count);
  }
  for (int i = alive; i < count; ++i) {
    std::thread(threadBody, i, ioContext_, threads_).detach();
  }
  started_.store(true, std::memory_order_release);
}

void decode_thread_pool::decoder_started() { liveDecoders_.fetch_add(1, std::memory_order_acq_rel); }

void decode_thread_pool::decoder_stopped() {
  const int32_t prev = liveDecoders_.fetch_sub(1, std::memory_order_acq_rel);
  if (!(prev <= 1 && prev - 1 <= 0)) return;
  std::lock_guard<std::recursive_mutex> g(poolLock_);
  // A decoder may have started (and posted) between the count and the lock.
  if (liveDecoders_.load(std::memory_order_acquire) > 0) return;
  started_.store(false, std::memory_order_release);
  if (!workGuard_) {
    HXLOGE("should not happen: work_gurad for decoder pool is nullptr");
    return;
  }
  workGuard_->reset();
  workGuard_.reset();
}

void decode_thread_pool::threadBody(int index, std::shared_ptr<boost::asio::io_context> io,
                                    std::shared_ptr<Threads> threads) {
  ZRMUtils::nameThread("QorVSNDecoderPl_" + std::to_string(index));
  for (;;) {
    try {
      io->run();
      HXLOGI("decoder pool thread %d finished.", index);
      break;
    } catch (const std::exception& e) {
      HXLOGW("io_context for video decoder throws exception. %s", e.what());
    }
  }
  std::lock_guard<std::mutex> l(threads->m);
  --threads->alive;
  threads->cv.notify_all();
}
