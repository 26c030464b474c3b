#pragma once
// One observation window of the call's network quality: best, worst and
// last score, how often the quality level changed, and the call statistics
// at the best and the worst moment. Its text travels as the "netState" of a
// net-state client event.
#include <cstdint>
#include <memory>
#include <string>

class ZRMCallStatus;

struct QLCallQualitySummary {
  int32_t minQuality = -1;
  int32_t maxQuality = -1;
  int32_t lastQuality = -1;
  int32_t waveCount = 0;
  std::shared_ptr<ZRMCallStatus> minCallStatus;
  std::shared_ptr<ZRMCallStatus> maxCallStatus;

  // One call-status report with its score; levelChanged counts a change of
  // the quality level.
  void record(const std::shared_ptr<ZRMCallStatus>& status, int quality, bool levelChanged);
  // After a window was reported: the status references stay until replaced.
  void endWindow();

  // Compact JSON, keys in byte order; a missing status is written as null.
  std::string toJsonString() const;
};
