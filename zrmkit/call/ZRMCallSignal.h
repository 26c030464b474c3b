#pragma once
// The call manager's view of one call signalling message (invite, ring,
// accept, end ...). Travels as a signal packet of category 1.
#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "zrmsdwan/signal/ZRMSignalPacket.h"

class ZRMCallSignal {
 public:
  // Call signal codes.
  enum Code : int32_t {
    kInvite = 1,
    kSidRequest = 2,
    kSidCreated = 3,
    kRing = 4,
    kServerRing = 5,
    kAccept = 6,
    kReject = 7,
    kCancel = 8,
    kEnd = 9,
    kBusy = 10,
    kMemberOperation = 20,
    kMemberState = 21,
    kMemberStateRequest = 22,
    kExtensionOp = 24,
    kStateSync = 30,
    kStateInfo = 31,
    kNewRelays = 32,
  };
  static constexpr uint16_t kCategory = 1;

  // type "end", lifetime 40 s, server time now and a fresh id.
  static std::shared_ptr<ZRMCallSignal> init();
  // Empty (with a warning) when the packet is not a call signal.
  static std::shared_ptr<ZRMCallSignal> signalFromPacket(const ZRMSignalPacket& packet);
  // A packet carrying this signal's id and time, with copies of the payloads.
  std::shared_ptr<ZRMSignalPacket> packetOfSignal() const;
  // Name of the code for logs; "null" for codes without one.
  std::string signalString() const { return nameOf(type); }
  static const char* nameOf(int32_t code);
  // Whether a signal sent at timestamp (server ms) with the lifetime in
  // seconds (0 = unlimited) has expired at now; the last millisecond of the
  // lifetime is still valid. The timestamp comes from the sender: one before
  // 1970 or whose end of life does not fit in 64 bits counts as expired.
  static bool lifetimeExpired(int64_t now, int64_t timestamp, uint32_t lifeTimeSec);

  int32_t type = kEnd;
  int64_t fromUid = 0;
  int64_t toUid = 0;
  int64_t sessionId = 0;
  int32_t lifeTime = 40;
  int64_t timestamp = 0;
  std::string signalId;
  std::shared_ptr<nlohmann::json> option;
  std::shared_ptr<nlohmann::json> info;
  int32_t sourceMark = 0;
};
