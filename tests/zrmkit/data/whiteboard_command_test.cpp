#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "zrmkit/data/ZRMDataFrameContext.h"
#include "zrmkit/data/ZRMWhiteboardCommand.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const shared_const_buffer& b) { return Bytes(b.begin(), b.end()); }

// A frame built by hand: big-endian length prefix, the text, the payload.
shared_const_buffer frame(uint16_t prefix, const std::string& text, const Bytes& payload = {}) {
  Bytes b = {static_cast<uint8_t>(prefix >> 8), static_cast<uint8_t>(prefix & 0xff)};
  b.insert(b.end(), text.begin(), text.end());
  b.insert(b.end(), payload.begin(), payload.end());
  return shared_const_buffer(std::move(b));
}

TEST(ZRMDataFrameContext, WireForm) {
  ZRMDataFrameContext ctx;
  ctx.type = 200;
  ctx.seqId = 258;
  EXPECT_EQ(bytesOf(ctx.toData()), (Bytes{0xC8, 0x01, 0x02}));
  auto back = ZRMDataFrameContext::initWithData(shared_const_buffer(Bytes{0xC8, 0x01, 0x02}));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->type, 200);
  EXPECT_EQ(back->seqId, 258);

  hxtest::LogCapture logs;
  for (const Bytes& bad : {Bytes{}, Bytes{1, 0}, Bytes{1, 0, 0, 0}}) {
    EXPECT_FALSE(ZRMDataFrameContext::initWithData(shared_const_buffer(bad)));
    EXPECT_TRUE(logs.contains("data context data size " + std::to_string(bad.size()) + " is not correct."));
  }
}

TEST(ZRMWhiteboardCommand, FieldsWinOverBodyAndSurviveTheRoundTrip) {
  ZRMWhiteboardCommand cmd;
  cmd.c = 112;
  cmd.wbid = 3;
  cmd.ts = 123;
  cmd.body = {{"op", "syncAll"}, {"wbid", 7}};
  const std::string text = R"({"c":112,"eid":0,"eoe":0,"et":1,"op":"syncAll","pageid":0,"ts":123,"wbid":3})";
  EXPECT_EQ(cmd.toString(), text);
  cmd.payload = {0xde, 0xad, 0x00, 0xbe};

  const Bytes wire = bytesOf(cmd.serialize());
  EXPECT_EQ(wire, bytesOf(frame(static_cast<uint16_t>(text.size()), text, {0xde, 0xad, 0x00, 0xbe})));

  auto back = ZRMWhiteboardCommand::initWithData(shared_const_buffer(wire));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->c, 112);
  EXPECT_EQ(back->wbid, 3);
  EXPECT_EQ(back->ts, 123);
  EXPECT_EQ(back->et, 1);
  EXPECT_EQ(back->uid, 0);
  EXPECT_EQ(back->payload, cmd.payload);
  EXPECT_EQ(back->body["op"], "syncAll");
  EXPECT_EQ(back->toString(), text);

  // A body that is not an object is replaced by the header alone.
  ZRMWhiteboardCommand plain;
  plain.ts = 5;
  plain.body = nlohmann::json::array({1});
  EXPECT_EQ(plain.toString(), R"({"c":0,"eid":0,"eoe":0,"et":1,"pageid":0,"ts":5,"wbid":0})");
  // Without a payload the frame is exactly prefix and text.
  EXPECT_EQ(plain.serialize().size(), 2 + plain.toString().size());
  auto noTail = ZRMWhiteboardCommand::initWithData(plain.serialize());
  ASSERT_TRUE(noTail);
  EXPECT_TRUE(noTail->payload.empty());
}

TEST(ZRMWhiteboardCommand, ReadingHeaderValues) {
  struct Case {
    const char* text;
    int32_t c, et;
    int64_t ts;
  };
  const std::vector<Case> cases = {
      {R"({"c":2,"ts":99})", 2, 1, 99},                       // missing "et" stays 1
      {R"({"c":2.9,"et":true,"ts":1234.99})", 2, 1, 1234},    // floats truncated, booleans 0/1
      {R"({"c":-2147483648,"ts":-5})", INT32_MIN, 1, -5},     // the int32 range, both ends
      {R"({"c":2147483647})", INT32_MAX, 1, 777},
      {R"({"c":3})", 3, 1, 777},                              // ts kept when absent
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text);
    ZRMWhiteboardCommand cmd;
    cmd.ts = 777;
    cmd.readFromString(k.text);
    EXPECT_EQ(cmd.c, k.c);
    EXPECT_EQ(cmd.et, k.et);
    EXPECT_EQ(cmd.ts, k.ts);
  }
  ZRMWhiteboardCommand cmd;
  EXPECT_THROW(cmd.readFromString(R"({"c":"1"})"), nlohmann::json::exception);
  EXPECT_THROW(cmd.readFromString(R"({"ts":true})"), nlohmann::json::exception);
  EXPECT_THROW(cmd.readFromString("{"), nlohmann::json::exception);
  EXPECT_EQ(cmd.c, 0) << "a refused text leaves the fields alone";
}

TEST(ZRMWhiteboardCommand, BadFramesAreRefused) {
  std::string deep(100, '[');
  deep += std::string(100, ']');
  struct Case {
    const char* label;
    shared_const_buffer data;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"one byte", shared_const_buffer(Bytes{0}), "invalid whiteboard message data, 1"},
      {"prefix 10, 9 bytes", frame(10, "{\"c\":1}12"), "invalid whiteboard message data, 9 jsonLen:10"},
      {"prefix 32768", frame(32768, std::string(32768, ' ')), "jsonLen:32768"},
      {"not JSON", frame(3, "{x}"), "invalid whiteboard message json"},
      {"header of the wrong type", frame(9, R"({"c":"1"})"), "invalid whiteboard message json"},
      {"nested too deep", frame(static_cast<uint16_t>(deep.size()), deep), "invalid whiteboard message json"},
      // Floating values that no int32 / int64 holds are a bad field, never converted.
      {"c of 1e300", frame(11, R"({"c":1e300})"), "bad field c: out of range"},
      {"eid of 4.29e9", frame(14, R"({"eid":4.29e9})"), "bad field eid: out of range"},
      {"ts of 1e300", frame(12, R"({"ts":1e300})"), "bad field ts: out of range"},
      {"ts of -9.3e18", frame(14, R"({"ts":-9.3e18})"), "bad field ts: out of range"},
      // So are integers: their low 32 bits would name another command.
      {"c of 2^32 + 1", frame(16, R"({"c":4294967297})"), "bad field c: out of range"},
      {"wbid of 2^31", frame(19, R"({"wbid":2147483648})"), "bad field wbid: out of range"},
      {"eid of -2^31 - 1", frame(19, R"({"eid":-2147483649})"), "bad field eid: out of range"},
      {"ts of 2^63", frame(26, R"({"ts":9223372036854775808})"), "bad field ts: out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    hxtest::LogCapture logs;
    EXPECT_FALSE(ZRMWhiteboardCommand::initWithData(c.data));
    EXPECT_TRUE(logs.contains(c.line));
  }
  // A text over 32767 bytes is never sent.
  ZRMWhiteboardCommand big;
  big.body = {{"x", std::string(40000, 'a')}};
  EXPECT_TRUE(big.serialize().empty());
}

}  // namespace
