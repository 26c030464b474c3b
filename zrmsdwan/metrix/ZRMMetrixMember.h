#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "zrmsdwan/metrix/ZRMMetrixData.h"
#include "zrmsdwan/metrix/ZRMMetrixDelegate.h"

// What is known about one participant of a call: the metrics records it
// reported (or, for the local user, that the local engine made), kept as
// short time-ordered histories, and the figures derived from them. Every
// operation except addHitchhikeCount takes the member's recursive lock; the
// engine may hold its own lock while calling in, never the other way round.
class ZRMMetrixMember {
 public:
  static constexpr size_t kMaxDowns = 300;
  static constexpr size_t kMaxUps = 300;
  static constexpr size_t kMaxRTTs = 100;
  static constexpr size_t kMaxRelayPerformances = 300;
  static constexpr size_t kMaxNacks = 100;
  static constexpr int kRelays = 16;
  static constexpr int kNoDelay = 32767;

  using RelayRtts = std::array<int16_t, kRelays>;
  using RelayDelays = std::array<int, kRelays>;

  static std::shared_ptr<ZRMMetrixMember> create();
  virtual ~ZRMMetrixMember();

  // Storing.
  void reportDataDown(const std::shared_ptr<ZRMMetrixDataDown>& d);
  void reportDataUp(const std::shared_ptr<ZRMMetrixDataUp>& d);
  void reportDataRTT(const std::shared_ptr<ZRMMetrixDataRTT>& d);
  void reportDataRelayPerformance(const std::shared_ptr<ZRMMetrixDataRelayPerformance>& d);
  void reportDataNack(const std::shared_ptr<ZRMMetrixDataNack>& d);
  void reportDataUILayout(const std::shared_ptr<ZRMMetrixDataUILayout>& d);
  void reportDataUILayoutExtra(const shared_const_buffer& block);
  void addHitchhikeCount(int used, int offered);

  // Reading.
  RelayRtts RTT();
  int avgRTT();
  RelayRtts relayRttsFromUps();
  int bandwidthDown();
  int jitterCount();
  int bandwidthUp();
  int realBandwidthDown();
  int lossDown();
  int relayLossDown(int relay);
  int lossUp();
  int shortLossUp();
  int relayLossUp(int relay);
  std::optional<RelayDelays> relayDelays();
  int nackSentCount();
  int nackReceivedCount();
  int recentNackResent(int& resentBytes);
  std::shared_ptr<ZRMMetrixDataUILayout> uiLayout();
  std::shared_ptr<HXMemberUIOfMeInfo> uiOfMeInfo(int64_t localUid);
  std::string printMetrix(int count);
  std::string printLayout(int count);

  // Set by the engine.
  void setUid(int64_t u) { uid.store(u); }
  int64_t getUid() const { return uid.load(); }
  void setDelegate(std::weak_ptr<ZRMMetrixDelegate> d);

  // View figures, written and read by the engine's suggestions.
  void setViewFigures(int factor, int count, float ratio, int area);
  void setMeanShare(float s);
  int getBigViewFactor();
  int getBigViewCount();
  float getMaxSizeRatio();
  int getMaxArea();
  float getMeanShare();

  // History sizes, for inspection.
  size_t downCount();
  size_t upCount();
  size_t rttCount();
  size_t relayPerformanceCount();
  size_t nackCount();

 private:
  ZRMMetrixMember() = default;
  int lossUpWithin(int64_t maxAge, int64_t stopAge, int relay);
  int damp(int bw);

  std::weak_ptr<ZRMMetrixDelegate> delegate;
  int bigViewFactor = 1;
  int bigViewCount = 0;
  float maxSizeRatio = 0;
  int maxArea = 0;
  float meanShare = 0;
  std::deque<std::shared_ptr<ZRMMetrixDataDown>> dataDowns;
  std::deque<std::shared_ptr<ZRMMetrixDataUp>> dataUps;
  std::deque<std::shared_ptr<ZRMMetrixDataRTT>> dataRTTs;
  std::deque<std::shared_ptr<ZRMMetrixDataRelayPerformance>> dataRelayPerformances;
  std::deque<std::shared_ptr<ZRMMetrixDataNack>> dataNacks;
  std::shared_ptr<ZRMMetrixDataUILayout> dataUILayout;
  std::atomic<int> hitchhikeUsed{0};
  std::atomic<int> hitchhikeOffered{0};
  uint64_t uiOfMeHash = 0;
  std::shared_ptr<HXMemberUIOfMeInfo> uiOfMeCache;
  std::atomic<int64_t> uid{0};
  std::recursive_mutex lock;
};
