// A surface-decoder family with no device behind it: benchmarks drive the
// shared host-side paths (plane copy, frame ring) of the surface decoder.
#pragma once

#include <memory>
#include <vector>

#include "ffmpeg_native/hardware_surface_decoder/VideoDecoderD3D.h"

namespace benchsupport {

class HostOnlySurfaceDecoder : public VideoDecoderD3D {
 public:
  explicit HostOnlySurfaceDecoder(AVCodecContext* ctx) : VideoDecoderD3D(ctx) {}
  AVPixelFormat hwPixelFormat() const override { return AV_PIX_FMT_D3D11; }
  std::shared_ptr<HXVideoImageBuffer> outputFrame(AVFrame*, void*, int, int) override { return nullptr; }
  bool createDevice() override { return true; }
  void destroyDevice() override {}
  std::vector<GUID> getSupportedCodecs() override { return {}; }
  void* setupAVVAContext() override { return nullptr; }
  bool createDecoder(AVCodecID, int, int, std::vector<va_surface_t*>&) override { return false; }
  void destroyDecoder() override {}
  uint32_t fourccFor(const GUID&) override { return 0; }
};

}  // namespace benchsupport
