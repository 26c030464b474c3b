#include "zrmkit/callquality/ZRMCallQuality.h"

#include <cstdlib>
#include <utility>

#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/fn_log.h"

namespace {

constexpr int64_t kCpuSampleIntervalMs = 1000;
constexpr double kCpuBusyPercent = 80.0;
constexpr int64_t kAudioEpisodeMinMs = 100;
constexpr int kNetworkQualityWindow = 10;

int64_t qualityNowMs() { return ZRMClock::nowMs(); }

// Splits "<w>*<h>"; false unless the text has exactly two parts.
bool parseSize(const std::string& text, long long& w, long long& h) {
  const size_t star = text.find('*');
  if (star == std::string::npos || text.find('*', star + 1) != std::string::npos) return false;
  w = std::strtoll(text.substr(0, star).c_str(), nullptr, 10);
  h = std::strtoll(text.substr(star + 1).c_str(), nullptr, 10);
  return true;
}

std::string sizeText(int width, int height) { return std::to_string(width) + "*" + std::to_string(height); }

}  // namespace

ZRMCallQuality::ZRMCallQuality() : ZRMCallQuality(std::make_unique<ZRMDeviceInfo>()) {}

ZRMCallQuality::ZRMCallQuality(std::unique_ptr<ZRMDeviceInfo> info)
    : deviceInfo(info ? std::move(info) : std::make_unique<ZRMDeviceInfo>()),
      queue(ZRMDispatch::sharedInst.createSerialQueue()) {}

ZRMCallQuality::~ZRMCallQuality() = default;

// Every task keeps the object alive until it has run.
template <typename Fn>
void ZRMCallQuality::post(Fn&& fn) {
  ZRMDispatch::sharedInst.asyncOnQueue(queue, [self = shared_from_this(), fn = std::forward<Fn>(fn)]() mutable {
    fn(*self);
  });
}

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

void ZRMCallQuality::fillStats(const HXMetrixItemHistoryAccumulator& acc, CallQualityStats& stats) {
  if (acc.count() <= 0) return;
  stats.min = acc.min_double();
  stats.max = acc.max_double();
  stats.median = acc.median();
  stats.average = acc.avg();
  stats.sum = acc.sum_double();
  stats.count = acc.count();
  if (stats.median > -1e-16 && stats.median < 1e-16) stats.median = stats.average;
}

void ZRMCallQuality::updateLargestSize(std::string& stored, int width, int height) {
  if (stored.empty()) {
    stored = sizeText(width, height);
    return;
  }
  long long w = 0, h = 0;
  if (parseSize(stored, w, h) && w * h < static_cast<long long>(width) * height) stored = sizeText(width, height);
}

void ZRMCallQuality::updateSmallestSize(std::string& stored, int width, int height) {
  if (stored.empty()) {
    stored = sizeText(width, height);
    return;
  }
  long long w = 0, h = 0;
  if (parseSize(stored, w, h) && static_cast<long long>(width) * height < w * h) stored = sizeText(width, height);
}

std::string ZRMCallQuality::networkName(int networkType, const std::string& unchanged) {
  switch (networkType) {
    case 0:
      return "not reachable";
    case 2:
      return "2g";
    case 3:
      return "3g";
    case 4:
      return "4g";
    case 5:
      return "5g";
    case 100:
      return "wifi";
    case -1:
      return "unknown";
    default:
      return unchanged;
  }
}

std::string ZRMCallQuality::videoCodingName(int codecCategory) {
  switch (codecCategory) {
    case -1:
      return "none";
    case 0:
      return "auto";
    case 1:
      return "h264";
    case 2:
      return "h265";
    case 3:
      return "vp8";
    case 4:
      return "vp9";
    case 5:
      return "av1";
    default:
      return "unknown_codec_" + std::to_string(codecCategory);
  }
}

// ---------------------------------------------------------------------------
// Call lifecycle
// ---------------------------------------------------------------------------

