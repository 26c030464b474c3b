#pragma once
// Quality figures of one client's calls: stutter of every remote sender's
// audio and video, bit rates, frame rates and sizes, jitter-buffer figures,
// codec cost, network samples, traffic, CPU load and join timing.
//
// The object measures nothing itself; the media paths and the call manager
// hand it figures from any thread. Every update is copied into a task on the
// object's own serial queue, so the records below are only touched by one
// task at a time. Readers (the end-of-call report, tests) must run on
// `queue` too:
//
//   auto q = std::make_shared<ZRMCallQuality>();
//   q->reportAudioCatonDuration(uid, 20, 2);          // returns at once
//   ZRMDispatch::sharedInst.asyncOnQueue(q->queue, [q] { use(q->audioCatons); });
//
// Each posted task holds a shared reference to the object, so it must be
// owned by a shared_ptr before the first posting call.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "zrmsdwan/login/ZRMAccount.h"
#include "zrmsdwan/metrix/HXMetrixItemHistoryAccumulator.h"
#include "zrmsdwan/platform/ZRMDeviceInfo.h"
#include "zrmsdwan/utils/ZRMDispatch.h"
#include "zrmsdwan/utils/hx_export.h"

// Summary of one series of samples.
struct HX_EXPORT CallQualityStats {
  double median = 0;
  double average = 0;
  double min = 0;
  double max = 0;
  int32_t count = 0;
  double sum = 0;
  // True while no direct sample was added (read for the network figures).
  bool unset = true;
};

// Kinds of audio output units reported by the receive session.
enum ZRMAudioCatonType : int {
  kAudioCatonDecoded = 1,
  kAudioCatonConcealed = 2,
  kAudioCatonSilenceNotPlayed = 3,
  kAudioCatonSilenceWaiting = 4,
};

// Stutter record of one remote sender (one map for audio, one for video).
struct HX_EXPORT CatonRecord {
  int32_t count = 0;            // audio: gap reports in the current episode
  int32_t volume = 0;           // audio: smoothed volume at the last played frame
  int64_t pendingDuration = 0;  // audio: duration of the current gap episode
  int64_t totalDuration = 0;
  int64_t sessionBegin = 0;  // start of the open span, 0 when none
  int64_t sessionTotal = 0;
  bool valid = true;  // false once the sender left the call
  double rate = 0;    // filled by the report
  int64_t lastStutterTime = 0;
  std::vector<double> durations;
  std::vector<double> intervals;
};

struct HX_EXPORT ReceiveQualityRecord {
  bool valid = true;
  std::vector<double> jitterStates;
  std::vector<double> jitterBufferLossRates;
  std::vector<double> skipFrameRates;
  CallQualityStats decodeCostTime;
};

struct HX_EXPORT SenderInputRecord {
  CallQualityStats audioCatonDuration;
  CallQualityStats videoCatonDuration;
  CallQualityStats audioInBitRate;
  CallQualityStats videoInBitRate;
  CallQualityStats videoInFrameRate;
  CallQualityStats jitterState;
  std::string sizeMax;
  std::string sizeMin;
  bool valid = true;
};

struct HX_EXPORT FirstVideoRequestRecord {
  int32_t costTime = 0;
  int32_t requests = 0;
  int32_t successes = 0;
  int64_t requestTime = 0;
  bool open = false;
};

struct HX_EXPORT NetworkQualityTriple {
  double min = 0;
  double average = 0;
  double max = 0;
};

// Per-sender figures aggregated over all senders: the median, average,
// minimum and maximum of each sender's own series.
struct HX_EXPORT CallQualityAggregate {
  CallQualityStats median;
  CallQualityStats average;
  CallQualityStats min;
  CallQualityStats max;
};

struct HX_EXPORT CallQualityCondition {
  std::string appId, phoneName, appVersion, phoneVersion, audioCoding, videoCoding, network, platform, sdkVersion,
      uid, countryCode, screenSize;
  int32_t os = 0;
  int32_t denoiseLevel = 0;
  int64_t sessionId = 0;
  int64_t sessionStartTime = 0;
  int64_t sessionEndTime = 0;
  std::vector<std::string> relayList;
  std::vector<std::string> gpus;
};

