#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "metrix_engine_support.h"
#include "support/clock_seam.h"
#include "support/log_capture.h"
#include "zrmsdwan/metrix/MetrixUtil.h"
#include "zrmsdwan/utils/ZRMDispatch.h"

namespace {

using hxtest::StreamGen;
using Bytes = std::vector<uint8_t>;
constexpr int64_t kMe = 1001;
constexpr int64_t kPeer = 2002;

class EngineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    engine = ZRMMetrix::create(hxtest::relayInfoWith(3), kMe);
    t0 = ZRMClock::serverNowMs();
  }
  // The receive task, run inline.
  void feed(int64_t t, const ZRMMetrix::ReceivedUmsg& m) { engine->receiveTask(t, m); }
  // The newest Down record that the engine queued (takes the queue).
  std::shared_ptr<ZRMMetrixDataDown> takeDown() {
    const shared_const_buffer b = engine->getHitchhikeDataOfLength(65535);
    if (b.empty() || b[0] != kMetrixDataDown) return nullptr;
    return ZRMMetrixDataDown::initWithData(b.slice(0, hxmetrix::be16(b.data() + 1)));
  }
  // Sends `pairs` datagrams through relay 0, each received twice `delayMs`
  // apart with `size` bytes each, 10 ms between pairs, starting at `start`;
  // then one datagram through relay 1 at `trigger` to close the window.
  void pairWindow(int pairs, int64_t start, int delayMs, uint16_t size, int64_t trigger) {
    StreamGen g(kPeer);
    for (int k = 0; k < pairs; ++k) {
      auto m = g.next(0, static_cast<uint16_t>(k * 10 + 1), size);
      feed(start + 10 * k, m);
      feed(start + 10 * k + delayMs, m);
    }
    feed(trigger, g.next(1, 999, 100));
  }

  hxtest::ScopedDevice device;
  std::shared_ptr<ZRMMetrix> engine;
  int64_t t0 = 0;
};

// ---------------------------------------------------------------------------
// Evaluation trigger and window

TEST_F(EngineFixture, ThirtyThreeWithinHalfASecondWaitTheNextAfterItEvaluates) {
  StreamGen g(kPeer);
  for (int i = 0; i < 33; ++i) feed(t0 + 1 + i, g.next(0, 1));
  EXPECT_EQ(engine->windowRecordCount(), 33);
  EXPECT_EQ(engine->getOwnMember()->downCount(), 0u);
  feed(t0 + 501, g.next(0, 1));
  EXPECT_EQ(engine->windowRecordCount(), 16);
  EXPECT_EQ(engine->getOwnMember()->downCount(), 1u);
  EXPECT_EQ(engine->windowRecord(15).tseq, 34) << "the newest records stay";
  EXPECT_EQ(engine->windowRecord(0).tseq, 19);
}

TEST_F(EngineFixture, ThousandWithinHalfASecondEvaluateAtTheThousandth) {
  StreamGen g(kPeer);
  for (int i = 0; i < 999; ++i) feed(t0 + 1, g.next(static_cast<uint8_t>(i % 3), 1));
  EXPECT_EQ(engine->windowRecordCount(), 999);
  feed(t0 + 2, g.next(0, 1));
  EXPECT_EQ(engine->windowRecordCount(), 16);
  EXPECT_EQ(engine->getOwnMember()->downCount(), 1u);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(engine->windowRecord(i).paired, 0);
}

TEST_F(EngineFixture, TypeZeroUpdatesReceiveTimeButIsNotRecorded) {
  StreamGen g(kPeer);
  feed(t0 + 50, g.next(0, 1, 100, 0));
  EXPECT_EQ(engine->windowRecordCount(), 0);
  EXPECT_EQ(engine->lastReceiveTime(), t0 + 50);
}

TEST_F(EngineFixture, RelayIndexesOf16AndAboveAreSkipped) {
  StreamGen g(kPeer);
  for (int i = 0; i < 40; ++i) feed(t0 + 1 + i, g.next(static_cast<uint8_t>(i % 2 ? 20 : 2), 1));
  feed(t0 + 600, g.next(255, 1));
  auto d = takeDown();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->expected.size(), 3u);
  EXPECT_EQ(d->received[2], 20);
}

// ---------------------------------------------------------------------------
// Bandwidth sample from duplicated datagrams

TEST_F(EngineFixture, BandwidthSampleAndSmoothing) {
  struct Case {
    const char* name;
    int pairs;
    int delay;
    uint16_t size;
    int expect;  // downBandwidth after the evaluation, from 800
  };
  const Case cases[] = {
      // 1000 bytes between, 2 ms: 500000 B/s = 3906 kbit/s; (3906 + 4 x 800) / 5
      {"rise", 20, 2, 1000, (3906 + 3200) / 5},
      // 1400 bytes in 1 ms: 10937 kbit/s, capped at old + 6000: a rise of 1200
      {"rise cap", 20, 1, 1400, 2000},
      // 100 bytes in 10 ms: 78 kbit/s; a third of the way down
      {"pull", 20, 10, 100, (78 + 1600) / 3},
  };
  for (const auto& c : cases) {
    engine = ZRMMetrix::create(hxtest::relayInfoWith(3), kMe);
    t0 = ZRMClock::serverNowMs();
    pairWindow(c.pairs, t0 + 1, c.delay, c.size, t0 + 600);
    EXPECT_EQ(engine->downBandwidthEstimate(), c.expect) << c.name;
    auto d = takeDown();
    ASSERT_TRUE(d) << c.name;
    EXPECT_EQ(d->bandwidth, c.expect) << c.name;
  }
}

