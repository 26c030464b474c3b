#pragma once
// The relay socket's peer-to-peer part. The relays tell every participant the
// outer and inner addresses of the others (turn info); with them the
// participants punch direct UDP paths to each other with probes (bursts over
// predicted ports for symmetric NATs), confirm them with ACKs, and bind the
// P2P relay slots of the relay table to participants in participant order.
//
// A P2P ratio of 0 switches it off: the relay table has no P2P slots, every
// negotiation datagram is dropped with a log line and the per-second P2P
// work does nothing.
//
// Threads: the handlers run on the UDP layer's receive threads, several at a
// time; setActiveParticipants on the caller's thread; the per-second work on
// the statistics tick. p2pLock guards turnParticipants, myDetail and every
// change to a detail's negotiation fields; the writes made under it are
// asynchronous.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "zrmsdwan/relay/ZRMRelayDetail.h"
#include "zrmsdwan/utils/ZRMLogSampler.h"
#include "zrmsdwan/utils/shared_const_buffer.h"

class ZRMUdpSocket;
class ZRMUdpMessage;
class VirtualUdpSocket;
class HXNetworkWithP2pRelayMetrix;

// One entry of turn info: a registered participant as a relay sees it.
struct TurnInfoItem {
  uint64_t id = 0;
  int32_t seq = 0;
  std::string udp;      // outer address "ip:port"
  std::string innerIp;  // local address "ip:port"; may be empty
};

class ZRMUdpSocketP2PRelayImpl {
 public:
  using ActiveParticipants = std::shared_ptr<std::unordered_map<int64_t, int32_t>>;
  using OrderedParticipants = std::shared_ptr<const std::vector<uint64_t>>;

  explicit ZRMUdpSocketP2PRelayImpl(int32_t ratio);

  // The seqPair text of this client's probes: "me" and "peer", and "n", a
  // random value of this client that a probe ACK (which echoes the probe's
  // payload unchanged) must bring back when it carries the key.
  std::string probePair(int32_t me, int32_t peer) const;
  const std::string& probeNonce() const { return probeNonce_; }
  // Whether a datagram came in on some participant's confirmed direct path.
  bool onConfirmedPath(const std::shared_ptr<VirtualChannel>& channel);
  // A datagram of any type came in on a confirmed direct path: the path answers.
  void heardOn(const std::shared_ptr<VirtualChannel>& channel);

  // Negotiation datagrams (types 5 to 9, 11, 12) on a receive thread.
  void receiveP2pRelayNegotiateMsg(const std::shared_ptr<VirtualChannel>& channel,
                                   const std::shared_ptr<ZRMUdpMessage>& msg, ZRMUdpSocket& socket,
                                   const std::shared_ptr<VirtualUdpSocket>& vsocket);
  // The participant serving P2P slot `tid`, if one is known.
  std::shared_ptr<ZRMParticipantDetail> correspondParticipantOfTid(int tid, const UdpRelayInfo& info);
  void setActiveParticipants(const ActiveParticipants& active, const std::shared_ptr<UdpRelayInfo>& info);
  void resetP2pStates(bool clearProbeCounts);
  void onSocketStart(ZRMUdpSocket& socket);
  // Decides and announces this client's offer to relay for the others.
  void checkIfCanBeP2pRelay(int reason, ZRMUdpSocket& socket);
  // A datagram with flag 0x8 that reached this client as P2P relay, on
  // `channel` (none for this client's own datagrams). It is forwarded to the
  // receivers that want it; true when it is for this client as well.
  bool p2pRelayHandleMessage(const std::shared_ptr<ZRMUdpMessage>& msg, ZRMUdpSocket& socket,
                             const std::shared_ptr<VirtualChannel>& channel = nullptr);
  // Forwards a copy m of a datagram from s to the other participants, in
  // pairs per receiver; true when it is also for this client.
  bool p2pRelayForwardMessage(const std::shared_ptr<ZRMUdpMessage>& m, const std::shared_ptr<ZRMParticipantDetail>& s,
                              ZRMUdpSocket& socket);
  // Counts (as forwarded or as own P2P traffic) and writes one datagram.
  void sendThroughChannel(const std::shared_ptr<ZRMUdpMessage>& msg, ZRMUdpSocket& socket,
                          const std::shared_ptr<VirtualChannel>& channel, bool forwarded);
  // Sends through the participant of a P2P slot; true when handed over.
  bool send(const std::shared_ptr<ZRMRelayDetail>& relay, const std::shared_ptr<ZRMUdpMessage>& msg,
            ZRMUdpSocket& socket);
  void printlog(ZRMUdpSocket& socket);
  void updateBandwidthMarginRatio(ZRMUdpSocket& socket);
  // The unused uplink share in percent after a second with `out` kbit/s sent
  // and `fwd` forwarded of `up`, smoothed with the previous value; none when
  // the figures look abnormal (below -49 % or above 99 %).
  static std::optional<int32_t> smoothedBandwidthMargin(int64_t up, int64_t out, int64_t fwd, int32_t previous);
  void checkTurnParticipants(ZRMUdpSocket& socket, const std::shared_ptr<VirtualUdpSocket>& vsocket,
                             const std::shared_ptr<UdpRelayInfo>& info);
  // True when new turn registrations are wanted.
  bool keepNATAlive(ZRMUdpSocket& socket, const std::shared_ptr<VirtualUdpSocket>& vsocket,
                    const std::shared_ptr<UdpRelayInfo>& info);

