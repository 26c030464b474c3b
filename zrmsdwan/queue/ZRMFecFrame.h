#pragma once
// A received FEC-coded frame of one sender being collected until it can be
// decoded: the distinct packets that arrived and, per source block, how many
// of them and which esi values (the maps a NACK carries).
//
// ZRMVideoFrame (video in-queue) and ZRMDataFrame (data in-queues) share this
// record; they differ only in the name their log lines carry.
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "zrmsdwan/fec/ZRMRaptorPacket.h"

class ZRMFecFrame {
 public:
  // Packets of a block beyond what the encoder can produce at its highest
  // repair rate are refused, so one frame holds a bounded number of packets.
  static uint32_t maxSymbolsOfBlock(uint32_t sourceSymbols);

  // Source symbols L of a coded buffer, 0 when the values cannot describe one.
  static uint32_t sourceSymbolsOf(uint32_t transferLength, uint16_t symbolSize);
  // Source symbols of block sbn of a buffer of l source symbols in z blocks.
  static uint32_t blockSourceSymbols(uint32_t l, uint32_t z, uint32_t sbn);

  // Source symbols L from the first held packet; 0 while none is held.
  uint32_t sourceSymbols() const;

  uint16_t seqid = 0;
  std::vector<std::shared_ptr<ZRMRaptorPacket>> packets;  // distinct packets, arrival order
  uint8_t blockCount = 0;
  std::vector<uint16_t> receivedCounts;  // per block: distinct packets held
  std::vector<uint64_t> blockMaps;       // per block: bit e set when esi e (< 64) is held
  int32_t frameState = 0;                // 0 incomplete, 1 complete
  uint8_t nack_tries = 0;
  int64_t lastActivityTime = 0;

 protected:
  ZRMFecFrame() = default;
  ~ZRMFecFrame() = default;
  // True when the packet was kept; false for a duplicate or a packet that
  // cannot belong to this frame. funcName names the caller in log lines.
  bool addPacketAs(const std::shared_ptr<ZRMRaptorPacket>& packet, const char* funcName);

 private:
  bool fitsFrame(const ZRMRaptorPacket& p, const char* funcName) const;
  bool isComplete(const ZRMRaptorPacket& last) const;
  // Removes one packet when the held symbol sizes differ; true when it did.
  bool dropMixedSize(const char* funcName);

  // (sbn, esi) of held packets with esi >= 64, which the maps cannot hold.
  std::unordered_set<uint32_t> highEsis_;
};

class ZRMVideoFrame : public ZRMFecFrame {
 public:
  bool addPacket(std::shared_ptr<ZRMRaptorPacket> packet);

  uint8_t isIFrame = 0;
};

class ZRMDataFrame : public ZRMFecFrame {
 public:
  bool addPacket(std::shared_ptr<ZRMRaptorPacket> packet);
};
