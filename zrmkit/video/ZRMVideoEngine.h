#pragma once
// The video engine as the call layer and the facade see it: one per facade,
// it owns the camera capture, the main and thumbnail outgoing streams and one
// incoming stream per remote sender, sits between the call's transport
// session and the call manager, and delivers decoded remote frames and local
// preview frames to its delegate on the dispatch main queue.
//
// This header fixes the engine's operations and their order; the transport
// session's video delegate (received frames, key-frame requests, layout
// changes) comes first through the base class.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "ffmpeg_native/HXVideoCodecTypes.h"
#include "ffmpeg_native/HXVideoImageBuffer.h"
#include "ffmpeg_native/ZRMDeviceId.h"
#include "zrmkit/video/ZRMVideoCapture.h"
#include "zrmkit/video/ZRMVideoDecoder.h"
#include "zrmkit/video/ZRMVideoEncoder.h"
#include "zrmkit/video/ZRMVideoSessionIn.h"
#include "zrmkit/video/ZRMVideoSessionOut.h"
#include "zrmkit/video/ZRMVideoTypes.h"
#include "zrmkit/videofilter/VirtualBackgroundManager.h"
#include "zrmsdwan/ZRMTransportSession.h"
#include "zrmsdwan/utils/ZRMDispatch.h"
#include "zrmsdwan/utils/hx_export.h"

class HXVideoImageBuffer;
class ZRMAudioEngine;
class ZRMCallQuality;
class ZRMGLView;
class ZRMVideoCapture;
class ZRMVideoFrameContext;
class ZRMVideoSessionIn;
class ZRMVideoSessionOut;
class ZRMVideoEncodeOutputSizeAdjuster;
class ZRMDeviceInfo;
struct HXMemberUIOfMeInfo;


// Implemented by the call manager; called on the dispatch main queue.
class HX_EXPORT ZRMVideoEngineDelegate {
 public:
  virtual void onRemoteVideoFrameReady(int64_t uid, std::shared_ptr<HXVideoImageBuffer> frame,
                                       std::shared_ptr<ZRMVideoFrameContext> context) = 0;
  virtual void onLocalVideoFrameReady(std::shared_ptr<HXVideoImageBuffer> frame,
                                      std::shared_ptr<ZRMVideoFrameContext> context) = 0;
  virtual void onStopAcceptVideoForLowBandwidth(bool stop) = 0;
  virtual ~ZRMVideoEngineDelegate() = default;
};

// Support of a codec category as the probe found it; log words "none",
// "soft", "hard", "both".
const char* videoCodecSupportWord(int support);
// Log word of a codec category: "auto", "264", "265", "vp8", "vp9", "av1",
// anything else "unknown".
const char* videoCodecCategoryWord(int category);

