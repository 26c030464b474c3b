#pragma once
// What this client knows of one call participant for peer-to-peer paths:
// the addresses the relays reported, the state of the direct path, its relay
// offer, and, while this client relays for it, what it forwards and samples.
//
// The P2P part owns the records and changes them under its p2pLock. The
// fields other threads read without that lock (the relay socket's choice and
// sends, the heartbeat) are atomic, and p2pChannel is loaded and stored
// atomically through channel() / setChannel().
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

class VirtualChannel;
class ZRMUdpMessage;
class ZRMMetrixDataUp;

struct ZRMParticipantDetail {
  ZRMParticipantDetail();

  uint64_t uid = 0;
  // Channel on which the participant was reached directly; set when the path
  // is confirmed. Use channel() / setChannel() from other threads.
  std::shared_ptr<VirtualChannel> p2pChannel;
  // Outer address text ("ip:port") as each relay (by relay index) saw it.
  std::map<uint32_t, std::string> outerIps;
  int32_t isSymmetric = 0;
  int32_t canPortDetect = 0;
  uint16_t nextDetectPort = 0;
  uint16_t portDetectStart = 0;
  uint16_t portDetectRounds = 10;
  std::string innerIp;
  std::string outerAddress;
  int32_t turnSeq = 0;
  std::atomic<bool> p2pSuccess{false};
  int32_t probeReceivedCount = 0;
  // Its probes carried a nonce: its ACKs must carry ours (under p2pLock).
  bool sentNonce = false;
  std::atomic<int64_t> lastReceiveTime{0};
  // Last media datagram (type 20 and up) received on the path.
  std::atomic<int64_t> lastMediaTime{0};
  std::atomic<int32_t> relayRatio{0};
  std::atomic<uint16_t> forwardSeq{0};
  std::shared_ptr<ZRMUdpMessage> heldMessage;
  int64_t heldTime = 0;
  uint16_t heldMessageTime = 0;
  std::unordered_set<uint64_t> mainVideoSenders;
  std::unordered_set<uint64_t> thumbVideoSenders;
  std::unordered_map<uint64_t, uint8_t> layoutFlags;
  std::atomic<bool> isP2pRelay{false};
  std::atomic<uint16_t> relaySendSeq{0};
  int64_t createTime = 0;
  std::shared_ptr<ZRMMetrixDataUp> pendingUpRecord;

  // Uplink sampler: one window of the participant's datagrams that reach this
  // client as its P2P relay.
  uint16_t upHighSeq = 0;
  uint16_t upLowSeq = 0;
  int32_t upCount = 0;
  uint8_t upTid = 0;
  int64_t lastUpReportTime = 0;

  // A path that carried media and then fell silent for this long is taken
  // for dead: the relay choice passes it over until datagrams arrive on it
  // again. An idle path is left to the 30 s rule.
  static constexpr int64_t kMediaSilenceMs = 2000;
  bool mediaStalled(int64_t nowMs) const {
    const int64_t media = lastMediaTime.load(std::memory_order_relaxed);
    const int64_t last = lastReceiveTime.load(std::memory_order_relaxed);
    return media > 0 && last - media <= kMediaSilenceMs && nowMs - last > kMediaSilenceMs;
  }

  // A relay path that took this many datagrams over this long with nothing
  // coming back on it (no forwarded media, no uplink report, no heartbeat)
  // is taken for dead as well, also when the participant sends no media of
  // its own: a relay returns an uplink report every second or sooner while
  // it forwards.
  static constexpr int64_t kAnswerSilenceMs = 2000;
  static constexpr int32_t kUnansweredSends = 40;
  std::atomic<int64_t> unansweredSince{0};
  std::atomic<int32_t> unansweredSends{0};
  void noteSent(int64_t nowMs) {
    if (unansweredSends.fetch_add(1, std::memory_order_relaxed) == 0) {
      unansweredSince.store(nowMs, std::memory_order_relaxed);
    }
  }
  void noteHeard() {
    unansweredSends.store(0, std::memory_order_relaxed);
    unansweredSince.store(0, std::memory_order_relaxed);
  }
  bool unanswered(int64_t nowMs) const {
    const int64_t since = unansweredSince.load(std::memory_order_relaxed);
    return unansweredSends.load(std::memory_order_relaxed) >= kUnansweredSends && since > 0 &&
           nowMs - since > kAnswerSilenceMs;
  }

  std::shared_ptr<VirtualChannel> channel() const { return std::atomic_load(&p2pChannel); }
  void setChannel(std::shared_ptr<VirtualChannel> ch) { std::atomic_store(&p2pChannel, std::move(ch)); }

  // From outerIps: symmetric NAT (a different outer address towards each
  // relay) and predictable ports (three ports in a row less than 16 apart on
  // one outer IP). Returns 0.
  int analyseOuterIpFromRelay();
  // Counts one forwarded datagram; returns an Up record when one is due.
  std::shared_ptr<ZRMMetrixDataUp> sampleUpRecord(const std::shared_ptr<ZRMUdpMessage>& msg);
  // Direct path back to "known": not confirmed, no probes counted, no relay
  // offer, port detection from the start.
  void resetPathState();
};
