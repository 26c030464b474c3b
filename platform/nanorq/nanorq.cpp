#include "nanorq.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "rq_code.h"
#include "rq_gf.h"

using nanorq_detail::BlockCode;
using nanorq_detail::blockCodeFor;
using nanorq_detail::combine;

namespace {

// Source-block layout of an object: RFC 6330 partition of Kt symbols into Z
// blocks, the first ZL of KL symbols and the rest of KS.
struct Layout {
  uint64_t f = 0;
  uint16_t t = 0;
  uint32_t kt = 0;
  uint32_t z = 0;
  uint32_t kl = 0, ks = 0, zl = 0;

  bool init(uint64_t F, uint16_t T, uint32_t Z) {
    if (F == 0 || F > NANORQ_MAX_TRANSFER_LENGTH || T == 0 || Z == 0 || Z > NANORQ_MAX_BLOCKS) return false;
    f = F;
    t = T;
    kt = static_cast<uint32_t>((F + T - 1) / T);
    if (Z > kt) return false;
    z = Z;
    kl = (kt + z - 1) / z;
    ks = kt / z;
    zl = kt - ks * z;
    return kl <= NANORQ_MAX_BLOCK_SYMBOLS;
  }
  uint32_t blockSymbols(uint32_t sbn) const { return sbn < zl ? kl : ks; }
  // Index of the block's first source symbol within the object.
  uint32_t firstSymbol(uint32_t sbn) const { return sbn < zl ? sbn * kl : zl * kl + (sbn - zl) * ks; }
};

constexpr uint32_t kEsiLimit = 1u << 24;
// Repair symbols kept per block by a decoder; far more than any block needs.
constexpr size_t kMaxRepairsPerBlock = 256;

}  // namespace

struct nanorq_encoder {
  Layout layout;
  const uint8_t* data = nullptr;
  // The object's last symbol padded with zeros to T bytes (when F % T != 0).
  std::vector<uint8_t> lastPadded;
  // Per block: intermediate symbols, built when many repair symbols are asked
  // for (then each repair symbol is a plain XOR of a few of them).
  struct Block {
    const BlockCode* code = nullptr;
    unsigned repairsWritten = 0;
    std::vector<uint8_t> intermediate;
  };
  std::vector<Block> blocks;

  const uint8_t* source(uint32_t index) const {
    if (!lastPadded.empty() && index == layout.kt - 1) return lastPadded.data();
    return data + static_cast<size_t>(index) * layout.t;
  }
};

struct nanorq_decoder {
  Layout layout;
  struct Repair {
    uint32_t esi;
    const uint8_t* data;
  };
  struct Block {
    const BlockCode* code = nullptr;
    std::vector<const uint8_t*> sources;  // received source i, or nullptr
    std::vector<Repair> repairs;
  };
  std::vector<Block> blocks;
};

bool nanorq_init(int level) { return nanorq_detail::setKernelLevel(level); }
int nanorq_level() { return nanorq_detail::kernelLevel(); }
bool nanorq_cpu_supports(int level) { return nanorq_detail::cpuSupports(level); }

// --------------------------------------------------------------------------
// Encoder
// --------------------------------------------------------------------------

nanorq_encoder* nanorq_encoder_new(const void* data, uint64_t F, uint16_t T, uint32_t maxBlockSymbols, uint16_t N,
                                   uint8_t Al) {
  if (data == nullptr || N != 1 || Al != 1 || maxBlockSymbols == 0 || maxBlockSymbols > NANORQ_MAX_BLOCK_SYMBOLS ||
      F == 0 || F > NANORQ_MAX_TRANSFER_LENGTH || T == 0) {
    return nullptr;
  }
  const uint64_t kt = (F + T - 1) / T;
  const uint64_t z = (kt + maxBlockSymbols - 1) / maxBlockSymbols;
  if (z > NANORQ_MAX_BLOCKS) return nullptr;
  std::unique_ptr<nanorq_encoder> enc(new (std::nothrow) nanorq_encoder);
  if (!enc || !enc->layout.init(F, T, static_cast<uint32_t>(z))) return nullptr;
  enc->data = static_cast<const uint8_t*>(data);
  if (F % T != 0) {
    enc->lastPadded.assign(T, 0);
    const uint64_t lastOff = (kt - 1) * T;
    std::memcpy(enc->lastPadded.data(), enc->data + lastOff, F - lastOff);
  }
  enc->blocks.resize(z);
  for (uint32_t b = 0; b < z; ++b) {
    enc->blocks[b].code = blockCodeFor(enc->layout.blockSymbols(b));
    if (enc->blocks[b].code == nullptr) return nullptr;
  }
  return enc.release();
}

