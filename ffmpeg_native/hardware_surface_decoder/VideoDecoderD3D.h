#pragma once
// Machinery shared by the hardware surface decoders: FFmpeg decodes into a
// pool of GPU surfaces through the get_format and get_buffer2 callbacks, and
// every decoded frame leaves as a surface with an interop attached or copied
// into host memory. The device families (Direct3D 11, DXVA2) supply the
// device, the decoder object and the surfaces through the virtual operations.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ffmpeg_native/HXPixelFormat.h"
#include "ffmpeg_native/HXVideoImageBuffer.h"
#include "ffmpeg_native/hardware_surface_decoder/HXHardwareVideoImageBuffer.h"
#include "platform/directx/d3d_types.h"
#include "zrmsdwan/utils/frame_storage_pool.h"
#include "zrmsdwan/utils/hx_export.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

// One decoder surface of the pool.
class HX_EXPORT va_surface_t {
 public:
  virtual ~va_surface_t() = default;
  virtual void setSurface(void* native) = 0;
  virtual void* getSurface() const = 0;

  int refcount = 0;  // 0 = free
  int age = 0;
};

namespace hxd3d {

constexpr uint32_t makeFourcc(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) | static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

struct DecoderMode {
  const char* name;
  GUID guid;
  AVCodecID codec;       // AV_CODEC_ID_NONE: never chosen
  const int* profiles;   // 0-terminated; null: any profile
};
// The 58 decoder modes, in preference order.
HX_EXPORT const std::vector<DecoderMode>& decoderModes();

struct OutputFormat {
  const char* name;
  uint32_t fourcc;
  HXPixelFormatEx::PixelFormat own;
};
// NV12, YV12, IMC3, P010, P016, in preference order.
HX_EXPORT const std::vector<OutputFormat>& outputFormats();
// How the host copy of a surface of this output format is described: P010
// and P016 surfaces hold a luma plane and one interleaved chroma plane.
HX_EXPORT HXPixelFormatEx hostCopyFormat(const OutputFormat& f);

// Surface size alignment: 32 for MPEG-2, 128 for HEVC, 16 otherwise.
HX_EXPORT int surfaceAlignment(AVCodecID codec);
// Surfaces for a codec context: 20 for H.264 and HEVC, 6 otherwise, plus the
// thread count when frame threading is active.
HX_EXPORT int surfaceCount(const AVCodecContext* ctx);

}  // namespace hxd3d

class HX_EXPORT VideoDecoderD3D {
 public:
  static constexpr int kCopyModeSurface = 0;
  static constexpr int kCopyModeGeneric = 2;

  explicit VideoDecoderD3D(AVCodecContext* ctx);
  VideoDecoderD3D(const VideoDecoderD3D&) = delete;
  VideoDecoderD3D& operator=(const VideoDecoderD3D&) = delete;

  // Attaches to the codec context, creates the device, chooses mode and
  // output format and sets up the interop.
  virtual bool open();
  // Detaches from the codec context and frees pool, decoder and device.
  virtual void close();
  // Makes the surface pool and the decoder; FFmpeg's hardware context or null.
  virtual void* setup(AVCodecContext* ctx);
  // Takes a pool surface for FFmpeg.
  virtual bool getBuffer(void** opaque, uint8_t** data);
  virtual void releaseBuffer(void* opaque, uint8_t* data);
  // The FFmpeg pixel format the family decodes to.
  virtual AVPixelFormat hwPixelFormat() const = 0;
  // Host-copy storage of size bytes for the next frame (see copyToFrame).
  virtual std::shared_ptr<std::vector<uint8_t>> ensureHostBuffers(size_t size);
  // The frame as an image buffer; empty on failure.
  virtual std::shared_ptr<HXVideoImageBuffer> outputFrame(AVFrame* frame, void* extra, int width, int height) = 0;
  // A host copy of a mapped surface. planes and pitches hold three entries,
  // plane 0 and pitch 0 filled in. Empty when the frame is dropped.
  virtual std::shared_ptr<HXVideoImageBuffer> copyToFrame(AVFrame* frame, const HXVideoSize& size,
                                                          const HXPixelFormatEx& format, int surfaceHeight,
                                                          uint8_t* planes[3], int pitches[3], bool swapChroma);
  virtual ~VideoDecoderD3D();
  virtual bool isSurfaceOutput() const { return copyMode_ == kCopyModeSurface; }
  virtual void notifyClosing() {}
  virtual bool setupSurfaceInterop() { return true; }
  virtual bool createDevice() = 0;
  virtual void destroyDevice() = 0;
  virtual bool checkDevice() { return true; }
  virtual std::vector<GUID> getSupportedCodecs() = 0;
  virtual void* setupAVVAContext() = 0;
  virtual bool createDecoder(AVCodecID codec, int width, int height, std::vector<va_surface_t*>& pool) = 0;
  virtual void destroyDecoder() = 0;
  // Output fourcc the device gives for a mode; 0 = none.
  virtual uint32_t fourccFor(const GUID& mode) = 0;

