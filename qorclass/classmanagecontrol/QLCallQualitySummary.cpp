#include "qorclass/classmanagecontrol/QLCallQualitySummary.h"

#include <nlohmann/json.hpp>

#include "zrmkit/call/ZRMCallStatus.h"

namespace {

nlohmann::json statusRecord(const std::shared_ptr<ZRMCallStatus>& s) {
  if (!s) return nullptr;
  return nlohmann::json{{"trafficIn", s->trafficIn},
                        {"trafficOut", s->trafficOut},
                        {"bandwidthDown", s->bandwidthDown},
                        {"bandwidthUp", s->bandwidthUp},
                        {"RTT", s->rtt},
                        {"repairRate", s->repairRate},
                        {"audioQuality", s->audioQuality},
                        {"voiceRatio", s->voiceRatio},
                        {"denoiseOn", s->denoiseOn},
                        {"jitterCount", s->jitterCount},
                        {"lossRateDown", s->lossRateDown},
                        {"lossRateUp", s->lossRateUp},
                        {"jitterBufferLossRate", s->jitterBufferLossRate},
                        {"networkReachable", s->networkReachable}};
}

}  // namespace

void QLCallQualitySummary::record(const std::shared_ptr<ZRMCallStatus>& status, int quality, bool levelChanged) {
  if (minQuality == -1 || quality < minQuality) {
    minQuality = quality;
    minCallStatus = status;
  } else if (maxQuality == -1 || quality > maxQuality) {
    maxQuality = quality;
    maxCallStatus = status;
  }
  lastQuality = quality;
  if (levelChanged) ++waveCount;
}

void QLCallQualitySummary::endWindow() {
  minQuality = -1;
  maxQuality = -1;
  waveCount = 0;
}

std::string QLCallQualitySummary::toJsonString() const {
  nlohmann::json j{{"minQuality", minQuality}, {"maxQuality", maxQuality}, {"lastQuality", lastQuality},
                   {"waveCount", waveCount}};
  j["minCallStatus"] = statusRecord(minCallStatus);
  j["maxCallStatus"] = statusRecord(maxCallStatus);
  return j.dump();
}
