#pragma once
// Bit rate of an audio session: encoded (or received) bytes counted from the
// media thread, turned into bits per second once a second on the dispatcher's
// shared queue and kept as a history.
//
//   auto m = HXAudioCodecMetrix::create();
//   m->addBytes(n);                      // any thread, lock-free
//   CallQualityStats s = m->summaryKbps();
//   m->stop();                           // before dropping it
#include <memory>
#include <mutex>

#include "zrmkit/callquality/ZRMCallQuality.h"
#include "zrmsdwan/metrix/HXNetworkMetrix.h"
#include "zrmsdwan/metrix/MetrixSameTickBase.h"

// Bits per second of one window: bytes x 8000 / window length.
class AUdioBitRateMetrix : public MetrixItemWithHistroy<int, 0> {
 public:
  explicit AUdioBitRateMetrix(MetrixSameTickBase* owner_) : MetrixItemWithHistroy<int, 0>(owner_, true) {}
  int valueOf(int bytes, int64_t) override {
    const int64_t window = owner ? owner->periodMs() : 1000;
    return static_cast<int>(static_cast<int64_t>(bytes) * 8000 / (window > 0 ? window : 1000));
  }
};

class HXAudioCodecMetrix : public MetrixSameTickBase {
 public:
  static std::shared_ptr<HXAudioCodecMetrix> create();
  HXAudioCodecMetrix();
  ~HXAudioCodecMetrix() override;

  void addBytes(int n) { bitrate.add(n); }
  // Cancels the pending window timer; no further window is recorded.
  void stop() override;
  void reset() override { bitrate.reset(); }
  void onTick(int64_t nowMs) override { bitrate.onTick(nowMs); }
  void schedule(int64_t periodMs, std::function<void()> task) override;

  int sampleCount() const { return bitrate.count(); }
  // Median, average, minimum and maximum of the history divided by 1024
  // (kbit/s), the count, sum 0 and unset true.
  CallQualityStats summaryKbps() const;

  AUdioBitRateMetrix bitrate;

 private:
  std::mutex timerLock;
  std::shared_ptr<ZRMTimer> timer;  // guarded by timerLock
};
