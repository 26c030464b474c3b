// Audio groups: slot layout and grouping on the sending side, early delivery,
// recovery by decoding, group order and limits on the receiving side.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <algorithm>
#include <map>
#include <set>

#include "queue_test_support.h"
#include "support/log_capture.h"
#include "zrmsdwan/fec/ZRMRaptor.h"
#include "zrmsdwan/metrix/metrix_engine_support.h"
#include "zrmsdwan/queue/ZRMAudioQueueIn.h"
#include "zrmsdwan/queue/ZRMAudioQueueOut.h"
#include "zrmsdwan/relay/ZRMUdpMessage.h"

namespace {

using qtest::buf;
using qtest::Bytes;
using qtest::bytes;
using qtest::frame;

constexpr int64_t kAudioSender = 4242;
constexpr int64_t kMe = 1001;

const shared_const_buffer kAudioCtx = buf({0x90, 0xAB, 0xCD});

std::vector<shared_const_buffer> sendGroup(ZRMAudioQueueOut& out, uint16_t first, const std::vector<size_t>& sizes,
                                           const shared_const_buffer& ctx = kAudioCtx) {
  std::vector<shared_const_buffer> pkts;
  for (size_t i = 0; i < sizes.size(); ++i) {
    pkts = out.groupAndRaptorAudioData(frame(sizes[i], static_cast<uint16_t>(first + i)), ctx,
                                       static_cast<uint16_t>(first + i));
    if (i + 1 < sizes.size()) {
      EXPECT_TRUE(pkts.empty()) << "frame " << i;
    }
  }
  return pkts;
}

struct InQueue {
  boost::asio::io_context io;
  std::shared_ptr<qtest::AudioSink> sink = std::make_shared<qtest::AudioSink>();
  std::shared_ptr<ZRMAudioQueueIn> q;
  explicit InQueue(std::shared_ptr<ZRMMetrix> metrics = nullptr)
      : q(std::make_shared<ZRMAudioQueueIn>(std::move(metrics), kAudioSender, sink, io)) {}
};

// ---------------------------------------------------------------------------
// Sending

// 60, 60, 60, 80 bytes, nothing to piggy-back: room 60 is not used, slots of
// 84 bytes (4 + the largest frame), 4 source and 2 repair packets.
TEST(AudioQueueOut, SlotsFromTheLargestFrame) {
  ZRMAudioQueueOut out;
  const auto wire = sendGroup(out, 500, {60, 60, 60, 80});
  ASSERT_EQ(wire.size(), 6u);
  for (size_t i = 0; i < wire.size(); ++i) {
    ASSERT_EQ(wire[i].size(), 11u + 84u);
    const auto p = ZRMRaptorPacket::initWithData(wire[i]);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->seqid, 500);
    EXPECT_EQ(p->transferLength, 336u);
    EXPECT_EQ(p->esi, i);
  }
  // Slot 0: 0x9 in the top nibble, length 60 = 0x03C, context bytes, payload,
  // 20 zero bytes of filler.
  const auto s0 = ZRMRaptorPacket::initWithData(wire[0]);
  EXPECT_EQ(Bytes(s0->data.begin(), s0->data.begin() + 4), (Bytes{0x90, 0x3C, 0xAB, 0xCD}));
  EXPECT_EQ(Bytes(s0->data.begin() + 4, s0->data.begin() + 64), bytes(frame(60, 500)));
  EXPECT_EQ(Bytes(s0->data.begin() + 64, s0->data.end()), Bytes(20, 0));
  const auto s3 = ZRMRaptorPacket::initWithData(wire[3]);
  EXPECT_EQ(Bytes(s3->data.begin(), s3->data.begin() + 4), (Bytes{0x90, 0x50, 0xAB, 0xCD}));
}

