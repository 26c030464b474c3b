#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "support/log_capture.h"
#include "zrmsdwan/http/ZRMHttpThreadPool.h"
#include "zrmsdwan/utils/ZRMUtils.h"

namespace {

using namespace std::chrono_literals;

// A gate that tasks wait on until the test opens it (bounded wait).
class Gate {
 public:
  void open() {
    std::lock_guard<std::mutex> l(m_);
    open_ = true;
    cv_.notify_all();
  }
  bool wait() {
    std::unique_lock<std::mutex> l(m_);
    return cv_.wait_for(l, 10s, [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

template <class Pred>
bool eventually(Pred p, std::chrono::milliseconds limit = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (p()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return p();
}

TEST(HttpThreadPool, ThreadCountFollowsCoresWithinTwoToFive) {
  struct Row {
    int cores, threads;
  };
  for (const Row& row : {Row{0, 2}, Row{1, 2}, Row{4, 4}, Row{16, 5}}) {
    SCOPED_TRACE(row.cores);
    // Every thread really serves: n tasks that wait for each other all run
    // at the same time on n distinct threads. What the tasks use is declared
    // before the pool, so it outlives the pool's join.
    std::mutex m;
    std::condition_variable cv;
    std::set<std::thread::id> ids;
    int arrived = 0;
    std::promise<void> done;
    auto pool = ZRMHttpThreadPool::create(row.cores);
    EXPECT_EQ(pool->threadCount(), static_cast<size_t>(row.threads));
    for (int i = 0; i < row.threads; ++i) {
      pool->post([&] {
        std::unique_lock<std::mutex> l(m);
        ids.insert(std::this_thread::get_id());
        if (++arrived == row.threads) {
          cv.notify_all();
          done.set_value();
        } else {
          cv.wait_for(l, 10s, [&] { return arrived == row.threads; });
        }
      });
    }
    ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
    std::lock_guard<std::mutex> l(m);
    EXPECT_EQ(ids.size(), static_cast<size_t>(row.threads));
  }
}

TEST(HttpThreadPool, ThreadsCarryThePoolName) {
  auto a = ZRMHttpThreadPool::create(2);
  auto b = ZRMHttpThreadPool::create(2);
  EXPECT_EQ(b->number(), a->number() + 1);
  for (auto* pool : {a.get(), b.get()}) {
    std::promise<std::string> name;
    pool->post([&] { name.set_value(ZRMUtils::threadName()); });
    auto f = name.get_future();
    ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(f.get(), "QorVSNHttpPool_" + std::to_string(pool->number()));
  }
}

TEST(HttpThreadPool, DestroyingLetsRunningTasksFinishAndDropsQueuedOnes) {
  hxtest::LogCapture logs;
  auto pool = ZRMHttpThreadPool::create(2);
  Gate gate;
  std::atomic<int> started{0}, finished{0}, queuedRan{0};
  for (int i = 0; i < 2; ++i) {
    pool->post([&] {
      ++started;
      gate.wait();
      std::this_thread::sleep_for(20ms);
      ++finished;
    });
  }
  ASSERT_TRUE(eventually([&] { return started == 2; }));
  for (int i = 0; i < 10; ++i) pool->post([&] { ++queuedRan; });

  std::atomic<bool> destroyed{false};
  std::thread killer([&] {
    pool.reset();
    destroyed = true;
  });
  ASSERT_TRUE(logs.waitFor("Join http thread pool... ", 5000));
  EXPECT_FALSE(destroyed);  // waits for the running tasks
  gate.open();
  killer.join();
  EXPECT_EQ(finished, 2);
  EXPECT_EQ(queuedRan, 0);
  EXPECT_EQ(logs.count("Http thread pool joined.", "ZRMHttpThreadPool::~ZRMHttpThreadPool"), 1u);
  EXPECT_EQ(logs.count("Should not happen"), 0u);
}

TEST(HttpThreadPool, DroppingTheLastReferenceInsideATaskDoesNotHang) {
  hxtest::LogCapture logs;
  auto pool = ZRMHttpThreadPool::create(2);
  Gate gate;
  std::atomic<bool> after{false};
  pool->post([p = pool, &gate, &after]() mutable {
    gate.wait();  // until the test has let go of its own reference
    p.reset();
    after = true;
  });
  pool.reset();
  gate.open();
  ASSERT_TRUE(eventually([&] { return after.load(); }));
  EXPECT_TRUE(logs.contains("Should not happen: threadpool dtor running in its self thread"));
  EXPECT_EQ(logs.count("Http thread pool joined."), 0u);
  // Give the detached threads a moment to leave.
  std::this_thread::sleep_for(50ms);
}

TEST(HttpThreadPool, ATaskThatThrowsCostsOnlyItself) {
  hxtest::LogCapture logs;
  auto pool = ZRMHttpThreadPool::create(2);
  std::promise<void> next;
  pool->post([] { throw std::runtime_error("boom"); });
  pool->post([] { throw 42; });
  pool->post([&] { next.set_value(); });
  EXPECT_EQ(next.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(logs.waitFor("boom", 2000));
}

}  // namespace
