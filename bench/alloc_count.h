// Counts heap allocations made through operator new, for benchmarks that
// report allocations per operation. Include it in exactly one source file of
// a benchmark program: it replaces the global operator new and delete.
// Under a sanitizer (which owns the allocator) nothing is replaced and
// benchAllocs() stays 0.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
inline std::atomic<uint64_t> gBenchAllocs{0};

void* operator new(size_t n) {
  gBenchAllocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

inline uint64_t benchAllocs() { return gBenchAllocs.load(std::memory_order_relaxed); }
#else
inline uint64_t benchAllocs() { return 0; }
#endif
