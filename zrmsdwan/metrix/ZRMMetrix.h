#pragma once
// The quality-metrics engine of one media transport session: watches every
// received datagram and evaluates them in batches, counts the bytes sent,
// keeps one member per participant, exchanges metrics records with the
// peers (hitchhiking on audio groups and in the umsg extra block), checks the
// device load, and answers the session's questions.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "zrmsdwan/metrix/ZRMMetrixData.h"
#include "zrmsdwan/metrix/ZRMMetrixDelegate.h"
#include "zrmsdwan/metrix/ZRMMetrixMember.h"
#include "zrmsdwan/utils/shared_const_buffer.h"

class ZRMUdpMessage;
class ZRMDeviceInfo;
struct UdpRelayInfo;

class ZRMMetrix : public std::enable_shared_from_this<ZRMMetrix> {
 public:
  static constexpr int kRelays = 16;
  static constexpr int kWindow = 1000;
  static constexpr int kLossBands = 100;

  // One received datagram of the receive window.
  struct ReceivedRecord {
    uint8_t paired = 0;
    uint8_t tid = 0;
    uint16_t tseq = 0;
    uint16_t size = 0;  // umsgSize + 28
    int64_t receiveTime = 0;
    int64_t fromUid = 0;
    uint16_t sendTime = 0;
  };

  // The fields of a datagram that the engine reads.
  struct ReceivedUmsg {
    uint8_t type = 0;
    uint8_t tid = 0;
    uint16_t seq = 0;
    uint16_t time = 0;
    int64_t from = 0;
    uint16_t size = 0;  // umsgSize + 28
    shared_const_buffer extra;
  };

  // Entry i of a loss table: rates from 200 i to 200 i + 199 kbit/s.
  struct LossBucket {
    int32_t loss = 0;
    int32_t weight = 0;
    int64_t updateTime = 0;
  };
  using LossTable = std::array<LossBucket, kLossBands>;
  using ActiveParticipants = std::shared_ptr<std::unordered_map<int64_t, int32_t>>;

  static std::shared_ptr<ZRMMetrix> create(std::shared_ptr<UdpRelayInfo> relayInfo, int64_t ownUid);
  virtual ~ZRMMetrix();

  // --- wiring ---------------------------------------------------------------
  void setDelegate(std::weak_ptr<ZRMMetrixDelegate> d);
  std::weak_ptr<ZRMMetrixDelegate> getDelegate();
  void setActiveParticipants(ActiveParticipants participants);
  void markReachabilityChanged();
  // Written by the session without further ceremony.
  std::atomic<int32_t> bandwidthUpperLimit{10000};
  std::atomic<int32_t> videoMaxAverageBitrate{0};

  // --- receiving ------------------------------------------------------------
  // Every datagram the relay socket receives. Posts the receive task to
  // SerialQ and walks the extra block on the calling thread.
  void processReceivedUmsg(const std::shared_ptr<ZRMUdpMessage>& msg);
  void processReceived(const ReceivedUmsg& m);
  // Metrics records carried behind the frames of an audio group.
  void putHitchhikeData(const uint8_t* data, size_t length, int64_t sender);
  // The receive task itself (runs on SerialQ): records the datagram and
  // evaluates the window when due.
  void receiveTask(int64_t t, const ReceivedUmsg& m);

  // --- sending --------------------------------------------------------------
  void countSentUmsg(const std::shared_ptr<ZRMUdpMessage>& msg);
  void countSent(uint8_t type, uint16_t time, uint16_t size);
  shared_const_buffer getHitchhikeDataOfLength(int32_t budget);
  void reportNackSent(uint16_t frameSeq, uint8_t tries, int64_t peer);
  void reportNackReceived(uint16_t frameSeq, uint8_t tries, int64_t peer, int32_t resentBytes);
  void reportUILayout(const std::shared_ptr<ZRMMetrixDataUILayout>& layout);

