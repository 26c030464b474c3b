// The P2P negotiation fuzz targets' harness: a relay socket with three
// relays and three known participants whose sends to turn-info addresses
// are kept from the wire; feed() hands one datagram to the P2P relay.
#pragma once
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>

#include "zrmsdwan/metrix/ZRMMetrix.h"
#include "zrmsdwan/relay/ZRMUdpSocket.h"
#include "zrmsdwan/relay/ZRMUdpSocketP2PRelayImpl.h"
#include "zrmsdwan/utils/ZRMDispatch.h"

namespace {

constexpr uint64_t kUid = 11;
constexpr uint64_t kSession = 7002;
const uint8_t kTypes[] = {5, 6, 7, 8, 9, 11, 12, 40};

void waitStopped(const std::shared_ptr<boost::asio::io_context>& io) {
  for (int i = 0; io && !io->stopped() && i < 1000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

struct Harness {
  std::shared_ptr<UdpRelayInfo> info = std::make_shared<UdpRelayInfo>();
  std::shared_ptr<ZRMUdpSocket> socket;

  Harness() {
    ZRMDispatch::sharedInst.init(2);
    ZRMUdpSocketP2PRelayImpl::setSendToAddressHookForTest([](const ZRMUdpMessage&, const std::string&, int) {
      return true;
    });
    info->srv_udp_relay_list = {"127.0.0.1:9", "127.0.0.2:9", "127.0.0.3:9"};
    info->srv_udp_relay_cnt = 3;
    info->p2pRatio = 100;
    socket = ZRMUdpSocket::initWithRelayList(ZRMMetrix::create(info, static_cast<int64_t>(kUid)), info, kUid, kSession,
                                             nullptr);
    auto active = std::make_shared<std::unordered_map<int64_t, int32_t>>();
    (*active)[11] = 0;
    (*active)[22] = 1;
    (*active)[33] = 2;
    socket->setActiveParticipants(active);
    // Known participants, so that the handlers get past their lookups.
    feed(5, 0, R"([{"Id":11,"Seq":1,"Udp":"127.0.0.8:20000"},{"C":true,"Id":22,"Seq":1,"Udp":"127.0.0.9:30000"},)"
               R"({"Id":33,"Seq":1,"Udp":"127.0.0.7:30001","InnerIp":"10.0.0.2:5"}])");
  }
  ~Harness() {
    auto vs = std::dynamic_pointer_cast<ClientVirtualUdpSocket>(socket->virtualSocket());
    socket->stopUdpSocket();
    waitStopped(vs ? vs->ioContext() : nullptr);
    ZRMUdpSocketP2PRelayImpl::setSendToAddressHookForTest(nullptr);
  }
  void feed(uint8_t type, uint16_t flags, const std::string& payload, uint64_t from = 22, uint8_t tid = 0) {
    auto vs = socket->virtualSocket();
    if (!vs) return;
    if (type == 40) {
      ZRMParticipantDetail d;
      readMediaControlMessage(shared_const_buffer(payload), d, from);
      return;
    }
    auto msg = std::make_shared<ZRMUdpMessage>(type, from, kSession, 0, shared_const_buffer(payload));
    msg->tid = tid;
    msg->setFlags(flags);
    socket->p2pRelay().receiveP2pRelayNegotiateMsg(info->entry(tid % 3)->channel(), msg, *socket, vs);
  }
};

}  // namespace
