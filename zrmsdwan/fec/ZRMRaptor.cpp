#include "zrmsdwan/fec/ZRMRaptor.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "nanorq.h"
#include "zrmsdwan/utils/ZRMUtils.h"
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

std::vector<std::shared_ptr<ZRMRaptorPacket>> ZRMRaptor::encode(const shared_const_buffer& data, uint16_t symbolSize,
                                                                 int repairRate) {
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
    const uint32_t total = k + repairSymbolCount(k, repairRate);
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

shared_const_buffer ZRMRaptor::decode(const std::vector<std::shared_ptr<ZRMRaptorPacket>>& packets) {
  init_oblas();
  auto first = std::find_if(packets.begin(), packets.end(), [](const auto& p) { return p != nullptr; });
  if (first == packets.end()) {
    HXLOGW("no packets to decode");
    return shared_const_buffer::EMPTY;
  }
  const ZRMRaptorPacket& head = **first;
  DecoderHandle h{nanorq_decoder_new(head.transferLength, head.symbolSize, head.blockCount, 1, 1)};
  if (h.dec == nullptr) {
    HXLOGE("Could not initialize decoder!");
    return shared_const_buffer::EMPTY;
  }
  const uint64_t length = nanorq_transfer_length(h.dec);
  const uint16_t symbolSize = nanorq_symbol_size(h.dec);
  std::vector<uint8_t> out(length);

  for (const auto& pkt : packets) {
    if (!pkt) continue;
    if (pkt->symbolSize != symbolSize) {
      // Skipped: its symbol cannot belong to this buffer.
      HXLOGE("!!!!!Raptor packets size\xb2\xbb\xd2\xbb\xd6\xc2! data size:%d symbol size:%d", symbolSize,
             pkt->symbolSize);
      continue;
    }
    const uint32_t tag = static_cast<uint32_t>(pkt->sbn) << 24 | pkt->esi;
    if (!nanorq_decoder_add_symbol(h.dec, pkt->data.data(), pkt->data.size(), tag)) {
      HXLOGD("WARN: couldn't add the symbol to the decoder");
    }
  }

  const unsigned blocks = nanorq_decoder_blocks(h.dec);
  for (unsigned sbn = 0; sbn < blocks; ++sbn) {
    if (!nanorq_repair_block(h.dec, out.data(), out.size(), sbn)) {
      HXLOGW("Couldn't decode block:%d ", static_cast<int>(sbn));
      return shared_const_buffer::EMPTY;
    }
  }
  return shared_const_buffer(std::move(out));
}