TEST_F(EngineFixture, OnePairGivesNoSampleAndKeepsTheEstimate) {
  StreamGen g(kPeer);
  auto m = g.next(0, 1);
  feed(t0 + 1, m);
  feed(t0 + 3, m);
  for (int i = 0; i < 33; ++i) feed(t0 + 10 + i, g.next(0, 1));
  feed(t0 + 600, g.next(0, 1));
  auto d = takeDown();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->bandwidth, -1);
  EXPECT_EQ(engine->downBandwidthEstimate(), 800);
}

TEST_F(EngineFixture, EstimateIsCappedByTheUpperLimitLessTheCpuReduction) {
  ZRMMetrixTestAccess::setDownBandwidth(*engine, 9800);
  ZRMMetrixTestAccess::setReduction(*engine, 1000);
  pairWindow(20, t0 + 1, 1, 1400, t0 + 600);  // rises toward 10937
  EXPECT_EQ(engine->downBandwidthEstimate(), 9000);
}

// ---------------------------------------------------------------------------
// Loss

TEST_F(EngineFixture, SequenceJumpResetsThatRelay) {
  StreamGen g(kPeer);
  int64_t t = t0 + 1;
  for (int i = 0; i < 20; ++i) feed(t++, g.next(0, 1));
  for (int i = 0; i < 20; ++i) feed(t++, g.next(1, 1));
  g.setSeq(0, 199);
  for (int i = 0; i < 30; ++i) feed(t++, g.next(0, 1));  // 200 .. 229
  feed(t0 + 600, g.next(1, 1));
  auto d = takeDown();
  ASSERT_TRUE(d);
  // counted anew from 201 (the jump itself resets): (229 - 201) x 2 + 1
  EXPECT_EQ(d->expected[0], 57);
  EXPECT_EQ(d->received[0], 29);
  EXPECT_EQ(d->expected[1], 41);
  EXPECT_EQ(d->received[1], 21);
}

TEST_F(EngineFixture, ThirdCopyLowersReceivedByOne) {
  StreamGen g(kPeer);
  int64_t t = t0 + 1;
  for (int i = 0; i < 40; ++i) {
    auto m = g.next(0, 1);
    feed(t++, m);
    if (i == 4) {
      feed(t++, m);
      feed(t++, m);
    }
  }
  feed(t0 + 600, g.next(1, 1));
  auto d = takeDown();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->expected[0], 79);
  EXPECT_EQ(d->received[0], 41) << "42 records, the pair counts once more, the third copy does not";
}

// The expected count is a 16-bit difference: a window whose sequences cross
// the signed boundary (0x7FFF -> 0x8000) or wrap (0xFFFF -> 0) still counts
// every datagram the relay carried.
TEST_F(EngineFixture, ExpectedCountSurvivesSequenceWrap) {
  struct Case {
    const char* name;
    uint16_t start;  // the relay's first sequence is start + 1
  };
  const Case cases[] = {
      {"signed boundary", 0x7FFF - 20},
      {"unsigned wrap", 0xFFFF - 20},
      {"far from any boundary", 1000},
  };
  for (const auto& c : cases) {
    engine = ZRMMetrix::create(hxtest::relayInfoWith(3), kMe);
    t0 = ZRMClock::serverNowMs();
    StreamGen g(kPeer);
    g.setSeq(0, c.start);
    for (int i = 0; i < 40; ++i) feed(t0 + 1 + i, g.next(0, 1));
    feed(t0 + 600, g.next(1, 1));
    auto d = takeDown();
    ASSERT_TRUE(d) << c.name;
    // 40 sequences: (39 x 2) + 1, all received
    EXPECT_EQ(d->expected[0], 79) << c.name;
    EXPECT_EQ(d->received[0], 40) << c.name;
  }
}

TEST_F(EngineFixture, AbnormalLossIsDumpedAtMostOncePer10s) {
  hxtest::LogCapture logs;
  auto lossyWindow = [this](int64_t start, StreamGen& g) {
    for (int i = 0; i < 40; ++i) {
      feed(start + i, g.next(0, 1));
      g.lose(0, 3);  // 3 of every 4 lost: expected far above received
    }
    feed(start + 600, g.next(0, 1));
  };
  StreamGen g(kPeer);
  lossyWindow(t0 + 1, g);
  lossyWindow(t0 + 1201, g);
  EXPECT_EQ(logs.count("Abnormal lossrate: 0:("), 1u);
  lossyWindow(t0 + 12001, g);
  EXPECT_EQ(logs.count("Abnormal lossrate: 0:("), 2u);
}

