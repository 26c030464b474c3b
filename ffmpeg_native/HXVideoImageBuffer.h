#pragma once
// Video frames as they move between capture, codecs, filters and renderers:
// always handed over as std::shared_ptr<HXVideoImageBuffer>.
#include <cstdint>
#include <vector>

#include "ffmpeg_native/HXPixelFormat.h"
#include "zrmsdwan/utils/hx_export.h"
#include "zrmsdwan/utils/shared_const_buffer.h"

struct HXVideoSize {
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const HXVideoSize& o) const { return width == o.width && height == o.height; }
  bool operator!=(const HXVideoSize& o) const { return !(*this == o); }
};

// How a YUV picture's levels map to colours: the matrix of the luma weights
// and the range of the levels. Unspecified leaves the choice to the one who
// draws it (by convention BT.601 for SD and BT.709 for HD, limited range).
enum HXColorMatrix : int32_t {
  HXColorMatrix_Unspecified = 0,
  HXColorMatrix_BT601 = 1,
  HXColorMatrix_BT709 = 2,
  HXColorMatrix_BT2020 = 3,
};
enum HXColorRange : int32_t {
  HXColorRange_Unspecified = 0,
  HXColorRange_Limited = 1,  // Y 16..235, Cb and Cr 16..240
  HXColorRange_Full = 2,     // 0..255
};

// Where the planes of a picture lie: up to four planes, each with its first
// byte and its line length in bytes (which may exceed the visible width).
struct HXImagePlanes {
  const uint8_t* data[4] = {nullptr, nullptr, nullptr, nullptr};
  int stride[4] = {0, 0, 0, 0};
  int count = 0;
};

// Who frees a buffer's storage.
enum NativeBufferOwnMode : int32_t {
  NativeBufferOwnMode_Hardware = 0,  // the hardware or decoder owns it
  NativeBufferOwnMode_Release = 1,   // release()
  NativeBufferOwnMode_Own = 2,       // the buffer object, in its destructor
  NativeBufferOwnMode_Free = 3,      // free()
};

class HX_EXPORT HXVideoImageBuffer {
 public:
  HXVideoImageBuffer() = default;
  HXVideoImageBuffer(const HXVideoImageBuffer&) = delete;
  HXVideoImageBuffer& operator=(const HXVideoImageBuffer&) = delete;

  virtual const void* getNativeBufferObj() = 0;
  virtual HXVideoSize getImageSize() const = 0;
  virtual bool isDMA() const = 0;
  virtual bool isHardwareOwnedBuffer() { return getOwnMode() == NativeBufferOwnMode_Hardware; }
  virtual const uint8_t* getRawBuffer() const = 0;
  virtual unsigned getRawBufferSize() const = 0;
  virtual HXPixelFormat getPixelFormat() const = 0;
  virtual uint64_t getTs() const = 0;
  virtual HXColorMatrix colorMatrix() const { return HXColorMatrix_Unspecified; }
  virtual HXColorRange colorRange() const { return HXColorRange_Unspecified; }
  // A buffer whose planes lie apart, each with its own line length (a
  // decoder's own picture), says where they are, so that a reader can take
  // them in place instead of asking for the packed raw buffer. False: read
  // getRawBuffer(), packed by the pixel format.
  virtual bool planes(HXImagePlanes& out) const {
    out = HXImagePlanes();
    return false;
  }
  // Every concrete destructor must call releaseOrFreeBuf() first; a buffer
  // destroyed with its storage still held is reported here.
  virtual ~HXVideoImageBuffer();
  virtual void retain() = 0;
  virtual void release() = 0;
  virtual void free() = 0;
  virtual NativeBufferOwnMode getOwnMode() const = 0;

 protected:
  // Gives the native storage back once, by the buffer's own mode.
  void releaseOrFreeBuf();
  void markReleased() { released_ = true; }

 private:
  bool released_ = false;
};

// A frame in memory that the object owns: a shared byte buffer (kept alive as
// long as the frame) with its size, pixel format and timestamp.
class HX_EXPORT FFMpegVideoImageBuffer : public HXVideoImageBuffer {
 public:
  FFMpegVideoImageBuffer() = default;
  explicit FFMpegVideoImageBuffer(shared_const_buffer data) : data_(std::move(data)) {}
  explicit FFMpegVideoImageBuffer(std::vector<uint8_t>&& bytes) : data_(std::move(bytes)) {}
  ~FFMpegVideoImageBuffer() override;

  const void* getNativeBufferObj() override { return this; }
  HXVideoSize getImageSize() const override { return size_; }
  bool isDMA() const override { return false; }
  const uint8_t* getRawBuffer() const override { return data_.data(); }
  unsigned getRawBufferSize() const override { return static_cast<unsigned>(data_.size()); }
  HXPixelFormat getPixelFormat() const override { return format_; }
  uint64_t getTs() const override { return ts_; }
  void retain() override {}
  void release() override {}
  void free() override {}
  NativeBufferOwnMode getOwnMode() const override { return NativeBufferOwnMode_Own; }
  HXColorMatrix colorMatrix() const override { return matrix_; }
  HXColorRange colorRange() const override { return range_; }

  void setColorSpace(HXColorMatrix matrix, HXColorRange range) {
    matrix_ = matrix;
    range_ = range;
  }
  virtual void setRawBuffer(shared_const_buffer data) { data_ = std::move(data); }
  virtual void setImageSize(int width, int height) { size_ = HXVideoSize{width, height}; }
  virtual void setPixelFormat(HXPixelFormat format) { format_ = format; }
  virtual void setTs(uint64_t ts) { ts_ = ts; }

  const shared_const_buffer& buffer() const { return data_; }

 private:
  shared_const_buffer data_;
  HXVideoSize size_;
  HXPixelFormat format_ = HXPixelFormat_NONE;
  uint64_t ts_ = 0;
  HXColorMatrix matrix_ = HXColorMatrix_Unspecified;
  HXColorRange range_ = HXColorRange_Unspecified;
};

// Mean of the first len bytes at most 32: a black (or nearly black) luma plane.
HX_EXPORT bool isBlackFrame(const uint8_t* data, int len);
