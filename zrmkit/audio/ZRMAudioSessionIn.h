#pragma once
// Receive side for one remote sender. The transport thread feeds every
// received frame (processReceiveAudioData); the playback path asks for PCM
// (requestDataOfSize). Frames wait in the sender's jitter buffer, are
// decoded with Opus into a PCM ring, a single lost frame is rebuilt from the
// next frame's FEC, gaps are concealed, and playback is shortened while the
// jitter buffer is over-full. Levels and stutter go to the call-quality
// object.
//
//   auto in = ZRMAudioSessionIn::init(48000, 20, uid, callQuality);
//   in->processReceiveAudioData(payload, ctx, seqid, uid);   // transport thread
//   shared_const_buffer pcm = in->requestDataOfSize(1920, threshold);
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "zrmkit/audio/HXAudioCodecMetrix.h"
#include "zrmkit/audio/ZRMAudioFrameContext.h"
#include "zrmkit/audio/ZRMJitterBuffer.h"
#include "zrmkit/audio/ZRMOpus.h"
#include "zrmkit/audio/ZRMRingBuffer.h"
#include "zrmsdwan/utils/hx_export.h"
#include "zrmsdwan/utils/shared_const_buffer.h"

class ZRMCallQuality;

class HX_EXPORT ZRMAudioSessionInDelegate {
 public:
  // Smoothed level of the sender's delivered audio, every 200 ms of audio.
  virtual void reportAudioVolume(int volume, int64_t senderUid) = 0;
  virtual ~ZRMAudioSessionInDelegate() = default;
};

class HX_EXPORT ZRMAudioSessionIn {
 public:
  static std::shared_ptr<ZRMAudioSessionIn> init(int sampleRate, int frameMs, int64_t senderUid,
                                                 std::shared_ptr<ZRMCallQuality> callQuality);
  ~ZRMAudioSessionIn();
  ZRMAudioSessionIn(const ZRMAudioSessionIn&) = delete;
  ZRMAudioSessionIn& operator=(const ZRMAudioSessionIn&) = delete;

  void setDelegate(std::shared_ptr<ZRMAudioSessionInDelegate> d) { std::atomic_store(&delegate, std::move(d)); }
  // Senders whose decimal id starts with 804 (robots) are never played.
  void setFrom(int64_t uid);

  void processReceiveAudioData(const shared_const_buffer& payload, std::shared_ptr<ZRMAudioFrameContext> ctx,
                               short seqid, int64_t from);
  // bytes of PCM for the mixer, or the shared empty buffer when the sender
  // is not played now (its audio still advances in real time).
  shared_const_buffer requestDataOfSize(int bytes, int levelThreshold);

  int getFrameMs() const { return decoder ? decoder->getFrameMs() : 0; }
  int getLossRate() const;
  void setJitterMode(int mode) { jitterBuffer->setMode(mode); }
  void setExtraForVideoDelay(int n) { jitterBuffer->setExtraForVideoDelay(n); }

  int64_t getSenderUid() const { return senderUid; }
  short getCurrentPlayingSeqid() const { return currentPlayingSeqid.load(); }
  void setAccepted(bool a) { accepted = a; }
  bool isAccepted() const { return accepted; }
  void setExcluded(bool e) { excluded = e; }
  bool isExcluded() const { return excluded; }
  int getRepeatFactor() const { return repeatFactor; }
  void setRepeatFactor(int f) { repeatFactor = f; }

  // --- inspection ---
  bool isRunning() const { return running.load() != 0; }
  int getIncomingLevel() const { return incomingLevel.load(); }
  int getOutputVolume() const { return outputVolume.load(); }
  int getReceivedMs() const { return receivedMs.load(); }
  int getRequestedMs() const { return requestedMs.load(); }
  int getStutterMs() const { return stutterMs.load(); }
  int getInactiveMs() const { return inactiveMs.load(); }
  std::shared_ptr<ZRMRingBuffer> getDecodeRing() const { return decodeRing; }
  std::shared_ptr<ZRMJitterBuffer> getJitterBuffer() const { return jitterBuffer; }

  static const int kLevelToAmplitude[16];

 private:
  ZRMAudioSessionIn(int sampleRate, int frameMs, int64_t senderUid, std::shared_ptr<ZRMCallQuality> callQuality);
  void putZeros(int samples);
  void reportUnit(int samples, int type);

  std::atomic<short> currentPlayingSeqid{0};
  std::shared_ptr<ZRMAudioSessionInDelegate> delegate;  // atomic_load/store
  std::atomic<int> incomingLevel{100};
  std::atomic<int> running{1};
  std::atomic<bool> accepted{true};
  std::atomic<int> repeatFactor{0};
  const std::shared_ptr<ZRMCallQuality> callQuality;
  std::shared_ptr<ZRMRingBuffer> decodeRing;
  std::shared_ptr<ZRMOpus> decoder;  // playback thread
  std::shared_ptr<ZRMJitterBuffer> jitterBuffer;
  int64_t senderUid = 0;
  std::atomic<int> outputVolume{0};
  int volumeFrameCount = 0;  // playback thread
  std::vector<int16_t> pcmScratch;  // playback thread: one decoded frame
  std::vector<int16_t> zeros;       // playback thread: silence, only ever grown
  std::atomic<bool> excluded{false};
  std::atomic<int> receivedMs{0};
  std::atomic<int> requestedMs{0};
  std::atomic<int> stutterMs{0};
  std::atomic<int> inactiveMs{0};
  const int sampleRate;
  std::shared_ptr<HXAudioCodecMetrix> decodeBitrate;
};
