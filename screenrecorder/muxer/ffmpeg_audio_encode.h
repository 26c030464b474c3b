#pragma once
// AAC (or another FFmpeg audio codec) from PCM calls of any size: the PCM is
// converted when the encoder wants another format, queued in a FIFO and
// encoded one encoder frame per call; AAC packets leave with an ADTS header.
#include <cstdint>
#include <memory>
#include <vector>

#include "screenrecorder/muxer/ffmpeg_audio_fifo.h"
#include "screenrecorder/muxer/fmpeg_pcm_resample.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

class cclass_ffmpeg_audio_encode {
 public:
  // Bytes of (converted) PCM one call may bring.
  static constexpr int kScratchBytes = 16384;

  cclass_ffmpeg_audio_encode() = default;
  ~cclass_ffmpeg_audio_encode();
  cclass_ffmpeg_audio_encode(const cclass_ffmpeg_audio_encode&) = delete;
  cclass_ffmpeg_audio_encode& operator=(const cclass_ffmpeg_audio_encode&) = delete;

  // sampleFormat: in the requested format, out the format the encoder uses.
  bool init_ffmpeg_audio_encode(int codecId, int sampleRate, int channels, int& sampleFormat, int frameSize,
                                int bitrate);
  void uninit_ffmpeg_audio_encode();
  // Queues the PCM and encodes at most one frame; true with a packet in out
  // (outLength in: capacity, out: bytes) stamped with pts and dts (ms).
  bool ffmpeg_audio_encode(const uint8_t* pcm, int length, int64_t& pts, int64_t& dts, int samples, uint8_t* out,
                           int& outLength);

  int codecId() const { return codecId_; }
  int channels() const { return channels_; }
  int sampleRate() const { return sampleRate_; }
  int sampleFormat() const { return sampleFormat_; }
  int frameSize() const { return frameSize_; }
  int bitrate() const { return bitrate_; }

 private:
  void refreshParameters();

  std::unique_ptr<cclass_ffmpeg_pcm_resample> resample_;
  cclass_ffmpeg_audio_fifo fifo_;
  double runningPts_ = -1.0;
  double runningDts_ = -1.0;
  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* pkt_ = nullptr;
  std::vector<uint8_t> scratch_ = std::vector<uint8_t>(kScratchBytes);
  int codecId_ = 86018;
  int channels_ = 2;
  int sampleRate_ = 48000;
  int sampleFormat_ = 1;
  int frameSize_ = 1024;
  int bitrate_ = 128000;
  // What the caller gives (before conversion).
  int inChannels_ = 1;
  int inFormat_ = 1;
};

// One wrapper per call, as the recording writer uses them.
cclass_ffmpeg_audio_encode* ffmpeg_audio_encoder_open(int codecId, int sampleRate, int channels, int& sampleFormat,
                                                      int frameSize, int bitrate);
void ffmpeg_audio_encoder_close(cclass_ffmpeg_audio_encode* encoder);
bool ffmpeg_audio_encoder_encode(cclass_ffmpeg_audio_encode* encoder, const uint8_t* pcm, int length, int64_t& pts,
                                 int64_t& dts, int samples, uint8_t* out, int& outLength);
