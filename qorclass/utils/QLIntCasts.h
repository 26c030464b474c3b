#pragma once
// Integer casts the class control's logs and messages share: a 64-bit id
// for a "%lld" log argument, and a server number clamped into an int.
#include <algorithm>
#include <cstdint>

namespace qlint {

inline long long ll(int64_t v) { return static_cast<long long>(v); }

inline int clampInt(int64_t v) {
  return static_cast<int>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, v)));
}

}  // namespace qlint
