#include "zrmsdwan/utils/ZRMDispatch.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <future>
#include <string>

#include "zrmsdwan/utils/ZRMUtils.h"
#include "zrmsdwan/utils/fn_log.h"

ZRMDispatch ZRMDispatch::sharedInst;

namespace {

// Reported as the size of a scheduled task in the slow-task line; log readers
// compare it across builds, so it does not follow sizeof(std::function).
constexpr int kReportedTaskSize = 40;
constexpr int64_t kSlowTaskMs = 100;
constexpr auto kDrainWait = std::chrono::milliseconds(300);

ZRMSteadyClock::time_point expiryAfter(int64_t delayMs) {
  const auto now = ZRMSteadyClock::now();
  // A delay in the past runs as soon as possible.
  if (delayMs <= 0) return now;
  const int64_t roomMs = (ZRMSteadyClock::time_point::max() - now) / std::chrono::milliseconds(1);
  if (delayMs >= roomMs) return ZRMSteadyClock::time_point::max();
  return now + std::chrono::milliseconds(delayMs);
}

}  // namespace

struct ZRMDispatch::Work {
  explicit Work(boost::asio::io_context& io) : guard(io.get_executor()) {}
  WorkGuard guard;
  std::atomic<bool> active{true};
};

ZRMDispatch::ZRMDispatch()
    : io_(std::make_shared<boost::asio::io_context>()),
      serialQ_(boost::asio::make_strand(*io_)),
      sharedQ_(boost::asio::make_strand(*io_)) {}

ZRMDispatch::~ZRMDispatch() {
  if (std::shared_ptr<Work> work = std::move(work_)) {
    work->active.store(false);
    work->guard.reset();
  }
  if (pool_) destroySelf();
  HXLOGI("ZRMDispatch dtor");
}

int ZRMDispatch::threadCountFor(unsigned h) {
  if (h <= 3) return 2;
  if (h <= 7) return 3;
  if (h <= 14) return 4;
  return static_cast<int>((h + 1) / 4);
}

int ZRMDispatch::init(int threadCount) {
  if (work_) return 0;
  if (threadCount < 1) threadCount = threadCountFor(std::thread::hardware_concurrency());
  work_ = std::make_shared<Work>(*io_);
  pool_ = std::make_unique<Pool>(boost::asio::make_strand(*io_));
  for (int i = 0; i < threadCount; ++i) {
    pool_->threads.push_back(
        std::make_unique<std::thread>(&ZRMDispatch::threadBody, i, std::weak_ptr<boost::asio::io_context>(io_), work_));
  }
  mainQ_.store(&pool_->mainQ, std::memory_order_release);
  return threadCount;
}

void ZRMDispatch::threadBody(int index, std::weak_ptr<boost::asio::io_context> weakIo, std::shared_ptr<Work> work) {
  ZRMUtils::nameThread("QorVSNDispatch_" + std::to_string(index));
  int restarts = 0;
  for (;;) {
    {
      std::shared_ptr<boost::asio::io_context> io = weakIo.lock();
      if (!io) break;
      try {
        io->run();
      } catch (const std::exception& e) {
        HXLOGW("io_context for dispatch throws exception. %s", e.what());
      } catch (...) {
        HXLOGW("io_context for dispatch throws exception. %s", "unknown exception");
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (weakIo.expired() || !work->active.load()) break;
    ++restarts;
    HXLOGI("dispatch io restarted.%d,%d", index, restarts);
  }
  HXLOGI("QorVision dispatch thread %d stopped", index);
}

ZRMDispatch::Queue ZRMDispatch::createSerialQueue() { return boost::asio::make_strand(*io_); }

void ZRMDispatch::asyncOnQueue(const Queue& queue, Task task) { boost::asio::post(queue, std::move(task)); }

void ZRMDispatch::asyncOnMainQueue(Task task) {
  const Queue* mainQ = mainQ_.load(std::memory_order_acquire);
  if (!mainQ) {
    HXLOGE("main queue used before init; task dropped");
    return;
  }
  asyncOnQueue(*mainQ, std::move(task));
}

const char* ZRMDispatch::queueName(const Queue& queue) const {
  if (queue == serialQ_) return "SerialQ";
  if (queue == sharedQ_) return "SharedQ";
  const Queue* mainQ = mainQ_.load(std::memory_order_acquire);
  if (mainQ && queue == *mainQ) return "mainQ";
  return "unknown";
}

std::shared_ptr<ZRMTimer> ZRMDispatch::scheduleOnQueue(const Queue& queue, Task task, int64_t delayMs) {
  auto timer = std::make_shared<ZRMTimer>(*io_);
  timer->expires_at(expiryAfter(delayMs));
  const char* name = queueName(queue);
  timer->async_wait(boost::asio::bind_executor(
      queue, [timer, task = std::move(task), delayMs, name](const boost::system::error_code& ec) {
        if (ec) {
          HXLOGI("scheduleOnQueue errcode: %d, %s,", ec.value(), ec.message().c_str());
          return;
        }
        const int64_t begin = ZRMClock::nowMs();
        task();
        const int64_t took = ZRMClock::nowMs() - begin;
        if (took > kSlowTaskMs) {
          HXLOGI("after %lld delay, function (size:%d) runs %lld ms. q:%s", static_cast<long long>(delayMs),
                 kReportedTaskSize, static_cast<long long>(took), name);
        }
      }));
  return timer;
}

std::shared_ptr<ZRMTimer> ZRMDispatch::scheduleOnMainQueue(Task task, int64_t delayMs) {
  const Queue* mainQ = mainQ_.load(std::memory_order_acquire);
  if (!mainQ) {
    HXLOGE("main queue used before init; task dropped");
    return nullptr;
  }
  return scheduleOnQueue(*mainQ, std::move(task), delayMs);
}

void ZRMDispatch::destroySelf() {
  auto promise = std::make_shared<std::promise<void>>();
  std::future<void> done = promise->get_future();
  boost::asio::post(*io_, [promise] { promise->set_value(); });
  if (!done.valid()) HXLOGE("future should be valid");
  const std::future_status status = done.wait_for(kDrainWait);
  HXLOGI("waiting res: %d", static_cast<int>(status));
  io_->stop();
  const std::thread::id self = std::this_thread::get_id();
  for (auto& t : pool_->threads) {
    if (!t->joinable()) continue;
    // A pool thread destroying the dispatch cannot join itself: it finishes
    // its current task and leaves on its own.
    if (t->get_id() == self) {
      t->detach();
    } else {
      t->join();
    }
  }
  mainQ_.store(nullptr, std::memory_order_release);
  pool_.reset();
}

void _post_to_normal_q_helper(std::function<void()> fn) {
  ZRMDispatch::sharedInst.asyncOnQueue(ZRMDispatch::sharedInst.sharedQ(), std::move(fn));
}
