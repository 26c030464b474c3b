#include "rq_gf.h"

#include <atomic>
#include <cstring>

#include <immintrin.h>

namespace nanorq_detail {

namespace {

OctetTables buildOctets() {
  OctetTables t{};
  unsigned v = 1;
  for (int i = 0; i < 255; ++i) {
    t.exp[i] = static_cast<uint8_t>(v);
    t.exp[i + 255] = static_cast<uint8_t>(v);
    t.log[v] = static_cast<uint8_t>(i);
    v <<= 1;
    if (v & 0x100) v ^= 0x11D;
  }
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      t.mul[a][b] = (a == 0 || b == 0) ? 0 : t.exp[t.log[a] + t.log[b]];
    }
    for (int i = 0; i < 16; ++i) {
      t.nibbleLo[a][i] = t.mul[a][i];
      t.nibbleHi[a][i] = t.mul[a][i << 4];
    }
  }
  return t;
}

// Sources with a non-zero coefficient; ones first-class (plain XOR).
struct Terms {
  const uint8_t* src[64];
  uint8_t coef[64];
  size_t n = 0;
};

// Collects the non-zero terms; callers pass at most 64 sources per call
// (larger sets are split by combine()).
void collect(Terms& t, const uint8_t* const* src, const uint8_t* coef, size_t n) {
  t.n = 0;
  for (size_t i = 0; i < n; ++i) {
    if (coef[i] == 0) continue;
    t.src[t.n] = src[i];
    t.coef[t.n] = coef[i];
    ++t.n;
  }
}

void tailPortable(uint8_t* dst, const Terms& t, size_t from, size_t len) {
  const OctetTables& o = octets();
  for (size_t k = from; k < len; ++k) dst[k] = 0;
  for (size_t i = 0; i < t.n; ++i) {
    const uint8_t* s = t.src[i];
    if (t.coef[i] == 1) {
      for (size_t k = from; k < len; ++k) dst[k] ^= s[k];
    } else {
      const uint8_t* row = o.mul[t.coef[i]];
      for (size_t k = from; k < len; ++k) dst[k] ^= row[s[k]];
    }
  }
}

void combinePortable(uint8_t* dst, const Terms& t, size_t len) {
  const OctetTables& o = octets();
  std::memset(dst, 0, len);
  for (size_t i = 0; i < t.n; ++i) {
    const uint8_t* s = t.src[i];
    if (t.coef[i] == 1) {
      size_t k = 0;
      for (; k + 8 <= len; k += 8) {
        uint64_t a, b;
        std::memcpy(&a, dst + k, 8);
        std::memcpy(&b, s + k, 8);
        a ^= b;
        std::memcpy(dst + k, &a, 8);
      }
      for (; k < len; ++k) dst[k] ^= s[k];
    } else {
      const uint8_t* row = o.mul[t.coef[i]];
      for (size_t k = 0; k < len; ++k) dst[k] ^= row[s[k]];
    }
  }
}

__attribute__((target("sse2"))) void combineSse2(uint8_t* dst, const Terms& t, size_t len) {
  const OctetTables& o = octets();
  std::memset(dst, 0, len);
  for (size_t i = 0; i < t.n; ++i) {
    const uint8_t* s = t.src[i];
    size_t k = 0;
    if (t.coef[i] == 1) {
      for (; k + 16 <= len; k += 16) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + k));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k), _mm_xor_si128(a, b));
      }
      for (; k < len; ++k) dst[k] ^= s[k];
    } else {
      const uint8_t* row = o.mul[t.coef[i]];
      for (; k < len; ++k) dst[k] ^= row[s[k]];
    }
  }
}

__attribute__((target("ssse3"))) void combineSsse3(uint8_t* dst, const Terms& t, size_t len) {
  const OctetTables& o = octets();
  const __m128i mask = _mm_set1_epi8(0x0f);
  size_t off = 0;
  for (; off + 64 <= len; off += 64) {
    __m128i a0 = _mm_setzero_si128(), a1 = a0, a2 = a0, a3 = a0;
    for (size_t i = 0; i < t.n; ++i) {
      const __m128i* s = reinterpret_cast<const __m128i*>(t.src[i] + off);
      __m128i x0 = _mm_loadu_si128(s), x1 = _mm_loadu_si128(s + 1);
      __m128i x2 = _mm_loadu_si128(s + 2), x3 = _mm_loadu_si128(s + 3);
      if (t.coef[i] == 1) {
        a0 = _mm_xor_si128(a0, x0);
        a1 = _mm_xor_si128(a1, x1);
        a2 = _mm_xor_si128(a2, x2);
        a3 = _mm_xor_si128(a3, x3);
        continue;
      }
      const __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i*>(o.nibbleLo[t.coef[i]]));
      const __m128i hi = _mm_load_si128(reinterpret_cast<const __m128i*>(o.nibbleHi[t.coef[i]]));
#define RQ_MUL16(acc, x)                                                                        \
  acc = _mm_xor_si128(acc, _mm_xor_si128(_mm_shuffle_epi8(lo, _mm_and_si128(x, mask)),          \
                                         _mm_shuffle_epi8(hi, _mm_and_si128(_mm_srli_epi64(x, 4), mask))))
      RQ_MUL16(a0, x0);
      RQ_MUL16(a1, x1);
      RQ_MUL16(a2, x2);
      RQ_MUL16(a3, x3);
    }
    __m128i* d = reinterpret_cast<__m128i*>(dst + off);
    _mm_storeu_si128(d, a0);
    _mm_storeu_si128(d + 1, a1);
    _mm_storeu_si128(d + 2, a2);
    _mm_storeu_si128(d + 3, a3);
  }
  for (; off + 16 <= len; off += 16) {
    __m128i a0 = _mm_setzero_si128();
    for (size_t i = 0; i < t.n; ++i) {
      __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.src[i] + off));
      if (t.coef[i] == 1) {
        a0 = _mm_xor_si128(a0, x0);
        continue;
      }
      const __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i*>(o.nibbleLo[t.coef[i]]));
      const __m128i hi = _mm_load_si128(reinterpret_cast<const __m128i*>(o.nibbleHi[t.coef[i]]));
      RQ_MUL16(a0, x0);
    }
