#include <gtest/gtest.h>

#include "metrix_engine_support.h"
#include "support/clock_seam.h"
#include "support/log_capture.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Access = ZRMMetrixTestAccess;
constexpr int64_t kSuggestMe = 1001;
constexpr int64_t kSuggestPeer = 2002;

class SuggestFixture : public ::testing::Test {
 protected:
  void SetUp() override { engine = fresh(3); }
  std::shared_ptr<ZRMMetrix> fresh(int serverRelays) {
    auto e = ZRMMetrix::create(hxtest::relayInfoWith(serverRelays), kSuggestMe);
    Access::setLastReceiveTime(*e, ZRMClock::serverNowMs());
    return e;
  }
  // A fresh engine with nobody else in the call, default bitrate and uplink
  // at x, total bitrate 0 and the repair rate held at repair.
  std::shared_ptr<ZRMMetrix> aloneFrom(int x, int repair) {
    auto e = fresh(3);
    e->setActiveParticipants(hxtest::participants({kSuggestMe}));
    Access::setDefaultBitrate(*e, x);
    Access::setUpBandwidth(*e, x);
    Access::setTotalBitrate(*e, 0);
    Access::holdRepairRate(*e, repair);
    return e;
  }
  // The own uplink: `n` Up records through relay `tid`, `received` of 100.
  void ownUps(ZRMMetrix& e, uint8_t tid, uint16_t received, int n = 1) {
    for (int i = 0; i < n; ++i) {
      auto up = ZRMMetrixDataUp::initEmpty();
      up->tid = tid;
      up->expected = 100;
      up->received = received;
      e.getOwnMember()->reportDataUp(up);
    }
  }
  // Records that the peer sent: a Down record with its bandwidth and a
  // layout with the given tiles (none: no layout).
  void peerReports(ZRMMetrix& e, int64_t peer, int bandwidth, std::vector<ZRMMemberUIExStruct> tiles = {},
                   uint16_t flags = 2) {
    Bytes data;
    auto d = ZRMMetrixDataDown::initEmpty();
    d->bandwidth = bandwidth;
    d->recvBytes = static_cast<uint32_t>(bandwidth);
    auto db = d->toData();
    data.insert(data.end(), db.begin(), db.end());
    if (!tiles.empty()) {
      auto l = ZRMMetrixDataUILayout::initEmpty();
      l->flags = flags;
      l->uiWidth = 1280;
      l->uiHeight = 720;
      l->members = std::move(tiles);
      auto lb = l->toData();
      data.insert(data.end(), lb.begin(), lb.end());
    }
    e.putHitchhikeData(data.data(), data.size(), peer);
  }
  static ZRMMemberUIExStruct tile(int64_t uid, int16_t w, int16_t h, uint8_t forced = 0) {
    ZRMMemberUIExStruct t;
    t.uid = uid;
    t.w = w;
    t.h = h;
    t.forcedStreamType = forced;
    return t;
  }

  hxtest::ScopedDevice device;
  std::shared_ptr<ZRMMetrix> engine;
};

// ---------------------------------------------------------------------------
// Permitted bitrate and the repair share of the bitrate

TEST_F(SuggestFixture, PermitBitrateFromTheUsableUplink) {
  struct Case {
    int x;
    int permit;
  };
  for (const Case c : {Case{100, 100}, Case{101, 100}, Case{500, 460}, Case{1000, 910}, Case{2000, 1760}}) {
    auto e = fresh(3);
    e->setActiveParticipants(hxtest::participants({kSuggestMe}));  // nobody else: the uplink decides
    Access::setDefaultBitrate(*e, c.x);
    Access::setUpBandwidth(*e, c.x);
    e->suggestedBitrate();
    EXPECT_EQ(e->permitBitrate(), c.permit) << c.x;
  }
}

