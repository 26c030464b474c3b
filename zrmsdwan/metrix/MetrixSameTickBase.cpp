#include "zrmsdwan/metrix/MetrixSameTickBase.h"

#include <exception>

#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/fn_log.h"

MetrixSameTickBase::~MetrixSameTickBase() = default;

void MetrixSameTickBase::stop() {
  stopped.store(true, std::memory_order_release);
  windowStart.store(0, std::memory_order_release);
}

std::function<void()> MetrixSameTickBase::makeTask() {
  std::weak_ptr<MetrixSameTickBase> weak = weak_from_this();
  return [weak]() {
    if (auto self = weak.lock()) self->measureTask();
  };
}

void MetrixSameTickBase::armTick() {
  if (isStopped() || windowStart.load(std::memory_order_acquire) == 0) return;
  if (tickPending.exchange(true, std::memory_order_acq_rel)) return;
  try {
    schedule(period, makeTask());
  } catch (const std::exception& e) {
    tickPending.store(false, std::memory_order_release);
    HXLOGE("should not happen. %s", e.what());
  }
}

void MetrixSameTickBase::onValueAdd() {
  int64_t exp = windowStart.load(std::memory_order_acquire);
  if (exp != 0) return;
  if (!windowStart.compare_exchange_strong(exp, ZRMClock::nowMs(), std::memory_order_acq_rel)) {
    HXLOGI("exp is %d", static_cast<int>(exp));
    return;
  }
  armTick();
}

void MetrixSameTickBase::clearStopped() {
  stopped.store(false, std::memory_order_release);
  armTick();
}

void MetrixSameTickBase::measureTask() {
  if (isStopped() || windowStart.load(std::memory_order_acquire) == 0) {
    // This chain ends. A restart may have raced with it; let it start anew.
    tickPending.store(false, std::memory_order_release);
    armTick();
    return;
  }
  try {
    const int64_t now = ZRMClock::nowMs();
    onTick(now);
    lastTickTime.store(now, std::memory_order_release);
    if (tickCallback) tickCallback(*this);
  } catch (const std::exception& e) {
    HXLOGE("should not throw exception in measure. %s", e.what());
  }
  try {
    schedule(period, makeTask());
  } catch (const std::exception& e) {
    tickPending.store(false, std::memory_order_release);
    HXLOGE("should not happen. %s", e.what());
  }
}
