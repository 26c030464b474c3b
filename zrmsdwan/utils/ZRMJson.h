#pragma once
// JSON from outside the process (server replies, peer messages) goes through
// here: nesting is bounded before the text is parsed, so no later copy or
// walk of the document can run deep enough to exhaust a thread's stack.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace hxjson {

// Deepest nesting accepted from outside (the root object or array is level 1).
constexpr int kMaxDepth = 64;

// Deepest level of objects and arrays in text (brackets inside strings do not
// count); stops counting once past limit. Malformed text is measured as far
// as it goes: the parser rejects it afterwards.
int nestingDepth(const std::string& text, int limit = kMaxDepth);

// Parses text; throws std::invalid_argument when the nesting exceeds
// maxDepth and nlohmann::json::exception when the text is not JSON.
nlohmann::json parseLimited(const std::string& text, int maxDepth = kMaxDepth);

// ---- numbers from outside ------------------------------------------------
// A JSON number converted to a C++ integer type without a check is undefined
// behaviour when it does not fit (1e300 into an int64_t). Every number read
// from a peer, a server or a file goes through these readers: JSON integers
// must lie in [lo, hi]; floating values must be finite and are truncated
// toward zero, then must lie in [lo, hi]. Booleans, strings and the rest are
// not numbers.

// Why a field was refused.
enum class NumberError {
  kNone,
  kMissing,     // no such member (or the container is not an object)
  kNotNumber,   // present, but not a JSON number
  kOutOfRange,  // a number that does not fit [lo, hi] (or NaN/infinite)
};

const char* numberErrorText(NumberError e);

// The error thrown by requireInteger: names the field and what was wrong.
class BadField : public std::runtime_error {
 public:
  BadField(const std::string& key, NumberError why, const nlohmann::json* value);
  NumberError why;
};

namespace detail {
// v within [lo, hi] (as 128-bit integers, so every int64/uint64 bound is
// exact); NumberError::kNone with the truncated value in out. Inline, so the
// client's kits that do not link the library read numbers the same way.
inline NumberError integerInRange(const nlohmann::json& v, __int128 lo, __int128 hi, __int128& out) {
  __int128 wide = 0;
  switch (v.type()) {
    case nlohmann::json::value_t::number_integer:
      wide = v.get<int64_t>();
      break;
    case nlohmann::json::value_t::number_unsigned:
      wide = v.get<uint64_t>();
      break;
    case nlohmann::json::value_t::number_float: {
      const double d = std::trunc(v.get<double>());
      // Every bound fits in 65 bits; outside +-2^64 (and NaN) nothing can be in range,
      // and inside it the conversion to 128 bits is exact.
      if (!(d > -1.8446744073709552e19 && d < 1.8446744073709552e19)) return NumberError::kOutOfRange;
      wide = static_cast<__int128>(d);
      break;
    }
    default:
      return NumberError::kNotNumber;
  }
  if (wide < lo || wide > hi) return NumberError::kOutOfRange;
  out = wide;
  return NumberError::kNone;
}
}  // namespace detail

// v itself as an integer of type T within [lo, hi]; out is left untouched
// unless the result is NumberError::kNone.
template <class T>
NumberError toInteger(const nlohmann::json& v, T& out, T lo = std::numeric_limits<T>::min(),
                      T hi = std::numeric_limits<T>::max()) {
  static_assert(std::is_integral<T>::value && !std::is_same<T, bool>::value, "integer types only");
  __int128 wide = 0;
  const NumberError e = detail::integerInRange(v, lo, hi, wide);
  if (e == NumberError::kNone) out = static_cast<T>(wide);
  return e;
}

// Member key of obj, as toInteger.
template <class T>
NumberError readInteger(const nlohmann::json& obj, const char* key, T& out, T lo = std::numeric_limits<T>::min(),
                        T hi = std::numeric_limits<T>::max()) {
  if (!obj.is_object()) return NumberError::kMissing;
  const auto it = obj.find(key);
  if (it == obj.end()) return NumberError::kMissing;
  return toInteger(*it, out, lo, hi);
}

// Member key of obj, or fallback when it is absent or not a number; a number
// out of [lo, hi] throws BadField (the message carrying it is not sound).
template <class T>
T integerOr(const nlohmann::json& obj, const char* key, T fallback, T lo = std::numeric_limits<T>::min(),
            T hi = std::numeric_limits<T>::max()) {
  T out = fallback;
  const NumberError e = readInteger(obj, key, out, lo, hi);
  if (e == NumberError::kOutOfRange) throw BadField(key, e, &obj.at(key));
  return e == NumberError::kNone ? out : fallback;
}

// v as toInteger, throwing BadField (naming key) on any refusal.
template <class T>
T requireInteger(const nlohmann::json& v, const char* key, T lo = std::numeric_limits<T>::min(),
                 T hi = std::numeric_limits<T>::max()) {
  T out{};
  const NumberError e = toInteger(v, out, lo, hi);
  if (e != NumberError::kNone) throw BadField(key, e, &v);
  return out;
}

// Member key of obj, throwing BadField when it is missing or refused.
template <class T>
T requireMember(const nlohmann::json& obj, const char* key, T lo = std::numeric_limits<T>::min(),
                T hi = std::numeric_limits<T>::max()) {
  if (!obj.is_object() || !obj.contains(key)) throw BadField(key, NumberError::kMissing, nullptr);
  return requireInteger<T>(obj.at(key), key, lo, hi);
}

}  // namespace hxjson