void ZRMCallQuality::startSession(const std::string& appId, const std::string& countryCode, int64_t uid,
                                  int networkType) {
  post([appId, countryCode, uid, networkType](ZRMCallQuality& q) {
    CallQualityCondition& c = q.condition;
    c.appId = appId;
    c.sessionStartTime = qualityNowMs();
    c.audioCoding = "opus";
    c.sdkVersion = q.deviceInfo->get_sdk_version();
    c.screenSize = q.deviceInfo->get_screen_resolution();
    c.os = q.deviceInfo->get_os_bit();
    c.appVersion = q.deviceInfo->get_app_version();
    c.phoneVersion = q.deviceInfo->get_os_version();
    c.platform = q.deviceInfo->platform();
    c.uid = std::to_string(uid);
    c.countryCode = countryCode;
    std::vector<std::string> gpus;
    q.deviceInfo->get_gpu_info(gpus);
    c.phoneName = q.deviceInfo->get_cpu_info() + ";";
    if (!gpus.empty()) c.phoneName += gpus.front();
    c.gpus.clear();
    for (size_t i = 0; i < gpus.size() && i < 3; ++i) c.gpus.push_back(gpus[i]);
    c.network = networkName(networkType, c.network);
  });
}

void ZRMCallQuality::markJoinSessionStart() {
  post([](ZRMCallQuality& q) { q.core.joinStartTime = qualityNowMs(); });
}

void ZRMCallQuality::setSessionId(int64_t sessionId) {
  post([sessionId](ZRMCallQuality& q) {
    q.condition.sessionId = sessionId;
    q.frameLogSessionId = sessionId;
  });
}

void ZRMCallQuality::markJoinSessionEnd() {
  post([](ZRMCallQuality& q) { q.core.joinCostTime = static_cast<int32_t>(qualityNowMs() - q.core.joinStartTime); });
}

void ZRMCallQuality::startCpuMonitor() {
  stopped = false;
  // The accumulators belong to the queue: clean them there, in order with the
  // samples posted before.
  post([](ZRMCallQuality& q) {
    q.cpuTotals.clean();
    q.cpuSelfs.clean();
    q.networkQualityWindow.clean();
    q.networkQualityAll.clean();
  });
  scheduleCpuSample(weak_from_this(), queue);
}

void ZRMCallQuality::scheduleCpuSample(const std::weak_ptr<ZRMCallQuality>& weak, const ZRMDispatch::Queue& queue) {
  // The sampler holds only a weak reference: it ends with the object.
  ZRMDispatch::sharedInst.scheduleOnQueue(
      queue,
      [weak] {
        if (auto self = weak.lock()) self->sampleCpu();
      },
      kCpuSampleIntervalMs);
}

void ZRMCallQuality::sampleCpu() {
  if (stopped) return;
  const double total = deviceInfo->cached_total_cpu_usage();
  const double own = deviceInfo->cached_cpu_usage();
  if (total > 1e-16) {
    cpuTotals.add_double(total);
    fillStats(cpuTotals, important.cpuTotal);
  }
  if (own > 1e-16) {
    cpuSelfs.add_double(own);
    fillStats(cpuSelfs, important.cpuSelf);
  }
  if (total > kCpuBusyPercent || own > kCpuBusyPercent) important.cpuOver80Count += 1;
  scheduleCpuSample(weak_from_this(), queue);
}

void ZRMCallQuality::setVideoCoding(int codecCategory, const std::vector<std::string>& relays) {
  post([codecCategory, relays](ZRMCallQuality& q) {
    q.condition.videoCoding = videoCodingName(codecCategory);
    for (const auto& r : relays) q.condition.relayList.push_back(r);
  });
}

void ZRMCallQuality::invalidateVideoCatonParam(std::shared_ptr<const std::set<int64_t>> members, int64_t ownUid) {
  post([members = std::move(members), ownUid](ZRMCallQuality& q) {
    q.setVideoCatonParamInvalid(members ? *members : std::set<int64_t>(), ownUid);
  });
}

