#pragma once
#include "zrmsdwan/utils/ZRMClock.h"

namespace hxtest {

// Puts the library clock in test mode for the scope of a test: timers wait
// at most a few ms per step, and advance() moves wall and steady time. A
// frozen clock moves only by advance().
class ScopedTestClock {
 public:
  enum Mode { Running, Frozen };
  explicit ScopedTestClock(Mode mode = Running) {
    ZRMClock::reset();
    ZRMClock::setTestMode(true);
    if (mode == Frozen) ZRMClock::freeze(true);
  }
  ~ScopedTestClock() {
    ZRMClock::freeze(false);
    ZRMClock::setTestMode(false);
    ZRMClock::reset();
  }
  ScopedTestClock(const ScopedTestClock&) = delete;
  ScopedTestClock& operator=(const ScopedTestClock&) = delete;

  void advance(int64_t ms) { ZRMClock::advance(ms); }
};

}  // namespace hxtest