  // --- questions ------------------------------------------------------------
  std::shared_ptr<ZRMMetrixMember> getMember(int64_t uid);
  bool isDeviceHighLoad() const { return highLoad.load(); }
  int32_t avgRTT();
  int32_t bandwidthDown();
  int32_t bandwidthUp();
  int32_t jitterCount();
  int32_t recentLossDown();
  int32_t recentLossUp();
  int32_t lossRateDown() const { return repairLossDown.load(); }
  // Uplink loss percentage and the other members' mean RTT as the last
  // repair-rate computation left them (RTT -1 when there is none).
  int32_t lossRateUp() const { return repairLossUp.load(); }
  int32_t averageRTTOfOthers() const { return othersRtt.load(); }
  int64_t lastReceiveTime() const { return lastReceiveTime_.load(); }
  bool isReceiveStalled() const { return receiveStalled.load(); }
  // The relay socket moves the last receive time forward when it restarts a
  // silent socket, so that the next restart needs another full stall.
  void setLastReceiveTime(int64_t t) { lastReceiveTime_.store(t); }
  bool isNetworkLost();
  int32_t sentBytesLastSecond();
  float realAndPermitRatio();
  void printLog();

  // --- window evaluation ----------------------------------------------------
  void computeMetrix(int64_t t);
  // Capacity in kbit/s from a loss-against-rate table (0 = no estimate);
  // ages the table it is given.
  int32_t estimateCapacity(LossTable& table);
  static float lossSlope(const LossTable& table, int from, int to);
  void updateLossBucket(LossTable& table, int band, int value);

  // --- suggestions ------------------------------------------------------------
  // Main video bitrate (kbit/s); recomputed at most every 500 ms together with
  // the total, thumbnail and audio bitrates and the permitted bitrate.
  int32_t suggestedBitrate();
  int32_t suggestedThumbBitrate() const { return thumbBitrate.load(); }
  int32_t suggestedAudioBitrate() const { return audioBitrate.load(); }
  int32_t permitBitrate() const { return permitBitrate_.load(); }
  // FEC repair rate in percent (0..90), recomputed at most every 500 ms.
  int32_t suggestedRepairRate();
  int32_t repairRateExcess() const { return repairRateExcess_.load(); }
  // Recomputes the relay priorities at most every 1000 ms.
  void suggestedRelayPriority();
  // Priorities of the server relays, in relay-table order.
  std::vector<int32_t> relayPriorities();
  // Copies the priorities of the whole relay table (server relays, then the
  // P2P slots) into out, at most n of them; returns how many were copied.
  // Allocates nothing.
  size_t copyRelayPriorities(int32_t* out, size_t n);
  int32_t priorLevel() const { return priorLevel_.load(); }
  std::string getRelayPriorityText();
  int32_t setCallType(int32_t callType);
  // Which stream of the local user the owner of `layout` should receive:
  // 0 normal, 1 thumbnail, 4 thumbnail at a low share, 2 none. `bandwidth`
  // comes back as the share of that participant's downlink we may use.
  int selectStreamByBandwidthAndVideoSize(const std::shared_ptr<ZRMMetrixDataUILayout>& layout, int64_t uid,
                                          int32_t& bandwidth, const std::shared_ptr<HXMemberUIOfMeInfo>& info,
                                          int64_t me, int active);
  void refreshUiAsBigViewFactor();
  int32_t totalBitrateValue() const { return totalBitrate.load(); }
  int32_t upBandwidthEstimate() const { return upBandwidth.load(); }
  static bool isServiceUid(int64_t uid);

  // --- device load ----------------------------------------------------------
  // One load check; the engine runs it every 2000 ms on SharedQ.
  void checkDeviceLoad();
  // Where CPU usage, core count and memory are read (null: the device's own).
  static void setDeviceInfoSource(ZRMDeviceInfo* info);
  // The device the engine reads (the one set above, else the system's).
  static ZRMDeviceInfo& currentDeviceInfo();

