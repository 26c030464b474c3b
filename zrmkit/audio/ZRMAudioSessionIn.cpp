#include "zrmkit/audio/ZRMAudioSessionIn.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "zrmkit/callquality/ZRMCallQuality.h"
#include "zrmsdwan/utils/fn_log.h"

const int ZRMAudioSessionIn::kLevelToAmplitude[16] = {0,   10,  20,  40,  70,  110, 160,  220,
                                                      290, 370, 460, 560, 680, 820, 1000, 1200};

namespace {
// A request never needs more passes than this: every pass adds a frame of
// PCM unless the jitter buffer drops a queued frame.
constexpr int kMaxPasses = 2000;
}  // namespace

std::shared_ptr<ZRMAudioSessionIn> ZRMAudioSessionIn::init(int sampleRate, int frameMs, int64_t senderUid,
                                                           std::shared_ptr<ZRMCallQuality> callQuality) {
  return std::shared_ptr<ZRMAudioSessionIn>(
      new ZRMAudioSessionIn(sampleRate, frameMs, senderUid, std::move(callQuality)));
}

ZRMAudioSessionIn::ZRMAudioSessionIn(int rate, int frameMs, int64_t uid, std::shared_ptr<ZRMCallQuality> cq)
    : callQuality(std::move(cq)), sampleRate(rate) {
  setFrom(uid);
  decodeRing = std::make_shared<ZRMRingBuffer>();
  decodeRing->setSampleRate(rate);
  decoder = ZRMOpus::initWithSampleRate(rate, frameMs);
  jitterBuffer = std::make_shared<ZRMJitterBuffer>(uid, callQuality);
  decodeBitrate = HXAudioCodecMetrix::create();
}

ZRMAudioSessionIn::~ZRMAudioSessionIn() {
  if (callQuality && decodeBitrate->sampleCount() > 0) {
    callQuality->setAudioInputStats(senderUid, decodeBitrate->summaryKbps());
  }
  decodeBitrate->stop();
}

void ZRMAudioSessionIn::setFrom(int64_t uid) {
  senderUid = uid;
  const std::string text = std::to_string(uid);
  if (text.compare(0, 3, "804") == 0) {
    excluded = true;
    HXLOGI("%lld is robot\n", static_cast<long long>(uid));
  } else {
    excluded = false;
  }
}

int ZRMAudioSessionIn::getLossRate() const {
  if (excluded || !running) return 0;
  return jitterBuffer->getLossRate();
}

void ZRMAudioSessionIn::processReceiveAudioData(const shared_const_buffer& payload,
                                                std::shared_ptr<ZRMAudioFrameContext> ctx, short seqid,
                                                int64_t from) {
  if (from != senderUid) {
    HXLOGW("incorrect from:%llu. need:%llu", static_cast<unsigned long long>(from),
           static_cast<unsigned long long>(senderUid));
    return;
  }
  auto frame = std::make_shared<ZRMBufferFrame>();
  frame->payload = payload;
  frame->seqid = static_cast<uint16_t>(seqid);
  frame->context = ctx;

  const int v = ctx ? ctx->getvolume() : -1;
  if (v >= 0 && v < 16) {
    const int a = kLevelToAmplitude[v];
    const int level = incomingLevel;
    incomingLevel = a > level ? (a + 4 * level) / 5 : (a + 19 * level) / 20;
  }
  jitterBuffer->putFrame(frame);

  if (ctx && ctx->isFrameMs5()) {
    receivedMs += 5;
  } else if (ctx && ctx->isFrameMs10()) {
    receivedMs += 10;
  } else if (ctx && ctx->isFrameMs20()) {
    receivedMs += 20;
  } else if (ctx && ctx->isFrameMs40()) {
    receivedMs += 40;
  } else {
    HXLOGW("audio context error\n");
  }
}

void ZRMAudioSessionIn::putZeros(int samples) {
  if (zeros.size() < static_cast<size_t>(samples)) zeros.resize(static_cast<size_t>(samples), 0);
  decodeRing->putFrame(reinterpret_cast<const char*>(zeros.data()), 2 * samples);
}

void ZRMAudioSessionIn::reportUnit(int samples, int type) {
  const int64_t ms = static_cast<int64_t>(samples) * 1000 / sampleRate;
  if (callQuality && ms >= 1) callQuality->reportAudioCatonDuration(senderUid, ms, type);
}

