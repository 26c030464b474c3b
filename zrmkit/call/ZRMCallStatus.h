#pragma once
// One second of a call's network statistics, and the 0-100 quality score
// made from it.
#include <cstdint>
#include <functional>

#include "zrmsdwan/utils/hx_export.h"

class HX_EXPORT ZRMCallStatus {
 public:
  // 0 (no network) to 100. Reads the system's connectivity; logs one line
  // unless the network is missing.
  int getNetworkQuality();

  // Replaces the connectivity test (isNetworkReachable by default); an empty
  // function restores it.
  static void setConnectivityProbe(std::function<bool()> probe);

  int32_t trafficIn = 0;             // KiB in the last second
  int32_t trafficOut = 0;            // KiB in the last second
  int32_t bandwidthDown = 0;         // kbit/s
  int32_t bandwidthUp = 0;           // kbit/s
  int32_t rtt = 0;                   // ms
  int32_t repairRate = 0;            // percent
  int32_t audioQuality = 0;
  int32_t voiceRatio = 0;            // always 0
  int32_t denoiseOn = 1;             // always 1
  int32_t jitterCount = 0;
  int32_t lossRateDown = 0;          // percent, last 10 s
  int32_t lossRateUp = 0;            // percent, last 8 s
  int32_t jitterBufferLossRate = 0;  // percent
  // 1 reachable, -1 receive stalled, -2 network lost, 0 not reachable.
  int32_t networkReachable = 1;
};
