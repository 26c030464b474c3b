#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <atomic>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "nanorq.h"
#include "support/log_capture.h"
#include "zrmsdwan/fec/ZRMNackPacket.h"
#include "zrmsdwan/fec/ZRMRaptor.h"
#include "zrmsdwan/fec/ZRMRaptorPacket.h"

namespace {

using Packets = std::vector<std::shared_ptr<ZRMRaptorPacket>>;

shared_const_buffer makeBuffer(size_t n, uint32_t seed = 1) {
  std::vector<uint8_t> b(n);
  std::mt19937 rng(seed);
  for (auto& c : b) c = static_cast<uint8_t>(rng());
  return shared_const_buffer(std::move(b));
}

uint32_t sourceSymbols(uint32_t f, uint16_t t) { return (f - 1) / t + 1; }

// Source-symbol count of each block, as the standard's partition gives it.
std::vector<uint32_t> blockSizes(uint32_t f, uint16_t t) {
  const uint32_t kt = sourceSymbols(f, t);
  const uint32_t z = (kt + 31) / 32;
  std::vector<uint32_t> k(z, kt / z);
  for (uint32_t b = 0; b < kt % z; ++b) ++k[b];
  return k;
}

// Packets grouped by block.
std::map<int, Packets> byBlock(const Packets& ps) {
  std::map<int, Packets> m;
  for (const auto& p : ps) m[p->sbn].push_back(p);
  return m;
}

const char* kGbkSizeMismatch = "!!!!!Raptor packets size\xb2\xbb\xd2\xbb\xd6\xc2! data size:";

}  // namespace

// ---------------------------------------------------------------------------
// Repair count
// ---------------------------------------------------------------------------

TEST(ZRMRaptor, RepairSymbolCount) {
  struct Row {
    uint32_t k;
    int rate;
    uint32_t repairs;
  } rows[] = {
      {4, 0, 2},   {12, 5, 3},   {10, 50, 12}, {32, 90, 290}, {32, 95, 290}, {32, 100, 290}, {1, 0, 2},
      {5, 9, 2},   {31, 0, 7},   {10, 10, 3},  {4, 50, 6},    {30, 50, 32},  {7, -5, 2},     {3, 20, 3},
  };
  for (const auto& r : rows) EXPECT_EQ(ZRMRaptor::repairSymbolCount(r.k, r.rate), r.repairs) << r.k << "/" << r.rate;
}

// The repair a small block needs at a loss: none past what a receiver takes,
// more for more loss, and encode adds it to what the rate gives.
TEST(ZRMRaptor, RepairSymbolsForLoss) {
  struct Row {
    uint32_t k;
    int loss;
    uint32_t maxPackets;
    uint32_t repairs;
  } rows[] = {
      {4, 0, 16, 1},  {4, -5, 16, 1}, {4, 90, 16, 12}, {4, 250, 16, 12},
      {16, 20, 16, 0}, {0, 20, 16, 0}, {3, 95, 32, 29},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(ZRMRaptor::repairSymbolsForLoss(r.k, r.loss, r.maxPackets), r.repairs) << r.k << "/" << r.loss;
  }
  for (uint32_t k : {1u, 3u, 4u, 8u}) {
    for (int loss = 1; loss < 60; ++loss) {
      EXPECT_LE(ZRMRaptor::repairSymbolsForLoss(k, loss - 1, 64), ZRMRaptor::repairSymbolsForLoss(k, loss, 64))
          << k << "/" << loss;
    }
  }
  const shared_const_buffer data(std::vector<uint8_t>(400, 7));
  EXPECT_EQ(ZRMRaptor::encode(data, 100, 0, 9).size(), 4u + 9u);
  EXPECT_EQ(ZRMRaptor::encode(data, 100, 0, 1).size(), 4u + ZRMRaptor::repairSymbolCount(4, 0)) << "the rate's count";
}

// ---------------------------------------------------------------------------
// Encoding and decoding across sizes and repair rates
// ---------------------------------------------------------------------------