  // --- state read by the FFmpeg decoder and by tests ---
  bool outOfVideoMemory() const { return outOfVideoMemory_; }
  const std::string& description() const { return description_; }
  int copyMode() const { return copyMode_; }
  uint32_t chosenFourcc() const { return fourcc_; }
  const GUID& chosenMode() const { return modeGuid_; }
  int surfaceCount() const { return surfaceCount_; }
  int alignedWidth() const { return alignedWidth_; }
  int alignedHeight() const { return alignedHeight_; }
  const std::vector<void*>& nativeSurfaces() const { return nativeSurfaces_; }
  const std::vector<va_surface_t*>& pool() const { return pool_; }
  AVCodecContext* codecContext() const { return ctx_; }

  // Mode and output format for a device's modes; null when none fits.
  const hxd3d::OutputFormat* chooseModeAndFormat(const std::vector<GUID>& deviceModes, GUID* mode);

 protected:
  // The first frame that has to be copied switches the decoder to host copies
  // for its life.
  void switchToGenericCopy();
  void setOutOfVideoMemory() { outOfVideoMemory_ = true; }
  void setDescription(std::string d) { description_ = std::move(d); }
  void freePool();

 private:
  friend struct VideoDecoderD3DCallbacks;

  // --- saved codec-context values (restored by close) ---
  int savedPixFmt_ = -1;
  AVPixelFormat (*savedGetFormat_)(AVCodecContext*, const AVPixelFormat*) = nullptr;
  int (*savedGetBuffer2_)(AVCodecContext*, AVFrame*, int) = nullptr;

  bool outOfVideoMemory_ = false;
  std::string description_;
  int copyMode_ = kCopyModeSurface;
  // Host-copy storage: reused once nothing else holds it.
  std::shared_ptr<FrameStoragePool> hostBuffers_ = std::make_shared<FrameStoragePool>(2);
  AVCodecContext* ctx_;  // not owned
  int setupWidth_ = 0;
  int setupHeight_ = 0;
  int setupProfile_ = 0;
  int blackFrames_ = 0;
  int surfaceCount_ = 0;
  std::vector<void*> nativeSurfaces_;
  uint32_t fourcc_ = 0;
  GUID modeGuid_{};
  int alignedWidth_ = 0;
  int alignedHeight_ = 0;
  int surfaceAge_ = 0;
  std::vector<va_surface_t*> pool_;  // owned
};

namespace ffmpeg_hw_surface_decoder {

// FFmpeg callbacks installed by open().
HX_EXPORT AVPixelFormat getFormat(AVCodecContext* ctx, const AVPixelFormat* offered);
HX_EXPORT int ffmpeg_get_va_buffer2(AVCodecContext* ctx, AVFrame* frame, int flags);

// New surface decoders for a codec context, or null. Each needs the client's
// interop builder of its family; Direct3D itself is not available on this
// platform, so with a builder they log that and return null too.
HX_EXPORT VideoDecoderD3D* create_hw_decoder_d3d11(AVCodecContext* ctx);
HX_EXPORT VideoDecoderD3D* create_hw_decoder_dxva2(AVCodecContext* ctx);

}  // namespace ffmpeg_hw_surface_decoder