  // --- state, for the session's logs and for tests ----------------------------
  int windowRecordCount() const { return recordCount; }
  const ReceivedRecord& windowRecord(int i) const { return records[i]; }
  int32_t downBandwidthEstimate() const { return downBandwidth.load(); }
  int32_t downCapacityEstimate() const { return downCapacity.load(); }
  int32_t cpuReduction() const { return cpuBandwidthReduction.load(); }
  size_t hitchhikeQueueSize();
  std::vector<int32_t> hitchhikeQueueTypes();
  LossTable downLossTableCopy() const { return downLossTable; }
  LossTable upLossTableCopy();
  std::shared_ptr<ZRMMetrixMember> getOwnMember() const { return ownMember; }
  size_t memberCount();
  // The relay-table size, at most 16.
  int relayTableSize();
  int serverRelayCount();

 private:
  friend struct ZRMMetrixTestAccess;  // defined by the tests only
  ZRMMetrix(std::shared_ptr<UdpRelayInfo> relayInfo, int64_t ownUid);
  void walkExtra(const ReceivedUmsg& m);
  void storeUp(const std::shared_ptr<ZRMMetrixDataUp>& up);
  void queueFront(const std::shared_ptr<ZRMMetrixData>& rec);
  void scheduleLoadCheck();
  int activeCount();

  std::weak_ptr<ZRMMetrixDelegate> delegate;
  std::shared_ptr<UdpRelayInfo> relayInfo;
  const int64_t ownUid;

  std::array<int32_t, 10> sendSlots{};
  int32_t sendSlotIndex = 0;
  int32_t sendSlotBytes = 0;

  // The receive window: touched only by the receive task on SerialQ.
  std::array<ReceivedRecord, kWindow> records{};
  int recordCount = 0;
  std::atomic<int64_t> lastReceiveTime_{0};
  int64_t lastComputeTime = 0;
  std::vector<std::shared_ptr<ZRMMetrixData>> hitchhikeQueue;

 private:
  // Suggestion state; the suggestions read and write it under `lock`, the
  // getters read single values.
  std::atomic<int32_t> repairRate{0};
  std::atomic<int32_t> repairRateExcess_{0};
  std::atomic<int32_t> totalBitrate{800};
  std::atomic<int32_t> mainBitrate{700};
  std::atomic<int32_t> thumbBitrate{40};
  std::atomic<int32_t> audioBitrate{40};
  std::atomic<int32_t> permitBitrate_{1000};
  std::array<int32_t, kRelays> relayPriority{};
  std::atomic<int32_t> priorLevel_{0};
  std::atomic<int32_t> downBandwidth{800};
  std::atomic<int32_t> upBandwidth{800};
  int32_t smoothedRtt = 0;
  std::atomic<int32_t> defaultBitrate{800};
  int32_t printCount = 0;
  std::atomic<int32_t> repairLossUp{0};
  std::atomic<int32_t> repairLossDown{0};
  std::atomic<int32_t> ownRtt{0};
  std::atomic<int32_t> othersRtt{0};
  std::string relayPriorityText;
  std::atomic<int32_t> upCapacity{0};
  std::atomic<int32_t> downCapacity{0};
  LossTable downLossTable{};
  LossTable upLossTable{};
  std::atomic<int32_t> cpuUsage{0};
  int32_t memoryMB = 0;
  int32_t loadChecks = 0;
  int32_t overloadCount = 0;
  int32_t lowloadCount = 0;
  std::atomic<int32_t> cpuBandwidthReduction{0};
  std::atomic<bool> highLoad{false};
  std::shared_ptr<ZRMMetrixMember> ownMember;
  std::shared_ptr<ZRMMetrixDataDown> lastDownRecord;
  int64_t lastChangeTime = 0;
  std::unordered_map<int64_t, std::shared_ptr<ZRMMetrixMember>> members;
  std::recursive_mutex lock;
  ActiveParticipants activeParticipants;
  int64_t lastRepairRateTime = 0;
  int64_t lastRelayPriorityTime = 0;
  int64_t lastBitrateTime = 0;
  int64_t lastRttTime = 0;
  std::atomic<bool> receiveStalled{false};
};