struct HX_EXPORT CallQualityCore {
  int64_t joinStartTime = 0;
  int32_t joinCostTime = 0;
  bool joinSuccess = false;
  std::map<int64_t, FirstVideoRequestRecord> firstVideoRequests;
  int32_t firstRequestVideoCostTime = 0;
  int32_t firstRequestVideoRequests = 0;
  int32_t firstRequestVideoSuccesses = 0;
  CallQualityStats audioCatonRate;
  CallQualityStats videoCatonRate;
  int64_t trafficInAverage = -1, trafficInTotal = -1, trafficInMax = -1;
  int64_t trafficOutAverage = -1, trafficOutTotal = -1, trafficOutMax = -1;
  int64_t p2pIn = 0;
  int64_t p2pForwardOut = 0;
  std::vector<NetworkQualityTriple> networkQualityHistory;
  CallQualityStats networkQualityTotal;
};

struct HX_EXPORT CallQualityImportant {
  CallQualityStats outLossRate, inLossRate, outRtt, inRtt, outBandwidth, inBandwidth;
  CallQualityAggregate audioCatonDuration, videoCatonDuration, jitterState, audioCatonInterval, videoCatonInterval,
      jitterBufferLossRate, videoSkipFrameRate, videoDecodeCostTime;
  CallQualityStats audioOutputBitRate, videoMainBitRate, videoMainFrameRate, videoThumbBitRate, videoThumbFrameRate,
      videoEncodeCostTimeMain, videoEncodeCostTimeThumb, cpuTotal, cpuSelf;
  std::string videoMainSizeMax, videoMainSizeMin, videoThumbSizeMax, videoThumbSizeMin;
  double sendRedundantRate = 0;
  int64_t cpuOver80Count = 0;
  std::map<int64_t, ReceiveQualityRecord> receiveRecords;
};

class ZRMHttpApi;

class HX_EXPORT ZRMCallQuality : public std::enable_shared_from_this<ZRMCallQuality> {
 public:
  ZRMCallQuality();
  // Uses the given device-information source instead of a fresh one (the
  // CPU sampler and the session description read it).
  explicit ZRMCallQuality(std::unique_ptr<ZRMDeviceInfo> deviceInfo);
  ~ZRMCallQuality();
  ZRMCallQuality(const ZRMCallQuality&) = delete;
  ZRMCallQuality& operator=(const ZRMCallQuality&) = delete;

  // --- call lifecycle (call manager) --------------------------------------
  void startSession(const std::string& appId, const std::string& countryCode, int64_t uid, int networkType);
  void markJoinSessionStart();
  void setSessionId(int64_t sessionId);
  void markJoinSessionEnd();
  // Starts the once-a-second CPU sampler; it runs until stop().
  void startCpuMonitor();
  void setVideoCoding(int codecCategory, const std::vector<std::string>& relays);
  void invalidateVideoCatonParam(std::shared_ptr<const std::set<int64_t>> members, int64_t ownUid);
  void addCallStatusSample(int outBandwidth, int inBandwidth, int outRtt, int inRtt, int outLossRate, int inLossRate);
  void addNetworkQuality(int score);
  void setDenoiseLevel(int level);
  void reportSessionEndTime();
  void markJoinSessionSuccess();
  void setP2PTraffic(int64_t p2pIn, int64_t p2pForwardOut);
  void setTraffic(int64_t inAverage, int64_t inMax, int64_t inTotal, int64_t outAverage, int64_t outMax,
                  int64_t outTotal);
  void stop();

  // --- audio paths --------------------------------------------------------
  // type: ZRMAudioCatonType.
  void reportAudioCatonDuration(int64_t sender, int64_t durationMs, int type);
  void audioFramePlayed(int64_t sender, int volume);
  void addAudioPlayTime(int64_t sender, int64_t ms);
  void addJitterState(int targetLength, int64_t sender);
  void addJitterBufferLossRate(int lossRate, int64_t sender);
  void reportAudioLog(int64_t sender, const std::string& log);
  void setAudioInputStats(int64_t sender, const CallQualityStats& bitRate);
  void setAudioOutputStats(const CallQualityStats& bitRate);

  // --- video paths --------------------------------------------------------
  void reportVideoCatonDuration(int64_t sender, int64_t durationMs);
  void markFirstVideoFrame(int64_t sender);
  void reportVideoLog(int64_t sender, const std::string& log);
  void updateVideoInputSize(int64_t sender, int width, int height);
  void addVideoSkipFrameRate(int skipped, int decoded, int64_t sender);
  void setVideoInputStats(int64_t sender, const CallQualityStats& frameRate, const CallQualityStats& bitRate);
  void setVideoDecodeStats(int64_t sender, const CallQualityStats& decodeCost);
  void updateVideoOutputSize(int width, int height, bool thumb);
  void setVideoOutputStats(const CallQualityStats& frameRate, const CallQualityStats& bitRate, bool thumb);
  void setVideoEncodeCostTime(const CallQualityStats& encodeCost, bool thumb);

