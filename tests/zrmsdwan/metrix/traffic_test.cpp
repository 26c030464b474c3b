#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>

#include "support/clock_seam.h"
#include "support/log_capture.h"
#include "zrmsdwan/metrix/HXNetworkMetrix.h"

namespace {

// A P2P-capable traffic object (2 server relays, 2 slots) ticking on an
// io_context that the test drives itself, with the clock seam.
class TrafficFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    m = std::make_shared<HXNetworkWithP2pRelayMetrix>(
        [this]() -> std::shared_ptr<ZRMTimer> { return giveTimer ? std::make_shared<ZRMTimer>(io) : nullptr; }, 2, 2);
    m->setTickCallback([this](MetrixSameTickBase&) { ++ticks; });
  }
  void TearDown() override {
    m->stop();
    runFor(20);
  }

  void runFor(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      if (io.stopped()) io.restart();
      io.run_one_for(std::chrono::milliseconds(2));
    }
  }
  // Advances one period and waits (bounded) for the tick.
  bool tickOnce() {
    const int before = ticks.load();
    clock.advance(1000);
    for (int i = 0; i < 1000 && ticks.load() == before; ++i) {
      if (io.stopped()) io.restart();
      io.run_one_for(std::chrono::milliseconds(2));
    }
    return ticks.load() > before;
  }

  hxtest::ScopedTestClock clock;
  boost::asio::io_context io;
  bool giveTimer = true;
  std::atomic<int> ticks{0};
  std::shared_ptr<HXNetworkWithP2pRelayMetrix> m;
};

TEST_F(TrafficFixture, ThreeTicksGiveAverageMaximumAndTotal) {
  for (long long v : {1000LL, 3000LL, 2000LL}) {
    m->addRelayOut(static_cast<int>(v), 0);
    ASSERT_TRUE(tickOnce());
  }
  EXPECT_EQ(m->out.count(), 3);
  EXPECT_DOUBLE_EQ(m->out.avg(), 2000);
  EXPECT_DOUBLE_EQ(m->out.max_double(), 3000);
  EXPECT_EQ(m->out.total(), 6000);
  EXPECT_EQ(m->relayOut[0]->total(), 6000);
  EXPECT_EQ(m->relayOut[1]->count(), 0) << "a counter that never counted has no sample";
  EXPECT_EQ(m->in.count(), 0);
}

TEST_F(TrafficFixture, QuietSecondAddsZeroSampleAndTicksGoOn) {
  m->addRelayIn(4000, 1);
  ASSERT_TRUE(tickOnce());
  ASSERT_TRUE(tickOnce());  // no traffic in this second
  EXPECT_EQ(m->in.count(), 2);
  EXPECT_DOUBLE_EQ(m->in.min_double(), 0);
  EXPECT_DOUBLE_EQ(m->in.avg(), 2000);
  EXPECT_EQ(m->in.lastValue(), 0);
}

TEST_F(TrafficFixture, NoTickBeforeThePeriodEnds) {
  m->addRelayOut(10, 0);
  runFor(30);
  EXPECT_EQ(ticks.load(), 0);
  EXPECT_EQ(m->out.currentValue(), 10);
}

TEST_F(TrafficFixture, HighTypesShareTheLastEntryAndTextNamesKnownTypes) {
  m->typeIn.add(64, 100);
  m->typeIn.add(70, 50);
  m->typeIn.add(255, 1);
  m->typeIn.add(20, 120);
  m->typeIn.add(20, 120);
  ASSERT_TRUE(tickOnce());
  EXPECT_EQ(m->typeIn.lastBytesOf(64), 151);
  EXPECT_EQ(m->typeIn.lastCountsOf(64), 3);
  EXPECT_EQ(m->typeIn.text(), "[20(audio):240 , 2 ; 64:151 , 3 ; ]");
  EXPECT_EQ(m->typeIn.bytesOf(20), 0) << "the tick takes the counts";
}

TEST_F(TrafficFixture, OutOfRangeRelayOrSlotIsLoggedAndNotCounted) {
  hxtest::LogCapture logs;
  m->addRelayOut(100, 2);
  m->addRelayIn(100, -1);
  m->addP2pOut(100, 2);
  m->addP2pIn(100, 5);
  EXPECT_TRUE(logs.contains("relay out tid invalid: 2, should less than :2"));
  EXPECT_TRUE(logs.contains("relay in tid invalid: -1, should less than :2"));
  EXPECT_TRUE(logs.contains("p2p out tid invalid: 2, should less than :2"));
  EXPECT_TRUE(logs.contains("p2p in tid invalid: 5, should less than :2"));
  EXPECT_FALSE(m->out.isUpdated());
  EXPECT_FALSE(m->in.isUpdated());
  EXPECT_FALSE(m->p2pOut.isUpdated());
  EXPECT_EQ(m->windowStartMs(), 0);
}

