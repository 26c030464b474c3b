#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "zrmsdwan/metrix/ZRMMetrixData.h"
#include "zrmsdwan/metrix/ZRMMetrixMember.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Silences the library's stderr log lines for the scope (the refusals of a
// random run would fill the test log).
class QuietStderr {
 public:
  QuietStderr() {
    std::fflush(stderr);
    saved = dup(2);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    close(null);
  }
  ~QuietStderr() {
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
  }

 private:
  int saved;
};

template <typename R>
bool roundTrips(const shared_const_buffer& in) {
  auto r = R::initWithData(in);
  if (!r) return true;
  const shared_const_buffer once = r->toData();
  auto again = R::initWithData(once);
  return again && again->toData() == once;
}

Bytes seedOf(int kind) {
  switch (kind) {
    case 0: return {1, 0, 22, 0, 1, 2, 3, 1, 244, 255, 255, 255, 255, 3, 0, 10, 0, 9, 1, 44, 1, 34};
    case 1: return {2, 2, 1, 2, 3, 4, 5, 6, 0, 0, 3, 32, 0, 60, 0, 58, 190, 239, 205};
    case 2: return {3, 0, 15, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 25};
    case 3: return {4, 0, 7, 0, 40, 255, 255};
    default: {
      Bytes b = {5, 0, 41, 0, 3, 5, 0, 2, 208};
      for (int m = 0; m < 2; ++m) {
        Bytes row = {0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(m + 1), 0, 0, 0, 0, 1, 64, 0, 180};
        b.insert(b.end(), row.begin(), row.end());
      }
      const Bytes extra = {6, 0, 15, 1, 1, 0x80, 0, 0, 0, 2, 1, 0, 1, 0x0A, 0xF8};
      b.insert(b.end(), extra.begin(), extra.end());
      return b;
    }
  }
}

TEST(MetrixRecordsRandom, MutatedBuffersNeverBreakTheParsers) {
  QuietStderr quiet;
  std::mt19937 rng(20261214);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  int failures = 0;
  int iterations = 0;
  for (; iterations < 100000 && std::chrono::steady_clock::now() < deadline; ++iterations) {
    const int kind = iterations % 6;
    Bytes b = seedOf(kind == 5 ? 4 : kind);
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      switch (rng() % 4) {
        case 0:
          if (!b.empty()) b[rng() % b.size()] = static_cast<uint8_t>(rng());
          break;
        case 1: b.resize(rng() % (b.size() + 1)); break;
        case 2:
          for (int k = static_cast<int>(rng() % 24); k > 0; --k) b.push_back(static_cast<uint8_t>(rng()));
          break;
        default:
          if (b.size() >= 3) {  // length field
            b[1] = static_cast<uint8_t>(rng() % 2 ? 0 : rng());
            b[2] = static_cast<uint8_t>(rng());
          }
      }
    }
    const shared_const_buffer in(b);
    bool ok = true;
    switch (kind) {
      case 0: ok = roundTrips<ZRMMetrixDataDown>(in); break;
      case 1: ok = roundTrips<ZRMMetrixDataUp>(in); break;
      case 2: ok = roundTrips<ZRMMetrixDataRelayPerformance>(in); break;
      case 3: ok = roundTrips<ZRMMetrixDataRTT>(in); break;
      case 4: ok = roundTrips<ZRMMetrixDataUILayout>(in); break;
      default: {
        auto m = ZRMMetrixMember::create();
        m->reportDataUILayout(ZRMMetrixDataUILayout::initWithData(shared_const_buffer(seedOf(4))));
        Bytes block(b.begin() + std::min<size_t>(b.size(), 41), b.end());
        m->reportDataUILayoutExtra(shared_const_buffer(block));
        ok = m->uiLayout() && m->uiLayout()->memberCount() == 2;
      }
    }
    if (!ok) ++failures;
  }
  EXPECT_EQ(failures, 0);
  EXPECT_GT(iterations, 1000);
}

}  // namespace
