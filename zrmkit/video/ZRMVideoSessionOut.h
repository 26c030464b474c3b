#pragma once
// One outgoing camera stream of the local user (main or thumbnail). The
// engine hands it every captured frame; the session thins the frame rate to
// what the suggested bitrate allows, keeps the encoder's average bitrate in
// step, stamps the audio recording sequence for lip sync, and returns every
// encoded frame, numbered, through its delegate. Output size and codec
// changes build a second encoder beside the running one and switch over on
// a detached thread without a gap in the stream.
//
//   auto s = ZRMVideoSessionOut::init(FFmpegVideoEncoderImplFactory);
//   s->setDelegate(engine); s->setStreamIndex(0); s->setUid(uid);
//   s->suggestedBitrate = 800;                 // before every frame
//   s->processNewVideoCaptureData(image, ctx);  // capture path
//   ...
//   s->handleEnterBackground();                 // before dropping it
//
// The session and its encoders point at each other through their delegate
// links; handleEnterBackground() cuts the links, so call it before the last
// reference goes.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "ffmpeg_native/HXPixelFormat.h"
#include "ffmpeg_native/HXVideoCodecTypes.h"
#include "ffmpeg_native/HXVideoImageBuffer.h"
#include "zrmkit/video/ZRMVideoEncoder.h"
#include "zrmkit/video/ZRMVideoFormat.h"
#include "zrmkit/video/ZRMVideoFrameContext.h"
#include "zrmsdwan/utils/hx_export.h"
#include "zrmsdwan/utils/shared_const_buffer.h"

class HXCodecMetrix;
class ZRMAudioEngine;
class ZRMCallQuality;
class ZRMVideoEncodeOutputSizeAdjuster;
class ZRMVideoSessionOut;

// Receiver of the encoded frames of an outgoing session (the engine). Called
// on the encoder's thread.
class HX_EXPORT ZRMVideoSessionOutDelegate {
 public:
  virtual void outputVideoData(shared_const_buffer data, std::shared_ptr<ZRMVideoFrameContext> context,
                               int16_t sequence, int isThumb) = 0;
  virtual ~ZRMVideoSessionOutDelegate() = default;
};

class HX_EXPORT ZRMVideoSessionOut : public ZRMVideoEncoderDelegate {
 public:
  // A session with its encoder made by the factory (an encoder without an
  // implementation when the factory is null).
  static std::shared_ptr<ZRMVideoSessionOut> init(ZRMVideoEncoderImplFactory factory);
  ~ZRMVideoSessionOut() override;
  ZRMVideoSessionOut(const ZRMVideoSessionOut&) = delete;
  ZRMVideoSessionOut& operator=(const ZRMVideoSessionOut&) = delete;

  // --- ZRMVideoEncoderDelegate (encoder thread) ---
  void encodeOutput(shared_const_buffer data, std::shared_ptr<ZRMVideoFrameContext> context, int64_t pts,
                    int64_t dts) override;
  void onVideoFormatChange(std::shared_ptr<ZRMVideoFormat> format) override;

  // A captured frame, on the engine's capture path.
  virtual void processNewVideoCaptureData(std::shared_ptr<HXVideoImageBuffer> image,
                                          std::shared_ptr<ZRMVideoFrameContext> context);
  virtual void prepareEncoder(HXPixelFormat pixelFormat, HXVideoSize size);
  // True while a switch to exactly this size is being prepared.
  virtual bool isSwitchingOutputSizeTo(HXVideoSize size) const;
  // False when refused; the running encoder is then untouched.
  virtual bool startSwitchOutputSizeTo(HXVideoSize from, HXVideoSize to, HXPixelFormat pixelFormat);
  virtual bool startSwitchCodecTo(VideoCodecCategory category);

