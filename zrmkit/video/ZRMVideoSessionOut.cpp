#include "zrmkit/video/ZRMVideoSessionOut.h"

#include <cmath>

#include "zrmkit/audio/ZRMAudioEngine.h"
#include "zrmkit/callquality/ZRMCallQuality.h"
#include "zrmkit/video/HXCodecMetrix.h"
#include "zrmkit/video/ZRMVideoEncodeOutputSizeAdjuster.h"
#include "zrmkit/video/ZRMVideoEngine.h"
#include "zrmkit/video/ZRMVideoStageProbe.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/ZRMUtils.h"
#include "zrmsdwan/utils/fn_log.h"

namespace {

int64_t area(const HXVideoSize& s) { return static_cast<int64_t>(s.width) * s.height; }

}  // namespace

const char* ZRMVideoSessionOut::codecName(int category) {
  switch (category) {
    case 0:
      return "auto";
    case 1:
      return "264";
    case 2:
      return "265";
    case 3:
      return "vp8";
    case 4:
      return "vp9";
    case 5:
      return "av1";
    default:
      return "unknown";
  }
}

// ===========================================================================
// Construction and set-up

ZRMVideoSessionOut::ZRMVideoSessionOut() : metrix_(HXCodecMetrix::create()) {
  frameSequence_.store(static_cast<uint16_t>(nextRandom() % 1000));
}

std::shared_ptr<ZRMVideoSessionOut> ZRMVideoSessionOut::init(ZRMVideoEncoderImplFactory factory) {
  std::shared_ptr<ZRMVideoSessionOut> s(new ZRMVideoSessionOut());
  setUpSession(s, factory);
  return s;
}

void ZRMVideoSessionOut::setUpSession(const std::shared_ptr<ZRMVideoSessionOut>& s, ZRMVideoEncoderImplFactory factory) {
  s->weakSelf_ = s;
  s->factory_ = factory;
  auto encoder = ZRMVideoEncoder::init(factory);
  encoder->setDelegate(s);
  std::atomic_store(&s->encoder_, std::move(encoder));
  std::weak_ptr<ZRMVideoSessionOut> weak = s;
  s->metrix_->setTickCallback([weak](MetrixSameTickBase&) {
    if (auto session = weak.lock()) session->onSecondTick();
  });
}

ZRMVideoSessionOut::~ZRMVideoSessionOut() {
  metrix_->stop();
  metrix_->reset();
  const auto& camera = metrix_->camera;
  const auto& in = metrix_->codecIn;
  const auto& out = metrix_->codecOut;
  const auto& bitrate = metrix_->bitrate;
  auto encoder = getEncoder();
  const long long uid = encoder ? static_cast<long long>(encoder->getUid()) : 0;
  if (camera.count() > 0) {
    HXLOGI(
        "video of me %lld %s encode history (min,max,avg,median): camera: %d,%d,%.1f,%.1f; in : %d,%d,%.1f,%.1f; out : "
        "%d,%d,%.1f,%.1f; bitrate: %d,%d,%.1f,%.1f;",
        uid, streamName(), camera.min_int(), camera.max_int(), camera.avg(),
        camera.median(), in.min_int(), in.max_int(), in.avg(), in.median(),
        out.min_int(), out.max_int(), out.avg(), out.median(),
        bitrate.min_int(), bitrate.max_int(), bitrate.avg(),
        bitrate.median());
  }
  auto quality = std::atomic_load(&callQuality_);
  if (quality && out.count() > 0 && bitrate.count() > 0) {
    CallQualityStats fps;
    fps.median = out.median();
    fps.average = out.avg();
    fps.min = out.min_double();
    fps.max = out.max_double();
    fps.count = out.count();
    fps.unset = false;
    CallQualityStats kbps;
    kbps.median = bitrate.median() / 1024;
    kbps.average = bitrate.avg() / 1024;
    kbps.min = bitrate.min_double() / 1024;
    kbps.max = bitrate.max_double() / 1024;
    kbps.count = bitrate.count();
    kbps.unset = false;
    const bool thumb = streamIndex_ != 0;
    quality->setVideoOutputStats(fps, kbps, thumb);
    CallQualityStats cost;
    if (encoder) {
      const ZRMPublicIndicator ind = encoder->getCodecCostTimeMetrix();
      cost.median = ind.median;
      cost.average = ind.average;
      cost.min = ind.minimum;
      cost.max = ind.maximum;
      cost.count = ind.reserved;
      cost.sum = ind.reservedValue;
      cost.unset = !ind.valid;
    }
    quality->setVideoEncodeCostTime(cost, thumb);
  }
}