// With the total bitrate at 0 and nobody else in the call, the new total is
// br / 5, which shows the share left by the repair rate.
TEST_F(SuggestFixture, RepairRateShareOfTheBitrate) {
  struct Case {
    int repair;
    int x;
    int total;
  };
  const Case cases[] = {
      {0, 1000, 709 / 5},   // rr2 22, f 78: 78 x 910 / 100
      {90, 1000, 91 / 5},   // f 10
      {90, 8000, 500 / 5},  // f 10 x 6860 / 100 = 686, capped at 50 x f
  };
  for (const auto& c : cases) {
    auto e = aloneFrom(c.x, c.repair);
    e->suggestedBitrate();
    EXPECT_EQ(e->totalBitrateValue(), c.total) << c.repair << "/" << c.x;
  }
}

TEST_F(SuggestFixture, ReceiveStallCutsTheBitrateWithAFloor) {
  struct Case {
    int x;
    int64_t silence;
    int total;
    bool stalled;
  };
  const Case cases[] = {
      {1000, 1000, 453 / 5, true},  // 709 x 64 %
      {700, 1000, 400 / 5, true},   // 499 x 64 % = 319, floor 400
      {1000, 0, 709 / 5, false},
  };
  for (const auto& c : cases) {
    auto e = aloneFrom(c.x, 0);
    Access::setLastReceiveTime(*e, ZRMClock::serverNowMs() - c.silence);
    e->suggestedBitrate();
    EXPECT_EQ(e->totalBitrateValue(), c.total) << c.x << "/" << c.silence;
    EXPECT_EQ(e->isReceiveStalled(), c.stalled);
  }
}

TEST_F(SuggestFixture, SecondCallWithinHalfASecondReturnsTheLastValue) {
  engine->setActiveParticipants(hxtest::participants({kSuggestMe}));
  const int first = engine->suggestedBitrate();
  Access::setDefaultBitrate(*engine, 5000);
  Access::setUpBandwidth(*engine, 5000);
  EXPECT_EQ(engine->suggestedBitrate(), first);
}

// ---------------------------------------------------------------------------
// Repair rate

TEST(MetrixSuggest, RepairRateSmoothingExcessAndCap) {
  hxtest::ScopedTestClock clock;
  hxtest::ScopedDevice device;
  auto make = [] {
    auto e = ZRMMetrix::create(hxtest::relayInfoWith(3), kSuggestMe);
    Access::setPermitBitrate(*e, 500);  // no round-trip or NACK terms
    auto up = ZRMMetrixDataUp::initEmpty();
    up->expected = 100;
    up->received = 59;  // lossUp 42; with 10 down and 8: a target of 60
    e->getOwnMember()->reportDataUp(up);
    return e;
  };
  auto quiet = make();
  EXPECT_EQ(quiet->suggestedRepairRate(), 48) << "below the permitted rate: four fifths of the way";
  EXPECT_EQ(quiet->repairRateExcess(), 60);
  auto busy = make();
  busy->countSent(30, 0, 40000);
  busy->countSent(30, 100, 40000);
  busy->countSent(30, 200, 1);  // 80000 bytes in the last second: 625 kbit/s of 500
  EXPECT_EQ(busy->suggestedRepairRate(), 12) << "at the permitted rate: one fifth";

  auto lossy = ZRMMetrix::create(hxtest::relayInfoWith(3), kSuggestMe);
  Access::setPermitBitrate(*lossy, 500);
  auto up = ZRMMetrixDataUp::initEmpty();
  up->expected = 100;
  up->received = 0;
  lossy->getOwnMember()->reportDataUp(up);
  int last = 0;
  for (int i = 0; i < 12; ++i) {
    last = lossy->suggestedRepairRate();
    clock.advance(501);
    lossy->getOwnMember()->reportDataUp(ZRMMetrixDataUp::initWithData(up->toData()));
  }
  EXPECT_EQ(last, 90);
}

TEST_F(SuggestFixture, MissingFiguresUseDefaults) {
  peerReports(*engine, kSuggestPeer, 800);  // a member without loss or round trip
  engine->suggestedRepairRate();
  EXPECT_EQ(Access::repairLossUp(*engine), 10);
  EXPECT_EQ(Access::repairLossDown(*engine), 10);
  EXPECT_EQ(Access::othersRtt(*engine), -1);
}

