#pragma once
// The video engine's decoder for one remote user's incoming stream: a thin
// facade over one codec implementation made by the installed factory. Calls
// come from the incoming session's threads; the implementation decodes on its
// own threads and calls the delegate from there.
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

class ZRMVideoDecoder;

// Receiver of decoded pictures (the incoming session). Called on a decode
// thread, one call at a time per decoder.
class HX_EXPORT ZRMVideoDecoderDelegate {
 public:
  virtual void decodeOutput(std::shared_ptr<HXVideoImageBuffer> image,
                            std::shared_ptr<ZRMVideoFrameContext> context) = 0;
  virtual void onVideoFormatChange(std::shared_ptr<ZRMVideoFormat> format) = 0;
  // The decoder gave up on the stream: ask the sender for a key frame.
  virtual void decodeFailedNeedIFrame() = 0;
  virtual ~ZRMVideoDecoderDelegate() = default;
  // The decoder is no longer needed for now (its user is not shown): the
  // receiver may reset it. Nothing by default.
  virtual void invalidDecoder() {}
  // Decode load in percent for the engine's load control; -1 when unknown.
  virtual int getDecodeLoad() const { return -1; }
};

// 0 software (or no context), 1 hardware decoding with host copies,
// 2 hardware decoding with pictures kept as GPU surfaces.
enum VideoDecoderHardwareAcceleratedLevel : int32_t {
  VideoDecoderHardwareAccelerated_None = 0,
  VideoDecoderHardwareAccelerated_Copy = 1,
  VideoDecoderHardwareAccelerated_Surface = 2,
};

// Interface of decoder implementations.
class HX_EXPORT ZRMVideoDecoderImpl {
 public:
  virtual void decode(shared_const_buffer frame, std::shared_ptr<ZRMVideoFrameContext> context) = 0;
  virtual void invalidate() = 0;
  virtual void setStop(bool stop) = 0;
  virtual bool isLastFrameDecoded() = 0;
  virtual std::string detailTimeCost() = 0;
  virtual int32_t lastAvgFrameTimeCost() = 0;
  virtual ZRMPublicIndicator getCodecCostTimeMetrix() = 0;
  virtual VideoCodecSupport queryCodecSupport(VideoCodecCategory category) = 0;
  virtual VideoDecoderHardwareAcceleratedLevel isHardwareAccelerated() = 0;
  // Finishes the pending work and deletes the implementation; the caller must
  // not touch it afterwards.
  virtual void destroy() = 0;
  virtual ~ZRMVideoDecoderImpl() = default;
};

using ZRMVideoDecoderImplFactory = void* (*)(ZRMVideoDecoder* decoder);

class HX_EXPORT ZRMVideoDecoder {
 public:
  // A facade with the factory's implementation (none without a factory).
  static std::shared_ptr<ZRMVideoDecoder> init(ZRMVideoDecoderImplFactory factory = nullptr);
  ~ZRMVideoDecoder();
  ZRMVideoDecoder(const ZRMVideoDecoder&) = delete;
  ZRMVideoDecoder& operator=(const ZRMVideoDecoder&) = delete;

  // --- read by the implementation ---
  std::shared_ptr<ZRMVideoDecoderDelegate> getDelegate() const;
  void setDelegate(std::shared_ptr<ZRMVideoDecoderDelegate> d);
  int64_t getUid() const;
  void setUid(int64_t uid);

  // --- forwarded to the implementation ---
  void decode(shared_const_buffer frame, std::shared_ptr<ZRMVideoFrameContext> context);
  void invalidate();
  void setStop(bool stop);
  bool isLastFrameDecoded();
  std::string detailTimeCost();
  int32_t lastAvgFrameTimeCost();
  ZRMPublicIndicator getCodecCostTimeMetrix();
  VideoCodecSupport queryCodecSupport(VideoCodecCategory category);
  VideoDecoderHardwareAcceleratedLevel isHardwareAccelerated();

  ZRMVideoDecoderImpl* impl() const { return impl_; }

 private:
  ZRMVideoDecoder() = default;

  std::shared_ptr<ZRMVideoDecoderDelegate> delegate_;  // lock_
  int64_t uid_ = 0;                                    // lock_
  mutable std::mutex lock_;
  ZRMVideoDecoderImpl* impl_ = nullptr;  // released through destroy()
};