TEST(ZRMRaptor, EncodeDecodePropertyTable) {
  struct Size {
    uint32_t f;
    uint16_t t;
    std::vector<int> rates;
  } sizes[] = {
      {1, 84, {0, 50, 90, 95}},
      {11, 4, {0, 50, 90, 95}},
      {336, 84, {0, 50, 90, 95}},
      {2001, 100, {0, 50, 90, 95}},
      {5000, 1024, {0, 50, 90, 95}},
      {33 * 40, 40, {0, 50, 90, 95}},   // two blocks: 17 + 16
      {32 * 64, 64, {0, 50, 90, 95}},   // exactly one full block
      {(1u << 24) - 1, 4096, {0, 50}},  // 128 full blocks; higher rates only scale the memory
  };
  std::mt19937 rng(99);
  hxtest::LogCapture logs;
  for (const auto& s : sizes) {
    const shared_const_buffer data = makeBuffer(s.f, s.f);
    const std::vector<uint32_t> ks = blockSizes(s.f, s.t);
    for (int rate : s.rates) {
      SCOPED_TRACE(testing::Message() << "F " << s.f << " T " << s.t << " rate " << rate);
      const Packets ps = ZRMRaptor::encode(data, s.t, rate);
      ASSERT_FALSE(ps.empty());
      auto blocks = byBlock(ps);
      ASSERT_EQ(blocks.size(), ks.size());
      size_t at = 0;
      for (uint32_t b = 0; b < ks.size(); ++b) {
        const Packets& bp = blocks[static_cast<int>(b)];
        ASSERT_EQ(bp.size(), ks[b] + ZRMRaptor::repairSymbolCount(ks[b], rate)) << "block " << b;
        for (size_t e = 0; e < bp.size(); ++e, ++at) {
          ASSERT_EQ(ps[at], bp[e]) << "block order, then esi order";
          ASSERT_EQ(bp[e]->esi, e);
          ASSERT_EQ(bp[e]->seqid, 0);
          ASSERT_EQ(bp[e]->transferLength, s.f);
          ASSERT_EQ(bp[e]->symbolSize, s.t);
          ASSERT_EQ(bp[e]->blockCount, ks.size());
          ASSERT_EQ(bp[e]->data.size(), s.t);
          ASSERT_EQ(bp[e]->isSourceSymbol(), e < ks[b]);
        }
      }

      // Sources only.
      Packets sources, kPlus2, random;
      for (const auto& p : ps) {
        if (p->isSourceSymbol()) sources.push_back(p);
      }
      EXPECT_EQ(ZRMRaptor::decode(sources), data);

      // Per block: every third source replaced by a repair (as far as the
      // repairs go), plus two repairs.
      for (auto& [b, bp] : blocks) {
        const uint32_t k = ks[b];
        uint32_t nextRepair = k;
        for (uint32_t e = 0; e < k; ++e) {
          const bool replace = e % 3 == 1 && nextRepair + 2 < bp.size();
          kPlus2.push_back(replace ? bp[nextRepair++] : bp[e]);
        }
        kPlus2.push_back(bp[nextRepair++]);
        kPlus2.push_back(bp[nextRepair++]);
      }
      std::shuffle(kPlus2.begin(), kPlus2.end(), rng);
      EXPECT_EQ(ZRMRaptor::decode(kPlus2), data);

      // A random subset of K + 2 per block (when the block has that many).
      for (auto& [b, bp] : blocks) {
        Packets pool = bp;
        std::shuffle(pool.begin(), pool.end(), rng);
        random.insert(random.end(), pool.begin(), pool.begin() + std::min<size_t>(pool.size(), ks[b] + 2));
      }
      std::shuffle(random.begin(), random.end(), rng);
      EXPECT_EQ(ZRMRaptor::decode(random), data);

      // One symbol short in the last block.
      Packets short1;
      const int last = static_cast<int>(ks.size()) - 1;
      for (const auto& p : sources) {
        if (!(p->sbn == last && p->esi == 0)) short1.push_back(p);
      }
      if (!short1.empty()) {
        logs.clear();
        EXPECT_TRUE(ZRMRaptor::decode(short1).empty());
        EXPECT_TRUE(logs.contains("Couldn't decode block:" + std::to_string(last) + " ", "ZRMRaptor::decode"));
      }
    }
  }
}

