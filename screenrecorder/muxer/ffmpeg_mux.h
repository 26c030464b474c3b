#pragma once
// The recording's file writer: one H.264/H.265 stream (its parameter sets as
// the codec configuration) and one audio stream in a container chosen by the
// path (MP4, Matroska, FLV ...). Timestamps in milliseconds are written
// strictly increasing per stream; ADTS AAC is turned into raw AAC for
// containers with global headers.
#include <cstdint>

struct AVBSFContext;
struct AVCodecContext;
struct AVFormatContext;
struct AVStream;

class cclass_ffmpeg_mux {
 public:
  // Bytes of parameter sets the writer keeps.
  static constexpr int kMaxParameterSets = 256;

  cclass_ffmpeg_mux() = default;
  ~cclass_ffmpeg_mux();
  cclass_ffmpeg_mux(const cclass_ffmpeg_mux&) = delete;
  cclass_ffmpeg_mux& operator=(const cclass_ffmpeg_mux&) = delete;

  bool init_output(const char* path, int width, int height, int frameRate, int videoCodecId, int pixelFormat,
                   int videoBitrate, const uint8_t* parameterSets, int parameterSetsLength, int channels,
                   int sampleFormat, int sampleRate, int audioCodecId, int frameSize, int audioBitrate);
  void uinit_output();
  bool write_output(const uint8_t* video, int videoLength, int64_t videoPts, int64_t videoDts, int key,
                    const uint8_t* audio, int audioLength, int64_t audioPts, int64_t audioDts);

  int64_t audioWritten() const { return audioOk_; }
  int64_t videoWritten() const { return videoOk_; }

 private:
  bool audio_support();
  bool video_support();
  void writePacket(bool isAudio, const uint8_t* data, int length, int64_t pts, int64_t dts, int key);

  AVFormatContext* out_ = nullptr;
  AVStream* audioStream_ = nullptr;
  AVStream* videoStream_ = nullptr;
  AVCodecContext* audioDesc_ = nullptr;
  AVCodecContext* videoDesc_ = nullptr;
  bool headerWritten_ = false;
  bool fileOpened_ = false;
  bool networkUp_ = false;
  int width_ = 0, height_ = 0, frameRate_ = 0, videoCodecId_ = 0, pixelFormat_ = 0, videoBitrate_ = 0;
  uint8_t parameterSets_[kMaxParameterSets] = {};
  int parameterSetsLength_ = 0;
  int channels_ = 0, sampleFormat_ = 0, sampleRate_ = 0, audioCodecId_ = 0, frameSize_ = 0, audioBitrate_ = 0;
  AVBSFContext* adtsToAsc_ = nullptr;
  int64_t lastPts_[2] = {-1, -1};  // [0] audio, [1] video, in the stream's time base
  int64_t lastDts_[2] = {-1, -1};
  int64_t lastMsPts_[2] = {-1, -1};
  int64_t lastMsDts_[2] = {-1, -1};
  int64_t audioOk_ = 0, videoOk_ = 0, audioFailed_ = 0, videoFailed_ = 0;
};

// One writer per file, as the recording writer uses them. The audio codec
// is always AAC.
cclass_ffmpeg_mux* ffmpeg_mux_open(const char* path, int width, int height, int frameRate, int videoCodecId,
                                   int pixelFormat, int videoBitrate, const uint8_t* parameterSets,
                                   int parameterSetsLength, int channels, int sampleFormat, int sampleRate,
                                   int audioCodecId, int frameSize, int audioBitrate);
void ffmpeg_mux_close(cclass_ffmpeg_mux* mux);
bool ffmpeg_mux_write(cclass_ffmpeg_mux* mux, const uint8_t* video, int videoLength, int64_t videoPts,
                      int64_t videoDts, int key, const uint8_t* audio, int audioLength, int64_t audioPts,
                      int64_t audioDts);
