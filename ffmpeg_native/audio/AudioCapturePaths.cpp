#include "ffmpeg_native/audio/AudioCapturePaths.h"

#include <SDL2/SDL_audio.h>

#include <algorithm>

extern "C" {
#include <libavutil/channel_layout.h>
}

FakeFillDecision decideFakeFill(const FakeFillInput& in) {
  FakeFillDecision d;
  d.sampleDiff = in.elapsedMs * in.rate / 1000 - in.periodFakeSamples - in.periodSamples - in.frameSamples;
  d.sampleDiffMs = static_cast<int>(d.sampleDiff * 1000 / in.rate);
  const int64_t gDiffMs = in.gDiffMs;
  int value = static_cast<int>(10 * (in.gapUs / 10000));
  d.initialValueMs = value;
  const int gapMs = static_cast<int>(in.gapUs / 1000);

  if (value < 20 || in.inputSkippedCnt < 1) {
    if (d.sampleDiffMs < 0) {
      d.skip = FakeFillSkip::SampleDiffNegative;
      return d;
    }
    if (gDiffMs < -60) {
      d.skip = FakeFillSkip::GSizeTooSmall;
      d.logSkip = value >= 20;
      return d;
    }
    if (value > 300) {
      d.skip = FakeFillSkip::GapTooLarge;
      return d;
    }
    if (value - d.sampleDiffMs >= 41 || value < 1)
      value = d.sampleDiffMs;
    else
      value = std::max(d.sampleDiffMs, gapMs);
    if (gDiffMs > 100) {
      if (value >= 11 && value <= 19) value = 20;
      else if (value >= 21 && value <= 29) value = 30;
    }
  } else {
    if (gDiffMs < -80 || d.sampleDiffMs < -20) {
      d.skip = FakeFillSkip::SkippedGSizeOrSampleDiff;
      d.logSkip = true;
      return d;
    }
    if (value > 500) {
      d.skip = FakeFillSkip::SkippedGapTooLarge;
      d.logSkip = true;
      return d;
    }
  }
  if (value < 6) {
    d.skip = FakeFillSkip::TooShort;
    return d;
  }
  d.fillMs = value;
  return d;
}

bool chooseOutputFirst(const AudioOpenHistory& h, uint32_t random) {
  if (h.lastOutputFailed) return true;
  if (h.lastInputFailed) return false;
  const int64_t in = h.lastInputMs, out = h.lastOutputMs;
  if (out < 0 || out <= 3000 || out <= in) {
    if (in > 3000 && in > out) {
      // The microphone was slow: alternate, else speaker first 2 times in 3.
      if (!h.lastOrderOutputFirst) return true;
      return random % 3 != 0;
    }
    return true;
  }
  // The speaker was slow.
  if (h.lastOrderOutputFirst) return false;
  return random % 3 == 0;
}

GrantedSpec checkGrantedSpec(int wantedFreq, int wantedChannels, int grantedFreq, int grantedChannels,
                             uint16_t grantedFormat) {
  if (grantedFormat != AUDIO_S16LSB) return GrantedSpec::BadFormat;
  if (grantedChannels != 1) {
    AVChannelLayout layout;
    av_channel_layout_default(&layout, grantedChannels);
    const bool known = grantedChannels > 0 && layout.order != AV_CHANNEL_ORDER_UNSPEC;
    av_channel_layout_uninit(&layout);
    if (!known) return GrantedSpec::BadChannels;
  }
  if (grantedChannels != wantedChannels || grantedFreq != wantedFreq) return GrantedSpec::NeedsResampler;
  return GrantedSpec::Direct;
}
