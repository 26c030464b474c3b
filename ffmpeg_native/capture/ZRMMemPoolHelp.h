#pragma once
// Reused frame memory of the camera capture: a pool of equal-sized blocks,
// the blocks taken from it, the ring of blocks the capture fills in turn, and
// the frame buffer that hands a filled block to the video engine without
// copying.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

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

// A few blocks of a pool filled in turn. A block handed out is held until
// the returned pointer and every copy of it are gone; until then the ring
// skips it, so nothing writes into a frame a consumer still reads. When every
// block is held there is nothing to write into: the caller drops that frame.
//
//   ring.refill(pool, 3);
//   auto block = ring.acquire();   // empty: all three still held
//
// acquire() belongs to one thread (the capture's); holds end on any thread.
class HX_EXPORT ZRMBufferRing {
 public:
  // Fills the ring with `count` fresh blocks of the pool's size (empty slots
  // where no memory could be had). Blocks handed out earlier stay valid until they are let go.
  void refill(ZRMMemPoolHelp& pool, int count);
  void clear() { slots_.clear(); next_ = 0; }
  bool empty() const { return slots_.empty(); }
  size_t size() const { return slots_.size(); }
  // Every slot has a block of this size.
  bool allOfSize(int blockSize) const;
  // The next block no one holds, now held by the returned pointer; empty
  // when all are held. *missing is set when that slot has no memory.
  std::shared_ptr<ZRMMemBuffer> acquire(bool* missing = nullptr);
  int heldCount() const;

 private:
  struct Slot {
    std::shared_ptr<ZRMMemBuffer> block;
    std::atomic<bool> held{false};
  };
  std::vector<std::shared_ptr<Slot>> slots_;
  size_t next_ = 0;
};

// A captured frame living in a pooled block; the block stays out of the
// capture's reuse for as long as the frame lives.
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
  // Captured pictures are BT.601: cameras deliver it and swscale converts
  // to it; the JPEG formats keep full range.
  HXColorMatrix colorMatrix() const override { return HXColorMatrix_BT601; }
  HXColorRange colorRange() const override {
    return format_ == HXPixelFormat_YUVJ420P || format_ == HXPixelFormat_YUVJ422P || format_ == HXPixelFormat_YUVJ444P
               ? HXColorRange_Full
               : HXColorRange_Limited;
  }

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
