#pragma once
// The stream muxer: opens an FFmpeg output for an RTMP address (FLV) or a
// file path (container from the name), keeps an encoder per stream, and puts
// every packet, encoded here or elsewhere, into a queue that the owner's
// writer thread drains to the output.
//
// Only the queue is locked. The streams and the output context are replaced
// by Start and freed by Stop; producers must not run during either, which the
// owner's thread order guarantees.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "livebroadcast/livebroadcast/muxer.h"
#include "zrmsdwan/utils/shared_const_buffer.h"

struct AVFormatContext;
struct AVPacket;
struct AVStream;
struct AVCodecContext;
struct AVFrame;
struct SwsContext;
struct SwrContext;

struct MuxerStream {
  ~MuxerStream();
  AVStream* stream = nullptr;          // owned by the output context
  AVCodecContext* encoder = nullptr;
  SwsContext* imageConverter = nullptr;  // video, input format differs
  SwrContext* sampleConverter = nullptr; // audio, input format differs
  AVFrame* frame = nullptr;              // encoder format and size
  AVFrame* input = nullptr;              // input format
  int64_t lastMs = 0;
  int64_t lastPts = 0;  // lastMs in the encoder's time base
};

// Owned packets in arrival order; a null entry is a wake-up without packet.
class MuxerPacketQueue {
 public:
  ~MuxerPacketQueue();
  void Push(AVPacket* packet);
  // Waits until an entry is there and takes it (possibly null).
  AVPacket* Pop();
  // Takes the first entry when there is one.
  bool TryPop(AVPacket*& out);
  // Approximate, read without the lock.
  size_t size() const { return count_.load(std::memory_order_relaxed); }
  void Clear();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<AVPacket*> queue_;  // mutex_
  std::atomic<size_t> count_{0};
};

class MuxerImpl : public Muxer {
 public:
  MuxerImpl();
  ~MuxerImpl() override;
  MuxerImpl(const MuxerImpl&) = delete;
  MuxerImpl& operator=(const MuxerImpl&) = delete;

  bool isOpen() override { return started_.load(); }
  // Not to be used while another thread may set the URL: url() is.
  const char* getUrl() override { return url_.c_str(); }
  std::string url() const;
  bool setUrl(const char* url) override;
  AudioFormat& getAudioFormat() override { return audioFormat_; }
  bool setAudioFormat(AudioFormat format) override;
  VideoFormat& getVideoFormat() override { return videoFormat_; }
  bool setVideoFormat(VideoFormat format) override;
  int getAudioCodecId() override { return audioCodecId_; }
  bool setAudioCodecId(int id) override;
  int getVideoCodecId() override { return videoCodecId_; }
  bool setVideoCodecId(int id) override;
  int getAudioBitrate() override { return audioBitrate_; }
  bool setAudioBitrate(int bitrate) override;
  int getVideoBitrate() override { return videoBitrate_; }
  bool setVideoBitrate(int bitrate) override;
  bool Start() override;
  void Stop() override;
  bool writeAudioSamples(const uint8_t* data, int length, int64_t timeMs) override;
  bool writeVideoImage(const uint8_t* data, int length, int64_t timeMs) override;
  bool WriteAudio(const uint8_t* data, int length, int64_t timeMs) override;
  bool WriteVideo(const uint8_t* data, int length, int64_t timeMs, int flags) override;
  void Test(std::string) override {}

  bool Open();
  // Keeps the parameter sets of an encoded key frame for the video encoder
  // of the next Open; true at once while started.
  bool captureParameterSets(const shared_const_buffer& keyFrame, int length);
  bool hasParameterSets() const;
  // Frees every queued packet and the parameter-set copy.
  void ClearPacketQueue();

  // For the writer thread.
  MuxerPacketQueue& packetQueue() { return queue_; }
  // Writes one queued packet to the output and frees it: its times go from
  // the encoder's time base to the stream's. *isVideo and *ms (the packet
  // time in milliseconds) are set when the packet had a stream. Returns
  // FFmpeg's result; 1 for a packet that was skipped (no data, no stream).
  int writeQueuedPacket(AVPacket* packet, bool* isVideo, int64_t* ms);
  // 0 to 3 from the queue length the last accepted WriteVideo found.
  int backlogLevel() const { return backlog_.load(); }
  void clearStarted() { started_.store(false); }
  // The URL as logs may show it: scheme, host and application, never the
  // stream key.
  static std::string redactUrl(const std::string& url);
  // The container Open picks for a URL ("flv" for RTMP, else empty: from
  // the name).
  static std::string containerFor(const std::string& url);

 private:
  bool addAudioStream(AVFormatContext* oc, std::unique_ptr<MuxerStream>& out);
  bool addVideoStream(AVFormatContext* oc, std::unique_ptr<MuxerStream>& out);
  bool openAudioEncoder(MuxerStream& s);
  bool openVideoEncoder(MuxerStream& s);
  bool WriteFrame(MuxerStream& s, AVFrame* frame, const char* caller);
  bool queueEncoded(MuxerStream* s, const uint8_t* data, int length, int64_t timeMs, int flags, bool video);
  void closeOutput();

  mutable std::mutex urlLock_;
  std::string url_;  // urlLock_ for writers and url()
  AudioFormat audioFormat_;
  VideoFormat videoFormat_;
  int audioCodecId_ = 0;
  int videoCodecId_ = 0;
  int audioBitrate_ = 0;
  int videoBitrate_ = 0;

  AVFormatContext* output_ = nullptr;
  std::unique_ptr<MuxerStream> audio_;
  std::unique_ptr<MuxerStream> video_;
  MuxerPacketQueue queue_;
  mutable std::mutex paramLock_;
  std::vector<uint8_t> parameterSets_;  // paramLock_
  std::atomic<bool> started_{false};
  std::atomic<int> backlog_{0};
};
