#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

// Base of metrics that are read together on one common tick. The first value
// counted after a quiet spell opens a window and schedules a tick one period
// later; every tick reads the counters (onTick) and schedules the next, until
// the object is stopped. Always owned through std::shared_ptr.
class MetrixSameTickBase : public std::enable_shared_from_this<MetrixSameTickBase> {
 public:
  using TickCallback = std::function<void(MetrixSameTickBase&)>;

  MetrixSameTickBase() = default;
  MetrixSameTickBase(const MetrixSameTickBase&) = delete;
  MetrixSameTickBase& operator=(const MetrixSameTickBase&) = delete;

  // Sets the stopped flag and closes the window. Adds still count but no
  // tick is scheduled until clearStopped().
  virtual void stop();
  virtual void reset() = 0;
  virtual ~MetrixSameTickBase();
  virtual void onTick(int64_t nowMs) = 0;
  // Runs the task once after periodMs.
  virtual void schedule(int64_t periodMs, std::function<void()> task) = 0;

  // Called after every counted value: opens a window when none is open.
  void onValueAdd();
  // One tick: onTick, the tick callback, then the next tick is scheduled.
  void measureTask();
  // Clears the stopped flag (a restart). A value counted while the object
  // was stopped left a window open; ticking resumes for it here.
  void clearStopped();

  bool isStopped() const { return stopped.load(std::memory_order_acquire); }
  int64_t windowStartMs() const { return windowStart.load(std::memory_order_acquire); }
  int64_t lastTickTimeMs() const { return lastTickTime.load(std::memory_order_acquire); }
  int64_t periodMs() const { return period; }
  void setTickCallback(TickCallback cb) { tickCallback = std::move(cb); }

 protected:
  // For schedule(): the task could not be armed, so no tick is pending.
  void tickNotArmed() { tickPending.store(false, std::memory_order_release); }
  void setPeriod(int64_t ms) { period = ms; }

 private:
  std::function<void()> makeTask(uint64_t gen);
  // Schedules a tick when the window is open, the object runs, and no tick is
  // pending yet. The pending token makes sure only one chain of ticks exists.
  void armTick();
  void runTick(uint64_t gen);
  void tickWith(uint64_t gen);

  std::atomic<int64_t> windowStart{0};
  std::atomic<int64_t> lastTickTime{0};
  int64_t period = 1000;
  std::atomic<bool> stopped{false};
  TickCallback tickCallback;
  std::atomic<bool> tickPending{false};
  // Chain generation: a restart starts a new chain, and a tick of an older
  // one (still queued in a live loop) ends silently. A handler dropped with
  // its loop never runs, so the pending token cannot rely on it.
  std::atomic<uint64_t> generation{0};
};
