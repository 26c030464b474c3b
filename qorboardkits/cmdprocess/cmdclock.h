#pragma once
// Time of the command pipeline and the data requester: the library's
// monotonic clock (ZRMClock, which tests can freeze and advance).
#include <cstdint>

namespace wbclock {

int64_t nowMs();
// Sleeps until nowMs() reaches deadlineMs. Returns early when the clock steps
// back below the time the sleep started (only the test seam can do that), so
// a step never holds the caller back.
void sleepUntil(int64_t deadlineMs);

}  // namespace wbclock
