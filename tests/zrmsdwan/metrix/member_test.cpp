#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "support/log_capture.h"
#include "zrmsdwan/metrix/ZRMMetrixMember.h"
#include "zrmsdwan/utils/ZRMClock.h"

namespace {

struct EventRecorder : ZRMMetrixDelegate {
  void onEvent(uint8_t code, int64_t uid) override {
    std::lock_guard<std::mutex> g(m);
    events.emplace_back(code, uid);
  }
  std::vector<std::pair<int, int64_t>> take() {
    std::lock_guard<std::mutex> g(m);
    return std::exchange(events, {});
  }
  std::mutex m;
  std::vector<std::pair<int, int64_t>> events;
};

// A member with uid 42 and a delegate that records its events.
class MemberFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    member = ZRMMetrixMember::create();
    member->setUid(42);
    member->setDelegate(recorder);
  }
  int64_t now() const { return ZRMClock::serverNowMs(); }

  std::shared_ptr<ZRMMetrixDataDown> down(uint32_t bytes, int bw, uint8_t gaps = 0, int64_t ageMs = 0,
                                          std::vector<uint16_t> e = {}, std::vector<uint16_t> r = {}) {
    auto d = ZRMMetrixDataDown::initEmpty();
    d->recvBytes = bytes;
    d->timeSpan = 500;
    d->bandwidth = bw;
    d->jitterGaps = gaps;
    d->expected = std::move(e);
    d->received = std::move(r);
    d->timestamp = now() - ageMs;
    return d;
  }
  std::shared_ptr<ZRMMetrixDataUp> up(uint8_t tid, uint16_t e, uint16_t r, int64_t ageMs = 0, uint32_t bw = 0,
                                      int16_t rtt = 50) {
    auto u = ZRMMetrixDataUp::initEmpty();
    u->tid = tid;
    u->expected = e;
    u->received = r;
    u->bandwidth = bw;
    u->rtt = rtt;
    u->timestamp = now() - ageMs;
    return u;
  }
  std::shared_ptr<ZRMMetrixDataUILayout> layout(uint16_t flags, std::vector<ZRMMemberUIExStruct> tiles = {}) {
    auto l = ZRMMetrixDataUILayout::initEmpty();
    l->flags = flags;
    l->uiWidth = 1280;
    l->uiHeight = 720;
    l->members = std::move(tiles);
    return l;
  }
  static ZRMMemberUIExStruct tile(int64_t uid, int16_t w, int16_t h) {
    ZRMMemberUIExStruct t;
    t.uid = uid;
    t.w = w;
    t.h = h;
    return t;
  }

  std::shared_ptr<EventRecorder> recorder = std::make_shared<EventRecorder>();
  std::shared_ptr<ZRMMetrixMember> member;
};

TEST_F(MemberFixture, HistoriesKeepTheirLimitAndDropTheOldest) {
  struct Case {
    const char* name;
    size_t limit;
    std::function<std::shared_ptr<ZRMMetrixData>(int)> make;
    std::function<void(const std::shared_ptr<ZRMMetrixData>&)> store;
    std::function<size_t()> size;
  };
  auto m = member;
  const std::vector<Case> cases = {
      {"down", 300, [this](int i) { return down(static_cast<uint32_t>(i), 100); },
       [m](auto d) { m->reportDataDown(std::static_pointer_cast<ZRMMetrixDataDown>(d)); }, [m] { return m->downCount(); }},
      {"up", 300, [this](int i) { return up(0, static_cast<uint16_t>(i), 0); },
       [m](auto d) { m->reportDataUp(std::static_pointer_cast<ZRMMetrixDataUp>(d)); }, [m] { return m->upCount(); }},
      {"rtt", 100, [](int) { return ZRMMetrixDataRTT::initEmpty(); },
       [m](auto d) { m->reportDataRTT(std::static_pointer_cast<ZRMMetrixDataRTT>(d)); }, [m] { return m->rttCount(); }},
      {"relay performance", 300, [](int) { return ZRMMetrixDataRelayPerformance::initEmpty(); },
       [m](auto d) { m->reportDataRelayPerformance(std::static_pointer_cast<ZRMMetrixDataRelayPerformance>(d)); },
       [m] { return m->relayPerformanceCount(); }},
      {"nack", 100, [](int) { return std::make_shared<ZRMMetrixDataNack>(); },
       [m](auto d) { m->reportDataNack(std::static_pointer_cast<ZRMMetrixDataNack>(d)); }, [m] { return m->nackCount(); }},
  };
  for (const auto& c : cases) {
    for (size_t i = 0; i < c.limit; ++i) c.store(c.make(static_cast<int>(i) + 1));
    EXPECT_EQ(c.size(), c.limit) << c.name;
    c.store(c.make(static_cast<int>(c.limit) + 1));
    EXPECT_EQ(c.size(), c.limit) << c.name;
  }
}

