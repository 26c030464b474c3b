#include "zrmkit/audio/ZRMAudioSessionOut.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zrmkit/callquality/ZRMCallQuality.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/ZRMUtils.h"
#include "zrmsdwan/utils/fn_log.h"

namespace {

constexpr int kLevelThresholds[16] = {10, 20, 40, 70, 110, 160, 220, 290, 370, 460, 560, 680, 820, 1000, 1200, 1600};
constexpr int kStartupSilenceMs = 500;
constexpr int64_t kSlowCallMs = 40;

int64_t sessionSteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Milliseconds between the wall clock and the server-synchronised clock.
int64_t serverDelta() { return ZRMClock::nowMs() - ZRMClock::serverNowMs(); }

}  // namespace

int ZRMAudioSessionOut::levelOf(int a) {
  int level = 0;
  for (int i = 0; i < 15; ++i) {
    if (kLevelThresholds[i] <= a) ++level;
  }
  return level;
}

std::shared_ptr<ZRMAudioSessionOut> ZRMAudioSessionOut::init(int sampleRate, int frameMs) {
  return std::shared_ptr<ZRMAudioSessionOut>(new ZRMAudioSessionOut(sampleRate, frameMs));
}

ZRMAudioSessionOut::ZRMAudioSessionOut(int rate, int frameMs)
    : nowMs([] { return ZRMClock::nowMs(); }), sampleRate(rate) {
  captureRing = std::make_shared<ZRMRingBuffer>();
  captureRing->setSampleRate(rate);
  encoder = ZRMOpus::initWithSampleRate(rate, frameMs);
  encodeBitrate = HXAudioCodecMetrix::create();
  lastSendTime = ZRMClock::serverNowMs();
}

ZRMAudioSessionOut::~ZRMAudioSessionOut() {
  auto cq = std::atomic_load(&callQuality);
  if (cq && encodeBitrate->sampleCount() > 0) cq->setAudioOutputStats(encodeBitrate->summaryKbps());
  encodeBitrate->stop();
}

// ---------------------------------------------------------------------------
// Filter chain
// ---------------------------------------------------------------------------

void ZRMAudioSessionOut::addFilter(std::shared_ptr<ZRMAudioFilterProtocol> filter) {
  if (!filter) return;
  std::lock_guard<std::recursive_mutex> g(filterLock);
  if (filter->filterType() == ZRMAudioFilterTypeAEC) {
    filters.push_front(std::move(filter));
  } else {
    filters.push_back(std::move(filter));
  }
}

void ZRMAudioSessionOut::removeFilter(const std::shared_ptr<ZRMAudioFilterProtocol>& filter) {
  std::lock_guard<std::recursive_mutex> g(filterLock);
  auto it = std::find(filters.begin(), filters.end(), filter);
  if (it != filters.end()) filters.erase(it);
}

bool ZRMAudioSessionOut::replaceFilter(const std::shared_ptr<ZRMAudioFilterProtocol>& oldFilter,
                                       std::shared_ptr<ZRMAudioFilterProtocol> newFilter) {
  // Under the chain's lock: a frame running the old filter finishes with it.
  std::lock_guard<std::recursive_mutex> g(filterLock);
  auto it = std::find(filters.begin(), filters.end(), oldFilter);
  if (it == filters.end()) return false;
  *it = std::move(newFilter);
  return true;
}

