#pragma once
// Decoded frames that stay in a GPU surface (reached through a surface
// interop), or whose planes were copied from the GPU into host memory.
#include <memory>
#include <vector>

#include "ffmpeg_native/HXVideoImageBuffer.h"
#include "ffmpeg_native/hardware_surface_decoder/VideoSurfaceInterop.h"

class HX_EXPORT HXHardwareVideoImageBuffer : public HXVideoImageBuffer {
 public:
  HXHardwareVideoImageBuffer(const HXVideoSize& size, const HXPixelFormatEx& format);
  ~HXHardwareVideoImageBuffer() override;

  // One allocation for the buffer and its shared-pointer control block.
  static std::shared_ptr<HXHardwareVideoImageBuffer> create(const HXVideoSize& size, const HXPixelFormatEx& format) {
    return std::make_shared<HXHardwareVideoImageBuffer>(size, format);
  }

  // --- HXVideoImageBuffer ---
  const void* getNativeBufferObj() override { return this; }
  HXVideoSize getImageSize() const override { return size_; }
  bool isDMA() const override { return true; }
  const uint8_t* getRawBuffer() const override { return nullptr; }
  unsigned getRawBufferSize() const override { return 0; }
  HXPixelFormat getPixelFormat() const override { return static_cast<HXPixelFormat>(format_.pixelFormatFFmpeg()); }
  uint64_t getTs() const override;
  void retain() override {}
  void release() override {}
  void free() override {}
  NativeBufferOwnMode getOwnMode() const override { return NativeBufferOwnMode_Hardware; }

  virtual int channelCount() const;

  // --- format and planes ---
  HXPixelFormatEx format() const { return format_; }
  HXPixelFormatEx::PixelFormat pixelFormat() const { return format_.pixelFormat(); }
  int pixelFormatFFmpeg() const { return format_.pixelFormatFFmpeg(); }
  int planeCount() const { return format_.planeCount(); }
  bool isValid() const { return size_.width > 0 && size_.height > 0 && format_.isValid(); }
  explicit operator bool() const { return isValid(); }

  int planeWidth(int plane) const { return plane <= 0 ? size_.width : format_.chromaWidth(size_.width); }
  int planeHeight(int plane) const { return plane == 0 ? size_.height : format_.chromaHeight(size_.height); }
  int effectiveBytesPerLine(int plane) const { return format_.bytesPerLine(size_.width, plane); }

  uint8_t* bits(int plane);
  const uint8_t* constBits(int plane) const;
  int bytesPerLine(int plane) const;
  void setBits(uint8_t* p, int plane);
  void setBytesPerLine(int pitch, int plane);
  void setBytesPerLine(const int* pitches);
  void setBytesPerLine(const std::vector<int>& pitches);

  float displayAspectRatio() const;
  void setDisplayAspectRatio(float r) { aspect_ = r; }
  double get_timestamp() const { return timestamp_; }
  void set_timestamp(double seconds) { timestamp_ = seconds; }
  bool get_target_is_rect() const { return targetIsRect_; }
  void set_target_is_rect(bool v) { targetIsRect_ = v; }
  std::shared_ptr<VideoSurfaceInterop> get_surface_interop() const { return interop_; }
  void set_surface_interop(std::shared_ptr<VideoSurfaceInterop> i) { interop_ = std::move(i); }

  void* map(SurfaceType type, void* handle, const HXPixelFormatEx& format, int plane);
  void* map(SurfaceType type, void* handle, int plane) { return map(type, handle, format_, plane); }
  void unmap(void* handle);
  void* createInteropHandle(void* handle, SurfaceType type, int plane);

 private:
  bool planeInRange(int plane) const;

  HXPixelFormatEx format_;
  HXVideoSize size_;
  std::shared_ptr<VideoSurfaceInterop> interop_;
  std::vector<int> pitches_;
  std::vector<uint8_t*> planes_;
  double timestamp_ = 0;
  float aspect_ = 0;
  bool targetIsRect_ = false;
};

// A hardware frame whose planes were copied into host memory; the plane
// pointers point into the host copy.
class HX_EXPORT HXHardwareVideoImageBufferCopiedToHost : public HXHardwareVideoImageBuffer {
 public:
  using HXHardwareVideoImageBuffer::HXHardwareVideoImageBuffer;

  static std::shared_ptr<HXHardwareVideoImageBufferCopiedToHost> create(const HXVideoSize& size,
                                                                        const HXPixelFormatEx& format) {
    return std::make_shared<HXHardwareVideoImageBufferCopiedToHost>(size, format);
  }

  const uint8_t* getRawBuffer() const override { return host_.data(); }
  unsigned getRawBufferSize() const override { return static_cast<unsigned>(host_.size()); }

  const shared_const_buffer& hostCopy() const { return host_; }
  void setHostCopy(shared_const_buffer b) { host_ = std::move(b); }

 private:
  shared_const_buffer host_ = shared_const_buffer::EMPTY;
};