shared_const_buffer ZRMAudioSessionIn::requestDataOfSize(int bytes, int levelThreshold) {
  if (bytes <= 0 || sampleRate <= 0) return shared_const_buffer::EMPTY;
  const int ms = static_cast<int>(static_cast<int64_t>(bytes) * 1000 / sampleRate / 2);
  requestedMs += ms;

  // Activity, with hysteresis: a running sender keeps running down to half
  // the threshold.
  const bool filling = jitterBuffer->isFilling();
  const int level = incomingLevel;
  const bool eligible =
      !excluded && accepted && (level >= levelThreshold || (running && level >= levelThreshold / 2));
  bool waiting = false;
  if (eligible && filling) {
    stutterMs += ms;
    waiting = true;
    running = 0;
  } else if (eligible) {
    running = 1;
  } else {
    inactiveMs += ms;
    running = 0;
  }
  if (filling) incomingLevel = incomingLevel * 49 / 50;
  const bool play = running != 0;

  std::vector<uint8_t> result(static_cast<size_t>(bytes));
  int k = 1;
  // A decoder that cannot decode still yields one frame of zeros per pass.
  const int fallbackSamples = std::max(sampleRate / 100, 1);
  std::vector<int16_t>& pcm = pcmScratch;
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    if (decodeRing->getData(reinterpret_cast<char*>(result.data()), bytes)) break;
    const int frameSamples =
        decoder && decoder->getDecodeFrameSamples() > 0 ? decoder->getDecodeFrameSamples() : fallbackSamples;
    auto frame = jitterBuffer->getFrame();
    if (frame) {
      if (callQuality) callQuality->audioFramePlayed(senderUid, outputVolume);
      currentPlayingSeqid = static_cast<short>(frame->seqid);
      if (frame->drop) continue;
      const auto& ctx = frame->context;
      int frameMs = 0;
      if (ctx && ctx->isFrameMs5()) {
        frameMs = 5, k = 4;
      } else if (ctx && ctx->isFrameMs10()) {
        frameMs = 10, k = 2;
      } else if (ctx && (ctx->isFrameMs20() || ctx->isFrameMs40())) {
        frameMs = ctx->isFrameMs20() ? 20 : 40, k = 1;
      } else {
        HXLOGW("audio context error\n");
      }
      if (decoder && frameMs) decoder->setFrameMs(frameMs);
      const int samples =
          decoder && decoder->getDecodeFrameSamples() > 0 ? decoder->getDecodeFrameSamples() : fallbackSamples;
      if (!play) {
        putZeros(samples);
        continue;
      }
      pcm.assign(static_cast<size_t>(samples), 0);
      bool produced = false;
      const auto* data = frame->payload.data();
      const int size = static_cast<int>(frame->payload.size());
      if (frame->useFec) {
        const int n = decoder ? decoder->decodeWithFEC(data, pcm.data(), size) : 0;
        if (n > 0) {
          decodeRing->putFrame(reinterpret_cast<const char*>(pcm.data()), 2 * n);
          reportUnit(n, kAudioCatonDecoded);
          produced = true;
        } else {
          HXLOGW("decodeWithFEC failed");
        }
      }
      const int n = decoder ? decoder->decode(data, pcm.data(), size) : 0;
      if (n > 0) {
        decodeRing->putFrame(reinterpret_cast<const char*>(pcm.data()), 2 * n);
        reportUnit(n, kAudioCatonDecoded);
        produced = true;
        if (jitterBuffer->isFastPlay() && frame->seqid % k == 0) decodeRing->tryFastPlay(frame->fastPlayLevel);
      } else {
        HXLOGW("opus decode failed: ret value:%d\n", n);
      }
      // A frame that yields nothing at all still takes its time: zeros, so
      // the request ends.
      if (!produced) putZeros(samples);
      continue;
    }
    if (play) {
      pcm.assign(static_cast<size_t>(frameSamples), 0);
      const int n = decoder ? decoder->decode(nullptr, pcm.data(), 0) : 0;
      if (n > 0) {
        decodeRing->putFrame(reinterpret_cast<const char*>(pcm.data()), 2 * n);
        const int concealedMs = static_cast<int>(static_cast<int64_t>(n) * 1000 / sampleRate);
        stutterMs += concealedMs;
        if (callQuality && concealedMs != 0) {
          callQuality->reportAudioCatonDuration(senderUid, concealedMs, kAudioCatonConcealed);
        }
      } else {
        HXLOGW("opous decode with NULL failed");
        putZeros(frameSamples);
      }
      continue;
    }
    putZeros(frameSamples);
    const int64_t d = static_cast<int64_t>(frameSamples) * 1000 / sampleRate;
    if (d >= 1 && callQuality) {
      callQuality->reportAudioCatonDuration(senderUid, d,
                                            waiting ? kAudioCatonSilenceWaiting : kAudioCatonSilenceNotPlayed);
      callQuality->addAudioPlayTime(senderUid, d);
    }
  }

  // Level of the delivered PCM, every 20th sample.
  const auto* s = reinterpret_cast<const int16_t*>(result.data());
  int64_t sum = 0;
  for (int i = 0; i < bytes / 2; i += 20) sum += std::abs(static_cast<int>(s[i]));
  const int amplitude = static_cast<int>(sum / std::max(bytes / 40, 1));
  const int k10 = 10 * k;
  volumeFrameCount += 1;
  outputVolume = (amplitude + k10 * outputVolume.load()) / (k10 + 1);
  if (volumeFrameCount >= k10) {
    volumeFrameCount = 0;
    if (auto d = std::atomic_load(&delegate)) d->reportAudioVolume(outputVolume, senderUid);
  }
  if (outputVolume > 0) decodeBitrate->addBytes(bytes);
  if (callQuality && play && ms != 0) callQuality->addAudioPlayTime(senderUid, ms);
  if (!play) return shared_const_buffer::EMPTY;
  return shared_const_buffer(std::move(result));
}
