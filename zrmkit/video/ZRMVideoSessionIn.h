#pragma once
// The video of one remote user, from the transport to the host.
//
// The engine makes one session per sending user when that user's first
// frame arrives and passes it every received frame. The session queues the
// frames in its play-out buffer (ZRMVideoRender), decodes them when the
// play-out loop releases them, and hands the decoded images to the engine.
// It counts what it receives, decodes, shows and skips (HXCodecMetrix),
// keeps the process-wide count of active decoders, reports a decode load for
// the engine's load control and asks the sender for a key frame when the
// decoder cannot go on.
//
//   auto in = ZRMVideoSessionIn::initWithFrom(uid, decoder, audioEngine, quality);
//   in->setDelegate(engine);
//   in->processReceiveVideoData(data, context, sequence, uid);   // receive path
//
// Threads: processReceiveVideoData on the receive path; the render's calls on
// its queue; decodeOutput, invalidDecoder and decodeFailedNeedIFrame on
// decoder threads; getDecodeLoad on the engine's load-control task; the
// per-second report on the dispatch's shared queue. No lock is taken here:
// counters are atomic and delegate links are swapped whole.
#include <atomic>
#include <cstdint>
#include <memory>

#include "ffmpeg_native/HXVideoImageBuffer.h"
#include "zrmkit/video/HXCodecMetrix.h"
#include "zrmkit/video/ZRMVideoDecoder.h"
#include "zrmkit/video/ZRMVideoFormat.h"
#include "zrmkit/video/ZRMVideoFrameContext.h"
#include "zrmkit/video/ZRMVideoRender.h"
#include "zrmsdwan/utils/hx_export.h"
#include "zrmsdwan/utils/shared_const_buffer.h"

class ZRMAudioEngine;
class ZRMCallQuality;
struct HXMemberUIOfMeInfo;

// The session's consumer (the video engine).
class HX_EXPORT ZRMVideoSessionInDelegate {
 public:
  // A decoded image of user uid to show. Called on a decoder thread.
  virtual void receiveVideoFrame(std::shared_ptr<HXVideoImageBuffer> image,
                                 std::shared_ptr<ZRMVideoFrameContext> context, uint64_t uid) = 0;
  // Ask user uid for a key frame.
  virtual void askForIFrame(int64_t uid) = 0;
  virtual ~ZRMVideoSessionInDelegate() = default;
};

class HX_EXPORT ZRMVideoSessionIn : public ZRMVideoDecoderDelegate,
                                    public ZRMVideoRenderDelegate,
                                    public std::enable_shared_from_this<ZRMVideoSessionIn> {
 public:
  // Makes the session of user uid over the decoder, with its play-out buffer,
  // and starts the play-out loop 1 ms later.
  static std::shared_ptr<ZRMVideoSessionIn> initWithFrom(uint64_t uid, std::shared_ptr<ZRMVideoDecoder> decoder,
                                                          std::shared_ptr<ZRMAudioEngine> audioEngine,
                                                          std::shared_ptr<ZRMCallQuality> callQuality);
  ~ZRMVideoSessionIn() override;
  ZRMVideoSessionIn(const ZRMVideoSessionIn&) = delete;
  ZRMVideoSessionIn& operator=(const ZRMVideoSessionIn&) = delete;

  void setDelegate(std::shared_ptr<ZRMVideoSessionInDelegate> d) { std::atomic_store(&delegate_, std::move(d)); }
  std::shared_ptr<ZRMVideoSessionInDelegate> getDelegate() const { return std::atomic_load(&delegate_); }
  // How this sender shows the local user; kept for the engine only.
  void setMemberInfo(std::shared_ptr<HXMemberUIOfMeInfo> info) { std::atomic_store(&memberInfo_, std::move(info)); }
  std::shared_ptr<HXMemberUIOfMeInfo> getMemberInfo() const { return std::atomic_load(&memberInfo_); }

  // One received frame of user `from` (receive path).
  void processReceiveVideoData(shared_const_buffer data, std::shared_ptr<ZRMVideoFrameContext> context,
                               uint16_t sequence, uint64_t from);

  // Engine stop, background, or the user no longer shown: the decoder stops
  // and stops counting as active; the play-out loop drains without output.
  void handleEnterBackground();
  void handleEnterForeground();

  // --- ZRMVideoDecoderDelegate ---------------------------------------------------
  void decodeOutput(std::shared_ptr<HXVideoImageBuffer> image, std::shared_ptr<ZRMVideoFrameContext> context) override;
  void onVideoFormatChange(std::shared_ptr<ZRMVideoFormat> format) override;
  void decodeFailedNeedIFrame() override;
  void invalidDecoder() override;
  int getDecodeLoad() const override;

  // --- ZRMVideoRenderDelegate ----------------------------------------------------
  void readyToRenderVideoFrame(std::shared_ptr<ZRMRenderFrame> frame) override;
  bool isLastFrameDecoded() const override;
  void reportSkipFrameNumber(int n) override;

  // Decode load for an accumulated lateness (ms) and an average frame decode
  // time (ms, negative while unknown).
  static int decodeLoadFor(int latenessMs, int avgDecodeMs);
  // Incoming sessions whose decoder is active, over the process.
  static int activeDecoderCount();

  // --- inspection ---------------------------------------------------------------
  uint64_t getUid() const { return uid_; }
  std::shared_ptr<ZRMVideoRender> getRender() const { return render_; }
  std::shared_ptr<ZRMVideoDecoder> getDecoder() const { return decoder_; }
  std::shared_ptr<HXCodecMetrix> getMetrix() const { return metrix_; }
  std::shared_ptr<ZRMVideoFormat> getLastFormat() const { return std::atomic_load(&lastFormat_); }
  int64_t lastOutputTimeMs() const { return lastOutputTime_.load(); }

 private:
  ZRMVideoSessionIn(uint64_t uid, std::shared_ptr<ZRMVideoDecoder> decoder);
  void reportSecond();
  // The count moves once per activation of this session's decoder.
  void countDecoderActive(const char* reason);
  bool countDecoderInactive();

  // Passed in.
  const uint64_t uid_;
  std::shared_ptr<ZRMVideoSessionInDelegate> delegate_;  // atomic_load/atomic_store
  std::shared_ptr<ZRMCallQuality> callQuality_;          // set once in initWithFrom
  std::shared_ptr<HXMemberUIOfMeInfo> memberInfo_;       // atomic_load/atomic_store; the engine's
  const std::shared_ptr<ZRMVideoDecoder> decoder_;

  // Owned here.
  std::shared_ptr<ZRMVideoRender> render_;  // set once in initWithFrom
  std::shared_ptr<ZRMVideoFormat> lastFormat_;  // atomic_load/atomic_store
  const std::shared_ptr<HXCodecMetrix> metrix_;
  std::atomic<int64_t> lastReceiveTime_{0};       // server-corrected ms, 0 after an invalidation
  std::atomic<int64_t> lastOutputTime_{0};
  std::atomic<int64_t> lastInvalidationTime_{0};
  std::atomic<bool> counted_{false};  // this session adds one to the active decoders
};
