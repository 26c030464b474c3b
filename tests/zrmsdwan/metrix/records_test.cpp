#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "zrmsdwan/metrix/HXVideoDecoderCapacity.h"
#include "zrmsdwan/metrix/ZRMMetrixData.h"

namespace {

using Bytes = std::vector<uint8_t>;

shared_const_buffer buf(const Bytes& b) { return shared_const_buffer(b); }
Bytes recordBytes(const shared_const_buffer& s) { return Bytes(s.begin(), s.end()); }

// ---------------------------------------------------------------------------
// Golden wire forms, written from the offset tables.

TEST(MetrixRecords, DownWithTwoRelays) {
  const Bytes wire = {0x01, 0x00, 0x16,              // type, length 14 + 4 x 2
                      0x00, 0x01, 0x23, 0x45,        // recvBytes
                      0x01, 0xF4,                    // timeSpan 500
                      0xFF, 0xFF, 0xFF, 0xFF,        // bandwidth -1
                      0x03,                          // jitterGaps
                      0x00, 0x0A, 0x00, 0x09,        // relay 0: expected 10, received 9
                      0x01, 0x2C, 0x01, 0x22};       // relay 1: expected 300, received 290
  auto d = ZRMMetrixDataDown::initEmpty();
  d->recvBytes = 0x12345;
  d->timeSpan = 500;
  d->bandwidth = -1;
  d->jitterGaps = 3;
  d->expected = {10, 300};
  d->received = {9, 290};
  EXPECT_EQ(recordBytes(d->toData()), wire);

  auto p = ZRMMetrixDataDown::initWithData(buf(wire));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->type, kMetrixDataDown);
  EXPECT_EQ(p->recvBytes, 0x12345u);
  EXPECT_EQ(p->timeSpan, 500);
  EXPECT_EQ(p->bandwidth, -1);
  EXPECT_EQ(p->jitterGaps, 3);
  EXPECT_EQ(p->expected, (std::vector<uint16_t>{10, 300}));
  EXPECT_EQ(p->received, (std::vector<uint16_t>{9, 290}));
}

TEST(MetrixRecords, UpAndItsHitchhikeItem) {
  const Bytes wire = {0x02, 0x02,                    // type, tid
                      0xA1, 0xB2, 0xC3, 0xD4,        // reserved32
                      0x01, 0x02,                    // reserved16
                      0x00, 0x00, 0x03, 0x20,        // bandwidth 800
                      0x00, 0x3C, 0x00, 0x3A,        // expected 60, received 58
                      0xBE, 0xEF,                    // echoTime
                      0xCD};                         // holdCode 205
  auto u = ZRMMetrixDataUp::initEmpty();
  u->tid = 2;
  u->reserved32 = 0xA1B2C3D4;
  u->reserved16 = 0x0102;
  u->bandwidth = 800;
  u->expected = 60;
  u->received = 58;
  u->echoTime = 0xBEEF;
  u->holdCode = 205;
  EXPECT_EQ(recordBytes(u->toData()), wire);
  Bytes item = {0x01, 0x00, 0x13};
  item.insert(item.end(), wire.begin(), wire.end());
  EXPECT_EQ(recordBytes(u->toHitchhikeData()), item);

  auto p = ZRMMetrixDataUp::initWithData(buf(wire));
  ASSERT_TRUE(p);
  EXPECT_EQ(recordBytes(p->toData()), wire);
  EXPECT_FALSE(p->viaPeerRelay);
}

TEST(MetrixRecords, RelayPerformance) {
  const Bytes wire = {0x03, 0x00, 0x13,                                  // type, length 11 + 2 x 4
                      0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,    // subjectUid
                      0x00, 0x00, 0x00, 0x19, 0x7F, 0xFF, 0xFF, 0xFD};   // 0, 25, 32767, -3
  auto r = ZRMMetrixDataRelayPerformance::initEmpty();
  r->subjectUid = 0x0102030405060708;
  r->relayDelays = {0, 25, 32767, -3};
  EXPECT_EQ(recordBytes(r->toData()), wire);
  auto p = ZRMMetrixDataRelayPerformance::initWithData(buf(wire));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->subjectUid, 0x0102030405060708);
  EXPECT_EQ(p->relayDelays, (std::vector<int16_t>{0, 25, 32767, -3}));
}

