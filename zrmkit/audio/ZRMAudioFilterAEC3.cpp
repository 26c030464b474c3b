#include "zrmkit/audio/ZRMAudioFilterAEC3.h"

#include <bsd/stdlib.h>
#include <webrtc_aec.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zrmkit/audio/ZRMAudioLatency.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/ZRMDispatch.h"
#include "zrmsdwan/utils/ZRMUtils.h"
#include "zrmsdwan/utils/fn_log.h"

std::atomic<int> ZRMAudioFilterAEC3::refBehindCount{0};
std::atomic<int> ZRMAudioFilterAEC3::refAheadCount{0};
std::atomic<int> ZRMAudioFilterAEC3::inputLateCount{0};
std::atomic<int> ZRMAudioFilterAEC3::inputLateLogCount{0};

namespace {
constexpr int kStackChunk = 960;
constexpr int64_t kOldStateGraceMs = 40;
// The devices' figures are told a little short: an echo later than the told
// delay is within the filter's reach, one earlier is not (the figures of a
// sound server run some ms over the echo measured through it).
constexpr int kShortOfEchoMs = 10;
}  // namespace

ZRMAudioFilterAEC3::ZRMAudioFilterAEC3(int rate) : ZRMAudioFilterProtocol(rate, false) {
  aecState = webrtc_aec_state_init(rate, 1, 0, 0);
  if (aecState == 0) HXLOGE("echo canceller cannot run at %d Hz", rate);
  // 800 ms of 16-bit mono.
  referenceRing = std::make_shared<ZRMRingBuffer>(std::max(rate * 10 / 1000, 1) * 160);
  referenceRing->setSampleRate(rate);
}

ZRMAudioFilterAEC3::~ZRMAudioFilterAEC3() {
  webrtc_aec_state_destroy(aecState.exchange(0));
  closeDumps();
}

void ZRMAudioFilterAEC3::setDumpFiles(std::FILE* reference, std::FILE* nearEnd, std::FILE* output) {
  closeDumps();
  std::lock_guard<std::mutex> g(dumpLock);
  referenceDump = reference;
  nearDump = nearEnd;
  outputDump = output;
}

void ZRMAudioFilterAEC3::closeDumps() {
  std::lock_guard<std::mutex> g(dumpLock);
  for (std::FILE** f : {&referenceDump, &nearDump, &outputDump}) {
    if (*f) std::fclose(*f);
    *f = nullptr;
  }
}

int64_t ZRMAudioFilterAEC3::getReferenceTimestamp() {
  std::lock_guard<std::recursive_mutex> g(referenceLock);
  return referenceTimestamp;
}

int ZRMAudioFilterAEC3::referenceBytes() {
  std::lock_guard<std::recursive_mutex> g(referenceLock);
  return referenceRing->availableDataSize();
}

void ZRMAudioFilterAEC3::enableAgc(bool on) {
  const int fresh = webrtc_aec_state_init(sampleRate, 1, on ? 2 : 0, 0);
  const int old = aecState.exchange(fresh);
  HXLOGI(on ? "enable agc2" : "disable agc2");
  if (old == 0) return;
  // A chunk may still run on the old state: the library keeps a state alive
  // until its last call returns, and the release waits a little besides.
  auto timer = ZRMDispatch::sharedInst.scheduleOnQueue(
      ZRMDispatch::sharedInst.serialQ(), [old] { webrtc_aec_state_destroy(old); }, kOldStateGraceMs);
  if (!timer) webrtc_aec_state_destroy(old);
}

void ZRMAudioFilterAEC3::setFixGain(float gain) {
  webrtc_aec_state_fixed_gain(aecState, gain);
  HXLOGI("set agc fix gain to %f", static_cast<double>(gain));
}

void ZRMAudioFilterAEC3::softReset(bool quiet) {
  if (!quiet) HXLOGE("AEC need soft reset. Impl this next version");
  std::lock_guard<std::recursive_mutex> g(referenceLock);
  HXLOGW("AEC need ref-buf reset. now size:%d", referenceRing->availableDataSize());
  referenceRing->clean();
  referenceTimestamp = 0;
}

// The echo of a reference chunk reaches the microphone the playback latency
// after the chunk was handed to the speaker, and the device hands it over the
// capture latency later still. The frame it is cancelled with was handed
// over d = ts - refTs after the chunk, so the echo follows that frame by the
// two latencies less d.
// -1 while the device reports no latency (the canceller then searches).
int ZRMAudioFilterAEC3::streamDelayMs(int64_t ts, int64_t refTs) const {
  const int latency = ZRMAudioLatency::playbackMs() + ZRMAudioLatency::captureMs();
  if (latency <= 0) return -1;
  int64_t d = 0;
  // Outside the window the alignment rules accept, d says more about a
  // reference about to be re-anchored than about the echo.
  if (ts != 0 && refTs != 0) d = std::clamp<int64_t>(ts - refTs, -40, 120);
  return static_cast<int>(std::max<int64_t>(0, latency - d - kShortOfEchoMs));
}

