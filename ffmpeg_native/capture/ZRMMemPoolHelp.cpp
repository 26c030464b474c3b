#include "ffmpeg_native/capture/ZRMMemPoolHelp.h"

#include <boost/pool/pool.hpp>
#include <mutex>

// boost::pool with a lock: blocks of a replaced pool may come back on any
// thread that drops the last frame holding them.
class ZRMBlockPool {
 public:
  // Next chunk starts at one block and doubles; no maximum.
  explicit ZRMBlockPool(int blockSize) : blockSize_(blockSize), pool_(static_cast<size_t>(blockSize), 1, 0) {}

  uint8_t* malloc() {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<uint8_t*>(pool_.malloc());
  }
  void free(uint8_t* p) {
    std::lock_guard<std::mutex> lock(mutex_);
    pool_.free(p);
  }
  int blockSize() const { return blockSize_; }

 private:
  const int blockSize_;
  std::mutex mutex_;
  boost::pool<boost::default_user_allocator_new_delete> pool_;  // mutex_
};

ZRMMemBuffer::ZRMMemBuffer(uint8_t* data, int size, std::shared_ptr<ZRMBlockPool> pool)
    : data_(data), size_(size), pool_(std::move(pool)) {}

ZRMMemBuffer::~ZRMMemBuffer() {
  if (data_ != nullptr && pool_) pool_->free(data_);
  data_ = nullptr;
  pool_.reset();
}

ZRMMemPoolHelp::ZRMMemPoolHelp(int blockSize) { reset(blockSize); }

ZRMMemPoolHelp::~ZRMMemPoolHelp() = default;

void ZRMMemPoolHelp::reset(int blockSize) {
  pool_ = std::make_shared<ZRMBlockPool>(blockSize > 0 ? blockSize : 1);
}

std::shared_ptr<ZRMMemBuffer> ZRMMemPoolHelp::alloc() {
  uint8_t* p = pool_->malloc();
  if (p == nullptr) return nullptr;
  return std::make_shared<ZRMMemBuffer>(p, pool_->blockSize(), pool_);
}

int ZRMMemPoolHelp::blockSize() const { return pool_->blockSize(); }

FFMpegVideoImagePoolBuffer::~FFMpegVideoImagePoolBuffer() {
  // Own mode 2: nothing to call back; marks the storage given back.
  releaseOrFreeBuf();
  memory_.reset();
}

const uint8_t* FFMpegVideoImagePoolBuffer::getRawBuffer() const {
  if (!memory_ || memory_->size() == 0) return nullptr;
  return memory_->data();
}

void FFMpegVideoImagePoolBuffer::setRawBuffer(std::shared_ptr<ZRMMemBuffer> memory, uint8_t* data, int size) {
  memory_ = std::move(memory);
  data_ = data;
  size_ = size;
}

void FFMpegVideoImagePoolBuffer::setImageSize(int width, int height) {
  width_ = width;
  height_ = height;
}
