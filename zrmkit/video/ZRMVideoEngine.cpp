// The engine's set-up, settings that need no live capture or session, host
// views, codec probing and the load and bitrate rules.
#include "zrmkit/video/ZRMVideoEngine.h"

#include <algorithm>
#include <cmath>

#include "zrmsdwan/metrix/ZRMMetrixData.h"
#include "zrmsdwan/platform/ZRMDeviceInfo.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/ZRMUtils.h"
#include "zrmsdwan/utils/fn_log.h"
#include "zrmsdwan/utils/fn_log_args.h"

namespace {

using hxlog::ll;

// Process-wide probe results and load level.
std::atomic<bool> g_abilitiesChecked{false};
std::atomic<bool> g_hasHardwareH264Encoder{false};
std::atomic<int> g_decodeSupport[6];
std::atomic<int> g_encodeSupport[6];
std::atomic<int> g_highLoadLevel{0};
std::atomic<int64_t> g_lastLevelChangeMs{0};
// -1 until the first codec decision, then 0 or 1.
std::atomic<int> g_hasHardwareH265Encoder{-1};

std::shared_ptr<ZRMDeviceInfo> g_deviceInfoForTest;  // atomic load/store

// True on average once in n draws.
bool engineOneIn(uint32_t n) { return nextRandom() % n == 0; }

}  // namespace

std::atomic<int> ZRMVideoEngine::m_hasSystemCallInterrupted{0};

const char* videoCodecSupportWord(int support) {
  switch (support) {
    case 1:
      return "soft";
    case 2:
      return "hard";
    case 3:
      return "both";
    default:
      return "none";
  }
}

const char* videoCodecCategoryWord(int category) { return ZRMVideoSessionOut::codecName(category); }

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

ZRMVideoEngine::ZRMVideoEngine()
    : engineQueue_(ZRMDispatch::sharedInst.createSerialQueue()), virtualBackground_(VirtualBackgroundManager::Create()) {}

ZRMVideoEngine::~ZRMVideoEngine() = default;

std::weak_ptr<ZRMVideoEngine> ZRMVideoEngine::weakSelf() {
  // Throws std::bad_weak_ptr when the engine is not owned by a shared pointer.
  return shared_from_this();
}

// ---------------------------------------------------------------------------
// Transport and call
// ---------------------------------------------------------------------------

std::shared_ptr<ZRMTransportSession> ZRMVideoEngine::getTransportSession() { return transport(); }

void ZRMVideoEngine::setTransportSession(std::shared_ptr<ZRMTransportSession> session) {
  std::atomic_store(&transportSession_, session);
  if (!session) return;
  session->setVideoDelegate(shared_from_this());
  ZRMDispatch::sharedInst.asyncOnQueue(engineQueue_, [session] { session->videoActive.store(true); });
  session->videoInterrupted.store(false);
  session->cameraOn.store(false);
}

ZRMVideoEngine::Participants ZRMVideoEngine::getActiveParticipants() { return participants(); }

void ZRMVideoEngine::setNetQuality(std::shared_ptr<ZRMCallQuality> quality) {
  std::atomic_store(&callQuality_, std::move(quality));
}

void ZRMVideoEngine::setAudioEngine(std::shared_ptr<ZRMAudioEngine> engine) {
  std::atomic_store(&audioEngine_, std::move(engine));
}

void ZRMVideoEngine::stopAcceptVideoForLowBandwidth(std::shared_ptr<ZRMTransportSession>, bool stop) {
  auto self = shared_from_this();
  ZRMDispatch::sharedInst.asyncOnMainQueue([self, stop] {
    if (auto d = self->delegate()) d->onStopAcceptVideoForLowBandwidth(stop);
  });
}

// ---------------------------------------------------------------------------
// Settings held by the engine itself
// ---------------------------------------------------------------------------

void ZRMVideoEngine::setVideoPreferredMode(int) {}

void ZRMVideoEngine::handleRotation(int) {}

const HXVideoSize& ZRMVideoEngine::getMaxVideoSize() { return maxVideoSize_; }

unsigned ZRMVideoEngine::getVideoMaxAvergeBitrate() { return maxAverageBitrate_.load(); }

