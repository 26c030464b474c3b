// Per-second counters of a video session, measured on a frozen test clock
// through a dispatch of the test's own.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "support/clock_seam.h"
#include "support/wait.h"
#include "zrmkit/video/HXCodecMetrix.h"

namespace {

// Tells the test when the next measurement is armed: the tick callback runs
// before the next one is scheduled, and a clock moved in between would be
// lost on it.
class ArmedMetrix : public HXCodecMetrix {
 public:
  using HXCodecMetrix::HXCodecMetrix;
  void schedule(int64_t delayMs, std::function<void()> task) override {
    HXCodecMetrix::schedule(delayMs, std::move(task));
    armed.store(true);
  }
  std::atomic<bool> armed{false};
};

class CodecMetrixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dispatch.init(2);
    m = std::make_shared<ArmedMetrix>(dispatch);
    m->setTickCallback([this](MetrixSameTickBase&) {
      m->armed.store(false);
      ticks.fetch_add(1);
    });
  }
  void TearDown() override {
    m->stop();
    m->reset();
  }

  // Moves the clock and waits (bounded) for the next measurement.
  bool advanceToTick(int64_t ms) {
    if (!hxtest::waitUntil([&] { return m->armed.load(); }, 5000)) return false;
    const int before = ticks.load();
    clock.advance(ms);
    return hxtest::waitUntil([&] { return ticks.load() > before; }, 5000);
  }
  // Moves the clock and lets the dispatch run a while: nothing may tick.
  bool advanceWithoutTick(int64_t ms) {
    const int before = ticks.load();
    clock.advance(ms);
    hxtest::waitUntil([] { return false; }, 30);
    return ticks.load() == before;
  }
  void countFrames(FrameRateMetrix& item, int n) {
    for (int i = 0; i < n; ++i) item.add(1);
  }

  hxtest::ScopedTestClock clock{hxtest::ScopedTestClock::Frozen};
  ZRMDispatch dispatch;
  std::atomic<int> ticks{0};
  std::shared_ptr<ArmedMetrix> m;
};

TEST_F(CodecMetrixTest, CountsBecomePerSecondValues) {
  struct Case {
    const char* name;
    int frames;
    int bytes;
    int64_t windowMs;
    int fps;
    int bps;
  };
  const Case cases[] = {
      {"one second", 15, 125000, 1000, 15, 1000000},
      {"late measurement", 15, 125000, 1500, 10, 666666},
      {"a byte count whose bits overflow 32 bits", 1, 1000000, 1000, 1, 8000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto metrix = HXCodecMetrix::create(dispatch);
    std::atomic<int> n{0};
    metrix->setTickCallback([&](MetrixSameTickBase&) { n.fetch_add(1); });
    countFrames(metrix->codecOut, c.frames);
    metrix->bitrate.add(c.bytes);
    clock.advance(c.windowMs);
    ASSERT_TRUE(hxtest::waitUntil([&] { return n.load() > 0; }, 5000));
    EXPECT_EQ(metrix->codecOut.lastValue(), c.fps);
    EXPECT_EQ(metrix->bitrate.lastValue(), c.bps);
    metrix->stop();
    metrix->reset();
  }
}

TEST_F(CodecMetrixTest, FirstSecondOfAWindowIsMeasuredFromItsStart) {
  countFrames(m->camera, 30);
  ASSERT_TRUE(advanceToTick(1000));
  EXPECT_EQ(m->camera.lastValue(), 30) << "not divided by the whole clock value";

  // Background: the window closes; a minute later the session comes back.
  m->stop();
  m->reset();
  ASSERT_TRUE(advanceWithoutTick(60000));
  m->resume();
  countFrames(m->camera, 20);
  ASSERT_TRUE(advanceToTick(1000));
  EXPECT_EQ(m->camera.lastValue(), 20) << "not divided by the minute in the background";
}

TEST_F(CodecMetrixTest, HistoryGathersEverySecondAndQuietSecondsCountZero) {
  countFrames(m->codecIn, 10);
  ASSERT_TRUE(advanceToTick(1000));
  countFrames(m->codecIn, 30);
  ASSERT_TRUE(advanceToTick(1000));
  ASSERT_TRUE(advanceToTick(1000));  // nothing counted in this second
  EXPECT_EQ(m->codecIn.lastValue(), 0);
  EXPECT_EQ(m->codecIn.count(), 3);
  EXPECT_EQ(m->codecIn.min_int(), 0);
  EXPECT_EQ(m->codecIn.max_int(), 30);
  EXPECT_DOUBLE_EQ(m->codecIn.avg(), 40.0 / 3);
  EXPECT_EQ(m->render.count(), 0) << "an item never counted is not measured";
  EXPECT_EQ(m->skip.lastValue(), 0);
}

TEST_F(CodecMetrixTest, StopAndResetClearValuesButKeepHistory) {
  countFrames(m->codecOut, 12);
  m->bitrate.add(5000);
  ASSERT_TRUE(advanceToTick(1000));
  ASSERT_EQ(m->codecOut.lastValue(), 12);

  m->stop();
  m->reset();
  EXPECT_EQ(m->codecOut.lastValue(), 0);
  EXPECT_EQ(m->bitrate.lastValue(), 0);
  EXPECT_FALSE(m->codecOut.isUpdated());
  EXPECT_FALSE(m->hasWindow());
  EXPECT_EQ(m->codecOut.count(), 1) << "the session's end-of-call statistics span backgrounds";
  EXPECT_TRUE(advanceWithoutTick(3000));
}

TEST_F(CodecMetrixTest, CountWhileStoppedOpensWindowThatTicksOnResume) {
  m->stop();
  countFrames(m->codecIn, 5);
  EXPECT_TRUE(m->hasWindow()) << "the incoming session reads the window to see its decoder come back";
  EXPECT_TRUE(advanceWithoutTick(2000));
  m->resume();
  ASSERT_TRUE(advanceToTick(1000));
  EXPECT_GT(m->codecIn.count(), 0);
}

TEST_F(CodecMetrixTest, ResumingARunningWindowDoesNotPostponeItsMeasurement) {
  // The incoming session clears the stopped flag for every received frame.
  for (int step = 0; step < 4; ++step) {
    countFrames(m->codecIn, 1);
    m->resume();
    clock.advance(250);
  }
  ASSERT_TRUE(hxtest::waitUntil([&] { return ticks.load() > 0; }, 5000));
  EXPECT_EQ(m->codecIn.lastValue(), 4);
}

TEST_F(CodecMetrixTest, CurrentBitrateCoversTheUnfinishedSecond) {
  m->bitrate.add(1000);
  ASSERT_TRUE(advanceToTick(1000));
  EXPECT_EQ(m->currentBitrate(), 0);
  m->bitrate.add(25000);
  clock.advance(500);
  EXPECT_EQ(m->currentBitrate(), 400000);
}

}  // namespace
