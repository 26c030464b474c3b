#pragma once
// A loopback relay that also speaks turn registration to the relay socket:
// it answers register datagrams (type 1) with an acknowledgement (type 2,
// same tid), keeps unregisters (type 3) and keep-alives (type 0) to itself,
// forwards everything else of the session (only from the endpoint that
// registered its sender: the rest is refused and counted in the relay's
// stats), and sends the relay control datagrams (4 RegNoExist, 10
// turnRegChange) on command. It returns loss reports (Up records) to the
// members, as a production relay does.
//
//   hxtest::TurnRelay relays[3];
//   relays[1].setAnswerRegistrations(false);       // never acknowledges
//   relays[0].sendControl(4, uid, session, 0);     // RegNoExist to a member
//   relays[2].setTurnInfoMode({true});             // turn info after each register
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/loopback_relay.h"

namespace hxtest {

class TurnRelay {
 public:
  struct Registration {
    int64_t atMs;        // library steady clock when it arrived
    uint64_t from;
    uint8_t tid;
    std::string payload;
    uint16_t fromPort;
  };

  // Turn-info mode: after every registration the relay sends turn info
  // (type 5) to every registered member of the session: one entry per
  // member with its user id, register "seq", the source address the relay
  // saw ("Udp") and, when asked, its registered "InnerIp"; the member that
  // just registered carries the change marker "C".
  struct TurnInfoMode {
    bool on = false;
    int marker = 0;         // "C" written as 0: true, 1: "true", 2: 1
    bool compress = false;  // zlib-compressed payload with flag 0x4
    bool innerIp = false;   // include "InnerIp"
  };

  explicit TurnRelay(uint32_t seed = 1);
  // Stops the relay's thread before the records its handlers write go away.
  ~TurnRelay();

  LoopbackRelay& relay() { return *relay_; }
  std::string address() const { return relay_->address(); }

  void setAnswerRegistrations(bool on);
  std::vector<Registration> registrations() const;
  size_t unregisterCount(uint64_t from) const;
  // Datagrams of the type the relay received (from anyone).
  std::vector<std::shared_ptr<ZRMUdpMessage>> receivedOfType(uint8_t type) const;
  // Sends a control datagram of the type, stamped with tid, to the endpoint
  // the member last used.
  bool sendControl(uint8_t type, uint64_t toUid, uint64_t session, uint8_t tid);
  // The same with a payload and flags.
  bool sendToMember(uint8_t type, uint64_t toUid, uint64_t session, uint8_t tid, const std::string& payload,
                    uint8_t flags = 0);
  void setTurnInfoMode(const TurnInfoMode& mode);
  // Turn info payloads sent so far (as JSON text, before compression).
  std::vector<std::string> turnInfosSent() const;

 private:
  std::unique_ptr<LoopbackRelay> relay_;
  mutable std::mutex mutex_;
  bool answer_ = true;                   // mutex_
  std::vector<Registration> registers_;  // mutex_
  struct Registered {
    int seq;
    std::string udp;
    std::string innerIp;
    LoopbackRelay::udp::endpoint endpoint;
  };
  TurnInfoMode turnInfo_;                                              // mutex_
  std::map<uint64_t, std::map<uint64_t, Registered>> registered_;      // mutex_, by session then uid
  std::vector<std::string> turnInfosSent_;                             // mutex_
  void sendTurnInfo(uint64_t session, uint64_t changedUid, uint8_t tid);
};

}  // namespace hxtest
