#pragma once
// The datagram socket of one call's media transport. It sits on a
// ClientVirtualUdpSocket and
//   - keeps the relay table (server relays, then P2P slots when enabled);
//   - registers with every server relay and keeps the registration alive;
//   - picks a relay for every datagram or media pair by the relay priorities
//     of the session metrics, and stamps seq, tid and time;
//   - sends media in pairs, small pairs a second time through an idle relay;
//   - restarts its UDP layer when it is closed or has been silent for 5 s;
//   - consumes registration replies, drops repeated NACKs and hands the rest
//     to its delegate (the transport session).
//
// Usage: initWithRelayList; sendUmsg / changeRelay / setActiveParticipants
// from any thread; stopUdpSocket; drop the last reference.
#include <array>
#include <atomic>
#include <boost/signals2/connection.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "zrmsdwan/relay/ClientVirtualUdpSocket.h"
#include "zrmsdwan/relay/ZRMRelayChoice.h"
#include "zrmsdwan/relay/ZRMRelayDetail.h"
#include "zrmsdwan/relay/ZRMUdpMessage.h"
#include "zrmsdwan/relay/ZRMUdpSocketP2PRelayImpl.h"
#include "zrmsdwan/utils/ZRMTimer.h"
#include "zrmsdwan/utils/shared_const_buffer.h"

class ZRMMetrix;
class HXNetworkWithSrvRelayMetrix;
struct ZRMNetworkState;

// Receiver of the datagrams the socket does not consume; the transport
// session implements it.
class ZRMUdpSocketDelegate {
 public:
  virtual void receivedUmsg(std::shared_ptr<ZRMUdpMessage>& msg) = 0;
  virtual void reachabilityChanged() = 0;
  virtual ~ZRMUdpSocketDelegate() = default;
};

class ZRMUdpSocket : public AsyncUdpSocketDelegate, public std::enable_shared_from_this<ZRMUdpSocket> {
 public:
  using ActiveParticipants = std::shared_ptr<std::unordered_map<int64_t, int32_t>>;

  // Builds the relay table, subscribes to the network state, starts the UDP
  // layer and the traffic statistics.
  static std::shared_ptr<ZRMUdpSocket> initWithRelayList(std::shared_ptr<ZRMMetrix> metrix,
                                                         std::shared_ptr<UdpRelayInfo> relayInfo, uint64_t uid,
                                                         uint64_t sessionId,
                                                         std::shared_ptr<ZRMNetworkState> networkState);
  // Relay control datagrams from an address other than that relay's are
  // dropped; the line saying so is sampled (1 in 50) and counts every drop.
  static ZRMLogSampler foreignControlLog;
  // Media, NACKs and the other peer types (20 and up) are taken only from a
  // server relay of the table or a participant's confirmed direct path; the
  // line saying so is sampled (1 in 50).
  // Datagrams with a relay index beyond the table.
  static ZRMLogSampler wrongTidLog;
  static ZRMLogSampler foreignMediaLog;
  ~ZRMUdpSocket() override;
  ZRMUdpSocket(const ZRMUdpSocket&) = delete;
  ZRMUdpSocket& operator=(const ZRMUdpSocket&) = delete;

  // Sends one datagram, or holds it as the first of a media pair. Failures
  // are logged and the datagram dropped. Any thread.
  void sendUmsg(const std::shared_ptr<ZRMUdpMessage>& msg);
  // AsyncUdpSocketDelegate: every datagram the UDP layer receives.
  void receivedUmsg(std::shared_ptr<VirtualChannel> channel, std::shared_ptr<ZRMUdpMessage> msg) override;

  void changeRelay(const std::vector<std::string>& newList);
  void setActiveParticipants(const ActiveParticipants& active);
  void reachabilityChanged();
  void startUdpSocket();
  void stopUdpSocket();

  void setDelegate(std::shared_ptr<ZRMUdpSocketDelegate> d) { std::atomic_store(&delegate_, std::move(d)); }
  std::shared_ptr<ZRMUdpSocketDelegate> delegate() const { return std::atomic_load(&delegate_); }

