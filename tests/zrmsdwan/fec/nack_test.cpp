#include <gtest/gtest.h>

#include <vector>

#include "support/log_capture.h"
#include "zrmsdwan/fec/ZRMNackPacket.h"
#include "zrmsdwan/fec/ZRMRaptor.h"

namespace {

shared_const_buffer bytes(std::vector<uint8_t> v) { return shared_const_buffer(std::move(v)); }

using Packets = std::vector<std::shared_ptr<ZRMRaptorPacket>>;

// Packets of a frame of l source symbols of t bytes, as the encoder makes them.
Packets frame(uint32_t l, uint16_t t, int rate, uint16_t seqid) {
  std::vector<uint8_t> data(static_cast<size_t>(l) * t);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  Packets ps = ZRMRaptor::encode(shared_const_buffer(std::move(data)), t, rate);
  for (auto& p : ps) p->seqid = seqid;
  return ps;
}

// (sbn, esi) of each selected packet.
std::vector<std::pair<int, int>> ids(const std::vector<shared_const_buffer>& sel) {
  std::vector<std::pair<int, int>> out;
  for (const auto& w : sel) {
    auto p = ZRMRaptorPacket::initWithData(w);
    EXPECT_NE(p, nullptr);
    if (p) out.emplace_back(p->sbn, p->esi);
  }
  return out;
}

}  // namespace

