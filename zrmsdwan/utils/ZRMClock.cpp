#include "zrmsdwan/utils/ZRMClock.h"

#include "zrmsdwan/utils/ZRMServerClock.h"

namespace {
std::atomic<int64_t> g_offsetMs{0};
std::atomic<bool> g_testMode{false};
}  // namespace

int64_t ZRMClock::nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() +
         g_offsetMs.load(std::memory_order_relaxed);
}

int64_t ZRMClock::steadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() +
         g_offsetMs.load(std::memory_order_relaxed);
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

ZRMSteadyClock::time_point ZRMSteadyClock::now() noexcept {
  return time_point(std::chrono::steady_clock::now().time_since_epoch() +
                    std::chrono::milliseconds(g_offsetMs.load(std::memory_order_relaxed)));
}
