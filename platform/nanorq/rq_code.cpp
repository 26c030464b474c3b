#include "rq_code.h"

#include <array>
#include <cstring>
#include <mutex>

#include "rq_gf.h"

namespace nanorq_detail {

namespace {

constexpr uint32_t kMaxK = 32;
constexpr unsigned kMaxColumns = 40;  // d <= 30 and d1 <= 3

bool isPrime(uint32_t n) {
  if (n < 2) return false;
  for (uint32_t d = 2; d * d <= n; ++d) {
    if (n % d == 0) return false;
  }
  return true;
}

// Solves A X = E for the K' columns of the identity that belong to the source
// rows, by Gauss-Jordan elimination. A is invertible for every K' of the table.
bool buildSourceMap(BlockCode& code) {
  const uint32_t L = code.l, kp = code.kPrime;
  std::vector<uint8_t> a = constraintMatrix(code);
  std::vector<uint8_t> x(static_cast<size_t>(L) * kp, 0);
  const uint32_t first = code.s + code.h;
  for (uint32_t c = 0; c < kp; ++c) x[static_cast<size_t>(first + c) * kp + c] = 1;

  for (uint32_t col = 0; col < L; ++col) {
    uint32_t piv = col;
    while (piv < L && a[static_cast<size_t>(piv) * L + col] == 0) ++piv;
    if (piv == L) return false;
    if (piv != col) {
      for (uint32_t k = 0; k < L; ++k) std::swap(a[static_cast<size_t>(piv) * L + k], a[static_cast<size_t>(col) * L + k]);
      for (uint32_t k = 0; k < kp; ++k) std::swap(x[static_cast<size_t>(piv) * kp + k], x[static_cast<size_t>(col) * kp + k]);
    }
    uint8_t* prow = &a[static_cast<size_t>(col) * L];
    uint8_t* pxrow = &x[static_cast<size_t>(col) * kp];
    const uint8_t pv = prow[col];
    if (pv != 1) {
      for (uint32_t k = 0; k < L; ++k) prow[k] = gfDiv(prow[k], pv);
      for (uint32_t k = 0; k < kp; ++k) pxrow[k] = gfDiv(pxrow[k], pv);
    }
    for (uint32_t r = 0; r < L; ++r) {
      if (r == col) continue;
      uint8_t* row = &a[static_cast<size_t>(r) * L];
      const uint8_t f = row[col];
      if (f == 0) continue;
      const uint8_t* m = octets().mul[f];
      for (uint32_t k = 0; k < L; ++k) row[k] ^= m[prow[k]];
      uint8_t* xrow = &x[static_cast<size_t>(r) * kp];
      for (uint32_t k = 0; k < kp; ++k) xrow[k] ^= m[pxrow[k]];
    }
  }
  code.sourceMap = std::move(x);
  return true;
}

struct CodeCache {
  std::array<std::once_flag, kMaxK + 1> once;
  std::array<BlockCode, kMaxK + 1> codes;
  std::array<bool, kMaxK + 1> ok{};
};

// Never destroyed: coders on threads that outlive main (a sharer's audio at
// the program's end) still read it while the exit handlers run.
CodeCache& cache() {
  static CodeCache* c = new CodeCache;
  return *c;
}

}  // namespace

uint32_t rqRand(uint32_t y, uint32_t i, uint32_t m) {
  const uint32_t x0 = (y + i) & 0xFF;
  const uint32_t x1 = ((y >> 8) + i) & 0xFF;
  const uint32_t x2 = ((y >> 16) + i) & 0xFF;
  const uint32_t x3 = ((y >> 24) + i) & 0xFF;
  return (kV0[x0] ^ kV1[x1] ^ kV2[x2] ^ kV3[x3]) % m;
}

uint32_t rqDeg(uint32_t v, uint32_t w) {
  uint32_t d = 1;
  while (d < 30 && v >= kDegree[d]) ++d;
  return d < w - 2 ? d : w - 2;
}

const SystematicRow* systematicRowFor(uint32_t k) {
  for (const SystematicRow& r : kSystematicRows) {
    if (r.kPrime >= k) return &r;
  }
  return nullptr;
}

Tuple BlockCode::tuple(uint32_t x) const {
  uint32_t a0 = 53591 + j * 997;
  if (a0 % 2 == 0) a0 += 1;
  const uint32_t b0 = 10267 * (j + 1);
  const uint32_t y = b0 + x * a0;  // mod 2^32
  const uint32_t v = rqRand(y, 0, 1u << 20);
  Tuple t;
  t.d = rqDeg(v, w);
  t.a = 1 + rqRand(y, 1, w - 1);
  t.b = rqRand(y, 2, w);
  t.d1 = t.d < 4 ? 2 + rqRand(x, 3, 2) : 2;
  t.a1 = 1 + rqRand(x, 4, p1 - 1);
  t.b1 = rqRand(x, 5, p1);
  return t;
}

unsigned BlockCode::columns(uint32_t isi, uint32_t* out) const {
  const Tuple t = tuple(isi);
  unsigned n = 0;
  uint32_t b = t.b;
  out[n++] = b;
  for (uint32_t k = 1; k < t.d; ++k) {
    b = (b + t.a) % w;
    out[n++] = b;
  }
  uint32_t b1 = t.b1;
  while (b1 >= p) b1 = (b1 + t.a1) % p1;
  out[n++] = w + b1;
  for (uint32_t k = 1; k < t.d1; ++k) {
    b1 = (b1 + t.a1) % p1;
    while (b1 >= p) b1 = (b1 + t.a1) % p1;
    out[n++] = w + b1;
  }
  return n;
}

void BlockCode::sourceCoefficients(uint32_t isi, uint32_t k, uint8_t* out) const {
  uint32_t cols[kMaxColumns];
  const unsigned n = columns(isi, cols);
  std::memset(out, 0, k);
  for (unsigned c = 0; c < n; ++c) {
    const uint8_t* row = &sourceMap[static_cast<size_t>(cols[c]) * kPrime];
    for (uint32_t i = 0; i < k; ++i) out[i] ^= row[i];
  }
}

std::vector<uint8_t> constraintMatrix(const BlockCode& code) {
  const uint32_t L = code.l, S = code.s, H = code.h, W = code.w, P = code.p, kp = code.kPrime;
  const uint32_t B = W - S;
  std::vector<uint8_t> a(static_cast<size_t>(L) * L, 0);
  auto at = [&](uint32_t r, uint32_t c) -> uint8_t& { return a[static_cast<size_t>(r) * L + c]; };

  // LDPC rows: circulant part over the first B columns, identity, then the
  // two-per-row pattern over the permanently inactive columns.
  for (uint32_t i = 0; i < B; ++i) {
    const uint32_t step = 1 + i / S;
    uint32_t b = i % S;
    at(b, i) ^= 1;
    b = (b + step) % S;
    at(b, i) ^= 1;
    b = (b + step) % S;
    at(b, i) ^= 1;
  }
  for (uint32_t i = 0; i < S; ++i) {
    at(i, B + i) = 1;
    at(i, W + i % P) ^= 1;
    at(i, W + (i + 1) % P) ^= 1;
  }

  // HDPC rows: MT * GAMMA over the first K' + S columns, then identity.
  const OctetTables& o = octets();
  const uint32_t ks = kp + S;
  std::vector<uint8_t> mt(static_cast<size_t>(H) * ks, 0);
  for (uint32_t jj = 0; jj + 1 < ks; ++jj) {
    const uint32_t r1 = rqRand(jj + 1, 6, H);
    const uint32_t r2 = (r1 + rqRand(jj + 1, 7, H - 1) + 1) % H;
    mt[static_cast<size_t>(r1) * ks + jj] = 1;
    mt[static_cast<size_t>(r2) * ks + jj] = 1;
  }
  for (uint32_t i = 0; i < H; ++i) mt[static_cast<size_t>(i) * ks + ks - 1] = o.exp[i];
  for (uint32_t i = 0; i < H; ++i) {
    // G[i][j] = sum over k >= j of MT[i][k] * alpha^(k - j)
    uint8_t acc = 0;
    for (uint32_t jj = ks; jj-- > 0;) {
      acc = static_cast<uint8_t>(o.mul[acc][2] ^ mt[static_cast<size_t>(i) * ks + jj]);
      at(S + i, jj) = acc;
    }
    at(S + i, ks + i) = 1;
  }

  // LT rows for the K' systematic symbols.
  uint32_t cols[kMaxColumns];
  for (uint32_t x = 0; x < kp; ++x) {
    const unsigned n = code.columns(x, cols);
    for (unsigned c = 0; c < n; ++c) at(S + H + x, cols[c]) ^= 1;
  }
  return a;
}

const BlockCode* blockCodeFor(uint32_t k) {
  if (k == 0 || k > kMaxK) return nullptr;
  const SystematicRow* row = systematicRowFor(k);
  // All blocks that share K' share the code; index by K'.
  const uint32_t idx = row->kPrime;
  CodeCache& c = cache();
  std::call_once(c.once[idx], [&] {
    BlockCode& code = c.codes[idx];
    code.kPrime = row->kPrime;
    code.j = row->j;
    code.s = row->s;
    code.h = row->h;
    code.w = row->w;
    code.l = code.kPrime + code.s + code.h;
    code.p = code.l - code.w;
    code.p1 = code.p;
    while (!isPrime(code.p1)) ++code.p1;
    c.ok[idx] = buildSourceMap(code);
  });
  return c.ok[idx] ? &c.codes[idx] : nullptr;
}

}  // namespace nanorq_detail
