#pragma once
// One signal between two users, as it travels over the signal relays: a
// compact JSON object with the keys
//
//   "c"  category (1 call, 100 custom)     "s"  session id
//   "f"  sender uid                        "t"  addressee uid
//   "g"  code within the category          "l"  lifetime in s (0 = none)
//   "ts" server time of creation (ms)      "id" signal id (UUID v4 text)
//   "o", "i" payloads of the category's layer (absent when null)
//
// written compactly with its keys in byte order. Keys we do not know survive
// a read and a write unchanged.
#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "zrmsdwan/utils/hx_export.h"
#include "zrmsdwan/utils/shared_const_buffer.h"

class HX_EXPORT ZRMSignalPacket {
 public:
  // Deepest nesting accepted from the wire; deeper text is refused before
  // any value is built.
  static constexpr int kMaxJsonDepth = 32;

  // A new packet: server time now and a fresh signal id; everything else 0
  // or null. Throws when the random source fails.
  ZRMSignalPacket();

  // Parses wire text. Throws the JSON library's exception on malformed text,
  // a missing or mistyped required key ("c", "g", "ts", "s", "f", "t", "l",
  // "id"), or nesting deeper than kMaxJsonDepth. Numbers may be integers,
  // floating point (truncated toward zero) or booleans.
  static std::shared_ptr<ZRMSignalPacket> packetWithString(const char* text, size_t len);

  // The wire text. Throws the JSON library's exception when a text value is
  // not valid UTF-8.
  std::string toJsonString() const;
  shared_const_buffer toBuffer() const;

  uint16_t category = 0;
  int32_t code = 0;
  int64_t timestamp = 0;
  int64_t sessionId = 0;
  int64_t fromUid = 0;
  int64_t toUid = 0;
  uint32_t lifeTime = 0;
  nlohmann::json option;  // null when absent
  nlohmann::json info;    // null when absent
  std::string signalId;
  // The object the packet was read from (null for a local packet).
  nlohmann::json source;
  // 1 when the signal channel delivered the packet as addressed to us. Never
  // written to the wire.
  int32_t sourceMark = 0;
};
