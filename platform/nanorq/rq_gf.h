#pragma once
// Octet arithmetic of the code: GF(256) over x^8 + x^4 + x^3 + x^2 + 1, and the
// symbol kernels built on it.
#include <cstddef>
#include <cstdint>

namespace nanorq_detail {

struct OctetTables {
  uint8_t exp[510];  // alpha^i, i = 0..509 (repeats after 255)
  uint8_t log[256];  // log[0] is unused
  uint8_t mul[256][256];
  // Products with the low and the high nibble, for 16-byte table lookups.
  alignas(16) uint8_t nibbleLo[256][16];
  alignas(16) uint8_t nibbleHi[256][16];
};

const OctetTables& octets();

inline uint8_t gfMul(uint8_t a, uint8_t b) { return octets().mul[a][b]; }
// a / b for b != 0.
inline uint8_t gfDiv(uint8_t a, uint8_t b) {
  if (a == 0) return 0;
  const OctetTables& t = octets();
  return t.exp[t.log[a] + 255 - t.log[b]];
}

// dst = sum of coef[i] * src[i] over i < n (dst is overwritten and must not
// overlap any source). Uses the vector code selected by setKernelLevel.
void combine(uint8_t* dst, const uint8_t* const* src, const uint8_t* coef, size_t n, size_t len);

// Same, with the code of one level (1 AVX2, 0 SSSE3, -1 SSE2, lower portable);
// the caller makes sure the processor supports it.
void combineAt(int level, uint8_t* dst, const uint8_t* const* src, const uint8_t* coef, size_t n, size_t len);

bool cpuSupports(int level);
bool setKernelLevel(int level);
int kernelLevel();

}  // namespace nanorq_detail
