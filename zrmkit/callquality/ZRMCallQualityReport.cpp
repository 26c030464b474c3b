// The end-of-call report: the call-data document built from the quality
// records, the frame logs, and their delivery to the API server with resend.
#include <algorithm>

#include "zrmkit/callquality/ZRMCallQuality.h"
#include "zrmsdwan/http/ZRMHttpApi.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/fn_log.h"

using nlohmann::json;

namespace {

constexpr int32_t kAccepted = 200;

bool nearZero(double v) { return v > -1e-16 && v < 1e-16; }

json statsObject(const CallQualityStats& s) {
  return json{{"median", nearZero(s.median) ? s.average : s.median},
              {"average", s.average},
              {"min", s.min},
              {"max", s.max}};
}

json tripleGroup(const CallQualityAggregate& a) {
  return json{{"median", statsObject(a.median)}, {"max", statsObject(a.max)}, {"average", statsObject(a.average)}};
}

json videoOutput(const CallQualityStats& frameRate, const CallQualityStats& bitRate, const std::string& sizeMin,
                 const std::string& sizeMax) {
  return json{{"frame_rate", statsObject(frameRate)},
              {"bit_rate", statsObject(bitRate)},
              {"size", {{"min", sizeMin}, {"max", sizeMax}}}};
}

void summarise(const std::vector<double>& values, CallQualityStats& stats) {
  if (values.empty()) return;
  HXMetrixItemHistoryAccumulator acc(false, false);
  for (double v : values) acc.add_double(v);
  ZRMCallQuality::fillStats(acc, stats);
}

// A refusal that sending again cannot change: the documents are dropped.
bool refusedForGood(int32_t status) { return status >= 400 && status < 500 && status != 408 && status != 429; }

// Documents the server took (or refused for good) leave the pending list;
// later ones, built while the request was out, stay.
void removeSent(std::vector<json>& pending, const std::vector<json>& sent) {
  for (const json& doc : sent) {
    auto it = std::find(pending.begin(), pending.end(), doc);
    if (it != pending.end()) pending.erase(it);
  }
}

// Frame-log documents may have grown since they were sent: only the entries
// that went out are removed, and a document left without entries goes.
void removeSentFrameLogs(std::vector<json>& logs, const std::vector<json>& sent) {
  for (const json& doc : sent) {
    const json sid = doc.value("session_id", json());
    auto it = std::find_if(logs.begin(), logs.end(), [&](const json& d) { return d.value("session_id", json()) == sid; });
    if (it == logs.end()) continue;
    bool empty = true;
    for (const char* kind : {"audio", "video"}) {
      auto arr = it->find(kind);
      if (arr == it->end() || !arr->is_array()) continue;
      const size_t n = doc.contains(kind) && doc[kind].is_array() ? doc[kind].size() : 0;
      arr->erase(arr->begin(), arr->begin() + static_cast<std::ptrdiff_t>(std::min(n, arr->size())));
      if (arr->empty())
        it->erase(kind);
      else
        empty = false;
    }
    if (empty) logs.erase(it);
  }
}

void capList(std::vector<json>& list, const char* what) {
  if (list.size() <= ZRMCallQuality::kMaxPendingDocuments) return;
  const size_t drop = list.size() - ZRMCallQuality::kMaxPendingDocuments;
  list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(drop));
  HXLOGW("%s: dropped %zu oldest unsent documents", what, drop);
}