// K distinct symbols of a block usually decode it; two more practically
// always do. Fixed seed, bounded draws.
TEST(ZRMRaptor, RandomSetsOfExactlyKSymbols) {
  std::mt19937 rng(4242);
  int draws = 0, decoded = 0;
  for (uint32_t f : {320u, 6144u, 30u * 1024u}) {
    const uint16_t t = f == 320 ? 84 : 1024;
    const shared_const_buffer data = makeBuffer(f, f + 1);
    const Packets ps = ZRMRaptor::encode(data, t, 90);
    const uint32_t k = sourceSymbols(f, t);
    for (int d = 0; d < 100; ++d) {
      Packets pool = ps;
      std::shuffle(pool.begin(), pool.end(), rng);
      ++draws;
      decoded += ZRMRaptor::decode(Packets(pool.begin(), pool.begin() + k)) == data ? 1 : 0;
      ASSERT_EQ(ZRMRaptor::decode(Packets(pool.begin(), pool.begin() + k + 2)), data) << "F " << f << " draw " << d;
    }
  }
  EXPECT_GE(decoded * 100, draws * 98) << decoded << " of " << draws;
}

TEST(ZRMRaptor, FiveThousandBytesInSymbolsOf1024) {
  const shared_const_buffer data = makeBuffer(5000, 5);
  const Packets ps = ZRMRaptor::encode(data, 1024, 0);
  ASSERT_EQ(ps.size(), 7u);
  for (uint16_t e = 0; e < 7; ++e) {
    EXPECT_EQ(ps[e]->esi, e);
    EXPECT_EQ(ps[e]->blockCount, 1);
  }
  const shared_const_buffer& last = ps[4]->data;
  EXPECT_TRUE(std::equal(last.begin(), last.begin() + 904, data.begin() + 4096));
  EXPECT_TRUE(std::all_of(last.begin() + 904, last.end(), [](uint8_t c) { return c == 0; }));
}

TEST(ZRMRaptor, SourceSymbolsOfTwoUnequalBlocks) {
  const Packets ps = ZRMRaptor::encode(makeBuffer(33 * 10), 10, 0);
  auto blocks = byBlock(ps);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_TRUE(blocks[0][16]->isSourceSymbol());
  EXPECT_FALSE(blocks[1][16]->isSourceSymbol());
  EXPECT_EQ(blocks[0].size(), 17u + 4);
  EXPECT_EQ(blocks[1].size(), 16u + 4);
}

TEST(ZRMRaptor, EncodeRefusesWhatCannotBeCoded) {
  struct Row {
    const char* what;
    size_t f;
    uint16_t t;
  } rows[] = {
      {"empty buffer", 0, 16},
      {"symbol size 0", 100, 0},
      {"2^24 bytes", 1u << 24, 65535},
      {"256 blocks do not fit the one-byte block count", 256 * 32, 1},
      {"more than 256 blocks", 300 * 32, 1},
  };
  hxtest::LogCapture logs;
  for (const auto& r : rows) {
    logs.clear();
    EXPECT_TRUE(ZRMRaptor::encode(makeBuffer(r.f), r.t, 0).empty()) << r.what;
    EXPECT_EQ(logs.count("Could not initialize encoder.", "ZRMRaptor::encode"), 1u) << r.what;
  }
  // 255 blocks is the largest object that can be sent.
  const shared_const_buffer big = makeBuffer(255 * 32, 3);
  const Packets ps = ZRMRaptor::encode(big, 1, 0);
  ASSERT_FALSE(ps.empty());
  EXPECT_EQ(ps.back()->blockCount, 255);
  EXPECT_EQ(ZRMRaptor::decode(ps), big);
}

