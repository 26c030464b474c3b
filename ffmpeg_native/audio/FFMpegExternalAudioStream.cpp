#include "ffmpeg_native/audio/FFMpegExternalAudioStream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "zrmsdwan/utils/fn_log.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

HXExternalAudioStreamImpl* FFMpegExternalAudioStreamImplFactory(HXExternalAudioStream*) {
  return new FFMpegExternalAudioStream();
}

FFMpegExternalAudioStream::~FFMpegExternalAudioStream() {
  clean_swr();
  free(outBuffer_);
}

FFMpegExternalAudioStream::FFMpegExternalAudioStream(const FFMpegExternalAudioStream& o) { *this = o; }

FFMpegExternalAudioStream& FFMpegExternalAudioStream::operator=(const FFMpegExternalAudioStream& o) {
  if (this == &o) return *this;
  clean_swr();
  free(outBuffer_);
  outBuffer_ = nullptr;
  outCapacity_ = 0;
  outChannels_ = o.outChannels_;
  inChannels_ = o.inChannels_;
  outRate_ = o.outRate_;
  inRate_ = o.inRate_;
  valid_ = o.valid_.load();
  inited_ = false;
  inFormat_ = o.inFormat_;
  outFormat_ = o.outFormat_;
  make_sure_buffer_size(o.outCapacity_);
  return *this;
}

void FFMpegExternalAudioStream::make_sure_buffer_size(unsigned size) {
  if (size == 0 || (outBuffer_ && outCapacity_ >= size)) return;
  free(outBuffer_);
  outBuffer_ = static_cast<char*>(malloc(size));
  outCapacity_ = outBuffer_ ? size : 0;
}

void FFMpegExternalAudioStream::init_resample(int outRate, int outChannels, int inRate, int inChannels) {
  AVChannelLayout outLayout, inLayout;
  av_channel_layout_default(&outLayout, outChannels);
  av_channel_layout_default(&inLayout, inChannels);
  const int r = swr_alloc_set_opts2(&swr_, &outLayout, static_cast<AVSampleFormat>(outFormat_), outRate, &inLayout,
                                    static_cast<AVSampleFormat>(inFormat_), inRate, 0, nullptr);
  av_channel_layout_uninit(&outLayout);
  av_channel_layout_uninit(&inLayout);
  if (r < 0 || !swr_) {
    HXLOGE("Could not allocate resampler context\n");
    inited_ = false;
    return;
  }
  if (swr_init(swr_) < 0) {
    HXLOGW("Failed to initialize the resampling context\n");
    inited_ = false;
    return;
  }
  outRate_ = outRate;
  outChannels_ = outChannels;
  inRate_ = inRate;
  inChannels_ = inChannels;
  inited_ = true;
  HXLOGI("init_resample_ok::%d, %d, %d, %d", inChannels, outChannels, inRate, outRate);
}

unsigned FFMpegExternalAudioStream::resample(unsigned, const uint8_t* data, unsigned len) {
  if (!valid_ || !inited_ || !swr_ || !outBuffer_) return 0;
  const int inBytes = av_get_bytes_per_sample(static_cast<AVSampleFormat>(inFormat_));
  const int outBytes = av_get_bytes_per_sample(static_cast<AVSampleFormat>(outFormat_));
  const int in = inChannels_ < 1 ? 0 : static_cast<int>(len / static_cast<unsigned>(inBytes) / static_cast<unsigned>(inChannels_));
  int64_t out = av_rescale_rnd(swr_get_delay(swr_, inRate_) + in, outRate_, inRate_, AV_ROUND_UP);
  // Never past the output buffer.
  const int64_t cap = outCapacity_ / static_cast<unsigned>(outBytes * std::max(outChannels_, 1));
  if (out > cap) out = cap;
  uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(outBuffer_)};
  const uint8_t* inPlanes[1] = {data};
  const int got = swr_convert(swr_, outPlanes, static_cast<int>(out), inPlanes, in);
  if (got <= 0) return 0;
  return static_cast<unsigned>(outBytes * outChannels_ * got);
}

void FFMpegExternalAudioStream::clean_swr() {
  if (swr_) swr_free(&swr_);
}

void FFMpegExternalAudioStream::clean() {
  clean_swr();
  if (inited_) init_resample(outRate_, outChannels_, inRate_, inChannels_);
}

void FFMpegExternalAudioStream::close() {
  if (!valid_) return;
  valid_ = false;
  clean();
  clean_swr();
}
