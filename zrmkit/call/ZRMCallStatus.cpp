#include "zrmkit/call/ZRMCallStatus.h"

#include <algorithm>
#include <mutex>

#include "zrmsdwan/platform/ZRMReachability.h"
#include "zrmsdwan/utils/fn_log.h"

namespace {
std::mutex gProbeMutex;
std::function<bool()> gProbe;  // gProbeMutex; empty = isNetworkReachable

bool connectivity() {
  std::function<bool()> probe;
  {
    std::lock_guard<std::mutex> lock(gProbeMutex);
    probe = gProbe;
  }
  return probe ? probe() : isNetworkReachable();
}
}  // namespace

void ZRMCallStatus::setConnectivityProbe(std::function<bool()> probe) {
  std::lock_guard<std::mutex> lock(gProbeMutex);
  gProbe = std::move(probe);
}

int ZRMCallStatus::getNetworkQuality() {
  if (networkReachable == 0) return 0;
  if (!connectivity()) return 0;
  int32_t q = 100;
  if (lossRateDown > 0) q = 100 - std::min(2 * lossRateDown, 99);
  if (lossRateUp > 0) q = q * (100 - std::min(lossRateUp, 99)) / 100;
  if (jitterCount > 0) q = q * (100 - std::min(5 * jitterCount, 50)) / 100;
  if (rtt > 100) {
    const int32_t f = rtt < 1000 ? 100 - rtt / 20 : 50;
    q = q * f / 100;
  }
  if (bandwidthDown >= 1 && bandwidthDown <= 999) {
    if (bandwidthDown > 800) {
      q = static_cast<int32_t>(q * 0.8);
    } else if (bandwidthDown >= 667) {
      q = q * bandwidthDown / 1000;
    } else if (bandwidthDown >= 401) {
      q = static_cast<int32_t>(q * 0.66);
    } else {
      q = q * std::min(bandwidthDown, 200) / 600;
    }
  }
  if (bandwidthUp >= 1 && bandwidthUp <= 499) {
    if (bandwidthUp > 240) {
      q = static_cast<int32_t>(q * 0.8);
    } else {
      q = q * std::min(bandwidthUp, 100) / 300;
    }
  }
  if (q > 40 && jitterBufferLossRate > 5) q = q * (100 - std::min(2 * jitterBufferLossRate, 50)) / 100;
  if (networkReachable == -1) q = q / 2 - 10;
  q = std::max(q, 1);
  const int result = networkReachable == -2 ? 0 : q;
  HXLOGI("net quality: %d. loss:%d,%d, jitter:%d, RTT:%d, bandwidth:%d,%d. jitterBufferLoss:%d. net reachable:%d", result,
         lossRateDown, lossRateUp, jitterCount, rtt, bandwidthDown, bandwidthUp, jitterBufferLossRate,
         networkReachable);
  return result;
}
