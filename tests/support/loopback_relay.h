#pragma once
// A relay server on 127.0.0.1 for tests. It speaks scrambled umsg with the
// library's own pad, learns which endpoint belongs to which user of which
// session from the datagrams it receives, and either echoes every datagram
// to its sender or forwards it to the other members of its session (to the
// destination only, when one is set).
//
// Everything the relay sends passes the fault stage: drop, duplicate, delay or
// silence, drawn from a random source seeded by the test, so a run is
// reproducible; and, when set, a receiver's bounded buffer that loses what a
// burst brings beyond it. Each forwarded copy draws on its own, so receivers lose
// independently; dropIn loses a datagram before it is forwarded at all (the
// sender's uplink). fromType spares the datagrams of lower types (turn
// registration) the faults.
//
// Loss reports: when on, the relay counts each member's media datagrams
// (the paired types) that reach it, past the uplink loss, and now and then
// returns what it saw to that member as an Up record in the extra block of a
// type 0 datagram of its own, as a production relay does; the member's
// metrics then measure its uplink loss and adapt the repair rate. The
// reports pass the fault stage like any datagram to the member.
//
// It doubles as a forging socket: send() puts any umsg, in anyone's name,
// from the relay's own port (an unrelated endpoint) to any endpoint.
//
// Grow it with per-type handlers: a handler sees every parsed datagram of its
// type before routing and may answer through reply()/send() and consume it.
//
//   hxtest::LoopbackRelay relay;                       // forwards, seed 1
//   auto entry = relay.makeRelayDetail();              // "127.0.0.1:<port>"
//   socket->addRelays({entry});
//   relay.setFaults({.drop = 0.5});
//   relay.waitForReceived(10, 2000);
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "zrmsdwan/relay/ZRMParticipantDetail.h"
#include "zrmsdwan/relay/ZRMRelayDetail.h"
#include "zrmsdwan/relay/ZRMUdpMessage.h"

namespace hxtest {

class LoopbackRelay {
 public:
  using udp = boost::asio::ip::udp;

  enum class Routing {
    Echo,     // every datagram goes back to its sender
    Forward,  // to the other members of its session, or to its destination
  };

  struct Faults {
    double drop = 0;        // probability that an outgoing datagram is lost
    double duplicate = 0;   // probability that it is sent twice
    double delayRatio = 0;  // probability that it is held back by delayMs
    int delayMs = 0;
    bool silent = false;    // receive and record, send nothing
    double dropIn = 0;      // probability that a datagram to forward is lost for every receiver
    uint8_t fromType = 0;   // datagrams of lower types pass without faults
    // A receiver's socket buffer: when > 0, at most `buffer` datagrams wait
    // for one endpoint, which reads drainPerMs of them a millisecond; what
    // arrives beyond is lost, as on a full UDP receive buffer. The relay's
    // own receive buffer grows to kReceiveBufferBytes then.
    int buffer = 0;
    double drainPerMs = 0;
  };

  struct Received {
    udp::endpoint from;
    shared_const_buffer wire;                // the scrambled bytes as received
    std::shared_ptr<ZRMUdpMessage> message;  // empty when they do not parse
  };

  struct Stats {
    size_t received = 0;
    size_t malformed = 0;
    size_t sent = 0;        // datagrams put on the wire (duplicates count twice)
    size_t dropped = 0;     // lost to drop, silence or a full buffer
    size_t overflowed = 0;  // of them, lost to a full buffer
    size_t duplicated = 0;
    size_t delayed = 0;
    size_t unroutable = 0;  // forward mode, no other member to send to
    size_t refused = 0;     // registration mode: not from the endpoint its sender registered
    size_t lossReports = 0; // Up records sent back to members
  };

  // Returns true when it consumed the datagram (no routing follows).
  using Handler = std::function<bool(LoopbackRelay& relay, const Received& datagram)>;

  // The relay's receive buffer while the buffer fault is set, or once grown.
  static constexpr int kReceiveBufferBytes = 4 << 20;

  explicit LoopbackRelay(uint32_t seed = 1, Routing routing = Routing::Forward);
  ~LoopbackRelay();
  LoopbackRelay(const LoopbackRelay&) = delete;
  LoopbackRelay& operator=(const LoopbackRelay&) = delete;

  uint16_t port() const { return port_; }
  udp::endpoint endpoint() const { return udp::endpoint(boost::asio::ip::address_v4::loopback(), port_); }
  // "127.0.0.1:<port>", the form of a relay list entry.
  std::string address() const;
  // A relay table entry for this relay (host 127.0.0.1 unless given).
  std::shared_ptr<ZRMRelayDetail> makeRelayDetail(const std::string& host = "127.0.0.1", uint8_t index = 0) const;

  void setRouting(Routing routing);
  void setFaults(const Faults& faults);
  void setLossReports(bool on);
  // Grows the relay's own receive buffer to kReceiveBufferBytes (the kernel
  // caps it at net.core.rmem_max): a burst the relay's thread is slow to
  // read on a busy machine then waits instead of being lost on the way in.
  void growReceiveBuffer();
  void onType(uint8_t type, Handler handler);
  // Registration mode, as a production relay: members are learned only from
  // datagrams of registerType, and any other datagram is routed only when it
  // comes from the endpoint its sender registered in its session; the rest
  // is refused (counted in stats().refused). Handlers still see everything.
  void requireRegistration(uint8_t registerType);

  // Sends through the fault stage; safe from any thread and from handlers.
  void send(const ZRMUdpMessage& message, const udp::endpoint& to);
  void sendRaw(const shared_const_buffer& bytes, const udp::endpoint& to, bool faulty = true);
  // Answers the sender of a datagram.
  void reply(const Received& datagram, const ZRMUdpMessage& message) { send(message, datagram.from); }

  std::vector<Received> received() const;
  Stats stats() const;
  // Endpoints that have sent datagrams of the session, by user id.
  std::map<uint64_t, udp::endpoint> members(uint64_t session) const;
  // Waits until at least n datagrams have arrived in total.
  bool waitForReceived(size_t n, int timeoutMs) const;
  // Waits until at least n datagrams have been put on the wire.
  bool waitForSent(size_t n, int timeoutMs) const;

  void stop();

 private:
  void startReceive();
  void handleDatagram(size_t bytes);
  void route(const Received& datagram);
  void transmit(const shared_const_buffer& bytes, const udp::endpoint& to);
  // Counts a forwarded datagram; sends the member an Up record when one is due.
  void sampleUplink(const Received& datagram);

  boost::asio::io_context io_;
  udp::socket socket_;
  uint16_t port_ = 0;
  std::vector<uint8_t> buffer_;  // io thread
  udp::endpoint sender_;         // io thread
  std::thread thread_;

  mutable std::mutex mutex_;  // guards everything below
  mutable std::condition_variable changed_;
  Routing routing_;
  Faults faults_;
  std::mt19937 rng_;
  std::map<uint8_t, Handler> handlers_;
  int registerType_ = -1;  // registration mode's type; -1: members learned from any datagram
  std::map<uint64_t, std::map<uint64_t, udp::endpoint>> sessions_;
  struct Fill {
    double waiting = 0;
    std::chrono::steady_clock::time_point at;
  };
  std::map<udp::endpoint, Fill> fills_;  // the buffer fault, per endpoint
  bool lossReports_ = false;
  // Uplink samplers by session, then member.
  std::map<uint64_t, std::map<uint64_t, std::shared_ptr<ZRMParticipantDetail>>> uplinks_;
  std::vector<Received> received_;
  Stats stats_;
  bool stopped_ = false;
};

}  // namespace hxtest