unsigned nanorq_blocks(const nanorq_encoder* enc) { return enc ? enc->layout.z : 0; }

unsigned nanorq_block_symbols(const nanorq_encoder* enc, unsigned sbn) {
  if (!enc || sbn >= enc->layout.z) return 0;
  return enc->layout.blockSymbols(sbn);
}

size_t nanorq_encode(nanorq_encoder* enc, void* out, unsigned sbn, uint32_t esi) {
  if (!enc || !out || sbn >= enc->layout.z || esi >= kEsiLimit) return 0;
  const Layout& lay = enc->layout;
  const uint32_t k = lay.blockSymbols(sbn);
  const uint32_t first = lay.firstSymbol(sbn);
  uint8_t* dst = static_cast<uint8_t*>(out);
  if (esi < k) {
    std::memcpy(dst, enc->source(first + esi), lay.t);
    return lay.t;
  }
  nanorq_encoder::Block& blk = enc->blocks[sbn];
  const BlockCode& code = *blk.code;
  const uint32_t isi = esi + (code.kPrime - k);

  const uint8_t* src[NANORQ_MAX_BLOCK_SYMBOLS];
  for (uint32_t i = 0; i < k; ++i) src[i] = enc->source(first + i);

  // Few repair symbols: each is a direct combination of the K sources. Many:
  // build the L intermediate symbols once, after which a repair symbol is
  // the XOR of the handful of intermediate symbols its tuple names.
  if (blk.intermediate.empty() && blk.repairsWritten >= code.l) {
    blk.intermediate.resize(static_cast<size_t>(code.l) * lay.t);
    for (uint32_t r = 0; r < code.l; ++r) {
      combine(&blk.intermediate[static_cast<size_t>(r) * lay.t], src, &code.sourceMap[static_cast<size_t>(r) * code.kPrime],
              k, lay.t);
    }
  }
  ++blk.repairsWritten;
  if (!blk.intermediate.empty()) {
    uint32_t cols[40];
    const unsigned n = code.columns(isi, cols);
    const uint8_t* isrc[40];
    uint8_t ones[40];
    for (unsigned c = 0; c < n; ++c) {
      isrc[c] = &blk.intermediate[static_cast<size_t>(cols[c]) * lay.t];
      ones[c] = 1;
    }
    combine(dst, isrc, ones, n, lay.t);
    return lay.t;
  }
  uint8_t coef[NANORQ_MAX_BLOCK_SYMBOLS];
  code.sourceCoefficients(isi, k, coef);
  combine(dst, src, coef, k, lay.t);
  return lay.t;
}

void nanorq_encoder_free(nanorq_encoder* enc) { delete enc; }

// --------------------------------------------------------------------------
// Decoder
// --------------------------------------------------------------------------

nanorq_decoder* nanorq_decoder_new(uint64_t F, uint16_t T, uint16_t Z, uint16_t N, uint8_t Al) {
  if (N != 1 || Al != 1) return nullptr;
  std::unique_ptr<nanorq_decoder> dec(new (std::nothrow) nanorq_decoder);
  if (!dec || !dec->layout.init(F, T, Z)) return nullptr;
  dec->blocks.resize(Z);
  for (uint32_t b = 0; b < Z; ++b) {
    const uint32_t k = dec->layout.blockSymbols(b);
    dec->blocks[b].code = blockCodeFor(k);
    if (dec->blocks[b].code == nullptr) return nullptr;
    dec->blocks[b].sources.assign(k, nullptr);
  }
  return dec.release();
}

