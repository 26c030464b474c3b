#include "zrmsdwan/queue/ZRMFecFrame.h"

#include <algorithm>

#include "zrmsdwan/fec/ZRMRaptor.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/ZRMUtils.h"
#include "zrmsdwan/utils/fn_log.h"

namespace {
constexpr uint32_t kHighEsi = 64;
uint32_t esiKey(const ZRMRaptorPacket& p) { return static_cast<uint32_t>(p.sbn) << 16 | p.esi; }
}  // namespace

uint32_t ZRMFecFrame::maxSymbolsOfBlock(uint32_t sourceSymbols) {
  return sourceSymbols + ZRMRaptor::repairSymbolCount(sourceSymbols, 90);
}

uint32_t ZRMFecFrame::sourceSymbolsOf(uint32_t transferLength, uint16_t symbolSize) {
  if (transferLength == 0 || symbolSize == 0) return 0;
  return (transferLength - 1) / symbolSize + 1;
}

uint32_t ZRMFecFrame::blockSourceSymbols(uint32_t l, uint32_t z, uint32_t sbn) {
  if (z == 0) return 0;
  return l / z + (sbn < l % z ? 1 : 0);
}

uint32_t ZRMFecFrame::sourceSymbols() const {
  if (packets.empty()) return 0;
  return sourceSymbolsOf(packets.front()->transferLength, packets.front()->symbolSize);
}

// A packet must describe a buffer a coder could have produced (blocks of 1
// to 32 source symbols, an esi within the block's reach at the highest repair
// rate) and, once the frame holds packets, the same block count.
bool ZRMFecFrame::fitsFrame(const ZRMRaptorPacket& p, const char* funcName, uint32_t maxTransferLength) const {
  const uint32_t l = sourceSymbolsOf(p.transferLength, p.symbolSize);
  const uint32_t z = p.blockCount;
  const bool ok = l != 0 && z != 0 && z <= l && l <= z * ZRMRaptor::kMaxBlockSymbols && p.sbn < z &&
                  p.esi < maxSymbolsOfBlock(blockSourceSymbols(l, z, p.sbn)) && p.transferLength <= maxTransferLength;
  if (!ok && nextRandom() % 50 == 0) {
    HXLOG_AS(3, funcName, "drop packet not fitting frame seq:%d. len:%d sym:%d blks:%d/%d sbn:%d esi:%d (1/50)",
             static_cast<int>(seqid), static_cast<int>(p.transferLength), p.symbolSize, p.blockCount, blockCount, p.sbn,
             p.esi);
  }
  return ok;
}

bool ZRMFecFrame::isComplete(const ZRMRaptorPacket& last) const {
  const uint32_t l = sourceSymbolsOf(last.transferLength, last.symbolSize);
  for (uint32_t i = 0; i < blockCount; ++i) {
    if (receivedCounts[i] < blockSourceSymbols(l, blockCount, i)) return false;
  }
  return true;
}

bool ZRMFecFrame::dropMixedSize(const char* funcName) {
  const uint16_t size0 = packets.front()->symbolSize;
  for (size_t i = 1; i < packets.size(); ++i) {
    if (packets[i]->symbolSize == size0) continue;
    HXLOG_AS(3, funcName, "frame seq:%d\xb5\xc4packet symbol size\xd3\xd0\xb2\xbb\xd2\xbb\xd6\xc2\xa3\xac%d %d",
             static_cast<int>(packets.front()->seqid), size0, packets[i]->symbolSize);
    const size_t victim = i == 1 ? 0 : i;
    const ZRMRaptorPacket& p = *packets[victim];
    heldBytes_ -= p.data.size();
    receivedCounts[p.sbn] -= 1;
    if (p.esi < kHighEsi) {
      blockMaps[p.sbn] &= ~(uint64_t{1} << p.esi);
    } else {
      highEsis_.erase(esiKey(p));
    }
    packets.erase(packets.begin() + static_cast<std::ptrdiff_t>(victim));
    return true;
  }
  return false;
}