#undef RQ_MUL16
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + off), a0);
  }
  tailPortable(dst, t, off, len);
}

__attribute__((target("avx2"))) void combineAvx2(uint8_t* dst, const Terms& t, size_t len) {
  const OctetTables& o = octets();
  const __m256i mask = _mm256_set1_epi8(0x0f);
  size_t off = 0;
#define RQ_MUL32(acc, x)                                                                               \
  acc = _mm256_xor_si256(acc, _mm256_xor_si256(_mm256_shuffle_epi8(lo, _mm256_and_si256(x, mask)),     \
                                               _mm256_shuffle_epi8(hi, _mm256_and_si256(_mm256_srli_epi64(x, 4), mask))))
  for (; off + 128 <= len; off += 128) {
    __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
    for (size_t i = 0; i < t.n; ++i) {
      const __m256i* s = reinterpret_cast<const __m256i*>(t.src[i] + off);
      __m256i x0 = _mm256_loadu_si256(s), x1 = _mm256_loadu_si256(s + 1);
      __m256i x2 = _mm256_loadu_si256(s + 2), x3 = _mm256_loadu_si256(s + 3);
      if (t.coef[i] == 1) {
        a0 = _mm256_xor_si256(a0, x0);
        a1 = _mm256_xor_si256(a1, x1);
        a2 = _mm256_xor_si256(a2, x2);
        a3 = _mm256_xor_si256(a3, x3);
        continue;
      }
      const __m256i lo =
          _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(o.nibbleLo[t.coef[i]])));
      const __m256i hi =
          _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(o.nibbleHi[t.coef[i]])));
      RQ_MUL32(a0, x0);
      RQ_MUL32(a1, x1);
      RQ_MUL32(a2, x2);
      RQ_MUL32(a3, x3);
    }
    __m256i* d = reinterpret_cast<__m256i*>(dst + off);
    _mm256_storeu_si256(d, a0);
    _mm256_storeu_si256(d + 1, a1);
    _mm256_storeu_si256(d + 2, a2);
    _mm256_storeu_si256(d + 3, a3);
  }
  for (; off + 32 <= len; off += 32) {
    __m256i a0 = _mm256_setzero_si256();
    for (size_t i = 0; i < t.n; ++i) {
      __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.src[i] + off));
      if (t.coef[i] == 1) {
        a0 = _mm256_xor_si256(a0, x0);
        continue;
      }
      const __m256i lo =
          _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(o.nibbleLo[t.coef[i]])));
      const __m256i hi =
          _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(o.nibbleHi[t.coef[i]])));
      RQ_MUL32(a0, x0);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + off), a0);
  }
#undef RQ_MUL32
  tailPortable(dst, t, off, len);
}

std::atomic<int> gLevel{-2};

void combineTerms(int level, uint8_t* dst, const Terms& t, size_t len) {
  if (level >= 1) {
    combineAvx2(dst, t, len);
  } else if (level == 0) {
    combineSsse3(dst, t, len);
  } else if (level == -1) {
    combineSse2(dst, t, len);
  } else {
    combinePortable(dst, t, len);
  }
}

// XORs src into dst (used to fold the parts of a split combination).
void xorInto(uint8_t* dst, const uint8_t* src, size_t len) {
  for (size_t k = 0; k < len; ++k) dst[k] ^= src[k];
}

}  // namespace

const OctetTables& octets() {
  static const OctetTables tables = buildOctets();
  return tables;
}

void combineAt(int level, uint8_t* dst, const uint8_t* const* src, const uint8_t* coef, size_t n, size_t len) {
  Terms t;
  if (n <= 64) {
    collect(t, src, coef, n);
    combineTerms(level, dst, t, len);
    return;
  }
  // Rare: more than 64 sources. Fold 64 at a time.
  collect(t, src, coef, 64);
  combineTerms(level, dst, t, len);
  uint8_t* part = new uint8_t[len];
  for (size_t i = 64; i < n; i += 64) {
    collect(t, src + i, coef + i, n - i < 64 ? n - i : 64);
    combineTerms(level, part, t, len);
    xorInto(dst, part, len);
  }
  delete[] part;
}

void combine(uint8_t* dst, const uint8_t* const* src, const uint8_t* coef, size_t n, size_t len) {
  combineAt(gLevel.load(std::memory_order_relaxed), dst, src, coef, n, len);
}

bool cpuSupports(int level) {
  __builtin_cpu_init();
  if (level >= 1) return __builtin_cpu_supports("avx2");
  if (level == 0) return __builtin_cpu_supports("ssse3");
  if (level == -1) return __builtin_cpu_supports("sse2");
  return true;
}

bool setKernelLevel(int level) {
  if (level > 1) level = 1;
  if (level < -2) level = -2;
  if (!cpuSupports(level)) return false;
  octets();
  gLevel.store(level, std::memory_order_relaxed);
  return true;
}

int kernelLevel() { return gLevel.load(std::memory_order_relaxed); }

}  // namespace nanorq_detail