void ZRMCallQuality::setVideoCatonParamInvalid(const std::set<int64_t>& members, int64_t ownUid) {
  const int64_t now = qualityNowMs();
  std::vector<int64_t> leavers;
  for (int64_t id : knownMembers) {
    if (id != ownUid && members.count(id) == 0) leavers.push_back(id);
  }
  knownMembers.clear();
  for (int64_t id : members) {
    if (id != ownUid) knownMembers.push_back(id);
  }

  for (int64_t id : leavers) {
    auto a = audioCatons.find(id);
    if (a != audioCatons.end()) {
      a->second.valid = false;
      if (a->second.sessionBegin > 0) {
        a->second.sessionTotal += now - a->second.sessionBegin;
        a->second.sessionBegin = 0;
      }
    }
    auto v = videoCatons.find(id);
    if (v != videoCatons.end()) {
      v->second.valid = false;
      const int64_t begin = v->second.sessionBegin;
      if (begin > 0) {
        v->second.sessionTotal += now - begin;
        v->second.sessionBegin = 0;
        HXLOGI("uid:%lld, session_total_time:%lld, cur_time:%lld, begin_time:%lld", static_cast<long long>(id),
               static_cast<long long>(v->second.sessionTotal), static_cast<long long>(now),
               static_cast<long long>(begin));
      }
    }
    auto r = important.receiveRecords.find(id);
    if (r != important.receiveRecords.end()) r->second.valid = false;
    auto in = inputRecords.find(id);
    if (in != inputRecords.end()) in->second.valid = false;
  }

  for (int64_t id : knownMembers) {
    if (audioCatons.count(id) == 0) audioCatons.emplace(id, CatonRecord());
    if (videoCatons.count(id) == 0) {
      CatonRecord v;
      v.sessionBegin = now;
      videoCatons.emplace(id, v);
    }
    important.receiveRecords[id].valid = true;
    inputRecords[id].valid = true;
  }
}

void ZRMCallQuality::addCallStatusSample(int outBandwidth, int inBandwidth, int outRtt, int inRtt, int outLossRate,
                                         int inLossRate) {
  post([=](ZRMCallQuality& q) {
    const struct {
      int value;
      CallQualityStats& stats;
      HXMetrixItemHistoryAccumulator& acc;
    } samples[] = {
        {outBandwidth, q.important.outBandwidth, q.outBandwidths},
        {inBandwidth, q.important.inBandwidth, q.inBandwidths},
        {outRtt, q.important.outRtt, q.outRtts},
        {inRtt, q.important.inRtt, q.inRtts},
        {outLossRate, q.important.outLossRate, q.outLossRates},
        {inLossRate, q.important.inLossRate, q.inLossRates},
    };
    for (const auto& s : samples) {
      if (s.value == -1) continue;
      s.stats.unset = false;
      s.acc.add_double(s.value);
    }
  });
}

void ZRMCallQuality::addNetworkQuality(int score) {
  // Posted like every other update: the accumulators belong to the queue.
  post([score](ZRMCallQuality& q) {
    q.networkQualityWindow.add_double(score);
    q.networkQualityAll.add_double(score);
    if (q.networkQualityWindow.count() >= kNetworkQualityWindow) {
      q.core.networkQualityHistory.push_back(NetworkQualityTriple{
          q.networkQualityWindow.min_double(), q.networkQualityWindow.avg(), q.networkQualityWindow.max_double()});
      q.networkQualityWindow.clean();
    }
    fillStats(q.networkQualityAll, q.core.networkQualityTotal);
  });
}

void ZRMCallQuality::setDenoiseLevel(int level) {
  post([level](ZRMCallQuality& q) { q.condition.denoiseLevel = level; });
}