TEST(ZRMRaptor, DecodeFailuresAndForeignPackets) {
  hxtest::LogCapture logs;
  EXPECT_TRUE(ZRMRaptor::decode({}).empty());
  EXPECT_TRUE(logs.contains("no packets to decode", "ZRMRaptor::decode"));
  EXPECT_TRUE(ZRMRaptor::decode({nullptr, nullptr}).empty());

  // A header the decoder cannot take: 100 symbols in one block.
  auto odd = std::make_shared<ZRMRaptorPacket>();
  odd->transferLength = 100;
  odd->symbolSize = 1;
  odd->blockCount = 1;
  odd->data = makeBuffer(1);
  logs.clear();
  EXPECT_TRUE(ZRMRaptor::decode({odd}).empty());
  EXPECT_TRUE(logs.contains("Could not initialize decoder!", "ZRMRaptor::decode"));

  // A packet of another symbol size is logged and skipped; the rest decode.
  const shared_const_buffer data = makeBuffer(1000, 8);
  Packets ps = ZRMRaptor::encode(data, 100, 50);
  auto foreign = std::make_shared<ZRMRaptorPacket>(*ps[0]);
  foreign->symbolSize = 4000;
  foreign->data = makeBuffer(4000);
  foreign->esi = 3;
  Packets mixed = {ps[12], foreign};
  for (size_t i = 0; i < ps.size(); ++i) {
    if (i != 3 && i != 12) mixed.push_back(ps[i]);
  }
  logs.clear();
  EXPECT_EQ(ZRMRaptor::decode(mixed), data);
  // The line is sampled: of 50 such packets in a row exactly one is logged.
  Packets flood = mixed;
  for (int i = 1; i < 50; ++i) {
    auto f = std::make_shared<ZRMRaptorPacket>(*foreign);
    f->symbolSize = static_cast<uint16_t>(4000 + i);  // each alone in its layout: never the majority
    flood.push_back(f);
  }
  logs.clear();
  EXPECT_EQ(ZRMRaptor::decode(flood), data);
  EXPECT_EQ(logs.count(std::string(kGbkSizeMismatch) + "100 symbol size:"), 1u);

  // A symbol shorter than its header says is refused by the codec, not read past.
  auto shortSym = std::make_shared<ZRMRaptorPacket>(*ps[3]);
  shortSym->data = makeBuffer(10);
  Packets withShort = {shortSym};
  for (size_t i = 0; i < 10; ++i) {
    if (i != 3) withShort.push_back(ps[i]);
  }
  EXPECT_TRUE(ZRMRaptor::decode(withShort).empty());
  withShort.push_back(ps[11]);
  EXPECT_EQ(ZRMRaptor::decode(withShort), data);
}

// Packets of another coded buffer can sit in a set: a peer's mistake, or a
// frame whose 16-bit number wrapped onto this one. Decoding follows the
// buffer most packets describe and never mixes symbols of two buffers.
TEST(ZRMRaptor, DecodeKeepsToOneConsistentSet) {
  const shared_const_buffer data = makeBuffer(1000, 8);
  const shared_const_buffer other = makeBuffer(1000, 9);
  const Packets ps = ZRMRaptor::encode(data, 100, 50);        // 10 source symbols and repairs
  const Packets strays = ZRMRaptor::encode(other, 100, 50);   // same layout, other bytes
  const Packets shorter = ZRMRaptor::encode(makeBuffer(700, 3), 100, 50);
  ASSERT_GE(ps.size(), 13u);
  ASSERT_GE(strays.size(), 13u);
  auto without = [&](std::initializer_list<size_t> skip) {
    Packets r;
    for (size_t i = 0; i < ps.size(); ++i) {
      if (std::find(skip.begin(), skip.end(), i) == skip.end()) r.push_back(ps[i]);
    }
    return r;
  };
  auto prepend = [](Packets front, const Packets& rest) {
    front.insert(front.end(), rest.begin(), rest.end());
    return front;
  };
  struct Case {
    const char* name;
    Packets set;
    bool decodes;  // to data; otherwise nothing
  };
  const Case cases[] = {
      {"first packet of a shorter buffer", prepend({shorter[0], shorter[1]}, without({})), true},
      {"stray source symbol first, original present", prepend({strays[2]}, without({})), true},
      {"stray source symbol after the original", prepend(without({}), {strays[2]}), true},
      {"stray and original both lost to repairs", prepend({strays[2], strays[3]}, without({12})), true},
      {"disputed symbol and no repair to stand in", prepend({strays[2]}, Packets(ps.begin(), ps.begin() + 10)), false},
      {"a set mostly of another length", prepend({shorter[0], shorter[1], shorter[2]}, {ps[0], ps[1]}), false},
  };
  for (const auto& c : cases) {
    const shared_const_buffer got = ZRMRaptor::decode(c.set);
    if (c.decodes) {
      EXPECT_EQ(got, data) << c.name;
    } else {
      EXPECT_NE(got, data) << c.name;
      EXPECT_NE(got.size(), 1000u) << c.name << ": wrong bytes reported as a decoded buffer";
    }
  }
}

// The vector code is chosen once, by the best feature the probe reports; a
// processor without SSE2 leaves it unchosen and the next call tries again.
namespace {
int gProbeMask = 0;
std::atomic<int> gProbeCalls{0};
int fakeProbe(int kind) {
  ++gProbeCalls;
  return (gProbeMask >> kind) & 1;
}
}  // namespace

