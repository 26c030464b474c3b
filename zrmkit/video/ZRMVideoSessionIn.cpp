#include "zrmkit/video/ZRMVideoSessionIn.h"

#include "zrmkit/audio/ZRMAudioEngine.h"
#include "zrmkit/callquality/ZRMCallQuality.h"
#include "zrmkit/video/ZRMVideoStageProbe.h"
#include "zrmsdwan/metrix/ZRMMetrixData.h"
#include "zrmsdwan/platform/ZRMDeviceInfo.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/ZRMLogSampler.h"
#include "zrmsdwan/utils/ZRMUtils.h"
#include "zrmsdwan/utils/fn_log.h"

namespace {

// Incoming sessions whose decoder is active, over the process.
std::atomic<int> gDecoderCount{0};

// Frames from a dropped stream can arrive in bursts; their lines are sampled.
ZRMLogSampler gBadFrameLines(30);

// Frames within this time after an invalidation belong to the old stream.
constexpr int64_t kDropAfterInvalidationMs = 60;
// Silence after which an invalidation resets the decoder.
constexpr int64_t kInvalidateAfterSilenceMs = 1000;

const char* hardwareModeName(VideoDecoderHardwareAcceleratedLevel level) {
  switch (level) {
    case VideoDecoderHardwareAccelerated_None:
      return "none";
    case VideoDecoderHardwareAccelerated_Copy:
      return "hw_memcpy";
    case VideoDecoderHardwareAccelerated_Surface:
      return "hw_full";
  }
  return "WRONG";
}

template <typename Item>
CallQualityStats statsOf(const Item& item, double divisor) {
  CallQualityStats s;
  s.median = item.median() / divisor;
  s.average = item.avg() / divisor;
  s.min = item.min_int() / divisor;
  s.max = item.max_int() / divisor;
  s.count = item.count();
  s.unset = false;
  return s;
}

// One item's history for the end-of-session line; zeros when it never ran.
struct History {
  template <typename Item>
  explicit History(const Item& item) {
    if (item.count() == 0) return;
    min = item.min_int();
    max = item.max_int();
    avg = item.avg();
    median = item.median();
  }
  int min = 0;
  int max = 0;
  double avg = 0;
  double median = 0;
};

CallQualityStats statsOf(const ZRMPublicIndicator& in) {
  CallQualityStats s;
  s.median = in.median;
  s.average = in.average;
  s.min = in.minimum;
  s.max = in.maximum;
  s.count = in.reserved;
  s.unset = false;
  return s;
}

}  // namespace

int ZRMVideoSessionIn::activeDecoderCount() { return gDecoderCount.load(); }

ZRMVideoSessionIn::ZRMVideoSessionIn(uint64_t uid, std::shared_ptr<ZRMVideoDecoder> decoder)
    : uid_(uid), decoder_(std::move(decoder)), metrix_(HXCodecMetrix::create()) {}

std::shared_ptr<ZRMVideoSessionIn> ZRMVideoSessionIn::initWithFrom(uint64_t uid,
                                                                   std::shared_ptr<ZRMVideoDecoder> decoder,
                                                                   std::shared_ptr<ZRMAudioEngine> audioEngine,
                                                                   std::shared_ptr<ZRMCallQuality> callQuality) {
  if (!decoder) decoder = ZRMVideoDecoder::init();
  std::shared_ptr<ZRMVideoSessionIn> session(new ZRMVideoSessionIn(uid, std::move(decoder)));
  std::weak_ptr<ZRMVideoSessionIn> weak = session;
  session->metrix_->setTickCallback([weak](MetrixSameTickBase&) {
    if (auto self = weak.lock()) self->reportSecond();
  });
  session->decoder_->setUid(static_cast<int64_t>(uid));
  session->decoder_->setDelegate(session);
  session->render_ = std::make_shared<ZRMVideoRender>(session, uid, std::move(audioEngine));
  session->render_->setCallQuality(callQuality);
  session->callQuality_ = std::move(callQuality);
  session->render_->start(1);
  return session;
}

ZRMVideoSessionIn::~ZRMVideoSessionIn() {
  const auto& m = *metrix_;
  const History in(m.codecIn), out(m.codecOut), render(m.render), skip(m.skip), bitrate(m.bitrate);
  HXLOGI(
      "video from %lld decode history (min,max,avg,median): in : %d,%d,%.1f,%.1f; out : %d,%d,%.1f,%.1f; render: "
      "%d,%d,%.1f,%.1f; skip: %d,%d,%.1f,%.1f; bitrate: %d,%d,%.1f,%.1f;",
      static_cast<long long>(uid_), in.min, in.max, in.avg, in.median, out.min, out.max, out.avg, out.median,
      render.min, render.max, render.avg, render.median, skip.min, skip.max, skip.avg, skip.median, bitrate.min,
      bitrate.max, bitrate.avg, bitrate.median);
  if (callQuality_ && m.codecOut.count() > 0 && m.bitrate.count() > 0) {
    const int64_t uid = static_cast<int64_t>(uid_);
    callQuality_->setVideoInputStats(uid, statsOf(m.codecOut, 1), statsOf(m.bitrate, 1024));
    callQuality_->setVideoDecodeStats(uid, statsOf(decoder_->getCodecCostTimeMetrix()));
  }
  // A session dropped without going to the background still counted.
  countDecoderInactive();
  metrix_->stop();
  metrix_->reset();
}

