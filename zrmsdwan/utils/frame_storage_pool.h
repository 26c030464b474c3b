#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "zrmsdwan/utils/hx_export.h"

// Storage for frames that comes back once the last holder of a frame
// (encoder, preview, recorder) lets it go, so that a steady stream reuses a
// few buffers instead of taking fresh memory every frame. Any thread may
// drop a frame: the storage comes back under the pool's lock, so the next
// writer is ordered after the last reader. The pool may go first (its frames
// then free their storage themselves).
class HX_EXPORT FrameStoragePool : public std::enable_shared_from_this<FrameStoragePool> {
 public:
  explicit FrameStoragePool(size_t keep) : keep_(keep) {}
  // Storage of exactly bytes; what it holds is left from an earlier frame
  // (zeros when new).
  std::shared_ptr<std::vector<uint8_t>> Take(size_t bytes);
  size_t idle() const;

 private:
  void GiveBack(std::unique_ptr<std::vector<uint8_t>> storage);

  const size_t keep_;
  mutable std::mutex lock_;
  std::vector<std::unique_ptr<std::vector<uint8_t>>> idle_;  // lock_
};