  // --- turn registration ---
  void turnRegister(const std::shared_ptr<ZRMRelayDetail>& relay);
  void turnUnregister(const std::shared_ptr<ZRMRelayDetail>& relay);
  bool checkTurnRegister();
  void startTurnRegisterTimer();
  void timerCheckTurnRegister(const boost::system::error_code& ec, const std::shared_ptr<ZRMTimer>& timer);

  // --- relay choice ---
  std::shared_ptr<ZRMRelayDetail> selectPriorRelay(bool includeP2p);
  std::vector<std::shared_ptr<ZRMRelayDetail>> bestPriorRelays(bool includeP2p);
  std::shared_ptr<ZRMRelayDetail> selectBestPriorRelay(bool includeP2p);

  void innerSend(const std::shared_ptr<VirtualChannel>& channel, const std::shared_ptr<ZRMUdpMessage>& msg);

  // --- traffic, over the life of the statistics ---
  // Mean and largest bytes per second and total bytes received (sent); the
  // outputs stay as they were while nothing has been counted.
  void getRelayInTraffic(int64_t& avg, int64_t& max, int64_t& total);
  void getRelayOutTraffic(int64_t& avg, int64_t& max, int64_t& total);
  // Bytes forwarded for others as P2P relay, and bytes received through P2P
  // slots; -1 without P2P statistics or before the first count.
  int64_t p2pForwardOutBytes();
  int64_t p2pInBytes();

  // --- state, for the session and for tests ---
  uint64_t uid() const { return uid_; }
  uint64_t sessionId() const { return sessionId_; }
  const std::shared_ptr<UdpRelayInfo>& relayInfo() const { return relayInfo_; }
  std::shared_ptr<VirtualUdpSocket> virtualSocket() const { return std::atomic_load(&virtualSocket_); }
  std::shared_ptr<HXNetworkWithSrvRelayMetrix> networkMetrix() const { return networkMetrix_; }
  int32_t turnRegisterRound() const { return turnRegisterRound_.load(); }
  ZRMUdpSocketP2PRelayImpl& p2pRelay() { return *p2pRelay_; }
  ActiveParticipants activeParticipants() const { return std::atomic_load(&activeParticipants_); }
  const std::shared_ptr<ZRMMetrix>& metrix() const { return metrix_; }
  std::string innerIp() const;

  // Time the held first datagram of a media pair may wait for its partner
  // before it is sent alone.
  static constexpr int64_t kPendingFlushMs = 40;
  // Test seam: another wait for the held datagram (<= 0 restores the default).
  static void setPendingFlushMsForTest(int64_t ms);
  static constexpr size_t kRecentNackLimit = 400;
  // A NACK repeats one already taken when the same sender sent the same
  // bytes within this window: the copies the sender makes and the copies
  // that arrive through several relays. Two receivers asking for the same
  // repair, or a retry after the window, both get through.
  static constexpr int64_t kRecentNackWindowMs = 500;

 private:
  ZRMUdpSocket(std::shared_ptr<ZRMMetrix> metrix, std::shared_ptr<UdpRelayInfo> relayInfo, uint64_t uid,
               uint64_t sessionId);

