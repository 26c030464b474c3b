#include "ffmpeg_native/audio/AudioTask.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "zrmsdwan/utils/ZRMUtils.h"
#include "zrmsdwan/utils/fn_log.h"

// ---------------------------------------------------------------------------
// Clock
// ---------------------------------------------------------------------------
int64_t AudioTaskClock::nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
int64_t AudioTaskClock::wallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}
void AudioTaskClock::sleepNs(int64_t ns) {
  if (ns > 0) std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::nanoseconds(ns));
}
std::shared_ptr<AudioTaskClock> AudioTaskClock::system() {
  static const auto clock = std::make_shared<AudioTaskClock>();
  return clock;
}

// ---------------------------------------------------------------------------
// PreciseTickedTask
// ---------------------------------------------------------------------------
PreciseTickedTask::PreciseTickedTask(int tickMs, std::shared_ptr<AudioTaskClock> clock)
    : clock_(std::move(clock)), tickMs_(tickMs), tick_(static_cast<int64_t>(tickMs) * 1000000) {}

void PreciseTickedTask::runOneRound() {
  const int64_t now = clock_->nowNs();
  if (shouldStop()) {
    onTaskStopped();
    return;
  }
  const int64_t realSleep = lastRoundEnd_ ? now - lastRoundEnd_ : tick_;
  const int64_t delta = lastRunTime_ + realSleep - tick_;
  timeDiff_ += delta;
  lastDelta_ = delta;
  lastRealSleep_ = realSleep;
  if (timeDiff_ >= 2 * tick_ || delta >= tick_)
    timeDiff_ = handleTimeDiffLargerThenTickDuration(timeDiff_, delta, realSleep);

  ++roundCount_;
  onBeforeOneRound(roundCount_, lastScheduledDelay_, realSleep);

  sourceWait_ = 0;
  try {
    runRoundWork();
  } catch (const std::exception& e) {
    if (!handleRoundException(e)) throw std::runtime_error(e.what());
  }

  const int64_t end = clock_->nowNs();
  lastRoundEnd_ = end;
  int64_t runTime = end - now;
  runTime -= std::min(sourceWait_, runTime);
  int64_t next = tick_ - timeDiff_ - runTime;
  if (next < 0) next = std::min(overrunDelay(next, runTime), tick_);
  if (next <= 0) next = 1000;
  scheduleTaskInNano(next);
  onOneRoundFinish(roundCount_, timeDiff_, lastRunTime_, realSleep, delta, runTime, next);
  lastRunTime_ = runTime;
  lastScheduledDelay_ = next;
}

// ---------------------------------------------------------------------------
// AudioTask
// ---------------------------------------------------------------------------
namespace {
// Shared by every audio task; only a heuristic, so relaxed atomics suffice.
std::atomic<int> g_catchUpCounter{0};
}  // namespace

int AudioTask::catchUpCounter() { return g_catchUpCounter.load(std::memory_order_relaxed); }
void AudioTask::resetCatchUpCounterForTest() { g_catchUpCounter.store(0); }

AudioTask::AudioTask(int tickMs, Strand strand, std::shared_ptr<AudioTaskClock> clock)
    : PreciseTickedTask(tickMs, std::move(clock)), strand_(std::move(strand)) {}

AudioTask::~AudioTask() { HXLOGI("AudioTask %s destroy\n", name_.c_str()); }

void AudioTask::start() {
  started_ = true;
  scheduleTaskInNano(0);
}

bool AudioTask::shouldStop() {
  AudioTaskDevice* dev = device_.load();
  return dev == nullptr || !dev->taskDeviceRunning();
}

void AudioTask::runRoundWork() {
  if (round_) round_(*this);
}

void AudioTask::onTaskStopped() {
  round_ = nullptr;
  device_.store(nullptr);
}

void AudioTask::onBeforeOneRound(int round, int64_t scheduledDelay, int64_t realSleep) {
  if (round >= 2 && realSleep >= tickNs() && static_cast<double>(realSleep) >= 1.3 * static_cast<double>(scheduledDelay))
    HXLOGW("audio task %p %s round %d sleep time too long. expected:%lld. real:%lld.", static_cast<void*>(this),
           name_.c_str(), round, static_cast<long long>(scheduledDelay), static_cast<long long>(realSleep));
}

void AudioTask::scheduleTaskInNano(int64_t delayNs) {
  if (shouldStop()) {
    onTaskStopped();
    return;
  }
  std::shared_ptr<AudioTask> self = shared_from_this();  // throws bad_weak_ptr when unowned
  const int64_t postedMs = clock_->wallMs();
  boost::asio::post(strand_, [self, delayNs, postedMs] {
    const int64_t late = self->clock_->wallMs() - postedMs;
    if (late > 3) HXLOGW("post time larger than 1ms: %lld", static_cast<long long>(late));
    // The delay counts from the moment the handler runs.
    if (delayNs > 1000000) self->clock_->sleepNs(delayNs);
    self->runOneRound();
  });
}

int64_t AudioTask::handleTimeDiffLargerThenTickDuration(int64_t timeDiff, int64_t, int64_t) {
  const int64_t tick = tickNs();
  int64_t t = timeDiff;
  if (t <= 20 * tick) {
    g_catchUpCounter.store(0, std::memory_order_relaxed);
    if (t > 10 * tick && nextRandom() % 400 == 0)
      HXLOGW("(1/400) Long audio %s task timediff:%lld. ", name_.c_str(), static_cast<long long>(t));
  } else {
    int c = g_catchUpCounter.fetch_add(1, std::memory_order_relaxed) + 1;
    if (c % 20 == 1)
      HXLOGE("(1/20) Too long audio %s task timediff:%lld. May need restart audio task later.", name_.c_str(),
             static_cast<long long>(t));
    c = g_catchUpCounter.fetch_add(1, std::memory_order_relaxed) + 1;
    if ((c > 2000 && t < 50 * tick) || (c > 5000 && t < 80 * tick)) {
      t -= 20 * tick;
      g_catchUpCounter.store(0, std::memory_order_relaxed);
    }
  }
  if (t > 100 * tick) {
    HXLOGE("Too long audio %s task timediff:%lld. Restart audio task.", name_.c_str(), static_cast<long long>(t));
    requestRestart();
  }
  return t;
}

void AudioTask::requestRestart() {
  // One reopen at a time per task: a task that stays behind asks again every
  // round, and those requests must not pile up threads.
  bool expected = false;
  if (!restartPending_.compare_exchange_strong(expected, true)) return;
  std::weak_ptr<AudioTask> weak = weak_from_this();
  std::weak_ptr<void> life = deviceLife_;
  const int64_t requestNs = clock_->nowNs();
  try {
    std::thread([weak, life, requestNs] {
      ZRMUtils::nameThread("QorVSN_AudioRst");
      // Holding the device's life makes the pointer safe to use. It is
      // taken before the task so that the task is released first: when this
      // thread holds the last references, the task's strand must go while
      // the device's io_context still exists.
      auto keep = life.lock();
      auto task = weak.lock();
      if (!task) return;
      AudioTaskDevice* dev = task->device();
      if (keep && dev && dev->taskDeviceRunning()) dev->taskRestartDevice(requestNs);
      task->restartPending_.store(false);
    }).detach();
  } catch (const std::exception& e) {
    restartPending_.store(false);
    HXLOGE("cannot start audio restart thread: %s", e.what());
  }
}
