#pragma once
// Reused frame memory of the camera capture: a pool of equal-sized blocks,
// the blocks taken from it, and the frame buffer that hands a filled block to
// the video engine without copying.
#include <cstdint>
#include <memory>

#include "ffmpeg_native/HXVideoImageBuffer.h"
#include "zrmsdwan/utils/hx_export.h"

class ZRMBlockPool;

// One block of a pool. Destroying it puts the block back on the free list of
// the pool it came from; that pool lives until its last block is back.
class HX_EXPORT ZRMMemBuffer {
 public:
  ZRMMemBuffer(uint8_t* data, int size, std::shared_ptr<ZRMBlockPool> pool);
  ~ZRMMemBuffer();
  ZRMMemBuffer(const ZRMMemBuffer&) = delete;
  ZRMMemBuffer& operator=(const ZRMMemBuffer&) = delete;

  uint8_t* data() const { return data_; }
  int size() const { return size_; }

 private:
  uint8_t* data_;
  int size_;
  std::shared_ptr<ZRMBlockPool> pool_;
};

class HX_EXPORT ZRMMemPoolHelp {
 public:
  explicit ZRMMemPoolHelp(int blockSize);
  ~ZRMMemPoolHelp();

  // Replaces the pool by a new, empty one of that block size. Blocks of the
  // old pool stay valid until they are dropped.
  void reset(int blockSize);
  // One block of the current pool; empty when no memory could be had.
  std::shared_ptr<ZRMMemBuffer> alloc();
  int blockSize() const;

 private:
  std::shared_ptr<ZRMBlockPool> pool_;
};

// A captured frame living in a pooled block (shared with the capture's ring
// of three buffers: consumers finish or copy it within about two frame
// intervals).
class HX_EXPORT FFMpegVideoImagePoolBuffer : public HXVideoImageBuffer {
 public:
  FFMpegVideoImagePoolBuffer() = default;
  ~FFMpegVideoImagePoolBuffer() override;

  const void* getNativeBufferObj() override { return this; }
  HXVideoSize getImageSize() const override { return HXVideoSize{width_, height_}; }
  bool isDMA() const override { return false; }
  const uint8_t* getRawBuffer() const override;
  unsigned getRawBufferSize() const override { return static_cast<unsigned>(size_); }
  HXPixelFormat getPixelFormat() const override { return format_; }
  uint64_t getTs() const override { return ts_; }
  void retain() override {}
  void release() override {}
  void free() override {}
  NativeBufferOwnMode getOwnMode() const override { return NativeBufferOwnMode_Own; }

  virtual void setRawBuffer(std::shared_ptr<ZRMMemBuffer> memory, uint8_t* data, int size);
  virtual void setImageSize(int width, int height);
  virtual void setPixelFormat(HXPixelFormat format) { format_ = format; }
  virtual void setTs(uint64_t ts) { ts_ = ts; }

 private:
  std::shared_ptr<ZRMMemBuffer> memory_;
  uint8_t* data_ = nullptr;
  int size_ = 0;
  HXPixelFormat format_ = HXPixelFormat_NONE;
  int width_ = 0;
  int height_ = 0;
  uint64_t ts_ = 0;
};
