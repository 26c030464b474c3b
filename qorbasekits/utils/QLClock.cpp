#include "qorbasekits/utils/QLClock.h"

#include <QDateTime>
#include <atomic>

namespace {
std::atomic<bool> g_frozen{false};
std::atomic<quint64> g_now{0};
}  // namespace

quint64 QLClock::currentMSecsSinceEpoch() {
  if (g_frozen.load(std::memory_order_acquire)) return g_now.load(std::memory_order_acquire);
  return static_cast<quint64>(QDateTime::currentMSecsSinceEpoch());
}

void QLClock::freeze(quint64 msSinceEpoch) {
  g_now.store(msSinceEpoch, std::memory_order_release);
  g_frozen.store(true, std::memory_order_release);
}

void QLClock::advance(qint64 ms) { g_now.fetch_add(static_cast<quint64>(ms), std::memory_order_acq_rel); }

void QLClock::unfreeze() { g_frozen.store(false, std::memory_order_release); }

bool QLClock::frozen() { return g_frozen.load(std::memory_order_acquire); }
