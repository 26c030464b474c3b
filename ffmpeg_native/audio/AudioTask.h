#pragma once
// A self-rescheduling periodic task that keeps its average period on the
// tick: each round measures how long the previous sleep and run took,
// accumulates the difference against the tick and shortens or lengthens the
// next wait. AudioTask runs the capture rounds of the audio device on the
// device's round strand and owns the catch-up policy.
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

// Time source of the task: monotonic nanoseconds, wall milliseconds and the
// sleep before a round. Tests replace it with a fake that advances on sleep.
class AudioTaskClock {
 public:
  virtual ~AudioTaskClock() = default;
  virtual int64_t nowNs();
  virtual int64_t wallMs();
  virtual void sleepNs(int64_t ns);
  static std::shared_ptr<AudioTaskClock> system();
};

class PreciseTickedTask {
 public:
  PreciseTickedTask(int tickMs, std::shared_ptr<AudioTaskClock> clock);
  virtual ~PreciseTickedTask() = default;
  PreciseTickedTask(const PreciseTickedTask&) = delete;
  PreciseTickedTask& operator=(const PreciseTickedTask&) = delete;

  // One round; normally called by the handler scheduleTaskInNano posts.
  void runOneRound();
  virtual void scheduleTaskInNano(int64_t delayNs) = 0;
  // Called when the time difference reaches two ticks or one cycle overran a
  // whole tick; answers the new time difference.
  virtual int64_t handleTimeDiffLargerThenTickDuration(int64_t timeDiff, int64_t delta, int64_t realSleep) {
    (void)delta;
    (void)realSleep;
    return timeDiff;
  }

  int tickMs() const { return tickMs_; }
  int64_t tickNs() const { return tick_; }
  int roundCount() const { return roundCount_; }
  int64_t timeDifference() const { return timeDiff_; }
  int64_t lastScheduledDelay() const { return lastScheduledDelay_; }
  int64_t lastRealSleep() const { return lastRealSleep_; }
  bool started() const { return started_; }

  // Told by a round's work, once a wait: it waited this long for its source
  // to hand over audio that was not there yet. A source paces the rounds
  // that read it (some hand over their audio in blocks of up to two
  // seconds), so a wait of up to kMaxSourceWaitNs is not counted as the task
  // falling behind; a longer one is a stalled source and counts whole.
  void noteSourceWait(int64_t ns) {
    if (ns > 0 && ns <= kMaxSourceWaitNs) sourceWait_ += ns;
  }
  static constexpr int64_t kMaxSourceWaitNs = 2500LL * 1000000;

 protected:
  virtual bool shouldStop() = 0;
  virtual void runRoundWork() = 0;
  virtual void onTaskStopped() {}
  virtual void onBeforeOneRound(int round, int64_t scheduledDelay, int64_t realSleep) {
    (void)round;
    (void)scheduledDelay;
    (void)realSleep;
  }
  virtual void onOneRoundFinish(int round, int64_t timeDiff, int64_t lastRunTime, int64_t realSleep, int64_t delta,
                                int64_t runTime, int64_t nextDelay) {
    (void)round, (void)timeDiff, (void)lastRunTime, (void)realSleep, (void)delta, (void)runTime, (void)nextDelay;
  }
  virtual int64_t overrunDelay(int64_t remaining, int64_t runTime) {
    (void)remaining;
    (void)runTime;
    return 0;
  }
  // True swallows the exception of a round's work.
  virtual bool handleRoundException(const std::exception& e) {
    (void)e;
    return false;
  }

  const std::shared_ptr<AudioTaskClock> clock_;
  bool started_ = false;

 private:
  const int tickMs_;
  const int64_t tick_;
  int roundCount_ = 0;
  int64_t timeDiff_ = 0;
  int64_t lastDelta_ = 0;
  int64_t lastRunTime_ = 0;
  int64_t lastRealSleep_ = 0;
  int64_t lastRoundEnd_ = 0;
  int64_t lastScheduledDelay_ = 0;
  int64_t sourceWait_ = 0;  // of the round running
};

// What an AudioTask needs of its device.
class AudioTaskDevice {
 public:
  virtual ~AudioTaskDevice() = default;
  virtual bool taskDeviceRunning() const = 0;
  // Reopens the device; called on a thread of the task's own. requestNs is
  // the clock time at which the reopen was asked for.
  virtual void taskRestartDevice(int64_t requestNs) = 0;
};

class AudioTask : public PreciseTickedTask, public std::enable_shared_from_this<AudioTask> {
 public:
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
  using RoundFn = std::function<void(AudioTask&)>;

  AudioTask(int tickMs, Strand strand, std::shared_ptr<AudioTaskClock> clock = AudioTaskClock::system());
  ~AudioTask() override;

  // life keeps the device alive for a reopen thread (weak: the task never
  // owns its device). Set before start; stop clears only the pointer.
  void setDevice(AudioTaskDevice* device, std::weak_ptr<void> life = {}) {
    deviceLife_ = std::move(life);
    device_.store(device);
  }
  void clearDevice() { device_.store(nullptr); }
  AudioTaskDevice* device() const { return device_.load(); }
  void setRoundFunction(RoundFn fn) { round_ = std::move(fn); }
  void setName(std::string name) { name_ = std::move(name); }
  const std::string& name() const { return name_; }
  // Schedules the first round with no delay.
  void start();

  void scheduleTaskInNano(int64_t delayNs) override;
  int64_t handleTimeDiffLargerThenTickDuration(int64_t timeDiff, int64_t delta, int64_t realSleep) override;

  // Whether a reopen thread of this task is still pending.
  bool restartPending() const { return restartPending_.load(); }
  // The catch-up counter shared by all audio tasks (test seam).
  static int catchUpCounter();
  static void resetCatchUpCounterForTest();

 protected:
  bool shouldStop() override;
  void runRoundWork() override;
  void onTaskStopped() override;
  void onBeforeOneRound(int round, int64_t scheduledDelay, int64_t realSleep) override;

 private:
  void requestRestart();

  std::atomic<AudioTaskDevice*> device_{nullptr};  // cleared by the device's stop
  std::weak_ptr<void> deviceLife_;
  RoundFn round_;
  Strand strand_;
  std::string name_;
  std::atomic<bool> restartPending_{false};
};
