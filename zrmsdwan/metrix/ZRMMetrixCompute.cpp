// Batch evaluation of the receive window: downlink bytes, loss per relay,
// jitter, a bandwidth sample from duplicated datagrams, the relative delay of
// each sender through each relay, and the loss-against-rate tables.
#include <algorithm>
#include <cstdio>
#include <string>

#include "zrmsdwan/metrix/MetrixGbkTexts.h"
#include "zrmsdwan/metrix/MetrixUtil.h"
#include "zrmsdwan/metrix/ZRMMetrix.h"
#include "zrmsdwan/relay/ZRMRelayDetail.h"
#include "zrmsdwan/utils/fn_log.h"

using Guard = std::lock_guard<std::recursive_mutex>;

namespace {

// Time of the last abnormal-loss dump, shared by all engines.
std::atomic<int64_t> gLastLossDump{0};

// Per-sender sums of one evaluation.
struct ZRMMetrixFrom {
  int64_t uid = 0;
  int32_t count = 0;
  std::array<int32_t, ZRMMetrix::kRelays> counts{};
  std::array<int64_t, ZRMMetrix::kRelays> delaySums{};  // 64-bit: a window may span a long silence
  std::array<int32_t, ZRMMetrix::kRelays> meanDelays{};
  int64_t baseTime = 0;
  uint16_t baseSendTime = 0;
};

struct Pair {
  int64_t between;
  int64_t delay;
};

}  // namespace

void ZRMMetrix::updateLossBucket(LossTable& table, int band, int value) {
  if (band < 0 || band >= kLossBands) return;
  LossBucket& b = table[band];
  b.weight = std::min(b.weight + 1, 10);
  const int m = std::min(b.weight, 5);
  b.loss = ((m - 1) * b.loss + value) / m;
  b.updateTime = lastReceiveTime_.load();
}

