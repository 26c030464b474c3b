#pragma once
// The per-block-size part of the code: constraint matrix parameters, tuple
// generation and the map from source symbols to intermediate symbols.
#include <cstdint>
#include <vector>

#include "rq_tables.h"

namespace nanorq_detail {

uint32_t rqRand(uint32_t y, uint32_t i, uint32_t m);
uint32_t rqDeg(uint32_t v, uint32_t w);
// Row of the systematic-index table for a block of k source symbols (the
// first row with K' >= k), or nullptr when k exceeds the table.
const SystematicRow* systematicRowFor(uint32_t k);

struct Tuple {
  uint32_t d, a, b, d1, a1, b1;
};

struct BlockCode {
  uint32_t kPrime, j, s, h, w;
  uint32_t l;   // intermediate symbols: K' + S + H
  uint32_t p;   // permanently inactive symbols: L - W
  uint32_t p1;  // smallest prime >= P
  // intermediate[r] = sum over c < K' of sourceMap[r * K' + c] * source[c]
  // (padding symbols included as zero).
  std::vector<uint8_t> sourceMap;

  Tuple tuple(uint32_t isi) const;
  // Intermediate symbols that make up encoding symbol isi; returns the count.
  unsigned columns(uint32_t isi, uint32_t* out) const;
  // Coefficients over the first k source symbols of encoding symbol isi.
  void sourceCoefficients(uint32_t isi, uint32_t k, uint8_t* out) const;
};

// The code for blocks of k source symbols (1 <= k <= 32), built once per
// process and shared; nullptr when k is out of range.
const BlockCode* blockCodeFor(uint32_t k);

// The constraint matrix A of the code (L x L, row major), exposed for tests.
std::vector<uint8_t> constraintMatrix(const BlockCode& code);

}  // namespace nanorq_detail
