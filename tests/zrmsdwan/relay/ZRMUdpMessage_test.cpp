#include "zrmsdwan/relay/ZRMUdpMessage.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/log_capture.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const shared_const_buffer& b) { return Bytes(b.begin(), b.end()); }

std::string hexOf(const Bytes& b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

// Header fields shared by the golden datagrams below.
constexpr uint16_t kSeq = 0xA1B2;
constexpr uint8_t kTid = 0x03;
constexpr uint16_t kTime = 0xC4D5;
constexpr uint64_t kFrom = 0x0102030405060708ULL;
constexpr uint64_t kSession = 0x1112131415161718ULL;

std::shared_ptr<ZRMUdpMessage> stamped(std::shared_ptr<ZRMUdpMessage> m) {
  m->seq = kSeq;
  m->tid = kTid;
  m->time = kTime;
  return m;
}

struct WireCase {
  const char* name;
  std::function<std::shared_ptr<ZRMUdpMessage>()> make;
  Bytes golden;
};

// Golden bytes written from the offset table, one row per field group.
const std::vector<WireCase>& wireCases() {
  static const std::vector<WireCase> cases = {
      {"bare_type0",
       [] { return stamped(std::make_shared<ZRMUdpMessage>(0, kFrom, kSession, 0)); },
       {
           0xA1, 0xB2,                                      // seq
           0x03,                                            // tid
           0xC4, 0xD5,                                      // time
           0x00, 0x00,                                      // version 0, flags 0
           0x00,                                            // type 0
           0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // from
           0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18,  // session
           0x00, 0x00,                                      // payload length 0
       }},
      {"dest5",
       [] {
         return stamped(std::make_shared<ZRMUdpMessage>(62, kFrom, kSession, 5, shared_const_buffer(std::string("ab"))));
       },
       {
           0xA1, 0xB2, 0x03, 0xC4, 0xD5,
           0x00, 0x02,                                      // flags: dest present
           0x3E,                                            // type 62
           0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // from
           0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18,  // session
           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05,  // dest 5
           0x00, 0x02, 'a', 'b',                            // payload length at 32, payload
       }},
      {"extra_block",
       [] {
         return stamped(std::make_shared<ZRMUdpMessage>(20, kFrom, kSession, 0, shared_const_buffer(Bytes{0xEE}),
                                                        shared_const_buffer(Bytes{0x01, 0x00, 0x01, 0x09})));
       },
       {
           0xA1, 0xB2, 0x03, 0xC4, 0xD5,
           0x00, 0x01,                                      // flags: extra present
           0x14,                                            // type 20
           0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
           0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18,
           0x00, 0x01, 0xEE,                                // payload
           0x00, 0x04, 0x01, 0x00, 0x01, 0x09,              // extra length, extra block
       }},
      {"flags_4_8_survive_copy",
       [] {
         auto m = std::make_shared<ZRMUdpMessage>(202, kFrom, kSession, 5);
         m->setFlags(ZRMUdpMessage::kFlagCompressed | ZRMUdpMessage::kFlagP2pRelay);
         return stamped(m)->copy();
       },
       {
           0xA1, 0xB2, 0x03, 0xC4, 0xD5,
           0x00, 0x0E,                                      // flags 0x8 | 0x4 | 0x2
           0xCA,                                            // type 202
           0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
           0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18,
           0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05,
           0x00, 0x00,
       }},
      // A forwarded copy whose flags were edited by hand: the framing flags
      // are written from the content, so the bytes still parse.
      {"framing_flags_follow_content",
       [] {
         auto m = std::make_shared<ZRMUdpMessage>(60, kFrom, kSession, 0, shared_const_buffer::EMPTY,
                                                  shared_const_buffer(Bytes{0x07}));
         m->clearFlags(ZRMUdpMessage::kFlagExtra);
         m->setFlags(ZRMUdpMessage::kFlagDest);
         return stamped(m);
       },
       {
           0xA1, 0xB2, 0x03, 0xC4, 0xD5,
           0x00, 0x01,                                      // extra present, no dest
           0x3C,
           0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
           0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18,
           0x00, 0x00,
           0x00, 0x01, 0x07,
       }},
  };
  return cases;
}

void PrintTo(const WireCase& c, std::ostream* os) { *os << c.name; }

class WireFormat : public ::testing::TestWithParam<WireCase> {};

TEST_P(WireFormat, WritesGoldenBytesAndParsesThemBack) {
  const WireCase& c = GetParam();
  auto msg = c.make();
  EXPECT_EQ(hexOf(bytesOf(msg->toData())), hexOf(c.golden));

  auto parsed = ZRMUdpMessage::umsgWithData(shared_const_buffer(c.golden));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->seq, kSeq);
  EXPECT_EQ(parsed->tid, kTid);
  EXPECT_EQ(parsed->time, kTime);
  EXPECT_EQ(parsed->version, 0);
  EXPECT_EQ(parsed->type, msg->type);
  EXPECT_EQ(parsed->from, kFrom);
  EXPECT_EQ(parsed->session, kSession);
  EXPECT_EQ(parsed->dest, msg->dest);
  EXPECT_EQ(parsed->payload, msg->payload);
  EXPECT_EQ(parsed->extra, msg->extra);
  EXPECT_EQ(parsed->flags, (c.golden[5] << 8 | c.golden[6]) & 0xFFF);
  EXPECT_EQ(bytesOf(parsed->toData()), c.golden);
  // Through the scrambler: two seed bytes more, and the same message back.
  auto wire = msg->toObfuscatedData();
  EXPECT_EQ(wire.size(), c.golden.size() + 2);
  auto back = ZRMUdpMessage::umsgWithObfuscatedData(wire);
  ASSERT_TRUE(back);
  EXPECT_EQ(bytesOf(back->toData()), c.golden);
}