TEST_F(SuggestFixture, ServiceParticipants) {
  struct Case {
    int64_t uid;
    bool service;
  };
  for (const Case c : {Case{8041234, true}, Case{8091234, true}, Case{8051234, false}, Case{-8041234, false},
                       Case{1804, false}}) {
    EXPECT_EQ(ZRMMetrix::isServiceUid(c.uid), c.service) << c.uid;
  }
  // Losses of service participants do not count, their round trips do.
  auto lossy = ZRMMetrixDataDown::initEmpty();
  lossy->bandwidth = 2000;
  lossy->expected = {100};
  lossy->received = {50};
  auto rtt = ZRMMetrixDataRTT::initEmpty();
  rtt->relayRtts = {120};
  Bytes data;
  for (const auto& r : std::vector<std::shared_ptr<ZRMMetrixData>>{lossy, rtt}) {
    auto b = r->toData();
    data.insert(data.end(), b.begin(), b.end());
  }
  engine->putHitchhikeData(data.data(), data.size(), 8091234);
  engine->suggestedRepairRate();
  EXPECT_EQ(Access::repairLossDown(*engine), 10);
  EXPECT_EQ(Access::othersRtt(*engine), 120);
}

TEST_F(SuggestFixture, ServiceParticipantsInTheBitrateLoop) {
  hxtest::LogCapture logs;
  engine->setActiveParticipants(hxtest::participants({kSuggestMe, 8041234, 8091234, kSuggestPeer}));
  engine->suggestedBitrate();
  // 804 is not a real user, 809 is; neither gets a line of its own.
  EXPECT_TRUE(logs.contains("user 2002 no layout. ori-bdown:-1, bdown:"));
  EXPECT_TRUE(logs.contains("realUser:2"));
  EXPECT_FALSE(logs.contains("user 8091234 no layout"));
  EXPECT_FALSE(logs.contains("user 8041234 no layout"));
  // A member without a Down record counts as the default bitrate:
  // (800 - 6 x 4 - 80) / 2
  EXPECT_TRUE(logs.contains("ori-bdown:-1, bdown:348, realUser:2"));
}

// ---------------------------------------------------------------------------
// Relay priorities

TEST_F(SuggestFixture, RelayTargetsFromLoss) {
  // Relative losses 0, 40 and 35 give s = 100, 20 and 30: targets 100, 4 and
  // 9. The previous priorities are set to the targets, so they stay only when
  // the targets come out as expected.
  ownUps(*engine, 0, 100);
  ownUps(*engine, 1, 60);
  ownUps(*engine, 2, 65);
  Access::setRelayPriority(*engine, 1, 4);
  Access::setRelayPriority(*engine, 2, 9);
  engine->suggestedRelayPriority();
  EXPECT_EQ(engine->relayPriorities(), (std::vector<int32_t>{100, 4, 9}));
  EXPECT_EQ(engine->priorLevel(), 0);
}

TEST_F(SuggestFixture, RelayPrioritiesMoveAThirdDownAndRecomputeOncePerSecond) {
  ownUps(*engine, 0, 100);
  ownUps(*engine, 1, 60);  // target 4 from 100
  engine->suggestedRelayPriority();
  EXPECT_EQ(engine->relayPriorities()[1], (100 + 2 * 4) / 3);
  ownUps(*engine, 1, 100);
  engine->suggestedRelayPriority();
  EXPECT_EQ(engine->relayPriorities()[1], (100 + 2 * 4) / 3) << "within a second: unchanged";
}

TEST_F(SuggestFixture, ConcentrationOnTheBestServerRelays) {
  auto e = fresh(4);
  e->setActiveParticipants(hxtest::participants({kSuggestMe, kSuggestPeer, 3003}));
  // Targets 100, 100, 100, 0 from these previous values give 90, 85, 80, 20;
  // the third best is above 70, so the weakest drops to 20 x 20 / 120.
  ownUps(*e, 0, 100);
  ownUps(*e, 1, 100);
  ownUps(*e, 2, 100);
  ownUps(*e, 3, 40);
  const int prev[] = {85, 78, 70, 60};
  for (int i = 0; i < 4; ++i) Access::setRelayPriority(*e, i, prev[i]);
  e->suggestedRelayPriority();
  EXPECT_EQ(e->relayPriorities(), (std::vector<int32_t>{90, 85, 80, 3}));
}