// ---------------------------------------------------------------------------
// Loss tables and capacity

ZRMMetrix::LossTable tableWith(std::initializer_list<std::array<int, 4>> buckets) {  // band, loss, weight, age
  ZRMMetrix::LossTable t{};
  for (const auto& b : buckets) t[b[0]] = {b[1], b[2], ZRMClock::serverNowMs() - b[3]};
  return t;
}

TEST_F(EngineFixture, EstimateCapacity) {
  // Fewer than 8 non-empty buckets: no estimate.
  auto few = tableWith({{10, 0, 5, 0}, {11, 0, 5, 0}, {12, 0, 5, 0}, {13, 0, 5, 0}, {14, 0, 5, 0}, {31, 60, 5, 0}, {32, 60, 5, 0}});
  EXPECT_EQ(engine->estimateCapacity(few), 0);

  // A step from 0 % to 60 % loss behind band 30: 30 x 200 kbit/s. Bucket 31
  // was last seen 40 s ago and is halved; the others keep their weight.
  ZRMMetrixTestAccess::setLastReceiveTime(*engine, ZRMClock::serverNowMs());
  auto step = tableWith({{26, 0, 5, 40000}, {27, 0, 5, 0}, {28, 0, 5, 0}, {29, 0, 5, 0}, {30, 0, 5, 0},
                         {31, 60, 5, 40000}, {32, 60, 5, 0}, {33, 60, 5, 0}});
  EXPECT_EQ(engine->estimateCapacity(step), 6000);
  EXPECT_EQ(step[31].weight, 2);
  EXPECT_EQ(step[32].weight, 5);
  EXPECT_EQ(step[26].weight, 5) << "below the step: not aged";

  // A flat table has no step.
  ZRMMetrix::LossTable flat{};
  for (int i = 10; i < 40; ++i) flat[i] = {5, 5, 0};
  EXPECT_EQ(engine->estimateCapacity(flat), 0);
}

TEST_F(EngineFixture, LossBucketMovesAFifthAndWeightStopsAt10) {
  ZRMMetrix::LossTable t{};
  for (int i = 0; i < 12; ++i) engine->updateLossBucket(t, 3, 50);
  EXPECT_EQ(t[3].weight, 10);
  EXPECT_EQ(t[3].loss, 50);
  engine->updateLossBucket(t, 3, 100);
  EXPECT_EQ(t[3].loss, (4 * 50 + 100) / 5);
  engine->updateLossBucket(t, 100, 1);  // outside the table: ignored
  engine->updateLossBucket(t, -1, 1);
}

TEST_F(EngineFixture, LossSlope) {
  ZRMMetrix::LossTable t{};
  for (int i = 0; i < 4; ++i) t[i] = {i * 10, 1, 0};
  EXPECT_EQ(ZRMMetrix::lossSlope(t, 0, 10), -10000) << "fewer than 5 buckets";
  t[4] = {40, 1, 0};
  EXPECT_FLOAT_EQ(ZRMMetrix::lossSlope(t, 0, 10), 10.0f);
}

// ---------------------------------------------------------------------------
// Relative delays

TEST_F(EngineFixture, RelayPerformanceOfEachSender) {
  StreamGen a(kPeer);
  StreamGen b(3003);
  int64_t t = t0 + 1;
  for (int i = 0; i < 15; ++i) {
    // sender A: relay 0 arrives 0 ms after sending, relay 1 30 ms after
    const uint16_t st = static_cast<uint16_t>(1000 + 40 * i);
    feed(t + 40 * i, a.next(0, st));
    feed(t + 40 * i + 30, a.next(1, st));
  }
  for (int i = 0; i < 5; ++i) feed(t + 5 + 40 * i, b.next(0, static_cast<uint16_t>(500 + 40 * i)));  // too few
  feed(t0 + 600, a.next(2, 0));  // no send time: not grouped
  const auto types = engine->hitchhikeQueueTypes();
  ASSERT_EQ(types, (std::vector<int32_t>{kMetrixDataDown, kMetrixDataRelayPerformance, kMetrixDataRTT}));
  const shared_const_buffer out = engine->getHitchhikeDataOfLength(65535);
  size_t off = hxmetrix::be16(out.data() + 1);
  auto perf = ZRMMetrixDataRelayPerformance::initWithData(out.slice(off, hxmetrix::be16(out.data() + off + 1)));
  ASSERT_TRUE(perf);
  EXPECT_EQ(perf->subjectUid, kPeer);
  ASSERT_EQ(perf->relayDelays.size(), 3u);
  EXPECT_EQ(perf->relayDelays[0], 0);
  EXPECT_EQ(perf->relayDelays[1], 30);
  EXPECT_EQ(perf->relayDelays[2], 30 + 160) << "relay seen in the window, but not from this sender";
}

