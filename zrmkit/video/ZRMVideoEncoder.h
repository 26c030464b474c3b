#pragma once
// The video engine's encoder: a thin facade over one codec implementation
// made by the installed factory. Calls come from the owning session's
// threads; the implementation runs its own thread and calls the delegate from
// it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "ffmpeg_native/HXCodecCostTimeMetrix.h"
#include "ffmpeg_native/HXVideoCodecTypes.h"
#include "ffmpeg_native/HXVideoImageBuffer.h"
#include "zrmkit/video/ZRMVideoFormat.h"
#include "zrmkit/video/ZRMVideoFrameContext.h"
#include "zrmsdwan/utils/hx_export.h"
#include "zrmsdwan/utils/shared_const_buffer.h"

class ZRMVideoEncoder;

// Receiver of encoded frames (the outgoing session). Called on the encoder's
// task thread.
class HX_EXPORT ZRMVideoEncoderDelegate {
 public:
  virtual void encodeOutput(shared_const_buffer data, std::shared_ptr<ZRMVideoFrameContext> context, int64_t pts,
                            int64_t dts) = 0;
  virtual void onVideoFormatChange(std::shared_ptr<ZRMVideoFormat> format) = 0;
  virtual ~ZRMVideoEncoderDelegate() = default;
};

// Interface of encoder implementations.
class HX_EXPORT ZRMVideoEncoderImpl {
 public:
  virtual bool setOutputSize(int width, int height) = 0;
  virtual bool setMaxBitRate(unsigned bitRate) = 0;
  virtual void setAverageBitRate(unsigned bitRate) = 0;
  virtual void setExpectedFrameRate(unsigned fps) = 0;
  virtual void setGopSize(int frames) = 0;
  virtual VideoCodecCategory getVideoCodecCategory() = 0;
  virtual bool setVideoCodecCategory(VideoCodecCategory category) = 0;
  virtual ZRMPublicIndicator getCodecCostTimeMetrix() = 0;
  virtual void encode(std::shared_ptr<HXVideoImageBuffer> image, std::shared_ptr<ZRMVideoFrameContext> context) = 0;
  virtual int64_t forceIFrame() = 0;
  virtual void invalidEncodeConfig() = 0;
  virtual void setStop(bool stop) = 0;
  virtual VideoCodecSupport queryCodecSupport(VideoCodecCategory category) = 0;
  virtual bool isHardwareAccelerated() = 0;
  virtual void prepareEncodeContext(HXPixelFormat format, const HXVideoSize& size) = 0;
  virtual std::string detailTimeCost() = 0;
  virtual int pendingFrameCnt() = 0;
  virtual void flush(int intervalMs, int countLimit) = 0;
  virtual bool isReady() = 0;
  virtual bool setRateControlMethod(RateControlMethod method) = 0;
  virtual RateControlMethod getRateControlMethod() = 0;
  virtual bool setVideoContentType(VideoContentType type) = 0;
  virtual VideoContentType getVideoContentType() = 0;
  virtual bool SetMaxDelayTasks(int count) = 0;
  virtual int getPendingTasks() = 0;
  // Releases the implementation once its pending work has finished; the
  // caller must not touch it afterwards.
  virtual void destroy() = 0;
  virtual ~ZRMVideoEncoderImpl() = default;
};

using ZRMVideoEncoderImplFactory = void* (*)(ZRMVideoEncoder* encoder);

class HX_EXPORT ZRMVideoEncoder {
 public:
  // A facade with the factory's implementation (none without a factory).
  static std::shared_ptr<ZRMVideoEncoder> init(ZRMVideoEncoderImplFactory factory = nullptr);
  ~ZRMVideoEncoder();
  ZRMVideoEncoder(const ZRMVideoEncoder&) = delete;
  ZRMVideoEncoder& operator=(const ZRMVideoEncoder&) = delete;

  // --- read by the implementation ---
  std::shared_ptr<ZRMVideoEncoderDelegate> getDelegate() const;
  void setDelegate(std::shared_ptr<ZRMVideoEncoderDelegate> d);
  int64_t getUid() const { return uid_; }
  void setUid(int64_t uid) { uid_ = uid; }
  bool isThumb() const { return isThumb_; }
  void setIsThumb(bool thumb) { isThumb_ = thumb; }
  unsigned getActualFilteredInFrameRateHint() const { return frameRateHint_.load(); }
  void setActualFilteredInFrameRateHint(unsigned fps) { frameRateHint_.store(fps); }

  // --- forwarded to the implementation ---
  bool setOutputSize(const HXVideoSize& size);
  bool setMaxBitRate(unsigned bitRate);
  void setAverageBitRate(unsigned bitRate);
  unsigned getAverageBitRate() const { return averageBitRate_; }
  void setExpectedFrameRate(unsigned fps);
  void setGopSize(int frames);
  int getGopSize() const { return gopSize_; }
  int getVideoCodecCategory();
  bool setVideoCodecCategory(VideoCodecCategory category);
  ZRMPublicIndicator getCodecCostTimeMetrix();
  void encode(std::shared_ptr<HXVideoImageBuffer> image, std::shared_ptr<ZRMVideoFrameContext> context);
  void forceIFrame();
  void handleEnterBackground();
  void handleEnterForeground();
  VideoCodecSupport queryCodecSupport(VideoCodecCategory category);
  bool isHardwareAccelerated();
  void prepareEncodeContext(HXPixelFormat format, const HXVideoSize& size);
  std::string detailTimeCost();
  int pendingFrameCnt();
  void flush(int intervalMs, int countLimit);
  bool isReady();
  bool setRateControlMethod(RateControlMethod method);
  RateControlMethod getRateControlMethod();
  bool setVideoContentType(VideoContentType type);
  VideoContentType getVideoContentType();
  bool SetMaxDelayTasks(int count);
  int getPendingTasks();

  ZRMVideoEncoderImpl* impl() const { return impl_; }

 private:
  ZRMVideoEncoder() = default;

  std::shared_ptr<ZRMVideoEncoderDelegate> delegate_;  // guarded by delegateLock_
  mutable std::mutex delegateLock_;
  int64_t uid_ = 0;
  bool isThumb_ = true;
  unsigned averageBitRate_ = 0;
  unsigned expectedFrameRate_ = 30;
  std::atomic<unsigned> frameRateHint_{30};  // written by the capture path, read by the encoder thread
  int gopSize_ = 30;
  ZRMVideoEncoderImpl* impl_ = nullptr;  // released through destroy()
};
