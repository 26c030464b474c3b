#include <gtest/gtest.h>

#include <deque>

#include "support/clock_seam.h"
#include "support/log_capture.h"
#include "zrmsdwan/relay/ZRMRelayChoice.h"

using hxrelay::RelayChoiceView;

namespace {

// A relay table of server relays (and optional P2P slots) with priorities and
// a scripted random source.
struct ChoiceFixture {
  UdpRelayInfo info;
  std::vector<int32_t> prio;
  std::deque<uint32_t> randoms;

  explicit ChoiceFixture(int servers, int p2pSlots = 0) {
    for (int i = 0; i < servers; ++i) {
      info.relayDetails.push_back(
          ZRMRelayDetail::fromAddress("127.0.0." + std::to_string(i + 1) + ":9000", static_cast<uint8_t>(i)));
    }
    for (int s = 0; s < p2pSlots; ++s) {
      info.relayDetails.push_back(ZRMRelayDetail::p2pSlot(s, static_cast<uint8_t>(servers + s)));
    }
    info.srv_udp_relay_cnt = servers;
    prio.assign(info.relayDetails.size(), 0);
  }
  void registerAll() {
    for (auto& e : info.relayDetails) e->registered = true;
  }
  RelayChoiceView view(int candidates = -1) {
    RelayChoiceView v;
    v.info = &info;
    v.candidates = candidates < 0 ? info.srv_udp_relay_cnt : candidates;
    v.priorities = prio.data();
    v.priorityCount = prio.size();
    v.uid = 1000;
    v.random = [this] {
      uint32_t r = randoms.empty() ? 0 : randoms.front();
      if (!randoms.empty()) randoms.pop_front();
      return r;
    };
    return v;
  }
  int pick(uint32_t r) {
    randoms.push_back(r);
    auto e = hxrelay::selectPriorRelay(view());
    return e ? e->index : -1;
  }
};

std::vector<int> indices(const std::vector<std::shared_ptr<ZRMRelayDetail>>& v) {
  std::vector<int> out;
  for (auto& e : v) out.push_back(e->index);
  return out;
}

}  // namespace

TEST(RelayChoice, WeightedDrawFollowsRunningSums) {
  ChoiceFixture f(3);
  f.registerAll();
  f.prio = {10, 0, 30};
  // Running sums 10, 10, 40: below 10 picks 0, 10..39 picks 2, never 1.
  const struct {
    uint32_t random;
    int expected;
  } cases[] = {{0, 0}, {9, 0}, {10, 2}, {39, 2}, {40, 0}, {49, 0}, {50, 2}, {0xFFFFFFFFu, 2}};
  for (const auto& c : cases) EXPECT_EQ(f.pick(c.random), c.expected) << "random " << c.random;
}

TEST(RelayChoice, OnlyRegisteredRelaysCount) {
  ChoiceFixture f(3);
  f.prio = {50, 50, 50};
  f.info.relayDetails[1]->registered = true;
  for (uint32_t r : {0u, 17u, 49u, 1234567u}) EXPECT_EQ(f.pick(r), 1);
}

TEST(RelayChoice, NoRegisteredRelayFallsBackToFirstEntry) {
  ChoiceFixture f(3);
  f.prio = {50, 50, 50};
  EXPECT_EQ(f.pick(7), 0);

  ChoiceFixture empty(0);
  EXPECT_EQ(hxrelay::selectPriorRelay(empty.view()), nullptr);
  EXPECT_EQ(hxrelay::selectBestPriorRelay(empty.view()), nullptr);
  EXPECT_TRUE(hxrelay::bestPriorRelays(empty.view()).empty());
}

TEST(RelayChoice, ZeroWeightsAnswerNoneAndLogSampled) {
  hxtest::LogCapture logs;
  ChoiceFixture f(3);
  f.registerAll();
  for (int i = 0; i < 100; ++i) EXPECT_EQ(hxrelay::selectPriorRelay(f.view()), nullptr);
  // The process-wide counter logs once every 50 occurrences.
  EXPECT_EQ(logs.count("sump should not be 0. but 0. sum array:0,0,0,"), 2u);

  logs.clear();
  for (int i = 0; i < 100; ++i) EXPECT_EQ(hxrelay::selectBestPriorRelay(f.view()), nullptr);
  // The best list is empty (no priority above 0), so the plain selector answers.
  EXPECT_EQ(logs.count("rc:3"), 2u);
}