void ZRMAudioFilterAEC3::filterAudio(char* pcm, int bytes, int flags, int64_t ts) {
  (void)flags;
  const int c = frameSamples();
  const int samples = bytes / 2;
  if (!pcm || c <= 0 || samples <= 0 || samples % c != 0) {
    HXLOGW("filter AEC3 不能处理的size：%d.sample:%d, cnt:%d,frames:%d", bytes, samples, c, c > 0 ? samples / c : 0);
    return;
  }
  const int chunks = samples / c;
  std::array<int16_t, kStackChunk> nearStack{};
  std::array<int16_t, kStackChunk> refStack{};
  std::vector<int16_t> nearHeap, refHeap;
  int16_t* nearCopy = nearStack.data();
  int16_t* ref = refStack.data();
  if (c > kStackChunk) {
    nearHeap.resize(static_cast<size_t>(c));
    refHeap.resize(static_cast<size_t>(c));
    nearCopy = nearHeap.data();
    ref = refHeap.data();
  }
  const int chunkBytes = 2 * c;
  int64_t refTs = 0;
  int refLeft = 0;
  auto* out = reinterpret_cast<int16_t*>(pcm);
  for (int k = 0; k < chunks; ++k) {
    int16_t* chunk = out + static_cast<ptrdiff_t>(k) * c;
    std::memcpy(nearCopy, chunk, static_cast<size_t>(chunkBytes));
    {
      std::lock_guard<std::recursive_mutex> g(referenceLock);
      if (referenceRing->hasFrameOfSize(chunkBytes)) {
        if (k == 0) {
          refTs = referenceTimestamp;
          refLeft = referenceRing->availableDataSize();
        }
        referenceRing->getFrame(reinterpret_cast<char*>(ref), chunkBytes);
        if (referenceTimestamp != 0) referenceTimestamp += static_cast<int64_t>(c) * 1000 / sampleRate;
      } else {
        const int left = referenceRing->availableDataSize();
        HXLOGW("reference ring buffer out of data. left:%d\n", left);
        referenceRing->clean();
        std::memset(ref, 0, static_cast<size_t>(chunkBytes));
      }
    }
    int reportedDelay = -1;
    if (k == 0) {
      reportedDelay = streamDelayMs(ts, refTs);
      webrtc_aec_state_set_delay(aecState, reportedDelay);
    }
    webrtc_aec_cancel(aecState, nearCopy, ref, chunk);
    if (k == 0 && reportedDelay >= 0) {
      const int offset = webrtc_aec_state_estimated_offset(aecState);
      if (offset != loggedDelayOffset) {
        loggedDelayOffset = offset;
        if (offset != 0) {
          HXLOGW("AEC: echo delay estimate disagrees with the reported latency: %d ms reported, about %d ms "
                 "estimated; the estimate leads",
                 reportedDelay, reportedDelay + offset);
        } else {
          HXLOGI("AEC: the reported latency (%d ms) is followed again", reportedDelay);
        }
      }
    }
    std::lock_guard<std::mutex> g(dumpLock);
    if (referenceDump) std::fwrite(ref, 2, static_cast<size_t>(c), referenceDump);
    if (nearDump) std::fwrite(nearCopy, 2, static_cast<size_t>(c), nearDump);
    if (outputDump) std::fwrite(chunk, 2, static_cast<size_t>(c), outputDump);
  }

  if (ts == 0 || refTs == 0) return;
  const int64_t now = ZRMClock::nowMs();
  const int64_t d = ts - refTs;
  const auto ll = [](int64_t v) { return static_cast<long long>(v); };
  if (d < -40) {
    HXLOGW(
        "AEC: should not happen: input time is much smaller (%lld ms) than ref time. in:%lld, ref:%lld,ref left "
        "size:%d, curr:%lld",
        ll(d), ll(ts), ll(refTs), refLeft, ll(now));
    if (d < -60 && nextRandom() % 10 == 0) softReset(false);
  } else if (d > 120) {
    HXLOGE("AEC: input time is much larger (%lld ms) than ref time. in:%lld, ref:%lld,ref left size:%d, curr:%lld",
           ll(d), ll(ts), ll(refTs), refLeft, ll(now));
    if ((nextRandom() & 15) == 0) {
      softReset(false);
      std::lock_guard<std::recursive_mutex> g(referenceLock);
      referenceTimestamp = 0;
    }
  } else if (d > 60) {
    if ((nextRandom() & 31) == 0) {
      HXLOGW(
          "AEC: (1/32) input time is much larger (%lld ms) than ref time. in:%lld, ref:%lld,ref left size:%d, "
          "curr:%lld",
          ll(d), ll(ts), ll(refTs), refLeft, ll(now));
      if (++inputLateCount >= 100) {
        inputLateCount = 0;
        softReset(true);
        std::lock_guard<std::recursive_mutex> g(referenceLock);
        referenceTimestamp = 0;
      }
    }
  } else if (d > 30) {
    if (++inputLateLogCount % 128 == 0) {
      HXLOGI("AEC: (1/128) input time is larger (%lld ms) than ref time. in:%lld, ref:%lld,ref left size:%d, curr:%lld",
             ll(d), ll(ts), ll(refTs), refLeft, ll(now));
    }
  }
}