uint64_t nanorq_transfer_length(const nanorq_decoder* dec) { return dec ? dec->layout.f : 0; }
uint16_t nanorq_symbol_size(const nanorq_decoder* dec) { return dec ? dec->layout.t : 0; }
unsigned nanorq_decoder_blocks(const nanorq_decoder* dec) { return dec ? dec->layout.z : 0; }

bool nanorq_decoder_add_symbol(nanorq_decoder* dec, const void* data, size_t len, uint32_t tag) {
  if (!dec || !data || len != dec->layout.t) return false;
  const uint32_t sbn = tag >> 24;
  const uint32_t esi = tag & 0xFFFFFF;
  if (sbn >= dec->layout.z) return false;
  nanorq_decoder::Block& blk = dec->blocks[sbn];
  const uint8_t* p = static_cast<const uint8_t*>(data);
  if (esi < blk.sources.size()) {
    if (blk.sources[esi] != nullptr) return false;
    blk.sources[esi] = p;
    return true;
  }
  if (blk.repairs.size() >= kMaxRepairsPerBlock) return false;
  for (const auto& r : blk.repairs) {
    if (r.esi == esi) return false;
  }
  blk.repairs.push_back({esi, p});
  return true;
}

namespace {

// Writes source symbol `index` of the object into out, cut at F.
void placeSymbol(const Layout& lay, uint8_t* out, uint32_t index, const uint8_t* sym) {
  const uint64_t off = static_cast<uint64_t>(index) * lay.t;
  const uint64_t n = std::min<uint64_t>(lay.t, lay.f - off);
  std::memcpy(out + off, sym, n);
}

}  // namespace