// ---------------------------------------------------------------------------
// Hitchhike sending

std::shared_ptr<ZRMMetrixData> recordOfSize(size_t bytes) {
  auto r = ZRMMetrixDataRTT::initEmpty();  // 3 + 2 n bytes
  r->relayRtts.assign((bytes - 3) / 2, 1);
  auto p = ZRMMetrixDataRelayPerformance::initEmpty();  // 11 + 2 n, for even sizes
  if ((bytes - 3) % 2 == 0) return r;
  p->relayDelays.assign((bytes - 11) / 2, 1);
  return p;
}

TEST_F(EngineFixture, HitchhikeBudget) {
  struct Case {
    int budget;
    std::vector<size_t> sizes;
    size_t sent;
  };
  const Case cases[] = {
      {0, {41}, 1},                                             // taken though longer than the budget
      {0, {41, 41}, 1},                                         // budget now -41
      {0, std::vector<size_t>(6, 101), 1},                      // 5 wait: below 6, no overrun
      {0, std::vector<size_t>(7, 101), 2},
      {0, std::vector<size_t>(12, 101), 6},                     // running budget -606, 6 wait
      {-1, {41}, 0},
      {100, {41, 41, 41}, 3},
  };
  for (const auto& c : cases) {
    engine = ZRMMetrix::create(hxtest::relayInfoWith(3), kMe);
    size_t total = 0;
    for (size_t s : c.sizes) ZRMMetrixTestAccess::queue(*engine, recordOfSize(s));
    for (size_t i = 0; i < c.sent; ++i) total += c.sizes[i];
    const shared_const_buffer out = engine->getHitchhikeDataOfLength(c.budget);
    EXPECT_EQ(out.size(), total) << c.budget << " x" << c.sizes.size();
    EXPECT_EQ(engine->hitchhikeQueueSize(), c.sizes.size() - c.sent);
  }
}

TEST_F(EngineFixture, DownGoesFirstAndIsRepeatedWhenThereIsRoom) {
  auto old = ZRMMetrixDataRelayPerformance::initEmpty();
  old->subjectUid = kPeer;
  ZRMMetrixTestAccess::queue(*engine, old);
  StreamGen g(kPeer);
  for (int i = 0; i < 34; ++i) feed(t0 + 1 + i, g.next(0, 0));
  feed(t0 + 600, g.next(0, 0));
  EXPECT_EQ(engine->hitchhikeQueueTypes(),
            (std::vector<int32_t>{kMetrixDataDown, kMetrixDataRelayPerformance, kMetrixDataRTT}));
  const shared_const_buffer first = engine->getHitchhikeDataOfLength(0);  // the Down only
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first[0], kMetrixDataDown);
  const size_t downLen = first.size();
  const shared_const_buffer second = engine->getHitchhikeDataOfLength(1000);
  ASSERT_GE(second.size(), downLen);
  EXPECT_EQ(second[0], kMetrixDataRelayPerformance);
  EXPECT_EQ(Bytes(second.end() - downLen, second.end()), Bytes(first.begin(), first.end())) << "last Down repeated";
  const shared_const_buffer tight = engine->getHitchhikeDataOfLength(static_cast<int32_t>(downLen) - 1);
  EXPECT_TRUE(tight.empty()) << "no room for the repeat";
}

TEST_F(EngineFixture, LayoutReportGoesFirstAndReplacesTheOlderOne) {
  ZRMMetrixTestAccess::queue(*engine, recordOfSize(41));
  engine->reportUILayout(ZRMMetrixDataUILayout::initEmpty());
  engine->reportUILayout(ZRMMetrixDataUILayout::initEmpty());
  EXPECT_EQ(engine->hitchhikeQueueTypes(), (std::vector<int32_t>{kMetrixDataUILayout, kMetrixDataRTT}));
  EXPECT_TRUE(engine->getOwnMember()->uiLayout());
}

// ---------------------------------------------------------------------------
// Hitchhike receiving

Bytes bytesOf(const shared_const_buffer& b) { return Bytes(b.begin(), b.end()); }

TEST_F(EngineFixture, HitchhikeRecordsAreStoredInTheSendersMember) {
  auto down = ZRMMetrixDataDown::initEmpty();
  down->bandwidth = 1234;
  auto mine = ZRMMetrixDataRelayPerformance::initEmpty();
  mine->subjectUid = kMe;
  mine->relayDelays = {0, 5};
  auto other = ZRMMetrixDataRelayPerformance::initEmpty();
  other->subjectUid = 777;
  other->relayDelays = {0, 5};
  auto rtt = ZRMMetrixDataRTT::initEmpty();
  rtt->relayRtts = {33};
  auto layout = ZRMMetrixDataUILayout::initEmpty();
  layout->setFlag(1);
  ZRMMemberUIExStruct tile;
  tile.uid = kMe;
  tile.w = 100;
  tile.h = 100;
  tile.forcedStreamType = 2;
  layout->members.push_back(tile);
  Bytes data;
  for (const auto& r : std::vector<std::shared_ptr<ZRMMetrixData>>{down, other, mine, rtt, layout}) {
    const Bytes b = bytesOf(r->toData());
    data.insert(data.end(), b.begin(), b.end());
  }
  engine->putHitchhikeData(data.data(), data.size(), kPeer);
  auto m = engine->getMember(kPeer);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->downCount(), 1u);
  EXPECT_EQ(m->relayPerformanceCount(), 1u) << "the record about someone else is dropped";
  EXPECT_EQ(m->avgRTT(), 33);
  ASSERT_TRUE(m->uiLayout());
  EXPECT_EQ(m->uiLayout()->members[0].forcedStreamType, 2) << "the extra block behind the layout is read too";
}