TEST_F(SuggestFixture, PeerRelayBonus) {
  auto perf = ZRMMetrixDataRelayPerformance::initEmpty();
  perf->subjectUid = kSuggestPeer;
  perf->relayDelays = {0, 0, 0, 100, 300};  // entries 3 and 4 are peer relays
  engine->getOwnMember()->reportDataRelayPerformance(perf);
  engine->suggestedRelayPriority();
  const std::string text = engine->getRelayPriorityText();
  EXPECT_NE(text.find("P:90)"), std::string::npos) << text;
  EXPECT_NE(text.find("P:300)"), std::string::npos) << text;
  EXPECT_NE(text.find("\n"), std::string::npos) << "a line break before the first peer relay";
}

TEST_F(SuggestFixture, ReportedDelaysSetThePriorLevel) {
  auto perf = ZRMMetrixDataRelayPerformance::initEmpty();
  perf->subjectUid = kSuggestMe;
  perf->relayDelays = {0, 5000, -5};
  Bytes data;
  auto b = perf->toData();
  data.assign(b.begin(), b.end());
  engine->putHitchhikeData(data.data(), data.size(), kSuggestPeer);
  peerReports(*engine, 3003, 800);  // reports no delays
  hxtest::LogCapture logs;
  engine->suggestedRelayPriority();
  EXPECT_EQ(engine->priorLevel(), 2) << "one reporter against one non-reporter";
  EXPECT_TRUE(logs.contains("ERROR relay performance value -5 of relay:2 for member:2002"));
  EXPECT_NE(engine->getRelayPriorityText().find("P:2000)"), std::string::npos) << "values above 2000 count as 2000";
}

// ---------------------------------------------------------------------------
// Stream choice

TEST_F(SuggestFixture, StreamChoice) {
  struct Case {
    const char* name;
    uint8_t forced;
    int bandwidth;  // in
    int active;
    int bigViewFactor;
    uint16_t flags;
    int code;
  };
  // The layout shows only the local user's tile, so the whole downlink share
  // (bandwidth - 6 x active - 80) is ours.
  const Case cases[] = {
      {"forced normal", 1, 50, 5, 1, 2, 0},
      {"forced thumbnail", 2, 5000, 5, 1, 2, 1},
      {"forced stop", 3, 5000, 5, 1, 2, 2},
      {"two in the call", 0, 100, 2, 3, 2, 0},
      {"enough for the big view", 0, 298 + 80 + 18, 3, 1, 2, 0},
      {"600 with factor 3: thumbnail", 0, 600 + 80 + 18, 3, 3, 2, 1},
      {"high load: thumbnail", 0, 2000, 3, 1, 2 | 16, 1},
      {"low share", 0, 90 + 80 + 18, 3, 1, 2, 4},
      {"too little", 0, 70 + 80 + 18, 3, 1, 2, 2},
  };
  for (const auto& c : cases) {
    auto e = fresh(3);
    e->getOwnMember()->setViewFigures(c.bigViewFactor, 0, 0, 0);
    auto layout = ZRMMetrixDataUILayout::initEmpty();
    layout->flags = c.flags;
    layout->uiWidth = 1280;
    layout->uiHeight = 720;
    layout->members = {tile(kSuggestMe, 320, 180, c.forced)};
    auto m = ZRMMetrixMember::create();
    m->setUid(kSuggestPeer);
    m->reportDataUILayout(layout);
    int32_t bw = c.bandwidth;
    EXPECT_EQ(e->selectStreamByBandwidthAndVideoSize(layout, kSuggestPeer, bw, m->uiOfMeInfo(kSuggestMe), kSuggestMe, c.active), c.code)
        << c.name;
    if (c.forced != 0) {
      EXPECT_EQ(bw, c.bandwidth) << c.name << ": a forced type leaves the bandwidth";
    }
  }
}

