#include "zrmsdwan/metrix/MetrixUtil.h"

#include <atomic>
#include <random>

namespace hxmetrix {

std::string hexOf(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    s.push_back(digits[p[i] >> 4]);
    s.push_back(digits[p[i] & 15]);
  }
  return s;
}

uint32_t randomDraw() {
  thread_local std::minstd_rand gen(std::random_device{}());
  return static_cast<uint32_t>(gen());
}

namespace {
std::atomic<DebugConfigReader> gReader{nullptr};
}

int debugConfigInt(const char* key) {
  DebugConfigReader r = gReader.load();
  return r ? r(key) : 0;
}

void setDebugConfigReader(DebugConfigReader reader) { gReader.store(reader); }

}  // namespace hxmetrix
