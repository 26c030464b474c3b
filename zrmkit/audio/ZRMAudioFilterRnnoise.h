#pragma once
// Noise suppression of the send chain (type 1, after the echo canceller).
// Besides cleaning the audio it estimates, per 10 ms chunk, the probability
// that someone speaks; the send session's voice activity follows it. Skipped
// while the microphone is muted.
//
//   auto ns = std::make_shared<ZRMAudioFilterRnnoise>(48000);
//   ns->setLevel(2);                 // 0 off, 1..3 stronger
//   ns->filterAudio(pcm, bytes);     // capture thread
//   float p = ns->getVadProbability();
#include <atomic>

#include "zrmkit/audio/ZRMAudioFilter.h"
#include "zrmsdwan/utils/hx_export.h"

struct SpeexPreprocessState_;

class HX_EXPORT ZRMAudioFilterRnnoise : public ZRMAudioFilterProtocol {
 public:
  explicit ZRMAudioFilterRnnoise(int sampleRate);
  ~ZRMAudioFilterRnnoise() override;
  ZRMAudioFilterRnnoise(const ZRMAudioFilterRnnoise&) = delete;
  ZRMAudioFilterRnnoise& operator=(const ZRMAudioFilterRnnoise&) = delete;

  ZRMAudioFilterType filterType() override { return ZRMAudioFilterTypeRnnoise; }
  void filterAudio(char* pcm, int bytes, int flags) override;
  using ZRMAudioFilterProtocol::filterAudio;
  float voiceProbability() override { return getVadProbability(); }

  // 0..3; other values are ignored. Level n limits the attenuation of noise
  // to 10^-n (-20 dB per level).
  void setLevel(int level);
  int getLevel() const { return suppressionLevel.load(); }
  float getVadProbability() const { return vadProbability.load(); }

 private:
  SpeexPreprocessState_* denoiseState = nullptr;  // capture thread
  std::atomic<int> suppressionLevel{3};
  int appliedLevel = -1;  // capture thread: the level the state runs with
  std::atomic<float> vadProbability{1.0f};
};
