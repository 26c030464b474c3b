#pragma once
// Per-second counters of one video session. The outgoing session counts
// camera frames, frames into and out of the encoder, skipped frames and
// encoded bytes; the incoming session frames into and out of the decoder,
// frames handed on for rendering, skipped frames and received bytes.
//
// The first count after a quiet spell opens a window; from then on the
// counts are turned into per-second values once a second on the dispatch's
// shared queue, each added to the item's history, and the tick callback (the
// session's report) runs after every measurement.
//
// Threads: counts come from any thread (atomic); measurements, the tick
// callback and reset() meet the history under each item's own lock.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "zrmsdwan/metrix/HXNetworkMetrix.h"
#include "zrmsdwan/metrix/MetrixSameTickBase.h"
#include "zrmsdwan/utils/ZRMDispatch.h"
#include "zrmsdwan/utils/hx_export.h"

// One counted item whose per-second value is the count scaled by Scale over
// the measured milliseconds (frames: 1000, bytes to bits: 8000).
template <int N, int Scale>
class CodecRateMetrix : public MetrixItemWithHistroy<int, N> {
  using Base = MetrixItemWithHistroy<int, N>;

 public:
  explicit CodecRateMetrix(MetrixSameTickBase* owner_) : Base(owner_, true) {}

  int valueOf(int value, int64_t elapsedMs) override {
    if (value <= 0) return 0;
    const uint64_t ms = elapsedMs < 1 ? 1 : static_cast<uint64_t>(elapsedMs);
    const uint64_t v = static_cast<uint64_t>(value) * Scale / ms;
    return v > 0x7fffffffu ? 0x7fffffff : static_cast<int>(v);
  }

  // Measures over the time since the owner's last measurement, or since the
  // window opened when that is later: the first second of a window counts
  // as a second, not as the time since the clock's origin or since the
  // measurement before the last stop.
  void onTick(int64_t nowMs) override {
    if (!this->updated.load(std::memory_order_acquire)) return;
    const int taken = this->current.exchange(0, std::memory_order_acq_rel);
    const int v = valueOf(taken, nowMs - since());
    this->last.store(v, std::memory_order_release);
    std::lock_guard<std::mutex> g(this->historyLock);
    this->history.add_int(v);
  }

  // Last value, pending count and active flag only: the history spans the
  // session, backgrounds included.
  void reset() override {
    this->last.store(0, std::memory_order_release);
    this->current.store(0, std::memory_order_release);
    this->updated.store(false, std::memory_order_release);
  }

  // The per-second value of what was counted since the last measurement.
  int pendingRate(int64_t nowMs) { return valueOf(this->currentValue(), nowMs - since()); }

  int min_int() const { return this->read([](const auto& h) { return h.min_int(); }); }
  int max_int() const { return this->read([](const auto& h) { return h.max_int(); }); }

 private:
  int64_t since() const {
    if (!this->owner) return 0;
    const int64_t lastTick = this->owner->lastTickTimeMs();
    const int64_t windowStart = this->owner->windowStartMs();
    return lastTick > windowStart ? lastTick : windowStart;
  }
};

using FrameRateMetrix = CodecRateMetrix<1, 1000>;
using BitRateMetrix = CodecRateMetrix<2, 8000>;

class HX_EXPORT HXCodecMetrix : public MetrixSameTickBase {
 public:
  // Always held by std::shared_ptr. Measurements run on the dispatch's
  // shared queue.
  explicit HXCodecMetrix(ZRMDispatch& dispatch = ZRMDispatch::sharedInst);
  static std::shared_ptr<HXCodecMetrix> create(ZRMDispatch& dispatch = ZRMDispatch::sharedInst);

  // stop() is the tick base's: stopped flag set, window closed.
  // Every item's last value, pending count and active flag are cleared and a
  // scheduled measurement is cancelled. Meant to follow stop().
  void reset() override;
  ~HXCodecMetrix() override;
  void onTick(int64_t nowMs) override;
  void schedule(int64_t delayMs, std::function<void()> task) override;

  // Clears the stopped flag when it is set; a running object is left alone,
  // so calling this for every frame does not postpone its measurement.
  void resume();
  // True while a window is open (a value was counted since the last stop).
  bool hasWindow() const { return windowStartMs() != 0; }
  // Bit/s over the current, unfinished second.
  int currentBitrate();

  FrameRateMetrix camera;    // outgoing: camera frames
  FrameRateMetrix codecIn;   // frames given to the encoder / decoder
  FrameRateMetrix codecOut;  // encoded / decoded frames
  FrameRateMetrix render;    // incoming: frames handed on for rendering
  FrameRateMetrix skip;      // skipped frames
  BitRateMetrix bitrate;     // encoded / received bytes

 private:
  void cancelTimer();

  ZRMDispatch& dispatch;        // borrowed; outlives the metrics
  std::mutex timerLock;         // guards timer
  std::shared_ptr<ZRMTimer> timer;
};
