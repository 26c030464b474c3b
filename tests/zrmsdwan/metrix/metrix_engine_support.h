#pragma once
// Fixtures for the metrics engine tests: a device with scripted CPU load, a
// synthetic receive stream (per-relay sequences, send times, copies, loss),
// and access to the engine's hitchhike queue.
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "zrmsdwan/metrix/ZRMMetrix.h"
#include "zrmsdwan/platform/ZRMDeviceInfo.h"
#include "zrmsdwan/relay/ZRMRelayDetail.h"
#include "zrmsdwan/utils/ZRMClock.h"

struct ZRMMetrixTestAccess {
  static void queue(ZRMMetrix& m, std::shared_ptr<ZRMMetrixData> r) {
    std::lock_guard<std::recursive_mutex> g(m.lock);
    m.hitchhikeQueue.push_back(std::move(r));
  }
  static void setReduction(ZRMMetrix& m, int v) { m.cpuBandwidthReduction.store(v); }
  static void setDownBandwidth(ZRMMetrix& m, int v) { m.downBandwidth.store(v); }
  static void setLastComputeTime(ZRMMetrix& m, int64_t t) { m.lastComputeTime = t; }
  static void setLastReceiveTime(ZRMMetrix& m, int64_t t) { m.lastReceiveTime_.store(t); }
  static void setPermitBitrate(ZRMMetrix& m, int v) { m.permitBitrate_.store(v); }
  static void setRepairRate(ZRMMetrix& m, int v) { m.repairRate.store(v); }
  static void setLastChangeTime(ZRMMetrix& m, int64_t t) { m.lastChangeTime = t; }
  static void setUpBandwidth(ZRMMetrix& m, int v) { m.upBandwidth.store(v); }
  static void setDefaultBitrate(ZRMMetrix& m, int v) { m.defaultBitrate.store(v); }
  static void setTotalBitrate(ZRMMetrix& m, int v) { m.totalBitrate.store(v); }
  // Holds the repair rate at v for the next half second.
  static void holdRepairRate(ZRMMetrix& m, int v) {
    m.repairRate.store(v);
    m.lastRepairRateTime = ZRMClock::nowMs();
  }
  static void setRelayPriority(ZRMMetrix& m, int i, int v) { m.relayPriority[i] = v; }
  static int32_t othersRtt(ZRMMetrix& m) { return m.othersRtt.load(); }
  static int32_t repairLossDown(ZRMMetrix& m) { return m.repairLossDown.load(); }
  static int32_t repairLossUp(ZRMMetrix& m) { return m.repairLossUp.load(); }
  static void setRepairLossUp(ZRMMetrix& m, int v) { m.repairLossUp.store(v); }
  static void setRepairLossDown(ZRMMetrix& m, int v) { m.repairLossDown.store(v); }
  static bool receiveStalled(ZRMMetrix& m) { return m.receiveStalled.load(); }
  // The next suggestedBitrate recomputes (repair rate included).
  static void forceRecompute(ZRMMetrix& m) {
    m.lastBitrateTime = 0;
    m.lastRepairRateTime = 0;
  }
};

namespace hxtest {

// CPU usage answers taken from a script (the last value repeats).
class ScriptedDevice : public ZRMDeviceInfo {
 public:
  float cached_total_cpu_usage() override {
    std::lock_guard<std::mutex> g(m);
    if (usages.size() > 1) {
      const float v = usages.front();
      usages.pop_front();
      return v;
    }
    return usages.empty() ? 10.0f : usages.front();
  }
  int cpu_core_number() override { return cores; }
  float cached_cpu_usage() override { return 5.0f; }
  float mem_usage() override { return 64.0f * 1024 * 1024; }
  void script(std::vector<float> v) {
    std::lock_guard<std::mutex> g(m);
    usages.assign(v.begin(), v.end());
  }

  int cores = 4;

 private:
  std::mutex m;
  std::deque<float> usages{10.0f};
};

// Installs a scripted device for the scope.
struct ScopedDevice {
  ScopedDevice() { ZRMMetrix::setDeviceInfoSource(&device); }
  ~ScopedDevice() { ZRMMetrix::setDeviceInfoSource(nullptr); }
  ScriptedDevice device;
};

inline std::shared_ptr<UdpRelayInfo> relayInfoWith(int serverRelays) {
  auto info = std::make_shared<UdpRelayInfo>();
  for (int i = 0; i < serverRelays; ++i) info->srv_udp_relay_list.push_back("10.0.0." + std::to_string(i + 1) + ":9000");
  info->srv_udp_relay_cnt = serverRelays;
  return info;
}

inline std::shared_ptr<std::unordered_map<int64_t, int32_t>> participants(std::vector<int64_t> uids) {
  auto m = std::make_shared<std::unordered_map<int64_t, int32_t>>();
  int32_t order = 0;
  for (int64_t u : uids) (*m)[u] = order++;
  return m;
}

// Synthetic datagrams as the relay socket would hand them over.
class StreamGen {
 public:
  explicit StreamGen(int64_t from) : from_(from) {}

  // One datagram through relay tid with its next sequence, sent at
  // sendTime (low 16 bits of the sender's server time).
  ZRMMetrix::ReceivedUmsg next(uint8_t tid, uint16_t sendTime, uint16_t size = 1000, uint8_t type = 30) {
    ZRMMetrix::ReceivedUmsg m;
    m.type = type;
    m.tid = tid;
    m.seq = ++seq_[tid];
    m.time = sendTime;
    m.from = from_;
    m.size = size;
    return m;
  }
  // Skips n sequence numbers of a relay (lost datagrams).
  void lose(uint8_t tid, int n) { seq_[tid] = static_cast<uint16_t>(seq_[tid] + n); }
  void setSeq(uint8_t tid, uint16_t s) { seq_[tid] = s; }

 private:
  int64_t from_;
  uint16_t seq_[256] = {};
};

}  // namespace hxtest
