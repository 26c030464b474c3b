#include "screenrecorder/muxer/fmpeg_pcm_resample.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>

#include "zrmsdwan/utils/fn_log.h"

cclass_ffmpeg_pcm_resample::~cclass_ffmpeg_pcm_resample() { uninit_ffmpeg_resample(); }

bool cclass_ffmpeg_pcm_resample::init_ffmpeg_resample(int inChannels, int inRate, int inFormat, int outChannels,
                                                      int outRate, int outFormat) {
  uninit_ffmpeg_resample();
  if (inChannels < 1 || outChannels < 1 || inRate < 1 || outRate < 1) {
    HXLOGE("Could not allocate resampler context");
    return false;
  }
  AVChannelLayout inLayout, outLayout;
  av_channel_layout_default(&inLayout, inChannels);
  av_channel_layout_default(&outLayout, outChannels);
  const int rc = swr_alloc_set_opts2(&swr_, &outLayout, static_cast<AVSampleFormat>(outFormat), outRate, &inLayout,
                                     static_cast<AVSampleFormat>(inFormat), inRate, 0, nullptr);
  av_channel_layout_uninit(&inLayout);
  av_channel_layout_uninit(&outLayout);
  if (rc < 0 || !swr_) {
    HXLOGE("Could not allocate resampler context");
    return false;
  }
  if (swr_init(swr_) < 0) {
    HXLOGE("Failed to initialize the resampling context");
    uninit_ffmpeg_resample();
    return false;
  }
  inChannels_ = inChannels;
  inRate_ = inRate;
  inFormat_ = inFormat;
  outChannels_ = outChannels;
  outRate_ = outRate;
  outFormat_ = outFormat;
  return true;
}

void cclass_ffmpeg_pcm_resample::uninit_ffmpeg_resample() {
  if (swr_) swr_free(&swr_);
  swr_ = nullptr;
}

bool cclass_ffmpeg_pcm_resample::ffmpeg_resample(const uint8_t* in, int inSamples, uint8_t* out, int capacity,
                                                 int& outBytes, int& outSamples) {
  outBytes = 0;
  outSamples = 0;
  if (!swr_ || !in || inSamples <= 0 || inSamples > kMaxSamples) return false;
  if (outChannels_ != 1 && outChannels_ != 2) {
    HXLOGE("error ffmpeg_resample m_out_channels : %d", outChannels_);
    return false;
  }
  const int wanted =
      static_cast<int>(av_rescale_rnd(inSamples, outRate_, inRate_, AV_ROUND_UP));
  if (wanted > kMaxSamples) return false;
  const int outBytesAll = av_samples_get_buffer_size(nullptr, outChannels_, wanted, static_cast<AVSampleFormat>(outFormat_), 1);
  if (outBytesAll <= 0 || outBytesAll > capacity) return false;

  const uint8_t* inPlanes[8] = {};
  const int inBytes = av_samples_get_buffer_size(nullptr, inChannels_, inSamples, static_cast<AVSampleFormat>(inFormat_), 1);
  if (inBytes <= 0) {
    HXLOGE("ffmpeg_resample::avcodec_fill_audio_frame error");
    return false;
  }
  const bool inPlanar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(inFormat_));
  for (int c = 0; c < (inPlanar ? inChannels_ : 1) && c < 8; ++c) inPlanes[c] = in + c * (inBytes / (inPlanar ? inChannels_ : 1));

  // The output planes, one after the other, each sized for `wanted` samples.
  uint8_t* outPlanes[8] = {};
  const bool outPlanar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(outFormat_));
  const int planes = outPlanar ? outChannels_ : 1;
  const int planeBytes = outBytesAll / planes;
  for (int c = 0; c < planes; ++c) outPlanes[c] = out + c * planeBytes;
  const int got = swr_convert(swr_, outPlanes, wanted, inPlanes, inSamples);
  if (got < 0) return false;
  if (outPlanar && planes > 1 && got < wanted) {
    // Close the planes up so that they lie one after the other, got long.
    const int gotPlane = av_samples_get_buffer_size(nullptr, 1, got, static_cast<AVSampleFormat>(outFormat_), 1);
    for (int c = 1; c < planes; ++c) std::copy(outPlanes[c], outPlanes[c] + gotPlane, out + c * gotPlane);
  }
  outSamples = got;
  outBytes = av_samples_get_buffer_size(nullptr, outChannels_, got, static_cast<AVSampleFormat>(outFormat_), 1);
  if (got == 0) outBytes = 0;
  return true;
}