void ZRMVideoSessionOut::setUid(int64_t uid) {
  auto e = getEncoder();
  e->setUid(uid);
  e->setIsThumb(streamIndex_ != 0);
}

int64_t ZRMVideoSessionOut::getUid() const {
  auto e = getEncoder();
  return e ? e->getUid() : 0;
}

void ZRMVideoSessionOut::setAverageBitrate(unsigned bps) { getEncoder()->setAverageBitRate(bps); }
unsigned ZRMVideoSessionOut::getAverageBitrate() const { return getEncoder()->getAverageBitRate(); }
bool ZRMVideoSessionOut::setMaxBitRate(unsigned bps) { return getEncoder()->setMaxBitRate(bps); }
bool ZRMVideoSessionOut::setVideoContentType(VideoContentType t) { return getEncoder()->setVideoContentType(t); }
VideoContentType ZRMVideoSessionOut::getVideoContentType() { return getEncoder()->getVideoContentType(); }

void ZRMVideoSessionOut::setFramerate(int fps) {
  cameraFrameRate_.store(fps);
  getEncoder()->setExpectedFrameRate(static_cast<unsigned>(fps));
}

bool ZRMVideoSessionOut::setVideoCodecCategory(VideoCodecCategory category) {
  autoCodec_.store(category == VideoCodecCategory_Auto);
  return getEncoder()->setVideoCodecCategory(category);
}

VideoCodecCategory ZRMVideoSessionOut::getVideoCodecCategory() const {
  if (autoCodec_.load()) return VideoCodecCategory_Auto;
  return getUsedVideoCodecCategory();
}

VideoCodecCategory ZRMVideoSessionOut::getUsedVideoCodecCategory() const {
  return static_cast<VideoCodecCategory>(getEncoder()->getVideoCodecCategory());
}

float ZRMVideoSessionOut::bitrateOverflowRate() const {
  const int last = metrix_->bitrate.lastValue();
  if (last <= 0) return -1.0f;
  const unsigned avg = getEncoder()->getAverageBitRate();
  return static_cast<float>(last) / static_cast<float>(avg);
}

void ZRMVideoSessionOut::onVideoFormatChange(std::shared_ptr<ZRMVideoFormat> format) {
  std::atomic_store(&lastOutputFormat_, std::move(format));
}

void ZRMVideoSessionOut::prepareEncoder(HXPixelFormat pixelFormat, HXVideoSize size) {
  auto encoder = getEncoder();
  if (!encoder) return;
  if (auto adjuster = getOutputSizeAdjuster()) {
    std::lock_guard<std::mutex> g(adjusterLock_);
    const HXVideoSize current = adjuster->getLastSize();
    if (area(current) != 0) {
      if (area(current) < area(size)) size = current;
      else if (area(size) < area(current)) adjuster->setLastSize(size.width, size.height);
    }
  }
  encoder->prepareEncodeContext(pixelFormat, size);
}

// ===========================================================================
// Frames in and out

