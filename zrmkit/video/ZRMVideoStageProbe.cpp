#include "zrmkit/video/ZRMVideoStageProbe.h"

#include <atomic>

#include "zrmsdwan/utils/ZRMClock.h"

namespace {
std::atomic<ZRMVideoStageObserver> gObserver{nullptr};
}  // namespace

void ZRMSetVideoStageObserver(ZRMVideoStageObserver observer) { gObserver.store(observer); }

void ZRMVideoStageReached(ZRMVideoStage stage, uint16_t msStamp, int64_t stream) {
  if (ZRMVideoStageObserver o = gObserver.load(std::memory_order_relaxed)) o(stage, msStamp, stream, ZRMClock::nowMs());
}
