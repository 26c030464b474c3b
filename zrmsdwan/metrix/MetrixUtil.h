#pragma once
// Small helpers shared by the metrics sources: big-endian byte access, hex
// text for log lines and the random draws that thin frequent log lines.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hxmetrix {

inline uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) | (static_cast<uint32_t>(p[2]) << 8) |
         p[3];
}
inline uint64_t be64(const uint8_t* p) { return (static_cast<uint64_t>(be32(p)) << 32) | be32(p + 4); }

inline void put8(std::vector<uint8_t>& v, uint32_t x) { v.push_back(static_cast<uint8_t>(x)); }
inline void put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x >> 8));
  v.push_back(static_cast<uint8_t>(x));
}
inline void put32(std::vector<uint8_t>& v, uint32_t x) {
  put16(v, x >> 16);
  put16(v, x);
}
inline void put64(std::vector<uint8_t>& v, uint64_t x) {
  put32(v, static_cast<uint32_t>(x >> 32));
  put32(v, static_cast<uint32_t>(x));
}

// Lower-case hex of the bytes.
std::string hexOf(const uint8_t* p, size_t n);

// Uniform draw for log thinning (one call in n).
uint32_t randomDraw();
inline bool oneIn(uint32_t n) { return n <= 1 || randomDraw() % n == 0; }

// Integer setting of the debug configuration file; 0 while no debug
// configuration reader is installed or the key is missing.
int debugConfigInt(const char* key);
using DebugConfigReader = int (*)(const char* key);
void setDebugConfigReader(DebugConfigReader reader);

}  // namespace hxmetrix
