#pragma once
// The audio of one call side: the device (through HXAudioDevice), the send
// session with its filter chain (echo canceller first, noise suppression),
// one receive session per sender, and the mixer that builds every playback
// buffer. The device calls the engine on its capture and playback threads,
// the transport hands it received frames and takes encoded ones, the call
// layer configures, starts and stops it and receives its volume reports on
// the dispatcher's main queue.
//
//   auto engine = ZRMAudioEngine::init();
//   engine->setDelegate(callManager);
//   engine->setTransportSession(transport);
//   engine->Start();
//   ...
//   engine->Stop();
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

#include "zrmkit/audio/HXAudioDevice.h"
#include "zrmkit/audio/HXExternalAudioStream.h"
#include "zrmkit/audio/ZRMAudioFilterAEC3.h"
#include "zrmkit/audio/ZRMAudioFilterRnnoise.h"
#include "zrmkit/audio/ZRMAudioRecorderDelegate.h"
#include "zrmkit/audio/ZRMAudioSessionIn.h"
#include "zrmkit/audio/ZRMAudioSessionOut.h"
#include "zrmsdwan/utils/hx_export.h"
#include "zrmsdwan/utils/shared_const_buffer.h"

class ZRMCallQuality;

// 1 one-to-one call, 2 multi-party call.
enum ZRMCallMode : int32_t { ZRMCallModeOneToOne = 1, ZRMCallModeMulti = 2 };

// Preferred frame length: 2 -> 5 ms, 1 -> 10 ms, 3 -> 20 ms.
enum ZRMCallAudioPreferredMode : int32_t {
  ZRMCallAudioPreferredMode10ms = 1,
  ZRMCallAudioPreferredMode5ms = 2,
  ZRMCallAudioPreferredMode20ms = 3,
};

struct HX_EXPORT HXDefAudioFilterConfig {
  bool aecEnabled = true;
  bool agcEnabled = false;
  float fixGain = 0.0f;
  int32_t denoiseLevel = 3;  // 0..3, -1 = no noise suppression
};

// Receiver of the engine's volume reports (the call manager).
class HX_EXPORT ZRMAudioEngineDelegate {
 public:
  virtual ~ZRMAudioEngineDelegate() = default;
  virtual void onAudioVolume(int volume, int64_t from) = 0;
  virtual void onSelfAudioVolume(int volume) = 0;
};

// What the engine needs of a call's media transport. The transport session
// is wrapped in one of these; tests use a fake.
class HX_EXPORT ZRMAudioEngineTransport {
 public:
  using Participants = std::shared_ptr<const std::unordered_map<int64_t, int32_t>>;
  virtual ~ZRMAudioEngineTransport() = default;
  // Datagrams sent for this frame (0 while nothing is ready).
  virtual int sendAudioData(const shared_const_buffer& payload, const shared_const_buffer& context,
                            uint16_t seqid) = 0;
  // Refreshes the transport's send estimates; the value is not used.
  virtual int32_t suggestedBitrate() = 0;
  virtual int32_t suggestedAudioBitrate() = 0;
  virtual void setAudioMuted(bool muted) = 0;
  virtual Participants activeParticipants() const = 0;
  virtual int64_t localUid() const = 0;
};

// Level meter for the microphone and speaker tests: reports a level 0..9 of
// the recent peak every interval + 1 buffers.
class HX_EXPORT ZRMAudioDeviceVolumeDelegate {
 public:
  ZRMAudioDeviceVolumeDelegate() = default;
  virtual ~ZRMAudioDeviceVolumeDelegate() = default;
  virtual void onVolume(int level) = 0;

  void init(int interval);
  void init(int a, int b);
  void setAudioFrameVolume(const char* pcm, int bytes);
  int getVolume() const { return peak; }
  static int levelOfPeak(int peak);

 private:
  int32_t counter = 0;
  int32_t peak = 0;
  int32_t interval = 10;
};

class HX_EXPORT ZRMAudioMixerDelegate {
 public:
  virtual ~ZRMAudioMixerDelegate() = default;
  virtual std::vector<shared_const_buffer> requestDataFromAudioInsOfSize(int len) = 0;
};

