#pragma once
// Traffic statistics of a relay datagram socket: byte counters with a
// per-second history, per-type counters, and the common one-second tick.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zrmsdwan/metrix/HXMetrixItemHistoryAccumulator.h"
#include "zrmsdwan/metrix/MetrixSameTickBase.h"
#include "zrmsdwan/utils/ZRMTimer.h"

template <typename T>
class MetrixItem {
 public:
  virtual ~MetrixItem() = default;
};

// A counter whose value is taken at every tick of its owner and added to a
// history. Adds come from any thread without a lock; the tick and the
// readers of the history meet under a small lock of the counter.
template <typename T, int N>
class MetrixItemWithHistroy : public MetrixItem<T> {
 public:
  explicit MetrixItemWithHistroy(MetrixSameTickBase* owner_, bool intHistory = false)
      : owner(owner_), history(intHistory, false) {}

  virtual T valueOf(T value, int64_t elapsedMs) = 0;

  virtual void onTick(int64_t nowMs) {
    if (!updated.load(std::memory_order_acquire)) return;
    const T taken = current.exchange(0, std::memory_order_acq_rel);
    const int64_t lastTick = owner ? owner->lastTickTimeMs() : 0;
    const T v = valueOf(taken, nowMs - lastTick);
    last.store(v, std::memory_order_release);
    std::lock_guard<std::mutex> g(historyLock);
    if (history.isIntKind()) history.add_int(static_cast<int>(v));
    else history.add_double(static_cast<double>(v));
  }

  virtual void reset() {
    last.store(0, std::memory_order_release);
    current.store(0, std::memory_order_release);
    updated.store(false, std::memory_order_release);
    std::lock_guard<std::mutex> g(historyLock);
    history.clean();
  }

  ~MetrixItemWithHistroy() override = default;

  virtual int count() const { return read([](const auto& h) { return h.count(); }); }
  virtual double min_double() const { return read([](const auto& h) { return h.isIntKind() ? h.min_int() : h.min_double(); }); }
  virtual double max_double() const { return read([](const auto& h) { return h.isIntKind() ? h.max_int() : h.max_double(); }); }
  virtual double avg() const { return read([](const auto& h) { return h.avg(); }); }
  virtual double median() const { return read([](const auto& h) { return h.median(); }); }
  virtual double quantile_90() const { return read([](const auto& h) { return h.quantile_90(); }); }
  virtual double quantile_95() const { return read([](const auto& h) { return h.quantile_95(); }); }
  virtual double quantile_99() const { return read([](const auto& h) { return h.quantile_99(); }); }

  // Counts v: lock-free, then lets the owner open a tick window.
  void add(T v) {
    // Read before writing: the flag is set once, and a store on every add
    // would bounce its cache line between the sending threads.
    if (!updated.load(std::memory_order_relaxed)) updated.store(true, std::memory_order_release);
    current.fetch_add(v, std::memory_order_relaxed);
    if (owner) owner->onValueAdd();
  }

  bool isUpdated() const { return updated.load(std::memory_order_acquire); }
  T currentValue() const { return current.load(std::memory_order_acquire); }
  // The value taken at the last tick.
  T lastValue() const { return last.load(std::memory_order_acquire); }
  // count x mean, truncated; the total since construction or reset.
  int64_t total() const {
    return read([](const auto& h) { return h.count() > 0 ? static_cast<int64_t>(h.count() * h.avg()) : int64_t{0}; });
  }

 protected:
  template <typename F>
  auto read(F&& f) const {
    std::lock_guard<std::mutex> g(historyLock);
    return f(history);
  }

  std::atomic<bool> updated{false};
  std::atomic<T> current{0};
  std::atomic<T> last{0};
  MetrixSameTickBase* owner;
  mutable std::mutex historyLock;
  HXMetrixItemHistoryAccumulator history;
};

class BytesMetrix : public MetrixItemWithHistroy<long long, 0> {
 public:
  explicit BytesMetrix(MetrixSameTickBase* owner_) : MetrixItemWithHistroy<long long, 0>(owner_, false) {}
  long long valueOf(long long value, int64_t) override { return value; }
};

// Bytes and datagrams per umsg type since the last tick; types 64 and above
// share the last entry.
class MetrixTypeCounters {
 public:
  static constexpr int kSize = 65;
  explicit MetrixTypeCounters(MetrixSameTickBase* owner_) : owner(owner_) { zero(); }

  bool add(int type, int bytesCount);
  void tick();
  void zero();
  // "[20(audio):240 , 2 ; ]": the entries that counted in the last second.
  std::string text() const;

  int lastBytesOf(int index) const { return lastBytes[index].load(std::memory_order_acquire); }
  int lastCountsOf(int index) const { return lastCounts[index].load(std::memory_order_acquire); }
  int bytesOf(int index) const { return bytes[index].load(std::memory_order_acquire); }
  int countsOf(int index) const { return counts[index].load(std::memory_order_acquire); }
  int size() const { return kSize; }
  static const char* nameOf(int index);

 private:
  MetrixSameTickBase* owner;
  std::array<std::atomic<int32_t>, kSize> bytes;
  std::array<std::atomic<int32_t>, kSize> counts;
  std::array<std::atomic<int32_t>, kSize> lastBytes;
  std::array<std::atomic<int32_t>, kSize> lastCounts;
};

class HXNetworkMetrix : public MetrixSameTickBase {
 public:
  using TimerSource = std::function<std::shared_ptr<ZRMTimer>()>;

  explicit HXNetworkMetrix(TimerSource timerSource);
  ~HXNetworkMetrix() override;

  void stop() override;
  void reset() override;
  void onTick(int64_t nowMs) override;
  void schedule(int64_t periodMs, std::function<void()> task) override;

  BytesMetrix out;
  BytesMetrix in;
  MetrixTypeCounters typeIn;
  MetrixTypeCounters typeOut;

 protected:
  void cancelTimer(bool drop);

 private:
  std::mutex timerLock;
  std::shared_ptr<ZRMTimer> tickTimer;
  TimerSource timerSource;
};

class HXNetworkWithSrvRelayMetrix : public HXNetworkMetrix {
 public:
  HXNetworkWithSrvRelayMetrix(TimerSource timerSource, int relayCount);
  ~HXNetworkWithSrvRelayMetrix() override;

  void reset() override;
  void onTick(int64_t nowMs) override;
  virtual std::string lastSecondRelayText();
  virtual std::string historyRelayText();

  void addRelayOut(int bytesCount, int relayIndex);
  void addRelayIn(int bytesCount, int relayIndex);

  std::vector<std::unique_ptr<BytesMetrix>> relayOut;
  std::vector<std::unique_ptr<BytesMetrix>> relayIn;
};

class HXNetworkWithP2pRelayMetrix : public HXNetworkWithSrvRelayMetrix {
 public:
  HXNetworkWithP2pRelayMetrix(TimerSource timerSource, int relayCount, int slotCount);
  ~HXNetworkWithP2pRelayMetrix() override;

  void reset() override;
  void onTick(int64_t nowMs) override;

  void addP2pOut(int bytesCount, int slot);
  void addP2pIn(int bytesCount, int slot);

  BytesMetrix forwardOut;
  BytesMetrix forwardIn;
  BytesMetrix p2pOut;
  BytesMetrix p2pIn;
  std::vector<std::unique_ptr<BytesMetrix>> p2pOutPerSlot;
  std::vector<std::unique_ptr<BytesMetrix>> p2pInPerSlot;
};
