#pragma once
// Stream muxing as the library exports it: audio and video format values,
// the abstract muxer, and its factory. Sample formats, pixel formats and
// codec ids are FFmpeg's numbers (1 = signed 16-bit interleaved samples,
// 0 = planar YUV 4:2:0, 86018 = AAC, 27 = H.264).
#include <cstdint>
#include <memory>
#include <string>

#include "zrmsdwan/utils/hx_export.h"

class HX_EXPORT AudioFormat {
 public:
  AudioFormat() = default;
  // Signed 16-bit samples.
  AudioFormat(int channels, int sampleRate);
  AudioFormat(int sampleFormat, int channels, int sampleRate);

  // Both keep the frame size.
  void Reset(int channels, int sampleRate);
  void Reset(int sampleFormat, int channels, int sampleRate);
  bool IsValid() const;

  int format() const { return format_; }
  uint64_t channel_layout() const { return channelLayout_; }
  int sample_rate() const { return sampleRate_; }
  // Bytes of one sample of every channel (2 for mono 16-bit), not bits.
  int bits_per_sample() const { return bytesPerFrame_; }
  int channels() const { return channels_; }
  int frame_size() const { return frameSize_; }
  void SetFrameSize(int samples) { frameSize_ = samples; }

 private:
  int32_t format_ = 0;
  uint64_t channelLayout_ = 0;
  int32_t sampleRate_ = 0;
  int32_t bytesPerFrame_ = 0;
  int32_t channels_ = 0;
  int32_t frameSize_ = 0;
};

class HX_EXPORT VideoFormat {
 public:
  VideoFormat() = default;
  VideoFormat(int format, int width, int height, int fps);
  void Reset(int format, int width, int height, int fps);
  // Pixel format 0..192, sides 1..8192, 1..60 frames per second.
  bool IsValid() const;

  int format() const { return format_; }
  int width() const { return width_; }
  int height() const { return height_; }
  int fps() const { return fps_; }

 private:
  int32_t format_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t fps_ = 0;
};

// Writes audio and video to one output (an RTMP address or a file path).
// Times are milliseconds. Raw input is encoded by the muxer; encoded input is
// queued as it is.
class HX_EXPORT Muxer {
 public:
  virtual ~Muxer() = default;
  virtual bool isOpen() = 0;
  virtual const char* getUrl() = 0;
  // False for a null or empty URL.
  virtual bool setUrl(const char* url) = 0;
  virtual AudioFormat& getAudioFormat() = 0;
  virtual bool setAudioFormat(AudioFormat format) = 0;
  virtual VideoFormat& getVideoFormat() = 0;
  virtual bool setVideoFormat(VideoFormat format) = 0;
  virtual int getAudioCodecId() = 0;
  virtual bool setAudioCodecId(int id) = 0;
  virtual int getVideoCodecId() = 0;
  virtual bool setVideoCodecId(int id) = 0;
  virtual int getAudioBitrate() = 0;
  virtual bool setAudioBitrate(int bitrate) = 0;
  virtual int getVideoBitrate() = 0;
  virtual bool setVideoBitrate(int bitrate) = 0;
  // False when already open or when the output cannot be opened.
  virtual bool Start() = 0;
  virtual void Stop() = 0;
  virtual bool writeAudioSamples(const uint8_t* data, int length, int64_t timeMs) = 0;
  virtual bool writeVideoImage(const uint8_t* data, int length, int64_t timeMs) = 0;
  virtual bool WriteAudio(const uint8_t* data, int length, int64_t timeMs) = 0;
  // flags: FFmpeg packet flags, 1 = key frame.
  virtual bool WriteVideo(const uint8_t* data, int length, int64_t timeMs, int flags) = 0;
  virtual void Test(std::string url) = 0;
};

// A live push object with its default settings.
HX_EXPORT std::shared_ptr<Muxer> CreateMuxer();

// Nothing implements or calls these three; they are part of the exported set.
class HX_EXPORT MuxerCallback {
 public:
  MuxerCallback() = default;
  MuxerCallback(const MuxerCallback&) = default;
  MuxerCallback& operator=(const MuxerCallback&) = default;
  virtual ~MuxerCallback() = default;
  virtual void onMuxerOpened(Muxer* muxer) = 0;
  virtual void onMuxerClosed(Muxer* muxer) = 0;
  virtual void onMuxerError(Muxer* muxer, int code) = 0;
};

class DemuxerCallback;

class HX_EXPORT Demuxer {
 public:
  Demuxer() = default;
  Demuxer(const Demuxer&) = default;
  Demuxer& operator=(const Demuxer&) = default;
  virtual ~Demuxer() = default;
  virtual bool Open(const char* url) = 0;
  virtual void Close() = 0;
  virtual bool Read() = 0;
  virtual void setCallback(DemuxerCallback* callback) = 0;
};

class HX_EXPORT DemuxerCallback {
 public:
  DemuxerCallback() = default;
  DemuxerCallback(const DemuxerCallback&) = default;
  DemuxerCallback& operator=(const DemuxerCallback&) = default;
  virtual ~DemuxerCallback() = default;
};
