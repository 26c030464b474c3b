#include "zrmsdwan/relay/ZRMUdpSocketP2PRelayImpl.h"

#include "zrmsdwan/relay/ZRMUdpMessage.h"
#include "zrmsdwan/utils/fn_log.h"

void ZRMUdpSocketP2PRelayImpl::receiveP2pRelayNegotiateMsg(const std::shared_ptr<VirtualChannel>&,
                                                           const std::shared_ptr<ZRMUdpMessage>& msg, ZRMUdpSocket&,
                                                           const std::shared_ptr<VirtualUdpSocket>&) {
  HXLOGI("p2p: ratio %d, ignore p2p negotiate msg type:%d from:%lld", p2pRatio, msg->type,
         static_cast<long long>(msg->from));
}

std::shared_ptr<ZRMParticipantDetail> ZRMUdpSocketP2PRelayImpl::correspondParticipantOfTid(int, const UdpRelayInfo&) {
  return nullptr;
}

void ZRMUdpSocketP2PRelayImpl::setActiveParticipants(const ActiveParticipants&, const std::shared_ptr<UdpRelayInfo>&) {}

void ZRMUdpSocketP2PRelayImpl::resetP2pStates(bool) {}

void ZRMUdpSocketP2PRelayImpl::onSocketStart(ZRMUdpSocket&) {}

bool ZRMUdpSocketP2PRelayImpl::p2pRelayHandleMessage(const std::shared_ptr<ZRMUdpMessage>& msg, ZRMUdpSocket&) {
  // This client relays for nobody: a datagram addressed to a P2P relay goes
  // no further here.
  HXLOGI("p2p: not a p2p relay, drop relayed msg type:%d from:%lld", msg->type, static_cast<long long>(msg->from));
  return false;
}

bool ZRMUdpSocketP2PRelayImpl::send(const std::shared_ptr<ZRMRelayDetail>&, const std::shared_ptr<ZRMUdpMessage>&,
                                    ZRMUdpSocket&) {
  return false;
}

void ZRMUdpSocketP2PRelayImpl::printlog(ZRMUdpSocket&) {}

void ZRMUdpSocketP2PRelayImpl::updateBandwidthMarginRatio(ZRMUdpSocket&) {}

void ZRMUdpSocketP2PRelayImpl::checkTurnParticipants(ZRMUdpSocket&, const std::shared_ptr<VirtualUdpSocket>&,
                                                     const std::shared_ptr<UdpRelayInfo>&) {}

bool ZRMUdpSocketP2PRelayImpl::keepNATAlive(ZRMUdpSocket&, const std::shared_ptr<VirtualUdpSocket>&,
                                            const std::shared_ptr<UdpRelayInfo>&) {
  return false;
}
