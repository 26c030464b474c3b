#pragma once
// One RaptorQ symbol of an FEC-coded buffer, as carried by every media FEC
// datagram.
//
//  0                   1                   2                   3
//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |             seqid             |   transferLength (24 bits)    |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |   ...         |          symbolSize           |  blockCount   |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// |      sbn      |              esi              | symbol ...    |
// +-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+
// All fields big-endian; the symbol is exactly symbolSize bytes.
#include <cstdint>
#include <memory>

#include "zrmsdwan/utils/ZRMLogSampler.h"
#include "zrmsdwan/utils/shared_const_buffer.h"

class ZRMRaptorPacket {
 public:
  static constexpr size_t kHeaderSize = 11;
  // Invalid packets (any member can send them) are logged one in 50.
  static ZRMLogSampler peerLog;

  // Parses a packet; empty when the payload is not a valid packet (too short,
  // symbol length differing from symbolSize, or header values that cannot
  // describe a coded buffer: symbolSize, blockCount or transferLength of 0,
  // sbn not below blockCount).
  static std::shared_ptr<ZRMRaptorPacket> initWithData(const shared_const_buffer& payload);

  // Wire form: header and symbol, kHeaderSize + symbolSize bytes.
  shared_const_buffer toData() const;

  // Whether esi names one of the block's source symbols, from the packet's own
  // transferLength, symbolSize and blockCount.
  bool isSourceSymbol() const;

  uint16_t seqid = 0;           // frame or group sequence number, set by the out-queue
  uint32_t transferLength = 0;  // bytes of the whole coded buffer (24 bits on the wire)
  uint16_t symbolSize = 0;
  uint8_t blockCount = 0;
  uint8_t sbn = 0;
  uint16_t esi = 0;
  shared_const_buffer data;  // the symbol
};
