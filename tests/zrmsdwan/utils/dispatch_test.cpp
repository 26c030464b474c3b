#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/clock_seam.h"
#include "support/log_capture.h"
#include "zrmsdwan/utils/ZRMDispatch.h"
#include "zrmsdwan/utils/ZRMUtils.h"

namespace {

using namespace std::chrono_literals;

// Threads of this process whose kernel name is the given text.
int threadsNamed(const std::string& name) {
  int n = 0;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return -1;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++n;
  }
  closedir(dir);
  return n;
}

// Waits (bounded) until the predicate holds.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return pred();
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

}  // namespace

TEST(Dispatch, ThreadCountFollowsHardwareTable) {
  const struct {
    unsigned hw;
    int threads;
  } rows[] = {{0, 2}, {1, 2}, {3, 2}, {4, 3}, {7, 3}, {8, 4}, {14, 4}, {15, 4}, {16, 4}, {19, 5}, {20, 5}, {64, 16}};
  for (const auto& r : rows) EXPECT_EQ(ZRMDispatch::threadCountFor(r.hw), r.threads) << "hw " << r.hw;
}

TEST(Dispatch, InitStartsNamedPoolOnce) {
  const int before = threadsNamed("QorVSNDispatch_");
  ZRMDispatch d;
  EXPECT_EQ(d.init(3), 3);
  EXPECT_EQ(d.init(5), 0);
  EXPECT_TRUE(eventually([&] { return threadsNamed("QorVSNDispatch_") == before + 3; }))
      << threadsNamed("QorVSNDispatch_") - before << " named threads";
  std::promise<std::string> name;
  d.asyncOnQueue(d.serialQ(), [&] { name.set_value(ZRMUtils::threadName()); });
  auto f = name.get_future();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  EXPECT_THAT(f.get(), testing::MatchesRegex("QorVSNDispatch_[012]"));
}

