#pragma once
// A received FEC-coded frame of one sender being collected until it can be
// decoded: the distinct packets that arrived and, per source block, how many
// of them and which esi values (the maps a NACK carries).
//
// ZRMVideoFrame (video in-queue) and ZRMDataFrame (data in-queues) share this
// record; they differ in the name their log lines carry and in the largest
// frame they accept.
//
// The first packet gives the frame its layout (transfer length and block
// count). Packets of another layout are kept aside, and when more of them
// arrive than the frame holds, the frame starts over with them: one stray or
// forged packet cannot fix the layout of a frame for good.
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
  // Payload bytes of the packets held, those kept aside included.
  size_t heldBytes() const { return heldBytes_; }
  // Packets of another layout kept aside.
  static constexpr size_t kMaxRivalPackets = 64;
  // Most packets room is made for when a frame starts.
  static constexpr size_t kReservedPackets = 128;

  uint16_t seqid = 0;
  std::vector<std::shared_ptr<ZRMRaptorPacket>> packets;  // distinct packets, arrival order
  uint8_t blockCount = 0;
  std::vector<uint16_t> receivedCounts;  // per block: distinct packets held
  std::vector<uint64_t> blockMaps;       // per block: bit e set when esi e (< 64) is held
  int32_t frameState = 0;                // 0 incomplete, 1 complete
  uint8_t nack_tries = 0;
  int64_t lastActivityTime = 0;
  int64_t firstActivityTime = 0;  // the first packet taken

 protected:
  ZRMFecFrame() = default;
  ~ZRMFecFrame() = default;
  // True when the packet was kept; false for a duplicate or a packet that
  // cannot belong to this frame. funcName names the caller in log lines.
  bool addPacketAs(const std::shared_ptr<ZRMRaptorPacket>& packet, const char* funcName, uint32_t maxTransferLength);

 private:
  bool fitsFrame(const ZRMRaptorPacket& p, const char* funcName, uint32_t maxTransferLength) const;
  bool addRival(const std::shared_ptr<ZRMRaptorPacket>& packet, const char* funcName, uint32_t maxTransferLength);
  bool isComplete(const ZRMRaptorPacket& last) const;
  // Removes one packet when the held symbol sizes differ; true when it did.
  bool dropMixedSize(const char* funcName);

  // (sbn, esi) of held packets with esi >= 64, which the maps cannot hold.
  std::unordered_set<uint32_t> highEsis_;
  std::vector<std::shared_ptr<ZRMRaptorPacket>> rivals_;  // one other layout
  size_t heldBytes_ = 0;
};

class ZRMVideoFrame : public ZRMFecFrame {
 public:
  // Largest coded video frame taken (a key frame of a high-resolution
  // stream stays well below it).
  static constexpr uint32_t kMaxTransferLength = 4u << 20;
  bool addPacket(std::shared_ptr<ZRMRaptorPacket> packet);

  uint8_t isIFrame = 0;
};

class ZRMDataFrame : public ZRMFecFrame {
 public:
  // Largest coded data frame taken.
  static constexpr uint32_t kMaxTransferLength = 1u << 20;
  bool addPacket(std::shared_ptr<ZRMRaptorPacket> packet);
};