bool ZRMVideoEngine::setVideoMaxAvergeBitrate(unsigned bitrate) {
  maxAverageBitrate_.store(bitrate);
  HXLOGI("max avg bitrate set to %d.", static_cast<int>(bitrate));
  if (auto session = transport()) session->setVideoMaxAverageBitrate(static_cast<int>(bitrate));
  return true;
}

int ZRMVideoEngine::isCameraOn() { return cameraOn_.load(); }

std::shared_ptr<ZRMVideoCapture> ZRMVideoEngine::getDevice() { return std::atomic_load(&capture_); }

ZRMVideoOrientation ZRMVideoEngine::getCurrentDeviceOrientation() {
  return static_cast<ZRMVideoOrientation>(deviceOrientation_.load());
}

bool ZRMVideoEngine::SetMaxVideoSize(const HXVideoSize& size) {
  if (size.width <= 0 || size.height <= 0) return false;
  const int64_t area = static_cast<int64_t>(size.width) * size.height;
  HXVideoSize stored = size;
  if (area < 2073600) {
    if (area == 414720) stored = size.width == 480 ? HXVideoSize{480, 848} : HXVideoSize{848, 480};
  } else {
    if (!g_abilitiesChecked.load()) preCheckVideoAbilities(false);
    const int cores = deviceInfo()->cpu_core_number();
    if (!g_hasHardwareH264Encoder.load() && cores <= 2) {
      maxVideoSize_ = HXVideoSize{1280, 720};
      HXLOGW(
          "We get %d core CPU and without hardware encoder, don't allow video size larger than 720p. Wanted max "
          "size:%d,%d. Set to 720p.",
          cores, size.width, size.height);
      return false;
    }
  }
  maxVideoSize_ = stored;
  HXLOGI("set max output video size to %d*%d by set param:%d*%d", stored.width, stored.height, size.width,
         size.height);
  return true;
}

// ---------------------------------------------------------------------------
// Host views
// ---------------------------------------------------------------------------

void ZRMVideoEngine::registerGLView(std::shared_ptr<ZRMGLView> view, int64_t uid) {
  HXLOGI("请求视频流: uid:%lld 绑定GLView:%lld", ll(uid), ll(reinterpret_cast<intptr_t>(view.get())));
  std::lock_guard<std::mutex> g(glViewLock_);
  glViews_.emplace(uid, std::move(view));
}

void ZRMVideoEngine::unRegisterGLView(std::shared_ptr<ZRMGLView> view, int64_t uid) {
  HXLOGI("请求视频流: uid:%lld 解除绑定GLView:%lld", ll(uid), ll(reinterpret_cast<intptr_t>(view.get())));
  std::lock_guard<std::mutex> g(glViewLock_);
  glViews_.erase(uid);
}

bool ZRMVideoEngine::requestUIInfoViewPos(std::shared_ptr<ZRMTransportSession>, int16_t*, int16_t*, int16_t*,
                                          int16_t*, int64_t uid) {
  std::lock_guard<std::mutex> g(glViewLock_);
  auto it = glViews_.find(uid);
  return it != glViews_.end() && it->second != nullptr;
}

// ---------------------------------------------------------------------------
// Application state
// ---------------------------------------------------------------------------

void ZRMVideoEngine::handleResignActive(void*) { HXLOGI("willResignActive"); }

void ZRMVideoEngine::handleBecameActive(void*) {
  HXLOGI("didBecameActive");
  if (m_hasSystemCallInterrupted.load() == 0) return;
  handleEnterForeground(nullptr);
  m_hasSystemCallInterrupted.store(0);
  if (auto session = transport()) session->videoInterrupted.store(false);
}

// ---------------------------------------------------------------------------
// Codec probe, decoder capacity, codec choice
// ---------------------------------------------------------------------------

bool ZRMVideoEngine::abilitiesChecked() { return g_abilitiesChecked.load(); }
bool ZRMVideoEngine::hasHardwareH264Encoder() { return g_hasHardwareH264Encoder.load(); }
VideoCodecSupport ZRMVideoEngine::decodeSupport(int category) {
  return category >= 1 && category <= 5 ? static_cast<VideoCodecSupport>(g_decodeSupport[category].load())
                                        : VideoCodecSupport_None;
}
VideoCodecSupport ZRMVideoEngine::encodeSupport(int category) {
  return category >= 1 && category <= 5 ? static_cast<VideoCodecSupport>(g_encodeSupport[category].load())
                                        : VideoCodecSupport_None;
}
int ZRMVideoEngine::highLoadLevel() { return g_highLoadLevel.load(); }

