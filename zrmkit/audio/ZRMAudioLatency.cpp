#include "zrmkit/audio/ZRMAudioLatency.h"

#include <algorithm>
#include <atomic>

namespace {
std::atomic<int> g_playbackMs{0};
std::atomic<int> g_captureMs{0};
// A figure beyond a second is not a latency but a stall.
int bounded(int ms) { return std::clamp(ms, 0, 1000); }
}  // namespace

namespace ZRMAudioLatency {

void setPlaybackMs(int ms) { g_playbackMs.store(bounded(ms), std::memory_order_relaxed); }
void setCaptureMs(int ms) { g_captureMs.store(bounded(ms), std::memory_order_relaxed); }
int playbackMs() { return g_playbackMs.load(std::memory_order_relaxed); }
int captureMs() { return g_captureMs.load(std::memory_order_relaxed); }

}  // namespace ZRMAudioLatency
