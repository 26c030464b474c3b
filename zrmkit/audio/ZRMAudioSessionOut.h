#pragma once
// Send side of the audio engine. The engine hands every captured buffer to
// processNewAudioCaptureData on the capture thread; the session checks and
// repairs the capture timestamp, queues the PCM, cuts whole frames, runs the
// filter chain (echo canceller first), applies mute and the start-up
// silence, tracks voice activity and level, stamps the level into the frame
// context, encodes with Opus and hands each payload with a sequence id (from
// 1, wrapping through 0) to its delegate.
//
//   auto out = ZRMAudioSessionOut::init(48000, 20);
//   out->setDelegate(engine);
//   out->addFilter(aec);
//   out->processNewAudioCaptureData(buf, ctx);   // capture thread
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "zrmkit/audio/HXAudioCodecMetrix.h"
#include "zrmkit/audio/HXAudioDevice.h"
#include "zrmkit/audio/ZRMAudioFilter.h"
#include "zrmkit/audio/ZRMAudioFrameContext.h"
#include "zrmkit/audio/ZRMAudioRecorderDelegate.h"
#include "zrmkit/audio/ZRMOpus.h"
#include "zrmkit/audio/ZRMRingBuffer.h"
#include "zrmsdwan/utils/hx_export.h"
#include "zrmsdwan/utils/shared_const_buffer.h"

class ZRMCallQuality;

class HX_EXPORT ZRMAudioSessionOutDelegate {
 public:
  // One encoded frame; returns the number of datagrams sent (0: none yet).
  virtual int outputAudioData(shared_const_buffer payload, std::shared_ptr<ZRMAudioFrameContext> ctx,
                              short seqid) = 0;
  // Smoothed microphone level, every 200 ms of audio.
  virtual void reportAudioVolumeOfSelf(int level) = 0;
  virtual ~ZRMAudioSessionOutDelegate() = default;
};

class HX_EXPORT ZRMAudioSessionOut {
 public:
  static std::shared_ptr<ZRMAudioSessionOut> init(int sampleRate, int frameMs);
  ~ZRMAudioSessionOut();
  ZRMAudioSessionOut(const ZRMAudioSessionOut&) = delete;
  ZRMAudioSessionOut& operator=(const ZRMAudioSessionOut&) = delete;

  void setDelegate(std::shared_ptr<ZRMAudioSessionOutDelegate> d) { std::atomic_store(&delegate, std::move(d)); }
  void setRecorderTap(std::shared_ptr<ZRMAudioRecorderDelegate> r) { std::atomic_store(&recorderTap, std::move(r)); }
  void setCallQuality(std::shared_ptr<ZRMCallQuality> q) { std::atomic_store(&callQuality, std::move(q)); }

  // Echo cancellers (type 4) go to the front, other filters to the back.
  void addFilter(std::shared_ptr<ZRMAudioFilterProtocol> filter);
  void removeFilter(const std::shared_ptr<ZRMAudioFilterProtocol>& filter);
  // False when oldFilter is not in the chain.
  bool replaceFilter(const std::shared_ptr<ZRMAudioFilterProtocol>& oldFilter,
                     std::shared_ptr<ZRMAudioFilterProtocol> newFilter);
  int hasFilter(const std::shared_ptr<ZRMAudioFilterProtocol>& filter);

  // False only when the capture timestamp lay more than 800 ms in the past
  // and could not be repaired.
  bool processNewAudioCaptureData(HXAudioBuffer& buf, std::shared_ptr<ZRMAudioFrameContext> ctx);

  void setAudioQuality(int q);
  int getAudioQuality();
  void setMusicMode(bool music);
  bool isMusicMode();
  short getCurrentSeqid() const { return static_cast<short>(seqid.load()); }
  void cleanInputTimestamp();

  void setMuted(bool m) { muted = m; }
  bool isMuted() const { return muted; }
  void setSilenceSuppression(bool on, float keepAliveMs) {
    silenceKeepAliveMs = keepAliveMs;
    silenceSuppression = on;
  }
  int isVadActive() const { return vadActive.load(); }
  float getSmoothedSpeechProbability() const { return smoothedSpeechProbability.load(); }
  int getSelfVolume() const { return selfVolume.load(); }
  int getSentDurationMs() const { return sentDurationMs.load(); }
  std::shared_ptr<HXAudioCodecMetrix> bitrateMetrix() const { return encodeBitrate; }

  // Level 0..15 of a mean absolute amplitude.
  static int levelOf(int meanAmplitude);

  // Test seam: the wall clock (ms since 1970) the timestamp checks use.
  void setClockForTest(std::function<int64_t()> clock) { nowMs = std::move(clock); }

 private:
  ZRMAudioSessionOut(int sampleRate, int frameMs);
  int64_t checkTimestamp(int64_t ts, int64_t now, int bufMs, bool& result);
  std::function<int64_t()> nowMs;

  // --- passed in ---
  std::shared_ptr<ZRMAudioSessionOutDelegate> delegate;  // atomic_load/store
  std::shared_ptr<ZRMAudioRecorderDelegate> recorderTap;  // atomic_load/store
  std::shared_ptr<ZRMCallQuality> callQuality;            // atomic_load/store

  // --- owned ---
  std::list<std::shared_ptr<ZRMAudioFilterProtocol>> filters;  // filterLock
  std::recursive_mutex filterLock;
  std::shared_ptr<ZRMRingBuffer> captureRing;  // capture thread
  std::shared_ptr<ZRMOpus> encoder;            // encoderLock
  std::mutex encoderLock;
  std::shared_ptr<HXAudioCodecMetrix> encodeBitrate;

  // --- state ---
  std::atomic<bool> muted{false};
  std::atomic<bool> silenceSuppression{false};
  std::atomic<float> silenceKeepAliveMs{1.0f};
  std::atomic<int> selfVolume{0};
  int volumeFrameCount = 0;  // capture thread
  std::atomic<int> sentDurationMs{0};
  std::atomic<int> vadActive{0};
  float speechProbability = 1.0f;  // capture thread
  std::atomic<float> smoothedSpeechProbability{0};
  int lastOutputResult = -1;  // capture thread
  int64_t lastSendTime = 0;   // capture thread; server-synchronised clock
  std::atomic<uint16_t> seqid{0};
  const int sampleRate;
  // Cleared by cleanInputTimestamp from another thread; the capture thread
  // owns them otherwise.
  std::atomic<int64_t> lastInputTimestamp{0};
  std::atomic<int64_t> nextFrameTimestamp{0};
};
