#pragma once
// Ranking of a relay test: scores from the measured round trips, a first sort
// by score with ties broken at random, then a spread over delay classes so
// that the relays after the fastest two are not all from one region.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace hxrelay {

// Score of one relay from its round trip in ms (-1 = no answer). Lower is better.
int relayTestScore(int32_t rttMs);

// Delay class (0..7) of a relative delay: <=30, <=80, <=200, <=500, <=1000,
// <=2000, <=3000, and 7 for anything above 3000 or negative.
int relayDelayClass(int64_t relativeDelayMs);

struct RelayTestRanking {
  // Relay indices in the order of the first stage (score, random ties).
  std::vector<size_t> firstStage;
  // Relay indices in the final order.
  std::vector<size_t> finalOrder;
};

// Ranks relays 0 .. rtts.size()-1. A relay that did not answer is placed in
// the slowest delay class of the second stage.
RelayTestRanking rankRelayTest(const std::vector<int32_t>& rtts, std::mt19937& rng);

}  // namespace hxrelay