void ZRMVideoEngine::preCheckVideoAbilities(bool force) {
  if (g_abilitiesChecked.load() && !force) return;
  auto encoder = ZRMVideoEncoder::init(encoderImplFac_.load());
  g_hasHardwareH264Encoder.store(encoder->queryCodecSupport(VideoCodecCategory_H264) > 1);
  g_abilitiesChecked.store(true);
  if (!force) return;
  auto decoder = ZRMVideoDecoder::init(decoderImplFac_.load());
  for (int i = 1; i <= 5; ++i) {
    const auto category = static_cast<VideoCodecCategory>(i);
    int de = decoder->queryCodecSupport(category);
    const int en = encoder->queryCodecSupport(category);
    // Without a hardware H.265 encoder, H.265 is offered to peers as a
    // software decode at most.
    if (i == 2 && en <= 1 && de != 0) de = 1;
    g_decodeSupport[i].store(de);
    g_encodeSupport[i].store(en);
  }
  for (int i = 1; i <= 5; ++i) {
    HXLOGI("video codec %s: de:%s; en:%s \n", videoCodecCategoryWord(i),
           videoCodecSupportWord(g_decodeSupport[i].load()), videoCodecSupportWord(g_encodeSupport[i].load()));
  }
}

std::shared_ptr<HXVideoDecoderCapacity> ZRMVideoEngine::makeDecoderCapacity() {
  auto capacity = std::make_shared<HXVideoDecoderCapacity>();
  for (int i = 1; i <= 5; ++i) capacity->entries[i - 1] = {i, g_decodeSupport[i].load()};
  auto info = deviceInfo();
  if (info->cpu_core_number() >= 3 && info->cached_total_cpu_usage() < 50.0f) capacity->flags |= 1;
  return capacity;
}

VideoCodecCategory ZRMVideoEngine::decideVideoCodecForUser(int64_t, std::shared_ptr<HXMemberUIOfMeInfo> info) {
  const int category = codecCategory_.load();
  if (category != 0 && category != -1) return static_cast<VideoCodecCategory>(category);
  int hw265 = g_hasHardwareH265Encoder.load();
  if (hw265 < 0) {
    const int en = g_encodeSupport[2].load();
    const int found = (en == 2 || en == 3) ? 1 : 0;
    g_hasHardwareH265Encoder.compare_exchange_strong(hw265, found);
    hw265 = g_hasHardwareH265Encoder.load();
  }
  if (hw265 == 0) return VideoCodecCategory_H264;
  if (!info) return VideoCodecCategory_H265;
  int support = 0;
  for (const auto& e : info->decoderCapacity.entries) {
    if (e.codec == -1) break;
    if (e.codec == 2) support = e.capability;
  }
  if (support == 0 || (support == 1 && (info->decoderCapacity.flags & 1) == 0)) return VideoCodecCategory_H264;
  return VideoCodecCategory_H265;
}

// ---------------------------------------------------------------------------
// Load rules
// ---------------------------------------------------------------------------

int ZRMVideoEngine::stepHighLoadLevel(double c, int64_t nowMs) {
  const int level = static_cast<int>(std::trunc((c + 5.0) / 10.0));
  const int old = g_highLoadLevel.load();
  if (level > old) {
    const int next = (3 * level + old + (old > 7 ? 1 : 0)) / 4;
    g_highLoadLevel.store(next);
    g_lastLevelChangeMs.store(nowMs);
    if (next >= 8) {
      HXLOGW("CPU usage too high. Will reduce capture video framerate.");
    } else if (c > 50.0 && engineOneIn(5)) {
      HXLOGI("total cpu:%f, cpulevel:%d,highload level:%d,old high load level:%d", c, level, next, old);
    }
    return next;
  }
  if (level < old) {
    if (nowMs - g_lastLevelChangeMs.load() < 5000) return old;
    const int next = (old + 2 * level + 2) / 3;
    g_highLoadLevel.store(next);
    g_lastLevelChangeMs.store(nowMs);
    if (next < 8 && old >= 8) {
      HXLOGI("CPU usage level less than 8. Set video framerate to normal.");
    } else if (c > 50.0 && engineOneIn(5)) {
      HXLOGI("total cpu:%f, cpulevel:%d,highload level:%d,old high load level:%d", c, level, next, old);
    }
    return next;
  }
  if (c > 50.0 && engineOneIn(5)) HXLOGI("total cpu:%f, cpulevel:%d", c, level);
  return old;
}