  // Detail of a participant (this client included), if known.
  std::shared_ptr<ZRMParticipantDetail> participant(uint64_t uid);
  std::shared_ptr<ZRMParticipantDetail> me();
  OrderedParticipants orderedParticipants() const { return std::atomic_load(&ordered_participants); }
  // Position of uid in ordered_participants, or -1.
  static int orderOf(const OrderedParticipants& list, uint64_t uid);

  // Test seam: sees every datagram sent to an address taken from turn info
  // (probes and port bursts); returning true keeps it from the wire.
  using SendToAddressHook = std::function<bool(const ZRMUdpMessage& msg, const std::string& ip, int port)>;
  static void setSendToAddressHookForTest(SendToAddressHook hook);
  static bool sendToAddressHook(const ZRMUdpMessage& msg, const std::string& ip, int port);

  // Relay enables claiming a participant from an address that is not its
  // own are dropped; the line saying so is sampled (1 in 50).
  static ZRMLogSampler foreignEnableLog;
  // Relayed datagrams (flag 0x8) and heartbeats that do not come on their
  // sender's direct path are dropped (1 in 50 logged); relayed datagrams
  // reaching a client that is no relay are logged 1 in 20.
  static ZRMLogSampler foreignRelayLog;
  static ZRMLogSampler notRelayLog;
  static ZRMLogSampler foreignHeartbeatLog;
  // Probe ACKs and probe2 that cannot confirm a path (another address than
  // the relays reported for the participant, or not the ACK of our probe).
  static ZRMLogSampler foreignAckLog;
  // Probes, ACKs, probe2s and relay offers from endpoints that are not on a
  // known participant's host.
  static ZRMLogSampler strangerProbeLog;

  const int32_t p2pRatio;
  // Sequence of this client's turn registration; raised at every socket start.
  std::atomic<int32_t> currentTurnSeq{0};
  // P2P relay slots in use: the active participants, at most 8.
  std::atomic<int32_t> p2pRelaySlotCount{0};
  // Unused share of the uplink in percent, smoothed.
  std::atomic<int32_t> bandwidthMarginRatio{35};
  // Remaining unconditional repeats of the relay offer.
  std::atomic<int32_t> repeatCount{0};
  std::shared_ptr<HXNetworkWithP2pRelayMetrix> p2pMetrix;
  std::mutex p2pLock;
  std::unordered_map<uint64_t, std::shared_ptr<ZRMParticipantDetail>> turnParticipants;  // p2pLock
  std::shared_ptr<ZRMParticipantDetail> myDetail;                                        // p2pLock
  OrderedParticipants ordered_participants;  // atomic load/store; replaced as a whole
  std::atomic<int32_t> tickCount{0};

