#include "ffmpeg_native/HXCodecCostTimeMetrix.h"

#include <chrono>
#include <limits>

#include <boost/asio/bind_executor.hpp>

#include "zrmsdwan/utils/fn_log.h"

// ---------------------------------------------------------------------------
// CostTimeMetrix

CostTimeMetrix::CostTimeMetrix(HXCodecCostTimeMetrix* owner)
    : owner_(owner), historyAcc_(true, false), periodAcc_(true, false) {}

CostTimeMetrix::~CostTimeMetrix() = default;

int CostTimeMetrix::transform(int windowSum, int64_t /*elapsedMs*/) { return windowSum; }

void CostTimeMetrix::closeWindow(int64_t nowMs) {
  std::lock_guard<std::mutex> g(accLock_);
  windowHadValue_ = hasValue();
  if (windowHadValue_) {
    const int sum = windowSum_.exchange(0, std::memory_order_acq_rel);
    const int64_t last = owner_ != nullptr ? owner_->lastTickTimeMs() : 0;
    lastWindowValue_.store(transform(sum, nowMs - last), std::memory_order_release);
    window_ = statsOf(periodAcc_);
  } else {
    window_ = Stats();
  }
  periodAcc_.clean();
  hasValue_.store(false, std::memory_order_release);
}

int CostTimeMetrix::reset() {
  lastWindowValue_.store(0, std::memory_order_release);
  hasValue_.store(false, std::memory_order_release);
  return windowSum_.exchange(0, std::memory_order_acq_rel);
}

void CostTimeMetrix::clean() {
  std::lock_guard<std::mutex> g(accLock_);
  historyAcc_.clean();
}

int CostTimeMetrix::count() const { return history().count; }
int CostTimeMetrix::minimum() const { return history().min; }
int CostTimeMetrix::maximum() const { return history().max; }
double CostTimeMetrix::average() const { return history().avg; }
double CostTimeMetrix::median() const { return history().median; }

CostTimeMetrix::Stats CostTimeMetrix::statsOf(const HXMetrixItemHistoryAccumulator& acc) {
  Stats s;
  s.count = acc.count();
  if (s.count > 0) {
    s.min = acc.min_int();
    s.max = acc.max_int();
    s.avg = acc.avg();
    s.median = acc.median();
  }
  return s;
}

CostTimeMetrix::Stats CostTimeMetrix::history() const {
  std::lock_guard<std::mutex> g(accLock_);
  return statsOf(historyAcc_);
}

CostTimeMetrix::Stats CostTimeMetrix::period() const {
  std::lock_guard<std::mutex> g(accLock_);
  return statsOf(periodAcc_);
}

CostTimeMetrix::Stats CostTimeMetrix::window() const {
  std::lock_guard<std::mutex> g(accLock_);
  return window_;
}

bool CostTimeMetrix::windowHadValue() const {
  std::lock_guard<std::mutex> g(accLock_);
  return windowHadValue_;
}

void CostTimeMetrix::add(int ms) {
  windowSum_.fetch_add(ms, std::memory_order_acq_rel);
  // hasValue changes together with the period under the lock, so a window
  // armed meanwhile sees both or neither.
  std::lock_guard<std::mutex> g(accLock_);
  historyAcc_.add_int(ms);
  periodAcc_.add_int(ms);
  hasValue_.store(true, std::memory_order_release);
}

void CostTimeMetrix::cleanPeriod() {
  std::lock_guard<std::mutex> g(accLock_);
  periodAcc_.clean();
  hasValue_.store(false, std::memory_order_release);
}

// ---------------------------------------------------------------------------
// HXCodecCostTimeMetrix

HXCodecCostTimeMetrix::HXCodecCostTimeMetrix(TimerFactory timerFactory, const Executor* executor)
    : timerFactory_(std::move(timerFactory)) {
  if (executor != nullptr) executor_.emplace(*executor);
  for (auto& s : stages_) s = std::make_unique<CostTimeMetrix>(this);
  setTickCallback([this](MetrixSameTickBase&) {
    if (!windowHadSamples_.exchange(false, std::memory_order_acq_rel)) return;
    const auto total = stage(Total).window();
    lastAvgTotal_.store(static_cast<int>(total.avg), std::memory_order_release);
    std::lock_guard<std::mutex> g(callbackLock_);
    if (windowCallback_) windowCallback_(*this);
  });
}

HXCodecCostTimeMetrix::~HXCodecCostTimeMetrix() {
  std::lock_guard<std::mutex> g(timerLock_);
  if (timer_) {
    boost::system::error_code ec;
    timer_->cancel(ec);
  }
}

