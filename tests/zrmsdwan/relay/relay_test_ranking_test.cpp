#include <gtest/gtest.h>

#include <algorithm>

#include "zrmsdwan/relay/UdpTestRanking.h"

using hxrelay::rankRelayTest;

namespace {
bool isPermutation(const std::vector<size_t>& v, size_t n) {
  std::vector<size_t> s = v;
  std::sort(s.begin(), s.end());
  for (size_t i = 0; i < n; ++i) {
    if (s.size() != n || s[i] != i) return false;
  }
  return true;
}
}  // namespace

TEST(RelayTestRanking, ScoreTable) {
  const struct {
    int32_t rtt;
    int score;
  } cases[] = {{-1, 999}, {-7, 998}, {0, 0}, {20, 2}, {45, 4}, {100, 10}, {101, 11},
               {130, 11}, {150, 12}, {999, 28}, {1000, 30}, {1099, 30}, {1100, 31}, {65535, 675}};
  for (const auto& c : cases) EXPECT_EQ(hxrelay::relayTestScore(c.rtt), c.score) << c.rtt;
}

TEST(RelayTestRanking, DelayClasses) {
  const struct {
    int64_t d;
    int cls;
  } cases[] = {{0, 0}, {30, 0}, {31, 1}, {80, 1}, {200, 2}, {201, 3}, {500, 3},
               {1000, 4}, {2000, 5}, {3000, 6}, {3001, 7}, {-1, 7}};
  for (const auto& c : cases) EXPECT_EQ(hxrelay::relayDelayClass(c.d), c.cls) << c.d;
}

TEST(RelayTestRanking, SilentRelayRanksLastAndTiesShuffle) {
  const std::vector<int32_t> rtts = {130, 45, -1, 20, 45};
  bool sawTieOrder[2] = {false, false};
  for (unsigned seed = 0; seed < 64; ++seed) {
    std::mt19937 rng(seed);
    auto r = rankRelayTest(rtts, rng);
    ASSERT_TRUE(isPermutation(r.firstStage, 5));
    ASSERT_TRUE(isPermutation(r.finalOrder, 5));
    EXPECT_EQ(r.firstStage[0], 3u);
    EXPECT_EQ(r.firstStage[3], 0u);
    EXPECT_EQ(r.firstStage[4], 2u);
    sawTieOrder[r.firstStage[1] == 1u ? 0 : 1] = true;
    // The silent relay sits in the slowest delay class, never among the first.
    EXPECT_EQ(r.finalOrder.back(), 2u) << "seed " << seed;
    EXPECT_EQ(r.finalOrder[0], 3u);
  }
  EXPECT_TRUE(sawTieOrder[0] && sawTieOrder[1]);
}

TEST(RelayTestRanking, FinalOrderHoldsEveryRelayOnce) {
  for (size_t n : {0u, 1u, 2u, 3u, 4u, 9u, 40u, 64u}) {
    std::vector<int32_t> rtts;
    for (size_t i = 0; i < n; ++i) rtts.push_back(i % 7 == 3 ? -1 : static_cast<int32_t>((i * 37) % 4000));
    for (unsigned seed = 0; seed < 8; ++seed) {
      std::mt19937 rng(seed);
      auto r = rankRelayTest(rtts, rng);
      EXPECT_TRUE(isPermutation(r.finalOrder, n)) << n;
      // The fastest two of the first stage always lead.
      for (size_t i = 0; i < std::min<size_t>(2, n); ++i) EXPECT_EQ(r.finalOrder[i], r.firstStage[i]);
    }
  }
}

TEST(RelayTestRanking, SpreadsOverDelayClasses) {
  // Fastest two, then eight relays within 30 ms and one 600 ms slower: the
  // slow class gives one of the first members taken after the fastest two.
  std::vector<int32_t> rtts = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 610};
  for (unsigned seed = 0; seed < 16; ++seed) {
    std::mt19937 rng(seed);
    auto r = rankRelayTest(rtts, rng);
    auto it = std::find(r.finalOrder.begin(), r.finalOrder.end(), 10u);
    const auto pos = it - r.finalOrder.begin();
    // Pass 1 takes one from class 0, class 4 (the slow one), and so on.
    EXPECT_EQ(pos, 3) << "seed " << seed;
  }
}
