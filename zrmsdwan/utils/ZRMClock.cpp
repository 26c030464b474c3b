#include "zrmsdwan/utils/ZRMClock.h"

#include "zrmsdwan/utils/ZRMServerClock.h"

namespace {
std::atomic<int64_t> g_offsetMs{0};
std::atomic<bool> g_testMode{false};
// Frozen test time: the real clocks' readings taken when the clock was frozen
// (0: running). Only advance() moves a frozen clock.
std::atomic<int64_t> g_frozenSteadyNs{0};
std::atomic<int64_t> g_frozenSystemMs{0};

std::chrono::steady_clock::duration steadySinceEpoch() {
  const int64_t frozen = g_frozenSteadyNs.load(std::memory_order_relaxed);
  if (frozen != 0) return std::chrono::nanoseconds(frozen);
  return std::chrono::steady_clock::now().time_since_epoch();
}
}  // namespace

int64_t ZRMClock::nowMs() {
  using namespace std::chrono;
  const int64_t frozen = g_frozenSystemMs.load(std::memory_order_relaxed);
  const int64_t real =
      frozen != 0 ? frozen : duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return real + g_offsetMs.load(std::memory_order_relaxed);
}

int64_t ZRMClock::steadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steadySinceEpoch()).count() + g_offsetMs.load(std::memory_order_relaxed);
}

int64_t ZRMClock::serverNowMs() {
  const uint64_t delta = hxServerDelta();
  return static_cast<int64_t>(static_cast<uint64_t>(nowMs()) - delta);
}

void ZRMClock::advance(int64_t ms) { g_offsetMs.fetch_add(ms, std::memory_order_relaxed); }
int64_t ZRMClock::offsetMs() { return g_offsetMs.load(std::memory_order_relaxed); }
void ZRMClock::setTestMode(bool on) { g_testMode.store(on, std::memory_order_relaxed); }
bool ZRMClock::testMode() { return g_testMode.load(std::memory_order_relaxed); }
void ZRMClock::reset() { g_offsetMs.store(0, std::memory_order_relaxed); }
void ZRMClock::freeze(bool on) {
  using namespace std::chrono;
  if (on) {
    g_frozenSystemMs.store(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count(),
                           std::memory_order_relaxed);
    g_frozenSteadyNs.store(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count(),
                           std::memory_order_relaxed);
  } else {
    g_frozenSteadyNs.store(0, std::memory_order_relaxed);
    g_frozenSystemMs.store(0, std::memory_order_relaxed);
  }
}

ZRMSteadyClock::time_point ZRMSteadyClock::now() noexcept {
  return time_point(steadySinceEpoch() + std::chrono::milliseconds(g_offsetMs.load(std::memory_order_relaxed)));
}