TEST(RelayChoice, BestRelaysReplaceWeakestCandidate) {
  const struct {
    std::vector<int32_t> prio;
    std::vector<bool> registered;
    std::vector<int> expected;
  } cases[] = {
      {{90, 20, 60, 80}, {true, true, true, true}, {0, 3, 2}},
      // An unregistered candidate is replaced first.
      {{90, 95, 60, 50}, {true, false, true, true}, {0, 3, 2}},
      // Only priorities above half of the best survive.
      {{90, 40, 46, 45}, {true, true, true, true}, {0, 2}},
      // Two server relays: candidate 2 is outside the table.
      {{30, 70}, {true, true}, {1}},
      {{0, 0, 0}, {true, true, true}, {}},
  };
  for (const auto& c : cases) {
    ChoiceFixture f(static_cast<int>(c.prio.size()));
    f.prio = c.prio;
    for (size_t i = 0; i < c.registered.size(); ++i) f.info.relayDetails[i]->registered = c.registered[i];
    EXPECT_EQ(indices(hxrelay::bestPriorRelays(f.view())), c.expected) << ::testing::PrintToString(c.prio);
  }
}

TEST(RelayChoice, BestSelectorDrawsAmongBestOnly) {
  ChoiceFixture f(4);
  f.registerAll();
  f.prio = {90, 20, 60, 80};
  // Best list 0, 3, 2 with running sums 90, 170, 230.
  const struct {
    uint32_t random;
    int expected;
  } cases[] = {{0, 0}, {89, 0}, {90, 3}, {169, 3}, {170, 2}, {229, 2}, {230, 0}};
  for (const auto& c : cases) {
    f.randoms = {c.random};
    auto e = hxrelay::selectBestPriorRelay(f.view());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->index, c.expected) << "random " << c.random;
  }
}

TEST(RelayChoice, P2pSlotWeight) {
  const struct {
    int32_t q;
    int32_t ratio;
    bool self;
    bool traffic;
    int64_t out;
    int64_t p2pOut;
    int32_t weight;
  } cases[] = {
      {60, 50, false, false, 0, 0, 30},           // q <= 70: q * r / 100
      {70, 50, false, true, 500000, 0, 35},       // still the low rule
      {90, 50, false, true, 130000, 0, 84},       // r = 50 + 50 * 50 / 100 = 75; 90 * 75 / 80
      {90, 50, false, true, 80000, 0, 56},        // no bonus at exactly 80000 bytes
      {90, 50, false, true, 500000, 0, 112},      // bonus capped by 2q - 80 = 100
      {90, 50, false, true, 130000, 130000, 56},  // all of it went through P2P relays
      {90, 50, false, false, 130000, 0, 56},      // no P2P traffic figures
      {90, 50, true, false, 0, 0, 93},            // own slot: r = (90 - 40) * 50 / 30 = 83
  };
  for (const auto& c : cases) {
    ChoiceFixture f(2, 1);
    auto slot = f.info.relayDetails[2];
    auto d = std::make_shared<ZRMParticipantDetail>();
    d->uid = c.self ? 1000 : 2000;
    d->relayRatio = c.ratio;
    slot->setCorrespondParticipant(d);
    f.prio[2] = c.q;
    auto v = f.view(3);
    v.hasP2pTraffic = c.traffic;
    v.lastOutBytes = c.out;
    v.lastP2pOutBytes = c.p2pOut;
    EXPECT_EQ(hxrelay::relayWeight(*slot, v), c.weight) << "q " << c.q << " out " << c.out;
  }
}

TEST(RelayChoice, P2pSlotWithoutRelayingParticipantIsNotRegistered) {
  ChoiceFixture f(1, 2);
  f.registerAll();  // `registered` has no meaning for P2P slots
  f.prio = {0, 80, 80};
  EXPECT_EQ(hxrelay::selectPriorRelay(f.view(3)), nullptr);

  auto d = std::make_shared<ZRMParticipantDetail>();
  d->uid = 7;
  d->relayRatio = 100;
  d->isP2pRelay = true;
  f.info.relayDetails[2]->setCorrespondParticipant(d);
  f.randoms = {5};
  auto e = hxrelay::selectPriorRelay(f.view(3));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->index, 2);
}

