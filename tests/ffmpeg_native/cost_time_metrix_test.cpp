#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "ffmpeg_native/HXCodecCostTimeMetrix.h"
#include "support/clock_seam.h"
#include "support/wait.h"
#include "zrmsdwan/utils/ZRMClock.h"

namespace {

using Metrix = HXCodecCostTimeMetrix;

// An io_context on its own thread that makes the metrics' window timers.
class TimerThread {
 public:
  TimerThread() : work_(io_.get_executor()), strand_(io_.get_executor()), thread_([this] { io_.run(); }) {}
  ~TimerThread() {
    work_.reset();
    io_.stop();
    thread_.join();
  }
  Metrix::TimerFactory factory() {
    return [this] { return std::make_shared<ZRMTimer>(io_); };
  }
  Metrix::Executor* strand() { return &strand_; }
  // Returns once everything posted before has run.
  void drain() {
    std::promise<void> done;
    boost::asio::post(strand_, [&] { done.set_value(); });
    done.get_future().wait();
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  Metrix::Executor strand_;
  std::thread thread_;
};

// The owner's window text, in the shape the codecs build it.
std::string windowText(Metrix& m) {
  const auto total = m.stage(Metrix::Total).window();
  const auto send = m.stage(Metrix::Send).window();
  char buf[160];
  std::snprintf(buf, sizeof buf, "send: %d, %.1f; total: %d, %.1f, %.1f; n=%d", send.max, send.median, total.max,
                total.median, total.avg, total.count);
  std::string s = buf;
  if (m.stage(Metrix::Conv).windowHadValue()) s += " conv";
  return s;
}

class CostTimeMetrixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    metrix = std::make_shared<Metrix>(timers.factory(), timers.strand());
    metrix->setDetailText("Not run yet");
    metrix->setWindowCallback([this](Metrix& m) {
      EXPECT_TRUE(timers.strand()->running_in_this_thread());
      m.setDetailText(windowText(m));
      windows.fetch_add(1);
    });
  }

  hxtest::ScopedTestClock clock;
  TimerThread timers;
  std::shared_ptr<Metrix> metrix;
  std::atomic<int> windows{0};
};

TEST_F(CostTimeMetrixTest, SampleEvery40msClosesTheWindowAfterOneSecond) {
  int64_t t0 = 0;
  // 25 pictures, one every 40 ms, total cost 10..34 ms, send cost 1..25 ms.
  for (int i = 0; i < 25; ++i) {
    const int64_t before = ZRMClock::nowMs();
    metrix->addSample(Metrix::Send, i + 1);
    metrix->addSample(Metrix::Total, 10 + i);
    if (i == 0) {
      // The first picture opens the window (the wall clock runs on).
      t0 = metrix->windowStartMs();
      EXPECT_GE(t0, before);
      EXPECT_LE(t0, ZRMClock::nowMs());
    }
    clock.advance(40);
  }
  // (Whether it is still open here depends on the real time the loop took;
  // that it closed no earlier than 1000 ms is checked below.)
  ASSERT_TRUE(hxtest::waitUntil([&] { return windows.load() == 1; }, 5000));
  // The wall clock keeps running under the test offset: the window closed no
  // earlier than one second after it opened, and held all 25 pictures.
  EXPECT_GE(metrix->lastTickTimeMs(), t0 + 1000);
  EXPECT_EQ(metrix->detailText(), "send: 25, 13.0; total: 34, 22.0, 22.0; n=25");
  EXPECT_EQ(metrix->lastAvgTotalCost(), 22);
  EXPECT_EQ(metrix->stage(Metrix::Total).lastWindowValue(), (10 + 34) * 25 / 2);

  // The next picture counts in the next window only.
  for (int i = 0; i < 5; ++i) metrix->addSample(Metrix::Total, 5);
  metrix->addSample(Metrix::Conv, 3);
  clock.advance(1000);
  ASSERT_TRUE(hxtest::waitUntil([&] { return windows.load() == 2; }, 5000));
  EXPECT_EQ(metrix->detailText(), "send: 0, 0.0; total: 5, 5.0, 5.0; n=5 conv");
  EXPECT_EQ(metrix->stage(Metrix::Total).history().count, 30);
}

TEST_F(CostTimeMetrixTest, QuietSecondsLeaveTheTextAsItWas) {
  metrix->addSample(Metrix::Total, 7);
  clock.advance(1000);
  ASSERT_TRUE(hxtest::waitUntil([&] { return windows.load() == 1; }, 5000));
  const std::string text = metrix->detailText();
  const int64_t firstTick = metrix->lastTickTimeMs();
  for (int s = 1; s <= 3; ++s) {
    clock.advance(1000);
    hxtest::waitUntil([&] { return metrix->lastTickTimeMs() >= firstTick + 1000 * s; }, 5000);
  }
  timers.drain();
  EXPECT_EQ(windows.load(), 1);
  EXPECT_EQ(metrix->detailText(), text);
}

TEST_F(CostTimeMetrixTest, PausedMetricsOpenNoWindowUntilResumed) {
  metrix->pause();
  metrix->addSample(Metrix::Total, 9);
  EXPECT_EQ(metrix->windowStartMs(), 0);
  EXPECT_EQ(metrix->lastAvgTotalCost(), -1);
  clock.advance(2000);
  timers.drain();
  EXPECT_EQ(windows.load(), 0);
  EXPECT_EQ(metrix->stage(Metrix::Total).history().count, 1);  // the history still counts

  metrix->resume();
  metrix->addSample(Metrix::Total, 11);
  clock.advance(1000);
  ASSERT_TRUE(hxtest::waitUntil([&] { return windows.load() == 1; }, 5000));
  EXPECT_EQ(metrix->lastAvgTotalCost(), 11);
}

