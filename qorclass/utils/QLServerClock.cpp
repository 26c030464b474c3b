#include "qorclass/utils/QLServerClock.h"

#include <atomic>

#include "qorbasekits/utils/QLClock.h"

namespace {
std::atomic<QLServerClock::OffsetSource> g_source{nullptr};
}

quint64 QLServerClock::nowMs() {
  const OffsetSource source = g_source.load();
  return QLClock::currentMSecsSinceEpoch() - (source ? source() : 0);
}

void QLServerClock::setOffsetSource(OffsetSource source) { g_source.store(source); }
