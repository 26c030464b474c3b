#pragma once
// Forward error correction of one buffer with RaptorQ: encode cuts it into
// symbols (at most 32 source symbols per block, one sub-block, alignment 1)
// plus repair symbols by the repair rate; decode rebuilds it from any
// sufficient set of them. No state is kept between calls apart from the
// process-wide choice of the codec's vector code.
#include <cstdint>
#include <memory>
#include <vector>

#include "zrmsdwan/fec/ZRMRaptorPacket.h"
#include "zrmsdwan/utils/shared_const_buffer.h"

class ZRMRaptor {
 public:
  static constexpr uint32_t kMaxBlockSymbols = 32;

  // Packets of all blocks, in block order and esi order within a block; empty
  // on failure.
  static std::vector<std::shared_ptr<ZRMRaptorPacket>> encode(const shared_const_buffer& data, uint16_t symbolSize,
                                                             int repairRate);
  // The same with at least minRepairSymbols repair symbols per block.
  static std::vector<std::shared_ptr<ZRMRaptorPacket>> encode(const shared_const_buffer& data, uint16_t symbolSize,
                                                             int repairRate, uint32_t minRepairSymbols);
  // The buffer of transferLength bytes, or the empty buffer on failure.
  static shared_const_buffer decode(const std::vector<std::shared_ptr<ZRMRaptorPacket>>& packets);

  // Repair symbols of a block of k source symbols at a repair rate in percent.
  static uint32_t repairSymbolCount(uint32_t k, int repairRate);

  // Repair symbols a block of k source symbols needs so that a receiver
  // whose path loses lossPct per cent of the packets, independently, can
  // decode it with a probability of at least 1 - 1/2000 (a decode from
  // exactly k symbols is taken to fail one time in a hundred); at most
  // maxPackets - k. The repair rate is made for large blocks, where the
  // share that arrives stays close to the mean; a block of a few symbols
  // scatters widely around it and needs more.
  static uint32_t repairSymbolsForLoss(uint32_t k, int lossPct, uint32_t maxPackets);

  // Chooses the codec's vector code from the processor's features, once per
  // process; retried on the next call while it has not succeeded.
  static void init_oblas();

  // Test seam: the processor probe (cpuFeatureSupported by default; kinds of
  // ZRMCpu::Feature, 1 when present) and a reset of the one-time choice.
  // nullptr restores the real probe.
  using CpuProbe = int (*)(int kind);
  static void setCpuProbeForTest(CpuProbe probe);
  static void resetInitForTest();
};