TEST(Dispatch, TasksPostedBeforeInitRunAfterIt) {
  hxtest::LogCapture log;
  ZRMDispatch d;
  std::promise<void> ran;
  d.asyncOnQueue(d.serialQ(), [&] { ran.set_value(); });
  bool mainRan = false;
  d.asyncOnMainQueue([&] { mainRan = true; });  // no main queue yet: dropped
  EXPECT_EQ(d.scheduleOnMainQueue([&] { mainRan = true; }, 0), nullptr);
  EXPECT_EQ(log.count("main queue used before init"), 2u);
  d.init(2);
  EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
  std::promise<void> mainDone;
  d.asyncOnMainQueue([&] { mainDone.set_value(); });
  EXPECT_EQ(mainDone.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(mainRan);
}

TEST(Dispatch, TasksOfOneQueueNeverOverlapAndKeepOrder) {
  ZRMDispatch d;
  d.init(4);
  constexpr int kTasks = 300;
  std::vector<ZRMDispatch::Queue> queues = {d.serialQ(), d.sharedQ(), d.createSerialQueue()};
  struct PerQueue {
    std::atomic<int> inside{0};
    std::atomic<int> maxInside{0};
    std::vector<int> order;  // written only by the queue's tasks
  };
  std::vector<PerQueue> state(queues.size());
  std::atomic<int> done{0};
  for (int i = 0; i < kTasks; ++i) {
    for (size_t q = 0; q < queues.size(); ++q) {
      d.asyncOnQueue(queues[q], [&, i, q] {
        PerQueue& s = state[q];
        const int now = ++s.inside;
        int seen = s.maxInside.load();
        while (now > seen && !s.maxInside.compare_exchange_weak(seen, now)) {
        }
        const auto until = std::chrono::steady_clock::now() + 20us;
        while (std::chrono::steady_clock::now() < until) {
        }
        s.order.push_back(i);
        --s.inside;
        ++done;
      });
    }
  }
  ASSERT_TRUE(eventually([&] { return done.load() == kTasks * static_cast<int>(queues.size()); }, 20000ms));
  for (size_t q = 0; q < queues.size(); ++q) {
    EXPECT_EQ(state[q].maxInside.load(), 1) << "queue " << q;
    ASSERT_EQ(state[q].order.size(), static_cast<size_t>(kTasks));
    for (int i = 0; i < kTasks; ++i) ASSERT_EQ(state[q].order[static_cast<size_t>(i)], i) << "queue " << q;
  }
}

TEST(Dispatch, ThrowingTaskIsLoggedAndTheQueueGoesOn) {
  const struct {
    const char* name;
    std::function<void(ZRMDispatch&)> postBad;
    const char* exceptionText;
  } rows[] = {
      {"task throws", [](ZRMDispatch& d) { d.asyncOnQueue(d.serialQ(), [] { throw std::runtime_error("boom"); }); },
       "io_context for dispatch throws exception. boom"},
      {"empty scheduled task", [](ZRMDispatch& d) { d.scheduleOnQueue(d.serialQ(), {}, 0); },
       "io_context for dispatch throws exception. bad_function_call"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    hxtest::LogCapture log;
    ZRMDispatch d;
    d.init(1);
    std::promise<void> first;
    d.asyncOnQueue(d.serialQ(), [&] { first.set_value(); });
    ASSERT_EQ(first.get_future().wait_for(5s), std::future_status::ready);
    r.postBad(d);
    std::promise<void> next;
    std::this_thread::sleep_for(5ms);
    d.asyncOnQueue(d.serialQ(), [&] { next.set_value(); });
    EXPECT_EQ(next.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(log.waitFor("dispatch io restarted.0,1", 5000));
    const auto recs = log.records();
    int exceptionLines = 0;
    for (const auto& rec : recs) {
      if (rec.text.find(r.exceptionText) != std::string::npos) {
        ++exceptionLines;
        EXPECT_EQ(rec.priority, 3);
      }
      if (rec.text.find("dispatch io restarted.") != std::string::npos) {
        EXPECT_EQ(rec.priority, 2);
      }
    }
    EXPECT_EQ(exceptionLines, 1);
  }
}

TEST(Dispatch, DelayedTaskRunsAfterItsDelayUnlessCancelled) {
  hxtest::ScopedTestClock clock;
  hxtest::LogCapture log;
  ZRMDispatch d;
  d.init(2);
  std::atomic<bool> kept{false}, dropped{false}, cancelled{false};
  auto keptTimer = d.scheduleOnQueue(d.sharedQ(), [&] { kept = true; }, 3600 * 1000);
  d.scheduleOnQueue(d.sharedQ(), [&] { dropped = true; }, 3600 * 1000);  // pointer dropped at once
  auto cancelTimer = d.scheduleOnQueue(d.createSerialQueue(), [&] { cancelled = true; }, 1000);
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(kept || dropped || cancelled);

  cancelTimer->cancel();
  EXPECT_TRUE(log.waitFor("scheduleOnQueue errcode: 125, Operation canceled,", 5000));
  clock.advance(3600 * 1000 + 1);
  EXPECT_TRUE(eventually([&] { return kept && dropped; }));
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(cancelled);
  EXPECT_EQ(log.count("scheduleOnQueue errcode"), 1u);
}

TEST(Dispatch, SlowScheduledTaskIsLoggedWithItsQueueName) {
  hxtest::ScopedTestClock clock;
  ZRMDispatch d;
  d.init(2);
  const ZRMDispatch::Queue privateQ = d.createSerialQueue();
  const struct {
    const char* name;
    const ZRMDispatch::Queue* queue;  // null: the main queue
    int64_t runMs;
    bool logged;
  } rows[] = {
      {"SharedQ", &d.sharedQ(), 150, true}, {"SerialQ", &d.serialQ(), 150, true}, {"mainQ", nullptr, 150, true},
      {"unknown", &privateQ, 150, true},    {"SharedQ", &d.sharedQ(), 50, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.name) + " " + std::to_string(r.runMs));
    hxtest::LogCapture log;
    std::promise<void> after;
    auto post = [&](ZRMDispatch::Task t) {
      if (r.queue) {
        d.asyncOnQueue(*r.queue, std::move(t));
      } else {
        d.asyncOnMainQueue(std::move(t));
      }
    };
    // The task "takes" runMs by moving the library clock. What it posts to
    // its own queue runs once it was measured and logged, and is not
    // measured itself.
    auto slow = [&] {
      clock.advance(r.runMs);
      post([&] { after.set_value(); });
    };
    if (r.queue) {
      d.scheduleOnQueue(*r.queue, slow, 0);
    } else {
      d.scheduleOnMainQueue(slow, 0);
    }
    ASSERT_EQ(after.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_EQ(log.count("after 0 delay, function (size:40) runs "), r.logged ? 1u : 0u);
    if (r.logged) {
      EXPECT_EQ(log.count(std::string(" ms. q:") + r.name), 1u);
    }
  }
}

TEST(Dispatch, DestructionWaitsBrieflyThenStopsAndJoins) {
  // A running task shorter than the 300 ms grace lets the marker through
  // (status 0); a longer one times the wait out (status 1), and the join
  // still waits for it to return.
  const struct {
    const char* name;
    std::chrono::milliseconds taskMs;
    const char* waitLine;
    bool timesOut;
  } rows[] = {{"short task", 30ms, "waiting res: 0", false}, {"long task", 600ms, "waiting res: 1", true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    hxtest::LogCapture log;
    auto d = std::make_unique<ZRMDispatch>();
    d->init(1);
    std::atomic<bool> started{false}, finished{false};
    d->asyncOnQueue(d->serialQ(), [&] {
      started = true;
      std::this_thread::sleep_for(r.taskMs);
      finished = true;
    });
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    const auto t0 = std::chrono::steady_clock::now();
    d.reset();
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_TRUE(log.contains(r.waitLine));
    EXPECT_TRUE(log.contains("ZRMDispatch dtor"));
    EXPECT_TRUE(log.contains("QorVision dispatch thread 0 stopped"));
    EXPECT_TRUE(finished.load()) << "the join waits for the running task";
    if (r.timesOut) {
      EXPECT_GE(took, 300ms);
    } else {
      EXPECT_LT(took, 300ms);
    }
  }
}

TEST(Dispatch, DestroyedFromItsOwnThreadDoesNotJoinItself) {
  hxtest::LogCapture log;
  auto* d = new ZRMDispatch();
  d->init(2);
  d->asyncOnQueue(d->serialQ(), [d] { delete d; });
  EXPECT_TRUE(log.waitFor("ZRMDispatch dtor", 5000));
  EXPECT_TRUE(eventually([&] {
    return log.contains("QorVision dispatch thread 0 stopped") && log.contains("QorVision dispatch thread 1 stopped");
  }));
  std::this_thread::sleep_for(10ms);  // let the detached thread return
}

TEST(Dispatch, PostHelperRunsOnTheSharedQueue) {
  ZRMDispatch::sharedInst.init(2);
  std::promise<bool> onShared;
  _post_to_normal_q_helper(
      [&] { onShared.set_value(ZRMDispatch::sharedInst.sharedQ().running_in_this_thread()); });
  auto f = onShared.get_future();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(f.get());
}