TEST_F(MemberFixture, OldestDownIsTheOneDropped) {
  // With the 301st record the first one (1000 lost) leaves the history, so
  // the relay loss is that of the newer records only.
  member->reportDataDown(down(1, 100, 0, 0, {1000}, {0}));
  for (int i = 0; i < 299; ++i) member->reportDataDown(down(static_cast<uint32_t>(i + 2), 100, 0, 0, {10}, {10}));
  EXPECT_GT(member->relayLossDown(0), 0);
  member->reportDataDown(down(9999, 100, 0, 0, {10}, {10}));
  EXPECT_EQ(member->relayLossDown(0), 0);
}

TEST_F(MemberFixture, RepeatedDownIsNotStored) {
  member->reportDataDown(down(1000, 800));
  member->reportDataDown(down(1000, 800));
  EXPECT_EQ(member->downCount(), 1u);
  member->reportDataDown(down(1000, 801));
  EXPECT_EQ(member->downCount(), 2u);
  member->reportDataDown(nullptr);
  EXPECT_EQ(member->downCount(), 2u);
}

TEST_F(MemberFixture, BandwidthDownIsDampedByJitter) {
  struct Case {
    int bandwidth;
    uint8_t gaps;
    int64_t age;
    int expect;
  };
  const Case cases[] = {
      {1400, 2, 0, 1400},     // jitter (8 x 2) / 24 = 0
      {1400, 24, 0, 672},     // 400 + 1000 x 0.85^8
      {300, 24, 0, 300},      // 400 and below: undamped
      {1400, 0, 10000, -1},   // too old
  };
  for (const auto& c : cases) {
    auto m = ZRMMetrixMember::create();
    m->reportDataDown(down(1, c.bandwidth, c.gaps, c.age));
    EXPECT_EQ(m->bandwidthDown(), c.expect) << c.bandwidth << "/" << int(c.gaps);
  }
  EXPECT_EQ(ZRMMetrixMember::create()->bandwidthDown(), -1);
}

TEST_F(MemberFixture, JitterCountWeighsRecentBuckets) {
  member->reportDataDown(down(1, 100, 3, 0));       // A = 3
  member->reportDataDown(down(2, 100, 6, 15000));   // B = 6 (stored after, but older)
  member->reportDataDown(down(3, 100, 12, 25000));  // C = 12
  member->reportDataDown(down(4, 100, 24, 35000));  // D = 24
  member->reportDataDown(down(5, 100, 99, 45000));  // beyond 40 s
  // newest-first walk stops at the first record 40 s old
  EXPECT_EQ(member->jitterCount(), 0);
  auto m = ZRMMetrixMember::create();
  m->reportDataDown(down(4, 100, 24, 35000));
  m->reportDataDown(down(3, 100, 12, 25000));
  m->reportDataDown(down(2, 100, 6, 15000));
  m->reportDataDown(down(1, 100, 3, 0));
  EXPECT_EQ(m->jitterCount(), (8 * 3 + 4 * 6 + 2 * 12 + 24) / 24);
}

TEST_F(MemberFixture, AverageRoundTripOfTheThreeSmallest) {
  struct Case {
    std::vector<int16_t> rtts;
    int64_t age;
    int expect;
  };
  const Case cases[] = {
      {{30, 10, 20, 50}, 0, 20},
      {{-1, 40}, 0, 40},
      {{-1, -1}, 0, -1},
      {{30}, 5000, -1},
  };
  for (const auto& c : cases) {
    auto m = ZRMMetrixMember::create();
    auto r = ZRMMetrixDataRTT::initEmpty();
    r->relayRtts = c.rtts;
    r->timestamp = now() - c.age;
    m->reportDataRTT(r);
    EXPECT_EQ(m->avgRTT(), c.expect);
  }
  EXPECT_EQ(ZRMMetrixMember::create()->avgRTT(), -1);
  auto r = ZRMMetrixDataRTT::initEmpty();
  r->relayRtts.assign(20, 7);
  member->reportDataRTT(r);
  const auto all = member->RTT();
  EXPECT_EQ(all[15], 7) << "at most 16 entries are used";
}

