// Data queues: the broadcast path (in order, no gaps, start delay, NACKs for
// missing frames), the unicast path (in order, gaps allowed) and the sender's
// repair answers. Times run on the clock seam.
#include <gtest/gtest.h>

#include <map>

#include "queue_test_support.h"
#include "support/clock_seam.h"
#include "support/log_capture.h"
#include "zrmsdwan/fec/ZRMRaptor.h"
#include "zrmsdwan/metrix/metrix_engine_support.h"
#include "zrmsdwan/queue/ZRMDataQueueIn.h"
#include "zrmsdwan/queue/ZRMDataQueueOut.h"

namespace {

using qtest::buf;
using qtest::bytes;
using qtest::frame;

constexpr int64_t kDataSender = 31;
constexpr int64_t kPeer = 32;
const shared_const_buffer kDataCtx = buf({0xA1, 0x00, 0x07});
const shared_const_buffer kUnicastCtx = buf({0xA2, 0x00, 0x08});

ZRMNackPacket dataNack(uint16_t seq, uint8_t tries = 1) {
  ZRMNackPacket n;
  n.seqid = seq;
  n.tries = tries;
  return n;
}

// Asks the store with the sampled line of a refusal armed, so that a test
// sees it.
std::vector<shared_const_buffer> answer(ZRMDataQueueOut& out, const ZRMNackPacket& n, int64_t from, bool unicast) {
  ZRMDataQueueOut::refusedNackLog.rearm();
  return out.processDataNack(n, from, unicast);
}

class DataIn : public ::testing::Test {
 protected:
  // Serialized packets of a 100-byte frame: 2 source and 2 repair symbols.
  std::vector<shared_const_buffer> packets(uint16_t seq, bool unicast) {
    return out.raptorData(frame(100, seq), kDataCtx, seq, unicast, kPeer);
  }
  void feed(uint16_t seq, std::vector<int> which, bool unicast = false) {
    const auto p = packets(seq, unicast);
    for (int i : which) q->processDataPayload(p[i], unicast);
  }
  void feedWhole(uint16_t seq, bool unicast = false) { feed(seq, {0, 1}, unicast); }
  // Leaves waiting at frame seq and commits it (as the start delay timer
  // would), then forgets what that produced.
  void start(uint16_t seq, bool unicast = false) {
    feedWhole(seq, unicast);
    clock.advance(ZRMDataQueueIn::kStartDelayMs);
    if (unicast) {
      q->checkUnicastInQueue();
    } else {
      q->checkInQueue(0);
    }
    ASSERT_EQ(sink->seqids(), std::vector<uint16_t>{seq});
    sink->got.clear();
    sink->nacks.clear();
  }
  // Runs the io_context until pred holds (bounded).
  template <typename Pred>
  bool runUntil(Pred pred) {
    for (int i = 0; i < 500 && !pred(); ++i) io.run_for(std::chrono::milliseconds(10));
    return pred();
  }

