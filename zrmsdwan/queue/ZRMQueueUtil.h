#pragma once
// Helpers shared by the queues.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zrmsdwan/fec/ZRMNackPacket.h"
#include "zrmsdwan/fec/ZRMRaptor.h"
#include "zrmsdwan/utils/shared_const_buffer.h"

class ZRMMetrix;

namespace zrmqueue {

// The loss, in per cent, to size a small block's repair for: the path from
// here to the receivers through the relay (uplink and downlink loss as the
// last repair-rate computation measured them), with 3 points added for the
// delay of the measurement; 0 without metrics.
int repairLoss(const ZRMMetrix* metrics);

// The coded form of a frame: big-endian 16-bit context length, context,
// payload.
shared_const_buffer frameBytes(const shared_const_buffer& payload, const shared_const_buffer& context);

// The coded frame cut into `symbols` source symbols and raptor-encoded at the
// given repair rate (at least minRepairSymbols repair symbols per block),
// every packet stamped with seqid; empty when encoding fails.
std::vector<std::shared_ptr<ZRMRaptorPacket>> framePackets(const shared_const_buffer& bytes, size_t symbols,
                                                           int repairRate, uint16_t seqid,
                                                           uint32_t minRepairSymbols = 0);

// The context length field of a decoded frame; -1 when the buffer cannot
// hold the field.
int contextLength(const shared_const_buffer& decoded);

// The first map of a NACK in hexadecimal, or "all" when it has none.
std::string firstMapText(const ZRMNackPacket& nack);

// Lower-case hexadecimal of at most maxBytes bytes.
std::string hexText(const shared_const_buffer& b, size_t maxBytes);

// Whether a is after b in 16-bit wrap-around order.
inline bool seqAfter(uint16_t a, uint16_t b) { return static_cast<int16_t>(a - b) > 0; }

}  // namespace zrmqueue
