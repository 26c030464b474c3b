#include "zrmkit/audio/HXAudioCodecMetrix.h"

#include "zrmsdwan/utils/ZRMDispatch.h"

std::shared_ptr<HXAudioCodecMetrix> HXAudioCodecMetrix::create() { return std::make_shared<HXAudioCodecMetrix>(); }

HXAudioCodecMetrix::HXAudioCodecMetrix() : bitrate(this) {}

HXAudioCodecMetrix::~HXAudioCodecMetrix() { stop(); }

void HXAudioCodecMetrix::stop() {
  MetrixSameTickBase::stop();
  std::shared_ptr<ZRMTimer> t;
  {
    std::lock_guard<std::mutex> g(timerLock);
    t.swap(timer);
  }
  if (t) {
    boost::system::error_code ec;
    t->cancel(ec);
  }
}

void HXAudioCodecMetrix::schedule(int64_t periodMs, std::function<void()> task) {
  auto t = ZRMDispatch::sharedInst.scheduleOnQueue(ZRMDispatch::sharedInst.sharedQ(), std::move(task), periodMs);
  if (!t) {
    tickNotArmed();
    return;
  }
  std::lock_guard<std::mutex> g(timerLock);
  timer = std::move(t);
}

CallQualityStats HXAudioCodecMetrix::summaryKbps() const {
  CallQualityStats s;
  s.count = bitrate.count();
  if (s.count <= 0) return s;
  s.median = bitrate.median() / 1024;
  s.average = bitrate.avg() / 1024;
  s.min = bitrate.min_double() / 1024;
  s.max = bitrate.max_double() / 1024;
  s.sum = 0;
  s.unset = true;
  return s;
}
