#pragma once
// Encoder and decoder implementations that only answer support queries,
// from tables the test fills, for the engine's codec probe and choice.
#include <array>
#include <atomic>

#include "zrmkit/video/ZRMVideoDecoder.h"
#include "zrmkit/video/ZRMVideoEncoder.h"

namespace vetest {

// Index = codec category 1-5.
inline std::array<std::atomic<int>, 6>& encoderSupport() {
  static std::array<std::atomic<int>, 6> t{};
  return t;
}
inline std::array<std::atomic<int>, 6>& decoderSupport() {
  static std::array<std::atomic<int>, 6> t{};
  return t;
}
inline void setSupport(std::array<int, 6> enc, std::array<int, 6> dec) {
  for (int i = 0; i < 6; ++i) {
    encoderSupport()[i] = enc[i];
    decoderSupport()[i] = dec[i];
  }
}

class SupportOnlyEncoder : public ZRMVideoEncoderImpl {
 public:
  bool setOutputSize(int, int) override { return true; }
  bool setMaxBitRate(unsigned) override { return true; }
  void setAverageBitRate(unsigned) override {}
  void setExpectedFrameRate(unsigned) override {}
  void setGopSize(int) override {}
  VideoCodecCategory getVideoCodecCategory() override { return VideoCodecCategory_H264; }
  bool setVideoCodecCategory(VideoCodecCategory) override { return true; }
  ZRMPublicIndicator getCodecCostTimeMetrix() override { return {}; }
  void encode(std::shared_ptr<HXVideoImageBuffer>, std::shared_ptr<ZRMVideoFrameContext>) override {}
  int64_t forceIFrame() override { return 0; }
  void invalidEncodeConfig() override {}
  void setStop(bool) override {}
  VideoCodecSupport queryCodecSupport(VideoCodecCategory c) override {
    return c >= 1 && c <= 5 ? static_cast<VideoCodecSupport>(encoderSupport()[c].load()) : VideoCodecSupport_None;
  }
  bool isHardwareAccelerated() override { return false; }
  void prepareEncodeContext(HXPixelFormat, const HXVideoSize&) override {}
  std::string detailTimeCost() override { return {}; }
  int pendingFrameCnt() override { return 0; }
  void flush(int, int) override {}
  bool isReady() override { return true; }
  bool setRateControlMethod(RateControlMethod) override { return true; }
  RateControlMethod getRateControlMethod() override { return RateControlMethod_VBR; }
  bool setVideoContentType(VideoContentType) override { return true; }
  VideoContentType getVideoContentType() override { return VideoContentType_Normal; }
  bool SetMaxDelayTasks(int) override { return true; }
  int getPendingTasks() override { return 0; }
  void destroy() override { delete this; }
};

class SupportOnlyDecoder : public ZRMVideoDecoderImpl {
 public:
  void decode(shared_const_buffer, std::shared_ptr<ZRMVideoFrameContext>) override {}
  void invalidate() override {}
  void setStop(bool) override {}
  bool isLastFrameDecoded() override { return true; }
  std::string detailTimeCost() override { return {}; }
  int32_t lastAvgFrameTimeCost() override { return 0; }
  ZRMPublicIndicator getCodecCostTimeMetrix() override { return {}; }
  VideoCodecSupport queryCodecSupport(VideoCodecCategory c) override {
    return c >= 1 && c <= 5 ? static_cast<VideoCodecSupport>(decoderSupport()[c].load()) : VideoCodecSupport_None;
  }
  VideoDecoderHardwareAcceleratedLevel isHardwareAccelerated() override {
    return static_cast<VideoDecoderHardwareAcceleratedLevel>(0);
  }
  void destroy() override { delete this; }
};

inline void* makeSupportOnlyEncoder(ZRMVideoEncoder*) { return static_cast<ZRMVideoEncoderImpl*>(new SupportOnlyEncoder); }
inline void* makeSupportOnlyDecoder(ZRMVideoDecoder*) { return static_cast<ZRMVideoDecoderImpl*>(new SupportOnlyDecoder); }

}  // namespace vetest