  // --- set up by the engine ---
  void setDelegate(std::shared_ptr<ZRMVideoSessionOutDelegate> d) { std::atomic_store(&delegate_, std::move(d)); }
  std::shared_ptr<ZRMVideoSessionOutDelegate> getDelegate() const { return std::atomic_load(&delegate_); }
  void setStreamIndex(int index) { streamIndex_ = index; }
  int getStreamIndex() const { return streamIndex_; }
  void setCallQuality(std::shared_ptr<ZRMCallQuality> q) { std::atomic_store(&callQuality_, std::move(q)); }
  void SetAudioEngine(std::shared_ptr<ZRMAudioEngine> e) { std::atomic_store(&audioEngine_, std::move(e)); }
  std::shared_ptr<ZRMAudioEngine> getAudioEngine() const { return std::atomic_load(&audioEngine_); }
  void setOutputSizeAdjuster(std::shared_ptr<ZRMVideoEncodeOutputSizeAdjuster> a) {
    std::atomic_store(&adjuster_, std::move(a));
  }
  std::shared_ptr<ZRMVideoEncodeOutputSizeAdjuster> getOutputSizeAdjuster() const {
    return std::atomic_load(&adjuster_);
  }
  // Writes the user id and the stream index into the encoder.
  void setUid(int64_t uid);

  // --- settings forwarded to the encoder ---
  void setAverageBitrate(unsigned bps);
  unsigned getAverageBitrate() const;
  bool setMaxBitRate(unsigned bps);
  bool setVideoContentType(VideoContentType type);
  VideoContentType getVideoContentType();
  // Camera frame rate; also the encoder's expected frame rate.
  void setFramerate(int fps);
  int getCameraFrameRate() const { return cameraFrameRate_.load(); }
  int getTargetFrameRate() const { return targetFrameRate_.load(); }
  // 0 selects the codec automatically per receiver.
  bool setVideoCodecCategory(VideoCodecCategory category);
  // 0 while in automatic mode, else the encoder's category.
  VideoCodecCategory getVideoCodecCategory() const;
  // The category the encoder really uses.
  VideoCodecCategory getUsedVideoCodecCategory() const;
  bool isAutoVideoCodec() const { return autoCodec_.load(); }
  std::shared_ptr<ZRMVideoEncoder> getEncoder() const { return std::atomic_load(&encoder_); }
  std::shared_ptr<ZRMVideoEncoder> getSwitchingEncoder() const;
  void setDimLimited(bool) {}
  // Log word of a codec category: "auto", "264", "265", "vp8", "vp9",
  // "av1", anything else "unknown".
  static const char* codecName(int category);

  // Last per-second output bitrate over the encoder's average bitrate; -1
  // when nothing was measured.
  float bitrateOverflowRate() const;
  // A receiver asks for a key frame; category is the codec the engine chose
  // for it (-1 none).
  void forceIFrame(int64_t uid, int category);

  void handleEnterBackground();
  void handleEnterForeground();

  std::shared_ptr<ZRMVideoFormat> getLastOutputFormat() const { return std::atomic_load(&lastOutputFormat_); }
  std::shared_ptr<HXCodecMetrix> getMetrix() const { return metrix_; }
  uint16_t getFrameSequence() const { return frameSequence_.load(); }
  void setFrameSequenceForTest(uint16_t v) { frameSequence_.store(v); }
  int64_t getLastShrinkTimeMs() const;
  HXVideoSize getSwitchTargetSize() const;
  VideoCodecCategory getRequestedCodec() const;
  int64_t getUid() const;
  bool isHalfSize() const { return halfSize_.load(); }
  // Switch-on threads still running in the process (tests wait for them).
  static int runningSwitchTasks();

  // --- written by the engine before every frame ---
  std::atomic<int> suggestedBitrate{0};  // kbit/s
  std::atomic<int> repairRateExcess{0};  // percentage points
  std::atomic<int> streamCount{1};

 protected:
  ZRMVideoSessionOut();
  // The set-up init() gives a new session: its self link, its encoder made
  // by the factory and the metrics' per-second report. Subclasses made by
  // their own factories call it once, right after construction.
  static void setUpSession(const std::shared_ptr<ZRMVideoSessionOut>& s, ZRMVideoEncoderImplFactory factory);
  // Builds a new encoder for the given size and codec (-1 keeps the codec)
  // and starts the thread that switches it on once it is ready.
  bool switchEncoder(HXVideoSize from, HXVideoSize to, HXPixelFormat pixelFormat, int category);
  // The per-second report, after every measurement of the metrics.
  void onSecondTick();