void ZRMVideoEngine::stepGpuLoad(int loadSum, int sessionCount, int64_t nowMs) {
  const int avg = sessionCount > 0 ? loadSum / sessionCount : -1;
  const bool wasHigh = gpuLoadHigh_.load();
  if (sessionCount > 0 && (avg > 150 || (avg >= 80 && wasHigh))) {
    lastGpuHighMs_.store(nowMs);
    if (!wasHigh || engineOneIn(4)) {
      HXLOGI("Gpu load is high. in video cnt:%d, load sum:%d. avg load:%d (of 100%%)", sessionCount, loadSum, avg);
    }
    gpuLoadHigh_.store(true);
  } else if (wasHigh && nowMs - lastGpuHighMs_.load() > 5000) {
    gpuLoadHigh_.store(false);
    HXLOGI("Set gpu load high to false. n video cnt:%d, load sum:%d. avg load:%d. Last real high time:%lld",
           sessionCount, loadSum, avg, ll(lastGpuHighMs_.load()));
  }
  if (auto session = transport()) session->gpuLoadHigh.store(gpuLoadHigh_.load());
}

// ---------------------------------------------------------------------------
// Send bitrates
// ---------------------------------------------------------------------------

int32_t ZRMVideoEngine::smallOutputBoost(int32_t bitrate, float overflow) {
  if (bitrate >= 65 && bitrate <= 255 && overflow > 0.01f && overflow < 0.45f) {
    return static_cast<int32_t>(std::trunc(bitrate * 1.4));
  }
  return bitrate;
}

ZRMVideoEngine::SendTargets ZRMVideoEngine::sendTargets(const SendInputs& in) {
  SendTargets out;
  out.main = in.main;
  out.thumb = in.thumb;
  const float r = static_cast<float>(in.ratio);
  if (in.ratio > 3.0) {
    if (engineOneIn(20)) HXLOGI("(1/20) maxPermitBitrateExceeded %f in the second, video frame not send.", in.ratio);
    out.send = false;
    return out;
  }
  if (in.ratio <= 1.0) return out;

  const int32_t p = in.permit;
  const int32_t rep = in.repair;
  if (p > 500 || rep <= 30) {
    out.main = static_cast<int32_t>(std::trunc(static_cast<float>(out.main) / r));
    out.thumb = static_cast<int32_t>(std::trunc(static_cast<float>(out.thumb) / r));
    return out;
  }
  out.limited = true;
  // FEC expansion; a repair rate of 100 % or more would make it infinite.
  const int32_t repq = std::min(rep, 99);
  const double q = static_cast<double>(repq) / (100 - repq) + 1.0;
  float tOv = 1.0f;
  if (rep >= 60 || !in.hasThumbSession || in.ratio >= 2.0) {
    out.thumbPaused = true;
  } else {
    tOv = std::max(1.0f, in.thumbOverflow);
    out.thumbPaused = q * tOv * 24.0 / 100.0 > 0.6 * p;
  }
  if (out.thumbPaused) {
    const float mOv = std::max(1.0f, in.mainOverflow);
    if (in.ratio >= 2.0 || q * mOv * 24.0 > 0.8 * p) {
      const int32_t toset = static_cast<int32_t>(std::trunc(static_cast<float>(out.main) / r / mOv / q));
      if (engineOneIn(15)) {
        HXLOGI(
            "(1/15) realAndPermitRatio %f too high or main video real send to high,main video half and thumb video "
            "pause. permit bitrate:%d, repair:%d, bitrate overflow:%f. bitrate:%d, bitrate toset:%d",
            in.ratio, p, rep, mOv, out.main, toset);
      }
      if (engineOneIn(2)) {
        out.send = false;
        return out;
      }
      out.main = std::min(out.main, toset);
    } else {
      const int32_t k = (rep + 105) / 100;
      const int32_t toset = static_cast<int32_t>(std::trunc(static_cast<float>(out.main) / r / mOv / k));
      if (engineOneIn(15)) {
        HXLOGI(
            "(1/15) realAndPermitRatio %f too high or thumb video real send to high, thumb video pause. permit "
            "bitrate:%d, repair:%d, bitrate overflow:%f. bitrate:%d, bitrate toset:%d",
            in.ratio, p, rep, mOv, out.main, toset);
      }
      out.main = std::min(out.main, toset);
    }
    return out;
  }
  const int32_t toset = static_cast<int32_t>(std::trunc(static_cast<float>(out.main) / r / q));
  const int32_t thumbToset = static_cast<int32_t>(std::trunc(static_cast<float>(out.thumb) / r / tOv / q));
  if (engineOneIn(15)) {
    HXLOGI(
        "(1/15) Thumb video real send to high, thumb video half. realAndPermitRatio:%f, permit bitrate:%d, "
        "repair:%d. bitrate:%d, bitrate toset:%d; thumb bitrate overflow:%f.thumb bitrate:%d, thumb bitrate "
        "toset:%d",
        in.ratio, p, rep, out.main, toset, tOv, out.thumb, thumbToset);
  }
  out.main = std::min(out.main, toset);
  out.thumb = std::min(out.thumb, thumbToset);
  return out;
}

