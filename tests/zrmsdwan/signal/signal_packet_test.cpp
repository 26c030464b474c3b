#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "zrmsdwan/signal/ZRMSignalPacket.h"
#include "zrmsdwan/utils/ZRMUuid.h"

using json = nlohmann::json;

namespace {

std::shared_ptr<ZRMSignalPacket> parse(const std::string& text) {
  return ZRMSignalPacket::packetWithString(text.data(), text.size());
}

// A complete packet text with the given replacement for one member (or an
// added member when `key` is new). The wire texts are written by hand.
std::string withMember(const std::string& key, const std::string& value) {
  std::string base = R"({"c":1,"f":11,"g":4,"id":"0b8f7a2c-1d3e-4f50-9a6b-7c8d9e0f1a2b","l":40,"s":77,"t":22,"ts":1700000000000)";
  const std::string needle = "\"" + key + "\":";
  auto pos = base.find(needle);
  if (pos == std::string::npos) return base + ",\"" + key + "\":" + value + "}";
  auto end = base.find_first_of(",", pos);
  return base.substr(0, pos) + needle + value + (end == std::string::npos ? std::string() : base.substr(end)) + "}";
}

std::string withoutMember(const std::string& key) {
  std::string text = withMember(key, "0");
  const std::string needle = ",\"" + key + "\":0";
  auto pos = text.find(needle);
  if (pos != std::string::npos) return text.erase(pos, needle.size());
  const std::string first = "\"" + key + "\":0,";
  pos = text.find(first);
  return text.erase(pos, first.size());
}

}  // namespace

TEST(SignalPacketWire, NewPacketWritesEightKeysInByteOrder) {
  ZRMSignalPacket p;
  p.category = 1;
  p.code = 6;
  p.sessionId = 5;
  p.fromUid = 7;
  p.toUid = 8;
  p.lifeTime = 40;
  p.timestamp = 1700000000123;
  p.signalId = "00000000-0000-4000-8000-000000000000";
  EXPECT_EQ(p.toJsonString(),
            R"({"c":1,"f":7,"g":6,"id":"00000000-0000-4000-8000-000000000000","l":40,"s":5,"t":8,"ts":1700000000123})");
  EXPECT_EQ(p.toBuffer().toString(), p.toJsonString());
}

TEST(SignalPacketWire, RoundTripKeepsEveryFieldAndUnknownKeys) {
  const std::string text =
      R"({"c":100,"f":-1,"g":-3,"i":[1,"x"],"id":"abc","l":4294967295,"o":{"k":{"n":1}},"s":-9,"t":9007199254740993,"ts":-5,"x":{"keep":true}})";
  auto p = parse(text);
  EXPECT_EQ(p->category, 100);
  EXPECT_EQ(p->code, -3);
  EXPECT_EQ(p->timestamp, -5);
  EXPECT_EQ(p->sessionId, -9);
  EXPECT_EQ(p->fromUid, -1);
  EXPECT_EQ(p->toUid, 9007199254740993LL);
  EXPECT_EQ(p->lifeTime, 4294967295u);
  EXPECT_EQ(p->option, json::parse(R"({"k":{"n":1}})"));
  EXPECT_EQ(p->info, json::parse(R"([1,"x"])"));
  EXPECT_EQ(p->signalId, "abc");
  EXPECT_EQ(p->sourceMark, 0);
  // Written back byte for byte, the unknown "x" included.
  EXPECT_EQ(p->toJsonString(), text);
}

TEST(SignalPacketWire, NullValuesAreDroppedOnWrite) {
  auto p = parse(withMember("o", R"({"old":1})"));
  p->option = nullptr;
  EXPECT_EQ(p->toJsonString().find("\"o\""), std::string::npos);

  ZRMSignalPacket q;
  q.signalId = "id";
  q.option = json::parse(R"({"a":null,"b":1})");
  q.info = json::parse(R"({"z":{"y":null}})");
  const json out = json::parse(q.toJsonString());
  EXPECT_EQ(out["o"], json::parse(R"({"b":1})"));
  EXPECT_EQ(out["i"], json::parse(R"({"z":{}})"));
}

TEST(SignalPacketWire, WriteRefusesInvalidUtf8) {
  ZRMSignalPacket p;
  p.option = std::string("\xff\xfe");
  EXPECT_THROW(p.toJsonString(), json::exception);
}

struct ReadCase {
  const char* name;
  std::string text;
  bool ok;
  uint16_t category;
  uint32_t lifeTime;
};

class SignalPacketRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SignalPacketRead, ConvertsOrRefuses) {
  const ReadCase& c = GetParam();
  if (!c.ok) {
    EXPECT_THROW(parse(c.text), json::exception) << c.text;
    return;
  }
  auto p = parse(c.text);
  EXPECT_EQ(p->category, c.category);
  EXPECT_EQ(p->lifeTime, c.lifeTime);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SignalPacketRead,
    ::testing::Values(ReadCase{"plain", withMember("c", "1"), true, 1, 40},
                      ReadCase{"category_true", withMember("c", "true"), true, 1, 40},
                      ReadCase{"category_false", withMember("c", "false"), true, 0, 40},
                      ReadCase{"lifetime_float_truncates", withMember("l", "2.9"), true, 1, 2},
                      ReadCase{"lifetime_largest", withMember("l", "4294967295"), true, 1, 4294967295u},
                      // Numbers outside a field's type would wrap into another
                      // value: the packet is refused.
                      ReadCase{"category_above_16_bits", withMember("c", "65537"), false, 0, 0},
                      ReadCase{"category_negative", withMember("c", "-1"), false, 0, 0},
                      ReadCase{"code_above_32_bits", withMember("g", "4294967305"), false, 0, 0},
                      ReadCase{"custom_code_above_32_bits", withMember("g", "4294974308"), false, 0, 0},
                      ReadCase{"code_huge_float", withMember("g", "1e300"), false, 0, 0},
                      ReadCase{"lifetime_2_32", withMember("l", "4294967296"), false, 0, 0},
                      ReadCase{"lifetime_negative", withMember("l", "-1"), false, 0, 0},
                      ReadCase{"lifetime_huge_float", withMember("l", "1e300"), false, 0, 0},
                      ReadCase{"time_above_63_bits", withMember("ts", "18446744073709551615"), false, 0, 0},
                      ReadCase{"session_huge_float", withMember("s", "-1e300"), false, 0, 0},
                      ReadCase{"sender_above_63_bits", withMember("f", "9223372036854775808"), false, 0, 0},
                      ReadCase{"no_o_no_i", withMember("c", "1"), true, 1, 40},
                      ReadCase{"code_is_text", withMember("g", "\"5\""), false, 0, 0},
                      ReadCase{"code_is_null", withMember("g", "null"), false, 0, 0},
                      ReadCase{"code_is_array", withMember("g", "[5]"), false, 0, 0},
                      ReadCase{"time_is_object", withMember("ts", "{}"), false, 0, 0},
                      ReadCase{"id_missing", withoutMember("id"), false, 0, 0},
                      ReadCase{"id_is_number", withMember("id", "7"), false, 0, 0},
                      ReadCase{"c_missing", withoutMember("c"), false, 0, 0},
                      ReadCase{"t_missing", withoutMember("t"), false, 0, 0},
                      ReadCase{"not_json", std::string(R"({"c":1,)"), false, 0, 0},
                      ReadCase{"not_object", std::string("[1,2]"), false, 0, 0},
                      ReadCase{"empty", std::string(), false, 0, 0},
                      ReadCase{"too_deep", withMember("o", std::string(200, '[') + std::string(200, ']')), false, 0,
                               0}),
    [](const ::testing::TestParamInfo<ReadCase>& i) { return std::string(i.param.name); });

TEST(SignalPacketRead, MissingPayloadsReadAsNull) {
  auto p = parse(withMember("c", "1"));
  EXPECT_TRUE(p->option.is_null());
  EXPECT_TRUE(p->info.is_null());
  EXPECT_EQ(p->signalId, "0b8f7a2c-1d3e-4f50-9a6b-7c8d9e0f1a2b");
}

TEST(SignalPacketId, NewIdsAreVersion4Uuids) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = ZRMSignalPacket().signalId;
    ASSERT_EQ(id.size(), 36u) << id;
    for (size_t k = 0; k < id.size(); ++k) {
      if (k == 8 || k == 13 || k == 18 || k == 23) {
        ASSERT_EQ(id[k], '-') << id;
      } else {
        ASSERT_TRUE(std::strchr("0123456789abcdef", id[k]) != nullptr) << id;
      }
    }
    ASSERT_EQ(id[14], '4') << id;
    ASSERT_TRUE(std::strchr("89ab", id[19]) != nullptr) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(SignalPacketId, FormatSetsVersionAndVariantBits) {
  std::array<uint8_t, 16> ones;
  ones.fill(0xFF);
  EXPECT_EQ(ZRMUuid::format(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  std::array<uint8_t, 16> zeros{};
  EXPECT_EQ(ZRMUuid::format(zeros), "00000000-0000-4000-8000-000000000000");
}

TEST(SignalPacketId, NewPacketIsStampedWithServerTime) {
  ZRMSignalPacket a;
  ZRMSignalPacket b;
  EXPECT_NE(a.signalId, b.signalId);
  EXPECT_GT(a.timestamp, 1600000000000);
  EXPECT_LE(a.timestamp, b.timestamp);
}