TEST_F(EngineFixture, HitchhikeFromOutsideTheParticipantsIsDropped) {
  engine->setActiveParticipants(hxtest::participants({kMe, kPeer}));
  const Bytes down = bytesOf(ZRMMetrixDataDown::initEmpty()->toData());
  engine->putHitchhikeData(down.data(), down.size(), 999);
  EXPECT_FALSE(engine->getMember(999));
  engine->putHitchhikeData(down.data(), down.size(), kPeer);
  EXPECT_TRUE(engine->getMember(kPeer));
}

TEST_F(EngineFixture, MalformedHitchhikeWalk) {
  struct Case {
    Bytes data;
    const char* log;
    size_t downs;
  };
  const Bytes down = bytesOf(ZRMMetrixDataDown::initEmpty()->toData());
  Bytes zeroLen = {1, 0, 0, 0, 0};
  Bytes pastEnd = {4, 0, 50, 0, 0};
  Bytes badDown = {1, 0, 5, 1, 1};  // a Down too short for its header
  Bytes unknown = {2, 0, 4, 9};     // an Up has no length field: skipped
  Bytes withDown = badDown;
  withDown.insert(withDown.end(), down.begin(), down.end());
  Bytes unknownThenDown = unknown;
  unknownThenDown.insert(unknownThenDown.end(), down.begin(), down.end());
  const Case cases[] = {
      {zeroLen, "error dataLen:5 len:0 type:1", 0},
      {pastEnd, "error dataLen:5 len:50 type:4", 0},
      {withDown, "error dataDown, size 5", 1},
      {unknownThenDown, "unknown data type in hitchhike data", 1},
  };
  int64_t sender = 5000;
  for (const auto& c : cases) {
    hxtest::LogCapture logs;
    engine->putHitchhikeData(c.data.data(), c.data.size(), ++sender);
    EXPECT_EQ(logs.count(c.log), 1u) << c.log;
    EXPECT_EQ(engine->getMember(sender)->downCount(), c.downs) << c.log;
  }
}

// ---------------------------------------------------------------------------
// Extra block of received datagrams

TEST_F(EngineFixture, UpRecordFromTheExtraBlockIsAdjustedAndStored) {
  engine->bandwidthUpperLimit = 10000;
  struct Case {
    uint32_t bandwidth;
    uint8_t tid;
    int32_t limit;
    int expect;  // bandwidthUp of the own member
  };
  const Case cases[] = {
      {1300, 0, 10000, 1200},  // 300 + 1000 x 0.9
      {5000, 1, 500, 1000},    // at most twice the room
      {200, 0, 10000, 200},
      {1300, 3, 10000, -1},    // through a peer relay: not an uplink sample
  };
  for (const auto& c : cases) {
    engine = ZRMMetrix::create(hxtest::relayInfoWith(3), kMe);
    engine->bandwidthUpperLimit = c.limit;
    auto up = ZRMMetrixDataUp::initEmpty();
    up->tid = c.tid;
    up->bandwidth = c.bandwidth;
    up->expected = 100;
    up->received = 100;
    ZRMMetrix::ReceivedUmsg m;
    m.type = 30;
    m.from = kPeer;
    m.extra = up->toHitchhikeData();
    // Walk only: the receive task is not needed here (no dispatch threads).
    engine->processReceived(m);
    EXPECT_EQ(engine->getOwnMember()->upCount(), 1u);
    EXPECT_EQ(engine->getOwnMember()->bandwidthUp(), c.expect) << c.bandwidth << " tid " << int(c.tid);
  }
}