TEST(ZRMRaptor, VectorCodeChoice) {
  struct Row {
    int mask;  // bit = feature kind
    int level;
    const char* log;
    int prio;
  } rows[] = {
      {1 << 4 | 1 << 2 | 1, 1, "init raptor with avx", 2},
      {1 << 2 | 1, 0, "init raptor with ssse3", 2},
      {1, -1, "init raptor with sse2 only", 2},
      {0, 0, "SHOULD NOT HAPPEN: We need a x86 cpu which at least support SSE2.", 4},
  };
  hxtest::LogCapture logs;
  ZRMRaptor::setCpuProbeForTest(fakeProbe);
  for (const auto& r : rows) {
    if (r.mask != 0 && !nanorq_cpu_supports(r.level)) continue;
    ZRMRaptor::resetInitForTest();
    gProbeMask = r.mask;
    logs.clear();
    gProbeCalls = 0;
    const shared_const_buffer data = makeBuffer(3000, 2);
    EXPECT_EQ(ZRMRaptor::decode(ZRMRaptor::encode(data, 1000, 50)), data) << r.log;
    ASSERT_EQ(logs.count(r.log, "ZRMRaptor::init_oblas"), r.mask != 0 ? 1u : 2u) << r.log;
    for (const auto& rec : logs.records()) {
      if (rec.text.find(r.log) != std::string::npos) {
        EXPECT_EQ(rec.priority, r.prio);
      }
    }
    if (r.mask != 0) {
      EXPECT_EQ(nanorq_level(), r.level);
    }
  }
  ZRMRaptor::setCpuProbeForTest(nullptr);
  ZRMRaptor::resetInitForTest();
  ZRMRaptor::init_oblas();
}

TEST(ZRMRaptor, ConcurrentEncodeAndDecode) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 20; ++i) {
        const shared_const_buffer data = makeBuffer(1000 + 517 * i + t, static_cast<uint32_t>(i * 7 + t));
        Packets ps = ZRMRaptor::encode(data, static_cast<uint16_t>(64 + 32 * t), 50);
        Packets some(ps.begin() + 2, ps.end());
        if (ZRMRaptor::decode(some) != data) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

// ---------------------------------------------------------------------------
// Wire form
// ---------------------------------------------------------------------------

TEST(ZRMRaptorPacket, WireExampleAndTruncation) {
  const uint8_t wire[] = {
      0x01, 0x02,        // seqid 258
      0x00, 0x00, 0x02,  // transferLength 2
      0x00, 0x02,        // symbolSize 2
      0x01,              // blockCount 1
      0x00,              // sbn 0
      0x00, 0x07,        // esi 7
      0xAA, 0xBB,        // symbol
  };
  ZRMRaptorPacket p;
  p.seqid = 258;
  p.transferLength = 2;
  p.symbolSize = 2;
  p.blockCount = 1;
  p.sbn = 0;
  p.esi = 7;
  p.data = shared_const_buffer(wire + 11, 2);
  EXPECT_EQ(p.toData(), shared_const_buffer(wire, sizeof(wire)));

  hxtest::LogCapture logs;
  auto parsed = ZRMRaptorPacket::initWithData(shared_const_buffer(wire, sizeof(wire)));
  ASSERT_NE(parsed, nullptr);
  EXPECT_EQ(parsed->seqid, 258);
  EXPECT_EQ(parsed->transferLength, 2u);
  EXPECT_EQ(parsed->symbolSize, 2);
  EXPECT_EQ(parsed->blockCount, 1);
  EXPECT_EQ(parsed->sbn, 0);
  EXPECT_EQ(parsed->esi, 7);
  EXPECT_EQ(parsed->data, p.data);
  EXPECT_EQ(parsed->toData(), shared_const_buffer(wire, sizeof(wire)));
  EXPECT_TRUE(logs.records().empty());

  ZRMRaptorPacket::peerLog.rearm();
  EXPECT_EQ(ZRMRaptorPacket::initWithData(shared_const_buffer(wire, 12)), nullptr);
  EXPECT_TRUE(logs.contains("remain data len != symbol size. 258,2,2,1,0,7. remain:1. size:12",
                            "ZRMRaptorPacket::initWithData"));
  logs.clear();
  for (size_t n = 0; n < 11; ++n) EXPECT_EQ(ZRMRaptorPacket::initWithData(shared_const_buffer(wire, n)), nullptr);
  EXPECT_TRUE(logs.records().empty()) << "short payloads are dropped silently";
}

TEST(ZRMRaptorPacket, FieldsAreBigEndianAndSeqidLogsSigned) {
  ZRMRaptorPacket p;
  p.seqid = 0xFFFE;
  p.transferLength = 0xABCDEF;
  p.symbolSize = 0x0102;
  p.blockCount = 200;
  p.sbn = 199;
  p.esi = 0x8001;
  p.data = shared_const_buffer(std::vector<uint8_t>(0x0102, 0x33));
  const shared_const_buffer w = p.toData();
  ASSERT_EQ(w.size(), 11u + 0x0102);
  EXPECT_EQ(std::vector<uint8_t>(w.begin(), w.begin() + 11),
            (std::vector<uint8_t>{0xFF, 0xFE, 0xAB, 0xCD, 0xEF, 0x01, 0x02, 200, 199, 0x80, 0x01}));
  auto back = ZRMRaptorPacket::initWithData(w);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->transferLength, 0xABCDEFu);
  EXPECT_EQ(back->esi, 0x8001);

  hxtest::LogCapture logs;
  ZRMRaptorPacket::peerLog.rearm();
  EXPECT_EQ(ZRMRaptorPacket::initWithData(w.slice(0, w.size() - 1)), nullptr);
  EXPECT_TRUE(logs.contains("remain data len != symbol size. -2,11259375,258,200,199,32769. remain:257. size:268"));
}

