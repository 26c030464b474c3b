#include "zrmsdwan/utils/frame_storage_pool.h"

std::shared_ptr<std::vector<uint8_t>> FrameStoragePool::Take(size_t bytes) {
  std::unique_ptr<std::vector<uint8_t>> storage;
  {
    std::lock_guard<std::mutex> g(lock_);
    // Buffers of another size (the frame size changed) are let go.
    while (!storage && !idle_.empty()) {
      if (idle_.back()->size() == bytes) storage = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (!storage) storage = std::make_unique<std::vector<uint8_t>>(bytes);
  std::weak_ptr<FrameStoragePool> home = weak_from_this();
  return std::shared_ptr<std::vector<uint8_t>>(storage.release(), [home](std::vector<uint8_t>* p) {
    std::unique_ptr<std::vector<uint8_t>> owned(p);
    if (auto pool = home.lock()) pool->GiveBack(std::move(owned));
  });
}

void FrameStoragePool::GiveBack(std::unique_ptr<std::vector<uint8_t>> storage) {
  std::lock_guard<std::mutex> g(lock_);
  if (idle_.size() < keep_) idle_.push_back(std::move(storage));
}

size_t FrameStoragePool::idle() const {
  std::lock_guard<std::mutex> g(lock_);
  return idle_.size();
}
