#include "zrmsdwan/queue/ZRMDataQueueOut.h"

#include <algorithm>
#include <string>

#include "zrmsdwan/fec/ZRMRaptor.h"
#include "zrmsdwan/metrix/ZRMMetrix.h"
#include "zrmsdwan/queue/ZRMFecFrame.h"
#include "zrmsdwan/queue/ZRMQueueUtil.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/fn_log.h"
#include "zrmsdwan/utils/fn_log_args.h"

namespace {
using hxlog::ll;
unsigned long long outMapOr(const std::vector<uint64_t>& maps, size_t i) {
  return i < maps.size() ? static_cast<unsigned long long>(maps[i]) : ~0ull;
}
}  // namespace

ZRMLogSampler ZRMDataQueueOut::refusedNackLog{50};

void ZRMDataQueueOut::Store::dropOldest() {
  const uint16_t old = list.front();
  list.pop_front();
  // A seqid sent again within the window keeps its newer record.
  if (std::find(list.begin(), list.end(), old) == list.end()) map.erase(old);
}

void ZRMDataQueueOut::setMetrics(std::shared_ptr<ZRMMetrix> m) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  metrics_ = std::move(m);
}

std::shared_ptr<ZRMMetrix> ZRMDataQueueOut::metrics() const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return metrics_;
}

std::vector<shared_const_buffer> ZRMDataQueueOut::raptorData(const shared_const_buffer& payload,
                                                             const shared_const_buffer& context, uint16_t seqid,
                                                             bool unicast, int64_t toUid) {
  const shared_const_buffer bytes = zrmqueue::frameBytes(payload, context);
  const size_t n = bytes.size();
  const size_t d = n < 240 ? 2 : n < 420 ? 3 : std::max<size_t>((n - 1) / maxSymbolSize + 1, 4);
  const auto m = metrics();
  const int rate = m ? m->suggestedRepairRate() : 0;
  // A frame of a few symbols also gets the repair its size needs at the
  // path's loss, so that it seldom waits for a NACK round trip.
  const uint32_t minRepair =
      d <= kSmallFrameSymbols ? ZRMRaptor::repairSymbolsForLoss(static_cast<uint32_t>(d), zrmqueue::repairLoss(m.get()),
                                                                ZRMFecFrame::maxSymbolsOfBlock(static_cast<uint32_t>(d)))
                              : 0;
  auto packets = zrmqueue::framePackets(bytes, d, rate, seqid, minRepair);
  if (packets.empty()) {
    HXLOGW("raptor encode output no packets. seq:%d", seqid);
    return {};
  }
  auto rec = std::make_shared<ZRMDataFrameOut>();
  rec->seqid = seqid;
  rec->packets = packets;
  rec->lastSendTime = ZRMClock::nowMs();
  rec->toUid = unicast ? toUid : 0;
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    Store& st = unicast ? unicast_ : broadcast_;
    st.list.push_back(seqid);
    st.map[seqid] = rec;
    if (st.list.size() > kMaxFrames) st.dropOldest();
    const int64_t keep = unicast ? kUnicastKeepMs : kBroadcastKeepMs;
    auto oldest = st.map.find(st.list.front());
    if (oldest != st.map.end() && oldest->second->lastSendTime < rec->lastSendTime - keep) st.dropOldest();
  }
  std::vector<shared_const_buffer> out;
  out.reserve(packets.size());
  for (const auto& p : packets) out.push_back(p->toData());
  return out;
}

std::vector<shared_const_buffer> ZRMDataQueueOut::processDataNack(const ZRMNackPacket& nack, int64_t from,
                                                                  bool unicast) {
  const auto m = metrics();
  const int r = std::min(std::max(m ? m->avgRTT() : 0, 50), 200);
  const int64_t now = ZRMClock::nowMs();
  std::shared_ptr<ZRMDataFrameOut> rec;
  uint8_t tries = 0;
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    Store& st = unicast ? unicast_ : broadcast_;
    auto it = st.map.find(nack.seqid);
    if (it == st.map.end()) {
      if (refusedNackLog.take()) {
        HXLOGI("processNack\xca\xb1\xa3\xacseq\xd2\xd1\xb9\xfd\xc6\xda\xa3\xacseqid:%d from:%lld  blk_nums:%d  n_tries:%d  "
               "outQueue:%d - %d",
               nack.seqid, ll(from), nack.blockCount, nack.tries, st.list.empty() ? -1 : st.list.front(),
               st.list.empty() ? -1 : st.list.back());
      }
      return {};
    }
    rec = it->second;
    if (unicast && rec->toUid != from) {
      if (refusedNackLog.take()) {
        HXLOGW("drop unicast data nack for seqid:%d from:%lld, frame was sent to:%lld", nack.seqid, ll(from),
               ll(rec->toUid));
      }
      return {};
    }
    if (rec->tries > kMaxAnswers - 1) {
      if (refusedNackLog.take()) {
        HXLOGI("processDataNack\xca\xb1\xa3\xactries>8\xa3\xacseqid:%d", nack.seqid);
      }
      return {};
    }
    if (rec->lastSendTime > 0 && rec->tries > 0) {
      const int64_t elapsed = now - rec->lastSendTime;
      const int64_t wait = rec->tries <= 3 ? (int64_t{1} << (2 * rec->tries)) * r : int64_t{128} * r;
      if (elapsed < wait) {
        if (refusedNackLog.take()) {
          HXLOGI("processDataNack\xca\xb1\xa3\xactime :%lld < rtt :%d (%d)\xa3\xacseqid: %d, tries:%d", ll(elapsed),
                 static_cast<int>(wait), r, nack.seqid, rec->tries);
        }
        return {};
      }
    }
    rec->tries += 1;
    rec->lastSendTime = now;
    tries = rec->tries;
  }
  ZRMNackPacket sel = nack;
  std::vector<shared_const_buffer> out = sel.selectResend(rec->packets);
  const ZRMRaptorPacket& head = *rec->packets.front();
  const uint32_t l = ZRMFecFrame::sourceSymbolsOf(head.transferLength, head.symbolSize);
  const size_t maps = std::min<size_t>(sel.blockMaps.size(), sel.blockCount);
  for (size_t i = 0; i < maps; ++i) {
    if (sel.blockMaps[i] != ~uint64_t{0} || nack.blockMaps[i] == ~uint64_t{0}) continue;
    HXLOGI("bitOfMap:%d blk:%d sym_num:%d sym_num_blk:%d offset:%d blks:%d seq:%d",
           __builtin_popcountll(nack.blockMaps[i]), static_cast<int>(i), static_cast<int>(l),
           static_cast<int>(l / head.blockCount), i < l % maps ? 1 : 0, nack.blockCount, nack.seqid);
  }
  const std::string map = zrmqueue::firstMapText(nack);
  HXLOGI("process Data Nack for:%d from:%lld, resend %ld packets of total:%ld with map:%s  tries:%d", nack.seqid,
         ll(from), static_cast<long>(out.size()), static_cast<long>(rec->packets.size()), map.c_str(), tries);
  if (nack.blockMaps.size() > 1) {
    const auto& bm = nack.blockMaps;
    HXLOGI("first 7 blks map:%llx, %llx, %llx, %llx, %llx, %llx, %llx", outMapOr(bm, 0), outMapOr(bm, 1), outMapOr(bm, 2),
           outMapOr(bm, 3), outMapOr(bm, 4), outMapOr(bm, 5), outMapOr(bm, 6));
  }
  return out;
}