TEST(ZRMRaptorPacket, RefusesHeadersThatDescribeNoBuffer) {
  struct Row {
    const char* what;
    uint32_t f;
    uint16_t t;
    uint8_t z;
    uint8_t sbn;
    bool zeroField;
  } rows[] = {
      {"symbol size 0", 10, 0, 1, 0, true},
      {"block count 0", 10, 2, 0, 0, true},
      {"sbn = block count", 10, 2, 2, 2, false},
      {"sbn above block count", 10, 2, 1, 7, false},
      {"transfer length 0", 0, 2, 1, 0, true},
  };
  hxtest::LogCapture logs;
  for (const auto& r : rows) {
    ZRMRaptorPacket p;
    p.transferLength = r.f;
    p.symbolSize = r.t;
    p.blockCount = r.z;
    p.sbn = r.sbn;
    p.data = makeBuffer(r.t);
    logs.clear();
    ZRMRaptorPacket::peerLog.rearm();
    EXPECT_EQ(ZRMRaptorPacket::initWithData(p.toData()), nullptr) << r.what;
    EXPECT_TRUE(logs.contains("drop raptor packet with invalid header")) << r.what;
    if (r.zeroField) {
      EXPECT_FALSE(p.isSourceSymbol()) << r.what;
    }
  }
}

// A member that sends garbage payloads as fast as it can leaves one line in
// 50 per kind, each with a short hex prefix of the bytes, not the payload.
TEST(ZRMRaptorPacket, GarbageFloodsLeaveASampledLog) {
  const std::vector<uint8_t> big(1200, 0xAB);
  std::vector<uint8_t> badHeader(11 + 2, 0);
  badHeader[6] = 2;  // symbol size 2, block count 0
  std::vector<uint8_t> badNack(4 + 9, 0);
  badNack[3] = 1;  // one map, nine bytes
  struct Row {
    const char* what;
    std::function<void()> receive;
    const char* func;
  } rows[] = {
      {"symbol length", [&] { ZRMRaptorPacket::initWithData(shared_const_buffer(big.data(), big.size())); },
       "ZRMRaptorPacket::initWithData"},
      {"header", [&] { ZRMRaptorPacket::initWithData(shared_const_buffer(badHeader.data(), badHeader.size())); },
       "ZRMRaptorPacket::initWithData"},
      {"nack", [&] { ZRMNackPacket::packetWithData(shared_const_buffer(badNack.data(), badNack.size())); },
       "ZRMNackPacket::packetWithData"},
  };
  constexpr int kPackets = 10000;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    ZRMRaptorPacket::peerLog.rearm();
    ZRMNackPacket::peerLog.rearm();
    hxtest::LogCapture logs;
    for (int i = 0; i < kPackets; ++i) r.receive();
    const auto records = logs.records();
    size_t lines = 0;
    for (const auto& rec : records) {
      if (rec.func != r.func) continue;
      ++lines;
      EXPECT_LT(rec.text.size(), 300u) << rec.text;
    }
    EXPECT_EQ(lines, static_cast<size_t>(kPackets / 50));
  }
}