INSTANTIATE_TEST_SUITE_P(Golden, WireFormat, ::testing::ValuesIn(wireCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ZRMUdpMessage, ConstructorDerivesFramingFlagsAndSizeFromContent) {
  ZRMUdpMessage plain(0, 1, 2, 0);
  EXPECT_EQ(plain.flags, 0);
  EXPECT_EQ(plain.umsgSize(), 32);
  EXPECT_EQ(plain.toData().size(), 26u);

  ZRMUdpMessage full(30, 1, 2, 9, shared_const_buffer(Bytes(100, 0x5A)), shared_const_buffer(Bytes(10, 1)));
  EXPECT_TRUE(full.hasFlags(ZRMUdpMessage::kFlagDest | ZRMUdpMessage::kFlagExtra));
  EXPECT_EQ(full.umsgSize(), 152);  // 100 + 32 + 8 + 10 + 2
  EXPECT_EQ(full.toData().size() + 6, full.umsgSize());

  ZRMUdpMessage emptyExtra(30, 1, 2, 0, shared_const_buffer(Bytes(3, 0)), shared_const_buffer::EMPTY);
  EXPECT_FALSE(emptyExtra.hasFlags(ZRMUdpMessage::kFlagExtra));
  EXPECT_EQ(emptyExtra.toData().size(), 29u);  // no extra length written
}

TEST(ZRMUdpMessage, CopySharesPayloadBytesAndKeepsHeader) {
  auto m = std::make_shared<ZRMUdpMessage>(31, 7, 8, 0, shared_const_buffer(Bytes(50, 3)),
                                           shared_const_buffer(Bytes(4, 1)));
  m->seq = 9;
  m->tid = 2;
  m->time = 77;
  m->version = 3;
  m->setFlags(0x8);
  auto c = m->copy();
  EXPECT_NE(c.get(), m.get());
  EXPECT_EQ(c->payload.data(), m->payload.data());
  EXPECT_EQ(c->extra.data(), m->extra.data());
  EXPECT_EQ(bytesOf(c->toData()), bytesOf(m->toData()));
  c->seq = 10;  // stamping the copy leaves the original alone
  EXPECT_EQ(m->seq, 9);
}

TEST(ZRMUdpMessage, MismatchedDestFlagIsLoggedWhenWriting) {
  hxtest::LogCapture log;
  ZRMUdpMessage m(40, 11, 12, 0);
  m.setFlags(ZRMUdpMessage::kFlagDest);
  auto wire = m.toData();
  EXPECT_EQ(wire.size(), 26u);
  EXPECT_EQ(log.count("dest flag doesn't match dest value. type:40, from:11, dest flag:1, dest:0"), 1u);
}

TEST(ZRMUdpMessage, OversizedBlockIsNotWritten) {
  hxtest::LogCapture log;
  ZRMUdpMessage m(60, 1, 2, 0, shared_const_buffer(Bytes(65536, 0)));
  EXPECT_TRUE(m.toData().empty());
  EXPECT_TRUE(m.toObfuscatedData().empty());
  EXPECT_TRUE(log.contains("umsg block too large"));
  ZRMUdpMessage fits(60, 1, 2, 0, shared_const_buffer(Bytes(65535, 0)));
  EXPECT_EQ(fits.toData().size(), 65535u + 26);
}

// --- malformed input ---------------------------------------------------------

Bytes header(uint16_t flags, size_t total) {
  Bytes b(total, 0);
  b[5] = static_cast<uint8_t>(flags >> 8);
  b[6] = static_cast<uint8_t>(flags);
  b[7] = 20;
  return b;
}

struct MalformedCase {
  const char* name;
  Bytes data;
  size_t view;        // bytes handed to the parser (a view of data)
  const char* line;   // expected start of the log line
};

std::vector<MalformedCase> malformedCases() {
  std::vector<MalformedCase> v;
  v.push_back({"len25", Bytes(25, 0xAB), 25, "umsg data len < 26: 25. raw hex:"});
  v.push_back({"empty", Bytes{}, 0, "umsg data len < 26: 0. raw hex:. return empty."});
  {
    Bytes b = header(0, 26);
    b[25] = 1;  // payload length 1, no payload byte
    v.push_back({"payload_past_end", b, 26, "umsg data len < 27: 26."});
  }
  {
    Bytes b = header(0, 30);
    b[24] = 0xFF;  // payload length 65280
    b[25] = 0x00;
    v.push_back({"payload_length_huge", b, 30, "umsg data len < 65306: 30."});
  }
  v.push_back({"dest_flag_without_dest", header(0x2, 30), 30, "umsg data len < 34: 30."});
  v.push_back({"extra_flag_without_length", header(0x1, 26), 26, "umsg data len < 28: 26."});
  v.push_back({"extra_flag_one_length_byte", header(0x1, 27), 27, "umsg data len < 28: 27."});
  {
    Bytes b = header(0x1, 30);
    b[27] = 5;  // extra length 5, two bytes follow
    v.push_back({"extra_past_end", b, 30, "umsg data len < 33: 30."});
  }
  {
    // The bytes behind the view would complete the datagram; the parser must
    // stop at the view.
    Bytes b = header(0, 40);
    b[25] = 10;
    v.push_back({"payload_past_view", b, 30, "umsg data len < 36: 30."});
  }
  return v;
}

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

// The parser's own lines: a socket thread of an earlier test in this process
// may still log (its end, say) while a case runs.
std::vector<hxtest::LogRecord> parserLines(const hxtest::LogCapture& log) {
  std::vector<hxtest::LogRecord> out;
  for (auto& r : log.records())
    if (r.func == "ZRMUdpMessage::umsgWithData") out.push_back(std::move(r));
  return out;
}

class Malformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(Malformed, IsRejectedWithTheShortDatagramLine) {
  const MalformedCase& c = GetParam();
  hxtest::LogCapture log;
  ZRMUdpMessage::rejectLog.rearm();
  // An exact-size heap copy, so AddressSanitizer sees any read past the end.
  shared_const_buffer data(c.data);
  auto view = data.slice(0, c.view);
  EXPECT_FALSE(ZRMUdpMessage::umsgWithData(view));
  const auto records = parserLines(log);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].priority, 3);
  EXPECT_EQ(records[0].text.rfind(c.line, 0), 0u) << records[0].text;
  EXPECT_NE(records[0].text.find("raw hex:" + hexOf(Bytes(c.data.begin(), c.data.begin() + c.view)) + ". return empty."),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Table, Malformed, ::testing::ValuesIn(malformedCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Rejected datagrams come from anyone: lines are sampled and show a prefix.
TEST(ZRMUdpMessage, RejectLinesAreSampledAndShowAShortHexPrefix) {
  hxtest::LogCapture log;
  ZRMUdpMessage::rejectLog.rearm();
  Bytes big = header(0, 4000);
  big[24] = 0x20;  // payload length 8192: past the end
  for (size_t i = 26; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i);
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(ZRMUdpMessage::umsgWithData(shared_const_buffer(big)));
  const auto records = parserLines(log);
  ASSERT_EQ(records.size(), 2u) << "one line per 50 rejects";
  EXPECT_NE(records[0].text.find("raw hex:" + hexOf(Bytes(big.begin(), big.begin() + 32)) + ".... return empty."),
            std::string::npos)
      << records[0].text;
}

TEST(ZRMUdpMessage, UnscrambledTooShortGivesNoMessage) {
  hxtest::LogCapture log;
  // 26 and 27 scrambled bytes leave 24 and 25 plain bytes.
  for (size_t n : {0u, 1u, 26u, 27u}) {
    EXPECT_FALSE(ZRMUdpMessage::umsgWithObfuscatedData(shared_const_buffer(Bytes(n, 0x11)))) << n;
  }
}

}  // namespace