// Compact UTF-8; text that is not valid UTF-8 is replaced rather than
// aborting the report.
std::string bodyOf(const std::vector<json>& docs) {
  return json(docs).dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

// ---------------------------------------------------------------------------
// Figures over the whole call
// ---------------------------------------------------------------------------
void ZRMCallQuality::calCallData() {
  // 1. First video requests.
  for (const auto& [id, r] : core.firstVideoRequests) {
    (void)id;
    core.firstRequestVideoCostTime += r.costTime;
    core.firstRequestVideoRequests += r.requests;
    core.firstRequestVideoSuccesses += r.successes;
  }
  if (core.firstRequestVideoSuccesses > 0) core.firstRequestVideoCostTime /= core.firstRequestVideoSuccesses;

  // 2-4. Stutter rates.
  struct CatonKind {
    const char* tag;
    std::map<int64_t, CatonRecord>& records;
    HXMetrixItemHistoryAccumulator& rates;
    CallQualityStats& stats;
  };
  for (const CatonKind& k : {CatonKind{"audio", audioCatons, audioCatonRates, core.audioCatonRate},
                             CatonKind{"video", videoCatons, videoCatonRates, core.videoCatonRate}}) {
    for (auto& [id, rec] : k.records) {
      if (rec.sessionTotal <= 0) continue;
      rec.rate = static_cast<double>(rec.totalDuration) * 100 / static_cast<double>(rec.sessionTotal);
      k.rates.add_double(rec.rate);
      HXLOGI("[%s] from:%lld, caton_total_duration:%lld, session_total_time:%lld, caton_rate:%lf", k.tag,
             static_cast<long long>(id), static_cast<long long>(rec.totalDuration),
             static_cast<long long>(rec.sessionTotal), rec.rate);
    }
    fillStats(k.rates, k.stats);
  }

  // 5. Network samples.
  const struct {
    HXMetrixItemHistoryAccumulator& acc;
    CallQualityStats& stats;
  } network[] = {{outBandwidths, important.outBandwidth}, {inBandwidths, important.inBandwidth},
                 {outRtts, important.outRtt},             {inRtts, important.inRtt},
                 {outLossRates, important.outLossRate},   {inLossRates, important.inLossRate}};
  for (const auto& n : network)
    if (n.acc.count() > 0 && !n.stats.unset) fillStats(n.acc, n.stats);

  // 6 and 8. Per-sender series aggregated over the senders.
  auto aggregate = [this](const auto& records, auto series, CallQualityAggregate& target) {
    aggMin.clean();
    aggMax.clean();
    aggAverage.clean();
    aggMedian.clean();
    for (const auto& [id, rec] : records) {
      (void)id;
      HXMetrixItemHistoryAccumulator acc(false, false);
      for (double v : series(rec)) acc.add_double(v);
      if (acc.count() <= 0) continue;
      aggMin.add_double(acc.min_double());
      aggMax.add_double(acc.max_double());
      aggAverage.add_double(acc.avg());
      aggMedian.add_double(nearZero(acc.median()) ? acc.avg() : acc.median());
    }
    fillStats(aggMedian, target.median);
    fillStats(aggMax, target.max);
    fillStats(aggAverage, target.average);
    fillStats(aggMin, target.min);
  };
  auto durations = [](const CatonRecord& r) -> const std::vector<double>& { return r.durations; };
  auto intervals = [](const CatonRecord& r) -> const std::vector<double>& { return r.intervals; };
  aggregate(audioCatons, durations, important.audioCatonDuration);
  aggregate(videoCatons, durations, important.videoCatonDuration);
  aggregate(audioCatons, intervals, important.audioCatonInterval);
  aggregate(videoCatons, intervals, important.videoCatonInterval);

  // 7. Send redundancy: bytes sent against the media bytes produced.
  const double a = important.audioOutputBitRate.average * important.audioOutputBitRate.count;
  const double t = important.videoThumbBitRate.average * important.videoThumbBitRate.count;
  const double m = important.videoMainBitRate.average * important.videoMainBitRate.count;
  const double sum = a + t + m;
  if (sum > 0) {
    HXLOGI("total_output_data1:%lf, total_output_data2:%lf, total_output_data3:%lf, total_output_data:%lf, total:%lld",
           a, t, m, sum, static_cast<long long>(core.trafficOutTotal));
    important.sendRedundantRate = static_cast<double>(core.trafficOutTotal) / sum * 100;
  }

  aggregate(important.receiveRecords, [](const ReceiveQualityRecord& r) -> const std::vector<double>& {
    return r.jitterStates;
  }, important.jitterState);
  aggregate(important.receiveRecords, [](const ReceiveQualityRecord& r) -> const std::vector<double>& {
    return r.jitterBufferLossRates;
  }, important.jitterBufferLossRate);
  aggregate(important.receiveRecords, [](const ReceiveQualityRecord& r) -> const std::vector<double>& {
    return r.skipFrameRates;
  }, important.videoSkipFrameRate);

  // 9. Decode cost of every receive record.
  aggMin.clean();
  aggMax.clean();
  aggAverage.clean();
  aggMedian.clean();
  for (const auto& [id, rec] : important.receiveRecords) {
    (void)id;
    const CallQualityStats& d = rec.decodeCostTime;
    aggMin.add_double(d.min);
    aggMax.add_double(d.max);
    aggAverage.add_double(d.average);
    aggMedian.add_double(nearZero(d.median) ? d.average : d.median);
  }
  if (!important.receiveRecords.empty()) {
    fillStats(aggMedian, important.videoDecodeCostTime.median);
    fillStats(aggMax, important.videoDecodeCostTime.max);
    fillStats(aggAverage, important.videoDecodeCostTime.average);
    fillStats(aggMin, important.videoDecodeCostTime.min);
  }
}

// ---------------------------------------------------------------------------
// The call-data document
// ---------------------------------------------------------------------------
json ZRMCallQuality::buildCallDataDocument(uint64_t reportTimeMs) {
  const CallQualityCondition& c = condition;
  json cond = {{"appid", c.appId},
               {"sessionid", c.sessionId},
               {"session_start_time", c.sessionStartTime},
               {"session_end_time", c.sessionEndTime},
               {"phone_name", c.phoneName},
               {"app_version", c.appVersion},
               {"phone_version", c.phoneVersion},
               {"countrycode", c.countryCode},
               {"sdk_version", c.sdkVersion},
               {"network", c.network},
               {"audio_coding", c.audioCoding},
               {"video_coding", c.videoCoding},
               {"platform", c.platform},
               {"uid", c.uid},
               {"screen_size", c.screenSize},
               {"denoise_level", static_cast<int64_t>(c.denoiseLevel)},
               {"os", static_cast<int64_t>(c.os)}};
  for (size_t i = 0; i < c.gpus.size() && i < 3; ++i) cond["gpu" + std::to_string(i + 1)] = c.gpus[i];
  if (!c.relayList.empty()) cond["relay_list"] = c.relayList;

  json coreDoc = {
      {"join_session", {{"cost_time", static_cast<int64_t>(core.joinCostTime)}, {"success", core.joinSuccess}}},
      {"first_request_video",
       {{"cost_time", static_cast<int64_t>(core.firstRequestVideoCostTime)},
        {"success", static_cast<int64_t>(core.firstRequestVideoSuccesses)},
        {"request", static_cast<int64_t>(core.firstRequestVideoRequests)}}},
      {"audio_caton_rate", statsObject(core.audioCatonRate)},
      {"video_caton_rate", statsObject(core.videoCatonRate)},
      {"traffic",
       {{"in", {{"average", core.trafficInAverage}, {"total", core.trafficInTotal}, {"max", core.trafficInMax}}},
        {"out", {{"average", core.trafficOutAverage}, {"total", core.trafficOutTotal}, {"max", core.trafficOutMax}}},
        {"p2pin", {{"total", core.p2pIn}}},
        {"p2pforwardout", {{"total", core.p2pForwardOut}}}}}};
  json quality = {{"total", statsObject(core.networkQualityTotal)}};
  if (!core.networkQualityHistory.empty()) {
    json sub = json::array();
    for (const auto& q : core.networkQualityHistory)
      sub.push_back({{"average", q.average}, {"min", q.min}, {"max", q.max}});
    quality["sub"] = std::move(sub);
  }
  coreDoc["network_quality"] = std::move(quality);

  const CallQualityImportant& im = important;
  json ratio80 = 0;
  if (im.cpuOver80Count != 0) {
    // Samples over 80 % per millisecond of the call, in percent.
    const int64_t span = c.sessionEndTime - c.sessionStartTime;
    ratio80 = span > 0 ? static_cast<double>(im.cpuOver80Count) * 100 / static_cast<double>(span) : 0.0;
  }
  json imp = {
      {"network_quality",
       {{"in",
         {{"lost_package_rate", statsObject(im.inLossRate)},
          {"rtt", statsObject(im.inRtt)},
          {"bandwidth", statsObject(im.inBandwidth)}}},
        {"out",
         {{"lost_package_rate", statsObject(im.outLossRate)},
          {"rtt", statsObject(im.outRtt)},
          {"bandwidth", statsObject(im.outBandwidth)}}}}},
      {"audio_caton_duration", tripleGroup(im.audioCatonDuration)},
      {"video_caton_duration", tripleGroup(im.videoCatonDuration)},
      {"audio_output", {{"bit_rate", statsObject(im.audioOutputBitRate)}}},
      {"video_output",
       {{"thumb", videoOutput(im.videoThumbFrameRate, im.videoThumbBitRate, im.videoThumbSizeMin, im.videoThumbSizeMax)},
        {"main", videoOutput(im.videoMainFrameRate, im.videoMainBitRate, im.videoMainSizeMin, im.videoMainSizeMax)}}},
      {"send_redundant_rate", im.sendRedundantRate},
      {"jitter_state", tripleGroup(im.jitterState)},
      {"audio_caton_interval", tripleGroup(im.audioCatonInterval)},
      {"video_caton_interval", tripleGroup(im.videoCatonInterval)},
      {"jitter_buffer_loss_rate", tripleGroup(im.jitterBufferLossRate)},
      {"video_skip_frame_rate", tripleGroup(im.videoSkipFrameRate)},
      {"video_decode_cost_time", tripleGroup(im.videoDecodeCostTime)},
      {"video_encode_cost_time",
       {{"thumb", statsObject(im.videoEncodeCostTimeThumb)}, {"main", statsObject(im.videoEncodeCostTimeMain)}}},
      {"cpu_usage", {{"total", statsObject(im.cpuTotal)}, {"total_self", statsObject(im.cpuSelf)}, {"ratio_80", ratio80}}}};

  json detail = json::array();
  for (auto& [id, in] : inputRecords) {
    auto recv = important.receiveRecords.find(id);
    auto audio = audioCatons.find(id);
    auto video = videoCatons.find(id);
    if (recv == important.receiveRecords.end() || audio == audioCatons.end() || video == videoCatons.end()) continue;
    summarise(audio->second.durations, in.audioCatonDuration);
    summarise(video->second.durations, in.videoCatonDuration);
    summarise(recv->second.jitterStates, in.jitterState);
    detail.push_back({{"uid", id},
                      {"audio_caton_duration", statsObject(in.audioCatonDuration)},
                      {"video_caton_duration", statsObject(in.videoCatonDuration)},
                      {"audio_in", {{"bit_rate", statsObject(in.audioInBitRate)}}},
                      {"video_in",
                       {{"main",
                         {{"frame_rate", statsObject(in.videoInFrameRate)},
                          {"bit_rate", statsObject(in.videoInBitRate)},
                          {"size", {{"min", in.sizeMin}, {"max", in.sizeMax}}}}}}},
                      {"audio_caton_rate_float", audio->second.rate},
                      {"video_caton_rate_float", video->second.rate},
                      {"jitter_state", statsObject(in.jitterState)}});
  }

  json doc = {{"condition", std::move(cond)},
              {"report_time", reportTimeMs},
              {"core", std::move(coreDoc)},
              {"important", std::move(imp)}};
  if (!detail.empty()) doc["detail"] = std::move(detail);
  return doc;
}

void ZRMCallQuality::resetCallData() {
  condition = CallQualityCondition();
  core = CallQualityCore();
  important = CallQualityImportant();
  inputRecords.clear();
  for (HXMetrixItemHistoryAccumulator* acc :
       {&audioCatonRates, &videoCatonRates, &outBandwidths, &inBandwidths, &outRtts, &inRtts, &outLossRates,
        &inLossRates, &aggMin, &aggMax, &aggAverage, &aggMedian, &cpuTotals, &cpuSelfs, &networkQualityWindow,
        &networkQualityAll})
    acc->clean();
  knownMembers.clear();
  audioCatons.clear();
  videoCatons.clear();
}

// ---------------------------------------------------------------------------
// Delivery
// ---------------------------------------------------------------------------
void ZRMCallQuality::reportCallData(std::shared_ptr<ZRMHttpApi> api, ZRMAccount account) {
  auto self = shared_from_this();
  ZRMDispatch::sharedInst.asyncOnQueue(queue, [self] { self->calCallData(); });
  ZRMDispatch::sharedInst.asyncOnQueue(queue, [self, api = std::move(api), account = std::move(account)] {
    self->reportCallDataToServer(api, account);
  });
}

void ZRMCallQuality::reportCallDataToServer(const std::shared_ptr<ZRMHttpApi>& api, const ZRMAccount& account) {
  if (condition.sessionId > 0) {
    pendingCallData.push_back(buildCallDataDocument(static_cast<uint64_t>(ZRMClock::nowMs())));
    capList(pendingCallData, "call data");
  }
  // The figures are in the document now (or belong to no session): the next
  // call starts from fresh records even while this report is on its way.
  resetCallData();
  if (pendingCallData.empty() || !api) return;

  const std::vector<json> sent = pendingCallData;
  const std::string body = bodyOf(sent);
  HXLOGI("report call data:%s, size:%d", body.c_str(), static_cast<int>(body.size()));
  std::weak_ptr<ZRMCallQuality> weak = weak_from_this();
  api->reportCallData(account, body,
                      [weak, sent](std::shared_ptr<json>, int32_t status, ZRMApiBody, int32_t error) {
                        HXLOGI("status:%d, error:%d", status, error);
                        const bool drop = refusedForGood(status);
                        if (status != kAccepted && !drop) return;
                        auto self = weak.lock();
                        if (!self) return;
                        ZRMDispatch::sharedInst.asyncOnQueue(self->queue, [self, sent, drop, status] {
                          if (drop) HXLOGW("call data refused with %d, %zu documents dropped", status, sent.size());
                          removeSent(self->pendingCallData, sent);
                        });
                      });
}

void ZRMCallQuality::reportFrameDataToServer(std::shared_ptr<ZRMHttpApi> api, ZRMAccount account) {
  auto self = shared_from_this();
  ZRMDispatch::sharedInst.asyncOnQueue(queue, [self, api = std::move(api), account = std::move(account)] {
    capList(self->frameLogs, "frame data");
    if (self->frameLogs.empty() || !api) return;
    const std::vector<json> sent = self->frameLogs;
    std::weak_ptr<ZRMCallQuality> weak = self;
    api->reportFrameData(account, bodyOf(sent), [weak, sent](std::shared_ptr<json>, int32_t status, ZRMApiBody, int32_t) {
      if (status != kAccepted && !refusedForGood(status)) return;
      auto q = weak.lock();
      if (!q) return;
      ZRMDispatch::sharedInst.asyncOnQueue(q->queue, [q, sent] { removeSentFrameLogs(q->frameLogs, sent); });
    });
  });
}