TEST(MetrixRecords, RTT) {
  const Bytes wire = {0x04, 0x00, 0x07, 0x00, 0x28, 0xFF, 0xFF};  // 40, -1
  auto r = ZRMMetrixDataRTT::initEmpty();
  r->relayRtts = {40, -1};
  EXPECT_EQ(recordBytes(r->toData()), wire);
  auto p = ZRMMetrixDataRTT::initWithData(buf(wire));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->relayRtts, (std::vector<int16_t>{40, -1}));
}

// Five tiles of 320 x 180 at x = 10 i; the third member forces the thumbnail.
const Bytes kLayoutWire = {
    0x05, 0x00, 0x59,                                                             // type, length 9 + 16 x 5
    0x00, 0x03, 0x05, 0x00, 0x02, 0xD0,                                           // flags 3, 1280 x 720
    0, 0, 0, 0, 0, 0, 0, 1, 0x00, 0x00, 0x00, 0x00, 0x01, 0x40, 0x00, 0xB4,      // uid 1 at 0,0
    0, 0, 0, 0, 0, 0, 0, 2, 0x00, 0x0A, 0x00, 0x00, 0x01, 0x40, 0x00, 0xB4,      // uid 2 at 10,0
    0, 0, 0, 0, 0, 0, 0, 3, 0x00, 0x14, 0x00, 0x00, 0x01, 0x40, 0x00, 0xB4,      // uid 3 at 20,0
    0, 0, 0, 0, 0, 0, 0, 4, 0x00, 0x1E, 0x00, 0x00, 0x01, 0x40, 0x00, 0xB4,      // uid 4 at 30,0
    0, 0, 0, 0, 0, 0, 0, 5, 0x00, 0x28, 0x00, 0x00, 0x01, 0x40, 0x00, 0xB4,      // uid 5 at 40,0
    0x06, 0x00, 0x09,                                                             // extra block, length 3 + 6
    0x01, 0x01, 0x08, 0x00, 0x00, 0x00};  // force_stream_type: 1 word, member 3 = 2 in bits 3-2, padded

std::shared_ptr<ZRMMetrixDataUILayout> fiveTiles() {
  auto l = ZRMMetrixDataUILayout::initEmpty();
  l->setFlag(1);
  l->setFlag(2);
  l->uiWidth = 1280;
  l->uiHeight = 720;
  for (int i = 0; i < 5; ++i) {
    ZRMMemberUIExStruct m;
    m.uid = i + 1;
    m.x = static_cast<int16_t>(10 * i);
    m.w = 320;
    m.h = 180;
    l->members.push_back(m);
  }
  l->members[2].forcedStreamType = 2;
  return l;
}

TEST(MetrixRecords, UILayoutWithForcedTypeWritesExtraBlock) {
  auto l = fiveTiles();
  EXPECT_EQ(recordBytes(l->toData()), kLayoutWire);

  auto p = ZRMMetrixDataUILayout::initWithData(buf(kLayoutWire));
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->isCameraOn());
  EXPECT_TRUE(p->isForeground());
  EXPECT_FALSE(p->isMuted());
  ASSERT_EQ(p->memberCount(), 5);
  EXPECT_EQ(p->members[4].uid, 5);
  EXPECT_EQ(p->members[4].x, 40);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(p->members[i].forcedStreamType, i == 2 ? 2 : 0) << i;
  EXPECT_FALSE(p->decoderCapacity);
}

TEST(MetrixRecords, UILayoutWithoutForcedTypesOrCapacityHasNoExtraBlock) {
  auto l = fiveTiles();
  l->members[2].forcedStreamType = 0;
  const Bytes wire = recordBytes(l->toData());
  EXPECT_EQ(wire.size(), 89u);
  EXPECT_EQ(wire, Bytes(kLayoutWire.begin(), kLayoutWire.begin() + 89));
}

