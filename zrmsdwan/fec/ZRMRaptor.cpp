#include "zrmsdwan/fec/ZRMRaptor.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "nanorq.h"
#include "zrmsdwan/utils/ZRMUtils.h"
#include "zrmsdwan/utils/datagram_pool.h"
#include "zrmsdwan/utils/fn_log.h"

namespace {

int defaultCpuProbe(int kind) { return cpuFeatureSupported(kind); }

std::atomic<bool> gOblasReady{false};
std::mutex gOblasMutex;
ZRMRaptor::CpuProbe gCpuProbe = defaultCpuProbe;  // guarded by gOblasMutex

struct EncoderHandle {
  nanorq_encoder* enc;
  ~EncoderHandle() { nanorq_encoder_free(enc); }
};
struct DecoderHandle {
  nanorq_decoder* dec;
  ~DecoderHandle() { nanorq_decoder_free(dec); }
};

}  // namespace

void ZRMRaptor::init_oblas() {
  if (gOblasReady.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(gOblasMutex);
  if (gOblasReady.load(std::memory_order_relaxed)) return;
  bool ok = false;
  if (gCpuProbe(ZRMCpu::kAVX2) && nanorq_init(1)) {
    HXLOGI("init raptor with avx");
    ok = true;
  } else if (gCpuProbe(ZRMCpu::kSSSE3) && nanorq_init(0)) {
    HXLOGI("init raptor with ssse3");
    ok = true;
  } else if (gCpuProbe(ZRMCpu::kSSE2) && nanorq_init(-1)) {
    HXLOGI("init raptor with sse2 only");
    ok = true;
  } else {
    HXLOGE("SHOULD NOT HAPPEN: We need a x86 cpu which at least support SSE2.");
  }
  gOblasReady.store(ok, std::memory_order_release);
}

void ZRMRaptor::setCpuProbeForTest(CpuProbe probe) {
  std::lock_guard<std::mutex> lock(gOblasMutex);
  gCpuProbe = probe ? probe : defaultCpuProbe;
}

void ZRMRaptor::resetInitForTest() {
  std::lock_guard<std::mutex> lock(gOblasMutex);
  gOblasReady.store(false, std::memory_order_release);
}

uint32_t ZRMRaptor::repairSymbolCount(uint32_t k, int repairRate) {
  if (repairRate < 10) return k < 5 ? 2 : k / 5 + 1;
  const uint32_t r = static_cast<uint32_t>(std::min(repairRate, 90));
  return ((10 * k * r) / (100 - r) + 5) / 10 + 2;
}

uint32_t ZRMRaptor::repairSymbolsForLoss(uint32_t k, int lossPct, uint32_t maxPackets) {
  if (k == 0 || k >= maxPackets) return 0;
  const double p = std::clamp(lossPct, 0, 95) / 100.0;
  const double q = 1.0 - p;
  uint32_t n = 0;
  for (; k + n < maxPackets; ++n) {
    // Probability that fewer than k of the k + n packets arrive, plus a
    // hundredth of the probability that exactly k do.
    const uint32_t total = k + n;
    double fail = 0;
    double choose = 1;  // C(total, r)
    for (uint32_t r = 0; r <= k; ++r) {
      if (r > 0) choose = choose * static_cast<double>(total - r + 1) / static_cast<double>(r);
      const double pr = choose * std::pow(q, r) * std::pow(p, total - r);
      fail += r < k ? pr : pr / 100.0;
    }
    if (fail <= 1.0 / 2000.0) break;
  }
  return n;
}

std::vector<std::shared_ptr<ZRMRaptorPacket>> ZRMRaptor::encode(const shared_const_buffer& data, uint16_t symbolSize,
                                                                 int repairRate) {
  return encode(data, symbolSize, repairRate, 0);
}

std::vector<std::shared_ptr<ZRMRaptorPacket>> ZRMRaptor::encode(const shared_const_buffer& data, uint16_t symbolSize,
                                                                 int repairRate, uint32_t minRepairSymbols) {
  init_oblas();
  std::vector<std::shared_ptr<ZRMRaptorPacket>> packets;
  EncoderHandle h{data.empty() ? nullptr
                               : nanorq_encoder_new(data.data(), data.size(), symbolSize, kMaxBlockSymbols, 1, 1)};
  // The block count travels in one byte; 256 blocks could not be decoded.
  if (h.enc == nullptr || nanorq_blocks(h.enc) > 255) {
    HXLOGE("Could not initialize encoder.");
    return packets;
  }
  const unsigned z = nanorq_blocks(h.enc);
  for (unsigned sbn = 0; sbn < z; ++sbn) {
    const uint32_t k = nanorq_block_symbols(h.enc, sbn);
    const uint32_t total = k + std::max(repairSymbolCount(k, repairRate), minRepairSymbols);
    for (uint32_t esi = 0; esi < total; ++esi) {
      auto pkt = std::make_shared<ZRMRaptorPacket>();
      pkt->seqid = 0;
      pkt->transferLength = static_cast<uint32_t>(data.size());
      pkt->symbolSize = symbolSize;
      pkt->blockCount = static_cast<uint8_t>(z);
      pkt->sbn = static_cast<uint8_t>(sbn);
      pkt->esi = static_cast<uint16_t>(esi);
      std::vector<uint8_t> sym(symbolSize);
      if (nanorq_encode(h.enc, sym.data(), sbn, esi) != symbolSize) {
        HXLOGE("Error in getting source symbol");
        return {};
      }
      pkt->data = shared_const_buffer(std::move(sym));
      packets.push_back(std::move(pkt));
    }
  }
  return packets;
}

namespace {

// Lines about packets that do not belong to the set being decoded: a peer or
// a wrapped frame number can produce them in bulk.
std::atomic<uint32_t> gForeignPacketCount{0};
bool sampleForeign() { return gForeignPacketCount.fetch_add(1, std::memory_order_relaxed) % 50 == 0; }

struct Layout {
  uint32_t transferLength;
  uint16_t symbolSize;
  uint8_t blockCount;
  bool operator==(const Layout& o) const {
    return transferLength == o.transferLength && symbolSize == o.symbolSize && blockCount == o.blockCount;
  }
};
Layout layoutOf(const ZRMRaptorPacket& p) { return {p.transferLength, p.symbolSize, p.blockCount}; }

// The layout most packets share; on a tie, the one that came first.
Layout majorityLayout(const std::vector<const ZRMRaptorPacket*>& ps) {
  std::vector<std::pair<Layout, size_t>> counts;
  for (const auto* p : ps) {
    const Layout l = layoutOf(*p);
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == l; });
    if (it == counts.end()) {
      counts.push_back({l, 1});
    } else {
      ++it->second;
    }
  }
  auto best = counts.begin();
  for (auto it = counts.begin(); it != counts.end(); ++it) {
    if (it->second > best->second) best = it;
  }
  return best->first;
}

}  // namespace

