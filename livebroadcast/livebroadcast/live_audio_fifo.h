#pragma once
// A growing FIFO of samples over FFmpeg's audio FIFO: the live push cuts
// captured PCM into encoder frames with it.
#include <cstdint>

struct AVAudioFifo;

class live_audio_fifo {
 public:
  virtual ~live_audio_fifo() = default;  // the owner calls free_ffmpeg_audio_fifo first

  // Releases an earlier FIFO first; false (logged) when FFmpeg cannot make one.
  bool init_ffmpeg_audio_fifo(int channels, int sampleFormat, int capacity);
  // Grows to exactly the samples needed, then appends.
  bool ffmpeg_audio_fifo_write(void** planes, int samples);
  // False, keeping what is queued, while fewer than samples are queued.
  bool ffmpeg_audio_fifo_read(void** planes, int samples);
  void free_ffmpeg_audio_fifo();

  int size() const { return size_; }

 private:
  AVAudioFifo* fifo_ = nullptr;
  int size_ = 0;
  int channels_ = 2;
  int sampleFormat_ = 1;
  int capacity_ = 1024;
};