class HX_EXPORT ZRMVideoEngine : public ZRMTransportSessionVideoDelegate,
                                 public ZRMVideoCaptureDelegate,
                                 public ZRMVideoSessionOutDelegate,
                                 public ZRMVideoSessionInDelegate,
                                 public VirtualBackgroundManagerDelete,
                                 public std::enable_shared_from_this<ZRMVideoEngine> {
 public:
  static constexpr int64_t kLoadCheckIntervalMs = 2000;
  static constexpr int kMaxPendingRemoteFrames = 10;

  // A new engine owned by a shared pointer (it hands out references to
  // itself to its sessions, capture and posted tasks).
  static std::shared_ptr<ZRMVideoEngine> init();

  using Participants = std::shared_ptr<const std::unordered_map<int64_t, int32_t>>;
  using CaptureImplFactory = void* (*)(ZRMVideoCapture* capture);
  using OutputSizeAdjusterFactory = std::shared_ptr<ZRMVideoEncodeOutputSizeAdjuster> (*)(bool isThumb);

  // ---- ZRMTransportSessionVideoDelegate (transport threads) ----
  void didReceiveVideoData(std::shared_ptr<ZRMTransportSession> session, const shared_const_buffer& payload,
                           const shared_const_buffer& context, int16_t seqid, int64_t from) override;
  void askForIFrameFrom(std::shared_ptr<ZRMTransportSession> session, int64_t from, bool thumb,
                        std::shared_ptr<HXVideoDecoderCapacity> capacity) override;
  void memberUIOfMeInfoChanged(std::shared_ptr<ZRMTransportSession> session, int64_t uid,
                               std::shared_ptr<HXMemberUIOfMeInfo> info) override;
  void notifyNotSeenInUI(const std::vector<int64_t>& uids) override;

  // ---- the transport session's side (besides the base class) ----
  // True when a host view is registered for the user; the outputs stay as
  // they are.
  virtual bool requestUIInfoViewPos(std::shared_ptr<ZRMTransportSession> session, int16_t* x, int16_t* y,
                                    int16_t* width, int16_t* height, int64_t uid);
  virtual void stopAcceptVideoForLowBandwidth(std::shared_ptr<ZRMTransportSession> session, bool stop);
  ~ZRMVideoEngine() override;

  // ---- call ----
  virtual std::shared_ptr<ZRMTransportSession> getTransportSession();
  virtual void setTransportSession(std::shared_ptr<ZRMTransportSession> session);
  virtual Participants getActiveParticipants();
  virtual void setActiveParticipants(Participants participants);
  virtual void setNetQuality(std::shared_ptr<ZRMCallQuality> quality);
  virtual bool StartPreview();
  virtual bool Start();
  virtual void Stop();

  // ---- settings ----
  virtual ZRMVideoCameraPosition getCameraPosition();
  virtual void setCameraPosition(ZRMVideoCameraPosition position);
  virtual unsigned getVideoAverageBitrate();
  virtual void setVideoAverageBitrate(unsigned bitrate);
  virtual int getVideoFramerate();
  virtual void setVideoFramerate(int framerate);
  virtual ZRMCallVideoPreset getVideoPreset();
  virtual void setVideoPreset(ZRMCallVideoPreset preset);
  // Does nothing.
  virtual void setVideoPreferredMode(int mode);
  virtual const HXVideoSize& getMaxVideoSize();
  virtual bool SetMaxVideoSize(const HXVideoSize& size);
  virtual VideoCodecCategory getVideoCodecCategory();
  virtual bool setVideoCodecCategory(VideoCodecCategory category);
  // kbit/s.
  virtual unsigned getVideoMaxAvergeBitrate();
  virtual bool setVideoMaxAvergeBitrate(unsigned bitrate);
  virtual int isCameraOn();
  virtual bool setCameraOn(int on);
  virtual bool setCameraId(const ZRMDeviceId& id);
  virtual void setAudioEngine(std::shared_ptr<ZRMAudioEngine> engine);
  virtual std::shared_ptr<ZRMVideoCapture> getDevice();
  virtual void registerGLView(std::shared_ptr<ZRMGLView> view, int64_t uid);
  virtual void unRegisterGLView(std::shared_ptr<ZRMGLView> view, int64_t uid);
  virtual ZRMVideoOrientation getCurrentDeviceOrientation();
  virtual bool SetVirtualBackgroundAlgorithm(VirtualBackgroundAlgorithm algorithm);
  virtual VirtualBackgroundAlgorithm GetVirtualBackgroundAlgorithm();
  virtual bool SetVirtualBackgroundBackground(const std::string& path);
  virtual std::string GetVirtualBackgroundBackground();

  // ---- application state (the argument is not used) ----
  virtual void handleEnterBackground(void* unused);
  virtual void handleEnterForeground(void* unused);
  virtual void handleResignActive(void* unused);
  virtual void handleBecameActive(void* unused);
  // Does nothing.
  virtual void handleRotation(int position);

  // ---- load control and codec choice ----
  virtual void checkGpuLoad();
  virtual VideoCodecCategory decideVideoCodecForUser(int64_t uid, std::shared_ptr<HXMemberUIOfMeInfo> info);
  virtual void onMemberUIOfMeInfoChanged(int64_t uid, std::shared_ptr<ZRMVideoSessionIn> session,
                                         std::shared_ptr<HXMemberUIOfMeInfo> info);

  // ---- set-up ----
  // Factories for everything the engine makes from now on.
  void setCaptureImplFac(CaptureImplFactory factory) { captureImplFac_.store(factory); }
  void setEncoderImplFac(ZRMVideoEncoderImplFactory factory) { encoderImplFac_.store(factory); }
  void setDecoderImplFac(ZRMVideoDecoderImplFactory factory) { decoderImplFac_.store(factory); }
  void setEncOutputSizeAdjstFac(OutputSizeAdjusterFactory factory) { encOutputSizeAdjstFac_.store(factory); }

  bool isGpuLoadHigh() const { return gpuLoadHigh_.load(); }

  // ---- ZRMVideoCaptureDelegate (capture thread) ----
  void onNewVideoCaptureData(std::shared_ptr<HXVideoImageBuffer> frame,
                             std::shared_ptr<ZRMVideoFrameContext> context) override;
  // ---- ZRMVideoSessionOutDelegate (encoder thread) ----
  void outputVideoData(shared_const_buffer data, std::shared_ptr<ZRMVideoFrameContext> context, int16_t sequence,
                       int isThumb) override;
  // ---- ZRMVideoSessionInDelegate (decoder threads) ----
  void receiveVideoFrame(std::shared_ptr<HXVideoImageBuffer> frame, std::shared_ptr<ZRMVideoFrameContext> context,
                         uint64_t uid) override;
  void askForIFrame(int64_t uid) override;
  // ---- VirtualBackgroundManagerDelete ----
  void OnVirtualBackgroundVideoData(std::shared_ptr<HXVideoImageBuffer> frame,
                                    std::shared_ptr<ZRMVideoFrameContext> context) override;
  // Does nothing.
  void OnVirtualBackgroundError(int code, const std::string& message) override;

  // Capture destroy threads of stopped engines still running.
  static int runningCaptureDestroys();
  size_t incomingSessionCount();

  // Probes which codec categories the factories' encoder and decoder support,
  // once per process or again when forced (only a forced probe records the
  // per-category supports).
  void preCheckVideoAbilities(bool force);
  // The local decoders as sent to peers with key-frame requests.
  std::shared_ptr<HXVideoDecoderCapacity> makeDecoderCapacity();

  // ---- process-wide values ----
  static bool abilitiesChecked();
  static bool hasHardwareH264Encoder();
  static VideoCodecSupport decodeSupport(int category);
  static VideoCodecSupport encodeSupport(int category);
  // Smoothed CPU load level 0-10; captured frames are thinned from 8 on.
  static int highLoadLevel();
  // Read and cleared by handleBecameActive; nothing in the library sets it.
  static std::atomic<int> m_hasSystemCallInterrupted;

  // ---- pure rules, shared by the operations and their tests ----
  // Capture size for a preset, bounded by the maximum size (0x0 = none).
  static HXVideoSize presetCaptureSize(int preset, const HXVideoSize& maxSize);
  // Preset of a capture size; 0 for sizes of no preset.
  static ZRMCallVideoPreset presetOfCaptureSize(const HXVideoSize& size);
  // One step of the CPU level: level from the machine load c (percent), at
  // nowMs. Returns the new level.
  static int stepHighLoadLevel(double cpuPercent, int64_t nowMs);
  // One step of the GPU flag from the decode loads (percent) of the incoming
  // sessions that report one.
  void stepGpuLoad(int loadSum, int sessionCount, int64_t nowMs);

  // Per-frame bitrate targets from the transport's pacing figures.
  struct SendInputs {
    int32_t main = 0;         // suggested main bitrate, kbit/s
    int32_t thumb = 0;        // suggested thumbnail bitrate, kbit/s
    double ratio = 0;         // real-and-permit ratio
    int32_t permit = 0;       // permitted bitrate, kbit/s
    int32_t repair = 0;       // suggested repair rate, percent
    bool hasThumbSession = false;
    float mainOverflow = -1;   // bitrateOverflowRate of the main session
    float thumbOverflow = -1;  // of the thumbnail session
  };
  struct SendTargets {
    bool send = true;       // false: the frame is not encoded
    bool thumbPaused = false;
    bool limited = false;
    int32_t main = 0;
    int32_t thumb = 0;
  };
  static SendTargets sendTargets(const SendInputs& in);
  // Raises a low target whose encoder produces far less than asked.
  static int32_t smallOutputBoost(int32_t bitrate, float overflow);

  // ---- test seams ----
  // Machine facts (cores, CPU load) come from this object; null = the real one.
  static void setDeviceInfoForTest(std::shared_ptr<ZRMDeviceInfo> info);
  // Forgets the probe results, the load level and the H.265 decision.
  static void resetProcessStateForTest();
  static void setHighLoadLevelForTest(int level);

  // ---- written by the call manager ----
  // Receiver of remote and local frames; set when video starts.
  std::shared_ptr<ZRMVideoEngineDelegate> delegate() const { return std::atomic_load(&delegate_); }
  void setDelegate(std::shared_ptr<ZRMVideoEngineDelegate> d) { std::atomic_store(&delegate_, std::move(d)); }
  // A copy of the call info's call type.
  std::atomic<int32_t> callType{0};

 protected:
  ZRMVideoEngine();
  static std::shared_ptr<ZRMDeviceInfo> deviceInfo();
  std::shared_ptr<ZRMTransportSession> transport() const { return std::atomic_load(&transportSession_); }
  Participants participants() const { return std::atomic_load(&activeParticipants_); }
  std::weak_ptr<ZRMVideoEngine> weakSelf();
  // Creates and starts the camera session; false when it cannot open.
  bool openCamera(const std::shared_ptr<ZRMVideoCapture>& capture, int64_t t0, int64_t t1);
  void setUpSessionOut(const std::shared_ptr<ZRMVideoSessionOut>& out, int index, int64_t uid);
  void prepareSessionEncoders();
  void scheduleLoadCheck();
  std::unordered_map<int64_t, std::shared_ptr<ZRMVideoSessionIn>> copyIncomingSessions();
  // Empties the map (8 buckets) and returns what it held.
  std::unordered_map<int64_t, std::shared_ptr<ZRMVideoSessionIn>> takeIncomingSessions();

  // Set up by the host; read on every thread.
  std::shared_ptr<ZRMVideoEngineDelegate> delegate_;  // atomic load/store
  std::atomic<int> inBackground_{0};
  std::atomic<int> streamCount_{1};
  std::shared_ptr<ZRMTransportSession> transportSession_;  // atomic load/store
  Participants activeParticipants_;                        // atomic load/store
  std::shared_ptr<ZRMVideoCapture> capture_;               // atomic load/store
  std::shared_ptr<ZRMVideoSessionOut> mainSessionOut_;     // atomic load/store
  std::shared_ptr<ZRMVideoSessionOut> thumbSessionOut_;    // atomic load/store
  std::unordered_map<int64_t, std::shared_ptr<ZRMVideoSessionIn>> incomingSessions_{8};  // lock_
  std::atomic<int> cameraPosition_{2};
  HXVideoSize maxVideoSize_;  // host thread
  std::atomic<unsigned> averageBitrate_{500000};
  std::atomic<unsigned> maxAverageBitrate_{500000};
  std::atomic<int> codecCategory_{0};
  std::atomic<int> frameRate_{30};
  std::atomic<int> preset_{6};
  std::atomic<int> cameraOn_{1};
  std::atomic<int> deviceOrientation_{0};
  std::unordered_map<int64_t, std::shared_ptr<ZRMGLView>> glViews_{8};  // glViewLock_
  std::mutex glViewLock_;
  std::atomic<int> started_{0};
  std::atomic<int> previewStarted_{0};
  ZRMDispatch::Queue engineQueue_;
  std::recursive_mutex lock_;
  std::shared_ptr<ZRMAudioEngine> audioEngine_;  // atomic load/store
  std::atomic<CaptureImplFactory> captureImplFac_{nullptr};
  std::atomic<ZRMVideoEncoderImplFactory> encoderImplFac_{nullptr};
  std::atomic<ZRMVideoDecoderImplFactory> decoderImplFac_{nullptr};
  std::atomic<OutputSizeAdjusterFactory> encOutputSizeAdjstFac_{nullptr};
  std::atomic<bool> gpuLoadHigh_{false};
  std::atomic<int64_t> lastGpuHighMs_{0};
  std::atomic<int> captureFrameCount_{0};
  std::shared_ptr<ZRMCallQuality> callQuality_;  // atomic load/store
  std::atomic<int> pendingRemoteFrames_{0};
  std::unique_ptr<VirtualBackgroundManager> virtualBackground_;
  std::atomic<bool> loadChainRunning_{false};
  std::atomic<bool> cameraOpenFailed_{false};
};
