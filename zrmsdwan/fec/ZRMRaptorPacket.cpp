#include "zrmsdwan/fec/ZRMRaptorPacket.h"

#include <vector>

#include "zrmsdwan/utils/ZRMLogSampler.h"
#include "zrmsdwan/utils/datagram_pool.h"
#include "zrmsdwan/utils/fn_log.h"

ZRMLogSampler ZRMRaptorPacket::peerLog{50};

std::shared_ptr<ZRMRaptorPacket> ZRMRaptorPacket::initWithData(const shared_const_buffer& payload) {
  if (payload.size() < kHeaderSize) return nullptr;
  const uint8_t* p = payload.data();
  auto pkt = DatagramPool::make<ZRMRaptorPacket>();
  pkt->seqid = static_cast<uint16_t>(p[0] << 8 | p[1]);
  pkt->transferLength = static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 8 | p[4];
  pkt->symbolSize = static_cast<uint16_t>(p[5] << 8 | p[6]);
  pkt->blockCount = p[7];
  pkt->sbn = p[8];
  pkt->esi = static_cast<uint16_t>(p[9] << 8 | p[10]);

  const size_t remain = payload.size() - kHeaderSize;
  // Any member can send these: the lines are sampled and show a short prefix.
  if (remain != pkt->symbolSize) {
    if (peerLog.take()) {
      HXLOGE("(1/50) remain data len != symbol size. %d,%d,%d,%d,%d,%d. remain:%d. size:%d. data:%s",
             static_cast<int16_t>(pkt->seqid), static_cast<int>(pkt->transferLength), pkt->symbolSize,
             pkt->blockCount, pkt->sbn, pkt->esi, static_cast<int>(remain), static_cast<int>(payload.size()),
             logHexPrefix(p, payload.size()).c_str());
    }
    return nullptr;
  }
  // These values feed divisions and block indices further on.
  if (pkt->symbolSize == 0 || pkt->blockCount == 0 || pkt->transferLength == 0 || pkt->sbn >= pkt->blockCount) {
    if (peerLog.take()) {
      HXLOGW("(1/50) drop raptor packet with invalid header. seqid:%d len:%d symbol size:%d blocks:%d sbn:%d esi:%d",
             static_cast<int16_t>(pkt->seqid), static_cast<int>(pkt->transferLength), pkt->symbolSize,
             pkt->blockCount, pkt->sbn, pkt->esi);
    }
    return nullptr;
  }
  // The symbol shares the datagram's bytes.
  pkt->data = payload.slice(kHeaderSize, remain);
  return pkt;
}

shared_const_buffer ZRMRaptorPacket::toData() const {
  std::vector<uint8_t> out;
  out.reserve(kHeaderSize + data.size());
  out.push_back(static_cast<uint8_t>(seqid >> 8));
  out.push_back(static_cast<uint8_t>(seqid));
  out.push_back(static_cast<uint8_t>(transferLength >> 16));
  out.push_back(static_cast<uint8_t>(transferLength >> 8));
  out.push_back(static_cast<uint8_t>(transferLength));
  out.push_back(static_cast<uint8_t>(symbolSize >> 8));
  out.push_back(static_cast<uint8_t>(symbolSize));
  out.push_back(blockCount);
  out.push_back(sbn);
  out.push_back(static_cast<uint8_t>(esi >> 8));
  out.push_back(static_cast<uint8_t>(esi));
  out.insert(out.end(), data.begin(), data.end());
  return shared_const_buffer(std::move(out));
}

bool ZRMRaptorPacket::isSourceSymbol() const {
  if (transferLength == 0 || symbolSize == 0 || blockCount == 0) return false;
  const uint32_t kt = (transferLength - 1) / symbolSize + 1;
  const uint32_t k = kt / blockCount + (sbn < kt % blockCount ? 1 : 0);
  return esi < k;
}
