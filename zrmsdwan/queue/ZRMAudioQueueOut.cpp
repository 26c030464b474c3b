#include "zrmsdwan/queue/ZRMAudioQueueOut.h"

#include <algorithm>

#include "zrmsdwan/fec/ZRMRaptor.h"
#include "zrmsdwan/metrix/ZRMMetrix.h"
#include "zrmsdwan/queue/ZRMQueueUtil.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/fn_log.h"

int ZRMAudioQueueOut::repairRate() const {
  if (!metrics_) return 0;
  // Audio keeps the full repair rate even when the sender is above its
  // permitted rate: audio is a few per cent of the bytes, so cutting its
  // repair saves next to nothing while the excess (video's to shed) goes on,
  // and at the loss that raised the rate the groups would be lost.
  return metrics_->suggestedRepairRate();
}

std::vector<shared_const_buffer> ZRMAudioQueueOut::groupAndRaptorAudioData(const shared_const_buffer& payload,
                                                                           const shared_const_buffer& context,
                                                                           uint16_t seqid) {
  const int64_t t0 = ZRMClock::nowMs();
  if (!payloads_.empty() && seqid != static_cast<uint16_t>(firstSeqid_ + payloads_.size())) {
    HXLOGE("seqid for audio is not continuous. first:%d, len:%d,curr:%d\n", firstSeqid_,
           static_cast<int>(payloads_.size()), seqid);
    payloads_.clear();
    contexts_.clear();
    return {};
  }
  if (payload.size() > kMaxPayload) {
    // The length would not fit the slot header; the receiver would misread
    // the slot. The group cannot be completed without this frame.
    HXLOGW("error: audio data > 4096");
    payloads_.clear();
    contexts_.clear();
    return {};
  }
  if (payloads_.empty()) firstSeqid_ = seqid;
  payloads_.push_back(payload);
  contexts_.push_back(context);
  if (static_cast<int>(payloads_.size()) < groupSize) return {};

  const size_t r = payloads_.size();
  size_t m = 0;
  size_t o = 0;
  for (const auto& p : payloads_) {
    m = std::max(m, p.size());
    o += p.size();
  }
  const int64_t tBeforeMetrix = ZRMClock::nowMs();
  const size_t room = m * r - o;
  const shared_const_buffer extra =
      metrics_ ? metrics_->getHitchhikeDataOfLength(static_cast<int32_t>(room)) : shared_const_buffer::EMPTY;
  const int64_t tHitchhike = ZRMClock::nowMs();
  const size_t total = extra.size() < room ? r * (m + 4) : extra.size() + 4 * r + o;
  const size_t s = (total + r - 1) / r;

  std::vector<uint8_t> group(r * s, 0);
  size_t extraUsed = 0;
  for (size_t i = 0; i < r; ++i) {
    uint8_t* slot = group.data() + i * s;
    const shared_const_buffer& p = payloads_[i];
    const shared_const_buffer& c = contexts_[i];
    // Contexts are 3 bytes; missing bytes are sent as zeros.
    const uint8_t c0 = c.size() > 0 ? c[0] : 0;
    const uint16_t header = static_cast<uint16_t>((p.size() & 0x0fff) | (c0 & 0xf0) << 8);
    slot[0] = static_cast<uint8_t>(header >> 8);
    slot[1] = static_cast<uint8_t>(header);
    slot[2] = c.size() > 1 ? c[1] : 0;
    slot[3] = c.size() > 2 ? c[2] : 0;
    if (!p.empty()) std::copy(p.begin(), p.end(), slot + 4);
    const size_t filler = s - p.size() - 4;
    const size_t n = std::min(filler, extra.size() - extraUsed);
    if (n > 0) std::copy(extra.begin() + extraUsed, extra.begin() + extraUsed + n, slot + 4 + p.size());
    extraUsed += n;
  }
  const int64_t tMetrixData = ZRMClock::nowMs();
  const int rate = repairRate();
  // A group of four symbols: the repair its size needs at the path's loss.
  const uint32_t minRepair =
      ZRMRaptor::repairSymbolsForLoss(static_cast<uint32_t>(r), zrmqueue::repairLoss(metrics_.get()), kMaxGroupPackets);
  const int64_t tRate = ZRMClock::nowMs();
  auto packets = ZRMRaptor::encode(shared_const_buffer(std::move(group)), static_cast<uint16_t>(s), rate, minRepair);
  const int64_t tPackets = ZRMClock::nowMs();
  std::vector<shared_const_buffer> out;
  out.reserve(packets.size());
  for (auto& pkt : packets) {
    pkt->seqid = firstSeqid_;
    out.push_back(pkt->toData());
  }
  payloads_.clear();
  contexts_.clear();
  const int64_t tEnd = ZRMClock::nowMs();
  if (tEnd - t0 > 10) {
    HXLOGI(
        "audio q out time: tt:%d, beforeMetrix=%d,getHit_time =%d,metrixdata_time = %d,rr_time=%d,get_pkt_time=%d,"
        "last_time=%d",
        static_cast<int>(tEnd - t0), static_cast<int>(tBeforeMetrix - t0), static_cast<int>(tHitchhike - tBeforeMetrix),
        static_cast<int>(tMetrixData - tHitchhike), static_cast<int>(tRate - tMetrixData),
        static_cast<int>(tPackets - tRate), static_cast<int>(tEnd - tPackets));
  }
  return out;
}