shared_const_buffer ZRMRaptor::decode(const std::vector<std::shared_ptr<ZRMRaptorPacket>>& packets) {
  init_oblas();
  // Scratch lists kept per thread, so that a decode takes no memory for them
  // once a thread has decoded a frame of this size.
  thread_local std::vector<const ZRMRaptorPacket*> present, chosen;
  thread_local std::vector<uint32_t> conflicting;
  present.clear();
  chosen.clear();
  conflicting.clear();
  for (const auto& p : packets) {
    if (p) present.push_back(p.get());
  }
  if (present.empty()) {
    HXLOGW("no packets to decode");
    return shared_const_buffer::EMPTY;
  }
  // Every symbol must come from one coded buffer: packets whose header
  // describes another buffer than most of the set are left out.
  const Layout layout = majorityLayout(present);
  DecoderHandle h{nanorq_decoder_new(layout.transferLength, layout.symbolSize, layout.blockCount, 1, 1)};
  if (h.dec == nullptr) {
    HXLOGE("Could not initialize decoder!");
    return shared_const_buffer::EMPTY;
  }
  const uint64_t length = nanorq_transfer_length(h.dec);
  const uint16_t symbolSize = nanorq_symbol_size(h.dec);
  // A small buffer (audio, data) comes from the datagram pool.
  uint8_t* out = nullptr;
  shared_const_buffer decoded = DatagramPool::take(length, out);
  std::memset(out, 0, length);  // as a fresh buffer: nothing left from an earlier datagram

  // Two different symbols under one block and index: at least one belongs to
  // another buffer, and neither can be trusted.
  for (const auto* pkt : present) {
    if (pkt->symbolSize != symbolSize) {
      // Skipped: its symbol cannot belong to this buffer.
      if (sampleForeign()) {
        HXLOGE("!!!!!Raptor packets size\xb2\xbb\xd2\xbb\xd6\xc2! data size:%d symbol size:%d", symbolSize,
               pkt->symbolSize);
      }
      continue;
    }
    if (!(layoutOf(*pkt) == layout)) {
      if (sampleForeign()) {
        HXLOGW("raptor packet of another buffer skipped. length:%u blocks:%u, set length:%u blocks:%u",
               pkt->transferLength, pkt->blockCount, layout.transferLength, layout.blockCount);
      }
      continue;
    }
    const uint32_t tag = static_cast<uint32_t>(pkt->sbn) << 24 | pkt->esi;
    auto same = std::find_if(chosen.begin(), chosen.end(), [&](const ZRMRaptorPacket* c) {
      return (static_cast<uint32_t>(c->sbn) << 24 | c->esi) == tag;
    });
    if (same != chosen.end()) {
      if (!((*same)->data == pkt->data)) conflicting.push_back(tag);
      continue;
    }
    chosen.push_back(pkt);
  }
  if (!conflicting.empty() && sampleForeign()) {
    HXLOGW("raptor symbols that disagree skipped. count:%d", static_cast<int>(conflicting.size()));
  }
  for (const auto* pkt : chosen) {
    const uint32_t tag = static_cast<uint32_t>(pkt->sbn) << 24 | pkt->esi;
    if (std::find(conflicting.begin(), conflicting.end(), tag) != conflicting.end()) continue;
    if (!nanorq_decoder_add_symbol(h.dec, pkt->data.data(), pkt->data.size(), tag)) {
      HXLOGD("WARN: couldn't add the symbol to the decoder");
    }
  }

  const unsigned blocks = nanorq_decoder_blocks(h.dec);
  for (unsigned sbn = 0; sbn < blocks; ++sbn) {
    if (!nanorq_repair_block(h.dec, out, length, sbn)) {
      HXLOGW("Couldn't decode block:%d ", static_cast<int>(sbn));
      return shared_const_buffer::EMPTY;
    }
  }
  return decoded;
}