bool nanorq_repair_block(nanorq_decoder* dec, void* out, size_t outLen, unsigned sbn) {
  if (!dec || !out || sbn >= dec->layout.z || outLen < dec->layout.f) return false;
  const Layout& lay = dec->layout;
  nanorq_decoder::Block& blk = dec->blocks[sbn];
  const BlockCode& code = *blk.code;
  const uint32_t k = static_cast<uint32_t>(blk.sources.size());
  const uint32_t first = lay.firstSymbol(sbn);
  uint8_t* o = static_cast<uint8_t*>(out);

  uint32_t missing[NANORQ_MAX_BLOCK_SYMBOLS];
  uint32_t e = 0;
  for (uint32_t i = 0; i < k; ++i) {
    if (blk.sources[i] == nullptr) missing[e++] = i;
  }
  if (e > blk.repairs.size()) return false;

  // Every repair symbol is a known combination of the K source symbols.
  // Restricted to the missing ones, pick e repairs whose rows are independent
  // (incremental elimination), then invert that e x e system.
  uint8_t chosenCoef[NANORQ_MAX_BLOCK_SYMBOLS][NANORQ_MAX_BLOCK_SYMBOLS];  // full K coefficients
  uint32_t chosen[NANORQ_MAX_BLOCK_SYMBOLS];
  uint32_t rank = 0;
  uint8_t basis[NANORQ_MAX_BLOCK_SYMBOLS][NANORQ_MAX_BLOCK_SYMBOLS];  // reduced rows over missing
  uint32_t pivotCol[NANORQ_MAX_BLOCK_SYMBOLS];
  const auto& oct = nanorq_detail::octets();
  for (size_t r = 0; r < blk.repairs.size() && rank < e; ++r) {
    const uint32_t isi = blk.repairs[r].esi + (code.kPrime - k);
    uint8_t full[NANORQ_MAX_BLOCK_SYMBOLS];
    code.sourceCoefficients(isi, k, full);
    uint8_t row[NANORQ_MAX_BLOCK_SYMBOLS];
    for (uint32_t j = 0; j < e; ++j) row[j] = full[missing[j]];
    for (uint32_t b = 0; b < rank; ++b) {
      const uint8_t f = row[pivotCol[b]];
      if (f == 0) continue;
      const uint8_t* m = oct.mul[f];
      for (uint32_t j = 0; j < e; ++j) row[j] ^= m[basis[b][j]];
    }
    uint32_t pc = 0;
    while (pc < e && row[pc] == 0) ++pc;
    if (pc == e) continue;
    const uint8_t pv = row[pc];
    for (uint32_t j = 0; j < e; ++j) basis[rank][j] = nanorq_detail::gfDiv(row[j], pv);
    pivotCol[rank] = pc;
    chosen[rank] = static_cast<uint32_t>(r);
    std::memcpy(chosenCoef[rank], full, k);
    ++rank;
  }
  if (rank < e) return false;

  // inv = (chosen rows restricted to missing columns)^-1, by Gauss-Jordan.
  uint8_t m[NANORQ_MAX_BLOCK_SYMBOLS][NANORQ_MAX_BLOCK_SYMBOLS];
  uint8_t inv[NANORQ_MAX_BLOCK_SYMBOLS][NANORQ_MAX_BLOCK_SYMBOLS];
  for (uint32_t r = 0; r < e; ++r) {
    for (uint32_t j = 0; j < e; ++j) {
      m[r][j] = chosenCoef[r][missing[j]];
      inv[r][j] = r == j ? 1 : 0;
    }
  }
  for (uint32_t c = 0; c < e; ++c) {
    uint32_t p = c;
    while (p < e && m[p][c] == 0) ++p;
    if (p == e) return false;
    if (p != c) {
      for (uint32_t j = 0; j < e; ++j) {
        std::swap(m[p][j], m[c][j]);
        std::swap(inv[p][j], inv[c][j]);
      }
    }
    const uint8_t pv = m[c][c];
    for (uint32_t j = 0; j < e; ++j) {
      m[c][j] = nanorq_detail::gfDiv(m[c][j], pv);
      inv[c][j] = nanorq_detail::gfDiv(inv[c][j], pv);
    }
    for (uint32_t r = 0; r < e; ++r) {
      if (r == c || m[r][c] == 0) continue;
      const uint8_t* mf = oct.mul[m[r][c]];
      for (uint32_t j = 0; j < e; ++j) {
        m[r][j] ^= mf[m[c][j]];
        inv[r][j] ^= mf[inv[c][j]];
      }
    }
  }

  // Received sources go straight to the output.
  for (uint32_t i = 0; i < k; ++i) {
    if (blk.sources[i] != nullptr) placeSymbol(lay, o, first + i, blk.sources[i]);
  }
  if (e == 0) return true;

  // missing_j = sum_r inv[j][r] * repair_r + sum_i (sum_r inv[j][r] * coef_r[i]) * source_i
  const uint8_t* src[2 * NANORQ_MAX_BLOCK_SYMBOLS];
  uint8_t coef[2 * NANORQ_MAX_BLOCK_SYMBOLS];
  std::vector<uint8_t> tail;  // for a last symbol that F cuts short
  for (uint32_t jm = 0; jm < e; ++jm) {
    size_t n = 0;
    for (uint32_t r = 0; r < e; ++r) {
      src[n] = blk.repairs[chosen[r]].data;
      coef[n] = inv[jm][r];
      ++n;
    }
    for (uint32_t i = 0; i < k; ++i) {
      if (blk.sources[i] == nullptr) continue;
      uint8_t c = 0;
      for (uint32_t r = 0; r < e; ++r) c ^= oct.mul[inv[jm][r]][chosenCoef[r][i]];
      src[n] = blk.sources[i];
      coef[n] = c;
      ++n;
    }
    const uint64_t off = static_cast<uint64_t>(first + missing[jm]) * lay.t;
    if (off + lay.t <= lay.f) {
      combine(o + off, src, coef, n, lay.t);
    } else {
      tail.resize(lay.t);
      combine(tail.data(), src, coef, n, lay.t);
      placeSymbol(lay, o, first + missing[jm], tail.data());
    }
  }
  return true;
}

void nanorq_decoder_free(nanorq_decoder* dec) { delete dec; }
