#pragma once
// libswresample behind an external audio stream: interleaved S16 input of
// any rate and channel count to S16 at the output rate and channel count.
#include <atomic>

#include "zrmkit/audio/HXExternalAudioStream.h"

struct SwrContext;

class FFMpegExternalAudioStream : public HXExternalAudioStreamImpl {
 public:
  FFMpegExternalAudioStream() = default;
  ~FFMpegExternalAudioStream() override;
  // Copies take their own resampler (set up again on the copy's first use)
  // and their own output buffer.
  FFMpegExternalAudioStream(const FFMpegExternalAudioStream& o);
  FFMpegExternalAudioStream& operator=(const FFMpegExternalAudioStream& o);

  void make_sure_buffer_size(unsigned size) override;
  void init_resample(int outRate, int outChannels, int inRate, int inChannels) override;
  unsigned resample(unsigned room, const uint8_t* data, unsigned len) override;
  bool resample_inited() override { return inited_; }
  void applyVolume() override {}
  // The volume is not applied; the call is accepted.
  bool setVolume(float volume) override {
    (void)volume;
    return true;
  }
  const char* getBufferPtr() override { return outBuffer_; }
  bool isValid() override { return valid_; }
  void clean() override;
  void close() override;

 private:
  void clean_swr();

  SwrContext* swr_ = nullptr;
  int outChannels_ = 0;
  int inChannels_ = 0;
  int outRate_ = 0;
  int inRate_ = 0;
  std::atomic<bool> valid_{true};  // read by the playback path
  bool inited_ = false;
  int inFormat_ = 1;   // AV_SAMPLE_FMT_S16
  int outFormat_ = 1;  // AV_SAMPLE_FMT_S16
  char* outBuffer_ = nullptr;
  unsigned outCapacity_ = 0;
};

// Factory given to the audio engine.
HXExternalAudioStreamImpl* FFMpegExternalAudioStreamImplFactory(HXExternalAudioStream* stream);
