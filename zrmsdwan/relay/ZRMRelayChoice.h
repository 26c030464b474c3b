#pragma once
// Weighted choice of the relay that carries a datagram or a media pair. The
// relay socket's selectPriorRelay / bestPriorRelays / selectBestPriorRelay
// fill a RelayChoiceView from their own state and call these functions, which
// keep no state apart from two log-sampling counters.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "zrmsdwan/relay/ZRMRelayDetail.h"

namespace hxrelay {

// At most this many candidate indices take part in one choice (for instance
// 8 server relays and 8 P2P slots); the metrics keep priorities for as many.
constexpr int kMaxRelayCandidates = 16;

struct RelayChoiceView {
  const UdpRelayInfo* info = nullptr;
  // Candidate indices 0 .. candidates-1: the server relays, plus the P2P slots
  // in use when P2P is included. Clamped to kMaxRelayCandidates.
  int candidates = 0;
  // Relay priority by relay index; indices past the end count as 0.
  const int32_t* priorities = nullptr;
  size_t priorityCount = 0;
  // Own user id: a P2P slot served by this client weighs differently.
  uint64_t uid = 0;
  // Bytes sent in the last second in total and through P2P relays; only
  // read when hasP2pTraffic is set.
  bool hasP2pTraffic = false;
  int64_t lastOutBytes = 0;
  int64_t lastP2pOutBytes = 0;
  // Source of the random draw (the library's nextRandom in production).
  std::function<uint32_t()> random;

  int32_t priority(size_t index) const { return index < priorityCount ? priorities[index] : 0; }
};

// Weight of a registered entry (server relay, or P2P slot by its
// participant's relay ratio). Never negative.
int32_t relayWeight(const ZRMRelayDetail& e, const RelayChoiceView& v);

// Weighted random choice among the registered candidates. With no candidate
// registered it answers the first table entry (none for an empty table); when
// registered candidates all weigh 0 it logs (sampled) and answers none.
std::shared_ptr<ZRMRelayDetail> selectPriorRelay(const RelayChoiceView& v);

// Up to three registered candidates with the highest priorities, each above
// half of the best one, in candidate order.
std::vector<std::shared_ptr<ZRMRelayDetail>> bestPriorRelays(const RelayChoiceView& v);

// Weighted random choice among bestPriorRelays; falls back to
// selectPriorRelay when that list is empty.
std::shared_ptr<ZRMRelayDetail> selectBestPriorRelay(const RelayChoiceView& v);

}  // namespace hxrelay