 private:
  void onTurnInfo(const std::shared_ptr<ZRMUdpMessage>& msg, ZRMUdpSocket& socket,
                  const std::shared_ptr<VirtualUdpSocket>& vs);
  void onProbe(const std::shared_ptr<VirtualChannel>& channel, const std::shared_ptr<ZRMUdpMessage>& msg,
               ZRMUdpSocket& socket, const std::shared_ptr<VirtualUdpSocket>& vs, bool loud);
  void onProbe2(const std::shared_ptr<VirtualChannel>& channel, const std::shared_ptr<ZRMUdpMessage>& msg,
                ZRMUdpSocket& socket, const std::shared_ptr<VirtualUdpSocket>& vs, bool loud);
  void onProbeAck(const std::shared_ptr<VirtualChannel>& channel, const std::shared_ptr<ZRMUdpMessage>& msg,
                  ZRMUdpSocket& socket, const std::shared_ptr<VirtualUdpSocket>& vs, bool loud);
  void onRelayEnable(const std::shared_ptr<VirtualChannel>& channel, const std::shared_ptr<ZRMUdpMessage>& msg,
                     ZRMUdpSocket& socket, const std::shared_ptr<VirtualUdpSocket>& vs, bool loud);
  void onTurnInfoAddition(const std::shared_ptr<ZRMUdpMessage>& msg, ZRMUdpSocket& socket,
                          const std::shared_ptr<VirtualUdpSocket>& vs);
  void onTurnSync(const std::shared_ptr<ZRMUdpMessage>& msg, ZRMUdpSocket& socket,
                  const std::shared_ptr<VirtualUdpSocket>& vs);
  // Marks the path to p confirmed on channel (under p2pLock).
  void confirmPathLocked(ZRMParticipantDetail& p, const std::shared_ptr<VirtualChannel>& channel,
                         const std::string& address);
  // Whether a datagram on channel comes from p's confirmed path or from an
  // address the relays reported for p (under p2pLock).
  bool fromParticipantAddressLocked(const ZRMParticipantDetail& p, const std::shared_ptr<VirtualChannel>& channel,
                                    const std::string& address) const;
  // The same, or for a symmetric NAT the host of a reported address.
  bool fromParticipantHostLocked(const ZRMParticipantDetail& p, const std::shared_ptr<VirtualChannel>& channel,
                                 const std::string& address) const;
  std::shared_ptr<ZRMParticipantDetail> detailLocked(uint64_t uid) const;
  // The token a probe2 to address carries for its ACK to echo; made on first
  // use (under p2pLock). The nonce itself only goes where the relays saw the
  // participant, never back to an address that merely sent a probe.
  const std::string& probe2TokenLocked(const std::string& address);
  // Whether an ACK's or probe2's proof from address answers what this
  // client sent there (under p2pLock). A peer that never sent a nonce (an
  // older client) may still confirm from an address the relays reported.
  bool answersOurProbeLocked(const ZRMParticipantDetail& p, const std::shared_ptr<VirtualChannel>& channel,
                             const std::string& address, const std::string& proof) const;

  const std::string probeNonce_;  // set once at construction
  static constexpr size_t kMaxProbe2Tokens = 64;
  std::map<std::string, std::string> probe2Tokens_;  // p2pLock, by address
};

// Sends turn probes (type 6) to a participant: one to its outer address, a
// burst over predicted ports when its NAT is symmetric, one to its inner
// address on the same network. Called under p2pLock.
void send_probe(const std::string& seqPair, ZRMParticipantDetail& peer, const TurnInfoItem& peerItem,
                const TurnInfoItem& selfItem, ZRMUdpSocketP2PRelayImpl& impl, ZRMUdpSocket& socket,
                const std::shared_ptr<VirtualUdpSocket>& vsocket);
// Reads a video request (items of 2-byte length, 1-byte key, value) into the
// sender's wanted main (key 1) and thumbnail (key 2) senders and layout
// flags (key 3). False when the items do not fit the payload.
bool readMediaControlMessage(const shared_const_buffer& payload, ZRMParticipantDetail& s, uint64_t sender);
// Writes a datagram to ip:port from the main socket, outside the relay table.
void send_to_address(ZRMUdpSocketP2PRelayImpl& impl, const std::shared_ptr<ZRMUdpMessage>& msg, ZRMUdpSocket& socket,
                     const std::string& ip, int port, const std::shared_ptr<VirtualUdpSocket>& vsocket);
