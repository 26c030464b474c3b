#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "zrmsdwan/utils/ZRMJson.h"

namespace {

TEST(JsonLimit, NestingDepthCountsOnlyStructure) {
  struct Case {
    const char* name;
    std::string text;
    int depth;
  };
  const Case cases[] = {
      {"scalar", "17", 0},
      {"flat object", R"({"a":1,"b":[]})", 2},
      {"brackets inside a string", R"({"a":"[[[{{{"})", 1},
      {"escaped quote keeps the string open", R"({"a":"\"[[[["})", 1},
      {"escaped backslash closes it", R"({"a":"\\",  "b":[[1]]})", 3},
      {"siblings do not add up", "[[1],[2],[3]]", 2},
      {"unbalanced closers do not go below zero", "]]]][1]", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(hxjson::nestingDepth(c.text), c.depth) << c.name;
}

TEST(JsonLimit, ParseRefusesPastTheLimitAndTakesUpToIt) {
  auto nested = [](int n) { return std::string(static_cast<size_t>(n), '[') + std::string(static_cast<size_t>(n), ']'); };
  EXPECT_NO_THROW(hxjson::parseLimited(nested(hxjson::kMaxDepth)));
  EXPECT_THROW(hxjson::parseLimited(nested(hxjson::kMaxDepth + 1)), std::invalid_argument);
  // Deep enough to overflow a thread's stack if anything recursed over it.
  EXPECT_THROW(hxjson::parseLimited(nested(1000000)), std::invalid_argument);
  EXPECT_THROW(hxjson::parseLimited("{\"a\":"), nlohmann::json::exception);
}

}  // namespace