int ZRMAudioSessionOut::hasFilter(const std::shared_ptr<ZRMAudioFilterProtocol>& filter) {
  std::lock_guard<std::recursive_mutex> g(filterLock);
  return std::find(filters.begin(), filters.end(), filter) != filters.end() ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Encoder settings
// ---------------------------------------------------------------------------

void ZRMAudioSessionOut::setAudioQuality(int q) {
  std::lock_guard<std::mutex> g(encoderLock);
  if (encoder) encoder->setAudioQuality(q);
}

int ZRMAudioSessionOut::getAudioQuality() {
  std::lock_guard<std::mutex> g(encoderLock);
  return encoder ? encoder->getAudioQuality() : 0;
}

bool ZRMAudioSessionOut::isMusicMode() {
  std::lock_guard<std::mutex> g(encoderLock);
  return encoder && encoder->getVoiceMode() == 0;
}

void ZRMAudioSessionOut::setMusicMode(bool music) {
  std::lock_guard<std::mutex> g(encoderLock);
  if (!encoder || (encoder->getVoiceMode() == 0) == music) return;
  auto fresh = ZRMOpus::initWithSampleRate(sampleRate, encoder->getFrameMs());
  if (!fresh) return;
  fresh->setVoiceMode(music ? 0 : 1);
  encoder = std::move(fresh);
}

void ZRMAudioSessionOut::cleanInputTimestamp() {
  lastInputTimestamp = 0;
  nextFrameTimestamp = 0;
}

// ---------------------------------------------------------------------------
// Capture pipeline
// ---------------------------------------------------------------------------

int64_t ZRMAudioSessionOut::checkTimestamp(int64_t ts, int64_t now, int bufMs, bool& result) {
  const int64_t last = lastInputTimestamp;
  if (last != 0) {
    if (ts == 0) return now;
    if (ts < last - 40 || ts > last + bufMs + 40) {
      HXLOGW(
          "AEC: wrong timestamp due to last timestamp. last:%lld, data:%lld, diff:%lld, curr:%lld, data_curr "
          "diff:%lld, data duration:%d",
          static_cast<long long>(last), static_cast<long long>(ts), static_cast<long long>(ts - last),
          static_cast<long long>(now), static_cast<long long>(std::llabs(ts - now)), bufMs);
      if (ts < now - 800) {
        HXLOGE("AEC: input audio timestamp < curr timestamp - 800 (%lldms): %lld,%lld",
               static_cast<long long>(now - ts), static_cast<long long>(ts), static_cast<long long>(now));
        result = false;
      }
      // Continue from the previous buffer, now and then resynchronising
      // with the clock when the two are close.
      if (std::llabs(ts - now) >= 40 || nextRandom() % 40 != 0) {
        ts = last + bufMs;
      } else {
        ts = now;
      }
    }
  }
  if (ts == 0) return now;
  if (ts > now + 20) {
    if (ts > now + 40) {
      HXLOGW("AEC: input audio timestamp > curr timestamp +40 (%lldms):%lld,%lld", static_cast<long long>(ts - now),
             static_cast<long long>(ts), static_cast<long long>(now));
      ts = now + 40;
    } else {
      HXLOGW("AEC: input audio timestamp > curr timestamp +20 (%lldms):%lld,%lld", static_cast<long long>(ts - now),
             static_cast<long long>(ts), static_cast<long long>(now));
    }
  } else if (ts < now - 40) {
    if (ts < now - 800 && result) {
      HXLOGE("AEC: input audio timestamp < curr timestamp - 800 (%lldms): %lld,%lld",
             static_cast<long long>(now - ts), static_cast<long long>(ts), static_cast<long long>(now));
      if (last == 0) {
        result = false;
      } else if (last < now - 1000 && (nextRandom() & 3) == 0) {
        ts = now;
      }
    } else if ((nextRandom() & 7) == 0) {
      HXLOGW("AEC: (1/8) input audio timestamp < curr timestamp - 40 (%lldms): %lld,%lld",
             static_cast<long long>(now - ts), static_cast<long long>(ts), static_cast<long long>(now));
    }
  }
  return ts;
}

bool ZRMAudioSessionOut::processNewAudioCaptureData(HXAudioBuffer& buf, std::shared_ptr<ZRMAudioFrameContext> ctx) {
  const int64_t entry = sessionSteadyMs();
  const int64_t now = nowMs();

  // Frame length from the context.
  int frameMs = 20;
  int framesPer20Ms = 1;
  int frameSamples = 0;
  {
    std::lock_guard<std::mutex> g(encoderLock);
    if (ctx && encoder) {
      if (ctx->isFrameMs5()) {
        frameMs = 5, framesPer20Ms = 4;
      } else if (ctx->isFrameMs10()) {
        frameMs = 10, framesPer20Ms = 2;
      } else if (ctx->isFrameMs20()) {
        frameMs = 20, framesPer20Ms = 1;
      } else {
        frameMs = 40, framesPer20Ms = 1;
      }
      encoder->setFrameMs(frameMs);
    } else {
      HXLOGD("context error");
    }
    frameSamples = encoder ? encoder->getEncodeFrameSamples() : 0;
  }
  // Without a context the frames still carry the level.
  if (!ctx) ctx = std::make_shared<ZRMAudioFrameContext>();
  const int frameBytes = 2 * frameSamples;
  const int bytes = buf.data ? std::max(buf.size, 0) : 0;
  const int bufMs = frameBytes > 0 ? static_cast<int>(static_cast<int64_t>(bytes) * frameMs / frameBytes) : 0;
  const int pendingBytes = captureRing->availableDataSize();
  const int pendingMs = frameBytes > 0 ? static_cast<int>(static_cast<int64_t>(pendingBytes) * frameMs / frameBytes) : 0;

  // A. Timestamp check.
  bool result = true;
  const int64_t ts = checkTimestamp(buf.timestamp, now, bufMs, result);

  // B. Buffering.
  if (bytes > 0 && !captureRing->putData(static_cast<const char*>(buf.data), bytes)) {
    if ((nextRandom() % 50) == 0) HXLOGW("(1/50) audio capture ring full, %d bytes dropped", bytes);
  }
  if (pendingMs == 0) {
    nextFrameTimestamp = ts;
  } else if (nextFrameTimestamp == 0 || (pendingBytes < frameBytes && seqid.load() % 4 == 0)) {
    nextFrameTimestamp = ts - pendingMs;
  }
  lastInputTimestamp = ts;
  if (frameBytes <= 0) return result;  // no usable frame length: nothing to cut

  const int64_t beforeWhile = sessionSteadyMs() - entry;
  int64_t getFrameTime = 0, filtersTime = 0, reportTime = 0, encodeTime = 0, outputTime = 0, output2Time = 0;
  int64_t filter0Time = 0;
  int frames = 0;
  size_t filterCount = 0;

  // C. Frames.
  while (captureRing->hasFrameOfSize(frameBytes)) {
    int64_t t0 = sessionSteadyMs();
    std::vector<uint8_t> pcmBytes(static_cast<size_t>(frameBytes));
    char* pcm = reinterpret_cast<char*>(pcmBytes.data());
    captureRing->getFrame(pcm, frameBytes);
    const int64_t frameTs = nextFrameTimestamp;
    nextFrameTimestamp = frameTs + frameMs;
    int64_t t1 = sessionSteadyMs();
    getFrameTime += t1 - t0;

    speechProbability = 1.0f;
    const bool isMuted = muted;
    {
      std::lock_guard<std::recursive_mutex> g(filterLock);
      filterCount = filters.size();
      if (seqid.load() % 100 == 1 && filters.size() >= 2 && filters.front()->filterType() != ZRMAudioFilterTypeAEC) {
        int index = 0;
        for (const auto& f : filters) {
          if (f->filterType() == ZRMAudioFilterTypeAEC) {
            HXLOGE("MUST NOT: AEC filter is not first filter,now in index:%i", index);
            break;
          }
          ++index;
        }
      }
      bool first = true;
      for (const auto& f : filters) {
        const int64_t ft = sessionSteadyMs();
        if (!(isMuted && f->skipsWhileMuted())) {
          const ZRMAudioFilterType type = f->filterType();
          if (type == ZRMAudioFilterTypeAEC) {
            f->filterAudio(pcm, frameBytes, 0, frameTs);
          } else {
            f->filterAudio(pcm, frameBytes);
          }
          if (type == ZRMAudioFilterTypeRnnoise) speechProbability = f->voiceProbability();
        }
        if (first) filter0Time += sessionSteadyMs() - ft;
        first = false;
      }
    }
    int64_t t2 = sessionSteadyMs();
    filtersTime += t2 - t1;

    float smoothed = smoothedSpeechProbability;
    if (isMuted || sentDurationMs < kStartupSilenceMs) {
      std::memset(pcm, 0, static_cast<size_t>(frameBytes));
      speechProbability = 0;
      smoothed = 0;
    }

    // Voice activity.
    const float p = speechProbability;
    const float k60 = 60.0f * framesPer20Ms;
    smoothed = p > smoothed ? (smoothed + p) * 0.5f : (k60 * smoothed + p) / (k60 + 1);
    smoothedSpeechProbability = smoothed;
    if (smoothed > 0.2f && vadActive == 0) {
      vadActive = 1;
      if (silenceSuppression) HXLOGI("audio vadActive -> YES，有语音活动，开始发送音频");
    } else if (smoothed < 0.1f && vadActive == 1) {
      vadActive = 0;
      if (silenceSuppression) HXLOGI("audio vadActive -> NO，短时无语音活动，可以停止发送音频帧");
    }

    // Level of every 20th sample.
    const auto* samples = reinterpret_cast<const int16_t*>(pcmBytes.data());
    int64_t sum = 0;
    for (int i = 0; i < frameSamples; i += 20) sum += std::abs(static_cast<int>(samples[i]));
    const int divisor = std::max(frameSamples / 20, 1);
    const int amplitude = static_cast<int>(sum / divisor);
    const int k10 = 10 * framesPer20Ms;
    volumeFrameCount += 1;
    selfVolume = (amplitude + k10 * selfVolume.load()) / (k10 + 1);
    auto d = std::atomic_load(&delegate);
    if (volumeFrameCount >= k10) {
      volumeFrameCount = 0;
      if (d) d->reportAudioVolumeOfSelf(selfVolume);
    }
    int64_t t3 = sessionSteadyMs();
    reportTime += t3 - t2;

    // Silence suppression: keep-alives only while nobody speaks.
    if (silenceSuppression && vadActive == 0 && lastOutputResult != 0 &&
        (now - serverDelta()) - lastSendTime < silenceKeepAliveMs) {
      HXLOGI("静音不发送\n");
      continue;
    }

    ctx->setVolume(levelOf(amplitude));
    if (auto tap = std::atomic_load(&recorderTap)) tap->onRecordedAudio(shared_const_buffer(pcmBytes));

    // Encode; the frame finishes with the encoder it started with.
    std::vector<uint8_t> payload(static_cast<size_t>(frameSamples));
    int n = 0;
    {
      std::lock_guard<std::mutex> g(encoderLock);
      n = encoder->encode(samples, payload.data(), frameSamples);
    }
    int64_t t4 = sessionSteadyMs();
    encodeTime += t4 - t3;
    if (n < 0) {
      // An Opus error is no length: drop the frame, keep the id sequence.
      if ((nextRandom() % 20) == 0) HXLOGW("(1/20) opus encode failed: %d, frame dropped", n);
      continue;
    }
    if (selfVolume > 0) encodeBitrate->addBytes(n);

    const uint16_t id = static_cast<uint16_t>(seqid.load() + 1);
    seqid = id;
    lastSendTime = ZRMClock::serverNowMs();
    sentDurationMs += frameMs;
    payload.resize(static_cast<size_t>(n));
    ++frames;
    if (d) lastOutputResult = d->outputAudioData(shared_const_buffer(std::move(payload)), ctx, static_cast<short>(id));
    int64_t t5 = sessionSteadyMs();
    outputTime += t5 - t4;
    output2Time += t5 - t4;
  }

  // D. Slow calls.
  const int64_t total = sessionSteadyMs() - entry;
  if (total > kSlowCallMs) {
    HXLOGI(
        "audio output cnt:%d,total take:%d,beforeWhile %d,get_frame_time %d, filters_time %d, report_volume_time %d, "
        "encode_time %d, output_time %d, output2_time %d. ms duration5:%d,sum1:%d,sum2:%d,sum3:%d,isMute:%d,filter "
        "size:%d. filter0_time:%d.totalDuration:%d\n",
        frames, static_cast<int>(total), static_cast<int>(beforeWhile), static_cast<int>(getFrameTime),
        static_cast<int>(filtersTime), static_cast<int>(reportTime), static_cast<int>(encodeTime),
        static_cast<int>(outputTime), static_cast<int>(output2Time), frameMs, -1, -1, -1, muted ? 1 : 0,
        static_cast<int>(filterCount), static_cast<int>(filter0Time), sentDurationMs.load());
  }
  return result;
}