void ZRMMetrix::computeMetrix(int64_t t) {
  if (!((t - lastComputeTime > 500 && recordCount > 32) || recordCount >= kWindow)) return;
  lastComputeTime = t;
  if (hxmetrix::oneIn(5)) HXLOGI("(1/5) start computeMetrix, usPointer: %d", recordCount);
  if (recordCount == 0) {
    HXLOGE("usPointer should not me 0 when computeMetrix.");
    return;
  }
  const int n = recordCount;
  const int serverCount = serverRelayCount();

  std::array<int32_t, kRelays> count{};
  std::array<int32_t, kRelays> dups{};
  std::array<int16_t, kRelays> minSeq{};
  std::array<int16_t, kRelays> maxSeq{};
  std::array<bool, kRelays> seen{};
  const int64_t t0 = records[0].receiveTime;
  const int64_t tn = records[n - 1].receiveTime;
  const int64_t gapRef = (tn - t0) / std::max(n / 2, 1);
  int64_t bytes = 0;
  int jitter = 0;
  int maxTid = -1;
  std::vector<Pair> pairs;

  for (int i = 0; i < n; ++i) {
    ReceivedRecord& r = records[i];
    if (i >= 17) {
      bytes += r.size;
      const int64_t gap = r.receiveTime - records[i - 1].receiveTime;
      if (gap > std::max<int64_t>(300, 10 * gapRef)) {
        ++jitter;
        if (jitter > 5) {
          HXLOGW("too many jitter count:%d. p:%d, u1 time:%lld, u0 time:%lld", jitter, i,
                 static_cast<long long>(r.receiveTime), static_cast<long long>(records[i - 1].receiveTime));
        }
      }
    }
    const int tid = r.tid;
    if (tid >= kRelays) continue;  // beyond the per-relay tables
    maxTid = std::max(maxTid, tid);
    ++count[tid];
    seen[tid] = true;
    const int16_t s = static_cast<int16_t>(r.tseq);
    if (minSeq[tid] == 0 && maxSeq[tid] == 0) {
      minSeq[tid] = s;
      maxSeq[tid] = s;
    } else {
      const int16_t dMax = static_cast<int16_t>(static_cast<uint16_t>(s - maxSeq[tid]));
      const int16_t dMin = static_cast<int16_t>(static_cast<uint16_t>(s - minSeq[tid]));
      if (dMax > 80 || dMin < -80) {
        HXLOGI("p2p: reset count of umsg from tid:%d with tseq change more than normal, tseq:%d max:%d, min:%d, it "
               "should happen on p2pRelay for a short while when member state change.",
               tid, r.tseq, maxSeq[tid], minSeq[tid]);
        count[tid] = 0;
        minSeq[tid] = 0;
        maxSeq[tid] = 0;
      } else {
        if (dMax > 0) maxSeq[tid] = s;
        if (dMin < 0) minSeq[tid] = s;
      }
    }
    if (tid < serverCount) {
      int64_t between = 0;
      for (int j = i + 1; j < n && j < i + 30; ++j) {
        ReceivedRecord& o = records[j];
        between += o.size;
        if (o.tid != r.tid || o.tseq != r.tseq) continue;
        if (!r.paired) {
          o.paired = 1;
          pairs.push_back({between, o.receiveTime - r.receiveTime});
          break;
        }
        if (!o.paired) {
          o.paired = 1;
          ++dups[tid];
          break;
        }
      }
    }
  }

  const int tableSize = relayInfo ? static_cast<int>(relayInfo->tableSize()) : 0;
  if ((maxTid > serverCount + 8 && maxTid > tableSize) || maxTid < 0) {
    HXLOGE("An impossible error!!!: maxTid=%d server relayCount=%d, detailed relay cnt:%d", maxTid, serverCount,
           tableSize);
  }
  const int entries = maxTid + 1;

  // Down record.
  auto down = ZRMMetrixDataDown::initEmpty();
  down->recvBytes = static_cast<uint32_t>(bytes);
  down->timeSpan = static_cast<uint16_t>(tn - t0);
  if (pairs.size() < 2) {
    down->bandwidth = -1;
  } else {
    int64_t sumDelay = 0;
    for (const auto& p : pairs) sumDelay += p.delay;
    const int64_t limit = 2 * sumDelay / static_cast<int64_t>(pairs.size());
    int64_t d = 0;
    int64_t b = 0;
    for (const auto& p : pairs) {
      if (p.delay >= limit && p.delay >= 1 && p.delay <= 10 && p.between <= 300) continue;
      d += p.delay;
      b += p.between;
    }
    if (d == 0) d = 1;
    const int64_t sample = b * 1000 / d * 8 / 1024;
    const int64_t old = downBandwidth.load();
    int64_t v = sample > old ? (std::min(sample, old + 6000) + 4 * old) / 5 : (sample + 2 * old) / 3;
    if (v > 2000) {
      downCapacity.store(estimateCapacity(downLossTable));
      const int32_t c = downCapacity.load();
      if (c != 0 && c < v) v = c;
    }
    const int32_t upper = bandwidthUpperLimit.load();
    const int32_t reduction = cpuBandwidthReduction.load();
    int64_t cap = upper - reduction;
    if (v > cap) {
      const int active = activeCount();
      if (active > 6) {
        const int r = ownMember->realBandwidthDown();
        if (r > upper / 2) {
          if (hxmetrix::oneIn(5)) {
            HXLOGI("real down bandwidth %d > limit/2 %d. Enlarger it by activeParticipants size:%d. bandwidth before "
                   "adjust:%d",
                   r, upper / 2, active, static_cast<int>(v));
          }
          cap = std::min<int64_t>(upper + std::max(r, upper) / 2, 30000) - reduction;
        }
        v = std::min(v, cap);
      } else {
        v = cap;
      }
    }
    downBandwidth.store(static_cast<int32_t>(v));
    down->bandwidth = static_cast<int32_t>(v);
  }
  down->expected.resize(entries);
  down->received.resize(entries);
  for (int k = 0; k < entries; ++k) {
    // Sequences wrap: the span and the count are 16-bit quantities, so a
    // window across 0x7FFF -> 0x8000 or 0xFFFF -> 0 keeps its size.
    const auto span = static_cast<uint16_t>(static_cast<uint16_t>(maxSeq[k]) - static_cast<uint16_t>(minSeq[k]));
    const auto e = static_cast<int16_t>(static_cast<uint16_t>(span * 2 + 1));
    down->expected[k] = (minSeq[k] == 0 && maxSeq[k] == 0) || e < 0 ? 0 : static_cast<uint16_t>(e);
    down->received[k] = static_cast<uint16_t>(std::max(count[k] - dups[k], 0));
  }
  down->jitterGaps = static_cast<uint8_t>(std::min(jitter, 255));
  HXLOGD(kGbkReportBandwidth, static_cast<long>(down->bandwidth), down->jitterGaps, static_cast<long long>(ownUid));
  ownMember->reportDataDown(down);
  {
    Guard g(lock);
    queueFront(down);
  }

  // Loss over the window.
  int64_t eSum = 0;
  int64_t rSum = 0;
  for (int k = 0; k < entries; ++k) {
    eSum += down->expected[k];
    rSum += down->received[k];
  }
  if (eSum == 0) eSum = 1;
  if (rSum == 0) rSum = 1;
  const int64_t loss = (eSum - rSum) * 100 / eSum;
  const int64_t lastRx = lastReceiveTime_.load();
  int64_t lastDump = gLastLossDump.load();
  if (loss > 85 && lastRx - lastDump > 10000 && gLastLossDump.compare_exchange_strong(lastDump, lastRx)) {
    for (int i = 0; i < n; ++i) {
      const auto& r = records[i];
      HXLOGI("tid:%d tseq:%d uid:%lld sentTime:%d ts:%f", r.tid, r.tseq, static_cast<long long>(r.fromUid), r.sendTime,
             static_cast<double>(r.receiveTime));
    }
    std::string text;
    char buf[64];
    for (int k = 0; k < entries; ++k) {
      std::snprintf(buf, sizeof buf, "%i:(%d %d) ", k, down->expected[k], down->received[k]);
      text += buf;
    }
    HXLOGI("Abnormal lossrate: %s", text.c_str());
  }

  // Downlink loss against rate.
  const int64_t rate = bytes * 1000 / std::max<int64_t>(tn - t0, 1) * 8 / 1024;
  if (rSum > 20) {
    const int64_t scaled = rate * eSum / rSum;
    const int band = static_cast<int>(std::clamp<int64_t>(scaled / 200, 0, kLossBands - 1));
    updateLossBucket(downLossTable, band, static_cast<int>(std::max<int64_t>(loss, 0)));
  }

  // Relative delay per sender and relay.
  std::vector<ZRMMetrixFrom> senders;
  std::unordered_map<int64_t, size_t> index;
  for (int i = 0; i < n; ++i) {
    const auto& r = records[i];
    if (r.sendTime == 0 || r.tid >= kRelays) continue;
    auto it = index.find(r.fromUid);
    if (it == index.end()) {
      it = index.emplace(r.fromUid, senders.size()).first;
      ZRMMetrixFrom f;
      f.uid = r.fromUid;
      f.baseTime = r.receiveTime;
      f.baseSendTime = r.sendTime;
      senders.push_back(f);
    }
    ZRMMetrixFrom& f = senders[it->second];
    ++f.count;
    ++f.counts[r.tid];
    f.delaySums[r.tid] += (r.receiveTime - f.baseTime) - static_cast<int16_t>(static_cast<uint16_t>(r.sendTime - f.baseSendTime));
  }
  const int senderCount = static_cast<int>(senders.size());
  for (auto& f : senders) {
    if (senderCount > 9 && f.count < n / (senderCount * 3 / 2)) continue;
    if (f.count < 8) continue;
    int lo = 32767;
    int hi = 0;
    bool any = false;
    for (int k = 0; k < entries; ++k) {
      if (f.counts[k] <= 0) continue;
      f.meanDelays[k] = static_cast<int32_t>(f.delaySums[k] / f.counts[k]);
      lo = std::min(lo, f.meanDelays[k]);
      hi = std::max(hi, f.meanDelays[k]);
      any = true;
    }
    if (!any || lo > hi) continue;
    auto perf = ZRMMetrixDataRelayPerformance::initEmpty();
    perf->subjectUid = f.uid;
    perf->relayDelays.resize(entries);
    for (int k = 0; k < entries; ++k) {
      int v;
      if (f.counts[k] > 0) v = f.meanDelays[k] - lo;
      else if (!seen[k]) v = 32767;
      else v = (hi - lo) + 160;
      perf->relayDelays[k] = static_cast<int16_t>(std::clamp(v, -32768, 32767));
    }
    HXLOGD("report RelayPerformance, me: %lld, relayCount: %d", static_cast<long long>(f.uid), entries);
    ownMember->reportDataRelayPerformance(perf);
    Guard g(lock);
    hitchhikeQueue.push_back(perf);
    if (hitchhikeQueue.size() > 50) {
      for (int pos = std::min<int>(30, static_cast<int>(hitchhikeQueue.size()) - 1); pos >= 0; --pos) {
        if (hitchhikeQueue[pos]->type == kMetrixDataRelayPerformance) hitchhikeQueue.erase(hitchhikeQueue.begin() + pos);
      }
    }
  }

  // Uplink loss against the rate sent.
  {
    const int32_t upRate = sentBytesLastSecond() / 128 / 200;
    const int u = ownMember->shortLossUp();
    if (upRate >= 0 && u >= 0) {
      Guard g(lock);
      updateLossBucket(upLossTable, std::min(upRate, 99), u);
    }
  }

  // RTT record from the Up records about our own datagrams.
  auto rtt = ZRMMetrixDataRTT::initEmpty();
  const auto fromUps = ownMember->relayRttsFromUps();
  rtt->relayRtts.assign(fromUps.begin(), fromUps.begin() + entries);
  ownMember->reportDataRTT(rtt);
  {
    Guard g(lock);
    hitchhikeQueue.erase(std::remove_if(hitchhikeQueue.begin(), hitchhikeQueue.end(),
                                        [](const auto& r) { return r->type == kMetrixDataRTT; }),
                         hitchhikeQueue.end());
    hitchhikeQueue.push_back(rtt);
  }

  // The newest 16 records take part in the next evaluation again.
  const int keep = std::min(n, 16);
  for (int i = 0; i < keep; ++i) {
    records[i] = records[n - keep + i];
    records[i].paired = 0;
  }
  recordCount = keep;
}

