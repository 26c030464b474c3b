#pragma once
// PCM converter from the format the recording gets to the one the AAC
// encoder takes (rate, channel count, sample format).
#include <cstdint>

struct SwrContext;

class cclass_ffmpeg_pcm_resample {
 public:
  static constexpr int kMaxSamples = 2048;  // per conversion, in and out

  cclass_ffmpeg_pcm_resample() = default;
  ~cclass_ffmpeg_pcm_resample();
  cclass_ffmpeg_pcm_resample(const cclass_ffmpeg_pcm_resample&) = delete;
  cclass_ffmpeg_pcm_resample& operator=(const cclass_ffmpeg_pcm_resample&) = delete;

  bool init_ffmpeg_resample(int inChannels, int inRate, int inFormat, int outChannels, int outRate, int outFormat);
  void uninit_ffmpeg_resample();
  // Converts inSamples samples of input (interleaved or planes one after the
  // other, as the input format lays them out) into out (capacity bytes); the
  // output planes are written one after the other, each outBytes / channels
  // long. False when the input or the output does not fit.
  bool ffmpeg_resample(const uint8_t* in, int inSamples, uint8_t* out, int capacity, int& outBytes,
                       int& outSamples);

 private:
  SwrContext* swr_ = nullptr;
  int inChannels_ = 0, inRate_ = 0, inFormat_ = 0;
  int outChannels_ = 0, outRate_ = 0, outFormat_ = 0;
};