// Video far above the permitted rate does not take audio's repair: the
// group carries as many repair packets as on an idle path.
TEST(AudioQueueOut, RepairHoldsWhenVideoExceedsThePermit) {
  struct Case {
    const char* name;
    int videoDatagramsPerSecond;  // 1228 wire bytes each
  };
  const Case cases[] = {{"idle path", 0}, {"video at ten times the permit", 100}};
  std::vector<size_t> counts;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto metrics = ZRMMetrix::create(hxtest::relayInfoWith(1), kAudioSender);
    ZRMMetrixTestAccess::setPermitBitrate(*metrics, 100);
    for (int i = 0; i < c.videoDatagramsPerSecond; ++i) {
      auto m = std::make_shared<ZRMUdpMessage>(30, kAudioSender, 1, 0, frame(1200, static_cast<uint16_t>(i)));
      m->time = static_cast<uint16_t>(i * 1000 / std::max(c.videoDatagramsPerSecond, 1));
      metrics->countSentUmsg(m);
    }
    if (c.videoDatagramsPerSecond > 0) {
      EXPECT_GT(metrics->realAndPermitRatio(), 1.2f);
    }
    EXPECT_LT(metrics->suggestedAudioBitrate(), 60);
    ZRMMetrixTestAccess::holdRepairRate(*metrics, 50);
    ZRMAudioQueueOut out;
    out.setMetrics(metrics);
    counts.push_back(sendGroup(out, 100, {60, 60, 60, 60}).size());
  }
  EXPECT_GT(counts[0], 6u) << "a repair rate of 50 adds packets";
  EXPECT_EQ(counts[1], counts[0]);
}

// Groups of four frames through a link that loses each packet at random.
// The repair rate alone leaves about one group in a hundred undecodable at
// 20 % loss; with the repair the group's size needs at the measured uplink
// and downlink loss, nearly all of them arrive whole, and the links that
// lose more get more packets per group.
TEST(AudioQueueOut, GroupsSurviveTheMeasuredLoss) {
  struct Case {
    const char* name;
    double linkLoss;
    int up, down;  // what the metrics measured, in per cent
    double minWhole, maxWhole;  // share of the groups decoded whole
  };
  const Case cases[] = {
      {"10 %, measured", 0.10, 5, 5, 0.998, 1.0},
      {"20 %, measured", 0.20, 11, 10, 0.998, 1.0},
      {"30 %, measured", 0.30, 16, 17, 0.997, 1.0},
      {"20 %, loss not known to the sender", 0.20, 0, 0, 0.0, 0.995},
  };
  constexpr int kGroups = 3000;
  std::vector<size_t> packetsPerGroup;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto metrics = ZRMMetrix::create(hxtest::relayInfoWith(1), kAudioSender);
    ZRMAudioQueueOut out;
    out.setMetrics(metrics);
    InQueue in;
    qtest::LossyLink link(c.linkLoss, 7301);
    std::set<uint16_t> delivered;
    size_t sent = 0;
    for (int g = 0; g < kGroups; ++g) {
      // The rate the engine would suggest for this loss, held so that the
      // measured loss stays as set.
      ZRMMetrixTestAccess::holdRepairRate(*metrics, c.up + c.down + 8);
      ZRMMetrixTestAccess::setRepairLossUp(*metrics, c.up);
      ZRMMetrixTestAccess::setRepairLossDown(*metrics, c.down);
      const uint16_t first = static_cast<uint16_t>(4 * g);
      const auto wire = sendGroup(out, first, {60, 60, 60, 60});
      sent += wire.size();
      for (const auto& w : wire) {
        if (link.passes()) in.q->processAudioPayload(w);
      }
      for (const auto& d : in.sink->take()) delivered.insert(static_cast<uint16_t>(d.seqid));
    }
    packetsPerGroup.push_back(sent / kGroups);
    int whole = 0;
    for (int g = 0; g < kGroups; ++g) {
      bool all = true;
      for (int i = 0; i < 4; ++i) all = all && delivered.count(static_cast<uint16_t>(4 * g + i));
      whole += all ? 1 : 0;
    }
    const double share = static_cast<double>(whole) / kGroups;
    EXPECT_GE(share, c.minWhole);
    EXPECT_LE(share, c.maxWhole);
    EXPECT_LE(sent / kGroups, ZRMAudioQueueOut::kMaxGroupPackets);
  }
  EXPECT_LT(packetsPerGroup[0], packetsPerGroup[1]);
  EXPECT_LT(packetsPerGroup[1], packetsPerGroup[2]);
}

TEST(AudioQueueOut, SeqidGapDropsThePendingFrames) {
  hxtest::LogCapture log;
  ZRMAudioQueueOut out;
  EXPECT_TRUE(out.groupAndRaptorAudioData(frame(40, 10), kAudioCtx, 10).empty());
  EXPECT_TRUE(out.groupAndRaptorAudioData(frame(40, 11), kAudioCtx, 11).empty());
  EXPECT_TRUE(out.groupAndRaptorAudioData(frame(40, 13), kAudioCtx, 13).empty());
  EXPECT_TRUE(log.contains("seqid for audio is not continuous. first:10, len:2,curr:13"));
  const auto wire = sendGroup(out, 14, {40, 40, 40, 40});
  ASSERT_FALSE(wire.empty());
  EXPECT_EQ(ZRMRaptorPacket::initWithData(wire[0])->seqid, 14);
}

