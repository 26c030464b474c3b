#pragma once
// Reading command bodies and wire-form JSON that come from peers. Every
// number is converted with a range check (a float that does not fit an
// integer is refused instead of being converted), and text is parsed only
// when its nesting is shallow.
#include <cstdint>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace wbjson {

using json = nlohmann::json;

// Deepest nesting of peer JSON (the root is level 1).
constexpr int kMaxDepth = 32;

// A value of the wrong kind or out of range where the reader needs it.
class BadValue : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses text of at most kMaxDepth levels; a discarded value (is_discarded)
// for text that is not JSON or nests deeper. Never throws.
json parse(const char* text, size_t len);

// Any JSON number as an integer: integers as they are (unsigned values above
// the int64 range are refused), floats truncated toward zero when they fit.
// Booleans, strings and the rest throw BadValue naming key.
int64_t toInt64(const json& v, const char* key);
// The same keeping the low 32 bits, so a colour sent as an unsigned value
// (4278190080) and as a signed one (-16777216) read alike. Floats must lie
// in [-2^31, 2^32).
int32_t toInt32(const json& v, const char* key);
// Only JSON integers (either sign), low 32 bits; false for other kinds.
bool integerOnly(const json& v, int32_t& out);
// Only JSON floats narrowed to float32, times 100000, truncated; false for
// other kinds and for products outside int32.
bool floatUnits(const json& v, int32_t& out);

}  // namespace wbjson
