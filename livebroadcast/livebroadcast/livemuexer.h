#pragma once
// The live room manager: the live-room requests of the server API and the
// push of the class to its RTMP address. getQorLiveMgr makes one per call.
//
// Reply handlers (live-room callbacks and ConnectCallback of ReqPushURL) run
// on the server API's threads. The selection calls come from one thread
// before a push starts.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "livebroadcast/livebroadcast/QorLiveRoomMgr.h"
#include "livebroadcast/livebroadcast/hxkiatcapturedelegate.h"
#include "livebroadcast/livebroadcast/live_audio_fifo.h"
#include "livebroadcast/livebroadcast/livesoundtimeline.h"
#include "livebroadcast/livebroadcast/muxerimpl.h"
#include "screenrecorder/recorder/exportscreencapture.h"
#include "zrmkit/audio/HXAudioDevice.h"
#include "zrmkit/audio/ZRMAudioEngine.h"
#include "zrmkit/audio/ZRMAudioRecorderDelegate.h"
#include "zrmkit/video/ZRMVideoCapture.h"
#include "zrmkit/video/ZRMVideoEncoder.h"

class HXKit;
class RecorderAudioMixer;
class ZRMHttpApi;
class ZRMAccount;

// Raw sound waiting for the audio encode thread; no bytes = wake-up marker.
struct LivePcmChunk {
  std::vector<uint8_t> bytes;
  int64_t timeMs = 0;
};

// Encoded video waiting for the writer thread; no bytes = stop marker.
struct LiveVideoPacket {
  shared_const_buffer bytes;
  int64_t ptsMs = 0;
  bool key = false;
};

