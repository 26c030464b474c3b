#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "support/clock_seam.h"
#include "zrmsdwan/utils/ZRMServerClock.h"
#include "zrmsdwan/utils/ZRMTimer.h"

TEST(ClockSeam, AdvanceMovesWallSteadyAndServerTime) {
  hxtest::ScopedTestClock clock;
  hxSetServerDelta(static_cast<uint64_t>(-5000));  // server runs 5 s ahead
  const int64_t wall = ZRMClock::nowMs();
  const int64_t steady = ZRMClock::steadyMs();
  EXPECT_NEAR(ZRMClock::serverNowMs() - wall, 5000, 50);
  clock.advance(2 * 3600 * 1000);
  EXPECT_GE(ZRMClock::nowMs() - wall, 2 * 3600 * 1000);
  EXPECT_GE(ZRMClock::steadyMs() - steady, 2 * 3600 * 1000);
  hxSetServerDelta(0);
}

TEST(ClockSeam, TimerFiresWhenClockIsAdvancedWithoutSleeping) {
  hxtest::ScopedTestClock clock;
  boost::asio::io_context io;
  ZRMTimer timer(io);
  bool fired = false;
  timer.expires_after(std::chrono::hours(1));
  timer.async_wait([&](const boost::system::error_code& ec) { fired = !ec; });
  io.run_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(fired);
  clock.advance(3600 * 1000 + 1);
  io.run_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(fired);
}
