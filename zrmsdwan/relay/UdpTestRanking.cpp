#include "zrmsdwan/relay/UdpTestRanking.h"

#include <algorithm>
#include <array>

namespace hxrelay {

int relayTestScore(int32_t r) {
  if (r == -1) return 999;
  if (r < 0) return 998;
  if (r <= 100) return r / 10;
  if (r < 1000) return 11 + (r - 100) / 50;
  return 30 + (r - 1000) / 100;
}

int relayDelayClass(int64_t d) {
  static const int64_t kBounds[] = {30, 80, 200, 500, 1000, 2000, 3000};
  if (d < 0) return 7;
  for (int i = 0; i < 7; ++i) {
    if (d <= kBounds[i]) return i;
  }
  return 7;
}

namespace {

// Removes and returns a random member of a non-empty class.
size_t takeRandom(std::vector<size_t>& cls, std::mt19937& rng) {
  std::uniform_int_distribution<size_t> pick(0, cls.size() - 1);
  const size_t k = pick(rng);
  const size_t v = cls[k];
  cls.erase(cls.begin() + static_cast<std::ptrdiff_t>(k));
  return v;
}

}  // namespace

RelayTestRanking rankRelayTest(const std::vector<int32_t>& rtts, std::mt19937& rng) {
  const size_t n = rtts.size();
  RelayTestRanking out;

  // First stage: by score, runs of equal scores shuffled.
  std::vector<size_t>& first = out.firstStage;
  for (size_t i = 0; i < n; ++i) first.push_back(i);
  std::stable_sort(first.begin(), first.end(),
                   [&](size_t a, size_t b) { return relayTestScore(rtts[a]) < relayTestScore(rtts[b]); });
  for (size_t b = 0; b < n;) {
    size_t e = b + 1;
    while (e < n && relayTestScore(rtts[first[e]]) == relayTestScore(rtts[first[b]])) ++e;
    std::shuffle(first.begin() + static_cast<std::ptrdiff_t>(b), first.begin() + static_cast<std::ptrdiff_t>(e), rng);
    b = e;
  }

  // Second stage works on first-stage positions.
  std::vector<bool> taken(n, false);
  std::vector<size_t> order;
  auto takePos = [&](size_t pos) {
    taken[pos] = true;
    order.push_back(pos);
  };
  for (size_t pos = 0; pos < std::min<size_t>(2, n); ++pos) takePos(pos);

  if (n >= 3) {
    const int32_t base = rtts[first[0]];
    std::array<std::vector<size_t>, 8> classes;
    for (size_t pos = 2; pos < n; ++pos) {
      const int32_t r = rtts[first[pos]];
      // A relay without an answer (or a reference without one) has no delay
      // to compare: it goes to the slowest class.
      const int64_t rel = (r < 0 || base < 0) ? -1 : std::max<int64_t>(0, int64_t{r} - base);
      classes[static_cast<size_t>(relayDelayClass(rel))].push_back(pos);
    }
    int pass1 = 0;
    bool revisited = false;
    for (size_t c = 0; c < classes.size() && pass1 < 5; ++c) {
      if (classes[c].empty()) continue;
      takePos(takeRandom(classes[c], rng));
      ++pass1;
      if (pass1 == 3 && !revisited) {
        revisited = true;
        if (!classes[c].empty()) {
          takePos(takeRandom(classes[c], rng));
          ++pass1;
        }
      }
    }
    if (pass1 < 5) {
      for (auto& cls : classes) {
        if (!cls.empty()) takePos(takeRandom(cls, rng));
      }
    }
    std::vector<size_t> rest;
    for (size_t pos = 0; pos < n; ++pos) {
      if (!taken[pos]) rest.push_back(pos);
    }
    if (!rest.empty()) {
      std::uniform_int_distribution<size_t> pick(0, rest.size() - 1);
      takePos(rest[pick(rng)]);
    }
    for (size_t pos = 0; pos < n; ++pos) {
      if (!taken[pos]) takePos(pos);
    }
  }

  for (size_t pos : order) out.finalOrder.push_back(first[pos]);
  return out;
}

}  // namespace hxrelay
