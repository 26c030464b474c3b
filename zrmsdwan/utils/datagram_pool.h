#pragma once
// Memory for the datagram path: the bytes of datagrams received and sent,
// the parsed messages and symbols that share them, and the handlers that
// carry them between threads. Each of these is made and dropped once or more
// per datagram; taking them from a few fixed-size chunk classes kept on free
// lists makes the steady state take no fresh heap memory.
//
// A chunk returns to its class's free list when its last owner lets it go
// (the shared owner's count block lives in the chunk itself), from any
// thread. The free lists are lock-free and bounded: a chunk given back to a
// full list goes back to the heap, so the idle memory stays below
// idleLimitBytes(). Requests larger than the largest class go to the heap.
// Under AddressSanitizer an idle chunk is poisoned, so a use after the last
// owner let go is reported as it would be for freed memory.
//
// The pool lives for the whole process and is never destroyed: a datagram
// still held by a thread that outlives main can always give its chunk back.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "zrmsdwan/utils/hx_export.h"
#include "zrmsdwan/utils/shared_const_buffer.h"

class HX_EXPORT DatagramPool {
 public:
  static constexpr size_t kClasses = 4;
  // Chunk sizes: messages, symbols and handlers; audio; video and control;
  // the largest datagram the socket takes with room to spare.
  static constexpr size_t kChunkBytes[kClasses] = {384, 768, 1536, 4224};
  // Idle chunks kept per class.
  static constexpr size_t kIdleChunks[kClasses] = {2048, 1024, 1024, 256};
  // Room a chunk of bytes keeps for its shared count block.
  static constexpr size_t kOwnerRoom = 64;
  // Largest byte buffer take() serves from a chunk.
  static constexpr size_t kMaxPooledBytes = kChunkBytes[kClasses - 1] - kOwnerRoom;

  // A buffer of n bytes; writable is set to its first byte and may be
  // written until the buffer is shared (copied, sliced into a message, or
  // handed to another thread). What it holds before that is left from an
  // earlier datagram.
  static shared_const_buffer take(size_t n, uint8_t*& writable);

  // An object in a pooled chunk (one chunk holds the object and its count).
  template <class T, class... Args>
  static std::shared_ptr<T> make(Args&&... args);

  // Raw chunk memory for at least bytes, and its return. Both are given the
  // same byte count (an allocator's n * sizeof(T)).
  static void* allocate(size_t bytes);
  static void deallocate(void* p, size_t bytes) noexcept;

  // Chunks idle in class c's free list (a moment's figure).
  static size_t idle(size_t c);
  static constexpr size_t idleLimitBytes() {
    size_t n = 0;
    for (size_t c = 0; c < kClasses; ++c) n += kChunkBytes[c] * kIdleChunks[c];
    return n;
  }
  // Class serving a request of bytes, or kClasses when it goes to the heap.
  static constexpr size_t classFor(size_t bytes) {
    for (size_t c = 0; c < kClasses; ++c)
      if (bytes <= kChunkBytes[c]) return c;
    return kClasses;
  }
};

// Standard allocator over DatagramPool: for allocate_shared and for the
// handlers posted on the datagram path (their associated allocator).
template <class T>
struct DatagramPoolAllocator {
  using value_type = T;

  DatagramPoolAllocator() noexcept = default;
  template <class U>
  DatagramPoolAllocator(const DatagramPoolAllocator<U>&) noexcept {}

  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(DatagramPool::allocate(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) noexcept { DatagramPool::deallocate(p, n * sizeof(T)); }

  template <class U>
  bool operator==(const DatagramPoolAllocator<U>&) const noexcept {
    return true;
  }
  template <class U>
  bool operator!=(const DatagramPoolAllocator<U>&) const noexcept {
    return false;
  }
};

template <class T, class... Args>
std::shared_ptr<T> DatagramPool::make(Args&&... args) {
  return std::allocate_shared<T>(DatagramPoolAllocator<T>(), std::forward<Args>(args)...);
}

// A handler for boost::asio::post and friends whose operation memory comes
// from the pool: asio reads the nested allocator type.
template <class F>
struct DatagramPoolHandler {
  using allocator_type = DatagramPoolAllocator<void>;
  allocator_type get_allocator() const noexcept { return {}; }
  void operator()() { f(); }
  F f;
};
template <class F>
DatagramPoolHandler<std::decay_t<F>> pooledHandler(F&& f) {
  return {std::forward<F>(f)};
}