TEST_F(EngineFixture, MalformedExtraItemsStopTheWalkWithOneWarning) {
  auto up = ZRMMetrixDataUp::initEmpty();
  const Bytes good = bytesOf(up->toHitchhikeData());
  struct Case {
    Bytes extra;
    const char* log;
    size_t ups;
  };
  Bytes zeroThenGood = {1, 0, 0};
  zeroThenGood.insert(zeroThenGood.end(), good.begin(), good.end());
  Bytes unknownKindThenGood = {7, 0, 1, 0};
  unknownKindThenGood.insert(unknownKindThenGood.end(), good.begin(), good.end());
  Bytes notUp = {1, 0, 3, 4, 0, 3};
  const Case cases[] = {
      {zeroThenGood, "error with extra item size 0,len:25", 0},
      {Bytes{1, 0, 30, 2, 0}, "error with extra item size 30,len:5", 0},
      {unknownKindThenGood, "unknown extra type 7", 1},
      {notUp, "unknown extra metrix type 4", 0},
  };
  for (const auto& c : cases) {
    engine = ZRMMetrix::create(hxtest::relayInfoWith(3), kMe);
    hxtest::LogCapture logs;
    ZRMMetrix::ReceivedUmsg m;
    m.type = 20;
    m.extra = shared_const_buffer(c.extra);
    engine->processReceived(m);
    EXPECT_EQ(logs.count(c.log), 1u) << c.log;
    EXPECT_EQ(engine->getOwnMember()->upCount(), c.ups) << c.log;
  }
}

// ---------------------------------------------------------------------------
// Sent bytes

TEST_F(EngineFixture, SentBytesIn100msSlots) {
  engine->countSent(30, 1050, 500);   // slot 0
  engine->countSent(20, 1060, 100);   // slot 0
  engine->countSent(0, 1070, 999);    // not counted
  engine->countSent(32, 1070, 999);   // not counted
  EXPECT_EQ(engine->sentBytesLastSecond(), 0) << "the slot being filled is not part of the sum";
  engine->countSent(31, 1150, 300);   // slot 1 starts with this datagram
  EXPECT_EQ(engine->sentBytesLastSecond(), 600);
  engine->countSent(60, 1250, 10);
  EXPECT_EQ(engine->sentBytesLastSecond(), 900);
  engine->countSent(62, 2050, 7);     // slot 0 again: its old value stays until it is left
  EXPECT_EQ(engine->sentBytesLastSecond(), 910);
  engine->countSent(62, 2150, 1);
  EXPECT_EQ(engine->sentBytesLastSecond(), 7 + 300 + 10);
}

// ---------------------------------------------------------------------------
// Participants, network loss, round trip

TEST_F(EngineFixture, BandwidthUpperLimitFromTheParticipantCount) {
  struct Case {
    int n;
    int reduction;
    int limit;
    int reductionAfter;
  };
  const Case cases[] = {
      {4, 0, 10000, 0}, {5, 0, 10800, 0}, {17, 0, 20000, 0}, {30, 0, 20000, 0}, {4, 8000, 10000, 7000}, {2, 500, 10000, 500},
  };
  for (const auto& c : cases) {
    engine = ZRMMetrix::create(hxtest::relayInfoWith(3), kMe);
    ZRMMetrixTestAccess::setReduction(*engine, c.reduction);
    std::vector<int64_t> uids;
    for (int i = 0; i < c.n; ++i) uids.push_back(kMe + i);
    engine->setActiveParticipants(hxtest::participants(uids));
    EXPECT_EQ(engine->bandwidthUpperLimit.load(), c.limit) << c.n;
    EXPECT_EQ(engine->cpuReduction(), c.reductionAfter) << c.n;
  }
}

TEST_F(EngineFixture, LeavingParticipantsLoseTheirMembers) {
  const Bytes down = bytesOf(ZRMMetrixDataDown::initEmpty()->toData());
  engine->putHitchhikeData(down.data(), down.size(), kPeer);
  engine->putHitchhikeData(down.data(), down.size(), 3003);
  EXPECT_EQ(engine->memberCount(), 3u);
  engine->setActiveParticipants(hxtest::participants({kPeer}));
  EXPECT_EQ(engine->memberCount(), 2u);
  EXPECT_TRUE(engine->getMember(kMe));
  engine->setActiveParticipants(nullptr);
  EXPECT_EQ(engine->memberCount(), 2u);
}

TEST(MetrixEngine, NetworkLost) {
  hxtest::ScopedTestClock clock;
  hxtest::ScopedDevice device;
  struct Step {
    int64_t advance;
    bool feed;
    bool reachability;
    bool lost;
    int64_t stampedAhead = 0;  // the receive's time lies this far after the clock read
  };
  struct Case {
    const char* name;
    std::vector<int64_t> participants;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"alone", {kMe}, {{10000, false, false, false}}},
      // silent since the participants changed: lost once that change is 5 s old
      {"two, quiet", {kMe, kPeer}, {{2999, false, false, false}, {1500, false, false, false}, {600, false, false, true}}},
      {"two, after a receive", {kMe, kPeer}, {{6000, false, false, true}, {0, true, false, false}, {3500, false, false, true}}},
      {"two, reachability changed", {kMe, kPeer},
       {{6000, true, true, false}, {3500, false, false, false}, {4500, false, false, true}}},
      // a datagram that came in after the clock was read is fresh
      {"two, a receive stamped after now", {kMe, kPeer}, {{6000, true, false, false, 40}, {0, true, false, false, 5000}}},
  };
  for (const auto& c : cases) {
    auto e = ZRMMetrix::create(hxtest::relayInfoWith(3), kMe);
    e->setActiveParticipants(hxtest::participants(c.participants));
    int i = 0;
    for (const auto& s : c.steps) {
      clock.advance(s.advance);
      if (s.feed) e->receiveTask(ZRMClock::serverNowMs() + s.stampedAhead, ZRMMetrix::ReceivedUmsg{});
      if (s.reachability) e->markReachabilityChanged();
      EXPECT_EQ(e->isNetworkLost(), s.lost) << c.name << " step " << i;
      ++i;
    }
  }
}

