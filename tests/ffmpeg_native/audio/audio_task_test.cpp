#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "ffmpeg_native/audio/AudioTask.h"
#include "support/log_capture.h"
#include "support/wait.h"

namespace {

constexpr int64_t kMs = 1000000;

// Time moves only when the task sleeps or a round says it ran.
class FakeClock : public AudioTaskClock {
 public:
  int64_t nowNs() override { return t.load(); }
  int64_t wallMs() override { return t.load() / kMs; }
  void sleepNs(int64_t ns) override {
    std::lock_guard<std::mutex> lock(m);
    sleeps.push_back(ns);
    t += ns + extra.exchange(0);
  }
  std::vector<int64_t> sleepsCopy() {
    std::lock_guard<std::mutex> lock(m);
    return sleeps;
  }
  std::atomic<int64_t> t{1000 * kMs};
  std::atomic<int64_t> extra{0};  // added to the next sleep (a held-up thread)
  std::mutex m;
  std::vector<int64_t> sleeps;
};

class FakeDevice : public AudioTaskDevice {
 public:
  bool taskDeviceRunning() const override { return running.load(); }
  void taskRestartDevice(int64_t) override {
    restarts++;
    std::unique_lock<std::mutex> lock(m);
    cv.wait_for(lock, std::chrono::seconds(10), [this] { return release; });
  }
  void releaseRestarts() {
    std::lock_guard<std::mutex> lock(m);
    release = true;
    cv.notify_all();
  }
  std::atomic<bool> running{true};
  std::atomic<int> restarts{0};
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
};

class AudioTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AudioTask::resetCatchUpCounterForTest();
    guard_ = std::make_unique<Guard>(io_.get_executor());
    thread_ = std::thread([this] { io_.run(); });
  }
  void TearDown() override {
    device_.releaseRestarts();
    guard_.reset();
    thread_.join();
  }
  std::shared_ptr<AudioTask> makeTask(int tickMs) {
    auto t = std::make_shared<AudioTask>(tickMs, boost::asio::make_strand(io_), clock_);
    t->setDevice(&device_, life_);
    t->setName("input");
    return t;
  }

  using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
  boost::asio::io_context io_;
  std::unique_ptr<Guard> guard_;
  std::thread thread_;
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
  FakeDevice device_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace

TEST_F(AudioTaskTest, NextRoundIsScheduledFromMeasuredRunAndSleep) {
  // Run time of each round in ms, and the delay expected before the next one.
  struct Step {
    int64_t runMs;
    int64_t nextDelayNs;
  };
  const std::vector<Step> steps = {
      {5, 15 * kMs},  // first round: no history, 20 - 5
      {5, 15 * kMs},
      {25, 1000},      // overran the tick: the next follows at once
      {5, 10 * kMs},   // 5 ms late is taken off the next wait
      {5, 15 * kMs},
  };
  auto task = makeTask(20);
  std::vector<int64_t> delays;
  std::atomic<int> rounds{0};
  task->setRoundFunction([&](AudioTask& t) {
    const int i = rounds.load();
    if (i > 0) delays.push_back(t.lastScheduledDelay());
    if (i < static_cast<int>(steps.size())) clock_->t += steps[i].runMs * kMs;
    if (++rounds >= static_cast<int>(steps.size()) + 1) device_.running = false;
  });
  task->start();
  ASSERT_TRUE(hxtest::waitUntil([&] { return rounds.load() == static_cast<int>(steps.size()) + 1; }, 10000));
  ASSERT_EQ(delays.size(), steps.size());
  for (size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(delays[i], steps[i].nextDelayNs) << "after round " << i + 1;
  // Only delays above 1 ms are slept.
  const auto sleeps = clock_->sleepsCopy();
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 1000), 0);
  EXPECT_EQ(sleeps.size(), steps.size() - 1);
}

TEST_F(AudioTaskTest, StoppedDeviceEndsTheTaskWithoutRunningWork) {
  auto task = makeTask(20);
  std::atomic<int> rounds{0};
  // The device's stop clears the pointer while round 2 is running.
  task->setRoundFunction([&](AudioTask& t) {
    if (++rounds == 2) t.clearDevice();
  });
  std::weak_ptr<AudioTask> weak = task;
  task->start();
  task.reset();
  // Round 3 finds no device, runs nothing and lets the task go.
  ASSERT_TRUE(hxtest::waitUntil([&] { return weak.expired(); }, 10000));
  EXPECT_EQ(rounds.load(), 2);
}

TEST_F(AudioTaskTest, LongSleepIsReported) {
  hxtest::LogCapture logs;
  auto task = makeTask(20);
  std::atomic<int> rounds{0};
  task->setRoundFunction([&](AudioTask&) {
    if (++rounds == 2) clock_->extra = 40 * kMs;  // the thread is held up after this round
    if (rounds.load() == 3) device_.running = false;
  });
  task->start();
  ASSERT_TRUE(hxtest::waitUntil([&] { return rounds.load() == 3; }, 10000));
  EXPECT_TRUE(logs.waitFor("input round 3 sleep time too long", 2000));
}

