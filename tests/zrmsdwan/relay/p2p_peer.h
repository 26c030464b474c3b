#pragma once
// Test helpers for the P2P part of the relay socket: a call participant with
// P2P on over loopback relays, a recorder of the datagrams sent to turn-info
// addresses, and a channel that records what is written to it.
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "support/wait.h"
#include "zrmsdwan/metrix/ZRMMetrix.h"
#include "zrmsdwan/relay/ZRMUdpSocket.h"

namespace hxtest {

constexpr uint64_t kP2pSession = 8101;

// Stops a relay socket and waits until its UDP layer's threads have ended:
// a short test must not leave them running into process exit.
inline void stopAndWait(const std::shared_ptr<ZRMUdpSocket>& socket) {
  auto vs = std::dynamic_pointer_cast<ClientVirtualUdpSocket>(socket->virtualSocket());
  socket->stopUdpSocket();
  if (vs) hxtest::waitUntil([&] { return vs->ioContext()->stopped(); }, 5000);
}

// Receives what the socket passes on.
class P2pRecordingDelegate : public ZRMUdpSocketDelegate {
 public:
  void receivedUmsg(std::shared_ptr<ZRMUdpMessage>& msg) override {
    std::lock_guard<std::mutex> g(mu_);
    got_.push_back(msg);
  }
  void reachabilityChanged() override {}
  std::vector<std::shared_ptr<ZRMUdpMessage>> ofType(uint8_t type) const {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<std::shared_ptr<ZRMUdpMessage>> out;
    for (auto& m : got_) {
      if (m->type == type) out.push_back(m);
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<ZRMUdpMessage>> got_;
};

// One call participant with P2P on.
struct Peer {
  std::shared_ptr<UdpRelayInfo> info = std::make_shared<UdpRelayInfo>();
  std::shared_ptr<ZRMUdpSocket> socket;
  uint64_t uid;

  Peer(uint64_t id, const std::vector<std::string>& relays, int32_t ratio = 100) : uid(id) {
    info->srv_udp_relay_list = relays;
    info->srv_udp_relay_cnt = static_cast<int32_t>(relays.size());
    info->p2pRatio = ratio;
    socket = ZRMUdpSocket::initWithRelayList(ZRMMetrix::create(info, static_cast<int64_t>(uid)), info, uid, kP2pSession,
                                             nullptr);
  }
  ~Peer() { stopAndWait(socket); }
  ZRMUdpSocketP2PRelayImpl& p2p() { return socket->p2pRelay(); }
  bool registered(int timeoutMs = 20000) {
    return hxtest::waitUntil([&] { return socket->turnRegisterRound() == -1; }, timeoutMs);
  }
  void setActive(const std::vector<uint64_t>& uids) {
    auto m = std::make_shared<std::unordered_map<int64_t, int32_t>>();
    int32_t order = 0;
    for (auto u : uids) (*m)[static_cast<int64_t>(u)] = order++;
    socket->setActiveParticipants(m);
  }
  // Reads a detail's negotiation fields (nullptr when unknown) under the P2P
  // lock, as the handlers write them under it.
  template <typename F>
  auto read(uint64_t who, F f) {
    auto d = p2p().participant(who);
    std::lock_guard<std::mutex> g(p2p().p2pLock);
    return f(d.get());
  }
  bool directTo(uint64_t other) {
    auto d = p2p().participant(other);
    return d && d->p2pSuccess.load();
  }
  uint16_t port() { return socket->virtualSocket()->getRelayChannel(info->entry(0)->address)->localPort(); }
  std::string address() { return "127.0.0.1:" + std::to_string(port()); }
};

// Datagrams sent to turn-info addresses, kept from the wire.
struct SentProbes {
  struct Probe {
    uint8_t type;
    uint64_t from;
    std::string ip;
    int port;
    std::string payload;
  };
  explicit SentProbes(bool swallow = true) {
    ZRMUdpSocketP2PRelayImpl::setSendToAddressHookForTest(
        [this, swallow](const ZRMUdpMessage& m, const std::string& ip, int port) {
          std::lock_guard<std::mutex> g(mu);
          probes.push_back({m.type, m.from, ip, port, m.payload.toString()});
          return swallow;
        });
  }
  ~SentProbes() { ZRMUdpSocketP2PRelayImpl::setSendToAddressHookForTest(nullptr); }
  std::vector<int> portsFrom(uint64_t from) {
    std::lock_guard<std::mutex> g(mu);
    std::vector<int> out;
    for (auto& p : probes) {
      if (p.from == from) out.push_back(p.port);
    }
    return out;
  }
  size_t count() {
    std::lock_guard<std::mutex> g(mu);
    return probes.size();
  }
  void clear() {
    std::lock_guard<std::mutex> g(mu);
    probes.clear();
  }
  std::mutex mu;
  std::vector<Probe> probes;
};


// A channel that keeps what is written to it.
class RecordingChannel : public VirtualChannel {
 public:
  bool isOpen() override { return true; }
  void write(std::shared_ptr<ZRMUdpMessage> m) override {
    std::lock_guard<std::mutex> g(mu_);
    written_.push_back(m->copy());
  }
  void writeByTempSocket(std::shared_ptr<ZRMUdpMessage> m) override { write(std::move(m)); }
  uint16_t localPort() override { return 0; }
  std::vector<std::shared_ptr<ZRMUdpMessage>> ofType(uint8_t type) const {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<std::shared_ptr<ZRMUdpMessage>> out;
    for (auto& m : written_) {
      if (m->type == type) out.push_back(m);
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<ZRMUdpMessage>> written_;
};

}  // namespace hxtest
