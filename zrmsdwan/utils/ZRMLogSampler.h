#pragma once
// Log lines on paths any sender can reach (malformed or foreign datagrams)
// are sampled, so that a stream of garbage cannot wipe the log's history,
// and carry at most a short hex prefix of the offending bytes.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

class ZRMLogSampler {
 public:
  explicit constexpr ZRMLogSampler(uint32_t n) : n_(n == 0 ? 1 : n) {}

  // Counts one event; true for the first of every n.
  bool take() { return count_.fetch_add(1, std::memory_order_relaxed) % n_ == 0; }
  // Events counted so far, logged or not.
  uint64_t count() const { return count_.load(std::memory_order_relaxed); }
  // The next event is logged (tests that look for one line).
  void rearm() { count_.store(0, std::memory_order_relaxed); }

 private:
  const uint32_t n_;
  std::atomic<uint64_t> count_{0};
};

// Bytes of a datagram shown in a log line.
constexpr size_t kLogHexBytes = 32;

// Lower-case hex of the first kLogHexBytes bytes; "..." marks a cut.
std::string logHexPrefix(const uint8_t* data, size_t n);