TEST(MetrixRecords, UILayoutCarriesDecoderCapacity) {
  auto l = fiveTiles();
  l->members[2].forcedStreamType = 0;
  l->decoderCapacity = HXVideoDecoderCapacity::initWithData(Bytes{0x00, 0x01, 0x0A, 0xF8}.data(), 4);
  Bytes wire = recordBytes(l->toData());
  const Bytes tail = {0x06, 0x00, 0x09, 0x02, 0x01, 0x00, 0x01, 0x0A, 0xF8};
  ASSERT_EQ(wire.size(), 89u + tail.size());
  EXPECT_EQ(Bytes(wire.begin() + 89, wire.end()), tail);
  auto p = ZRMMetrixDataUILayout::initWithData(buf(wire));
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->decoderCapacity);
  EXPECT_EQ(*p->decoderCapacity, *l->decoderCapacity);
}

TEST(MetrixRecords, EmptyBufferGivesEmptyRecordOfTheKind) {
  auto d = ZRMMetrixDataDown::initEmpty();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->type, kMetrixDataDown);
  EXPECT_GT(d->timestamp, 0);
  EXPECT_EQ(recordBytes(d->toData()), (Bytes{0x01, 0x00, 0x0E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(recordBytes(ZRMMetrixDataRTT::initEmpty()->toData()), (Bytes{0x04, 0x00, 0x03}));
  EXPECT_EQ(ZRMMetrixDataNack().toData().size(), 0u);
}

// ---------------------------------------------------------------------------
// Refusals: each gives an empty pointer and exactly one warning line.

struct Refusal {
  const char* name;
  std::function<bool(const shared_const_buffer&)> parse;  // true when parsed
  Bytes bytes;
  const char* log;
};

bool parsesDown(const shared_const_buffer& b) { return ZRMMetrixDataDown::initWithData(b) != nullptr; }
bool parsesUp(const shared_const_buffer& b) { return ZRMMetrixDataUp::initWithData(b) != nullptr; }
bool parsesPerf(const shared_const_buffer& b) { return ZRMMetrixDataRelayPerformance::initWithData(b) != nullptr; }
bool parsesRtt(const shared_const_buffer& b) { return ZRMMetrixDataRTT::initWithData(b) != nullptr; }
bool parsesLayout(const shared_const_buffer& b) { return ZRMMetrixDataUILayout::initWithData(b) != nullptr; }

TEST(MetrixRecords, MalformedBuffersAreRefused) {
  Bytes down18 = {0x01, 0x00, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};  // declares 1 entry, holds half
  Bytes up18(18, 0);
  up18[0] = 2;
  Bytes up19wrong(19, 0);
  up19wrong[0] = 3;
  const std::vector<Refusal> cases = {
      {"down too short", parsesDown, Bytes(13, 1), "error ZRMMetrixDataDown data, size 13"},
      {"down wrong type", parsesDown, Bytes{2, 0, 14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "error data type, size 14"},
      {"down entries past end", parsesDown, down18, "error data length, 18"},
      {"down length below header", parsesDown, Bytes{1, 0, 13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "error data length, 13"},
      {"up 18 bytes", parsesUp, up18, "error ZRMMetrixDataUp data, size 18"},
      {"up wrong type", parsesUp, up19wrong, "error data type, size 19"},
      {"perf too short", parsesPerf, Bytes{3, 0, 11}, "error ZRMMetrixDataRelayPerformance data, size 3"},
      {"perf entries past end", parsesPerf, Bytes{3, 0, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, "error data length, 15"},
      {"perf length below header", parsesPerf, Bytes{3, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0}, "error data length, 2"},
      {"rtt too short", parsesRtt, Bytes{4, 0}, "error ZRMMetrixDataRTT data, size 2"},
      {"rtt wrong type", parsesRtt, Bytes{5, 0, 3}, "error data type, size 3"},
      {"rtt entries past end", parsesRtt, Bytes{4, 0, 9, 0, 1, 0, 2}, "error data length, 9"},
      {"rtt length zero", parsesRtt, Bytes{4, 0, 0}, "error data length, 0"},
      {"layout too short", parsesLayout, Bytes{5, 0, 9, 0, 0, 0, 0, 0}, "error ZRMMetrixDataUILayout data, size 8"},
      {"layout wrong type", parsesLayout, Bytes{6, 0, 9, 0, 0, 0, 0, 0, 0}, "error data type, size 9"},
      {"layout member past end", parsesLayout, Bytes{5, 0, 25, 0, 0, 0, 0, 0, 0, 1, 2, 3}, "error data length, 25"},
      {"layout length below header", parsesLayout, Bytes{5, 0, 8, 0, 0, 0, 0, 0, 0}, "error data length, 8"},
  };
  for (const auto& c : cases) {
    hxtest::LogCapture logs;
    EXPECT_FALSE(c.parse(buf(c.bytes))) << c.name;
    EXPECT_EQ(logs.count(c.log), 1u) << c.name;
    EXPECT_EQ(logs.records().size(), 1u) << c.name;
  }
}

TEST(MetrixRecords, BytesBehindTheDeclaredLengthAreIgnored) {
  Bytes wire = {0x04, 0x00, 0x05, 0x00, 0x28, 0xAA, 0xBB, 0xCC};
  auto p = ZRMMetrixDataRTT::initWithData(buf(wire));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->relayRtts, (std::vector<int16_t>{40}));
  Bytes down = {0x01, 0x00, 0x12, 0, 0, 0, 9, 0, 1, 0, 0, 0, 0, 0, 0, 5, 0, 4, 0xEE, 0xEE, 0xEE};
  auto d = ZRMMetrixDataDown::initWithData(buf(down));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->expected, (std::vector<uint16_t>{5}));
  EXPECT_EQ(d->received, (std::vector<uint16_t>{4}));
}

// ---------------------------------------------------------------------------
// Up round trip: low 16 bits of the parse time - echoTime - hold.

TEST(MetrixRecords, UpRoundTripDerivation) {
  struct Case {
    int echoAgo;  // ms between echoTime and the parse
    uint8_t holdCode;
    int rtt;  // expected; exact for the clamped answers
    bool exact;
  };
  const Case cases[] = {
      {150, 0, 150, false},     // plain
      {300, 100, 200, false},   // hold in ms
      {900, 255, 150, false},   // 255 means 750 ms
      {600, 210, 300, false},   // 210 means 300 ms
      {500, 255, 245, false},   // hold too large: the raw code is taken instead
      {40, 255, 100, true},     // still not positive: 100
      {-100, 0, 100, true},     // echo from the future: 100
      {5000, 0, 2000, true},    // clamped to 2000
  };
  for (const auto& c : cases) {
    auto probe = ZRMMetrixDataUp::initEmpty();
    Bytes wire(19, 0);
    wire[0] = 2;
    wire[1] = 9;  // tid >= 8: no warning for the impossible cases
    const uint16_t echo = static_cast<uint16_t>((probe->timestamp & 0xFFFF) - c.echoAgo);
    wire[16] = static_cast<uint8_t>(echo >> 8);
    wire[17] = static_cast<uint8_t>(echo);
    wire[18] = c.holdCode;
    auto p = ZRMMetrixDataUp::initWithData(buf(wire));
    ASSERT_TRUE(p);
    if (c.exact) EXPECT_EQ(p->rtt, c.rtt) << c.echoAgo << "/" << int(c.holdCode);
    else EXPECT_NEAR(p->rtt, c.rtt, 30) << c.echoAgo << "/" << int(c.holdCode);
  }
}

TEST(MetrixRecords, ImpossibleUpRoundTripWarnsForServerRelays) {
  hxtest::LogCapture logs;
  auto probe = ZRMMetrixDataUp::initEmpty();
  Bytes wire(19, 0);
  wire[0] = 2;
  wire[1] = 3;
  const uint16_t echo = static_cast<uint16_t>((probe->timestamp & 0xFFFF) + 200);
  wire[16] = static_cast<uint8_t>(echo >> 8);
  wire[17] = static_cast<uint8_t>(echo);
  auto p = ZRMMetrixDataUp::initWithData(buf(wire));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->rtt, 100);
  EXPECT_TRUE(logs.contains(" tid:3, "));
}

// ---------------------------------------------------------------------------
// UILayout parsing details

Bytes layoutWithMembers(int n, const Bytes& tail = {}) {
  Bytes b = {0x05, static_cast<uint8_t>((9 + 16 * n) >> 8), static_cast<uint8_t>(9 + 16 * n), 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < n; ++i) {
    Bytes row(16, 0);
    row[6] = static_cast<uint8_t>((i + 1) >> 8);
    row[7] = static_cast<uint8_t>(i + 1);
    b.insert(b.end(), row.begin(), row.end());
  }
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

TEST(MetrixRecords, LayoutOf101MembersKeepsTheFirst100) {
  hxtest::LogCapture logs;
  auto p = ZRMMetrixDataUILayout::initWithData(buf(layoutWithMembers(101, {0x06, 0x00, 0x07, 0x01, 0x01, 0xC0, 0, 0, 0})));
  ASSERT_TRUE(p);
  ASSERT_EQ(p->memberCount(), 100);
  EXPECT_EQ(p->members.back().uid, 100);
  EXPECT_EQ(p->members[0].forcedStreamType, 3) << "extras behind the 101st member are still read";
  EXPECT_TRUE(logs.contains("member count exceed MAX value of 100"));
}

TEST(MetrixRecords, UnknownExtraItemIsSkippedAndTheNextRead) {
  hxtest::LogCapture logs;
  const Bytes extra = {0x06, 0x00, 0x0F,
                       0x09, 0x01, 0xAA, 0xBB, 0xCC, 0xDD,  // unknown kind 9, one word
                       0x01, 0x01, 0x40, 0x00, 0x00, 0x00};  // force: member 0 = 1
  auto p = ZRMMetrixDataUILayout::initWithData(buf(layoutWithMembers(2, extra)));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->members[0].forcedStreamType, 1);
  EXPECT_EQ(p->members[1].forcedStreamType, 0);
  EXPECT_TRUE(logs.contains("unknown extra type:9, len:4."));
}

TEST(MetrixRecords, TruncatedOrShortExtrasKeepTheRecord) {
  {
    hxtest::LogCapture logs;
    auto p = ZRMMetrixDataUILayout::initWithData(buf(layoutWithMembers(1, {0x06, 0x00})));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->memberCount(), 1);
    EXPECT_TRUE(logs.contains("wrong input UILayout data with extra. 0600"));
  }
  {
    hxtest::LogCapture logs;
    auto p = ZRMMetrixDataUILayout::initWithData(buf(layoutWithMembers(1, {0x06, 0x00, 0x09, 0x02, 0x02, 0x00, 0x01})));
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->decoderCapacity);
    EXPECT_TRUE(logs.contains("invalid extra: type:2, type_size:2, left len:4."));
  }
}