TEST_F(CostTimeMetrixTest, StopResetsTheStagesAndCancelsTheWindow) {
  metrix->addSample(Metrix::Total, 4);
  metrix->addSample(Metrix::Create, 40);
  metrix->stop();
  EXPECT_FALSE(metrix->stage(Metrix::Total).hasValue());
  EXPECT_EQ(metrix->stage(Metrix::Total).lastWindowValue(), 0);
  EXPECT_EQ(metrix->stage(Metrix::Create).history().max, 40);  // the lifetime summary survives
  clock.advance(3000);
  timers.drain();
  EXPECT_EQ(windows.load(), 0);
}

TEST_F(CostTimeMetrixTest, PublicIndicatorPrefersConvThenCopy) {
  EXPECT_EQ(metrix->publicIndicator().maximum, 0);
  EXPECT_TRUE(metrix->publicIndicator().valid);
  metrix->addSample(Metrix::Copy, 8);
  metrix->addSample(Metrix::Copy, 2);
  EXPECT_EQ(metrix->publicIndicator().maximum, 8);
  EXPECT_EQ(metrix->publicIndicator().minimum, 2);
  EXPECT_EQ(metrix->publicIndicator().average, 5);
  metrix->addSample(Metrix::Conv, 3);
  EXPECT_EQ(metrix->publicIndicator().maximum, 3);
}

TEST(CostTimeMetrix, FactoryWithoutTimerPausesTheMetrics) {
  auto m = std::make_shared<Metrix>([] { return std::shared_ptr<ZRMTimer>(); }, nullptr);
  m->addSample(Metrix::Total, 1);
  EXPECT_TRUE(m->isPaused());
}

TEST(CostTimeMetrix, TimerFiringAfterTheMetricsAreGoneDoesNothing) {
  hxtest::ScopedTestClock clock;
  TimerThread timers;
  std::atomic<int> windows{0};
  {
    auto m = std::make_shared<Metrix>(timers.factory(), timers.strand());
    m->setWindowCallback([&](Metrix&) { windows.fetch_add(1); });
    m->addSample(Metrix::Total, 1);
  }
  clock.advance(2000);
  timers.drain();
  EXPECT_EQ(windows.load(), 0);
}

// Getters from another thread while samples arrive and windows close: run
// under the thread sanitizer this shows no race on the text or the stages.
TEST_F(CostTimeMetrixTest, GettersRaceTheWindowCallback) {
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    size_t seen = 0;
    while (!done.load()) {
      reads.fetch_add(1);
      seen += metrix->detailText().size();
      seen += static_cast<size_t>(metrix->publicIndicator().maximum);
      seen += static_cast<size_t>(metrix->stage(Metrix::Total).history().count);
      seen += static_cast<size_t>(metrix->stage(Metrix::Total).window().max);
      seen += static_cast<size_t>(metrix->lastAvgTotalCost() + 1);
    }
    EXPECT_GT(seen, 0u);
  });
  ASSERT_TRUE(hxtest::waitUntil([&] { return reads.load() > 0; }, 10000));
  for (int w = 1; w <= 20; ++w) {
    for (int i = 0; i < 10; ++i) {
      metrix->addSample(Metrix::Conv, i);
      metrix->addSample(Metrix::Total, i + w);
    }
    clock.advance(1000);
    ASSERT_TRUE(hxtest::waitUntil([&] { return windows.load() >= w; }, 5000)) << w;
  }
  done = true;
  reader.join();
  EXPECT_EQ(metrix->stage(Metrix::Total).history().count, 200);
}

// A codec lends its strand and points the window callback back at itself,
// then dies while a window is closing on the timer's thread. The tick that is
// running holds the metrics alive and arms the next window after the codec
// is gone: neither the callback nor the strand may be the codec's any more.
TEST(CostTimeMetrix, OwnerDyingWhileAWindowClosesIsNotReachedAgain) {
  hxtest::ScopedTestClock clock;
  TimerThread timers;
  struct Owner {
    explicit Owner(TimerThread& t) : strand(*t.strand()) {
      metrix = std::make_shared<Metrix>(t.factory(), &strand);
      metrix->setWindowCallback([this](Metrix& m) {
        entered.set_value();
        release.wait();
        m.setDetailText(name);
      });
    }
    ~Owner() {
      metrix->clearWindowCallback();
      name = "gone";
    }
    Metrix::Executor strand;
    std::shared_ptr<Metrix> metrix;
    std::string name = "codec";
    std::promise<void> entered;
    std::shared_future<void> release;
  };
  std::promise<void> releaser;
  auto owner = std::make_unique<Owner>(timers);
  owner->release = releaser.get_future().share();
  std::weak_ptr<Metrix> weak = owner->metrix;
  auto entered = owner->entered.get_future();
  owner->metrix->addSample(Metrix::Total, 5);
  clock.advance(1000);
  entered.wait();
  std::atomic<bool> destroyed{false};
  std::thread killer([&] {
    owner.reset();
    destroyed = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(destroyed.load()) << "the owner died under its running window callback";
  releaser.set_value();
  killer.join();
  timers.drain();
  // The tick armed the next window through its own copy of the strand.
  clock.advance(2000);
  timers.drain();
  EXPECT_TRUE(weak.expired());
}

}  // namespace
