#include "zrmsdwan/utils/ZRMUtils.h"

#include <bsd/stdlib.h>

#include <atomic>
#include <vector>

#include "zrmsdwan/utils/ZRMScramble.h"

namespace {

std::atomic<uint32_t> g_randomState{zrmscramble::kInitialRandomState};

// Seeded replacement of the system source for tests (splitmix64 over a
// counter, so it is lock-free as well).
std::atomic<bool> g_testSource{false};
std::atomic<uint64_t> g_testCounter{0};

uint32_t systemRandom() {
  if (!g_testSource.load(std::memory_order_acquire)) return arc4random();
  uint64_t z = g_testCounter.fetch_add(0x9e3779b97f4a7c15ull, std::memory_order_relaxed) + 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  z ^= z >> 31;
  return static_cast<uint32_t>(z >> 32);
}

}  // namespace

uint32_t nextRandom() {
  // Load and store are separate atomic operations: a racing thread may get
  // the same value, which callers accept; the state never becomes zero.
  const uint32_t x = zrmscramble::xorshiftStep(g_randomState.load(std::memory_order_relaxed));
  g_randomState.store(x, std::memory_order_relaxed);
  return x;
}

void seedRandom() {
  uint32_t v = 0;
  while (v == 0) v = systemRandom();
  g_randomState.store(v, std::memory_order_relaxed);
}

shared_const_buffer obfuscateData(const shared_const_buffer& plain) {
  const size_t n = plain.size();
  const uint16_t seed = static_cast<uint16_t>(n + nextRandom());
  return shared_const_buffer(zrmscramble::scramble(seed, plain.data(), n));
}

shared_const_buffer deobfuscateData(const shared_const_buffer& scrambled) {
  if (scrambled.size() < 2) return shared_const_buffer::EMPTY;
  return shared_const_buffer(zrmscramble::unscramble(scrambled.data(), scrambled.size()));
}

namespace ZRMUtils {

void setRandomSourceForTest(uint64_t seed) {
  g_testCounter.store(seed, std::memory_order_relaxed);
  g_testSource.store(true, std::memory_order_release);
  seedRandom();
}

void resetRandomSourceForTest() {
  g_testSource.store(false, std::memory_order_release);
  seedRandom();
}

void setRandomStateForTest(uint32_t state) {
  g_randomState.store(state ? state : zrmscramble::kInitialRandomState, std::memory_order_relaxed);
}

}  // namespace ZRMUtils