TEST(ZRMNackPacket, WireExampleRoundTrip) {
  ZRMNackPacket n;
  n.seqid = 0x1234;
  n.tries = 3;
  n.blockCount = 1;
  n.blockMaps = {7};
  const shared_const_buffer w = n.toData();
  EXPECT_EQ(w, bytes({0x12, 0x34, 0x03, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x07}));
  EXPECT_EQ(ZRMNackPacket::packetWithData(w), n);

  ZRMNackPacket two;
  two.seqid = 9;
  two.tries = 5;
  two.blockCount = 2;
  two.blockMaps = {0x8000000000000001ull, 0x0102030405060708ull};
  EXPECT_EQ(two.toData(), bytes({0, 9, 5, 2, 0x80, 0, 0, 0, 0, 0, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(ZRMNackPacket::packetWithData(two.toData()), two);
}

TEST(ZRMNackPacket, ReadingLengths) {
  struct Row {
    const char* what;
    std::vector<uint8_t> wire;
    uint16_t seqid;
    uint8_t tries;
    uint8_t blockCount;
    bool logged;
  } rows[] = {
      {"empty", {}, 0, 0, 0, false},
      {"3 bytes", {0x00, 0x05, 0x01}, 0, 0, 0, false},
      {"n = 0, 4 bytes", {0x00, 0x05, 0x01, 0x00}, 5, 1, 0, false},
      {"n = 0, trailing byte", {0x00, 0x05, 0x01, 0x00, 0xFF}, 5, 1, 0, false},
      {"n = 1, 11 bytes", {0, 5, 1, 1, 0, 0, 0, 0, 0, 0, 0}, 5, 99, 0, true},
      {"n = 1, 12 bytes", {0, 5, 1, 1, 0, 0, 0, 0, 0, 0, 0, 3}, 5, 1, 1, false},
      {"n = 1, 13 bytes", {0, 5, 1, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0}, 5, 99, 0, true},
      {"n = 2, 12 bytes", {0, 5, 1, 2, 0, 0, 0, 0, 0, 0, 0, 3}, 5, 99, 0, true},
  };
  hxtest::LogCapture logs;
  for (const auto& r : rows) {
    logs.clear();
    ZRMNackPacket::peerLog.rearm();
    const ZRMNackPacket n = ZRMNackPacket::packetWithData(bytes(r.wire));
    EXPECT_EQ(n.seqid, r.seqid) << r.what;
    EXPECT_EQ(n.tries, r.tries) << r.what;
    EXPECT_EQ(n.blockCount, r.blockCount) << r.what;
    EXPECT_EQ(n.blockMaps.size(), r.blockCount) << r.what;
    EXPECT_EQ(logs.contains("invalid nack packet"), r.logged) << r.what;
  }
}

TEST(ZRMNackPacket, NoMapsSelectsEveryPacket) {
  const Packets ps = frame(40, 10, 0, 5);
  const ZRMNackPacket n = ZRMNackPacket::packetWithData(bytes({0x00, 0x05, 0x01, 0x00}));
  ZRMNackPacket copy = n;
  const auto sel = copy.selectResend(ps);
  ASSERT_EQ(sel.size(), ps.size());
  for (size_t i = 0; i < ps.size(); ++i) EXPECT_EQ(sel[i], ps[i]->toData());
}

// L = 10 symbols in Z = 3 blocks (4, 3, 3): K = 3, so a block counts as held
// from 6, 5 and 5 set bits.
TEST(ZRMNackPacket, CompleteBlockThresholds) {
  struct Row {
    int bits[3];
    bool forced[3];
  } rows[] = {
      {{6, 5, 5}, {true, true, true}},
      {{5, 4, 4}, {false, false, false}},
      {{5, 5, 5}, {false, true, true}},
      {{64, 0, 4}, {true, false, false}},
  };
  // The encoder would put 10 symbols in one block; a peer's frame of three
  // blocks is built by hand (8 packets per block).
  Packets ps;
  for (int b = 0; b < 3; ++b) {
    for (int e = 0; e < 8; ++e) {
      auto p = std::make_shared<ZRMRaptorPacket>();
      p->seqid = 1;
      p->transferLength = 10 * 4;
      p->symbolSize = 4;
      p->blockCount = 3;
      p->sbn = static_cast<uint8_t>(b);
      p->esi = static_cast<uint16_t>(e);
      p->data = shared_const_buffer(std::vector<uint8_t>(4, static_cast<uint8_t>(b * 16 + e)));
      ps.push_back(p);
    }
  }
  for (const auto& r : rows) {
    ZRMNackPacket n;
    n.seqid = 1;
    n.blockCount = 3;
    for (int b = 0; b < 3; ++b) {
      // Bits set from the top so that they never cover the esis 0..7 below
      // the threshold cases; the walk then shows which blocks were forced.
      const int k = r.bits[b];
      n.blockMaps.push_back(k == 0 ? 0 : k == 64 ? ~0ull : ((1ull << k) - 1) << (64 - k));
    }
    const auto sel = ids(n.selectResend(ps));
    for (int b = 0; b < 3; ++b) {
      EXPECT_EQ(n.blockMaps[b] == ~0ull, r.forced[b]) << "block " << b << " bits " << r.bits[b];
      const size_t sent = std::count_if(sel.begin(), sel.end(), [b](auto id) { return id.first == b; });
      EXPECT_EQ(sent, r.forced[b] ? 0u : 8u) << "block " << b;
    }
  }
}

TEST(ZRMNackPacket, SelectsMissingPacketsOnly) {
  // 40 symbols: blocks of 20 and 20, 7 repairs each at rate 20.
  const Packets ps = frame(40, 8, 20, 3);
  ASSERT_EQ(ps.size(), 2u * (20 + 7));
  ZRMNackPacket n;
  n.seqid = 3;
  n.tries = 1;
  n.blockCount = 2;
  // Block 0: sources 0..19 but 2 (19 of the 22 that would complete it), and
  // repair 23. Block 1: nothing.
  n.blockMaps = {(((1ull << 20) - 1) & ~(1ull << 2)) | 1ull << 23, 0};
  const auto sel = ids(n.selectResend(ps));
  std::vector<std::pair<int, int>> want = {{0, 2}, {0, 20}, {0, 21}, {0, 22}, {0, 24}, {0, 25}, {0, 26}};
  for (int e = 0; e < 27; ++e) want.emplace_back(1, e);
  EXPECT_EQ(sel, want);
}

TEST(ZRMNackPacket, HighEsiAndMissingMaps) {
  // One block of 32 sources and 290 repairs: esi 64 and above exist.
  const Packets ps = frame(32, 4, 90, 8);
  ASSERT_EQ(ps.size(), 322u);

  ZRMNackPacket held;
  held.blockCount = 1;
  held.blockMaps = {0x00000000FFFFFFFEull};  // 31 of 32: not enough to count as complete
  const auto sel = ids(held.selectResend(ps));
  ASSERT_FALSE(sel.empty());
  for (const auto& id : sel) EXPECT_LT(id.second, 64) << "esi >= 64 is never sent again";
  EXPECT_EQ(sel.size(), 1u + 32);  // esi 0 and 32..63

  ZRMNackPacket none;
  EXPECT_EQ(none.selectResend(ps).size(), ps.size()) << "no maps: everything";

  // Two blocks, but the NACK carries one map: block 1 has no map and is skipped.
  const Packets two = frame(40, 4, 0, 9);
  ZRMNackPacket oneMap;
  oneMap.blockCount = 1;
  oneMap.blockMaps = {0};
  for (const auto& id : ids(oneMap.selectResend(two))) EXPECT_EQ(id.first, 0);

  // blockCount claims more maps than the vector holds: read none past it.
  ZRMNackPacket lying;
  lying.blockCount = 2;
  lying.blockMaps = {0};
  for (const auto& id : ids(lying.selectResend(two))) EXPECT_EQ(id.first, 0);
  EXPECT_EQ(lying.toData().size(), 4u + 16);

  ZRMNackPacket any;
  EXPECT_TRUE(any.selectResend({}).empty());
  EXPECT_TRUE(any.selectResend({nullptr}).empty());
}