void ZRMCallQuality::reportSessionEndTime() {
  post([](ZRMCallQuality& q) {
    const int64_t now = qualityNowMs();
    for (auto& [id, rec] : q.audioCatons) {
      if (rec.sessionBegin <= 0) continue;
      rec.sessionTotal += now - rec.sessionBegin;
      rec.sessionBegin = 0;
      HXLOGI("[audio]from:%lld, session_end_time:%llu, session_total_time:%lld", static_cast<long long>(id),
             static_cast<unsigned long long>(now), static_cast<long long>(rec.sessionTotal));
    }
  });
  const int64_t end = qualityNowMs();
  post([end](ZRMCallQuality& q) {
    for (auto& [id, rec] : q.videoCatons) {
      if (rec.sessionBegin <= 0) continue;
      rec.sessionTotal += end - rec.sessionBegin;
      rec.sessionBegin = 0;
      HXLOGI("[video]from:%lld, session_end_time:%llu, session_total_time:%lld", static_cast<long long>(id),
             static_cast<unsigned long long>(end), static_cast<long long>(rec.sessionTotal));
    }
  });
  post([](ZRMCallQuality& q) { q.condition.sessionEndTime = qualityNowMs(); });
}

void ZRMCallQuality::markJoinSessionSuccess() {
  post([](ZRMCallQuality& q) { q.core.joinSuccess = q.core.joinCostTime >= 0; });
}

void ZRMCallQuality::setP2PTraffic(int64_t p2pIn, int64_t p2pForwardOut) {
  post([p2pIn, p2pForwardOut](ZRMCallQuality& q) {
    q.core.p2pIn = p2pIn;
    q.core.p2pForwardOut = p2pForwardOut;
  });
}

void ZRMCallQuality::setTraffic(int64_t inAverage, int64_t inMax, int64_t inTotal, int64_t outAverage,
                                int64_t outMax, int64_t outTotal) {
  post([=](ZRMCallQuality& q) {
    if (inTotal != -1) {
      q.core.trafficInAverage = inAverage;
      q.core.trafficInMax = inMax;
      q.core.trafficInTotal = inTotal;
    }
    if (outTotal != -1) {
      q.core.trafficOutAverage = outAverage;
      q.core.trafficOutMax = outMax;
      q.core.trafficOutTotal = outTotal;
    }
  });
}

void ZRMCallQuality::stop() { stopped = true; }

// ---------------------------------------------------------------------------
// Audio paths
// ---------------------------------------------------------------------------

void ZRMCallQuality::reportAudioCatonDuration(int64_t sender, int64_t durationMs, int type) {
  post([=](ZRMCallQuality& q) { q.audioCatonStep(sender, durationMs, type); });
}

void ZRMCallQuality::audioCatonStep(int64_t sender, int64_t durationMs, int type) {
  auto it = audioCatons.find(sender);
  if (it == audioCatons.end() || !it->second.valid) return;
  CatonRecord& r = it->second;
  const int32_t c = r.count;
  // A decoded frame or an unplayed silence neither opens an episode nor
  // extends one that has seen a single gap unit.
  if (type == kAudioCatonDecoded || type == kAudioCatonSilenceNotPlayed) {
    if (c == 0) return;
    if (c == 1 && type == kAudioCatonDecoded) return;
  }
  if (c == 2 && r.lastStutterTime > 0) r.intervals.push_back(static_cast<double>(qualityNowMs() - r.lastStutterTime));
  r.count = c + 1;
  if (r.volume <= 0) return;
  if (r.count == 1) {
    r.pendingDuration += durationMs;
  } else if (r.count == 2) {
    r.totalDuration += r.pendingDuration + durationMs;
    r.pendingDuration += durationMs;
  } else {
    r.totalDuration += durationMs;
    r.pendingDuration += durationMs;
  }
  HXLOGI("[audio] from:%lld, caton_number:%d, caton_total_duration:%lld, caton_frame_type:%d, audioVolume:%d",
         static_cast<long long>(sender), r.count, static_cast<long long>(r.totalDuration), type, r.volume);
}

