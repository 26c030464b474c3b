#include "zrmkit/audio/ZRMAudioFilterRnnoise.h"

#include <speex/speex_preprocess.h>

#include "zrmsdwan/utils/fn_log.h"

ZRMAudioFilterRnnoise::ZRMAudioFilterRnnoise(int rate) : ZRMAudioFilterProtocol(rate, true) {
  const int chunk = frameSamples();
  if (chunk > 0) denoiseState = speex_preprocess_state_init(chunk, rate);
  if (!denoiseState) {
    HXLOGE("noise suppression cannot run at %d Hz", rate);
    return;
  }
  int on = 1, off = 0;
  speex_preprocess_ctl(denoiseState, SPEEX_PREPROCESS_SET_DENOISE, &on);
  speex_preprocess_ctl(denoiseState, SPEEX_PREPROCESS_SET_AGC, &off);
  speex_preprocess_ctl(denoiseState, SPEEX_PREPROCESS_SET_DEREVERB, &off);
}

ZRMAudioFilterRnnoise::~ZRMAudioFilterRnnoise() {
  if (denoiseState) speex_preprocess_state_destroy(denoiseState);
}

void ZRMAudioFilterRnnoise::setLevel(int level) {
  if (static_cast<unsigned>(level) > 3u) return;
  // Applied by the capture thread before its next chunk.
  suppressionLevel = level;
}

void ZRMAudioFilterRnnoise::filterAudio(char* pcm, int bytes, int flags) {
  (void)flags;
  const int level = suppressionLevel;
  if (level == 0) {
    vadProbability = 1.0f;
    return;
  }
  const int c = frameSamples();
  const int samples = bytes / 2;
  if (!pcm || !denoiseState || c <= 0 || samples % c != 0) {
    HXLOGI("filter rnnoise 不能处理的size：%d", bytes);
    return;
  }
  if (level != appliedLevel) {
    int db = -20 * level;
    speex_preprocess_ctl(denoiseState, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &db);
    appliedLevel = level;
  }
  auto* s = reinterpret_cast<spx_int16_t*>(pcm);
  for (int k = 0; k < samples / c; ++k) {
    speex_preprocess_run(denoiseState, s + static_cast<ptrdiff_t>(k) * c);
    spx_int32_t prob = 100;
    speex_preprocess_ctl(denoiseState, SPEEX_PREPROCESS_GET_PROB, &prob);
    vadProbability = static_cast<float>(prob) / 100.0f;
  }
}
