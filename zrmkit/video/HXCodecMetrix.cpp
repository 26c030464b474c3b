#include "zrmkit/video/HXCodecMetrix.h"

#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/fn_log.h"

HXCodecMetrix::HXCodecMetrix(ZRMDispatch& d)
    : camera(this), codecIn(this), codecOut(this), render(this), skip(this), bitrate(this), dispatch(d) {}

std::shared_ptr<HXCodecMetrix> HXCodecMetrix::create(ZRMDispatch& d) { return std::make_shared<HXCodecMetrix>(d); }

HXCodecMetrix::~HXCodecMetrix() { cancelTimer(); }

void HXCodecMetrix::cancelTimer() {
  std::shared_ptr<ZRMTimer> t;
  {
    std::lock_guard<std::mutex> g(timerLock);
    t.swap(timer);
  }
  if (!t) return;
  boost::system::error_code ec;
  t->cancel(ec);
  if (ec) HXLOGE("cancel measure timer failed: %s", ec.message().c_str());
}

void HXCodecMetrix::reset() {
  camera.reset();
  codecIn.reset();
  codecOut.reset();
  render.reset();
  skip.reset();
  bitrate.reset();
  cancelTimer();
  // A cancelled measurement never runs, so nothing is pending any more.
  tickNotArmed();
}

void HXCodecMetrix::onTick(int64_t nowMs) {
  camera.onTick(nowMs);
  codecIn.onTick(nowMs);
  codecOut.onTick(nowMs);
  render.onTick(nowMs);
  skip.onTick(nowMs);
  bitrate.onTick(nowMs);
}

void HXCodecMetrix::schedule(int64_t delayMs, std::function<void()> task) {
  std::shared_ptr<ZRMTimer> t = dispatch.scheduleOnQueue(dispatch.sharedQ(), std::move(task), delayMs);
  std::lock_guard<std::mutex> g(timerLock);
  timer = t;
  if (!timer) tickNotArmed();
}

void HXCodecMetrix::resume() {
  if (isStopped()) clearStopped();
}

int HXCodecMetrix::currentBitrate() { return bitrate.pendingRate(ZRMClock::nowMs()); }
