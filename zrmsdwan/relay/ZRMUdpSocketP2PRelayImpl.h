#pragma once
// The relay socket's peer-to-peer part. Calls create their sessions with a
// P2P ratio of 0, which switches it off: the relay table has no P2P slots, no
// slot is bound to a participant, negotiation datagrams are only logged and
// the per-second P2P work does nothing. The fields below are those the relay
// socket and the relay choice read.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "zrmsdwan/relay/ZRMRelayDetail.h"

class ZRMUdpSocket;
class ZRMUdpMessage;
class VirtualUdpSocket;
class HXNetworkWithP2pRelayMetrix;

class ZRMUdpSocketP2PRelayImpl {
 public:
  using ActiveParticipants = std::shared_ptr<std::unordered_map<int64_t, int32_t>>;

  explicit ZRMUdpSocketP2PRelayImpl(int32_t ratio) : p2pRatio(ratio) {}

  // Negotiation datagrams (types 5 to 9, 11, 12).
  void receiveP2pRelayNegotiateMsg(const std::shared_ptr<VirtualChannel>& channel,
                                   const std::shared_ptr<ZRMUdpMessage>& msg, ZRMUdpSocket& socket,
                                   const std::shared_ptr<VirtualUdpSocket>& vsocket);
  // The participant serving P2P slot `tid`, if one is known.
  std::shared_ptr<ZRMParticipantDetail> correspondParticipantOfTid(int tid, const UdpRelayInfo& info);
  void setActiveParticipants(const ActiveParticipants& active, const std::shared_ptr<UdpRelayInfo>& info);
  void resetP2pStates(bool keepParticipants);
  void onSocketStart(ZRMUdpSocket& socket);
  // A datagram that reached this client to be forwarded as P2P relay. True
  // when the socket should go on handling it.
  bool p2pRelayHandleMessage(const std::shared_ptr<ZRMUdpMessage>& msg, ZRMUdpSocket& socket);
  // Sends through the participant of a P2P slot; true when handed over.
  bool send(const std::shared_ptr<ZRMRelayDetail>& relay, const std::shared_ptr<ZRMUdpMessage>& msg,
            ZRMUdpSocket& socket);
  void printlog(ZRMUdpSocket& socket);
  void updateBandwidthMarginRatio(ZRMUdpSocket& socket);
  void checkTurnParticipants(ZRMUdpSocket& socket, const std::shared_ptr<VirtualUdpSocket>& vsocket,
                             const std::shared_ptr<UdpRelayInfo>& info);
  // True when new turn registrations are wanted.
  bool keepNATAlive(ZRMUdpSocket& socket, const std::shared_ptr<VirtualUdpSocket>& vsocket,
                    const std::shared_ptr<UdpRelayInfo>& info);

  const int32_t p2pRatio;
  // Sequence of this client's turn registration; raised at every socket start.
  std::atomic<int32_t> currentTurnSeq{0};
  // P2P relay slots in use.
  std::atomic<int32_t> p2pRelaySlotCount{0};
  std::shared_ptr<HXNetworkWithP2pRelayMetrix> p2pMetrix;
  std::mutex p2pLock;
  std::unordered_map<uint64_t, std::shared_ptr<ZRMParticipantDetail>> turnParticipants;  // p2pLock
  std::atomic<int32_t> tickCount{0};
};