void ZRMVideoSessionOut::processNewVideoCaptureData(std::shared_ptr<HXVideoImageBuffer> image,
                                                    std::shared_ptr<ZRMVideoFrameContext> context) {
  if (!image) return;
  const HXPixelFormat inputFormat = image->getPixelFormat();
  if (inputFormat != HXPixelFormat_NONE) lastInputPixelFormat_.store(inputFormat);
  metrix_->camera.add(1);

  // Frame-rate ladder: the suggestion decides the target frame rate, and the
  // lowest suggestions are raised to a floor the encoder can work with.
  int s = suggestedBitrate.load();
  int target = targetFrameRate_.load();
  bool rateSet = true;
  if (s < 1) {
    HXLOGW("incorrect suggestedBitrate %d <= 0", s);
    rateSet = false;
  } else if (s <= 9) {
    s = 24;
    target = 2;
  } else if (s <= 20) {
    s = 24;
    target = 3;
  } else if (s <= 39) {
    s = 40;
    target = 5;
  } else if (s <= 59) {
    target = 7;
  } else if (s <= 99) {
    target = 10;
  } else if (s <= 159) {
    target = streamCount.load() == 2 ? 15 : 10;
  } else if (s <= 239) {
    target = 15;
  } else {
    target = 30;
  }
  if (rateSet) suggestedBitrate.store(s);

  const int excess = repairRateExcess.load();
  const int lastIn = metrix_->codecIn.lastValue();
  const int lastOut = metrix_->codecOut.lastValue();
  if (excess >= 41 && target > 10) {
    target = 10;
  } else if (excess > 20 && target > 15) {
    target = 15;
  } else if (target > 15) {
    if (streamIndex_ != 0) target = 15;
    else if (halfSize_.load() || (lastOut * 2 < lastIn && lastIn > 5)) target = 15;
  }
  targetFrameRate_.store(target);

  // An encoder that produced nothing in the last second and nothing since
  // gets every frame until output resumes.
  const bool stalled = metrix_->bitrate.lastValue() <= 0 && metrix_->currentBitrate() <= 0;
  ++thinningCounter_;
  if (thinningCounter_ < cameraFrameRate_.load() / target && !stalled) return;

  auto encoder = getEncoder();
  if (rateSet) {
    const int64_t a = encoder->getAverageBitRate();
    const int64_t want = static_cast<int64_t>(s) * 1000;
    if (std::llabs(a - want) > a / 20) {
      encoder->setActualFilteredInFrameRateHint(static_cast<unsigned>(target));
      encoder->setAverageBitRate(static_cast<unsigned>(want));
    }
  }
  thinningCounter_ = 0;
  if (auto audio = std::atomic_load(&audioEngine_)) {
    if (context) context->audioSeqStamp = static_cast<uint16_t>(audio->getCurrentRecordingSeqid());
  }
  metrix_->codecIn.add(1);

  if (auto adjuster = getOutputSizeAdjuster()) {
    const HXVideoSize input = image->getImageSize();
    HXVideoSize current, next;
    {
      std::lock_guard<std::mutex> g(adjusterLock_);
      current = adjuster->getLastSize();
      if (streamIndex_ != 0 && !halfSize_.load()) adjuster->setHalveLargeInput(area(input) >= 921600);
      next = adjuster->calculateCurrSize(input.width, input.height, s * 1000, cameraFrameRate_.load(), target);
    }
    if (next != current) {
      bool refused = false;
      if (!isSwitchingOutputSizeTo(next)) {
        refused = !startSwitchOutputSizeTo(current, next, inputFormat);
        if (refused) {
          std::lock_guard<std::mutex> g(adjusterLock_);
          adjuster->setLastSize(current.width, current.height);
        }
      }
      if (auto quality = std::atomic_load(&callQuality_)) {
        const HXVideoSize reported = refused ? current : next;
        quality->updateVideoOutputSize(reported.width, reported.height, streamIndex_ != 0);
      }
    }
  }
  // Under the switch lock: a frame handed to the previous encoder is queued
  // there before a switch-on flushes it.
  std::lock_guard<std::recursive_mutex> g(switchLock_);
  if (context) ZRMVideoStageReached(ZRMVideoStage::kEncoderIn, context->msStamp, streamIndex_);
  getEncoder()->encode(std::move(image), std::move(context));
}

