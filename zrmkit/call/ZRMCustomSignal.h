#pragma once
// An application-defined signal between users of a call: the library carries
// it as a signal packet of category 100, the host gives it meaning. A plain
// copyable value; copies share the payload values.
#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "zrmsdwan/signal/ZRMSignalPacket.h"
#include "zrmsdwan/utils/hx_export.h"

class HX_EXPORT ZRMCustomSignal {
 public:
  static constexpr uint16_t kCategory = 100;

  // Everything 0 or empty.
  ZRMCustomSignal() = default;
  ZRMCustomSignal(const ZRMCustomSignal&) = default;
  ZRMCustomSignal(ZRMCustomSignal&&) = default;
  ZRMCustomSignal& operator=(const ZRMCustomSignal&) = default;
  ZRMCustomSignal& operator=(ZRMCustomSignal&&) = default;
  ~ZRMCustomSignal() = default;

  // Lifetime 30 s, server time now and a fresh id.
  static std::shared_ptr<ZRMCustomSignal> init();
  // A new packet: its own creation time and id, copies of the payloads.
  std::shared_ptr<ZRMSignalPacket> packetOfCustomSignal() const;
  // Empty (with a warning) when the packet is not a custom signal.
  static std::shared_ptr<ZRMCustomSignal> signalFromPacket(const ZRMSignalPacket& packet);
  static std::shared_ptr<ZRMCustomSignal> signalFromPacket(const std::shared_ptr<ZRMSignalPacket>& packet);
  // "custom <type> <from> -> <to> <id>", for logs.
  std::string signalString() const;

  int32_t type = 0;
  int64_t fromUid = 0;
  int64_t toUid = 0;
  int64_t sessionId = 0;
  int32_t lifeTime = 0;
  int64_t timestamp = 0;
  std::string signalId;
  std::shared_ptr<nlohmann::json> option;
  std::shared_ptr<nlohmann::json> info;
};