// ---------------------------------------------------------------------------
// Decoder count
// ---------------------------------------------------------------------------

void ZRMVideoSessionIn::countDecoderActive(const char* reason) {
  (void)reason;
  if (counted_.exchange(true)) return;
  const int n = gDecoderCount.fetch_add(1) + 1;
  HXLOGI("adding decoder cnt for user:%lld. %d", static_cast<long long>(uid_), n);
}

bool ZRMVideoSessionIn::countDecoderInactive() {
  if (!counted_.exchange(false)) return false;
  int n = gDecoderCount.load();
  while (n > 0 && !gDecoderCount.compare_exchange_weak(n, n - 1)) {
  }
  return true;
}

// ---------------------------------------------------------------------------
// Receive path
// ---------------------------------------------------------------------------

void ZRMVideoSessionIn::processReceiveVideoData(shared_const_buffer data,
                                                std::shared_ptr<ZRMVideoFrameContext> context, uint16_t sequence,
                                                uint64_t from) {
  if (from != uid_) {
    HXLOGW("incorrect from:%lld", static_cast<long long>(from));
    return;
  }
  if (!context || data.empty()) {
    if (gBadFrameLines.take()) {
      HXLOGW("(1/30) empty frame or missing context from %lld dropped. seq:%d", static_cast<long long>(from),
             sequence);
    }
    return;
  }
  auto frame = std::make_shared<ZRMRenderFrame>(data, std::move(context), sequence);
  const int64_t invalidatedAt = lastInvalidationTime_.load();
  if (invalidatedAt != 0 && ZRMClock::nowMs() - invalidatedAt < kDropAfterInvalidationMs) {
    HXLOGI("drop incoming frame when we invalid decoder for user %lld", static_cast<long long>(uid_));
    return;
  }
  metrix_->resume();
  // The first frame, or the first after a background or an invalidation,
  // makes the decoder active again (counted once). Whether the metrics have a
  // window open says nothing here: a decode that finished after the stop, or
  // the render thread handing on a queued frame right after the resume, opens
  // one too.
  countDecoderActive("frame");
  metrix_->bitrate.add(static_cast<int>(data.size()));
  ZRMVideoStageReached(ZRMVideoStage::kReceived, frame->context->msStamp, static_cast<int64_t>(uid_));
  render_->putFrame(std::move(frame));
  lastReceiveTime_.store(ZRMClock::serverNowMs());
}

// ---------------------------------------------------------------------------
// ZRMVideoRenderDelegate
// ---------------------------------------------------------------------------

void ZRMVideoSessionIn::readyToRenderVideoFrame(std::shared_ptr<ZRMRenderFrame> frame) {
  if (metrix_->isStopped()) {
    HXLOGI("decoder metrix is stopped for uid %lld, drop frame.", static_cast<long long>(uid_));
    return;
  }
  metrix_->codecIn.add(1);
  decoder_->decode(frame->data, frame->context);
}

bool ZRMVideoSessionIn::isLastFrameDecoded() const { return decoder_->isLastFrameDecoded(); }

void ZRMVideoSessionIn::reportSkipFrameNumber(int n) { metrix_->skip.add(n); }

// ---------------------------------------------------------------------------
// ZRMVideoDecoderDelegate
// ---------------------------------------------------------------------------

void ZRMVideoSessionIn::decodeOutput(std::shared_ptr<HXVideoImageBuffer> image,
                                     std::shared_ptr<ZRMVideoFrameContext> context) {
  metrix_->codecOut.add(1);
  if (!image || (context && context->flagNotRenderToScreen())) {
    metrix_->skip.add(1);
    return;
  }
  const HXVideoSize size = image->getImageSize();
  if (auto delegate = getDelegate()) delegate->receiveVideoFrame(image, context, uid_);
  metrix_->render.add(1);
  lastOutputTime_.store(ZRMClock::nowMs());
  if (callQuality_) callQuality_->updateVideoInputSize(static_cast<int64_t>(uid_), size.width, size.height);
}

void ZRMVideoSessionIn::onVideoFormatChange(std::shared_ptr<ZRMVideoFormat> format) {
  std::atomic_store(&lastFormat_, std::move(format));
}

void ZRMVideoSessionIn::decodeFailedNeedIFrame() {
  // A key frame already buffered repairs the stream without the sender.
  if (render_->deleteToIFrame()) return;
  if (auto delegate = getDelegate()) delegate->askForIFrame(static_cast<int64_t>(uid_));
}