TEST(MetrixRecords, StandaloneExtraBlock) {
  auto l = fiveTiles();
  l->members[2].forcedStreamType = 0;
  {
    hxtest::LogCapture logs;
    l->initExtra(buf({0x06, 0x00}));
    EXPECT_TRUE(logs.contains("error uilayout extra: size too small:2."));
    l->initExtra(buf({0x05, 0x00, 0x09, 0, 0}));
    EXPECT_TRUE(logs.contains("error data type, size 5"));
  }
  l->initExtra(buf({0x06, 0x00, 0x09, 0x01, 0x01, 0x00, 0x80, 0x00, 0x00}));
  EXPECT_EQ(l->members[4].forcedStreamType, 2);
  {
    hxtest::LogCapture logs;  // a length of 2 or less falls back to the buffer size
    l->initExtra(buf({0x06, 0x00, 0x01, 0x01, 0x01, 0x00, 0x40, 0x00, 0x00}));
    EXPECT_TRUE(logs.contains("error UIlayout len in data: 1."));
    EXPECT_EQ(l->members[4].forcedStreamType, 1);
  }
}

TEST(MetrixRecords, ExtraItemOver1020BytesIsLeftOut) {
  hxtest::LogCapture logs;
  std::vector<uint8_t> out;
  const Bytes big(1021, 7);
  EXPECT_FALSE(ZRMMetrixDataUILayout::_write_extra(out, 2, "decoder_cap", big.data(), big.size()));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(logs.contains("decoder_cap size len > 1020:1021, cannot write."));
  EXPECT_TRUE(ZRMMetrixDataUILayout::_write_extra(out, 2, "decoder_cap", big.data(), 1020));
  EXPECT_EQ(out.size(), 1022u);
  EXPECT_EQ(out[1], 255);
}