void ZRMAudioFilterAEC3::putReferenceAudio(const char* pcm, int bytes, int64_t ts) {
  if (!pcm || bytes <= 0) return;
  std::lock_guard<std::recursive_mutex> g(referenceLock);
  const int64_t now = ZRMClock::nowMs();
  if (!referenceRing->putData(pcm, bytes)) {
    const int full = referenceRing->availableDataSize();
    int discard = full >= 2 * bytes ? 2 * bytes : (full - bytes > 0 ? full - bytes : full);
    fullCount += 1;
    if (fullCount == 1 || fullWindowStart == 0) {
      fullWindowStart = now;
    } else {
      const int64_t e = now - fullWindowStart;
      if (e >= 5000) {
        fullCount = 1;
        fullWindowStart = now;
      } else if (e >= 1000) {
        fullCount = std::max(1, fullCount - static_cast<int>(e / 1000));
        fullWindowStart = now;
      }
    }
    if (fullCount > 5) {
      discard = (full <= bytes || (arc4random() & 1)) ? full : full - bytes;
      HXLOGW("AEC3 reference buffer full:%d, put:%d. Too many full in short time, pick %d first.", full, bytes,
             discard);
      fullCount = 0;
      fullWindowStart = 0;
    } else {
      HXLOGW("AEC3 reference buffer full:%d, put:%d. pick %d first.", full, bytes, discard);
    }
    std::array<char, 1024> sink;
    for (int left = discard; left > 0;) {
      const int n = std::min(left, static_cast<int>(sink.size()));
      if (!referenceRing->getData(sink.data(), n)) break;
      left -= n;
    }
    (void)referenceRing->putData(pcm, bytes);
    if (referenceTimestamp != 0) referenceTimestamp += static_cast<int64_t>(discard) * 1000 / (2 * sampleRate);
  }
  if (ts == 0) return;

  const int pre = referenceRing->availableDataSize() - bytes;
  const int64_t p = static_cast<int64_t>(std::max(pre, 0)) * 1000 / (2 * sampleRate);
  if (referenceTimestamp == 0) {
    referenceTimestamp = ts - p;
    return;
  }
  const int64_t expected = referenceTimestamp + p;
  const int64_t end = ts + static_cast<int64_t>(bytes) * 1000 / (2 * sampleRate);
  const auto ll = [](int64_t v) { return static_cast<long long>(v); };
  if (expected > end + 20) {
    ++refBehindCount;
    if ((nextRandom() & 3) == 0) {
      HXLOGW(
          "AEC: (1/4) reference audio time is less than should-time calculated by previous buffer. "
          "buf_ref_time:%lld,curr:%lld,size:%d,before-put-size:%d,before-put-dur:%d",
          ll(referenceTimestamp), ll(ts), bytes, pre, static_cast<int>(p));
    }
    if ((expected > end + 40 && nextRandom() % 10 == 0) || (expected <= end + 40 && refBehindCount >= 400)) {
      refBehindCount = 0;
      referenceTimestamp = ts - p;
    }
  } else if (expected < ts - 60) {
    ++refAheadCount;
    if ((nextRandom() & 3) == 0) {
      HXLOGW(
          "AEC: (1/4) reference audio time is much larger (%lldms) than should-time.buf_ref_time:%lld,curr:%lld,"
          "size:%d,before-size:%d,before-put-dur:%d",
          ll(ts - expected), ll(referenceTimestamp), ll(ts), bytes, pre, static_cast<int>(p));
    }
    if (expected < ts - 120) {
      softReset(false);
      referenceTimestamp = ts - p;
    } else if (refAheadCount >= 400) {
      refAheadCount = 0;
      referenceTimestamp = ts - p;
    }
  }
  if (p == 0) referenceTimestamp = ts;
}