 private:
  friend class TmpVideoEncoderDelegate;
  const char* streamName() const { return streamIndex_ == 0 ? "main" : "thumb"; }
  std::shared_ptr<ZRMVideoSessionOut> self() { return weakSelf_.lock(); }
  static void switchOnTask(std::shared_ptr<ZRMVideoEncoder> created, std::shared_ptr<ZRMVideoSessionOut> session,
                           bool shrink, HXVideoSize from, HXVideoSize to, int64_t startMs);

  std::weak_ptr<ZRMVideoSessionOut> weakSelf_;
  std::shared_ptr<ZRMVideoSessionOutDelegate> delegate_;  // atomic load/store
  int streamIndex_ = 0;
  std::shared_ptr<ZRMCallQuality> callQuality_;  // atomic load/store
  std::shared_ptr<ZRMVideoEncoder> encoder_;     // atomic load/store; swapped under switchLock_
  std::shared_ptr<ZRMAudioEngine> audioEngine_;  // atomic load/store
  std::atomic<uint16_t> frameSequence_{0};
  std::atomic<int> targetFrameRate_{30};
  std::atomic<int> cameraFrameRate_{30};
  int thinningCounter_ = 0;  // capture path only
  std::shared_ptr<ZRMVideoFormat> lastOutputFormat_;  // atomic load/store
  std::shared_ptr<HXCodecMetrix> metrix_;
  std::shared_ptr<ZRMVideoEncodeOutputSizeAdjuster> adjuster_;  // atomic load/store
  // The adjuster is used from the capture path, the per-second report and
  // switch requests.
  std::mutex adjusterLock_;
  std::atomic<bool> halfSize_{false};
  std::atomic<bool> autoCodec_{false};
  ZRMVideoEncoderImplFactory factory_ = nullptr;

  mutable std::recursive_mutex switchLock_;
  std::shared_ptr<ZRMVideoEncoder> switchingEncoder_;  // guarded by switchLock_
  HXVideoSize switchTargetSize_;                       // guarded by switchLock_
  int64_t lastShrinkTimeMs_ = 0;                       // guarded by switchLock_
  int requestedCodec_ = -1;                            // guarded by switchLock_

 protected:
  std::atomic<int> lastInputPixelFormat_{-1};
};

// Sits between a newly built encoder and its session until the encoder's
// first frame: frames of the previous encoder keep flowing to the session
// until then, and the previous encoder is stopped at the hand-over.
class HX_EXPORT TmpVideoEncoderDelegate : public ZRMVideoEncoderDelegate {
 public:
  TmpVideoEncoderDelegate(std::shared_ptr<ZRMVideoEncoder> created, std::weak_ptr<ZRMVideoSessionOut> session);
  void encodeOutput(shared_const_buffer data, std::shared_ptr<ZRMVideoFrameContext> context, int64_t pts,
                    int64_t dts) override;
  void onVideoFormatChange(std::shared_ptr<ZRMVideoFormat> format) override;
  ~TmpVideoEncoderDelegate() override;

  // The switch-on: the encoder whose output the session used until now.
  void setPreviousEncoder(std::shared_ptr<ZRMVideoEncoder> previous);
  std::shared_ptr<ZRMVideoEncoder> previousEncoder() const;
  // The previous encoder has delivered every frame it was given (its flush
  // returned, or it had nothing to flush).
  void markPreviousDrained();

 private:
  // The created encoder and this delegate hold each other until the
  // encoder's delegate link is replaced or cleared.
  const std::shared_ptr<ZRMVideoEncoder> created_;
  std::shared_ptr<ZRMVideoEncoder> previous_;  // guarded by lock_
  std::weak_ptr<ZRMVideoSessionOut> session_;
  std::shared_ptr<ZRMVideoFormat> pendingFormat_;  // guarded by lock_
  bool previousDrained_ = false;                   // guarded by lock_
  std::condition_variable drained_;
  mutable std::mutex lock_;
};