// The slot header holds 12 bits of length: a longer frame is refused rather
// than sent with a length the receiver would misread.
TEST(AudioQueueOut, FrameLengthLimit) {
  struct Case {
    size_t size;
    bool sent;
  };
  for (const Case c : {Case{4095, true}, Case{4096, false}, Case{60000, false}}) {
    hxtest::LogCapture log;
    ZRMAudioQueueOut out;
    EXPECT_TRUE(out.groupAndRaptorAudioData(frame(40, 0), kAudioCtx, 0).empty());
    EXPECT_TRUE(out.groupAndRaptorAudioData(frame(c.size, 1), kAudioCtx, 1).empty());
    EXPECT_EQ(log.contains("error: audio data > 4096"), !c.sent) << c.size;
    if (c.sent) {
      out.groupAndRaptorAudioData(frame(40, 2), kAudioCtx, 2);
      const auto wire = out.groupAndRaptorAudioData(frame(40, 3), kAudioCtx, 3);
      ASSERT_FALSE(wire.empty());
      InQueue in;
      for (const auto& w : wire) in.q->processAudioPayload(w);
      const auto got = in.sink->take();
      ASSERT_EQ(got.size(), 4u);
      EXPECT_EQ(got[1].payload, bytes(frame(4095, 1)));
    } else {
      // The refused frame broke the group; the next one starts cleanly.
      const auto wire = sendGroup(out, 2, {40, 40, 40, 40});
      ASSERT_FALSE(wire.empty()) << c.size;
      EXPECT_EQ(ZRMRaptorPacket::initWithData(wire[0])->seqid, 2);
      EXPECT_FALSE(log.contains("not continuous")) << c.size;
    }
  }
}

// ---------------------------------------------------------------------------
// Receiving

TEST(AudioQueueIn, NoLossDeliversFromSourcePacketsAndPassesMetricItems) {
  auto senderMetrics = ZRMMetrix::create(hxtest::relayInfoWith(3), kAudioSender);
  auto rtt = ZRMMetrixDataRTT::initEmpty();
  rtt->relayRtts = {33};
  ZRMMetrixTestAccess::queue(*senderMetrics, rtt);
  ZRMAudioQueueOut out;
  out.setMetrics(senderMetrics);
  const auto wire = sendGroup(out, 100, {60, 60, 60, 60});
  ASSERT_EQ(senderMetrics->hitchhikeQueueSize(), 0u) << "the item rides in the group";

  auto receiverMetrics = ZRMMetrix::create(hxtest::relayInfoWith(3), kMe);
  InQueue in(receiverMetrics);
  for (size_t i = 0; i < 4; ++i) {
    in.q->processAudioPayload(wire[i]);
    const auto got = in.sink->take();
    ASSERT_EQ(got.size(), 1u) << "packet " << i;
    EXPECT_EQ(got[0].seqid, static_cast<int16_t>(100 + i));
    EXPECT_EQ(got[0].uid, kAudioSender);
    EXPECT_EQ(got[0].context, bytes(kAudioCtx));
    EXPECT_EQ(got[0].payload, bytes(frame(60, static_cast<uint32_t>(100 + i))));
  }
  EXPECT_EQ(in.q->groups().back()->state, 2) << "decoded on the fourth packet, nothing new delivered";
  auto member = receiverMetrics->getMember(kAudioSender);
  ASSERT_TRUE(member);
  EXPECT_EQ(member->avgRTT(), 33);
  for (size_t i = 4; i < wire.size(); ++i) in.q->processAudioPayload(wire[i]);
  EXPECT_TRUE(in.sink->take().empty());
}

TEST(AudioQueueIn, LostFrameComesFromTheFirstRepairPacket) {
  ZRMAudioQueueOut out;
  const auto wire = sendGroup(out, 7, {50, 70, 30, 60});
  ASSERT_EQ(wire.size(), 6u);
  InQueue in;
  for (size_t i : {0, 1, 3}) in.q->processAudioPayload(wire[i]);
  EXPECT_EQ(in.sink->take().size(), 3u);
  in.q->processAudioPayload(wire[4]);
  const auto got = in.sink->take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].seqid, 9);
  EXPECT_EQ(got[0].payload, bytes(frame(30, 9)));
  EXPECT_EQ(got[0].context, bytes(kAudioCtx));
  in.q->processAudioPayload(wire[2]);
  in.q->processAudioPayload(wire[5]);
  EXPECT_TRUE(in.sink->take().empty()) << "a decoded group takes no more packets";
}

