#pragma once
// A sample FIFO between the PCM calls of any length and the AAC encoder's
// fixed frames.
#include <cstdint>

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/samplefmt.h>
}

class cclass_ffmpeg_audio_fifo {
 public:
  cclass_ffmpeg_audio_fifo() = default;
  ~cclass_ffmpeg_audio_fifo();
  cclass_ffmpeg_audio_fifo(const cclass_ffmpeg_audio_fifo&) = delete;
  cclass_ffmpeg_audio_fifo& operator=(const cclass_ffmpeg_audio_fifo&) = delete;

  bool init_ffmpeg_audio_fifo(int channels, int sampleFormat, int initialSamples);
  void uninit_ffmpeg_audio_fifo();
  // Appends samples (planes as FFmpeg lays them out for the format).
  bool ffmpeg_audio_fifo_write(void** data, int samples);
  // Exactly samples out, or false (nothing read) when fewer are queued.
  bool ffmpeg_audio_fifo_read(void** data, int samples);
  int size() const { return fifo_ ? av_audio_fifo_size(fifo_) : 0; }

 private:
  AVAudioFifo* fifo_ = nullptr;
  int samples_ = 0;
  int channels_ = 2;
  int sampleFormat_ = AV_SAMPLE_FMT_S16;
  int initial_ = 1024;
};
