#include "zrmsdwan/utils/ZRMJson.h"

#include <cmath>
#include <cstdint>
#include <stdexcept>

int hxjson::nestingDepth(const std::string& text, int limit) {
  int depth = 0;
  int deepest = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '{':
      case '[':
        if (++depth > deepest) {
          deepest = depth;
          if (deepest > limit) return deepest;
        }
        break;
      case '}':
      case ']':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return deepest;
}

nlohmann::json hxjson::parseLimited(const std::string& text, int maxDepth) {
  if (nestingDepth(text, maxDepth) > maxDepth)
    throw std::invalid_argument("nested deeper than " + std::to_string(maxDepth) + " levels");
  return nlohmann::json::parse(text);
}

const char* hxjson::numberErrorText(NumberError e) {
  switch (e) {
    case NumberError::kNone:
      return "ok";
    case NumberError::kMissing:
      return "missing";
    case NumberError::kNotNumber:
      return "not a number";
    case NumberError::kOutOfRange:
      return "out of range";
  }
  return "?";
}

namespace {

std::string badFieldText(const std::string& key, hxjson::NumberError why, const nlohmann::json* value) {
  std::string s = "bad field " + key + ": " + hxjson::numberErrorText(why);
  if (value && why != hxjson::NumberError::kMissing) {
    // A short form of the value: enough to recognise it in a log line.
    std::string v = value->is_primitive() ? value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                                          : std::string(value->type_name());
    if (v.size() > 32) v = v.substr(0, 32) + "...";
    s += " (" + v + ")";
  }
  return s;
}

}  // namespace

hxjson::BadField::BadField(const std::string& key, NumberError w, const nlohmann::json* value)
    : std::runtime_error(badFieldText(key, w, value)), why(w) {}