TEST_F(AudioTaskTest, CatchUpLogsSampledAndTrimsAfterLongLag) {
  hxtest::LogCapture logs;
  auto task = makeTask(20);
  const int64_t tick = 20 * kMs;
  // 30 ticks behind: the error line at the first call and every tenth after.
  for (int i = 1; i <= 21; ++i) EXPECT_EQ(task->handleTimeDiffLargerThenTickDuration(30 * tick, 0, 0), 30 * tick);
  EXPECT_EQ(logs.count("(1/20) Too long audio input task timediff:600000000."), 3u);

  // Staying behind for 1001 calls in a row trims 20 ticks and starts again.
  AudioTask::resetCatchUpCounterForTest();
  for (int i = 1; i <= 1000; ++i) ASSERT_EQ(task->handleTimeDiffLargerThenTickDuration(30 * tick, 0, 0), 30 * tick);
  EXPECT_EQ(task->handleTimeDiffLargerThenTickDuration(30 * tick, 0, 0), 10 * tick);
  EXPECT_EQ(AudioTask::catchUpCounter(), 0);

  // Back within 20 ticks resets the counter.
  task->handleTimeDiffLargerThenTickDuration(30 * tick, 0, 0);
  task->handleTimeDiffLargerThenTickDuration(3 * tick, 0, 0);
  EXPECT_EQ(AudioTask::catchUpCounter(), 0);
  EXPECT_EQ(device_.restarts.load(), 0);
}

TEST_F(AudioTaskTest, FarBehindReopensTheDeviceOnceAtATime) {
  hxtest::LogCapture logs;
  auto task = makeTask(20);
  const int64_t tick = 20 * kMs;
  for (int i = 0; i < 5; ++i) task->handleTimeDiffLargerThenTickDuration(101 * tick, 0, 0);
  ASSERT_TRUE(hxtest::waitUntil([&] { return device_.restarts.load() == 1; }, 10000));
  EXPECT_TRUE(task->restartPending());
  EXPECT_EQ(logs.count("Too long audio input task timediff:2020000000. Restart audio task."), 5u);
  device_.releaseRestarts();
  ASSERT_TRUE(hxtest::waitUntil([&] { return !task->restartPending(); }, 10000));
  EXPECT_EQ(device_.restarts.load(), 1);

  // Still behind: one more reopen.
  task->handleTimeDiffLargerThenTickDuration(101 * tick, 0, 0);
  ASSERT_TRUE(hxtest::waitUntil([&] { return device_.restarts.load() == 2 && !task->restartPending(); }, 10000));

  // A stopped device or a gone device is not reopened.
  device_.running = false;
  task->handleTimeDiffLargerThenTickDuration(101 * tick, 0, 0);
  ASSERT_TRUE(hxtest::waitUntil([&] { return !task->restartPending(); }, 10000));
  device_.running = true;
  life_.reset();
  task->handleTimeDiffLargerThenTickDuration(101 * tick, 0, 0);
  ASSERT_TRUE(hxtest::waitUntil([&] { return !task->restartPending(); }, 10000));
  EXPECT_EQ(device_.restarts.load(), 2);
}

TEST_F(AudioTaskTest, WaitingForTheSourceIsNotFallingBehind) {
  // Each round takes roundMs, of which it says it waited `waits` times
  // waitMs for its source. A source that hands over its audio in two-second
  // blocks makes reads wait about that long, one or two in a round: that
  // must not reopen the device, while the same time spent otherwise, or a
  // wait longer than any block, still does.
  struct Case {
    const char* what;
    int64_t roundMs;
    int64_t waitMs;
    int waits;
    bool restart;
  };
  const std::vector<Case> cases = {
      {"source in two-second blocks", 1990, 1990, 1, false},
      {"two block waits in one round", 3980, 1990, 2, false},
      {"block wait plus a little work", 1995, 1990, 1, false},
      {"held up without waiting for the source", 1990, 0, 0, true},
      {"wait longer than any block: stalled source", 3000, 3000, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hxtest::LogCapture logs;
    AudioTask::resetCatchUpCounterForTest();
    device_.running = true;
    auto task = makeTask(20);
    constexpr int kRounds = 6;
    std::atomic<int> rounds{0};
    task->setRoundFunction([&](AudioTask& t) {
      clock_->t += c.roundMs * kMs;
      for (int i = 0; i < c.waits; ++i) t.noteSourceWait(c.waitMs * kMs);
      if (++rounds == kRounds) device_.running = false;
    });
    task->start();
    ASSERT_TRUE(hxtest::waitUntil([&] { return rounds.load() == kRounds; }, 10000));
    const bool restarted = logs.count("Restart audio task.") > 0;
    EXPECT_EQ(restarted, c.restart);
    if (!c.restart) {
      EXPECT_LT(task->timeDifference(), 2 * task->tickNs());
    }
    device_.releaseRestarts();
    ASSERT_TRUE(hxtest::waitUntil([&] { return !task->restartPending(); }, 10000));
  }
}
