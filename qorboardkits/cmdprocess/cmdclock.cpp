#include "qorboardkits/cmdprocess/cmdclock.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "zrmsdwan/utils/ZRMClock.h"

namespace wbclock {

int64_t nowMs() { return ZRMClock::steadyMs(); }

void sleepUntil(int64_t deadlineMs) {
  const int64_t start = nowMs();
  for (;;) {
    const int64_t now = nowMs();
    if (now >= deadlineMs || now < start) return;
    // In test mode the clock moves by advance(): look again every 2 ms.
    const int64_t slice = ZRMClock::testMode() ? std::min<int64_t>(deadlineMs - now, 2) : deadlineMs - now;
    std::this_thread::sleep_for(std::chrono::milliseconds(slice));
  }
}

}  // namespace wbclock