// Bit 7 of context byte 0 says whether context bytes 1 and 2 are in the slot.
TEST(AudioQueueIn, ContextWithAndWithoutItsExtraBytes) {
  struct Case {
    Bytes ctx;
    Bytes wantCtx;
    bool payloadFromOffset2;
  };
  const Case cases[] = {
      {{0x90, 0x11, 0x22}, {0x90, 0x11, 0x22}, false},
      {{0x10, 0x11, 0x22}, {0x10}, true},
  };
  for (const auto& c : cases) {
    ZRMAudioQueueOut out;
    const auto wire = sendGroup(out, 0, {20, 20, 20, 20}, buf(c.ctx));
    InQueue in;
    in.q->processAudioPayload(wire[0]);
    const auto got = in.sink->take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].context, c.wantCtx);
    Bytes want = bytes(frame(20, 0));
    if (c.payloadFromOffset2) {
      want.insert(want.begin(), {0x11, 0x22});
      want.resize(20);
    }
    EXPECT_EQ(got[0].payload, want);
  }
}

// 0 - 65535 is +1 as a 16-bit difference: group 0 is the newer one.
TEST(AudioQueueIn, GroupOrderAcrossTheWrap) {
  ZRMAudioQueueOut outA, outB;
  const auto a = sendGroup(outA, 65535, {20, 20, 20, 20});
  const auto b = sendGroup(outB, 0, {20, 20, 20, 20});
  InQueue in;
  in.q->processAudioPayload(b[0]);
  in.q->processAudioPayload(a[0]);
  in.q->processAudioPayload(a[1]);
  ASSERT_EQ(in.q->groupCount(), 2u);
  EXPECT_EQ(in.q->groups()[0]->seqid, 65535);
  EXPECT_EQ(in.q->groups()[1]->seqid, 0);
  EXPECT_EQ(in.q->groups()[0]->packets.size(), 2u);
  const auto got = in.sink->take();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].seqid, -1);
  EXPECT_EQ(got[2].seqid, 0) << "frame 1 of group 65535";
}

TEST(AudioQueueIn, FiftyGroupsAtMost) {
  InQueue in;
  std::vector<std::vector<shared_const_buffer>> groups;
  for (uint16_t g = 0; g < 51; ++g) {
    ZRMAudioQueueOut out;
    groups.push_back(sendGroup(out, static_cast<uint16_t>(g * 4), {20, 20, 20, 20}));
    in.q->processAudioPayload(groups.back()[0]);
  }
  EXPECT_EQ(in.q->groupCount(), 50u);
  EXPECT_EQ(in.q->groups().front()->seqid, 4) << "the 51st group evicted the oldest";
  in.sink->take();
  in.q->processAudioPayload(groups[0][1]);
  EXPECT_EQ(in.q->groupCount(), 50u);
  EXPECT_EQ(in.q->groups().front()->seqid, 4);
  EXPECT_TRUE(in.sink->take().empty()) << "older than every held group";
}