TEST_F(EngineFixture, AverageRoundTripIsSmoothedAtMostOncePerSecond) {
  EXPECT_EQ(engine->avgRTT(), 50) << "no own round trip counts as 50";
  auto rtt = ZRMMetrixDataRTT::initEmpty();
  rtt->relayRtts = {150};
  engine->getOwnMember()->reportDataRTT(rtt);
  EXPECT_EQ(engine->avgRTT(), 50) << "within a second: the last value";
}

TEST_F(EngineFixture, NacksAreStoredInTheOwnMember) {
  engine->reportNackSent(7, 1, kPeer);
  engine->reportNackReceived(8, 0, kPeer, 2400);
  auto m = engine->getOwnMember();
  EXPECT_EQ(m->nackSentCount(), 1);
  int bytes = 0;
  EXPECT_EQ(m->recentNackResent(bytes), 1);
  EXPECT_EQ(bytes, 2400);
}

// ---------------------------------------------------------------------------
// Device load

TEST(MetrixEngine, DeviceLoadSteps) {
  hxtest::ScopedDevice dev;
  hxtest::LogCapture logs;
  const std::vector<float> busyGroup = {80, 80, 80, 50, 50};  // 3 overloaded checks in 5
  dev.device.script({80});
  auto e = ZRMMetrix::create(hxtest::relayInfoWith(3), kMe);  // check 1
  dev.device.script({80, 80, 50, 50, 80});
  for (int i = 0; i < 4; ++i) e->checkDeviceLoad();  // checks 2..5
  EXPECT_EQ(e->bandwidthUpperLimit.load() - e->cpuReduction(), 9000);
  for (int g = 0; g < 6; ++g) {
    dev.device.script(std::vector<float>(busyGroup.begin(), busyGroup.end()));
    for (int i = 0; i < 5; ++i) e->checkDeviceLoad();
  }
  EXPECT_EQ(e->cpuReduction(), 7000);
  EXPECT_FALSE(e->isDeviceHighLoad());
  dev.device.script(std::vector<float>(busyGroup.begin(), busyGroup.end()));
  for (int i = 0; i < 5; ++i) e->checkDeviceLoad();
  EXPECT_TRUE(e->isDeviceHighLoad());
  EXPECT_EQ(logs.count("ENTER_HIGH"), 1u);
  dev.device.script(std::vector<float>(busyGroup.begin(), busyGroup.end()));
  for (int i = 0; i < 5; ++i) e->checkDeviceLoad();
  EXPECT_EQ(logs.count("ALREADY_HIGH"), 1u);
  dev.device.script({10});
  for (int i = 0; i < 5; ++i) e->checkDeviceLoad();
  EXPECT_FALSE(e->isDeviceHighLoad()) << "a quiet group leaves high-load mode";
  EXPECT_EQ(e->cpuReduction(), 7000);
  for (int i = 0; i < 5; ++i) e->checkDeviceLoad();
  EXPECT_EQ(e->cpuReduction(), 6800) << "the next quiet group gives 200 back";
}

TEST(MetrixEngine, HeavyLoadTakesTwoStepsAtOnce) {
  hxtest::ScopedDevice dev;
  dev.device.script({90});
  auto e = ZRMMetrix::create(hxtest::relayInfoWith(3), kMe);
  for (int i = 0; i < 4; ++i) e->checkDeviceLoad();
  EXPECT_EQ(e->cpuReduction(), 2000);
}

// ---------------------------------------------------------------------------
// Two engines through the real dispatch

TEST(MetrixEngine, TwoEnginesExchangeRecordsThroughTheRealDispatch) {
  ZRMDispatch::sharedInst.init(2);
  hxtest::ScopedDevice dev;
  auto a = ZRMMetrix::create(hxtest::relayInfoWith(2), kMe);
  auto b = ZRMMetrix::create(hxtest::relayInfoWith(2), kPeer);
  StreamGen g(kPeer);
  // B's media reaches A as pairs through relay 0, 5 ms between the copies.
  const int64_t start = ZRMClock::serverNowMs();
  for (int k = 0; k < 40; ++k) {
    auto m = g.next(0, static_cast<uint16_t>(start + 20 * k));
    a->processReceived(m);
    a->processReceived(m);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(520));
  a->processReceived(g.next(1, static_cast<uint16_t>(ZRMClock::serverNowMs())));
  // SerialQ runs in order: once this marker has run, so has the evaluation.
  std::atomic<bool> drained{false};
  ZRMDispatch::sharedInst.asyncOnQueue(ZRMDispatch::sharedInst.serialQ(), [&drained] { drained = true; });
  for (int i = 0; i < 2500 && !drained.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(drained.load());
  ASSERT_EQ(a->getOwnMember()->downCount(), 1u);
  // A's records ride an audio group to B.
  const shared_const_buffer hitch = a->getHitchhikeDataOfLength(200);
  ASSERT_FALSE(hitch.empty());
  b->putHitchhikeData(hitch.data(), hitch.size(), kMe);
  auto seen = b->getMember(kMe);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->downCount(), 1u);
  EXPECT_EQ(seen->bandwidthDown(), a->getOwnMember()->bandwidthDown());
  EXPECT_EQ(seen->relayPerformanceCount(), 1u) << "A's report on B's datagrams is kept by B";
  EXPECT_GE(seen->rttCount(), 1u);
}

}  // namespace

