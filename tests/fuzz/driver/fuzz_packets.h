#pragma once
// The in-queue fuzz targets' packets: a well-formed one-block packet header
// around fuzz bytes, so that the queues' group and slot code is reached, not
// only the parser.
#include <cstddef>
#include <cstdint>

#include "zrmsdwan/fec/ZRMRaptorPacket.h"

namespace fuzzpackets {

// The first two bytes pick the sequence id (one of seqids), the symbol id
// (one of esis) and the transfer length (1 to maxSymbols symbols of n - 2
// bytes; with trimTail up to 7 bytes short of that); all n - 2 bytes after
// the first two are the symbol. Fewer than 4 bytes go as they are.
inline shared_const_buffer raptorPacket(const uint8_t* d, size_t n, int seqids, int esis, int maxSymbols,
                                        bool trimTail = false) {
  if (n < 4) return shared_const_buffer(d, n);
  ZRMRaptorPacket p;
  p.seqid = static_cast<uint16_t>(d[0] % seqids);
  p.esi = static_cast<uint16_t>(d[1] % esis);
  p.symbolSize = static_cast<uint16_t>(n - 2);
  p.transferLength = static_cast<uint32_t>(p.symbolSize) * (1 + d[0] % maxSymbols) - (trimTail ? (d[1] >> 5) : 0);
  p.blockCount = 1;
  p.data = shared_const_buffer(d + 2, n - 2);
  return p.toData();
}

}  // namespace fuzzpackets
