#pragma once
// The local recording's writer: raw PCM and raw pictures in, one container
// file out. Audio is encoded to AAC here, video by the library's encoder;
// the file opens on the first encoded key frame that carries parameter sets,
// so every recording starts with a key frame at time 0 and audio before it
// is dropped. MP4 unless the path names another container (MKV, FLV).
//
//   auto w = ZRMMuxerAdapter::init();
//   w->setFilePath("/rec/class.mp4");
//   w->setVideoSize(1280, 720);
//   w->start();                          // prepares; 0 when ready
//   w->onVideoFrameReady(image, ctx);    // any thread
//   w->onAudioFrameReady(pcm, ms);       // 16-bit PCM, frame-size samples
//   w->stop();                           // trailer written, file closed
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ffmpeg_native/HXVideoCodecTypes.h"
#include "ffmpeg_native/HXVideoImageBuffer.h"
#include "zrmkit/video/ZRMVideoEncoder.h"
#include "zrmkit/video/ZRMVideoFrameContext.h"
#include "zrmsdwan/utils/hx_export.h"
#include "zrmsdwan/utils/shared_const_buffer.h"

class cclass_ffmpeg_mux;
class cclass_ffmpeg_audio_encode;

class HX_EXPORT ZRMMuxerAdapter {
 public:
  // prepare: 0 ready (or already), -2 no size or no path, -4 no audio
  // encoder, -5 no video encoder.
  virtual int prepare() = 0;
  // Prepares when needed and accepts frames; the result of that prepare.
  virtual int start() = 0;
  virtual void stop() = 0;
  virtual bool isRunning() = 0;
  // The file has been opened.
  virtual bool isWriting() = 0;
  virtual void onAudioFrameReady(shared_const_buffer pcm, int64_t ptsMs) = 0;
  virtual void onVideoFrameReady(std::shared_ptr<HXVideoImageBuffer> image,
                                 std::shared_ptr<ZRMVideoFrameContext> context) = 0;
  virtual void setFilePath(const std::string& path) = 0;
  virtual std::string getFilePath() = 0;
  virtual void setAudioCodecId(int id) = 0;
  virtual int getAudioCodecId() = 0;
  virtual void setAudioSampleRate(int rate) = 0;
  virtual int getAudioSampleRate() = 0;
  virtual void setAudioChannels(int channels) = 0;
  virtual int getAudioChannels() = 0;
  virtual void setAudioFrameSize(int samples) = 0;
  virtual int getAudioFrameSize() = 0;
  virtual void setAudioBitrate(int bitrate) = 0;
  virtual int getAudioBitrate() = 0;
  virtual void setAudioSampleFormat(int format) = 0;
  virtual int getAudioSampleFormat() = 0;
  virtual void setGopSize(int frames) = 0;
  virtual int getGopSize() = 0;
  virtual void setVideoSize(int width, int height) = 0;
  virtual int getVideoWidth() = 0;
  virtual int getVideoHeight() = 0;
  virtual void setFrameRate(int fps) = 0;
  virtual int getFrameRate() = 0;
  virtual void setPixelFormat(int format) = 0;
  virtual int getPixelFormat() = 0;
  virtual void setVideoCodecCategory(int category) = 0;
  virtual int getVideoCodecCategory() = 0;
  virtual void setMaxBitrate(int bitrate) = 0;
  virtual int getMaxBitrate() = 0;
  virtual void setAverageBitrate(int bitrate) = 0;
  virtual int getAverageBitrate() = 0;

  static std::shared_ptr<ZRMMuxerAdapter> init();
  // Sets everything, in this order, and starts.
  static std::shared_ptr<ZRMMuxerAdapter> init(const std::string& path, int sampleRate, int sampleFormat,
                                               int channels, int frameSize, int audioBitrate, int width, int height,
                                               int pixelFormat, unsigned averageBitrate, unsigned maxBitrate,
                                               int frameRate, int gopSize, VideoCodecCategory category);

 protected:
  ~ZRMMuxerAdapter() = default;
};

