// Received frame records: duplicate detection, completeness per block, mixed
// symbol sizes and packets that cannot belong to the frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/clock_seam.h"
#include "support/log_capture.h"
#include "zrmsdwan/fec/ZRMRaptor.h"
#include "zrmsdwan/queue/ZRMFecFrame.h"

namespace {

using Packet = std::shared_ptr<ZRMRaptorPacket>;

Packet packet(uint32_t t, uint16_t s, uint8_t z, uint8_t sbn, uint16_t esi, uint16_t seqid = 7) {
  auto p = std::make_shared<ZRMRaptorPacket>();
  p->seqid = seqid;
  p->transferLength = t;
  p->symbolSize = s;
  p->blockCount = z;
  p->sbn = sbn;
  p->esi = esi;
  p->data = shared_const_buffer(std::vector<uint8_t>(s, static_cast<uint8_t>(esi)));
  return p;
}

std::vector<Packet> encoded(size_t length, uint16_t symbolSize) {
  std::vector<uint8_t> b(length);
  for (size_t i = 0; i < length; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
  return ZRMRaptor::encode(shared_const_buffer(std::move(b)), symbolSize, 0);
}

TEST(FecFrame, DuplicateKeepsCountsButRefreshesActivity) {
  hxtest::ScopedTestClock clock;
  ZRMVideoFrame f;
  const auto p = packet(3000, 1000, 1, 0, 1);
  ASSERT_TRUE(f.addPacket(p));
  const int64_t first = f.lastActivityTime;
  clock.advance(40);
  EXPECT_FALSE(f.addPacket(packet(3000, 1000, 1, 0, 1)));
  EXPECT_EQ(f.packets.size(), 1u);
  EXPECT_EQ(f.receivedCounts, (std::vector<uint16_t>{1}));
  EXPECT_EQ(f.blockMaps, (std::vector<uint64_t>{0b10}));
  EXPECT_GE(f.lastActivityTime, first + 40);
}

// T = 3000, S = 1000, one block: any three distinct symbols, source or
// repair, complete the frame, and those three decode to the buffer.
TEST(FecFrame, CompleteAfterAnyThreeSymbols) {
  const auto pkts = encoded(3000, 1000);
  ASSERT_EQ(pkts.size(), 5u);  // 3 source + 2 repair
  const std::vector<std::vector<int>> picks = {{0, 1, 2}, {2, 3, 4}, {4, 0, 3}, {1, 4, 2}, {3, 1, 0}};
  for (const auto& pick : picks) {
    ZRMDataFrame f;
    for (size_t i = 0; i < pick.size(); ++i) {
      EXPECT_EQ(f.frameState, 0) << "before symbol " << i;
      ASSERT_TRUE(f.addPacket(pkts[pick[i]]));
    }
    EXPECT_EQ(f.frameState, 1) << pick[0] << pick[1] << pick[2];
    const shared_const_buffer out = ZRMRaptor::decode(f.packets);
    ASSERT_EQ(out.size(), 3000u);
    EXPECT_EQ(out[2999], static_cast<uint8_t>(2999 * 7 + 3));
  }
}

// L = 10 source symbols in 3 blocks need 4, 3 and 3 packets.
TEST(FecFrame, EveryBlockNeedsItsShare) {
  ZRMDataFrame f;
  const uint32_t t = 10 * 100;
  const std::vector<std::pair<uint8_t, int>> adds = {{0, 3}, {1, 3}, {2, 3}};
  for (auto [sbn, n] : adds)
    for (int e = 0; e < n; ++e) ASSERT_TRUE(f.addPacket(packet(t, 100, 3, sbn, static_cast<uint16_t>(e))));
  EXPECT_EQ(f.receivedCounts, (std::vector<uint16_t>{3, 3, 3}));
  EXPECT_EQ(f.frameState, 0) << "block 0 holds one of the larger share";
  ASSERT_TRUE(f.addPacket(packet(t, 100, 3, 1, 9)));
  EXPECT_EQ(f.frameState, 0) << "an extra symbol of block 1 does not stand in for block 0";
  ASSERT_TRUE(f.addPacket(packet(t, 100, 3, 0, 12)));
  EXPECT_EQ(f.frameState, 1);
}

TEST(FecFrame, HighEsiIsCountedOutsideTheMaps) {
  ZRMVideoFrame f;
  ASSERT_TRUE(f.addPacket(packet(8000, 1000, 1, 0, 0)));
  ASSERT_TRUE(f.addPacket(packet(8000, 1000, 1, 0, 70)));
  EXPECT_EQ(f.receivedCounts[0], 2);
  EXPECT_EQ(f.blockMaps[0], 1u);
  EXPECT_FALSE(f.addPacket(packet(8000, 1000, 1, 0, 70)));
  EXPECT_EQ(f.receivedCounts[0], 2);
}

// Three packets needed; one of another symbol size is removed when the count
// is reached, and the frame stays incomplete.
TEST(FecFrame, MixedSymbolSizesRemoveOnePacket) {
  struct Case {
    const char* name;
    uint16_t sizes[3];
    uint16_t keptEsis[2];
  };
  const Case cases[] = {
      {"second differs: the first goes", {1000, 1001, 1000}, {1, 2}},
      {"third differs: the third goes", {1000, 1000, 1001}, {0, 1}},
  };
  for (const auto& c : cases) {
    hxtest::LogCapture log;
    ZRMVideoFrame f;
    for (uint16_t e = 0; e < 3; ++e) ASSERT_TRUE(f.addPacket(packet(3000, c.sizes[e], 1, 0, e))) << c.name;
    EXPECT_EQ(f.frameState, 0) << c.name;
    ASSERT_EQ(f.packets.size(), 2u) << c.name;
    EXPECT_EQ(f.packets[0]->esi, c.keptEsis[0]) << c.name;
    EXPECT_EQ(f.packets[1]->esi, c.keptEsis[1]) << c.name;
    EXPECT_EQ(f.receivedCounts[0], 2) << c.name;
    EXPECT_EQ(f.blockMaps[0], (1u << c.keptEsis[0]) | (1u << c.keptEsis[1])) << c.name;
    EXPECT_EQ(log.count("symbol size", "ZRMVideoFrame::addPacket"), 1u) << c.name;
  }
}

// Packets a peer may forge: nothing is stored, nothing indexed out of range.
TEST(FecFrame, PacketsThatCannotBelongAreRefused) {
  struct Case {
    const char* name;
    Packet p;
    bool refusedAsFirst;  // also when no packet fixed the frame's block count yet
  };
  const Case cases[] = {
      {"sbn beyond the block count", packet(3000, 1000, 1, 1, 0), true},
      {"block count of another frame", packet(3000, 1000, 2, 0, 0), false},
      {"more blocks than symbols", packet(3000, 1000, 4, 0, 0), true},
      {"more than 32 symbols per block", packet((1u << 24) - 1, 1, 1, 0, 0), true},
      {"longer than a data frame may be", packet(ZRMDataFrame::kMaxTransferLength + 1, 1024, 33, 0, 0), true},
      {"esi beyond any repair rate", packet(3000, 1000, 1, 0, 60000), true},
      {"symbol size 0", packet(3000, 0, 1, 0, 0), true},
  };
  for (const auto& c : cases) {
    ZRMDataFrame f;
    ASSERT_TRUE(f.addPacket(packet(3000, 1000, 1, 0, 5)));
    EXPECT_FALSE(f.addPacket(c.p)) << c.name;
    EXPECT_EQ(f.packets.size(), 1u) << c.name;
    EXPECT_EQ(f.receivedCounts, (std::vector<uint16_t>{1})) << c.name;
    ZRMDataFrame fresh;
    EXPECT_EQ(fresh.addPacket(c.p), !c.refusedAsFirst) << c.name << " as the first packet";
  }
}

// A stray or forged first packet does not fix the frame's layout: once more
// packets of another layout have come than the frame holds, it starts over
// with those, decodes them, and the stray bytes are gone.
TEST(FecFrame, StrayFirstPacketDoesNotFixTheLayout) {
  struct Case {
    const char* name;
    Packet stray;
  };
  const Case cases[] = {
      {"another length", packet(5000, 1000, 1, 0, 0)},
      {"another block count", packet(6000, 1000, 2, 1, 0)},
  };
  for (const auto& c : cases) {
    const auto honest = encoded(3000, 1000);
    ZRMVideoFrame f;
    ASSERT_TRUE(f.addPacket(c.stray)) << c.name;
    EXPECT_FALSE(f.addPacket(honest[0])) << c.name << ": kept aside";
    EXPECT_EQ(f.heldBytes(), 2000u) << c.name;
    EXPECT_TRUE(f.addPacket(honest[1])) << c.name << ": two against one";
    EXPECT_EQ(f.packets.size(), 2u) << c.name;
    EXPECT_EQ(f.heldBytes(), 2000u) << c.name;
    EXPECT_TRUE(f.addPacket(honest[2])) << c.name;
    ASSERT_EQ(f.frameState, 1) << c.name;
    std::vector<uint8_t> want(3000);
    for (size_t i = 0; i < want.size(); ++i) want[i] = static_cast<uint8_t>(i * 7 + 3);
    const auto got = ZRMRaptor::decode(f.packets);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.end()), want) << c.name;
  }
}

}  // namespace
