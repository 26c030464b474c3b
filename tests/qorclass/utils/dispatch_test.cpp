#include "qorclass/utils/QLDisPatch.h"

#include <gtest/gtest.h>

#include <QThread>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "support/qt/qt_wait.h"

namespace {

// Records the order tasks ran in.
struct Order {
  std::mutex m;
  std::vector<int> seq;
  void add(int v) {
    std::lock_guard<std::mutex> lk(m);
    seq.push_back(v);
  }
  std::vector<int> get() {
    std::lock_guard<std::mutex> lk(m);
    return seq;
  }
};

TEST(Dispatch, TasksRunInAddOrderNestedAddsRunAfterTheirParent) {
  auto* d = QLDisPatch::instance();
  Order order;
  std::mutex addLock;  // the add order is the order the threads take it
  std::vector<int> added;
  std::vector<std::thread> ts;
  for (int t = 0; t < 3; ++t)
    ts.emplace_back([&, t] {
      std::lock_guard<std::mutex> lk(addLock);
      added.push_back(t);
      d->addTask([&order, t] { order.add(t); });
    });
  for (auto& t : ts) t.join();
  d->addTask([&order, d] {
    d->addTask([&order] { order.add(11); });
    order.add(10);
  });
  ASSERT_TRUE(qortest::waitFor([&] { return order.get().size() == 5; }));
  std::vector<int> expect = added;
  expect.push_back(10);
  expect.push_back(11);
  EXPECT_EQ(order.get(), expect);
  delete d;
}

TEST(Dispatch, ShutdownFinishesTheRunningTaskAndDropsTheQueued) {
  auto* d = QLDisPatch::instance();
  std::mutex m;
  std::condition_variable cv;
  bool started = false, release = false;
  std::atomic<int> ran{0};
  d->addTask([&] {
    std::unique_lock<std::mutex> lk(m);
    started = true;
    cv.notify_all();
    cv.wait(lk, [&] { return release; });
    ++ran;
  });
  {
    std::unique_lock<std::mutex> lk(m);
    cv.wait(lk, [&] { return started; });
  }
  for (int i = 0; i < 10; ++i) d->addTask([&] { ran += 100; });
  EXPECT_EQ(d->pendingTasks(), 10);
  // The deleter drops the queue, then waits for the running task, which is
  // released only once the queue is gone.
  std::thread deleter([d] { delete d; });
  ASSERT_TRUE(qortest::waitFor([&] { return d->pendingTasks() == 0; }));
  {
    std::lock_guard<std::mutex> lk(m);
    release = true;
  }
  cv.notify_all();
  deleter.join();
  EXPECT_EQ(ran.load(), 1);
}

TEST(Dispatch, PoolTasksDoNotDelayTheQueueAndComingRunsOnTheGuiThread) {
  auto* d = QLDisPatch::instance();
  std::mutex m;
  std::condition_variable cv;
  bool poolRelease = false;
  std::atomic<bool> poolDone{false}, queued{false};
  QLDisPatch::runInPool([&] {
    {
      std::unique_lock<std::mutex> lk(m);
      cv.wait(lk, [&] { return poolRelease; });
    }
    // Last touch of the test's stack: the test may end once it sees this.
    poolDone = true;
  });
  d->addTask([&] { queued = true; });
  ASSERT_TRUE(qortest::waitFor([&] { return queued.load(); }));
  EXPECT_FALSE(poolDone.load());
  {
    std::lock_guard<std::mutex> lk(m);
    poolRelease = true;
  }
  cv.notify_all();

  // A worker task hands a job to the GUI thread and waits for it.
  std::atomic<QThread*> ranOn{nullptr};
  std::atomic<bool> after{false};
  d->addTask([&] {
    emit d->comming([&] { ranOn = QThread::currentThread(); });
    after = ranOn.load() != nullptr;
  });
  ASSERT_TRUE(qortest::waitFor([&] { return after.load(); }));
  EXPECT_EQ(ranOn.load(), QThread::currentThread());
  ASSERT_TRUE(qortest::waitFor([&] { return poolDone.load(); }));
  delete d;
}

}  // namespace