void ZRMVideoSessionIn::invalidDecoder() {
  const long long uid = static_cast<long long>(uid_);
  const int64_t lastReceive = lastReceiveTime_.load();
  if (lastReceive != 0 && ZRMClock::serverNowMs() - lastReceive > kInvalidateAfterSilenceMs) {
    metrix_->stop();
    metrix_->reset();
    decoder_->invalidate();
    decoder_->setStop(true);
    lastReceiveTime_.store(0);
    render_->clearLastFrameStamp();
    countDecoderInactive();
    HXLOGI("decrease decoder cnt for user:%lld by invalid decoder %d. cpu:%f", uid, gDecoderCount.load(),
           static_cast<double>(ZRMDeviceInfo::sharedInst.cached_total_cpu_usage()));
    lastInvalidationTime_.store(ZRMClock::nowMs());
    decoder_->setStop(false);
  } else if (lastReceive != 0) {
    HXLOGI("debug : received invalid decoder but ignored. lastReceive:%lld, user:%lld",
           static_cast<long long>(lastReceive), uid);
  } else if (!metrix_->isStopped()) {
    metrix_->stop();
  }
}

int ZRMVideoSessionIn::decodeLoadFor(int latenessMs, int avgDecodeMs) {
  const int l = latenessMs;
  int base;
  if (l == 0) {
    base = 99;
  } else if (l <= 50) {
    base = 100;  // negative lateness too
  } else if (l < 100) {
    base = 120;
  } else if (l < 150) {
    base = 135;
  } else if (l < 200) {
    base = 145;
  } else if (l < 400) {
    base = 180;
  } else if (l < 600) {
    base = 200;
  } else {
    base = 250;
  }
  const int t = avgDecodeMs;
  if (t < 0) return base;
  if (t <= 32) return static_cast<int>(base * (t / 33.0));
  if (t < 40) return base;
  return static_cast<int>(base * (t / 40.0));
}

int ZRMVideoSessionIn::getDecodeLoad() const {
  if (metrix_->isStopped() || !decoder_->getDelegate()) return -1;
  return decodeLoadFor(render_->accumulatedLateness(), decoder_->lastAvgFrameTimeCost());
}

// ---------------------------------------------------------------------------
// Per-second report
// ---------------------------------------------------------------------------

void ZRMVideoSessionIn::reportSecond() {
  if (!metrix_->hasWindow()) return;
  const HXCodecMetrix& m = *metrix_;
  const int n = gDecoderCount.load();
  const int every = n > 10 ? n / 10 : 1;
  if (every <= 1 || nextRandom() % static_cast<uint32_t>(every) == 0) {
    auto format = getLastFormat();
    const int width = format ? format->width : -1;
    const int height = format ? format->height : -1;
    const int codec = format ? format->codec : -1;
    const char* hw = hardwareModeName(decoder_->isHardwareAccelerated());
    const std::string detail = decoder_->detailTimeCost();
    if (n > 10) {
      HXLOGI(
          "(%d/1) video from %lld decode in: %d, out: %d, skip:%d, render:%d, bitrate:%d. size:%d*%d in %d. hw:%s. "
          "%s\n",
          every, static_cast<long long>(uid_), m.codecIn.lastValue(), m.codecOut.lastValue(), m.skip.lastValue(),
          m.render.lastValue(), m.bitrate.lastValue(), width, height, codec, hw, detail.c_str());
    } else {
      HXLOGI("video from %lld decode in: %d, out: %d, skip:%d, render:%d, bitrate:%d. size:%d*%d in %d. hw:%s. %s\n",
             static_cast<long long>(uid_), m.codecIn.lastValue(), m.codecOut.lastValue(), m.skip.lastValue(),
             m.render.lastValue(), m.bitrate.lastValue(), width, height, codec, hw, detail.c_str());
    }
  }
  if (callQuality_) {
    callQuality_->addVideoSkipFrameRate(m.skip.lastValue(), m.codecOut.lastValue(), static_cast<int64_t>(uid_));
  }
}

// ---------------------------------------------------------------------------
// Background and foreground
// ---------------------------------------------------------------------------

void ZRMVideoSessionIn::handleEnterBackground() {
  decoder_->setStop(true);
  if (decoder_->getDelegate() && metrix_->hasWindow()) render_->clearLastFrameStamp();
  if (countDecoderInactive()) {
    HXLOGI("decrease decoder cnt for user:%lld. %d", static_cast<long long>(uid_), gDecoderCount.load());
  }
  metrix_->stop();
  metrix_->reset();
  decoder_->setDelegate(nullptr);
  render_->setDelegate(nullptr);
  HXLOGI("VideoSessionIn of %lld use cnt is: %d", static_cast<long long>(uid_),
         static_cast<int>(weak_from_this().use_count()) - 2);
}

void ZRMVideoSessionIn::handleEnterForeground() {
  auto self = shared_from_this();
  if (!decoder_->getDelegate()) countDecoderActive("foreground");
  decoder_->setDelegate(self);
  metrix_->resume();
  decoder_->setStop(false);
  render_->setDelegate(self);
}