  // --- end-of-call report (ZRMCallQualityReport.cpp) ------------------------
  // Both post to `queue` after every figure posted before them. The call
  // data goes out with every document the server has not accepted yet; the
  // records are reset once the call's document is built.
  void reportCallData(std::shared_ptr<ZRMHttpApi> api, ZRMAccount account);
  void reportFrameDataToServer(std::shared_ptr<ZRMHttpApi> api, ZRMAccount account);
  // Tasks of the report; run them on `queue` only.
  void calCallData();
  nlohmann::json buildCallDataDocument(uint64_t reportTimeMs);
  void reportCallDataToServer(const std::shared_ptr<ZRMHttpApi>& api, const ZRMAccount& account);
  // Fresh records for the next call (pending documents and frame logs stay).
  void resetCallData();
  // Documents kept for resending at most (the oldest go first).
  static constexpr size_t kMaxPendingDocuments = 10;

  // --- helpers shared with the report ---------------------------------------
  // Fills stats from the accumulator; leaves it unchanged when the
  // accumulator holds no sample. A median within +-1e-16 becomes the average.
  static void fillStats(const HXMetrixItemHistoryAccumulator& acc, CallQualityStats& stats);
  // "<w>*<h>" text kept as the largest (or smallest) of the sizes seen.
  static void updateLargestSize(std::string& stored, int width, int height);
  static void updateSmallestSize(std::string& stored, int width, int height);
  static std::string networkName(int networkType, const std::string& unchanged);
  static std::string videoCodingName(int codecCategory);

  // --- records: read and written only by tasks on `queue` --------------------
  std::map<int64_t, CatonRecord> audioCatons;
  std::map<int64_t, CatonRecord> videoCatons;
  CallQualityCondition condition;
  CallQualityCore core;
  CallQualityImportant important;
  std::map<int64_t, SenderInputRecord> inputRecords;
  int64_t frameLogSessionId = 0;

  HXMetrixItemHistoryAccumulator audioCatonRates{false, false};
  HXMetrixItemHistoryAccumulator videoCatonRates{false, false};
  HXMetrixItemHistoryAccumulator outBandwidths{false, false};
  HXMetrixItemHistoryAccumulator inBandwidths{false, false};
  HXMetrixItemHistoryAccumulator outRtts{false, false};
  HXMetrixItemHistoryAccumulator inRtts{false, false};
  HXMetrixItemHistoryAccumulator outLossRates{false, false};
  HXMetrixItemHistoryAccumulator inLossRates{false, false};
  HXMetrixItemHistoryAccumulator aggMin{false, false};
  HXMetrixItemHistoryAccumulator aggMax{false, false};
  HXMetrixItemHistoryAccumulator aggAverage{false, false};
  HXMetrixItemHistoryAccumulator aggMedian{false, false};
  HXMetrixItemHistoryAccumulator cpuTotals{false, false};
  HXMetrixItemHistoryAccumulator cpuSelfs{false, false};
  HXMetrixItemHistoryAccumulator networkQualityWindow{false, false};
  HXMetrixItemHistoryAccumulator networkQualityAll{false, false};

  std::unique_ptr<ZRMDeviceInfo> deviceInfo;
  // Where every task runs; set once in the constructor.
  const ZRMDispatch::Queue queue;
  std::vector<int64_t> knownMembers;
  std::vector<nlohmann::json> pendingCallData;
  std::vector<nlohmann::json> frameLogs;
  // Ends the CPU sampler; written by stop() on the caller's thread.
  std::atomic<bool> stopped{false};

 private:
  template <typename Fn>
  void post(Fn&& fn);
  void setVideoCatonParamInvalid(const std::set<int64_t>& members, int64_t ownUid);
  void audioCatonStep(int64_t sender, int64_t durationMs, int type);
  void addFrameLog(const char* kind, int64_t sender, const std::string& log);
  void sampleCpu();
  static void scheduleCpuSample(const std::weak_ptr<ZRMCallQuality>& weak, const ZRMDispatch::Queue& queue);
};