// ---------------------------------------------------------------------------
// Layout queries

std::shared_ptr<ZRMMetrixDataUILayout> layoutOf(std::initializer_list<std::array<int, 3>> tiles, int w = 1000,
                                                int h = 1000) {
  auto l = ZRMMetrixDataUILayout::initEmpty();
  l->uiWidth = static_cast<uint16_t>(w);
  l->uiHeight = static_cast<uint16_t>(h);
  for (const auto& t : tiles) {
    ZRMMemberUIExStruct m;
    m.uid = t[0];
    m.w = static_cast<int16_t>(t[1]);
    m.h = static_cast<int16_t>(t[2]);
    l->members.push_back(m);
  }
  return l;
}

TEST(MetrixRecords, ShareOfTiles) {
  auto one = layoutOf({{1, 400, 300}, {2, 200, 150}, {3, 200, 150}, {4, 300, 200}});
  EXPECT_FLOAT_EQ(one->shareOf(1), 1.0f);
  EXPECT_FLOAT_EQ(one->shareOf(9), -1.0f);
  // a = 30000, b = 120000, d = 6000; all four tiles reach a - d: 30000 / (30000 + 3 x 120000)
  EXPECT_FLOAT_EQ(one->shareOf(2), 30000.0f / 390000.0f);
  auto two = layoutOf({{1, 400, 300}, {2, 400, 300}, {3, 100, 100}});
  EXPECT_FLOAT_EQ(two->shareOf(1), 0.5f);
  EXPECT_FLOAT_EQ(two->shareOf(2), 0.5f);
}

