#include "screenrecorder/muxer/ffmpeg_audio_fifo.h"

#include "zrmsdwan/utils/fn_log.h"

cclass_ffmpeg_audio_fifo::~cclass_ffmpeg_audio_fifo() { uninit_ffmpeg_audio_fifo(); }

bool cclass_ffmpeg_audio_fifo::init_ffmpeg_audio_fifo(int channels, int sampleFormat, int initialSamples) {
  uninit_ffmpeg_audio_fifo();
  channels_ = channels;
  sampleFormat_ = sampleFormat;
  initial_ = initialSamples;
  fifo_ = av_audio_fifo_alloc(static_cast<AVSampleFormat>(sampleFormat), channels, initialSamples > 0 ? initialSamples : 1);
  if (!fifo_) {
    HXLOGE("av_audio_fifo_alloc error");
    return false;
  }
  samples_ = 0;
  return true;
}

void cclass_ffmpeg_audio_fifo::uninit_ffmpeg_audio_fifo() {
  if (fifo_) av_audio_fifo_free(fifo_);
  fifo_ = nullptr;
  samples_ = 0;
}

bool cclass_ffmpeg_audio_fifo::ffmpeg_audio_fifo_write(void** data, int samples) {
  if (!fifo_ || samples <= 0) return false;
  if (av_audio_fifo_realloc(fifo_, av_audio_fifo_size(fifo_) + samples) < 0) {
    HXLOGE("error av_audio_fifo_realloc");
    return false;
  }
  if (av_audio_fifo_write(fifo_, data, samples) < samples) {
    HXLOGE("error av_audio_fifo_write");
    return false;
  }
  samples_ = av_audio_fifo_size(fifo_);
  return true;
}

bool cclass_ffmpeg_audio_fifo::ffmpeg_audio_fifo_read(void** data, int samples) {
  if (!fifo_ || av_audio_fifo_size(fifo_) < samples) return false;
  if (av_audio_fifo_read(fifo_, data, samples) < samples) {
    HXLOGE("error av_audio_fifo_read");
    return false;
  }
  samples_ = av_audio_fifo_size(fifo_);
  return true;
}