// A relaying participant's path that carried media and then fell silent for
// two seconds is passed over, and so is one that took 40 datagrams over two
// seconds with nothing back, also from a participant that sends no media;
// either is taken again once datagrams arrive. A path that was idle all
// along is left to the 30 s rule.
TEST(RelayChoice, SilentMediaPathFallsBackToTheServerRelays) {
  hxtest::ScopedTestClock clock(hxtest::ScopedTestClock::Frozen);
  struct Case {
    const char* name;
    int64_t mediaAgoMs;  // -1: never any media
    int64_t lastAgoMs;
    bool chosen;
    int unanswered = 0;           // datagrams sent on the path since it last spoke
    int64_t unansweredForMs = 0;  // since the first of them
  };
  const Case cases[] = {
      {"media flowing", 20, 20, true},
      {"media, then 1.9 s of silence", 1900, 1900, true},
      {"media, then 2.1 s of silence", 2100, 2100, false},
      {"media stopped, heartbeats go on", 9000, 100, true},
      {"idle path, 25 s since a heartbeat", -1, 25000, true},
      {"receiving only, 40 sent over 1.9 s unanswered", -1, 5000, true, 40, 1900},
      {"receiving only, 39 sent over 3 s unanswered", -1, 5000, true, 39, 3000},
      {"receiving only, 40 sent over 2.1 s unanswered", -1, 5000, false, 40, 2100},
  };
  for (const auto& c : cases) {
    ChoiceFixture f(1, 2);
    f.prio = {0, 80, 80};
    auto d = std::make_shared<ZRMParticipantDetail>();
    d->uid = 7;
    d->relayRatio = 100;
    d->isP2pRelay = true;
    const int64_t now = ZRMClock::nowMs();
    d->lastReceiveTime = now - c.lastAgoMs;
    d->lastMediaTime = c.mediaAgoMs < 0 ? 0 : now - c.mediaAgoMs;
    for (int i = 0; i < c.unanswered; ++i) d->noteSent(now - c.unansweredForMs);
    f.info.relayDetails[2]->setCorrespondParticipant(d);
    f.randoms = {5};
    auto e = hxrelay::selectPriorRelay(f.view(3));
    EXPECT_EQ(e != nullptr && e->index == 2, c.chosen) << c.name;
    if (c.chosen) continue;
    d->lastReceiveTime = ZRMClock::nowMs();  // the path speaks again
    d->noteHeard();
    f.randoms = {5};
    e = hxrelay::selectPriorRelay(f.view(3));
    EXPECT_TRUE(e && e->index == 2) << c.name;
  }
}

TEST(RelayChoice, MoreThanSixteenCandidatesStayBounded) {
  ChoiceFixture f(20);
  f.prio.assign(20, 0);
  f.info.relayDetails[18]->registered = true;
  f.prio[18] = 100;
  f.info.relayDetails[3]->registered = true;
  f.prio[3] = 10;
  for (uint32_t r = 0; r < 50; ++r) EXPECT_EQ(f.pick(r), 3);
  auto best = hxrelay::bestPriorRelays(f.view());
  EXPECT_EQ(indices(best), std::vector<int>{3});
}

TEST(RelayDetail, ParsesAddressText) {
  hxtest::LogCapture logs;
  const struct {
    const char* text;
    const char* host;
    int port;
    bool p2p;
    const char* log;
  } cases[] = {
      {"127.0.0.1:9000", "127.0.0.1", 9000, false, nullptr},
      {"relay.example:443", "relay.example", 443, false, nullptr},
      {"127.0.0.1", "", 0, false, "incorrect relay address:127.0.0.1"},
      {"127.0.0.2:abc", "127.0.0.2", 0, false, "incorrect relay address:127.0.0.2:abc"},
      {"127.0.0.3:99999999999", "127.0.0.3", 0, false, "incorrect relay address:127.0.0.3:99999999999"},
      {"p2p:3", "p2p", 3, true, nullptr},
  };
  for (const auto& c : cases) {
    logs.clear();
    auto d = ZRMRelayDetail::fromAddress(c.text, 4);
    EXPECT_EQ(*d->address, c.text);
    EXPECT_EQ(d->host, c.host);
    EXPECT_EQ(d->port, c.port);
    EXPECT_EQ(d->isP2p, c.p2p);
    EXPECT_EQ(d->index, 4);
    EXPECT_FALSE(d->registered);
    if (c.log) {
      EXPECT_TRUE(logs.contains(c.log)) << c.text;
    }
  }
}
