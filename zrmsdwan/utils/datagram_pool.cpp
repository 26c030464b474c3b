#include "zrmsdwan/utils/datagram_pool.h"

#include <atomic>
#include <cstdint>
#include <memory>

#if defined(__SANITIZE_ADDRESS__)
#define HX_DATAGRAM_POOL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HX_DATAGRAM_POOL_ASAN 1
#endif
#endif
#if defined(HX_DATAGRAM_POOL_ASAN)
#include <sanitizer/asan_interface.h>
#define HX_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define HX_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define HX_POISON(p, n) ((void)(p), (void)(n))
#define HX_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

// Bounded multi-producer multi-consumer queue of chunk pointers: each cell
// carries a sequence number that says whose turn it is, so a push and a pop
// each claim a cell with one compare-and-swap and hand the pointer over with
// a release store that the other side reads with acquire. No ABA: a cell is
// reused only a whole lap later.
class FreeList {
 public:
  explicit FreeList(size_t capacityPow2) : cells_(new Cell[capacityPow2]), mask_(capacityPow2 - 1) {
    for (size_t i = 0; i < capacityPow2; ++i) cells_[i].turn.store(i, std::memory_order_relaxed);
  }

  bool push(void* p) {
    size_t pos = tail_.load(std::memory_order_relaxed);
    for (;;) {
      Cell& cell = cells_[pos & mask_];
      const size_t turn = cell.turn.load(std::memory_order_acquire);
      const auto diff = static_cast<intptr_t>(turn) - static_cast<intptr_t>(pos);
      if (diff == 0) {
        if (tail_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
          cell.chunk = p;
          cell.turn.store(pos + 1, std::memory_order_release);
          return true;
        }
      } else if (diff < 0) {
        return false;  // full
      } else {
        pos = tail_.load(std::memory_order_relaxed);
      }
    }
  }

  void* pop() {
    size_t pos = head_.load(std::memory_order_relaxed);
    for (;;) {
      Cell& cell = cells_[pos & mask_];
      const size_t turn = cell.turn.load(std::memory_order_acquire);
      const auto diff = static_cast<intptr_t>(turn) - static_cast<intptr_t>(pos + 1);
      if (diff == 0) {
        if (head_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
          void* p = cell.chunk;
          cell.turn.store(pos + mask_ + 1, std::memory_order_release);
          return p;
        }
      } else if (diff < 0) {
        return nullptr;  // empty
      } else {
        pos = head_.load(std::memory_order_relaxed);
      }
    }
  }

  size_t size() const {
    const size_t t = tail_.load(std::memory_order_relaxed), h = head_.load(std::memory_order_relaxed);
    return t > h ? t - h : 0;
  }

 private:
  struct Cell {
    std::atomic<size_t> turn{0};
    void* chunk = nullptr;  // written before turn's release, read after its acquire
  };
  const std::unique_ptr<Cell[]> cells_;
  const size_t mask_;
  alignas(64) std::atomic<size_t> head_{0};
  alignas(64) std::atomic<size_t> tail_{0};
};

constexpr size_t roundUpPow2(size_t n) {
  size_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

struct Pool {
  FreeList lists[DatagramPool::kClasses] = {
      FreeList(roundUpPow2(DatagramPool::kIdleChunks[0])), FreeList(roundUpPow2(DatagramPool::kIdleChunks[1])),
      FreeList(roundUpPow2(DatagramPool::kIdleChunks[2])), FreeList(roundUpPow2(DatagramPool::kIdleChunks[3]))};
};
static_assert(DatagramPool::kClasses == 4, "Pool lists one free list per class");

// Never destroyed (see the header).
Pool& pool() {
  static Pool* const p = new Pool;
  return *p;
}

// A chunk-sized block of bytes whose construction leaves them as they are.
template <size_t N>
struct Bytes {
  Bytes() {}  // NOLINT: user-provided so that allocate_shared does not zero it
  uint8_t b[N];
};

template <size_t C>
shared_const_buffer takeFrom(size_t n, uint8_t*& writable) {
  using Block = Bytes<DatagramPool::kChunkBytes[C] - DatagramPool::kOwnerRoom>;
  auto block = std::allocate_shared<Block>(DatagramPoolAllocator<Block>());
  writable = block->b;
  return shared_const_buffer(std::shared_ptr<const void>(std::move(block)), writable, n);
}

}  // namespace

shared_const_buffer DatagramPool::take(size_t n, uint8_t*& writable) {
  const size_t room = n + kOwnerRoom;
  switch (classFor(room)) {
    case 0:
      return takeFrom<0>(n, writable);
    case 1:
      return takeFrom<1>(n, writable);
    case 2:
      return takeFrom<2>(n, writable);
    case 3:
      return takeFrom<3>(n, writable);
    default: {
      auto bytes = std::make_shared<std::vector<uint8_t>>(n);
      writable = bytes->data();
      const uint8_t* data = bytes->data();
      return shared_const_buffer(std::shared_ptr<const void>(std::move(bytes)), data, n);
    }
  }
}

void* DatagramPool::allocate(size_t bytes) {
  const size_t c = classFor(bytes);
  if (c == kClasses) return ::operator new(bytes);
  if (void* p = pool().lists[c].pop()) {
    HX_UNPOISON(p, kChunkBytes[c]);
    return p;
  }
  return ::operator new(kChunkBytes[c]);
}

void DatagramPool::deallocate(void* p, size_t bytes) noexcept {
  if (!p) return;
  const size_t c = classFor(bytes);
  if (c == kClasses) {
    ::operator delete(p);
    return;
  }
  // Poisoned before it is published: once pushed, another thread may take
  // (and unpoison) it at once.
  HX_POISON(p, kChunkBytes[c]);
  if (!pool().lists[c].push(p)) {
    HX_UNPOISON(p, kChunkBytes[c]);
    ::operator delete(p);
  }
}

size_t DatagramPool::idle(size_t c) { return c < kClasses ? pool().lists[c].size() : 0; }
