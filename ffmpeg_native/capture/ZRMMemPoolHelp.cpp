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

void ZRMBufferRing::refill(ZRMMemPoolHelp& pool, int count) {
  clear();
  for (int i = 0; i < count; ++i) {
    auto slot = std::make_shared<Slot>();
    slot->block = pool.alloc();
    slots_.push_back(std::move(slot));
  }
}

bool ZRMBufferRing::allOfSize(int blockSize) const {
  for (const auto& slot : slots_) {
    if (!slot->block || slot->block->size() != blockSize) return false;
  }
  return true;
}

std::shared_ptr<ZRMMemBuffer> ZRMBufferRing::acquire(bool* missing) {
  if (missing != nullptr) *missing = false;
  for (size_t tried = 0; tried < slots_.size(); ++tried) {
    const std::shared_ptr<Slot> slot = slots_[next_];
    next_ = (next_ + 1) % slots_.size();
    // Acquire: the last holder's reads of the block happen before our writes.
    if (slot->held.load(std::memory_order_acquire)) continue;
    if (!slot->block) {
      if (missing != nullptr) *missing = true;
      return nullptr;
    }
    slot->held.store(true, std::memory_order_relaxed);
    // The hold keeps the slot (and so the block) alive past a refill.
    return std::shared_ptr<ZRMMemBuffer>(slot->block.get(), [slot](ZRMMemBuffer*) {
      slot->held.store(false, std::memory_order_release);
    });
  }
  return nullptr;
}

int ZRMBufferRing::heldCount() const {
  int n = 0;
  for (const auto& slot : slots_) n += slot->held.load(std::memory_order_acquire) ? 1 : 0;
  return n;
}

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
