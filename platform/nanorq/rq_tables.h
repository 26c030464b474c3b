#pragma once
#include <cstdint>

namespace nanorq_detail {

// One row of the systematic-index table: the padded block size K' and the
// parameters of its constraint matrix.
struct SystematicRow {
  uint32_t kPrime;
  uint32_t j;
  uint32_t s;
  uint32_t h;
  uint32_t w;
};

extern const uint32_t kV0[256];
extern const uint32_t kV1[256];
extern const uint32_t kV2[256];
extern const uint32_t kV3[256];
// f[d] of the degree distribution, d = 0..30.
extern const uint32_t kDegree[31];
extern const SystematicRow kSystematicRows[477];

}  // namespace nanorq_detail
