#pragma once
#include <chrono>
#include <thread>

namespace hxtest {

// Polls pred every 2 ms until it holds or timeoutMs has passed; returns its
// last value.
template <typename Pred>
bool waitUntil(Pred pred, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return pred();
}

}  // namespace hxtest
