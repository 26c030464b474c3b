#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "zrmsdwan/utils/ZRMJson.h"

namespace {

using hxjson::NumberError;
using nlohmann::json;

TEST(JsonNumber, IntegerReaderTakesOnlyNumbersThatFit) {
  struct Case {
    const char* text;
    NumberError int32Error;
    int32_t int32Value;
    NumberError int64Error;
    int64_t int64Value;
  };
  const Case cases[] = {
      {"17", NumberError::kNone, 17, NumberError::kNone, 17},
      {"-5", NumberError::kNone, -5, NumberError::kNone, -5},
      {"2147483647", NumberError::kNone, INT32_MAX, NumberError::kNone, INT32_MAX},
      {"2147483648", NumberError::kOutOfRange, 0, NumberError::kNone, 2147483648LL},
      {"-2147483649", NumberError::kOutOfRange, 0, NumberError::kNone, -2147483649LL},
      {"9223372036854775807", NumberError::kOutOfRange, 0, NumberError::kNone, INT64_MAX},
      {"-9223372036854775808", NumberError::kOutOfRange, 0, NumberError::kNone, INT64_MIN},
      {"9223372036854775808", NumberError::kOutOfRange, 0, NumberError::kOutOfRange, 0},
      {"18446744073709551615", NumberError::kOutOfRange, 0, NumberError::kOutOfRange, 0},
      // Floating values are truncated toward zero, then must fit.
      {"2.9", NumberError::kNone, 2, NumberError::kNone, 2},
      {"-2.9", NumberError::kNone, -2, NumberError::kNone, -2},
      {"4.29e9", NumberError::kOutOfRange, 0, NumberError::kNone, 4290000000LL},
      {"1e300", NumberError::kOutOfRange, 0, NumberError::kOutOfRange, 0},
      {"-1e300", NumberError::kOutOfRange, 0, NumberError::kOutOfRange, 0},
      {"9.3e18", NumberError::kOutOfRange, 0, NumberError::kOutOfRange, 0},
      {"true", NumberError::kNotNumber, 0, NumberError::kNotNumber, 0},
      {"\"12\"", NumberError::kNotNumber, 0, NumberError::kNotNumber, 0},
      {"null", NumberError::kNotNumber, 0, NumberError::kNotNumber, 0},
      {"[1]", NumberError::kNotNumber, 0, NumberError::kNotNumber, 0},
  };
  for (const auto& c : cases) {
    const json v = json::parse(c.text);
    int32_t i32 = 99;
    EXPECT_EQ(hxjson::toInteger(v, i32), c.int32Error) << c.text;
    EXPECT_EQ(i32, c.int32Error == NumberError::kNone ? c.int32Value : 99) << c.text << ": untouched on refusal";
    int64_t i64 = 99;
    EXPECT_EQ(hxjson::toInteger(v, i64), c.int64Error) << c.text;
    EXPECT_EQ(i64, c.int64Error == NumberError::kNone ? c.int64Value : 99) << c.text;
  }
}

TEST(JsonNumber, UnsignedAndNarrowBounds) {
  uint64_t u = 0;
  EXPECT_EQ(hxjson::toInteger(json::parse("18446744073709551615"), u), NumberError::kNone);
  EXPECT_EQ(u, UINT64_MAX);
  EXPECT_EQ(hxjson::toInteger(json::parse("-1"), u), NumberError::kOutOfRange);
  EXPECT_EQ(hxjson::toInteger(json::parse("1.9e19"), u), NumberError::kOutOfRange);
  uint16_t port = 0;
  EXPECT_EQ(hxjson::toInteger(json::parse("65536"), port), NumberError::kOutOfRange);
  int32_t ratio = 0;
  EXPECT_EQ(hxjson::toInteger<int32_t>(json::parse("101"), ratio, 0, 100), NumberError::kOutOfRange);
  EXPECT_EQ(hxjson::toInteger<int32_t>(json::parse("100"), ratio, 0, 100), NumberError::kNone);
  EXPECT_EQ(ratio, 100);
}

TEST(JsonNumber, MemberReadersTellMissingFromBad) {
  const json obj = json::parse(R"({"a":5,"big":1e300,"s":"x"})");
  int32_t v = 0;
  EXPECT_EQ(hxjson::readInteger(obj, "a", v), NumberError::kNone);
  EXPECT_EQ(hxjson::readInteger(obj, "none", v), NumberError::kMissing);
  EXPECT_EQ(hxjson::readInteger(json::array(), "a", v), NumberError::kMissing);

  // integerOr: absent or not a number gives the fallback; a number that does
  // not fit is a bad field.
  EXPECT_EQ(hxjson::integerOr<int32_t>(obj, "a", -1), 5);
  EXPECT_EQ(hxjson::integerOr<int32_t>(obj, "none", -1), -1);
  EXPECT_EQ(hxjson::integerOr<int32_t>(obj, "s", -1), -1);
  EXPECT_THROW(hxjson::integerOr<int32_t>(obj, "big", -1), hxjson::BadField);

  EXPECT_EQ(hxjson::requireMember<int64_t>(obj, "a"), 5);
  for (const char* key : {"none", "big", "s"}) {
    try {
      hxjson::requireMember<int64_t>(obj, key);
      ADD_FAILURE() << key << " accepted";
    } catch (const hxjson::BadField& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("bad field ") + key), std::string::npos) << e.what();
    }
  }
}

}  // namespace
