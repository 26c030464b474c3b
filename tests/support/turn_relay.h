#pragma once
// A loopback relay that also speaks turn registration to the relay socket:
// it answers register datagrams (type 1) with an acknowledgement (type 2,
// same tid), keeps unregisters (type 3) and keep-alives (type 0) to itself,
// forwards everything else of the session, and sends the relay control
// datagrams (4 RegNoExist, 10 turnRegChange) on command.
//
//   hxtest::TurnRelay relays[3];
//   relays[1].setAnswerRegistrations(false);       // never acknowledges
//   relays[0].sendControl(4, uid, session, 0);     // RegNoExist to a member
#include <cstdint>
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

  explicit TurnRelay(uint32_t seed = 1);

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

 private:
  std::unique_ptr<LoopbackRelay> relay_;
  mutable std::mutex mutex_;
  bool answer_ = true;                   // mutex_
  std::vector<Registration> registers_;  // mutex_
};

}  // namespace hxtest