class LiveMuexer : public MuxerImpl,
                   public QorLiveRoomMgr,
                   public ZRMVideoCaptureDelegate,
                   public ScreenAudioCapturDelegate,
                   public ZRMVideoEncoderDelegate,
                   public HXKiatCaptureDelegate,
                   public ZRMAudioGraphDelegate,
                   public ZRMAudioRecorderDelegate,
                   public ZRMAudioMixerDelegate,
                   public std::enable_shared_from_this<LiveMuexer> {
 public:
  static std::shared_ptr<LiveMuexer> create(HXKit* kit);
  explicit LiveMuexer(HXKit* kit);
  ~LiveMuexer() override;

  // --- QorLiveRoomMgr ---
  void setLiveCallback(std::shared_ptr<LiveCallback> callback) override;
  void ReqPushURL(std::string roomId) override;
  void setCaptureType(int type) override;
  bool SetDesignatedWindowTitle(std::string title) override;
  bool SetDesignatedHwnd(int windowHandle) override;
  void StartPushStream(int videoPreset) override;
  void SwitchPushAudioType(int type) override;
  void StopPushStream() override;
  void StopPushStreamAndWait() override;
  void DisconnectLiveRoom(std::string roomId) override;
  bool isPushing() override;
  bool isPushConnected() override;
  bool SelectWindow(int windowHandle) override;
  bool SelectScreen(int screenId) override;
  void setPushUrl(std::string url) override;
  void createLiveRoom(RoomCallback callback, const std::string& title, const std::string& details,
                      const int64_t& startTime, const int64_t& endTime, const int& playback, bool enableChat,
                      bool allowWatcherChat, bool allowAnonymousChat, bool messageNeedsCheck, int resolution,
                      std::vector<std::string> allowedAccounts, std::string password, bool foreign,
                      bool replayTranscode) override;
  void getLiveRoomPushUrl(const std::string& roomId, RoomCallback callback) override;
  void getLiveRoomPullUrl(const std::string& roomId, RoomCallback callback, std::string password) override;
  void endLiveRoom(const std::string& roomId, RoomCallback callback) override;
  void getNotEndLiveRoomList(RoomCallback callback) override;

  void Test(std::string url) override;

  // The kit is going (releaseQorLiveMgrsOf): every manager bound to it lets
  // go of it, then their pushes stop and their threads end.
  static void releaseKit(HXKit* kit);

  // --- sources and encoder ---
  void onNewVideoCaptureData(std::shared_ptr<HXVideoImageBuffer> frame,
                             std::shared_ptr<ZRMVideoFrameContext> context) override;
  void onLocalVideoFrameReady(std::shared_ptr<HXVideoImageBuffer> frame,
                              std::shared_ptr<ZRMVideoFrameContext> context) override;
  void encodeOutput(shared_const_buffer data, std::shared_ptr<ZRMVideoFrameContext> context, int64_t pts,
                    int64_t dts) override;
  void onVideoFormatChange(std::shared_ptr<ZRMVideoFormat>) override {}
  void onCapturedCallback(char* data, int length) override;

  // --- the call's sound (push sound type 3) ---
  // Installed on the call's audio engine while pushed: the device's buffers
  // pass through to the engine, and a copy of what it plays and what the call
  // sends goes to the mixer.
  void onNewAudioRecordingData(HXAudioBuffer& buffer) override;
  unsigned onRequestAudioPlaybackData(HXAudioBuffer& buffer, HXAudioBuffer* copy) override;
  void onAudioDeviceRestart() override;
  void onRecordedAudio(const shared_const_buffer& pcm) override;
  std::vector<shared_const_buffer> requestDataFromAudioInsOfSize(int len) override;
  bool callSoundInstalled() const { return tapInstalled_.load(); }

  // Frames that go on at a backlog level (0: all; 1, 2, 3: one in 3, 6, 12);
  // counter is the caller's and advances with every frame.
  static bool keepFrame(int level, int& counter);
  // Delay before reconnection attempt n (0-based): 0.5 s doubling to 30 s.
  static int reconnectDelayMs(int attempt);

  // --- test seams ---
  using EncoderFactory = std::function<std::shared_ptr<ZRMVideoEncoder>()>;
  using ScreenAudioFactory = std::function<std::shared_ptr<ScreenAudioCapture>()>;
  // Waits between reconnection attempts; returns early once woken. Null
  // restores the real wait.
  using Sleeper = std::function<void(int ms)>;
  static void setEncoderFactoryForTest(EncoderFactory f);
  static void setScreenAudioFactoryForTest(ScreenAudioFactory f);
  static void setSleeperForTest(Sleeper s);
  size_t queuedSoundChunks();
  size_t queuedVideoPackets();
  const LiveSoundTimeline& soundTimeline() const { return timeline_; }
  int pushAudioType() const { return pushAudioType_.load(); }

  // Encode raw input stamped with the current time.
  virtual bool writeVideoImageNow(const uint8_t* data, int length);
  virtual bool writeAudioSamplesNow(const uint8_t* data, int length);
  virtual std::string getRoomId();

  // Push picture size and bitrate (set by the preset of StartPushStream).
  int pushWidth() const { return width_.load(); }
  int pushHeight() const { return height_.load(); }
  int pushVideoBitrate() const { return pushBitrate_.load(); }
  int captureType() const { return captureType_.load(); }
  std::shared_ptr<ZRMVideoCapture> videoCapture() const {
    std::lock_guard<std::mutex> g(stateLock_);
    return capture_;
  }

 protected:
  // The server API and the signed-in account, when the kit has both.
  struct Server {
    std::shared_ptr<ZRMHttpApi> api;
    std::shared_ptr<ZRMAccount> account;
  };
  bool server(Server& out) const;
  std::shared_ptr<LiveCallback> callback() const;
  // Formats, codec ids and bitrates of the push.
  void configurePush(int audioBitrate);
  void setRoomId(const std::string& id);
  void applyPreset(int preset);
  static void localeForThread();

  // Null once the kit went. Held while the kit is read, so the kit's going
  // waits for a read under way (push thread, caller).
  mutable std::mutex kitLock_;
  HXKit* kit_;  // kitLock_
  mutable std::mutex stateLock_;
  std::string roomId_;                      // stateLock_
  std::shared_ptr<LiveCallback> callback_;  // stateLock_
  std::string windowTitle_;                 // stateLock_
  std::shared_ptr<ZRMVideoCapture> capture_;  // stateLock_
  std::atomic<int> captureType_{0};
  std::atomic<int> windowHandle_{0};
  std::atomic<int> pushAudioType_{3};
  std::atomic<int> preset_{5};
  std::atomic<int> width_{1280};
  std::atomic<int> height_{720};
  std::atomic<int> pushBitrate_{1500000};
  static constexpr int kFrameRate = 24;
  live_audio_fifo fifo_;  // audio encode thread; re-made by the stop worker

 private:
  bool setUpPush(std::string& why);
  bool setUpEncoder();
  bool setUpCapture(std::string& why);
  void initPluginAudioOutput();
  void releasePluginAudioOutput();
  void initKitNativeAudioOutput();
  void releasekitNativeAudioOutput();
  void releaseSources();
  std::shared_ptr<ZRMAudioEngine> callAudioEngine() const;
  std::shared_ptr<ZRMAudioEngine> tapEngine();
  void callAudioProc();
  void stopWorker();
  // Joins the last stop worker (outside threadLock_: the worker takes it).
  void joinStopWorker();
  bool hasKit() const;
  void videoFrame(const std::shared_ptr<HXVideoImageBuffer>& frame, std::shared_ptr<ZRMVideoFrameContext> context,
                  int& counter, int& thin, const char* logLine);
  void RunAVPushThread();
  bool connect(bool reconnecting);
  void requestNewUrl();
  void startWriters();
  void stopWriters();
  void audioEncodeProc();
  void videoWriterProc();
  void pushPcm(LivePcmChunk chunk, size_t logAbove = 50);
  void pushVideo(LiveVideoPacket packet);
  void wait(int ms);
  void wake();

  // Flags shared by every thread of the push.
  std::atomic<bool> running_{false};
  std::atomic<bool> encoderReady_{false};
  std::atomic<bool> pluginInUse_{false};
  std::atomic<bool> connected_{false};  // the output is open and written
  std::atomic<int64_t> lastVideoMs_{0};
  std::atomic<int64_t> firstVideoMs_{0};  // capture time of the first picture encoded
  std::atomic<int64_t> lastFrameMs_{0};
  LiveSoundTimeline timeline_;

  // Under stateLock_ (besides the members above it): users take copies.
  std::shared_ptr<ZRMVideoEncoder> encoder_;
  std::shared_ptr<ScreenAudioCapture> screenAudio_;

  std::mutex pcmLock_;
  std::condition_variable pcmCv_;
  std::deque<LivePcmChunk> pcm_;  // pcmLock_
  size_t pcmBytes_ = 0;           // pcmLock_

  std::mutex videoLock_;
  std::condition_variable videoCv_;
  std::deque<LiveVideoPacket> videoQueue_;  // videoLock_

  std::mutex waitLock_;
  std::condition_variable waitCv_;

  // Threads: started under threadLock_ (push thread, stop worker) and joined
  // after being taken out under it; the writers belong to the push thread.
  // The stop worker holds the manager: a push nobody else holds ends there.
  std::mutex threadLock_;
  std::thread pushThread_;
  std::thread stopThread_;
  std::atomic<bool> pushThreadStarted_{false};
  std::thread audioThread_;
  std::thread writerThread_;
  // The call's sound: the tap on the call's audio engine and its mixer.
  std::mutex callAudioLock_;  // installing and removing the tap
  std::atomic<bool> tapInstalled_{false};
  std::mutex tapEngineLock_;
  std::weak_ptr<ZRMAudioEngine> tapEngine_;     // tapEngineLock_
  std::shared_ptr<RecorderAudioMixer> mixer_;  // atomic load/store
  std::atomic<int> mixerFrameBytes_{960};
  std::atomic<int> callRate_{48000};
  std::thread callAudioThread_;  // callAudioLock_
  std::mutex sourcesLock_;
  std::vector<shared_const_buffer> mixerSources_;  // sourcesLock_
  std::vector<char> playbackCopy_;                // device playback thread
  int captureCounter_ = 0, captureThin_ = 0;  // capture thread
  int localCounter_ = 0, localThin_ = 0;      // call's video thread
};
