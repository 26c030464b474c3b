#pragma once
// Numbers the client reads from outside JSON (peers' app commands and tool
// messages, the tool pages, server replies, files) go through here: the
// library's checked reader (hxjson::toInteger) decides, so 1e300 or -1.5 into
// an integer is a bad field instead of undefined behaviour. A refused field
// is logged, sampled (one line in kBadFieldSample), naming where it was read
// and the key, never the value; the caller drops the field or the message.
#include <QJsonValue>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "qorbasekits/QorBaseKitsGlobal.h"
#include "zrmsdwan/utils/ZRMJson.h"

namespace qljson {

// One refused field in this many reaches the log.
constexpr unsigned kBadFieldSample = 64;

// Counts a refused field and logs it when the sampler lets it through.
QORBASEKITS_EXPORT void logBadField(const char* where, const char* key, hxjson::NumberError why);
// Refused fields counted since start (tests).
QORBASEKITS_EXPORT uint64_t badFieldCount();
// The next refused field is logged (tests that look for the line).
QORBASEKITS_EXPORT void rearmBadFieldLog();

// Thrown by the require readers once the refusal is logged: a reader's
// catch drops the message without logging it again.
class BadNumber : public std::runtime_error {
 public:
  BadNumber(const char* key, hxjson::NumberError w)
      : std::runtime_error(std::string("bad number field ") + (key ? key : "?")), why(w) {}
  hxjson::NumberError why;
};

// v itself as T within [lo, hi]. A value that is not a number or out of range
// is refused (logged) and out keeps its value.
template <class T>
bool toNumber(const nlohmann::json& v, T& out, const char* where, const char* key,
              T lo = std::numeric_limits<T>::min(), T hi = std::numeric_limits<T>::max()) {
  const hxjson::NumberError e = hxjson::toInteger(v, out, lo, hi);
  if (e == hxjson::NumberError::kNone) return true;
  logBadField(where, key, e);
  return false;
}

// Member key of obj; a missing member is no error (false, not logged).
template <class T>
bool readNumber(const nlohmann::json& obj, const char* key, T& out, const char* where,
                T lo = std::numeric_limits<T>::min(), T hi = std::numeric_limits<T>::max()) {
  if (!obj.is_object()) return false;
  const auto it = obj.find(key);
  if (it == obj.end()) return false;
  return toNumber(*it, out, where, key, lo, hi);
}

// v as T within [lo, hi], or BadNumber (logged).
template <class T>
T requireNumber(const nlohmann::json& v, const char* where, const char* key,
                T lo = std::numeric_limits<T>::min(), T hi = std::numeric_limits<T>::max()) {
  T out{};
  const hxjson::NumberError e = hxjson::toInteger(v, out, lo, hi);
  if (e != hxjson::NumberError::kNone) {
    logBadField(where, key, e);
    throw BadNumber(key, e);
  }
  return out;
}

// Member key of obj as requireNumber; a missing member throws BadNumber too.
template <class T>
T requireMember(const nlohmann::json& obj, const char* key, const char* where,
                T lo = std::numeric_limits<T>::min(), T hi = std::numeric_limits<T>::max()) {
  if (!obj.is_object()) throw BadNumber(key, hxjson::NumberError::kMissing);
  const auto it = obj.find(key);
  if (it == obj.end()) throw BadNumber(key, hxjson::NumberError::kMissing);
  return requireNumber<T>(*it, where, key, lo, hi);
}

// Member key of obj, fallback when it is missing; a refused value throws.
template <class T>
T memberOr(const nlohmann::json& obj, const char* key, T fallback, const char* where,
           T lo = std::numeric_limits<T>::min(), T hi = std::numeric_limits<T>::max()) {
  if (!obj.is_object()) return fallback;
  const auto it = obj.find(key);
  if (it == obj.end()) return fallback;
  return requireNumber<T>(*it, where, key, lo, hi);
}

// A Qt JSON value as toNumber (Qt keeps integers up to 2^53 exact and larger
// ones as doubles; either is checked the same way).
template <class T>
bool toNumber(const QJsonValue& v, T& out, const char* where, const char* key,
              T lo = std::numeric_limits<T>::min(), T hi = std::numeric_limits<T>::max()) {
  if (!v.isDouble()) {
    logBadField(where, key, v.isUndefined() ? hxjson::NumberError::kMissing : hxjson::NumberError::kNotNumber);
    return false;
  }
  const QVariant var = v.toVariant();
  const nlohmann::json n = var.type() == QVariant::LongLong ? nlohmann::json(var.toLongLong())
                                                            : nlohmann::json(v.toDouble());
  return toNumber(n, out, where, key, lo, hi);
}

}  // namespace qljson
