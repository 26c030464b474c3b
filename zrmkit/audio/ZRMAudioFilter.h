#pragma once
// Filters of the send session's chain. Each works in place on 16-bit mono
// PCM of the session's rate; the echo canceller (type 4) always runs first,
// noise suppression (type 1) after it.
#include <cstdint>

#include "zrmsdwan/utils/hx_export.h"

enum ZRMAudioFilterType : int {
  ZRMAudioFilterTypeRnnoise = 1,
  ZRMAudioFilterTypeAEC = 4,
};

class HX_EXPORT ZRMAudioFilterProtocol {
 public:
  explicit ZRMAudioFilterProtocol(int32_t rate = 0, bool skipMuted = false)
      : sampleRate(rate), skipWhileMuted(skipMuted) {}
  virtual ~ZRMAudioFilterProtocol() = default;

  virtual ZRMAudioFilterType filterType() = 0;
  // flags is not used by the filters of this library.
  virtual void filterAudio(char* pcm, int bytes, int flags) = 0;
  virtual void filterAudio(char* pcm, int bytes) { filterAudio(pcm, bytes, 0); }
  // One 10 ms chunk.
  virtual int frameSamples() { return sampleRate * 10 / 1000; }

  // The same with the capture time of the frame's first sample (ms since
  // 1970); the echo canceller aligns its reference by it, other filters
  // ignore it.
  virtual void filterAudio(char* pcm, int bytes, int flags, int64_t timestampMs) {
    (void)timestampMs;
    filterAudio(pcm, bytes, flags);
  }
  // Voice probability (0..1) of the last frame filtered; 1 for filters that
  // do not estimate it.
  virtual float voiceProbability() { return 1.0f; }

  // Filters with this flag are skipped while the microphone is muted.
  bool skipsWhileMuted() const { return skipWhileMuted; }
  int32_t getSampleRate() const { return sampleRate; }

 protected:
  int32_t sampleRate;
  bool skipWhileMuted;
};
