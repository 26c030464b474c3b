#include "zrmsdwan/fec/ZRMNackPacket.h"

#include "zrmsdwan/utils/ZRMLogSampler.h"
#include "zrmsdwan/utils/fn_log.h"

ZRMLogSampler ZRMNackPacket::peerLog{50};

namespace {
constexpr size_t kNackHeaderSize = 4;
}

ZRMNackPacket ZRMNackPacket::packetWithData(const shared_const_buffer& data) {
  ZRMNackPacket nack;
  if (data.size() < kNackHeaderSize) return nack;
  const uint8_t* p = data.data();
  nack.seqid = static_cast<uint16_t>(p[0] << 8 | p[1]);
  nack.tries = p[2];
  const uint8_t n = p[3];
  if (n == 0) return nack;
  if (data.size() - kNackHeaderSize != 8u * n) {
    // Any member can send these: sampled, with a short prefix.
    if (peerLog.take()) HXLOGW("(1/50) invalid nack packet: %s", logHexPrefix(p, data.size()).c_str());
    nack.tries = kMalformedTries;
    return nack;
  }
  nack.blockCount = n;
  nack.blockMaps.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* m = p + kNackHeaderSize + 8 * i;
    uint64_t v = 0;
    for (int b = 0; b < 8; ++b) v = v << 8 | m[b];
    nack.blockMaps.push_back(v);
  }
  return nack;
}

shared_const_buffer ZRMNackPacket::toData() const {
  std::vector<uint8_t> out;
  out.reserve(kNackHeaderSize + 8u * blockCount);
  out.push_back(static_cast<uint8_t>(seqid >> 8));
  out.push_back(static_cast<uint8_t>(seqid));
  out.push_back(tries);
  out.push_back(blockCount);
  for (size_t i = 0; i < blockCount; ++i) {
    // A map missing from blockMaps is written as "nothing held".
    const uint64_t v = i < blockMaps.size() ? blockMaps[i] : 0;
    for (int b = 7; b >= 0; --b) out.push_back(static_cast<uint8_t>(v >> (8 * b)));
  }
  return shared_const_buffer(std::move(out));
}

std::vector<shared_const_buffer> ZRMNackPacket::selectResend(
    const std::vector<std::shared_ptr<ZRMRaptorPacket>>& framePackets) {
  std::vector<shared_const_buffer> out;
  const ZRMRaptorPacket* head = nullptr;
  for (const auto& p : framePackets) {
    if (p) {
      head = p.get();
      break;
    }
  }
  if (head == nullptr) return out;

  const size_t n = blockMaps.size() < blockCount ? blockMaps.size() : blockCount;
  // Blocks the receiver can already decode need nothing more.
  if (n > 0 && head->transferLength > 0 && head->symbolSize > 0 && head->blockCount > 0) {
    const uint32_t l = (head->transferLength - 1) / head->symbolSize + 1;
    const uint32_t k = l / head->blockCount;
    for (size_t i = 0; i < n; ++i) {
      const uint32_t need = k + 2 + (i < l % n ? 1 : 0);
      if (static_cast<uint32_t>(__builtin_popcountll(blockMaps[i])) >= need) blockMaps[i] = ~uint64_t{0};
    }
  }
  for (const auto& p : framePackets) {
    if (!p) continue;
    bool send;
    if (blockCount == 0) {
      send = true;
    } else {
      send = p->sbn < n && p->esi < 64 && (blockMaps[p->sbn] >> p->esi & 1u) == 0;
    }
    if (send) out.push_back(p->toData());
  }
  return out;
}
