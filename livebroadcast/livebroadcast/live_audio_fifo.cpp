#include "livebroadcast/livebroadcast/live_audio_fifo.h"

extern "C" {
#include <libavutil/audio_fifo.h>
}

#include "zrmsdwan/utils/fn_log.h"

bool live_audio_fifo::init_ffmpeg_audio_fifo(int channels, int sampleFormat, int capacity) {
  free_ffmpeg_audio_fifo();
  channels_ = channels;
  sampleFormat_ = sampleFormat;
  capacity_ = capacity;
  fifo_ = av_audio_fifo_alloc(static_cast<AVSampleFormat>(sampleFormat), channels, capacity);
  if (!fifo_) {
    HXLOGE("av_audio_fifo_alloc error\n");
    size_ = 0;
    return false;
  }
  size_ = av_audio_fifo_size(fifo_);
  return true;
}

bool live_audio_fifo::ffmpeg_audio_fifo_write(void** planes, int samples) {
  if (!fifo_ || !planes || samples <= 0) {
    HXLOGE("error av_audio_fifo_write\n");
    return false;
  }
  size_ = av_audio_fifo_size(fifo_);
  if (av_audio_fifo_realloc(fifo_, size_ + samples) < 0) {
    HXLOGE("error av_audio_fifo_realloc\n");
    return false;
  }
  if (av_audio_fifo_write(fifo_, planes, samples) <= 0) {
    HXLOGE("error av_audio_fifo_write\n");
    return false;
  }
  size_ = av_audio_fifo_size(fifo_);
  return true;
}

bool live_audio_fifo::ffmpeg_audio_fifo_read(void** planes, int samples) {
  if (!fifo_ || !planes || samples <= 0) return false;
  size_ = av_audio_fifo_size(fifo_);
  if (size_ < samples) return false;
  if (av_audio_fifo_read(fifo_, planes, samples) != samples) {
    HXLOGE("error av_audio_fifo_read\n");
    return false;
  }
  size_ = av_audio_fifo_size(fifo_);
  return true;
}

void live_audio_fifo::free_ffmpeg_audio_fifo() {
  if (fifo_) av_audio_fifo_free(fifo_);
  fifo_ = nullptr;
  size_ = 0;
}