TEST_F(MemberFixture, LossDownIsCappedByTheNewestBandwidth) {
  struct Case {
    int bandwidth;
    int expect;
  };
  for (const Case c : {Case{200, 10}, Case{50, 5}, Case{1000, 10}}) {
    auto m = ZRMMetrixMember::create();
    m->reportDataDown(down(1, c.bandwidth, 0, 0, {60, 40}, {54, 36}));
    EXPECT_EQ(m->lossDown(), c.expect) << c.bandwidth;
  }
  EXPECT_EQ(ZRMMetrixMember::create()->lossDown(), -1);
}

TEST_F(MemberFixture, RelayLossesWithFewExpectedAreScaledDown) {
  member->reportDataDown(down(1, 800, 0, 0, {4, 10}, {2, 10}));
  EXPECT_EQ(member->relayLossDown(0), 25);
  EXPECT_EQ(member->relayLossDown(1), 0);
  EXPECT_EQ(member->relayLossDown(2), -1);
  member->reportDataUp(up(3, 100, 80));
  member->reportDataUp(up(4, 4, 2));
  EXPECT_EQ(member->relayLossUp(3), 21);
  EXPECT_EQ(member->relayLossUp(4), 51 / 2);
  EXPECT_EQ(member->relayLossUp(5), -1);
}

TEST_F(MemberFixture, LossUpWindows) {
  member->reportDataUp(up(0, 100, 50, 5000));  // older than 1500 ms: not used once newer data exists
  member->reportDataUp(up(0, 100, 90, 100));
  EXPECT_EQ(member->lossUp(), 11);
  EXPECT_EQ(member->shortLossUp(), 11);
  auto m = ZRMMetrixMember::create();
  m->reportDataUp(up(0, 100, 50, 5000));
  EXPECT_EQ(m->lossUp(), 51);
  EXPECT_EQ(m->shortLossUp(), -1);
}

TEST_F(MemberFixture, BandwidthUpIsAWeightedMeanWithoutTheLargestQuarter) {
  member->reportDataUp(up(0, 100, 100, 100, 1000));
  member->reportDataUp(up(1, 100, 100, 100, 300));
  member->reportDataUp(up(2, 100, 100, 100, 300));
  member->reportDataUp(up(3, 100, 100, 100, 20));  // weights equal
  auto via = up(1, 100, 100, 0, 9000);
  via->viaPeerRelay = true;
  member->reportDataUp(via);
  member->reportDataUp(up(1, 100, 29, 0, 9000));  // fewer than 30 received
  // 4 samples: the largest (1000) is left out; mean of 300, 300, 20
  EXPECT_EQ(member->bandwidthUp(), 206);
  EXPECT_EQ(ZRMMetrixMember::create()->bandwidthUp(), -1);
}

TEST_F(MemberFixture, RelayDelaysFillFromOlderRecordsWithAgePenalty) {
  auto old = ZRMMetrixDataRelayPerformance::initEmpty();
  old->relayDelays = {5, 7, 32767};
  old->timestamp = now() - 3500;
  auto fresh = ZRMMetrixDataRelayPerformance::initEmpty();
  fresh->relayDelays = {0, 32767};
  member->reportDataRelayPerformance(old);
  member->reportDataRelayPerformance(fresh);
  const auto t = member->relayDelays();
  ASSERT_TRUE(t);
  EXPECT_EQ((*t)[0], 0);
  EXPECT_EQ((*t)[1], 7 + 3 * 20);
  EXPECT_EQ((*t)[2], 32767);
  EXPECT_EQ((*t)[15], 32767);
  auto m = ZRMMetrixMember::create();
  old->timestamp = now() - 9000;
  m->reportDataRelayPerformance(old);
  EXPECT_FALSE(m->relayDelays());
}

TEST_F(MemberFixture, RelayRttsFromUpsTakeTheNewestPerRelay) {
  member->reportDataUp(up(1, 1, 1, 1000, 0, 80));
  member->reportDataUp(up(1, 1, 1, 0, 0, 60));
  auto via = up(2, 1, 1, 0, 0, 10);
  via->viaPeerRelay = true;
  member->reportDataUp(via);
  member->reportDataUp(up(200, 1, 1, 0, 0, 10));  // index beyond the table
  const auto r = member->relayRttsFromUps();
  EXPECT_EQ(r[1], 60);
  EXPECT_EQ(r[2], -1);
  EXPECT_EQ(r[0], -1);
}