bool ZRMFecFrame::addRival(const std::shared_ptr<ZRMRaptorPacket>& packet, const char* funcName,
                           uint32_t maxTransferLength) {
  const ZRMRaptorPacket& p = *packet;
  if (!rivals_.empty() && (rivals_.front()->transferLength != p.transferLength ||
                           rivals_.front()->blockCount != p.blockCount)) {
    // A third layout: only the latest other one is kept.
    for (const auto& r : rivals_) heldBytes_ -= r->data.size();
    rivals_.clear();
  }
  for (const auto& r : rivals_) {
    if (r->sbn == p.sbn && r->esi == p.esi) return false;
  }
  if (rivals_.size() >= kMaxRivalPackets) return false;
  rivals_.push_back(packet);
  heldBytes_ += p.data.size();
  if (rivals_.size() <= packets.size()) {
    if (nextRandom() % 50 == 0) {
      HXLOG_AS(3, funcName, "keep aside packet of another layout for frame seq:%d. len:%d/%d blks:%d/%d (1/50)",
               static_cast<int>(seqid), static_cast<int>(p.transferLength),
               static_cast<int>(packets.front()->transferLength), p.blockCount, blockCount);
    }
    return false;
  }
  // More packets speak for the other layout: what the frame held was not its
  // own. It starts over with them.
  HXLOG_AS(3, funcName, "frame seq:%d starts over with %d packets of another layout, dropping %d",
           static_cast<int>(seqid), static_cast<int>(rivals_.size()), static_cast<int>(packets.size()));
  std::vector<std::shared_ptr<ZRMRaptorPacket>> take;
  take.swap(rivals_);
  packets.clear();
  receivedCounts.clear();
  blockMaps.clear();
  highEsis_.clear();
  blockCount = 0;
  frameState = 0;
  heldBytes_ = 0;
  for (const auto& r : take) addPacketAs(r, funcName, maxTransferLength);
  return true;
}

bool ZRMFecFrame::addPacketAs(const std::shared_ptr<ZRMRaptorPacket>& packet, const char* funcName,
                              uint32_t maxTransferLength) {
  if (!packet || !fitsFrame(*packet, funcName, maxTransferLength)) return false;
  lastActivityTime = ZRMClock::nowMs();
  const ZRMRaptorPacket& p = *packet;
  if (!packets.empty() && (p.blockCount != blockCount || p.transferLength != packets.front()->transferLength)) {
    return addRival(packet, funcName, maxTransferLength);
  }
  if (packets.empty()) {
    if (firstActivityTime == 0) firstActivityTime = lastActivityTime;
    blockCount = p.blockCount;
    receivedCounts.assign(blockCount, 0);
    blockMaps.assign(blockCount, 0);
    // Room for the source symbols and some repair at once, instead of
    // growing packet by packet (bounded: the layout is the sender's word).
    packets.reserve(std::min<size_t>(sourceSymbolsOf(p.transferLength, p.symbolSize) * 5 / 4 + 2, kReservedPackets));
  } else if (p.esi < kHighEsi ? (blockMaps[p.sbn] >> p.esi & 1) != 0 : highEsis_.count(esiKey(p)) != 0) {
    return false;
  }
  packets.push_back(packet);
  heldBytes_ += p.data.size();
  receivedCounts[p.sbn] += 1;
  if (p.esi < kHighEsi) {
    blockMaps[p.sbn] |= uint64_t{1} << p.esi;
  } else {
    highEsis_.insert(esiKey(p));
  }
  if (frameState != 0 || !isComplete(p)) return true;
  // Complete by count, but a symbol of another size cannot be decoded with
  // the rest: one packet goes and the frame waits for more.
  if (dropMixedSize(funcName)) return true;
  frameState = 1;
  return true;
}

bool ZRMVideoFrame::addPacket(std::shared_ptr<ZRMRaptorPacket> packet) {
  return addPacketAs(packet, "ZRMVideoFrame::addPacket", kMaxTransferLength);
}

bool ZRMDataFrame::addPacket(std::shared_ptr<ZRMRaptorPacket> packet) {
  return addPacketAs(packet, "ZRMDataFrame::addPacket", kMaxTransferLength);
}
