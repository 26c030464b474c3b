#pragma once
// Arguments of the HXLOG_* formats.
#include <cstdint>

namespace hxlog {

// A 64-bit value as the argument of %lld.
inline long long ll(int64_t v) { return static_cast<long long>(v); }

}  // namespace hxlog