#include "zrmsdwan/relay/ZRMUdpMessage.h"

namespace {

TEST_F(EngineFixture, RealDatagramsAreCountedAndTheirExtraBlockRead) {
  auto up = ZRMMetrixDataUp::initEmpty();
  up->bandwidth = 700;
  up->expected = 60;
  up->received = 60;
  auto msg = std::make_shared<ZRMUdpMessage>(30, kPeer, 77, 0, shared_const_buffer(std::string(100, 'x')),
                                             up->toHitchhikeData());
  msg->time = 1020;
  engine->countSentUmsg(msg);
  msg->time = 1120;
  engine->countSentUmsg(msg);
  EXPECT_EQ(engine->sentBytesLastSecond(), msg->umsgSize() + 28);
  engine->processReceivedUmsg(msg);  // no dispatch threads here: only the extra walk runs inline
  EXPECT_EQ(engine->getOwnMember()->upCount(), 1u);
  auto probe = std::make_shared<ZRMUdpMessage>(32, kPeer, 77, 0);  // a NACK: not watched
  engine->processReceivedUmsg(probe);
  engine->countSentUmsg(probe);
  EXPECT_EQ(engine->sentBytesLastSecond(), msg->umsgSize() + 28);
}

}  // namespace

namespace {

// The engine's threads at once: receive path with its SerialQ task, senders,
// the audio queues in both directions, the suggestions and the load check.
// Run under ThreadSanitizer in CI; bounded in rounds.
TEST(MetrixEngine, ConcurrentUseFromTheSessionThreads) {
  ZRMDispatch::sharedInst.init(2);
  hxtest::ScopedDevice dev;
  auto e = ZRMMetrix::create(hxtest::relayInfoWith(3), kMe);
  e->setActiveParticipants(hxtest::participants({kMe, kPeer, 3003}));
  auto layout = ZRMMetrixDataUILayout::initEmpty();
  layout->flags = 3;
  ZRMMemberUIExStruct t;
  t.uid = kMe;
  t.w = 320;
  t.h = 180;
  layout->members.push_back(t);
  const shared_const_buffer peerData = layout->toData();
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {  // receive thread
    StreamGen g(kPeer);
    auto up = ZRMMetrixDataUp::initEmpty();
    up->bandwidth = 900;
    for (int i = 0; i < 2000 && !stop; ++i) {
      auto m = g.next(static_cast<uint8_t>(i % 3), static_cast<uint16_t>(i));
      if (i % 5 == 0) m.extra = up->toHitchhikeData();
      e->processReceived(m);
    }
  });
  threads.emplace_back([&] {  // senders and the audio out-queue
    for (int i = 0; i < 2000 && !stop; ++i) {
      e->countSent(30, static_cast<uint16_t>(i * 7), 1200);
      if (i % 10 == 0) e->getHitchhikeDataOfLength(200);
      if (i % 50 == 0) e->reportNackSent(static_cast<uint16_t>(i), 0, kPeer);
    }
  });
  threads.emplace_back([&] {  // audio in-queue
    for (int i = 0; i < 300 && !stop; ++i) e->putHitchhikeData(peerData.data(), peerData.size(), kPeer);
  });
  threads.emplace_back([&] {  // session, layout task, call control
    for (int i = 0; i < 100 && !stop; ++i) {
      e->reportUILayout(ZRMMetrixDataUILayout::initWithData(peerData));
      e->suggestedBitrate();
      e->suggestedRelayPriority();
      e->relayPriorities();
      e->isNetworkLost();
      e->avgRTT();
      e->checkDeviceLoad();
      e->bandwidthUpperLimit = 9000 + i;
      if (auto m = e->getMember(kPeer)) m->uiOfMeInfo(kMe);
    }
  });
  for (auto& th : threads) th.join();
  std::atomic<bool> drained{false};
  ZRMDispatch::sharedInst.asyncOnQueue(ZRMDispatch::sharedInst.serialQ(), [&drained] { drained = true; });
  for (int i = 0; i < 2500 && !drained.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(drained.load());
  EXPECT_GE(e->getOwnMember()->downCount(), 1u);
}

}  // namespace