TEST_F(TrafficFixture, ValueAddedBetweenStopAndRestartStillTicks) {
  m->addRelayOut(100, 0);
  ASSERT_TRUE(tickOnce());
  m->stop();
  runFor(10);  // the cancelled wait runs and ends its chain
  m->addRelayOut(500, 0);
  EXPECT_NE(m->windowStartMs(), 0);
  const int before = ticks.load();
  clock.advance(1000);
  runFor(30);
  EXPECT_EQ(ticks.load(), before) << "no tick while stopped";
  m->clearStopped();
  ASSERT_TRUE(tickOnce());
  EXPECT_EQ(m->out.lastValue(), 500);
  ASSERT_TRUE(tickOnce()) << "ticking goes on after the restart";
}

TEST_F(TrafficFixture, RestartWithoutTrafficWaitsForTheNextAdd) {
  m->addRelayOut(100, 0);
  ASSERT_TRUE(tickOnce());
  m->stop();
  m->clearStopped();
  runFor(10);
  EXPECT_FALSE(tickOnce());
  m->addRelayOut(7, 1);
  ASSERT_TRUE(tickOnce());
  EXPECT_EQ(m->relayOut[1]->lastValue(), 7);
  ASSERT_TRUE(tickOnce());
  EXPECT_EQ(ticks.load(), 3) << "one chain of ticks, not two";
}

TEST_F(TrafficFixture, NoTimerFromTheSourceStopsTheTicking) {
  giveTimer = false;
  m->addRelayOut(100, 0);
  EXPECT_TRUE(m->isStopped());
  EXPECT_FALSE(tickOnce());
  giveTimer = true;
  m->clearStopped();
  m->addRelayOut(100, 0);
  EXPECT_TRUE(tickOnce());
}

TEST_F(TrafficFixture, ResetReturnsCountersToNotCounted) {
  m->addRelayIn(300, 0);
  m->typeOut.add(30, 300);
  m->forwardIn.add(9);
  ASSERT_TRUE(tickOnce());
  m->reset();
  EXPECT_EQ(m->in.count(), 0);
  EXPECT_FALSE(m->in.isUpdated());
  EXPECT_EQ(m->relayIn[0]->lastValue(), 0);
  EXPECT_EQ(m->forwardIn.count(), 0);
  EXPECT_EQ(m->typeOut.lastBytesOf(30), 0);
}

TEST_F(TrafficFixture, LastSecondRelayTextShowsRelaysAndRemainder) {
  EXPECT_EQ(m->lastSecondRelayText(), "");
  m->addRelayIn(2048, 0);
  m->in.add(1024);  // came through no server relay
  m->addRelayOut(1024, 1);
  ASSERT_TRUE(tickOnce());
  EXPECT_EQ(m->lastSecondRelayText(), "In:[2.0, 0; 1.0]KB; Out:[0, 1.0; ]KB");
}

TEST_F(TrafficFixture, HistoryRelayTextShowsMegabytesAndShares) {
  EXPECT_EQ(m->historyRelayText(), "");
  m->addRelayIn(3145728, 0);
  m->in.add(1048576);
  ASSERT_TRUE(tickOnce());
  EXPECT_EQ(m->historyRelayText(), "In:[3(75%), 0(0%); 1(25%)]MB; Out:[0(0%), 0(0%); ]MB");
}

// The socket restarts on a fresh loop: the old loop, with the cancelled tick
// handler still queued in it, is dropped without ever running that handler.
TEST(Traffic, RestartOnANewLoopTicksAgainAfterTheOldLoopWasDropped) {
  hxtest::ScopedTestClock clock;
  auto io = std::make_unique<boost::asio::io_context>();
  std::atomic<int> ticks{0};
  auto m = std::make_shared<HXNetworkMetrix>([&io] { return std::make_shared<ZRMTimer>(*io); });
  m->setTickCallback([&](MetrixSameTickBase&) { ++ticks; });
  auto tickOnce = [&] {
    const int before = ticks.load();
    clock.advance(1000);
    for (int i = 0; i < 1000 && ticks.load() == before; ++i) {
      if (io->stopped()) io->restart();
      io->run_one_for(std::chrono::milliseconds(2));
    }
    return ticks.load() > before;
  };
  m->out.add(10);
  ASSERT_TRUE(tickOnce());
  m->stop();
  io = std::make_unique<boost::asio::io_context>();  // the old loop never ran the cancelled wait
  m->clearStopped();
  m->out.add(20);
  ASSERT_TRUE(tickOnce()) << "a tick is armed on the new loop";
  EXPECT_EQ(m->out.lastValue(), 20);
  m->out.add(30);
  ASSERT_TRUE(tickOnce()) << "and the chain goes on";
  m->stop();
}

TEST(Traffic, DestructionWithPendingTickDoesNotThrowOrRun) {
  hxtest::ScopedTestClock clock;
  boost::asio::io_context io;
  std::atomic<int> ticks{0};
  {
    auto m = std::make_shared<HXNetworkMetrix>([&io] { return std::make_shared<ZRMTimer>(io); });
    m->setTickCallback([&](MetrixSameTickBase&) { ++ticks; });
    m->out.add(10);
  }
  clock.advance(2000);
  io.run_for(std::chrono::milliseconds(30));
  EXPECT_EQ(ticks.load(), 0);
}

}  // namespace