TEST_F(SuggestFixture, StreamShareFollowsTheTileArea) {
  auto layout = ZRMMetrixDataUILayout::initEmpty();
  layout->flags = 2;
  layout->members = {tile(kSuggestMe, 100, 100), tile(3003, 300, 100)};  // a quarter of the area is ours
  int32_t bw = 1000 + 18 + 80;
  engine->selectStreamByBandwidthAndVideoSize(layout, kSuggestPeer, bw, nullptr, kSuggestMe, 3);
  EXPECT_EQ(bw, 250);
  auto m = ZRMMetrixMember::create();
  m->setUid(kSuggestPeer);
  m->reportDataUILayout(layout);
  auto info = m->uiOfMeInfo(kSuggestMe);
  for (int i = 0; i < 2; ++i) {
    int32_t again = 1000 + 18 + 80;
    engine->selectStreamByBandwidthAndVideoSize(layout, kSuggestPeer, again, info, kSuggestMe, 3);
    EXPECT_EQ(again, 250) << "the member's cached view is not counted twice";
  }
  auto zeroUi = ZRMMetrixDataUILayout::initEmpty();  // uiWidth 0: no division by zero
  zeroUi->members = {tile(kSuggestMe, 100, 100)};
  int32_t z = 500;
  engine->getOwnMember()->setViewFigures(3, 1, 1, 1);
  EXPECT_EQ(engine->selectStreamByBandwidthAndVideoSize(zeroUi, kSuggestPeer, z, nullptr, kSuggestMe, 3), 0);
}

// ---------------------------------------------------------------------------
// Bitrate with the peers' layouts and the video size adjustment

TEST_F(SuggestFixture, SmallMaxAverageBitrateKeepsTheMainBitratePositive) {
  struct Case {
    int vmab;
    int expect;  // 0: just positive
  };
  for (const Case c : {Case{200, 24}, Case{0, 0}, Case{3000, 0}}) {
    auto e = fresh(3);
    e->setActiveParticipants(hxtest::participants({kSuggestMe, kSuggestPeer}));
    peerReports(*e, kSuggestPeer, 3000, {tile(kSuggestPeer, 320, 180), tile(kSuggestMe, 640, 360)});
    Access::setDefaultBitrate(*e, 3000);
    Access::setUpBandwidth(*e, 3000);
    Access::holdRepairRate(*e, 0);
    e->videoMaxAverageBitrate = c.vmab;
    const int main = e->suggestedBitrate();
    EXPECT_GE(main, 24) << c.vmab;
    if (c.expect) {
      EXPECT_EQ(main, c.expect) << c.vmab;
    }
    EXPECT_LE(e->suggestedThumbBitrate(), main);
    EXPECT_GT(e->getOwnMember()->getMaxArea(), 0);
  }
}

TEST_F(SuggestFixture, ViewFiguresFromTheOthersLayouts) {
  engine->setActiveParticipants(hxtest::participants({kSuggestMe, kSuggestPeer, 3003, 4004}));
  peerReports(*engine, kSuggestPeer, 800, {tile(kSuggestMe, 1200, 700)}, 2);           // big, foreground
  peerReports(*engine, 3003, 800, {tile(kSuggestMe, 640, 360), tile(4004, 640, 360)}, 2);
  peerReports(*engine, 4004, 800, {tile(kSuggestMe, 1280, 720)}, 2 | 4);        // inactive: not counted
  engine->refreshUiAsBigViewFactor();
  auto me = engine->getOwnMember();
  EXPECT_EQ(me->getBigViewCount(), 1);
  EXPECT_EQ(me->getBigViewFactor(), 2) << "1 > 4 / 10";
  EXPECT_FLOAT_EQ(me->getMaxSizeRatio(), 1200.0f * 700 / (1280 * 720));
  EXPECT_EQ(me->getMaxArea(), 1200 * 700);
  EXPECT_FLOAT_EQ(me->getMeanShare(), (1.0f + 0.5f) / 2);
}

TEST_F(SuggestFixture, CallTypePresets) {
  struct Case {
    int type;
    int total;
    int down;
  };
  for (const Case c : {Case{2, 40, 80}, Case{3, 100, 200}, Case{1, 800, 800}}) {
    auto e = fresh(3);
    Access::setRepairRate(*e, 30);
    EXPECT_EQ(e->setCallType(c.type), c.type);
    EXPECT_EQ(e->totalBitrateValue(), c.total);
    EXPECT_EQ(e->downBandwidthEstimate(), c.down);
    EXPECT_EQ(e->upBandwidthEstimate(), c.down);
  }
}

}  // namespace