// ---------------------------------------------------------------------------
// Presets
// ---------------------------------------------------------------------------

HXVideoSize ZRMVideoEngine::presetCaptureSize(int preset, const HXVideoSize& maxSize) {
  HXVideoSize size;
  switch (preset) {
    case 7:
      size = {3840, 2160};
      break;
    case 6:
      size = {1920, 1080};
      break;
    case 5:
      size = {1280, 720};
      break;
    case 4:
      size = {848, 480};
      break;
    case 1:
      size = {320, 240};
      break;
    default:
      size = {1280, 720};
      break;
  }
  if (maxSize.width > 0 && maxSize.height > 0) {
    const bool presetPortrait = size.width < size.height;
    const bool maxPortrait = maxSize.width < maxSize.height;
    if (presetPortrait == maxPortrait) {
      if (maxSize.width < size.width || maxSize.height < size.height) size = maxSize;
    } else if (maxSize.height < size.width || maxSize.width < size.height) {
      size = {maxSize.height, maxSize.width};
    }
  }
  return size;
}

ZRMCallVideoPreset ZRMVideoEngine::presetOfCaptureSize(const HXVideoSize& size) {
  const int l = std::max(size.width, size.height);
  const int s = std::min(size.width, size.height);
  if (l == 3840 && s == 2160) return static_cast<ZRMCallVideoPreset>(7);
  if (l == 1920 && s == 1080) return static_cast<ZRMCallVideoPreset>(6);
  if (l == 1280 && s == 720) return static_cast<ZRMCallVideoPreset>(5);
  if (s == 480 && l >= 848 && l <= 864) return static_cast<ZRMCallVideoPreset>(4);
  return static_cast<ZRMCallVideoPreset>(0);
}

// ---------------------------------------------------------------------------
// Test seams
// ---------------------------------------------------------------------------

std::shared_ptr<ZRMDeviceInfo> ZRMVideoEngine::deviceInfo() {
  if (auto info = std::atomic_load(&g_deviceInfoForTest)) return info;
  // The shared instance lives for the process.
  return std::shared_ptr<ZRMDeviceInfo>(std::shared_ptr<ZRMDeviceInfo>(), &ZRMDeviceInfo::sharedInst);
}

void ZRMVideoEngine::setDeviceInfoForTest(std::shared_ptr<ZRMDeviceInfo> info) {
  std::atomic_store(&g_deviceInfoForTest, std::move(info));
}

void ZRMVideoEngine::resetProcessStateForTest() {
  g_abilitiesChecked.store(false);
  g_hasHardwareH264Encoder.store(false);
  for (int i = 0; i < 6; ++i) {
    g_decodeSupport[i].store(0);
    g_encodeSupport[i].store(0);
  }
  g_highLoadLevel.store(0);
  g_lastLevelChangeMs.store(0);
  g_hasHardwareH265Encoder.store(-1);
}

void ZRMVideoEngine::setHighLoadLevelForTest(int level) { g_highLoadLevel.store(level); }