// Forged packets: nothing delivered, nothing read out of range, bounded state.
TEST(AudioQueueIn, HostilePacketsAreDropped) {
  auto raw = [](uint16_t seq, uint32_t t, uint16_t s, uint8_t z, uint8_t sbn, uint16_t esi, Bytes sym) {
    ZRMRaptorPacket p;
    p.seqid = seq;
    p.transferLength = t;
    p.symbolSize = s;
    p.blockCount = z;
    p.sbn = sbn;
    p.esi = esi;
    p.data = buf(std::move(sym));
    return p.toData();
  };
  struct Case {
    const char* name;
    std::vector<shared_const_buffer> payloads;
    const char* log;
  };
  const Case cases[] = {
      {"shorter than a header", {buf({1, 2, 3})}, "raptor packet==nil for wrong message payload of audio"},
      {"huge transfer of 1-byte symbols", {raw(1, (1u << 24) - 1, 1, 1, 0, 0, {0x90})}, nullptr},
      {"esi 16", {raw(1, 336, 84, 1, 0, 16, Bytes(84, 0))}, nullptr},
      {"two blocks", {raw(1, 336, 84, 2, 1, 0, Bytes(84, 0))}, nullptr},
      {"length beyond the slot", {raw(1, 336, 84, 1, 0, 0, Bytes{0x90, 0x51, 0, 0})}, nullptr},
      {"truncated context", {raw(1, 12, 3, 1, 0, 0, Bytes{0x90, 0x00, 0x00})}, "source audio packet with wrong len"},
      {"slot length beyond the slot",
       {raw(1, 336, 84, 1, 0, 1, [] {
          Bytes b(84, 0);
          b[0] = 0x90;
          b[1] = 81;
          return b;
        }())},
       "source audio packet with wrong len:81 84"},
  };
  for (const auto& c : cases) {
    hxtest::LogCapture log;
    InQueue in;
    for (const auto& p : c.payloads) {
      ZRMAudioQueueIn::peerLog.rearm();
      in.q->processAudioPayload(p);
    }
    EXPECT_TRUE(in.sink->take().empty()) << c.name;
    if (c.log) {
      EXPECT_TRUE(log.contains(c.log)) << c.name;
    }
  }

  // Mixed layouts in one group: the first leads, the second is held as a
  // rival, a third is refused.
  InQueue mixed;
  mixed.q->processAudioPayload(raw(9, 336, 84, 1, 0, 5, Bytes(84, 0)));
  mixed.q->processAudioPayload(raw(9, 336, 83, 1, 0, 4, Bytes(83, 0)));
  mixed.q->processAudioPayload(raw(9, 335, 84, 1, 0, 4, Bytes(84, 0)));
  ASSERT_EQ(mixed.q->groupCount(), 1u);
  EXPECT_EQ(mixed.q->groups()[0]->packets.size(), 1u);

  // A flood of group ids and esi values stays within 50 groups of 16 packets.
  InQueue flood;
  for (uint32_t i = 0; i < 3000; ++i)
    flood.q->processAudioPayload(raw(static_cast<uint16_t>(i * 7919), 336, 84, 1, 0, i % 40, Bytes(84, 0)));
  for (uint16_t e = 0; e < 40; ++e) flood.q->processAudioPayload(raw(60000, 1600, 100, 1, 0, e, Bytes(100, 0)));
  EXPECT_LE(flood.q->groupCount(), 50u);
  for (const auto& g : flood.q->groups()) EXPECT_LE(g->packets.size(), 16u);
}

