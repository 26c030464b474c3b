#include "zrmsdwan/http/ZRMHttpThreadPool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zrmsdwan/platform/ZRMDeviceInfo.h"
#include "zrmsdwan/utils/ZRMUtils.h"
#include "zrmsdwan/utils/fn_log.h"

namespace {
std::atomic<int> g_poolCounter{0};
}  // namespace

struct ZRMHttpThreadPool::State {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::function<void()>> queue;
  bool stopping = false;
  int number = 0;
  int idle = 0;           // threads waiting for a task (mutex)
  int spares = 0;         // spare threads alive (mutex)
  int sparesWaiting = 0;  // spares started but not yet serving (mutex)
  std::condition_variable spareStop;   // wakes spares still deciding, at stop
  std::condition_variable sparesGone;
  // Written by the constructor only.
  std::vector<std::thread> threads;
  std::vector<std::thread::id> ids;
};

namespace {

// The pool whose thread (own or spare) this is.
thread_local const ZRMHttpThreadPool::State* tlPool = nullptr;

void runSpare(std::shared_ptr<ZRMHttpThreadPool::State> st);

// Called with the mutex held whenever a task is queued or taken: tasks wait
// and no thread is free, so a spare is started to look again after
// kSpareAfterMs (unless one is already on its way). True: start it once the
// lock is released.
bool spareWanted(ZRMHttpThreadPool::State& st) {
  if (st.stopping || st.queue.empty() || st.idle > 0 || st.sparesWaiting > 0 ||
      st.spares >= ZRMHttpThreadPool::kMaxSpares)
    return false;
  ++st.spares;
  ++st.sparesWaiting;
  return true;
}

void startSpare(const std::shared_ptr<ZRMHttpThreadPool::State>& st) { std::thread(runSpare, st).detach(); }

// Runs tasks until the pool stops; a spare also ends after kSpareIdleMs
// without a task.
void serve(const std::shared_ptr<ZRMHttpThreadPool::State>& st, bool isSpare) {
  tlPool = st.get();
  for (;;) {
    std::function<void()> task;
    bool spare = false;
    {
      std::unique_lock<std::mutex> lock(st->mutex);
      ++st->idle;
      const auto ready = [&] { return st->stopping || !st->queue.empty(); };
      bool got = true;
      if (isSpare) {
        got = st->cv.wait_for(lock, std::chrono::milliseconds(ZRMHttpThreadPool::kSpareIdleMs), ready);
      } else {
        st->cv.wait(lock, ready);
      }
      --st->idle;
      if (st->stopping || !got) return;
      task = std::move(st->queue.front());
      st->queue.pop_front();
      spare = spareWanted(*st);
    }
    if (spare) startSpare(st);
    try {
      task();
    } catch (const std::exception& e) {
      HXLOG_AS(3, "ZRMHttpThreadPool::worker", "task ended by exception: %s", e.what());
    } catch (...) {
      HXLOG_AS(3, "ZRMHttpThreadPool::worker", "task ended by unknown exception");
    }
    // Release the task's captures here, outside any lock: they may hold the
    // last reference to the pool's owner.
    task = nullptr;
  }
}

void runWorker(const std::shared_ptr<ZRMHttpThreadPool::State>& st) {
  ZRMUtils::nameThread("QorVSNHttpPool_" + std::to_string(st->number));
  serve(st, false);
}

// A spare waits kSpareAfterMs; it serves only when tasks are still queued
// and no other thread is free by then.
void runSpare(std::shared_ptr<ZRMHttpThreadPool::State> st) {
  ZRMUtils::nameThread("QorVSNHttpPool_" + std::to_string(st->number));
  bool needed;
  {
    std::unique_lock<std::mutex> lock(st->mutex);
    st->spareStop.wait_for(lock, std::chrono::milliseconds(ZRMHttpThreadPool::kSpareAfterMs),
                           [&] { return st->stopping; });
    --st->sparesWaiting;
    needed = !st->stopping && !st->queue.empty() && st->idle == 0;
  }
  if (needed) {
    HXLOG_AS(3, "ZRMHttpThreadPool::spare", "every http thread is busy: a spare thread serves the queue");
    serve(st, true);
  }
  std::lock_guard<std::mutex> lock(st->mutex);
  --st->spares;
  st->sparesGone.notify_all();
}

}  // namespace

int ZRMHttpThreadPool::threadCountForCores(int coreCount) { return std::min(5, std::max(2, coreCount)); }

std::shared_ptr<ZRMHttpThreadPool> ZRMHttpThreadPool::create() {
  return create(ZRMDeviceInfo::sharedInst.cpu_core_number());
}

std::shared_ptr<ZRMHttpThreadPool> ZRMHttpThreadPool::create(int coreCount) {
  return std::shared_ptr<ZRMHttpThreadPool>(new ZRMHttpThreadPool(threadCountForCores(coreCount)));
}

ZRMHttpThreadPool::ZRMHttpThreadPool(int threads) : state_(std::make_shared<State>()) {
  state_->number = g_poolCounter.fetch_add(1) + 1;
  state_->threads.reserve(static_cast<size_t>(threads));
  for (int i = 0; i < threads; ++i) {
    state_->threads.emplace_back(runWorker, state_);
    state_->ids.push_back(state_->threads.back().get_id());
  }
}

void ZRMHttpThreadPool::post(std::function<void()> task) {
  // The task may drop the last reference to the pool as soon as it is queued,
  // so nothing of *this is touched after the push: keep the state alive here.
  std::shared_ptr<State> st = state_;
  bool spare = false;
  {
    std::lock_guard<std::mutex> lock(st->mutex);
    if (st->stopping) return;
    st->queue.push_back(std::move(task));
    spare = spareWanted(*st);
  }
  st->cv.notify_one();
  if (spare) startSpare(st);
}

int ZRMHttpThreadPool::spareCount() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->spares;
}

size_t ZRMHttpThreadPool::threadCount() const { return state_->threads.size(); }

int ZRMHttpThreadPool::number() const { return state_->number; }

ZRMHttpThreadPool::~ZRMHttpThreadPool() {
  static const char kFn[] = "ZRMHttpThreadPool::~ZRMHttpThreadPool";
  HXLOG_AS(2, kFn, "Join http thread pool... ");
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stopping = true;
    dropped.swap(state_->queue);
  }
  state_->cv.notify_all();
  state_->spareStop.notify_all();
  dropped.clear();

  const auto self = std::this_thread::get_id();
  if (tlPool == state_.get() || std::find(state_->ids.begin(), state_->ids.end(), self) != state_->ids.end()) {
    HXLOG_AS(3, kFn, "Should not happen: threadpool dtor running in its self thread");
    // The threads hold the shared state and end once they see the stop.
    for (auto& t : state_->threads)
      if (t.joinable()) t.detach();
    return;
  }
  for (auto& t : state_->threads)
    if (t.joinable()) t.join();
  {
    // Spares are detached: wait until each has left its task.
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->sparesGone.wait(lock, [&] { return state_->spares == 0; });
  }
  HXLOG_AS(2, kFn, "Http thread pool joined.");
}