  void innerStopSocket();
  void buildRelayTable();
  using PriorityTable = std::array<int32_t, hxrelay::kMaxRelayCandidates>;
  hxrelay::RelayChoiceView choiceView(bool includeP2p, PriorityTable& prio);
  // Takes the metrics' relay priorities into priorityCache_ when the last
  // copy is a second old (or there is none yet).
  void refreshPriorities();
  std::shared_ptr<ZRMTimer> makeTickTimer();
  bool restartIfClosedOrSilent();
  void sendPair(std::shared_ptr<ZRMUdpMessage> held, const std::shared_ptr<ZRMUdpMessage>& cur);
  void sendSingleMedia(const std::shared_ptr<ZRMUdpMessage>& msg);
  bool sendPairThrough(const std::shared_ptr<ZRMRelayDetail>& relay, const std::shared_ptr<ZRMUdpMessage>& held,
                       const std::shared_ptr<ZRMUdpMessage>& cur, uint16_t t, bool allowFallback);
  void sendPairToServerRelay(const std::shared_ptr<ZRMRelayDetail>& relay, const std::shared_ptr<ZRMUdpMessage>& held,
                             const std::shared_ptr<ZRMUdpMessage>& cur, uint16_t t);
  void sendSecondPath(const std::shared_ptr<ZRMUdpMessage>& held, const std::shared_ptr<ZRMUdpMessage>& cur,
                      uint16_t t);
  void armPendingFlush();
  void flushPending();
  bool isRepeatedNack(const std::shared_ptr<ZRMUdpMessage>& msg);
  void passOn(std::shared_ptr<ZRMUdpMessage>& msg);
  bool fromServerRelay(const std::shared_ptr<VirtualChannel>& channel);
  bool fromMediaPath(const std::shared_ptr<VirtualChannel>& channel);
  bool fromRelayChannel(const std::shared_ptr<ZRMRelayDetail>& entry, const std::shared_ptr<VirtualChannel>& channel,
                        const std::shared_ptr<ZRMUdpMessage>& msg);
  void cancelTimer(std::shared_ptr<ZRMTimer>& timer);
  int serverCount() const { return relayInfo_->srv_udp_relay_cnt; }

  // --- passed in ---
  const std::shared_ptr<ZRMMetrix> metrix_;
  const std::shared_ptr<UdpRelayInfo> relayInfo_;
  const uint64_t uid_;
  const uint64_t sessionId_;
  std::shared_ptr<ZRMUdpSocketDelegate> delegate_;    // atomic load/store
  std::shared_ptr<ZRMNetworkState> networkState_;     // set once in initWithRelayList

  // --- owned ---
  std::recursive_mutex socketLock_;
  std::shared_ptr<HXNetworkWithSrvRelayMetrix> networkMetrix_;  // set once in initWithRelayList
  std::shared_ptr<VirtualUdpSocket> virtualSocket_;             // atomic load/store; changed under socketLock_
  std::shared_ptr<ZRMUdpMessage> pendingStreamMsg_;             // socketLock_
  std::shared_ptr<ZRMTimer> pendingFlushTimer_;                 // socketLock_
  bool pendingFlushArmed_ = false;                              // socketLock_
  int64_t pendingSinceMs_ = 0;                                  // socketLock_
  std::shared_ptr<ZRMTimer> turnRegisterTimer_;                 // socketLock_
  // Relay priorities by relay index as last taken from the metrics; read
  // by every relay choice without a lock, rewritten at most once a second.
  std::array<std::atomic<int32_t>, hxrelay::kMaxRelayCandidates> priorityCache_{};
  std::atomic<int64_t> priorityRefreshMs_{0};
  std::atomic<bool> priorityCacheFilled_{false};
  std::atomic<int32_t> turnRegisterRound_{0};
  boost::signals2::connection reachabilityConnection_;
  ActiveParticipants activeParticipants_;                       // atomic load/store
  std::unique_ptr<ZRMUdpSocketP2PRelayImpl> p2pRelay_;
  mutable std::mutex innerIpMutex_;
  std::string innerIp_;                                         // innerIpMutex_

  // Last distinct NACKs by sender and payload; receives of one UDP layer
  // never overlap, but a restart hands the socket to a new layer, so they
  // keep a lock.
  struct NackKey {
    uint64_t from;
    shared_const_buffer payload;
    bool operator==(const NackKey& o) const { return from == o.from && payload == o.payload; }
  };
  struct NackKeyHash {
    size_t operator()(const NackKey& k) const;
  };
  struct RecentNack {
    NackKey key;
    int64_t atMs;  // steady clock
  };
  std::mutex nackMutex_;
  std::deque<RecentNack> recentNacks_;                          // nackMutex_
  std::unordered_set<NackKey, NackKeyHash> recentNackSet_;      // nackMutex_
};