// 20 % seeded loss: each frame at most once, with its own bytes; a frame comes
// either with its own source packet or once its group holds enough packets;
// every frame of a decodable group arrives.
// Packets in a member's name that the relay forwarded from someone else: a
// stray layout, far-off seqids and large symbols. The sender's own groups
// still decode, and the queue holds a bounded number of bytes.
TEST(AudioQueueIn, ForgedPacketsDoNotTakeTheGroups) {
  auto forged = [](uint16_t seq, uint16_t esi, uint16_t symbol, uint32_t symbols = 4) {
    ZRMRaptorPacket p;
    p.seqid = seq;
    p.symbolSize = symbol;
    p.transferLength = symbols * symbol;
    p.blockCount = 1;
    p.esi = esi;
    Bytes b(symbol, 0x55);
    b[0] = 0x90;
    b[1] = 0x08;  // an 8-byte frame
    p.data = buf(std::move(b));
    return p.toData();
  };
  // Four frames of 60 bytes under group 40: 4 source and 2 repair packets.
  ZRMAudioQueueOut out;
  const auto honest = sendGroup(out, 40, {60, 60, 60, 60});
  ASSERT_EQ(honest.size(), 6u);
  auto seqidsOf = [](const std::vector<qtest::Delivery>& got) {
    std::set<int> s;
    for (const auto& d : got) {
      if (d.payload.size() == 60) s.insert(d.seqid);
    }
    return s;
  };
  struct Case {
    const char* name;
    std::vector<shared_const_buffer> order;
    std::set<int> honestFrames;
  };
  const Case cases[] = {
      {"forgery after the first packet",
       {honest[0], forged(40, 1, 30), honest[1], honest[2], honest[3]},
       {40, 41, 42, 43}},
      // Frame 41's own packet is lost: the repair packets bring it.
      {"forgery after the first packet, a frame repaired",
       {honest[0], forged(40, 1, 30), honest[2], honest[3], honest[4]},
       {40, 41, 42, 43}},
      // The forgery came first and took frame 41's place; the rest decodes.
      {"forgery first", {forged(40, 1, 30), honest[0], honest[2], honest[3], honest[4]}, {40, 42, 43}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InQueue in;
    for (const auto& p : c.order) in.q->processAudioPayload(p);
    EXPECT_EQ(seqidsOf(in.sink->take()), c.honestFrames);
    ASSERT_EQ(in.q->groupCount(), 1u);
    EXPECT_EQ(in.q->groups()[0]->state, 2) << "the sender's layout decoded";
  }

  // Fifty stray groups far ahead, then the sender's own groups, each with a
  // packet lost: none of them is pushed out.
  InQueue in;
  for (uint16_t i = 0; i < 50; ++i) in.q->processAudioPayload(forged(static_cast<uint16_t>(30000 + 4 * i), 0, 30));
  in.sink->take();
  std::set<int> want;
  for (uint16_t g = 0; g < 20; ++g) {
    ZRMAudioQueueOut o;
    const uint16_t first = static_cast<uint16_t>(100 + 4 * g);
    const auto w = sendGroup(o, first, {60, 60, 60, 60});
    for (size_t i = 0; i < w.size(); ++i) {
      if (i != g % 4) in.q->processAudioPayload(w[i]);
    }
    for (int k = 0; k < 4; ++k) want.insert(first + k);
  }
  EXPECT_EQ(seqidsOf(in.sink->take()), want);
  EXPECT_LE(in.q->groupCount(), ZRMAudioQueueIn::kMaxGroups);

  // Large symbols under many seqids: the bytes held stay within the budget.
  InQueue big;
  for (uint16_t i = 0; i < 100; ++i) {
    for (uint16_t e = 0; e < 10; ++e) big.q->processAudioPayload(forged(static_cast<uint16_t>(i * 4), e, 3000, 16));
  }
  size_t held = 0;
  for (const auto& g : big.q->groups()) {
    for (const auto& p : g->packets) held += p->data.size();
  }
  EXPECT_LE(held, ZRMAudioQueueIn::kMaxBytes);
  EXPECT_GT(held, 0u);
}

TEST(AudioQueueIn, LossySoak) {
  qtest::LossyLink link(0.2, 20260);
  ZRMAudioQueueOut out;
  InQueue in;
  std::map<uint16_t, std::vector<std::shared_ptr<ZRMRaptorPacket>>> received;  // per group
  std::map<uint16_t, size_t> sizes;
  std::set<uint16_t> delivered;
  std::set<uint16_t> ownPacketSeen;
  for (uint32_t n = 0; n < 2000; ++n) {
    const uint16_t seq = static_cast<uint16_t>(65000 + n);
    sizes[seq] = 20 + (n * 37) % 180;
    const auto wire = out.groupAndRaptorAudioData(frame(sizes[seq], seq), kAudioCtx, seq);
    for (const auto& w : wire) {
      if (!link.passes()) continue;
      const auto p = ZRMRaptorPacket::initWithData(w);
      auto& got = received[p->seqid];
      got.push_back(p);
      const uint32_t kt = (p->transferLength - 1) / p->symbolSize + 1;
      if (p->esi < kt) ownPacketSeen.insert(static_cast<uint16_t>(p->seqid + p->esi));
      in.q->processAudioPayload(w);
      for (const auto& d : in.sink->take()) {
        const uint16_t s = static_cast<uint16_t>(d.seqid);
        ASSERT_TRUE(delivered.insert(s).second) << "frame " << s << " twice";
        ASSERT_EQ(d.payload, bytes(frame(sizes[s], s))) << s;
        const bool own = p->esi < kt && s == static_cast<uint16_t>(p->seqid + p->esi);
        ASSERT_TRUE(own || got.size() >= kt) << "frame " << s << " before its group could be decoded";
      }
    }
  }
  size_t recovered = 0;
  for (const auto& [group, pkts] : received) {
    const bool decodable = !ZRMRaptor::decode(pkts).empty();
    for (uint16_t i = 0; i < 4; ++i) {
      const uint16_t s = static_cast<uint16_t>(group + i);
      if (decodable || ownPacketSeen.count(s)) {
        EXPECT_TRUE(delivered.count(s)) << "frame " << s;
        recovered += !ownPacketSeen.count(s);
      }
    }
  }
  EXPECT_GT(recovered, 100u) << "repair packets did the work for the lost ones";
}

}  // namespace
