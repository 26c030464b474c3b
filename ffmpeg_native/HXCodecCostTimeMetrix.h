#pragma once
// Per-stage time costs of a video codec, summarised in one-second windows.
// The first sample after a quiet spell opens a window; one window length
// later the stages are closed, the window callback runs (the owner builds its
// detail text there) and the next window is armed.
//
// Threads: samples come from the codec's thread; the window closes on the
// timer's thread (through the owner's strand when one is given); getters run
// anywhere. Each stage guards its two accumulators with its own lock and the
// detail text has one of its own, so getters never race the window callback.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "zrmsdwan/metrix/HXMetrixItemHistoryAccumulator.h"
#include "zrmsdwan/metrix/MetrixSameTickBase.h"
#include "zrmsdwan/utils/ZRMTimer.h"
#include "zrmsdwan/utils/hx_export.h"

// Statistics of one codec stage as handed to the video engine.
struct ZRMPublicIndicator {
  double median = 0;
  double average = 0;
  double minimum = 0;
  double maximum = 0;
  int32_t reserved = 0;
  double reservedValue = 0;
  bool valid = true;
};

class HXCodecCostTimeMetrix;

// One stage: samples in ms, their sum in the open window, every sample of the
// codec's life (history), every sample of the open window (period) and the
// statistics of the last closed window. Closing a window moves the period
// into the closed-window statistics in one step under the stage's lock, so a
// sample arriving while the owner reads the closed window counts in the next
// one instead of being lost.
class HX_EXPORT CostTimeMetrix {
 public:
  struct Stats {
    int count = 0;
    int min = 0;
    int max = 0;
    double avg = 0;
    double median = 0;
  };

  explicit CostTimeMetrix(HXCodecCostTimeMetrix* owner);
  CostTimeMetrix(const CostTimeMetrix&) = delete;
  CostTimeMetrix& operator=(const CostTimeMetrix&) = delete;

  // Window value from the window sum: the sum itself.
  virtual int transform(int windowSum, int64_t elapsedMs);
  virtual void closeWindow(int64_t nowMs);
  // Clears the window; returns the old window sum. The history stays.
  virtual int reset();
  virtual ~CostTimeMetrix();
  virtual void clean();
  virtual int count() const;
  virtual int minimum() const;
  virtual int maximum() const;
  virtual double average() const;
  virtual double median() const;

  bool hasValue() const { return hasValue_.load(std::memory_order_acquire); }
  int lastWindowValue() const { return lastWindowValue_.load(std::memory_order_acquire); }
  // Consistent copies of the accumulators.
  Stats history() const;
  Stats period() const;
  // The last closed window: its statistics, and whether it had a sample.
  Stats window() const;
  bool windowHadValue() const;

 private:
  friend class HXCodecCostTimeMetrix;
  void add(int ms);
  void cleanPeriod();
  static Stats statsOf(const HXMetrixItemHistoryAccumulator& acc);

  std::atomic<bool> hasValue_{false};
  std::atomic<int32_t> windowSum_{0};
  std::atomic<int32_t> lastWindowValue_{0};
  HXCodecCostTimeMetrix* owner_;  // borrowed: the stage lives inside it
  mutable std::mutex accLock_;    // guards the accumulators and window_*
  HXMetrixItemHistoryAccumulator historyAcc_;
  HXMetrixItemHistoryAccumulator periodAcc_;
  Stats window_;
  bool windowHadValue_ = false;
};

class HX_EXPORT HXCodecCostTimeMetrix : public MetrixSameTickBase {
 public:
  enum Stage { Send = 0, Recv, Conv, Copy, Callback, Total, Create, StageCount };

  using Executor = boost::asio::strand<boost::asio::io_context::executor_type>;
  using TimerFactory = std::function<std::shared_ptr<ZRMTimer>()>;
  using WindowCallback = std::function<void(HXCodecCostTimeMetrix&)>;

  // Always held by std::shared_ptr. executor may be null: handlers then run
  // on the timer's io_context thread. The strand is copied: a tick may still
  // run after the object that lent it is gone.
  HXCodecCostTimeMetrix(TimerFactory timerFactory, const Executor* executor);
  ~HXCodecCostTimeMetrix() override;

  void addSample(Stage stage, int ms);

  // No window opens until resume().
  void pause() { MetrixSameTickBase::stop(); }
  void resume() { clearStopped(); }
  bool isPaused() const { return isStopped(); }
  // End of use: pauses, resets every stage's window and cancels the pending
  // timer. A failing cancel throws boost::system::system_error ("cancel").
  void stop() override;
  // Resets every stage's window (hasValue, window sum, last window value).
  void reset() override;
  // Closes the window of the stages at nowMs.
  void onTick(int64_t nowMs) override;
  // Arms a new window timer that runs task after delayMs.
  void schedule(int64_t delayMs, std::function<void()> task) override;
  // Clears the period accumulators and hasValue of every stage; done when a
  // window opens after a quiet or paused spell.
  virtual void cleanPeriod();

  // Runs after every window that held samples (read the stages' window()
  // there); a quiet window leaves the owner's text as it was.
  void setWindowCallback(WindowCallback cb);
  // Drops the window callback, waiting for one that is running to return.
  // An owner whose callback points back at it calls this before it dies:
  // the metrics are shared with the pending tick and may outlive it.
  void clearWindowCallback();

  CostTimeMetrix& stage(Stage s) { return *stages_[static_cast<size_t>(s)]; }
  const CostTimeMetrix& stage(Stage s) const { return *stages_[static_cast<size_t>(s)]; }

  std::string detailText() const;
  void setDetailText(std::string text);
  // Average total cost per picture of the last window with samples; -1 while
  // paused.
  int lastAvgTotalCost() const;
  // Statistics of the conv stage's history when it has samples, else of the
  // copy stage's, else zeros.
  ZRMPublicIndicator publicIndicator() const;

 private:
  std::array<std::unique_ptr<CostTimeMetrix>, StageCount> stages_;
  TimerFactory timerFactory_;
  std::optional<Executor> executor_;

  std::mutex timerLock_;  // guards timer_
  std::shared_ptr<ZRMTimer> timer_;

  mutable std::mutex textLock_;  // guards detailText_
  std::string detailText_;
  std::atomic<int> lastAvgTotal_{0};
  std::atomic<bool> windowHadSamples_{false};
  std::mutex callbackLock_;  // guards windowCallback_ and is held while it runs
  WindowCallback windowCallback_;
};