TEST_F(MemberFixture, NackCountsByKindAndAge) {
  auto nack = [this](uint8_t kind, int64_t age, int bytes) {
    auto n = std::make_shared<ZRMMetrixDataNack>();
    n->kind = kind;
    n->resentBytes = bytes;
    n->timestamp = now() - age;
    member->reportDataNack(n);
  };
  nack(1, 0, 0);
  nack(1, 2000, 0);
  nack(2, 0, 100);
  nack(2, 500, 50);
  nack(2, 3000, 70);
  EXPECT_EQ(member->nackSentCount(), 1);
  EXPECT_EQ(member->nackReceivedCount(), 3);
  int bytes = 0;
  EXPECT_EQ(member->recentNackResent(bytes), 2);
  EXPECT_EQ(bytes, 150);
}

TEST_F(MemberFixture, LayoutEventsOnFirstAndChangedRecords) {
  member->reportDataUILayout(layout(1 | 8));  // camera on, muted
  EXPECT_EQ(recorder->take(), (std::vector<std::pair<int, int64_t>>{{50, 42}, {60, 42}}));
  member->reportDataUILayout(layout(1 | 8));
  EXPECT_TRUE(recorder->take().empty());
  member->reportDataUILayout(layout(0));
  EXPECT_EQ(recorder->take(), (std::vector<std::pair<int, int64_t>>{{51, 42}, {61, 42}}));
  auto quiet = ZRMMetrixMember::create();
  quiet->reportDataUILayout(layout(0));
  EXPECT_TRUE(quiet->uiLayout());
}

TEST_F(MemberFixture, UiOfMeAnnouncedOncePerChange) {
  EXPECT_FALSE(member->uiOfMeInfo(7));
  member->reportDataUILayout(layout(3, {tile(7, 640, 360), tile(42, 320, 180)}));
  recorder->take();
  auto a = member->uiOfMeInfo(7);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->w, 640);
  EXPECT_TRUE(a->ownerShown);
  auto b = member->uiOfMeInfo(7);
  EXPECT_EQ(a, b);
  EXPECT_EQ(recorder->take(), (std::vector<std::pair<int, int64_t>>{{201, 42}}));
  member->reportDataUILayout(layout(3, {tile(7, 640, 360), tile(42, 320, 180)}));
  member->uiOfMeInfo(7);
  EXPECT_TRUE(recorder->take().empty()) << "same view of me: no event";
  member->reportDataUILayout(layout(3, {tile(7, 320, 180)}));
  member->uiOfMeInfo(7);
  EXPECT_EQ(recorder->take(), (std::vector<std::pair<int, int64_t>>{{201, 42}}));
}

TEST_F(MemberFixture, LayoutExtraGoesIntoANewCopyOfTheNewestLayout) {
  {
    hxtest::LogCapture logs;
    member->reportDataUILayoutExtra(shared_const_buffer(std::vector<uint8_t>{6, 0, 9, 1, 1, 0x40, 0, 0, 0}));
    EXPECT_TRUE(logs.contains("should not happen: uilayout extra should be followed by UIlayout. 42."));
  }
  member->reportDataUILayout(layout(3, {tile(7, 640, 360)}));
  auto before = member->uiLayout();
  member->reportDataUILayoutExtra(shared_const_buffer(std::vector<uint8_t>{6, 0, 9, 1, 1, 0x40, 0, 0, 0}));
  auto after = member->uiLayout();
  EXPECT_EQ(before->members[0].forcedStreamType, 0) << "a record already handed out is not changed";
  EXPECT_EQ(after->members[0].forcedStreamType, 1);
}

TEST_F(MemberFixture, PrintTexts) {
  EXPECT_EQ(member->printLayout(3), "");
  member->reportDataUILayout(layout(3, {tile(123456, 640, 360)}));
  EXPECT_EQ(member->printLayout(3), "\t        f:3 1280*720 3456(0,0 640*360) ");
  member->addHitchhikeCount(40, 100);
  const std::string text = member->printMetrix(0);
  EXPECT_NE(text.find("    RTT(-1):-1 -1"), std::string::npos);
  EXPECT_NE(text.find("    Hitchhike:40/100"), std::string::npos);
  EXPECT_EQ(member->printMetrix(0).find("Hitchhike"), std::string::npos) << "counters reset after printing";
}

}  // namespace
