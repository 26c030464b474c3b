#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>

#include "zrmsdwan/utils/hx_export.h"

// The library's one source of time. Production reads the system clocks; tests
// move both clocks forward with ZRMClock::advance so that thresholds of
// seconds or hours are crossed without sleeping. Timers built on
// ZRMSteadyClock (see ZRMTimer.h) follow the same offset.
class HX_EXPORT ZRMClock {
 public:
  // Wall clock: milliseconds since 1970-01-01 UTC.
  static int64_t nowMs();
  // Monotonic milliseconds (arbitrary origin).
  static int64_t steadyMs();
  // Server-synchronised time: nowMs() - gDeltaOfTimestampWithServer.
  static int64_t serverNowMs();

  // --- test seam ---------------------------------------------------------
  // Moves wall and steady time forward by ms. Timers waiting on
  // ZRMSteadyClock notice within a few milliseconds once test mode is on.
  static void advance(int64_t ms);
  // Current offset applied to both clocks.
  static int64_t offsetMs();
  // Test mode caps every timer wait at a few milliseconds so that advance()
  // takes effect promptly. Off in production.
  static void setTestMode(bool on);
  static bool testMode();
  // Drops the offset (between tests).
  static void reset();
  // Stops the real clocks under the offset: from now on only advance() moves
  // time. For tests that step a schedule exactly. Off in production.
  static void freeze(bool on);
};

// std::chrono-style steady clock including the test offset; used by
// boost::asio timers through ZRMTimer.
struct HX_EXPORT ZRMSteadyClock {
  using duration = std::chrono::steady_clock::duration;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<ZRMSteadyClock, duration>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept;
};
