#include "zrmsdwan/metrix/MetrixSameTickBase.h"

#include <exception>

#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/fn_log.h"

MetrixSameTickBase::~MetrixSameTickBase() = default;

void MetrixSameTickBase::stop() {
  stopped.store(true, std::memory_order_release);
  windowStart.store(0, std::memory_order_release);
}

std::function<void()> MetrixSameTickBase::makeTask(uint64_t gen) {
  std::weak_ptr<MetrixSameTickBase> weak = weak_from_this();
  return [weak, gen]() {
    if (auto self = weak.lock()) self->runTick(gen);
  };
}

void MetrixSameTickBase::armTick() {
  if (isStopped() || windowStart.load(std::memory_order_acquire) == 0) return;
  if (tickPending.exchange(true, std::memory_order_acq_rel)) return;
  try {
    schedule(period, makeTask(generation.load(std::memory_order_acquire)));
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
  // Whatever chain existed before is abandoned: its pending tick may sit in a
  // loop that was dropped without running it.
  generation.fetch_add(1, std::memory_order_acq_rel);
  tickPending.store(false, std::memory_order_release);
  stopped.store(false, std::memory_order_release);
  armTick();
}

void MetrixSameTickBase::runTick(uint64_t gen) {
  if (gen != generation.load(std::memory_order_acquire)) return;  // an abandoned chain
  tickWith(gen);
}

void MetrixSameTickBase::measureTask() { tickWith(generation.load(std::memory_order_acquire)); }

void MetrixSameTickBase::tickWith(uint64_t gen) {
  if (isStopped() || windowStart.load(std::memory_order_acquire) == 0) {
    // This chain ends. A restart may have raced with it; let it start anew.
    if (gen == generation.load(std::memory_order_acquire)) tickPending.store(false, std::memory_order_release);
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
    // The next tick belongs to this chain: a restart meanwhile retires it.
    schedule(period, makeTask(gen));
  } catch (const std::exception& e) {
    tickPending.store(false, std::memory_order_release);
    HXLOGE("should not happen. %s", e.what());
  }
}
