#include "zrmsdwan/metrix/VideoRequestPayload.h"

#include <algorithm>

namespace hxvideoreq {

void appendList(std::vector<uint8_t>& out, ListKind kind, const std::vector<uint64_t>& uids) {
  const size_t n = std::min<size_t>(uids.size(), 0xFFFF / 8);
  const uint16_t len = static_cast<uint16_t>(n * 8);
  out.push_back(static_cast<uint8_t>(len >> 8));
  out.push_back(static_cast<uint8_t>(len));
  out.push_back(kind);
  for (size_t i = 0; i < n; ++i) {
    for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(uids[i] >> s));
  }
}

bool audioRepeatAllowed(int32_t bandwidth, int32_t k) {
  if (k <= 0) return false;
  const uint32_t q = static_cast<uint32_t>(6 * k - 80) / static_cast<uint32_t>(std::min(k, 5));
  const int32_t diff = static_cast<int32_t>(static_cast<uint32_t>(bandwidth) - q);
  return diff > 120;
}

}  // namespace hxvideoreq
