#include "qorboardkits/core/wbjson.h"

#include <cmath>

namespace wbjson {

namespace {

// Nesting of objects and arrays outside strings; stops once past the limit.
int depthOf(const char* text, size_t len, int limit) {
  int depth = 0;
  int deepest = 0;
  bool inString = false;
  for (size_t i = 0; i < len; ++i) {
    const char ch = text[i];
    if (inString) {
      if (ch == '\\') {
        ++i;
      } else if (ch == '"') {
        inString = false;
      }
      continue;
    }
    if (ch == '"') {
      inString = true;
    } else if (ch == '{' || ch == '[') {
      if (++depth > deepest) deepest = depth;
      if (deepest > limit) return deepest;
    } else if (ch == '}' || ch == ']') {
      --depth;
    }
  }
  return deepest;
}

[[noreturn]] void bad(const char* key, const json& v) {
  throw BadValue(std::string("bad value for \"") + key + "\": " + v.type_name());
}

}  // namespace

json parse(const char* text, size_t len) {
  if (depthOf(text, len, kMaxDepth) > kMaxDepth) return json(json::value_t::discarded);
  return json::parse(text, text + len, nullptr, false);
}

int64_t toInt64(const json& v, const char* key) {
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) bad(key, v);
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    const double d = std::trunc(v.get<double>());
    // 2^63 is exactly representable; everything below it fits.
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) bad(key, v);
    return static_cast<int64_t>(d);
  }
  bad(key, v);
}

int32_t toInt32(const json& v, const char* key) {
  if (v.is_number_unsigned()) return static_cast<int32_t>(static_cast<uint32_t>(v.get<uint64_t>()));
  if (v.is_number_integer()) return static_cast<int32_t>(static_cast<uint32_t>(v.get<int64_t>()));
  if (v.is_number_float()) {
    const double d = std::trunc(v.get<double>());
    if (!(d >= -2147483648.0 && d < 4294967296.0)) bad(key, v);
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(d)));
  }
  bad(key, v);
}

bool integerOnly(const json& v, int32_t& out) {
  if (v.is_number_unsigned()) {
    out = static_cast<int32_t>(static_cast<uint32_t>(v.get<uint64_t>()));
    return true;
  }
  if (v.is_number_integer()) {
    out = static_cast<int32_t>(static_cast<uint32_t>(v.get<int64_t>()));
    return true;
  }
  return false;
}

bool floatUnits(const json& v, int32_t& out) {
  if (!v.is_number_float()) return false;
  const double d = v.get<double>();
  if (!(std::fabs(d) < 3.0e38)) return false;
  const float f = static_cast<float>(d);
  const float units = std::trunc(f * 100000.0f);
  if (!(units >= -2147483648.0f && units < 2147483648.0f)) return false;
  out = static_cast<int32_t>(units);
  return true;
}

}  // namespace wbjson
