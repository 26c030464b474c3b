#include "zrmsdwan/http/ZRMHttpThreadPool.h"

#include <algorithm>
#include <atomic>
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
  // Written by the constructor only.
  std::vector<std::thread> threads;
  std::vector<std::thread::id> ids;
};

namespace {

void runWorker(const std::shared_ptr<ZRMHttpThreadPool::State>& st) {
  ZRMUtils::nameThread("QorVSNHttpPool_" + std::to_string(st->number));
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(st->mutex);
      st->cv.wait(lock, [&] { return st->stopping || !st->queue.empty(); });
      if (st->stopping) return;
      task = std::move(st->queue.front());
      st->queue.pop_front();
    }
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
  {
    std::lock_guard<std::mutex> lock(st->mutex);
    if (st->stopping) return;
    st->queue.push_back(std::move(task));
  }
  st->cv.notify_one();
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
  dropped.clear();

  const auto self = std::this_thread::get_id();
  if (std::find(state_->ids.begin(), state_->ids.end(), self) != state_->ids.end()) {
    HXLOG_AS(3, kFn, "Should not happen: threadpool dtor running in its self thread");
    // The threads hold the shared state and end once they see the stop.
    for (auto& t : state_->threads)
      if (t.joinable()) t.detach();
    return;
  }
  for (auto& t : state_->threads)
    if (t.joinable()) t.join();
  HXLOG_AS(2, kFn, "Http thread pool joined.");
}