void HXCodecCostTimeMetrix::addSample(Stage s, int ms) {
  if (s < 0 || s >= StageCount) return;
  // Paused metrics open no window. A window opening after a quiet or paused
  // spell starts from a clean period, and the sample that opens it counts in
  // it. Samples come from the codec's one thread.
  if (!isPaused()) {
    if (windowStartMs() == 0) cleanPeriod();
    onValueAdd();
  }
  stages_[static_cast<size_t>(s)]->add(ms);
}

void HXCodecCostTimeMetrix::stop() {
  MetrixSameTickBase::stop();
  reset();
  std::lock_guard<std::mutex> g(timerLock_);
  if (timer_) {
    timer_->cancel();  // throws system_error("cancel") when the cancel fails
    timer_.reset();
  }
  tickNotArmed();
}

void HXCodecCostTimeMetrix::reset() {
  for (auto& s : stages_) s->reset();
}

void HXCodecCostTimeMetrix::onTick(int64_t nowMs) {
  // The window counts when pictures (total) or a context creation arrived in
  // it; every stage closes so that its period starts afresh.
  const bool any = stage(Total).hasValue() || stage(Create).hasValue();
  for (auto& s : stages_) s->closeWindow(nowMs);
  windowHadSamples_.store(any, std::memory_order_release);
}

void HXCodecCostTimeMetrix::cleanPeriod() {
  for (auto& s : stages_) s->cleanPeriod();
}

void HXCodecCostTimeMetrix::schedule(int64_t delayMs, std::function<void()> task) {
  std::shared_ptr<ZRMTimer> timer = timerFactory_ ? timerFactory_() : nullptr;
  if (!timerFactory_) HXLOGE("cost metrics %p have no timer factory", static_cast<void*>(this));
  if (!timer) {
    {
      std::lock_guard<std::mutex> g(timerLock_);
      if (timer_) {
        boost::system::error_code ec;
        timer_->cancel(ec);
      }
      timer_.reset();
    }
    tickNotArmed();
    pause();
    return;
  }
  using Dur = ZRMSteadyClock::duration;
  const auto maxMs = std::chrono::duration_cast<std::chrono::milliseconds>(Dur::max()).count();
  const auto wait = delayMs >= maxMs ? Dur::max() : std::chrono::duration_cast<Dur>(std::chrono::milliseconds(delayMs));
  // The handler keeps its timer alive; a cancelled wait runs nothing (stop()
  // clears the pending mark itself). task holds only a weak reference.
  auto handler = [timer, task = std::move(task)](const boost::system::error_code& ec) {
    if (!ec) task();
  };
  // Armed under the lock: stop() may cancel the same timer from another
  // thread, and a timer takes one operation at a time.
  std::lock_guard<std::mutex> g(timerLock_);
  if (timer_) {
    boost::system::error_code ec;
    timer_->cancel(ec);
  }
  timer_ = timer;
  timer->expires_after(wait);
  if (executor_) {
    timer->async_wait(boost::asio::bind_executor(*executor_, std::move(handler)));
  } else {
    timer->async_wait(std::move(handler));
  }
}

void HXCodecCostTimeMetrix::setWindowCallback(WindowCallback cb) {
  std::lock_guard<std::mutex> g(callbackLock_);
  windowCallback_ = std::move(cb);
}

void HXCodecCostTimeMetrix::clearWindowCallback() {
  WindowCallback old;
  {
    std::lock_guard<std::mutex> g(callbackLock_);
    old.swap(windowCallback_);
  }
}

std::string HXCodecCostTimeMetrix::detailText() const {
  std::lock_guard<std::mutex> g(textLock_);
  return detailText_;
}

void HXCodecCostTimeMetrix::setDetailText(std::string text) {
  std::lock_guard<std::mutex> g(textLock_);
  detailText_ = std::move(text);
}

int HXCodecCostTimeMetrix::lastAvgTotalCost() const {
  if (isPaused()) return -1;
  return lastAvgTotal_.load(std::memory_order_acquire);
}

ZRMPublicIndicator HXCodecCostTimeMetrix::publicIndicator() const {
  ZRMPublicIndicator r;
  CostTimeMetrix::Stats s = stage(Conv).history();
  if (s.count == 0) s = stage(Copy).history();
  if (s.count == 0) return r;
  r.median = s.median;
  r.average = s.avg;
  r.minimum = s.min;
  r.maximum = s.max;
  return r;
}