void ZRMCallQuality::audioFramePlayed(int64_t sender, int volume) {
  post([sender, volume](ZRMCallQuality& q) {
    auto it = q.audioCatons.find(sender);
    if (it == q.audioCatons.end() || !it->second.valid) return;
    CatonRecord& r = it->second;
    if (r.pendingDuration > kAudioEpisodeMinMs) {
      r.durations.push_back(static_cast<double>(r.pendingDuration));
      if (r.lastStutterTime == 0) r.lastStutterTime = qualityNowMs();
    }
    r.volume = volume;
    r.pendingDuration = 0;
    r.count = 0;
  });
}

void ZRMCallQuality::addAudioPlayTime(int64_t sender, int64_t ms) {
  post([sender, ms](ZRMCallQuality& q) {
    auto it = q.audioCatons.find(sender);
    if (it != q.audioCatons.end() && it->second.valid) it->second.sessionTotal += ms;
  });
}

void ZRMCallQuality::addJitterState(int targetLength, int64_t sender) {
  post([targetLength, sender](ZRMCallQuality& q) {
    auto it = q.important.receiveRecords.find(sender);
    if (it != q.important.receiveRecords.end() && it->second.valid) it->second.jitterStates.push_back(targetLength);
  });
}

void ZRMCallQuality::addJitterBufferLossRate(int lossRate, int64_t sender) {
  post([lossRate, sender](ZRMCallQuality& q) {
    auto it = q.important.receiveRecords.find(sender);
    if (it != q.important.receiveRecords.end() && it->second.valid) {
      it->second.jitterBufferLossRates.push_back(lossRate);
    }
  });
}

void ZRMCallQuality::reportAudioLog(int64_t sender, const std::string& log) {
  post([sender, log](ZRMCallQuality& q) { q.addFrameLog("audio", sender, log); });
}

void ZRMCallQuality::addFrameLog(const char* kind, int64_t sender, const std::string& log) {
  nlohmann::json entry = {{"uid", std::to_string(sender)}, {"log", log}};
  if (frameLogSessionId != 0) {
    for (auto& doc : frameLogs) {
      auto sid = doc.find("session_id");
      if (sid == doc.end() || !sid->is_number_integer() || sid->get<int64_t>() != frameLogSessionId) continue;
      doc[kind].push_back(std::move(entry));
      return;
    }
  }
  nlohmann::json doc = {{"session_id", frameLogSessionId}};
  doc[kind] = nlohmann::json::array({std::move(entry)});
  frameLogs.push_back(std::move(doc));
}

void ZRMCallQuality::setAudioInputStats(int64_t sender, const CallQualityStats& bitRate) {
  post([sender, bitRate](ZRMCallQuality& q) {
    auto it = q.inputRecords.find(sender);
    if (it != q.inputRecords.end() && it->second.valid) it->second.audioInBitRate = bitRate;
  });
}

void ZRMCallQuality::setAudioOutputStats(const CallQualityStats& bitRate) {
  post([bitRate](ZRMCallQuality& q) { q.important.audioOutputBitRate = bitRate; });
}

// ---------------------------------------------------------------------------
// Video paths
// ---------------------------------------------------------------------------

void ZRMCallQuality::reportVideoCatonDuration(int64_t sender, int64_t durationMs) {
  post([sender, durationMs](ZRMCallQuality& q) {
    auto it = q.videoCatons.find(sender);
    if (it == q.videoCatons.end() || !it->second.valid) return;
    CatonRecord& r = it->second;
    r.durations.push_back(static_cast<double>(durationMs));
    // Intervals pair the stutters: first to second, third to fourth, ...
    if (r.lastStutterTime == 0) {
      r.lastStutterTime = qualityNowMs();
    } else {
      r.intervals.push_back(static_cast<double>(qualityNowMs() - r.lastStutterTime));
      r.lastStutterTime = 0;
    }
    r.totalDuration += durationMs;
    HXLOGI("[video]from:%lld, caton_total_duration:%lld", static_cast<long long>(sender),
           static_cast<long long>(r.totalDuration));
  });
}