TEST(MetrixRecords, SizeRatioAndArea) {
  auto l = layoutOf({{1, 500, 400}}, 1000, 800);
  EXPECT_FLOAT_EQ(l->sizeRatioOf(1), 0.25f);
  EXPECT_EQ(l->areaOf(1), 200000);
  EXPECT_EQ(l->sizeRatioOf(2), 0.0f);
  EXPECT_EQ(l->areaOf(2), 0);
  auto noUi = layoutOf({{1, 500, 400}}, 0, 800);
  EXPECT_FLOAT_EQ(noUi->sizeRatioOf(1), 1.0f) << "a zero UI size gives 1, not a division by zero";
  auto big = layoutOf({{1, 32767, 32767}, {2, 32767, 32767}});
  EXPECT_FLOAT_EQ(big->shareOf(1), 0.5f) << "large tiles must not overflow";
}

TEST(MetrixRecords, ViewInfoAndAccumulation) {
  auto l = layoutOf({{7, 100, 100}, {1, 400, 300}, {2, 10, 10}});
  l->members[1].forcedStreamType = 1;
  HXMemberUIOfMeInfo info;
  l->viewInfoFor(info, 7);
  EXPECT_EQ(info.uid, 7);
  EXPECT_EQ(info.memberCount, 3);
  EXPECT_FLOAT_EQ(info.largestOtherArea, 120000);
  const float a = l->accumulateViewInfo(info, 1);
  EXPECT_FLOAT_EQ(a, 120000);
  EXPECT_TRUE(info.ownerShown);
  // tile 2 counts with a tenth of the largest other area
  EXPECT_FLOAT_EQ(info.areaSum, 120000 + 12000);
  EXPECT_EQ(info.w, 400);
  EXPECT_EQ(info.forcedStreamType, 1);
  HXMemberUIOfMeInfo none;
  l->viewInfoFor(none, 7);
  EXPECT_EQ(l->accumulateViewInfo(none, 99), 0.0f);
}

// ---------------------------------------------------------------------------
// Decoder capacity bytes

