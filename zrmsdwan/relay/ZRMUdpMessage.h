#pragma once
// The umsg datagram: everything the library sends over UDP travels in it.
//
// Wire form before scrambling (big-endian):
//
//    0      2    3      5          7     8        16        24 (opt)   24|32
//   +------+----+------+----------+-----+--------+---------+----------+------+---------+------+-------+
//   | seq  |tid | time |ver|flags | type|  from  | session |   dest   | plen | payload | elen | extra |
//   +------+----+------+----------+-----+--------+---------+----------+------+---------+------+-------+
//                       4b   12b                            flag 0x2            flag 0x1 ------------
//
// On the wire the bytes are scrambled (obfuscateData): a 2-byte seed first.
#include <cstdint>
#include <memory>
#include <vector>

#include "zrmsdwan/utils/ZRMLogSampler.h"
#include "zrmsdwan/utils/shared_const_buffer.h"

class ZRMUdpMessage {
 public:
  enum Flags : uint16_t {
    kFlagExtra = 0x1,       // an extra block follows the payload
    kFlagDest = 0x2,        // the destination field is present
    kFlagCompressed = 0x4,  // the payload is compressed (set by peers, never by us)
    kFlagP2pRelay = 0x8,    // to be forwarded by a peer acting as relay
  };
  // Smallest datagram: no destination, empty payload, no extra block.
  static constexpr size_t kMinSize = 26;
  static constexpr size_t kMaxBlock = 0xFFFF;

  ZRMUdpMessage(uint8_t type, uint64_t from, uint64_t session, uint64_t dest,
                shared_const_buffer payload = shared_const_buffer::EMPTY,
                shared_const_buffer extra = shared_const_buffer::EMPTY);

  // Wire bytes before scrambling. Flags 0x1 and 0x2 are written from the
  // content (extra present, dest non-zero), whatever the flags field says.
  // Empty when the payload or extra block does not fit its 16-bit length.
  shared_const_buffer toData() const;
  // The scrambled bytes that go on the wire (empty when toData is empty).
  shared_const_buffer toObfuscatedData() const;

  // Parses wire bytes; an empty pointer when they are not a whole datagram.
  // Never reads past data.size(). The payload and extra share data's bytes.
  static std::shared_ptr<ZRMUdpMessage> umsgWithData(const shared_const_buffer& data);
  static std::shared_ptr<ZRMUdpMessage> umsgWithObfuscatedData(const shared_const_buffer& data);
  // Samples the line logged for a rejected datagram (1 in 50).
  static ZRMLogSampler rejectLog;

  bool hasFlags(uint16_t mask) const { return (flags & mask) == mask; }
  void setFlags(uint16_t bits) { flags = static_cast<uint16_t>((flags | bits) & 0xFFF); }
  void clearFlags(uint16_t bits) { flags = static_cast<uint16_t>(flags & ~bits); }

  // Same header fields, payload and extra (bytes shared, not duplicated).
  std::shared_ptr<ZRMUdpMessage> copy() const;

  // Nominal size: the serialised size + 6. The sockets add 28 bytes of IP and
  // UDP header for their limits and counters.
  uint16_t umsgSize() const;

  uint16_t seq = 0;
  uint8_t tid = 0;
  uint16_t time = 0;
  uint8_t version = 0;  // 4 bits
  uint16_t flags = 0;   // 12 bits
  uint8_t type = 0;
  uint64_t from = 0;
  uint64_t session = 0;
  uint64_t dest = 0;
  shared_const_buffer payload;
  shared_const_buffer extra;

 private:
  // Bytes of the wire form, 0 when it cannot be written; writeWire writes
  // exactly that many.
  size_t wireSize() const;
  void writeWire(uint8_t* p) const;
};