  hxtest::ScopedTestClock clock;
  boost::asio::io_context io;
  std::shared_ptr<qtest::DataSink> sink = std::make_shared<qtest::DataSink>();
  std::shared_ptr<ZRMDataQueueIn> q = ZRMDataQueueIn::create(nullptr, kDataSender, sink, io);
  ZRMDataQueueOut out;
};

TEST_F(DataIn, BroadcastWaitsForTheMissingFrame) {
  start(50);
  feedWhole(52);
  feed(51, {0});
  EXPECT_TRUE(sink->got.empty());
  feed(51, {3});
  EXPECT_EQ(sink->seqids(), (std::vector<uint16_t>{51, 52}));
  EXPECT_EQ(sink->got[0].context, bytes(kDataCtx));
  EXPECT_EQ(sink->got[0].payload, bytes(frame(100, 51)));
  feed(51, {1});
  feed(52, {2});
  EXPECT_EQ(sink->got.size(), 2u) << "delivered frames are not repeated";
}

TEST_F(DataIn, UnicastSkipsAGap) {
  start(5, true);  // not needed for the gap, but commits the path
  sink->got.clear();
  feed(7, {0}, true);
  EXPECT_TRUE(sink->got.empty());
  feed(7, {2}, true);
  EXPECT_EQ(sink->seqids(), std::vector<uint16_t>{7});
  EXPECT_EQ(q->lastSeqid(true), 7);
}

TEST_F(DataIn, UnicastFirstFrameThenGap) {
  feedWhole(5, true);
  EXPECT_TRUE(sink->got.empty()) << "start delay";
  clock.advance(200);
  feed(7, {0}, true);
  EXPECT_EQ(sink->seqids(), std::vector<uint16_t>{5});
  feed(7, {1}, true);
  EXPECT_EQ(sink->seqids(), (std::vector<uint16_t>{5, 7}));
}

// The first packets after leaving waiting belong to 10, then 9: 9 becomes the
// start, and nothing goes out before the 200 ms delay has run.
TEST_F(DataIn, StartDelayAndAnEarlierFirstFrame) {
  hxtest::LogCapture log;
  feedWhole(10);
  feedWhole(9);
  EXPECT_EQ(q->lastSeqid(false), 8);
  EXPECT_TRUE(sink->got.empty());
  EXPECT_EQ(log.count("enter delay process for data q in"), 1u);
  clock.advance(150);
  io.run_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(sink->got.empty());
  clock.advance(50);
  ASSERT_TRUE(runUntil([&] { return sink->seqids().size() == 2; }));
  EXPECT_EQ(sink->seqids(), (std::vector<uint16_t>{9, 10}));
  EXPECT_TRUE(log.contains("Delay process for data q in from user:31"));
}

TEST_F(DataIn, FarOutdatedPacketAfterSilenceRestartsThePath) {
  for (bool unicast : {false, true}) {
    q = ZRMDataQueueIn::create(nullptr, kDataSender, sink, io);
    start(300, unicast);
    feed(299, {0}, unicast);
    EXPECT_FALSE(q->isWaiting(unicast)) << "delivered frame, recent traffic";
    clock.advance(10001);
    feed(150, {0}, unicast);
    EXPECT_TRUE(q->isWaiting(unicast)) << unicast;
    EXPECT_TRUE(q->frames(unicast).empty());
    feed(151, {0}, unicast);
    EXPECT_FALSE(q->isWaiting(unicast));
    EXPECT_EQ(q->lastSeqid(unicast), 150);
  }
}

// lastSeqid 20, only frame 23 queued: nothing asked for 21 and 22 while 23
// is fresh (they may only be late); once 24 arrives, NACKs without maps with
// tries 2, 3 after 200 ms, 4 after another 400 ms.
TEST_F(DataIn, MissingFramesGetNacksWithoutMaps) {
  start(20);
  feed(23, {0});
  q->checkIfNeedNack();
  EXPECT_TRUE(sink->triesOf(21).empty());
  feed(24, {0});
  q->checkIfNeedNack();
  EXPECT_EQ(sink->triesOf(21), std::vector<int>{2});
  EXPECT_EQ(sink->triesOf(22), std::vector<int>{2});
  EXPECT_TRUE(sink->nacks.front().maps.empty());
  clock.advance(150);
  q->checkIfNeedNack();
  EXPECT_EQ(sink->triesOf(21).size(), 1u) << "not before more than 200 ms";
  clock.advance(51);
  q->checkIfNeedNack();
  EXPECT_EQ(sink->triesOf(22), (std::vector<int>{2, 3}));
  clock.advance(401);
  q->checkIfNeedNack();
  EXPECT_EQ(sink->triesOf(21), (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(q->missingFrameCount(), 2u);
  // The incomplete frames themselves are NACKed with their maps.
  ASSERT_FALSE(sink->triesOf(23).empty());
  for (const auto& n : sink->nacks)
    if (n.seqid == 23) {
      EXPECT_EQ(n.maps, std::vector<uint64_t>{1});
    }
  // A placeholder goes once its frame shows up.
  feed(21, {0});
  EXPECT_EQ(q->missingFrameCount(), 1u);
}

// A frame lost whole right before the last queued one is asked for once the
// last one has waited: no later traffic is needed.
TEST_F(DataIn, GapBeforeTheLastFrameIsNackedOnceItWaited) {
  start(20);
  feedWhole(23);
  q->checkIfNeedNack();
  EXPECT_TRUE(sink->triesOf(21).empty());
  clock.advance(ZRMDataQueueIn::kLastGapWaitMs);
  q->checkIfNeedNack();
  EXPECT_EQ(sink->triesOf(21), std::vector<int>{2});
  EXPECT_EQ(sink->triesOf(22), std::vector<int>{2});
  feedWhole(21);
  feedWhole(22);
  EXPECT_EQ(sink->seqids(), (std::vector<uint16_t>{21, 22, 23}));
}

// Unicast frame 2 lost whole while 3 went out: a late packet of 2 (the
// sender's late copy) opens it again; it is NACKed with its map and
// delivered once, and nothing else is delivered twice.
TEST_F(DataIn, UnicastFrameLostWholeIsDeliveredLate) {
  start(1, true);
  feedWhole(3, true);
  EXPECT_EQ(sink->seqids(), std::vector<uint16_t>{3});
  EXPECT_EQ(q->skippedUnicastCount(), 1u);
  feed(2, {1}, true);
  clock.advance(201);
  q->checkIfNeedNack();
  ASSERT_EQ(sink->triesOf(2), std::vector<int>{1});
  EXPECT_EQ(sink->nacks.back().maps, std::vector<uint64_t>{0b10});
  EXPECT_TRUE(sink->nacks.back().flag) << "unicast";
  feed(2, {0, 1}, true);
  feedWhole(3, true);
  feed(2, {0, 3}, true);
  EXPECT_EQ(sink->seqids(), (std::vector<uint16_t>{3, 2}));
  EXPECT_EQ(q->skippedUnicastCount(), 0u);
  // A passed-over seqid is forgotten the keep time after its last NACK.
  feedWhole(6, true);
  for (int i = 0; i < 400 && sink->triesOf(5).size() < ZRMDataQueueIn::kMaxSkippedNackTries; ++i) {
    clock.advance(ZRMDataQueueIn::kNackPeriodMs);
    q->checkIfNeedNack();
  }
  EXPECT_EQ(sink->triesOf(5).size(), ZRMDataQueueIn::kMaxSkippedNackTries);
  clock.advance(ZRMDataQueueIn::kSkippedKeepMs + 1);
  q->checkIfNeedNack();
  feedWhole(5, true);
  EXPECT_EQ(sink->seqids(), (std::vector<uint16_t>{3, 2, 6}));
}

// The NACKs for a passed-over seqid and for a late frame go on with their
// back-off long after the pass-over (at 40 % loss the first answers may all
// be lost): the answer to a late one is still taken. A late frame that used
// all its NACKs and then heard nothing for the keep time is given up.
TEST_F(DataIn, LateUnicastFrameTakesAnswersWhileItIsAsked) {
  start(1, true);
  feedWhole(3, true);
  feed(2, {1}, true);
  feedWhole(5, true);
  feed(4, {1}, true);
  feedWhole(7, true);  // nothing of 6 arrives
  const int64_t passedOver = ZRMClock::nowMs();
  // Run the NACKs to the end of their tries.
  auto asking = [&] {
    return sink->triesOf(2).size() < 10 || sink->triesOf(4).size() < 10 || sink->triesOf(6).size() < 10;
  };
  for (int i = 0; i < 400 && asking(); ++i) {
    clock.advance(ZRMDataQueueIn::kNackPeriodMs);
    q->checkIfNeedNack();
  }
  ASSERT_EQ(sink->triesOf(2).size(), 10u);
  ASSERT_EQ(sink->triesOf(6).size(), 10u);
  ASSERT_GT(ZRMClock::nowMs() - passedOver, 6 * ZRMDataQueueIn::kSkippedKeepMs);
  feed(2, {0}, true);
  feedWhole(6, true);
  EXPECT_EQ(sink->seqids(), (std::vector<uint16_t>{3, 5, 7, 2, 6})) << "the answers to late NACKs";
  clock.advance(ZRMDataQueueIn::kSkippedKeepMs + 1);
  q->checkIfNeedNack();
  feed(4, {0}, true);
  EXPECT_EQ(sink->seqids(), (std::vector<uint16_t>{3, 5, 7, 2, 6})) << "given up";
}

// Frames that claim the largest size cannot grow the queue past its byte
// budget, and a small frame of the same sender still comes through.
TEST_F(DataIn, HeldBytesStayBounded) {
  start(1);
  for (uint16_t seq = 3; seq < 20; ++seq) {
    ZRMRaptorPacket p;
    p.seqid = seq;
    p.transferLength = ZRMDataFrame::kMaxTransferLength;
    p.symbolSize = 1024;
    p.blockCount = 32;
    p.data = frame(1024, seq);
    for (uint8_t sbn = 0; sbn < 32; ++sbn) {
      for (uint16_t esi = 0; esi < 31; ++esi) {  // one short: never decodable
        p.sbn = sbn;
        p.esi = esi;
        q->processDataPayload(p.toData(), seq % 2 == 0);
      }
    }
    ASSERT_LE(q->heldBytes(), ZRMDataQueueIn::kMaxHeldBytes);
  }
  feedWhole(2);
  EXPECT_EQ(sink->seqids(), std::vector<uint16_t>{2});
}

TEST_F(DataIn, UnicastNacksBackOff) {
  start(1, true);
  feed(2, {0}, true);
  const int64_t waits[] = {201, 401, 801, 1601};
  for (int64_t w : waits) {
    const size_t before = sink->nacks.size();
    clock.advance(w - 60);
    q->checkIfNeedNack();
    EXPECT_EQ(sink->nacks.size(), before) << "early for " << w;
    clock.advance(60);
    q->checkIfNeedNack();
  }
  EXPECT_EQ(sink->triesOf(2), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_TRUE(sink->nacks.front().flag) << "unicast";
}

TEST_F(DataIn, TimersStopWithTheQueue) {
  std::weak_ptr<ZRMDataQueueIn> weak = q;
  feedWhole(3);  // arms the start delay
  q.reset();
  EXPECT_TRUE(weak.expired());
  clock.advance(1000);
  io.run_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(sink->got.empty());
}

// ---------------------------------------------------------------------------
// Sending

TEST(DataQueueOut, SymbolSizes) {
  struct Case {
    size_t n;
    uint16_t symbolSize;
  };
  for (const Case c : {Case{100, 50}, Case{239, 120}, Case{240, 80}, Case{420, 105}, Case{5000, 1000}}) {
    ZRMDataQueueOut out;
    const auto wire = out.raptorData(frame(c.n - 5, 1), kDataCtx, 1, false);
    ASSERT_FALSE(wire.empty());
    EXPECT_EQ(ZRMRaptorPacket::initWithData(wire[0])->symbolSize, c.symbolSize) << c.n;
  }
}

// The second answer needs 4 x r since the first (r = RTT clamped to 50..200),
// the third 16 x r; a frame is answered at most 9 times.
TEST(DataQueueOut, AnswerPacing) {
  hxtest::ScopedTestClock clock;
  hxtest::LogCapture log;
  ZRMDataQueueOut out;
  out.raptorData(frame(100, 1), kDataCtx, 1, false);
  EXPECT_FALSE(answer(out, dataNack(1), kPeer, false).empty());
  clock.advance(150);
  EXPECT_TRUE(answer(out, dataNack(1), kPeer, false).empty());
  EXPECT_TRUE(log.contains("< rtt :200 (50)"));
  clock.advance(50);
  EXPECT_FALSE(answer(out, dataNack(1), kPeer, false).empty());
  clock.advance(700);
  EXPECT_TRUE(answer(out, dataNack(1), kPeer, false).empty());
  clock.advance(100);
  EXPECT_FALSE(answer(out, dataNack(1), kPeer, false).empty());
  int answers = 3;
  for (int i = 0; i < 10; ++i) {
    clock.advance(6400);
    answers += answer(out, dataNack(1), kPeer, false).empty() ? 0 : 1;
  }
  EXPECT_EQ(answers, 9);
  EXPECT_TRUE(log.contains("tries>8"));
}

TEST(DataQueueOut, WhatStaysAnswerable) {
  struct Case {
    const char* name;
    bool unicast;
    int64_t ageMs;
    size_t framesAfter;
    bool answered;
  };
  const Case cases[] = {
      {"broadcast 120 s older than the newest", false, 120001, 1, false},
      {"broadcast 119 s older", false, 119000, 1, true},
      {"unicast 120 s older", true, 120001, 1, true},
      {"unicast 240 s older", true, 240001, 1, false},
      {"unicast with 6000 newer frames", true, 0, 6000, false},
      {"unicast with 5999 newer frames", true, 0, 5999, true},
  };
  for (const auto& c : cases) {
    hxtest::ScopedTestClock clock;
    hxtest::LogCapture log;
    ZRMDataQueueOut out;
    out.raptorData(frame(50, 0), kDataCtx, 0, c.unicast, kPeer);
    clock.advance(c.ageMs);
    for (size_t i = 1; i <= c.framesAfter; ++i)
      out.raptorData(frame(50, 0), kDataCtx, static_cast<uint16_t>(i), c.unicast, kPeer);
    EXPECT_EQ(!answer(out, dataNack(0), kPeer, c.unicast).empty(), c.answered) << c.name;
    EXPECT_EQ(log.contains("seqid:0 from:32"), !c.answered) << c.name;
  }
}

// Only the addressee of a unicast frame gets it again.
TEST(DataQueueOut, UnicastNackFromSomeoneElse) {
  hxtest::ScopedTestClock clock;
  hxtest::LogCapture log;
  ZRMDataQueueOut out;
  out.raptorData(frame(50, 0), kDataCtx, 4, true, kPeer);
  EXPECT_TRUE(answer(out, dataNack(4), 999, true).empty());
  EXPECT_TRUE(log.contains("frame was sent to:32"));
  EXPECT_FALSE(answer(out, dataNack(4), kPeer, true).empty()) << "the forged NACK used no answer";
  EXPECT_TRUE(answer(out, dataNack(4), 999, false).empty()) << "not in the broadcast store";
}

// ---------------------------------------------------------------------------
// Sender and receiver over a seeded 10 % loss link, with NACK answers and the
// 500 ms check: every broadcast frame once and in order; unicast frames in
// order, never twice.
TEST(DataLink, LossySoak) {
  hxtest::ScopedTestClock clock;
  boost::asio::io_context io;
  auto sink = std::make_shared<qtest::DataSink>();
  auto in = ZRMDataQueueIn::create(nullptr, kDataSender, sink, io);
  ZRMDataQueueOut out;
  qtest::LossyLink link(0.1, 4711);
  size_t handled = 0;
  auto answerNacks = [&] {
    while (handled < sink->nacks.size()) {
      const auto n = sink->nacks[handled++];
      ZRMNackPacket nack;
      nack.seqid = n.seqid;
      nack.tries = n.tries;
      nack.blockMaps = n.maps;
      nack.blockCount = static_cast<uint8_t>(n.maps.size());
      for (const auto& w : out.processDataNack(nack, kDataSender, n.flag))
        if (link.passes()) in->processDataPayload(w, n.flag);
    }
  };
  // Each path numbers its frames on its own; every fifth frame is unicast.
  const int kFrames = 1500;
  std::map<uint16_t, size_t> sizes[2];
  uint16_t next[2] = {60000, 1};  // the broadcast numbers wrap
  for (int n = 1; n <= kFrames; ++n) {
    const bool unicast = n % 5 == 0;
    const uint16_t seq = next[unicast]++;
    sizes[unicast][seq] = 20 + (n * 977u) % 3000;
    const shared_const_buffer ctx = unicast ? kUnicastCtx : kDataCtx;
    for (const auto& w : out.raptorData(frame(sizes[unicast][seq], seq), ctx, seq, unicast, kDataSender))
      if (link.passes()) in->processDataPayload(w, unicast);
    clock.advance(20);
    if (n % 25 == 0) in->checkIfNeedNack();
    answerNacks();
  }
  for (int round = 0; round < 40; ++round) {
    clock.advance(500);
    in->checkIfNeedNack();
    answerNacks();
  }
  // The context tells the paths apart.
  std::vector<uint16_t> broadcast, unicast;
  for (const auto& d : sink->got) {
    const uint16_t s = static_cast<uint16_t>(d.seqid);
    const bool isUnicast = d.context == bytes(kUnicastCtx);
    ASSERT_EQ(d.payload, bytes(frame(sizes[isUnicast][s], s))) << s;
    (isUnicast ? unicast : broadcast).push_back(s);
  }
  std::vector<uint16_t> want;
  for (uint16_t s = 60000; s != next[0]; ++s) want.push_back(s);
  EXPECT_EQ(broadcast, want);
  for (size_t i = 1; i < unicast.size(); ++i) ASSERT_LT(unicast[i - 1], unicast[i]);
  EXPECT_GT(unicast.size(), static_cast<size_t>(kFrames / 5 * 9 / 10));
}

// Small frames through a link that loses each packet at random: with the
// repair their size needs at the measured loss, nearly all decode from what
// was sent first, without a NACK round trip; on the repair rate alone about
// one in sixty at 20 % loss would wait for one.
TEST(DataQueueOut, SmallFramesSurviveTheMeasuredLoss) {
  struct Case {
    const char* name;
    int up, down;  // what the metrics measured, in per cent
    double minWhole, maxWhole;
  };
  const Case cases[] = {
      {"loss measured", 11, 10, 0.998, 1.0},
      {"loss not known to the sender", 0, 0, 0.0, 0.995},
  };
  constexpr int kFrames = 3000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto metrics = ZRMMetrix::create(hxtest::relayInfoWith(1), 5);
    ZRMDataQueueOut out;
    out.setMetrics(metrics);
    qtest::LossyLink link(0.2, 9101);
    int whole = 0;
    for (int i = 0; i < kFrames; ++i) {
      ZRMMetrixTestAccess::holdRepairRate(*metrics, c.up + c.down + 8);
      ZRMMetrixTestAccess::setRepairLossUp(*metrics, c.up);
      ZRMMetrixTestAccess::setRepairLossDown(*metrics, c.down);
      const uint16_t seq = static_cast<uint16_t>(i);
      std::vector<std::shared_ptr<ZRMRaptorPacket>> got;
      for (const auto& w : out.raptorData(frame(300, seq), buf({0xA1, 0, 7}), seq, false)) {
        if (link.passes()) got.push_back(ZRMRaptorPacket::initWithData(w));
      }
      whole += got.empty() || ZRMRaptor::decode(got).empty() ? 0 : 1;
    }
    const double share = static_cast<double>(whole) / kFrames;
    EXPECT_GE(share, c.minWhole);
    EXPECT_LE(share, c.maxWhole);
  }
}


}  // namespace