void ZRMCallQuality::markFirstVideoFrame(int64_t sender) {
  post([sender](ZRMCallQuality& q) {
    auto it = q.core.firstVideoRequests.find(sender);
    if (it == q.core.firstVideoRequests.end() || !it->second.open) return;
    FirstVideoRequestRecord& r = it->second;
    r.open = false;
    r.successes += 1;
    r.costTime += static_cast<int32_t>(qualityNowMs() - r.requestTime);
    r.requestTime = 0;
  });
}

void ZRMCallQuality::reportVideoLog(int64_t sender, const std::string& log) {
  post([sender, log](ZRMCallQuality& q) { q.addFrameLog("video", sender, log); });
}

void ZRMCallQuality::updateVideoInputSize(int64_t sender, int width, int height) {
  post([sender, width, height](ZRMCallQuality& q) {
    auto it = q.inputRecords.find(sender);
    if (it == q.inputRecords.end() || !it->second.valid) return;
    updateLargestSize(it->second.sizeMax, width, height);
    updateSmallestSize(it->second.sizeMin, width, height);
  });
}

void ZRMCallQuality::addVideoSkipFrameRate(int skipped, int decoded, int64_t sender) {
  post([skipped, decoded, sender](ZRMCallQuality& q) {
    if (decoded == 0) return;
    auto it = q.important.receiveRecords.find(sender);
    if (it != q.important.receiveRecords.end() && it->second.valid) {
      it->second.skipFrameRates.push_back(static_cast<double>(skipped) / decoded);
    }
  });
}

void ZRMCallQuality::setVideoInputStats(int64_t sender, const CallQualityStats& frameRate,
                                        const CallQualityStats& bitRate) {
  post([sender, frameRate, bitRate](ZRMCallQuality& q) {
    auto it = q.inputRecords.find(sender);
    if (it == q.inputRecords.end() || !it->second.valid) return;
    it->second.videoInFrameRate = frameRate;
    it->second.videoInBitRate = bitRate;
  });
}

void ZRMCallQuality::setVideoDecodeStats(int64_t sender, const CallQualityStats& decodeCost) {
  post([sender, decodeCost](ZRMCallQuality& q) {
    auto it = q.important.receiveRecords.find(sender);
    if (it != q.important.receiveRecords.end() && it->second.valid) it->second.decodeCostTime = decodeCost;
  });
}

void ZRMCallQuality::updateVideoOutputSize(int width, int height, bool thumb) {
  post([width, height, thumb](ZRMCallQuality& q) {
    CallQualityImportant& i = q.important;
    updateLargestSize(thumb ? i.videoThumbSizeMax : i.videoMainSizeMax, width, height);
    updateSmallestSize(thumb ? i.videoThumbSizeMin : i.videoMainSizeMin, width, height);
  });
}

void ZRMCallQuality::setVideoOutputStats(const CallQualityStats& frameRate, const CallQualityStats& bitRate,
                                         bool thumb) {
  post([frameRate, bitRate, thumb](ZRMCallQuality& q) {
    (thumb ? q.important.videoThumbFrameRate : q.important.videoMainFrameRate) = frameRate;
    (thumb ? q.important.videoThumbBitRate : q.important.videoMainBitRate) = bitRate;
  });
}

void ZRMCallQuality::setVideoEncodeCostTime(const CallQualityStats& encodeCost, bool thumb) {
  // Posted like every other update: the report reads these on the queue.
  post([encodeCost, thumb](ZRMCallQuality& q) {
    (thumb ? q.important.videoEncodeCostTimeThumb : q.important.videoEncodeCostTimeMain) = encodeCost;
  });
}
