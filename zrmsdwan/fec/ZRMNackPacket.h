#pragma once
// The NACK of one FEC-coded frame: which symbols of each source block the
// receiver already holds.
//
// +--------+--------+--------+--------+---------------------------------+
// |      seqid      | tries  |   n    | n block maps, 8 bytes each ...  |
// +--------+--------+--------+--------+---------------------------------+
// All fields big-endian. Bit e of map b is set when the receiver holds the
// packet (sbn b, esi e); an esi of 64 or more cannot be reported. n = 0 asks
// for every packet of the frame.
#include <cstdint>
#include <memory>
#include <vector>

#include "zrmsdwan/fec/ZRMRaptorPacket.h"
#include "zrmsdwan/utils/ZRMLogSampler.h"
#include "zrmsdwan/utils/shared_const_buffer.h"

struct ZRMNackPacket {
  // Marks a NACK whose length did not match its map count; the session drops
  // NACKs with tries above 98.
  static constexpr uint8_t kMalformedTries = 99;
  // Malformed NACKs (any member can send them) are logged one in 50.
  static ZRMLogSampler peerLog;

  uint16_t seqid = 0;
  uint8_t tries = 0;
  uint8_t blockCount = 0;  // number of maps; kept equal to blockMaps.size()
  std::vector<uint64_t> blockMaps;

  // Never fails: shorter than 4 bytes reads as frame 0 asking for everything;
  // a length that does not match the map count gives tries 99 and no maps.
  static ZRMNackPacket packetWithData(const shared_const_buffer& data);

  // Wire form, 4 + 8 * blockCount bytes.
  shared_const_buffer toData() const;

  // Picks the packets of a frame to send again. framePackets are the frame's
  // packets in encoder order. A block whose map holds at least K + 2 symbols
  // (one more for the larger blocks of the partition) counts as complete and
  // its map is set to all ones. Returns the wire forms of the packets whose
  // bit is clear, in the given order; all packets when the NACK has no maps.
  // Packets of blocks without a map and packets with esi >= 64 are not sent.
  std::vector<shared_const_buffer> selectResend(const std::vector<std::shared_ptr<ZRMRaptorPacket>>& framePackets);

  bool operator==(const ZRMNackPacket& o) const {
    return seqid == o.seqid && tries == o.tries && blockCount == o.blockCount && blockMaps == o.blockMaps;
  }
};
