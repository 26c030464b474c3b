#include "zrmsdwan/queue/ZRMVideoQueueOut.h"

#include <algorithm>
#include <cinttypes>

#include "zrmsdwan/fec/ZRMRaptor.h"
#include "zrmsdwan/metrix/ZRMMetrix.h"
#include "zrmsdwan/queue/ZRMQueueUtil.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/fn_log.h"

ZRMLogSampler ZRMVideoQueueOut::refusedNackLog{50};

void ZRMVideoQueueOut::setMetrics(std::shared_ptr<ZRMMetrix> m) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  metrics_ = std::move(m);
}

std::shared_ptr<ZRMMetrix> ZRMVideoQueueOut::metrics() const {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return metrics_;
}

std::vector<shared_const_buffer> ZRMVideoQueueOut::raptorVideoData(const shared_const_buffer& payload,
                                                                   const shared_const_buffer& context, uint16_t seqid,
                                                                   bool isIFrame) {
  if (context.empty()) {
    HXLOGE("should not happen: send video context len ==0. isIFrame:%d, seqid:%d, data size:%d", isIFrame ? 1 : 0,
           seqid, static_cast<int>(payload.size()));
    throw "bad video frame: context size == 0";
  }
  const shared_const_buffer bytes = zrmqueue::frameBytes(payload, context);
  const size_t n = bytes.size();
  size_t d = n < 420 ? 3 : std::max<size_t>((n - 1) / maxSymbolSize + 1, 4);
  const auto m = metrics();
  auto packets = zrmqueue::framePackets(bytes, d, m ? m->suggestedRepairRate() : 0, seqid);
  if (packets.empty()) {
    HXLOGW("raptor encode output no packets. seq:%d", seqid);
    return {};
  }
  auto rec = std::make_shared<ZRMVideoFrameOut>();
  rec->isIFrame = isIFrame ? 1 : 0;
  rec->seqid = seqid;
  rec->packets = packets;
  rec->lastSendTime = ZRMClock::nowMs();
  rec->sentTime = rec->lastSendTime;
  {
    std::lock_guard<std::recursive_mutex> g(lock_);
    sentList_.push_back(seqid);
    sentMap_[seqid] = rec;
    if (sentList_.size() > kMaxFrames) {
      const uint16_t old = sentList_.front();
      sentList_.pop_front();
      // A seqid sent again within the window keeps its newer record.
      if (std::find(sentList_.begin(), sentList_.end(), old) == sentList_.end()) sentMap_.erase(old);
    }
  }
  std::vector<shared_const_buffer> out;
  out.reserve(packets.size());
  for (const auto& p : packets) out.push_back(p->toData());
  return out;
}

std::vector<shared_const_buffer> ZRMVideoQueueOut::processNack(const ZRMNackPacket& nack, bool& isIFrame,
                                                               int64_t from) {
  const auto m = metrics();
  const int rtt = m ? m->avgRTT() : 0;
  const int64_t now = ZRMClock::nowMs();
  std::shared_ptr<ZRMVideoFrameOut> rec;
  uint8_t tries = 0;
  {
    // Checked and updated under the lock: NACKs of one frame may come from
    // several receivers at once.
    std::lock_guard<std::recursive_mutex> g(lock_);
    auto it = sentMap_.find(nack.seqid);
    if (it == sentMap_.end()) {
      if (refusedNackLog.take()) {
        HXLOGI("processNack \xa3\xac" "seq expired\xa3\xac" "seqid:%d from:%lld", nack.seqid,
               static_cast<long long>(from));
      }
      return {};
    }
    rec = it->second;
    auto asker = std::find_if(rec->askers.begin(), rec->askers.end(),
                              [from](const ZRMVideoFrameOut::Asker& a) { return a.uid == from; });
    if (asker == rec->askers.end()) {
      if (rec->askers.size() >= kMaxAskers) return {};
      rec->askers.push_back({from, 0, 0});
      asker = rec->askers.end() - 1;
    }
    if (asker->tries >= (rec->isIFrame ? kAnswersKeyFrame : kAnswersPFrame)) {
      if (refusedNackLog.take()) {
        HXLOGI("processNack , tries>2\xa3\xac" "skip nack process. seqid:%d nack out tries:%d. nack receive tries:%d,"
               "from:%lld",
               nack.seqid, asker->tries, nack.tries, static_cast<long long>(from));
      }
      return {};
    }
    const int64_t since = asker->tries > 0 ? asker->lastSendTime : rec->sentTime;
    if (since > 0) {
      const int64_t elapsed = now - since;
      if (asker->tries > 0 && elapsed < std::min(std::max(rtt, 40), 100) + 50 * asker->tries) return {};
      if (elapsed > 2500 + rec->isIFrame) {
        if (refusedNackLog.take()) {
          HXLOGI("processNack \xa3\xac" "time>2.5s\xa3\xac" "%d from:%lld", nack.seqid, static_cast<long long>(from));
        }
        return {};
      }
    }
    asker->tries += 1;
    asker->lastSendTime = now;
    if (rec->tries < UINT8_MAX) rec->tries += 1;
    rec->lastSendTime = now;
    tries = asker->tries;
    isIFrame = rec->isIFrame != 0;
  }
  ZRMNackPacket sel = nack;
  std::vector<shared_const_buffer> out = sel.selectResend(rec->packets);
  if (tries > 1) {
    const std::string map = zrmqueue::firstMapText(nack);
    HXLOGI("process Nack for:%d from:%lld, resend %ld packets of total:%ld with map:%s  tries:%d", nack.seqid,
           static_cast<long long>(from), static_cast<long>(out.size()), static_cast<long>(rec->packets.size()),
           map.c_str(), tries);
  }
  return out;
}