float ZRMMetrix::lossSlope(const LossTable& table, int from, int to) {
  int64_t s1 = 0;
  int64_t s2 = 0;
  int64_t w = 0;
  int m = 0;
  from = std::max(from, 0);
  to = std::min(to, static_cast<int>(kLossBands));
  for (int i = from; i < to; ++i) {
    const int64_t c = table[i].weight;
    if (c <= 0) continue;
    s1 += c * i;
    s2 += c * i * i;
    w += c;
    ++m;
  }
  if (m < 5 || w == 0 || s2 == s1 * s1 / w) return -10000;
  const int64_t mean = s1 / w;
  int64_t num = 0;
  for (int i = from; i < to; ++i) {
    const int64_t c = table[i].weight;
    if (c <= 0) continue;
    num += (i - mean) * c * table[i].loss;
  }
  return static_cast<float>(num) / static_cast<float>(s2 - s1 * s1 / w);
}

int32_t ZRMMetrix::estimateCapacity(LossTable& table) {
  int nonEmpty = 0;
  for (const auto& b : table) nonEmpty += b.weight > 0 ? 1 : 0;
  if (nonEmpty < 8) return 0;

  // Step search: the split with the largest rise of the mean loss.
  std::array<int64_t, kLossBands> d{};
  for (int k = 0; k < kLossBands; ++k) {
    int64_t lw = 0, ll = 0, rw = 0, rl = 0;
    int ln = 0, rn = 0;
    for (int i = 0; i < kLossBands; ++i) {
      const auto& b = table[i];
      if (b.weight <= 0) continue;
      if (i <= k) {
        lw += b.weight;
        ll += static_cast<int64_t>(b.loss) * b.weight;
        ++ln;
      } else {
        rw += b.weight;
        rl += static_cast<int64_t>(b.loss) * b.weight;
        ++rn;
      }
    }
    if (lw != 0 && rw != 0 && ln > 4 && rn > 2 && rw > 4) d[k] = rl / rw - ll / lw;
  }
  int a = 10;
  int64_t best = 0;
  for (int k = 10; k < kLossBands; ++k) {
    if (d[k] > best) {
      best = d[k];
      a = k;
    }
  }
  const int32_t stepEstimate = d[a] > std::max(20 - a, 0) + 15 ? a * 200 : 0;

  // Slope search: the band where the loss starts to rise.
  std::array<float, kLossBands> rise{};
  for (int j = 10; j < 90; ++j) {
    if (table[j].weight <= 0) continue;
    const float s1 = lossSlope(table, std::max(j - 16, 0), j + 1);
    const float s2 = lossSlope(table, j + 1, std::min(j + 16, 100));
    if (s1 > -9999 && s2 > -9999 && s2 > std::max(s1, 0.0f)) rise[j] = s2 - std::max(s1, 0.0f);
  }
  int bIdx = 10;
  float bestRise = 0;
  for (int j = 10; j < 90; ++j) {
    if (rise[j] > bestRise) {
      bestRise = rise[j];
      bIdx = j;
    }
  }
  const int32_t slopeEstimate = (rise[bIdx] > 1.0f && d[bIdx] > std::max(20 - bIdx, 0) + 5) ? bIdx * 200 : 0;

  int32_t result = 0;
  if (stepEstimate > 0) {
    result = stepEstimate;
    if (slopeEstimate > 0) result = std::min(result, slopeEstimate);
  } else if (slopeEstimate > 0) {
    result = slopeEstimate;
  }
  if (result <= 0) return 0;

  const int64_t ref = lastReceiveTime_.load();
  for (int i = std::max(a, bIdx); i < kLossBands; ++i) {
    auto& b = table[i];
    if (b.weight > 0 && b.updateTime < ref - 30000) {
      b.weight /= 2;
      b.updateTime = ref;
    }
  }
  return result;
}