class HX_EXPORT ZRMMuxer : public ZRMMuxerAdapter,
                           public ZRMVideoEncoderDelegate,
                           public std::enable_shared_from_this<ZRMMuxer> {
 public:
  // Bytes of PCM one audio call may bring, and the room for one AAC packet.
  static constexpr int kMaxPcmBytes = 16384;
  static constexpr int kAacPacketBytes = 1024;

  ZRMMuxer();
  ~ZRMMuxer() override;

  int prepare() override;
  int start() override;
  void stop() override;
  bool isRunning() override { return running_.load(); }
  bool isWriting() override { return writing_.load(); }
  void onAudioFrameReady(shared_const_buffer pcm, int64_t ptsMs) override;
  void onVideoFrameReady(std::shared_ptr<HXVideoImageBuffer> image,
                         std::shared_ptr<ZRMVideoFrameContext> context) override;
  void setFilePath(const std::string& path) override;
  std::string getFilePath() override;
  void setAudioCodecId(int id) override { audioCodecId_ = id; }
  int getAudioCodecId() override { return audioCodecId_; }
  void setAudioSampleRate(int rate) override { sampleRate_ = rate; }
  int getAudioSampleRate() override { return sampleRate_; }
  void setAudioChannels(int channels) override { channels_ = channels; }
  int getAudioChannels() override { return channels_; }
  void setAudioFrameSize(int samples) override { frameSize_ = samples; }
  int getAudioFrameSize() override { return frameSize_; }
  void setAudioBitrate(int bitrate) override { audioBitrate_ = bitrate; }
  int getAudioBitrate() override { return audioBitrate_; }
  void setAudioSampleFormat(int format) override { sampleFormat_ = format; }
  int getAudioSampleFormat() override { return sampleFormat_; }
  void setGopSize(int frames) override { gopSize_ = frames; }
  int getGopSize() override { return gopSize_; }
  void setVideoSize(int width, int height) override {
    width_ = width;
    height_ = height;
  }
  int getVideoWidth() override { return width_; }
  int getVideoHeight() override { return height_; }
  void setFrameRate(int fps) override { frameRate_ = fps; }
  int getFrameRate() override { return frameRate_; }
  void setPixelFormat(int format) override { pixelFormat_ = format; }
  int getPixelFormat() override { return pixelFormat_; }
  void setVideoCodecCategory(int category) override { codecCategory_ = category; }
  int getVideoCodecCategory() override { return codecCategory_; }
  void setMaxBitrate(int bitrate) override { maxBitrate_ = bitrate; }
  int getMaxBitrate() override { return maxBitrate_; }
  void setAverageBitrate(int bitrate) override { averageBitrate_ = bitrate; }
  int getAverageBitrate() override { return averageBitrate_; }

  // --- ZRMVideoEncoderDelegate (encoder thread) ---
  void encodeOutput(shared_const_buffer data, std::shared_ptr<ZRMVideoFrameContext> context, int64_t pts,
                    int64_t dts) override;
  void onVideoFormatChange(std::shared_ptr<ZRMVideoFormat>) override {}

  // The video encoder while prepared (tests read its settings).
  std::shared_ptr<ZRMVideoEncoder> videoEncoder();

 private:
  int initMuxSession();
  // Audio encoder, file writer and parameter sets go (lock_ held).
  void releaseSession();
  void closeWriter();
  void stopLocked();

  std::atomic<bool> running_{false};
  std::atomic<bool> prepared_{false};
  std::atomic<bool> writing_{false};
  int64_t baseMs_ = -1;  // lock_
  std::string path_;     // lock_
  std::recursive_mutex lock_;
  cclass_ffmpeg_mux* mux_ = nullptr;                  // lock_
  cclass_ffmpeg_audio_encode* audioEncoder_ = nullptr;  // lock_
  std::atomic<int> audioCodecId_{86018};
  std::atomic<int> sampleRate_{44100};
  std::atomic<int> channels_{1};
  std::atomic<int> frameSize_{1024};
  std::atomic<int> audioBitrate_{128000};
  std::atomic<int> sampleFormat_{1};
  std::atomic<int> codecCategory_{0};
  std::atomic<int> width_{1920};
  std::atomic<int> height_{1080};
  std::atomic<int> pixelFormat_{0};
  std::atomic<int> averageBitrate_{400000};
  std::atomic<int> maxBitrate_{400000};
  std::atomic<int> frameRate_{25};
  std::atomic<int> gopSize_{120};
  std::vector<uint8_t> parameterSets_;         // lock_
  std::shared_ptr<ZRMVideoEncoder> encoder_;   // atomic load/store
  std::atomic<uint64_t> framesIn_{0};
  std::atomic<uint64_t> framesOut_{0};
};