void ZRMVideoSessionOut::encodeOutput(shared_const_buffer data, std::shared_ptr<ZRMVideoFrameContext> context,
                                      int64_t, int64_t) {
  metrix_->codecOut.add(1);
  metrix_->bitrate.add(static_cast<int>(data.size()));
  const uint16_t sequence = static_cast<uint16_t>(frameSequence_.fetch_add(1) + 1);
  if (context) ZRMVideoStageReached(ZRMVideoStage::kEncoded, context->msStamp, streamIndex_);
  if (auto d = getDelegate()) d->outputVideoData(std::move(data), std::move(context), static_cast<int16_t>(sequence),
                                                 streamIndex_);
}

void ZRMVideoSessionOut::forceIFrame(int64_t uid, int category) {
  auto encoder = getEncoder();
  const int current = encoder->getVideoCodecCategory();
  if (autoCodec_.load() && category == VideoCodecCategory_H264 && current != VideoCodecCategory_H264) {
    HXLOGI("try downgrade encoder %lld %s for user %lld from %s to %s", static_cast<long long>(encoder->getUid()),
           streamName(), static_cast<long long>(uid), codecName(current), "264");
    startSwitchCodecTo(VideoCodecCategory_H264);
    return;
  }
  encoder->forceIFrame();
}

// ===========================================================================
// Per-second report

void ZRMVideoSessionOut::onSecondTick() {
  auto encoder = getEncoder();
  const int camera = metrix_->camera.lastValue();
  const int in = metrix_->codecIn.lastValue();
  const int out = metrix_->codecOut.lastValue();
  auto format = getLastOutputFormat();
  HXLOGI("video from me %lld %s camera: %d, encode in: %d, out: %d, skip:%d, bitrate:%d. size:%d*%d in %d. %s\n",
         static_cast<long long>(encoder->getUid()), streamName(), camera, in, out, metrix_->skip.lastValue(),
         metrix_->bitrate.lastValue(), format ? format->width : -1, format ? format->height : -1,
         format ? format->codec : -1, encoder->detailTimeCost().c_str());

  auto adjuster = getOutputSizeAdjuster();
  if (!adjuster || camera == 0) return;
  // Nothing in and nothing out says nothing about the encoder's speed.
  if (in == 0 && out == 0) return;
  const double r = in > 0 ? static_cast<double>(out) / in : HUGE_VAL;
  auto engine = adjuster->getVideoEngine();
  const bool gpuHigh = engine && engine->isGpuLoadHigh();
  std::lock_guard<std::mutex> g(adjusterLock_);
  if (!halfSize_.load()) {
    const bool slow = r < 0.4 || (in == 15 && out <= 10) || (r < 0.85 && gpuHigh);
    if (!slow) return;
    if (!gpuHigh && nextRandom() % 5 != 0) return;
    halfSize_.store(true);
    if (streamIndex_ != 0 && area(adjuster->getLastSize()) <= 230400) return;
    adjuster->setHalveLargeInput(true);
    HXLOGI("set half size hint to encoder %lld %s as encoder is too slow. gpuloadhigh:%d",
           static_cast<long long>(encoder->getUid()), streamName(), gpuHigh ? 1 : 0);
  } else if (r > 0.8 && engine && !gpuHigh && streamIndex_ == 0 && area(adjuster->getLastSize()) <= 230400) {
    halfSize_.store(false);
    adjuster->setHalveLargeInput(false);
    HXLOGI("Set half size hint to false as encoder %lld %s works well", static_cast<long long>(encoder->getUid()),
           streamName());
  }
}

// ===========================================================================
// Background and foreground

void ZRMVideoSessionOut::handleEnterBackground() {
  auto encoder = getEncoder();
  encoder->handleEnterBackground();
  metrix_->stop();
  metrix_->reset();
  encoder->setDelegate(nullptr);
  auto me = self();
  HXLOGI("VideoSessionOut use cnt is: %d", me ? static_cast<int>(me.use_count()) - 2 : -1);
  std::lock_guard<std::recursive_mutex> g(switchLock_);
  if (switchingEncoder_) {
    switchingEncoder_->setDelegate(nullptr);
    switchingEncoder_.reset();
  }
}

void ZRMVideoSessionOut::handleEnterForeground() {
  metrix_->clearStopped();
  auto encoder = getEncoder();
  encoder->setDelegate(self());
  encoder->handleEnterForeground();
}