TEST(DecoderCapacity, ReadAndWrite) {
  EXPECT_FALSE(HXVideoDecoderCapacity::initWithData(Bytes{0}.data(), 1));
  EXPECT_FALSE(HXVideoDecoderCapacity::initWithData(nullptr, 0));
  auto two = HXVideoDecoderCapacity::initWithData(Bytes{0x12, 0x34}.data(), 2);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->flags, 0x1234);
  EXPECT_EQ(two->entries[0].codec, -1);

  const Bytes b = {0x00, 0x01, 0x0A, 0xF8};
  auto c = HXVideoDecoderCapacity::initWithData(b.data(), b.size());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->flags, 1);
  EXPECT_EQ(c->entries[0].codec, 1);
  EXPECT_EQ(c->entries[0].capability, 2);
  EXPECT_EQ(c->entries[1].codec, -1);
  EXPECT_EQ(recordBytes(c->toData()), b);

  HXVideoDecoderCapacity full;
  for (int i = 0; i < 8; ++i) full.entries[i] = {i % 6, i % 4};
  const Bytes fullBytes = recordBytes(full.toData());
  EXPECT_EQ(fullBytes.size(), 10u);
  Bytes eleven = fullBytes;
  eleven.push_back(0x08);
  auto back = HXVideoDecoderCapacity::initWithData(eleven.data(), eleven.size());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, full);
}

TEST(DecoderCapacity, InvalidCodecEndsTheListInvalidCapabilityIsKept) {
  hxtest::LogCapture logs;
  HXVideoDecoderCapacity::peerLog.rearm();
  auto c = HXVideoDecoderCapacity::initWithData(Bytes{0, 0, 0x30, 0x08}.data(), 4);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->entries[0].codec, -1);
  EXPECT_EQ(c->entries[1].codec, -1);
  EXPECT_TRUE(logs.contains("DecoderCapacity: invalid codec value:6 in index:0. binary:00003008"));
  HXVideoDecoderCapacity::peerLog.rearm();
  auto k = HXVideoDecoderCapacity::initWithData(Bytes{0, 0, 0x0C}.data(), 3);
  ASSERT_TRUE(k);
  EXPECT_EQ(k->entries[0].codec, 1);
  EXPECT_EQ(k->entries[0].capability, 4);
  EXPECT_TRUE(logs.contains("DecoderCapacity: invalid codec cap value:4 in index:0."));
}

// Key-frame requests and capacities come from any member: a flood of bad
// ones leaves one line in 50, with a short prefix of the bytes.
TEST(DecoderCapacity, FloodsOfBadValuesLeaveASampledLog) {
  struct Row {
    const char* what;
    Bytes bytes;
  } rows[] = {
      {"codec", Bytes(1000, 0x30)},
      {"capability", Bytes(1000, 0x0C)},
  };
  constexpr int kPackets = 10000;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    HXVideoDecoderCapacity::peerLog.rearm();
    hxtest::LogCapture logs;
    for (int i = 0; i < kPackets; ++i) HXVideoDecoderCapacity::initWithData(r.bytes.data(), r.bytes.size());
    size_t lines = 0;
    for (const auto& rec : logs.records()) {
      if (rec.func != "HXVideoDecoderCapacity::initWithData") continue;
      ++lines;
      EXPECT_LT(rec.text.size(), 200u) << rec.text;
    }
    // One line per capacity at most, however many of its entries are bad.
    EXPECT_EQ(lines, static_cast<size_t>(kPackets / 50));
  }
}

TEST(DecoderCapacity, EmptyEntryEndsTheListAndKeepsItsBits) {
  // 0xF9: codec 11111 (empty), capability 1. Entries after it are not read.
  const Bytes b = {0x00, 0x02, 0x13, 0xF9, 0x0A};
  auto c = HXVideoDecoderCapacity::initWithData(b.data(), b.size());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->entries[0].codec, 2);
  EXPECT_EQ(c->entries[0].capability, 3);
  EXPECT_EQ(c->entries[1].codec, -1);
  EXPECT_EQ(c->entries[1].capability, 1);
  EXPECT_EQ(c->entries[2].codec, -1);
  EXPECT_EQ(recordBytes(c->toData()), (Bytes{0x00, 0x02, 0x13, 0xF9}));
}

}  // namespace
