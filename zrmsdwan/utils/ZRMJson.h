#pragma once
// JSON from outside the process (server replies, peer messages) goes through
// here: nesting is bounded before the text is parsed, so no later copy or
// walk of the document can run deep enough to exhaust a thread's stack.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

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

}  // namespace hxjson
