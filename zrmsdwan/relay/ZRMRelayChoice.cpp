#include "zrmsdwan/relay/ZRMRelayChoice.h"

#include <algorithm>
#include <array>
#include <string>

#include "zrmsdwan/utils/fn_log.h"

namespace hxrelay {
namespace {

// Process-wide sampling counters of the zero-sum lines; they only steer logging.
std::atomic<uint32_t> gZeroSumCount{0};
std::atomic<uint32_t> gBestZeroSumCount{0};

int clampCandidates(const RelayChoiceView& v) {
  return std::max(0, std::min(v.candidates, kMaxRelayCandidates));
}

uint32_t draw(const RelayChoiceView& v) { return v.random ? v.random() : 0u; }

}  // namespace

int32_t relayWeight(const ZRMRelayDetail& e, const RelayChoiceView& v) {
  const int32_t q = v.priority(e.index);
  int32_t w = q;
  auto d = e.isP2p ? e.correspondParticipant() : nullptr;
  if (d) {
    int32_t r = d->relayRatio.load(std::memory_order_relaxed);
    if (q <= 70) {
      w = q * r / 100;
    } else {
      if (d->uid == v.uid) r = (q - 40) * r / 30;
      if (v.hasP2pTraffic) {
        const int64_t x = v.lastOutBytes - v.lastP2pOutBytes;
        if (x > 80000) {
          const int64_t bonus = std::min<int64_t>((x - 80000) / 1000, 2 * q - 80);
          r = r + static_cast<int32_t>(r * bonus / 100);
        }
      }
      w = q * r / 80;
    }
  }
  return std::max(0, w);
}

std::shared_ptr<ZRMRelayDetail> selectPriorRelay(const RelayChoiceView& v) {
  const UdpRelayInfo& info = *v.info;
  const int c = clampCandidates(v);
  if (c < 1) return info.entry(0);

  std::array<uint32_t, kMaxRelayCandidates> sums{};
  std::array<std::shared_ptr<ZRMRelayDetail>, kMaxRelayCandidates> picked{};
  uint32_t sum = 0;
  bool anyRegistered = false;
  for (int i = 0; i < c; ++i) {
    auto e = info.entry(static_cast<size_t>(i));
    if (e && e->isRegistered()) {
      anyRegistered = true;
      sum += static_cast<uint32_t>(relayWeight(*e, v));
      picked[i] = std::move(e);
    }
    sums[i] = sum;
  }
  if (sum > 0) {
    const uint32_t r = draw(v) % sum;
    for (int i = 0; i < c; ++i) {
      if (picked[i] && sums[i] > r) return picked[i];
    }
    return nullptr;  // not reached: the last registered running sum is the total
  }
  if (!anyRegistered) return info.entry(0);
  if (gZeroSumCount.fetch_add(1, std::memory_order_relaxed) % 50 == 0) {
    auto S = [&](int i) { return static_cast<int>(sums[i]); };
    HXLOG_AS(4, "ZRMUdpSocket::selectPriorRelay",
             "sump should not be 0. but 0. sum array:%d,%d,%d,%d, %d,%d,%d,%d, %d,%d,%d,%d, %d,%d,%d,%d. rc:%d",
             S(0), S(1), S(2), S(3), S(4), S(5), S(6), S(7), S(8), S(9), S(10), S(11), S(12), S(13), S(14), S(15),
             v.candidates);
  }
  return nullptr;
}

std::vector<std::shared_ptr<ZRMRelayDetail>> bestPriorRelays(const RelayChoiceView& v) {
  const UdpRelayInfo& info = *v.info;
  const int c = clampCandidates(v);
  auto registeredAt = [&](int i) {
    auto e = info.entry(static_cast<size_t>(i));
    return e && e->isRegistered();
  };

  int cand[3] = {0, 1, 2};
  for (int k = 3; k < c; ++k) {
    int weakest = -1;
    for (int j = 0; j < 3; ++j) {
      if (!registeredAt(cand[j])) {
        weakest = j;
        break;
      }
    }
    const bool weakestUnregistered = weakest >= 0;
    if (!weakestUnregistered) {
      weakest = 0;
      for (int j = 1; j < 3; ++j) {
        if (v.priority(cand[j]) < v.priority(cand[weakest])) weakest = j;
      }
    }
    if (weakestUnregistered || v.priority(cand[weakest]) < v.priority(k)) cand[weakest] = k;
  }

  int32_t m = 0;
  for (int j = 0; j < 3; ++j) {
    if (cand[j] < c) m = std::max(m, v.priority(cand[j]));
  }
  std::vector<std::shared_ptr<ZRMRelayDetail>> out;
  out.reserve(3);
  for (int j = 0; j < 3; ++j) {
    if (cand[j] >= c) continue;
    auto e = info.entry(static_cast<size_t>(cand[j]));
    if (e && e->isRegistered() && v.priority(cand[j]) > m / 2) out.push_back(std::move(e));
  }
  return out;
}

std::shared_ptr<ZRMRelayDetail> selectBestPriorRelay(const RelayChoiceView& v) {
  auto best = bestPriorRelays(v);
  if (best.empty()) return selectPriorRelay(v);

  uint32_t sums[3] = {0, 0, 0};
  uint32_t sum = 0;
  for (size_t j = 0; j < best.size(); ++j) {
    if (best[j]->isRegistered()) sum += static_cast<uint32_t>(relayWeight(*best[j], v));
    sums[j] = sum;
  }
  if (sum > 0) {
    const uint32_t r = draw(v) % sum;
    std::shared_ptr<ZRMRelayDetail> lastRegistered;
    for (size_t j = 0; j < best.size(); ++j) {
      if (!best[j]->isRegistered()) continue;
      if (sums[j] > r) return best[j];
      lastRegistered = best[j];
    }
    return lastRegistered ? lastRegistered : selectPriorRelay(v);
  }
  if (gBestZeroSumCount.fetch_add(1, std::memory_order_relaxed) % 50 == 0) {
    auto addr = [&](size_t j) { return j < best.size() ? best[j]->address->c_str() : "-"; };
    auto idx = [&](size_t j) { return j < best.size() ? static_cast<int>(best[j]->index) : -1; };
    HXLOG_AS(4, "ZRMUdpSocket::selectBestPriorRelay",
             "sump should not be 0. but 0. sum array:%d,%d,%d,%d, bestNumber:%d. best:%s,%s,%s. %d,%d,%d",
             static_cast<int>(sums[0]), static_cast<int>(sums[1]), static_cast<int>(sums[2]), 0, static_cast<int>(best.size()), addr(0), addr(1), addr(2), idx(0), idx(1), idx(2));
  }
  return nullptr;
}

}  // namespace hxrelay