// Sums the sources of one playback buffer with clipping to +-32767.
class HX_EXPORT ZRMAudioMixer {
 public:
  explicit ZRMAudioMixer(std::weak_ptr<ZRMAudioMixerDelegate> d) : delegate(std::move(d)) {}
  virtual ~ZRMAudioMixer() = default;
  int requestData(char* data, int len);
  static void mix(const std::vector<shared_const_buffer>& sources, char* data, int len);

 private:
  std::weak_ptr<ZRMAudioMixerDelegate> delegate;
};

// Receives what another engine plays (its echo reaches this engine's microphone).
class HX_EXPORT ZRMExternalAudioFilter {
 public:
  virtual ~ZRMExternalAudioFilter() = default;
  virtual void onRecvExternalPlaybackbuffer(char* data, int len) = 0;
};

class HX_EXPORT ZRMAudioEngine : public ZRMAudioGraphDelegate,
                                 public ZRMAudioSessionOutDelegate,
                                 public ZRMAudioSessionInDelegate,
                                 public ZRMAudioMixerDelegate,
                                 public ZRMExternalAudioFilter,
                                 public std::enable_shared_from_this<ZRMAudioEngine> {
 public:
  static std::shared_ptr<ZRMAudioEngine> init();
  ~ZRMAudioEngine() override;
  ZRMAudioEngine(const ZRMAudioEngine&) = delete;
  ZRMAudioEngine& operator=(const ZRMAudioEngine&) = delete;

  // --- call layer -------------------------------------------------------------
  void setDelegate(std::shared_ptr<ZRMAudioEngineDelegate> d) { std::atomic_store(&delegate, std::move(d)); }
  void setTransportSession(std::shared_ptr<ZRMAudioEngineTransport> transport);
  virtual void setNetQuality(std::shared_ptr<ZRMCallQuality> quality);
  virtual bool PrepareAudioSession();
  virtual void CloseAudioSession();
  virtual void Start();
  virtual void Stop();
  void setMediaType(int32_t t) { mediaType = t; }
  int32_t getMediaType() const { return mediaType; }
  void setCallMode(ZRMCallMode m);
  ZRMCallMode getCallMode() const { return static_cast<ZRMCallMode>(callMode.load()); }
  void setActiveParticipants(ZRMAudioEngineTransport::Participants participants);
  virtual void setAudioAcceptList(std::shared_ptr<const std::set<int64_t>> list);
  std::shared_ptr<const std::set<int64_t>> getAudioAcceptList();

  // --- configuration ------------------------------------------------------------
  virtual int getAudioSampleRate() const { return sampleRate; }
  virtual void setAudioSampleRate(int rate);
  virtual int getAudioQuality();
  virtual void setAudioQuality(int q);
  virtual int isSpeakerOn() const { return 1; }
  virtual void setSpeaker(int on) { speaker = on; }
  virtual void setMute(int m);
  virtual void setSpeakerMute(int m) { speakerMuted = m; }
  virtual int getisMuted() const { return muted; }
  virtual int getisSpeakerMuted() const { return speakerMuted; }
  virtual void setAudioPreferredMode(ZRMCallAudioPreferredMode m);
  virtual ZRMCallAudioPreferredMode getAudioPreferredMode() const {
    return static_cast<ZRMCallAudioPreferredMode>(preferredMode.load());
  }
  virtual int getAudioFrameMs() const { return frameMs; }
  virtual void setDenoiseLevel(int level);
  virtual int getDenoiseLevel();
  virtual int getMaxMixNum() const { return maxMixNum; }
  virtual void setMaxMixNum(int n);
  virtual HXDefAudioFilterConfig getDefaultAudioFilterConfig();
  virtual void setDefaultAudioFilterConfig(const HXDefAudioFilterConfig& config);
  void setHXAudioDeviceCImpl(const HXAudioDeviceCImpl* table) { deviceTable = table; }
  // Makes the resampler of each external stream (the kit gives the FFmpeg one).
  void setHXExternalAudioStreamImplFactory(HXExternalAudioStreamImplFactory factory) { streamFactory = factory; }
  // A stream of host PCM mixed into the playback; empty when it cannot be made.
  virtual std::shared_ptr<HXExternalAudioStreamProtocol> addExternalAudioStream(int sampleRate, int channels);
  virtual void removeExternalAudioStream(int streamIndex);
  void setMicrophoneMeter(std::shared_ptr<ZRMAudioDeviceVolumeDelegate> meter) {
    std::atomic_store(&microphoneMeter, std::move(meter));
  }
  void setRecordDelegate(std::shared_ptr<ZRMAudioGraphDelegate> graph, std::shared_ptr<ZRMAudioRecorderDelegate> r);
  void setExternalAudioFilter(std::weak_ptr<ZRMExternalAudioFilter> f);
  void setScreenShareOpened(bool open, uint64_t id);
  std::shared_ptr<HXAudioDevice> getDevice();

  // --- per-sender queries ---------------------------------------------------------
  // The transport's receive threads.
  virtual void didReceiveAudioData(const shared_const_buffer& payload, const shared_const_buffer& context,
                                   int16_t seqid, int64_t from);
  int requestJitterBufferAudioRepeatFactorOf(int64_t from);
  virtual int16_t getCurrentPlayingSeqidOf(int64_t uid);
  virtual int16_t getCurrentRecordingSeqid();
  virtual void setVideoDelayExtra(int extra, int64_t uid);
  virtual int getAudioFrameMsOf(int64_t uid);
  virtual int getJitterBuffersAverageLossRateIns();

  // --- ZRMAudioGraphDelegate ------------------------------------------------------
  void onNewAudioRecordingData(HXAudioBuffer& buffer) override;
  unsigned onRequestAudioPlaybackData(HXAudioBuffer& buffer, HXAudioBuffer* copy) override;
  void onAudioDeviceRestart() override;
  // --- ZRMAudioSessionOutDelegate -------------------------------------------------
  int outputAudioData(shared_const_buffer payload, std::shared_ptr<ZRMAudioFrameContext> ctx, short seqid) override;
  void reportAudioVolumeOfSelf(int level) override;
  // --- ZRMAudioSessionInDelegate --------------------------------------------------
  void reportAudioVolume(int volume, int64_t from) override;
  // --- ZRMAudioMixerDelegate ------------------------------------------------------
  std::vector<shared_const_buffer> requestDataFromAudioInsOfSize(int len) override;
  // --- ZRMExternalAudioFilter -----------------------------------------------------
  void onRecvExternalPlaybackbuffer(char* data, int len) override;

  // Capture decision: encoder quality and frame length from the transport's
  // audio bitrate figure f and the previous frame length.
  struct CaptureChoice {
    int quality;
    int frameMs;
  };
  static CaptureChoice chooseCapture(int f, int previousMs, int callMode, bool aecActive);
  // Level threshold of the mix: levels of the sessions (0 for not accepted).
  static int mixThreshold(std::vector<int> levels, int maxMix);
  // Repeat factor (0..5) after one more loss-rate reading of a running sender.
  static int nextRepeatFactor(int current, int lossRate);

  // --- inspection -----------------------------------------------------------------
  bool isStarted() const { return started; }
  bool isPrepared() const { return prepared; }
  int isAecActive() const { return aecActive; }
  int getCaptureFrameMs() const { return captureFrameMs; }
  std::shared_ptr<ZRMAudioSessionOut> getSessionOut();
  std::shared_ptr<ZRMAudioSessionIn> getSessionIn(int64_t uid);
  size_t sessionInCount();
  std::shared_ptr<ZRMAudioFilterAEC3> getEchoCanceller();
  std::shared_ptr<ZRMAudioFilterRnnoise> getNoiseSuppressor();

  // Debug PCM dumps. Start reads the switches "audio_engine_inout_file" and
  // "audio_engine_aec_file" of the debug configuration and places the files
  // under the registered transport's log path prefix; without a prefix
  // nothing is dumped. Tests replace both sources here (null: the defaults).
  static void setDebugSwitches(std::function<bool(const std::string&)> getBool,
                               std::function<std::string()> logPathPrefix);
  // Opens the dumps under the log path prefix, files created 0600. inout:
  // playback and capture PCM; aec: the echo canceller's three streams.
  void openDebugDumps(const std::string& logPathPrefix, int64_t uid, bool inout, bool aec);
  void closeDebugDumps();

  // Receive sessions at most, whatever the participant map says.
  static constexpr size_t kMaxReceiveSessions = 200;

 protected:
  ZRMAudioEngine();
  virtual bool createAudioDevice();

 private:
  std::shared_ptr<HXAudioDevice> makeDeviceLocked();
  void applyNoiseRule();
  std::shared_ptr<ZRMAudioFilterAEC3> makeEchoCanceller(const HXDefAudioFilterConfig& config);
  static void releaseOnDetachedThread(std::shared_ptr<HXAudioDevice> device);

 public:
  // Waits until no device is being released or reopened on a thread of its
  // own; false when some still is after timeoutMs. Process exit waits so
  // too.
  static bool waitForDetachedDeviceWork(int timeoutMs);

 private:
  // --- passed in ---
  std::shared_ptr<ZRMAudioEngineDelegate> delegate;              // atomic_load/store
  std::shared_ptr<ZRMAudioDeviceVolumeDelegate> microphoneMeter;  // atomic_load/store
  std::atomic<int32_t> mediaType{0};
  std::atomic<int32_t> callMode{0};
  const HXAudioDeviceCImpl* deviceTable = nullptr;
  std::atomic<HXExternalAudioStreamImplFactory> streamFactory{nullptr};
  std::shared_ptr<ZRMAudioEngineTransport> transport;  // atomic_load/store
  ZRMAudioEngineTransport::Participants activeParticipants;  // engineLock
  std::shared_ptr<ZRMCallQuality> callQuality;                // atomic_load/store
  std::weak_ptr<ZRMExternalAudioFilter> externalFilter;       // engineLock

  // --- owned ---
  std::shared_ptr<HXAudioDevice> device;                                    // engineLock
  std::shared_ptr<ZRMAudioSessionOut> sessionOut;                           // atomic_load/store
  std::unordered_map<int64_t, std::shared_ptr<ZRMAudioSessionIn>> sessionsIn;  // engineLock
  std::shared_ptr<ZRMAudioMixer> mixer;                                     // atomic_load/store
  std::unordered_map<int64_t, std::shared_ptr<HXExternalAudioStream>> externalStreams;  // engineLock
  std::shared_ptr<ZRMAudioFilterRnnoise> noiseSuppressor;                  // engineLock
  std::mutex echoLock;
  std::shared_ptr<ZRMAudioFilterAEC3> echoCanceller;  // atomic_load/store; feeding under echoLock
  std::recursive_mutex engineLock;

  // --- state ---
  std::atomic<int32_t> sampleRate{48000};
  std::atomic<int32_t> frameMs{10};
  std::atomic<int32_t> audioQuality{3};
  std::atomic<int32_t> speaker{1};
  std::atomic<int32_t> muted{0};
  std::atomic<int32_t> speakerMuted{0};
  HXDefAudioFilterConfig filterConfig;  // engineLock
  std::atomic<bool> aecConfigured{true};  // filterConfig.aecEnabled for the playback thread
  std::atomic<int32_t> maxMixNum{5};
  std::atomic<int32_t> aecActive{1};
  std::atomic<int32_t> preferredMode{ZRMCallAudioPreferredMode10ms};
  std::atomic<int32_t> started{0};
  std::atomic<int32_t> prepared{0};
  std::atomic<int32_t> captureFrameMs{0};
  std::atomic<bool> screenShareOpen{false};
  std::atomic<uint64_t> screenShareId{0};
  std::shared_ptr<const std::set<int64_t>> acceptList;  // engineLock
  std::mutex dumpLock;
  std::FILE* playbackDump = nullptr;  // dumpLock
  std::FILE* captureDump = nullptr;   // dumpLock
};
