// Encode and decode time of one buffer through the Raptor FEC wrapper, for
// the media shapes the transport sends, with liblcrq on the same buffers for
// comparison. Decoding uses exactly K symbols per block, a fifth of the
// sources replaced by repair symbols.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "zrmsdwan/fec/ZRMRaptor.h"

#ifdef HALVORAN_HAVE_LCRQ
extern "C" {
#include <lcrq.h>
}
#endif

namespace {

struct Shape {
  const char* name;
  uint32_t bytes;
  uint16_t symbolSize;
};

const Shape kShapes[] = {
    {"audio320_T84", 320, 84},
    {"pframe6K_T1024", 6 * 1024, 1024},
    {"keyframe60K_T1024", 60 * 1024, 1024},
};

shared_const_buffer makeBuffer(uint32_t n) {
  std::vector<uint8_t> b(n);
  for (uint32_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  return shared_const_buffer(std::move(b));
}

using Packets = std::vector<std::shared_ptr<ZRMRaptorPacket>>;

// Per block: sources with esi % 5 == 0 dropped and replaced by as many repairs.
Packets kSymbolsPerBlock(const Packets& all) {
  Packets out;
  std::vector<std::vector<std::shared_ptr<ZRMRaptorPacket>>> blocks;
  for (const auto& p : all) {
    if (p->sbn >= blocks.size()) blocks.resize(p->sbn + 1u);
    blocks[p->sbn].push_back(p);
  }
  for (auto& bp : blocks) {
    size_t k = 0;
    while (k < bp.size() && bp[k]->isSourceSymbol()) ++k;
    size_t nextRepair = k;
    for (size_t e = 0; e < k; ++e) out.push_back(e % 5 == 0 ? bp[nextRepair++] : bp[e]);
  }
  return out;
}

void BM_Encode(benchmark::State& state, Shape s, int rate) {
  const shared_const_buffer data = makeBuffer(s.bytes);
  size_t packets = 0;
  for (auto _ : state) {
    auto ps = ZRMRaptor::encode(data, s.symbolSize, rate);
    packets = ps.size();
    benchmark::DoNotOptimize(ps.data());
  }
  state.counters["symbols"] = static_cast<double>(packets);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * s.bytes);
}

void BM_Decode(benchmark::State& state, Shape s, int rate) {
  const shared_const_buffer data = makeBuffer(s.bytes);
  const Packets set = kSymbolsPerBlock(ZRMRaptor::encode(data, s.symbolSize, rate));
  if (ZRMRaptor::decode(set) != data) {
    state.SkipWithError("symbol set does not decode");
    return;
  }
  for (auto _ : state) {
    auto out = ZRMRaptor::decode(set);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["symbols"] = static_cast<double>(set.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * s.bytes);
}

#ifdef HALVORAN_HAVE_LCRQ
// liblcrq chooses its own partition (one block for all three shapes); the
// repair count follows the same rule on its K.
void BM_LcrqEncode(benchmark::State& state, Shape s, int rate) {
  const shared_const_buffer src = makeBuffer(s.bytes);
  std::vector<uint8_t> data(src.begin(), src.end());
  std::vector<uint8_t> sym(s.symbolSize);
  for (auto _ : state) {
    rq_t* rq = rq_init(s.bytes, s.symbolSize);
    rq_encode(rq, data.data(), data.size());
    const uint32_t k = rq_K(rq);
    const uint32_t total = k + ZRMRaptor::repairSymbolCount(k, rate);
    for (uint32_t esi = 0; esi < total; ++esi) {
      rq_pid_t pid = 0;
      pid = rq_pidsetesi(pid, esi);
      rq_symbol(rq, &pid, sym.data(), 0);
      benchmark::DoNotOptimize(sym.data());
    }
    rq_free(rq);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * s.bytes);
}

void BM_LcrqDecode(benchmark::State& state, Shape s, int rate) {
  const shared_const_buffer src = makeBuffer(s.bytes);
  std::vector<uint8_t> data(src.begin(), src.end());
  rq_t* rq = rq_init(s.bytes, s.symbolSize);
  rq_encode(rq, data.data(), data.size());
  const uint32_t k = rq_K(rq);
  std::vector<uint8_t> enc(static_cast<size_t>(k) * s.symbolSize);
  std::vector<uint32_t> esis;
  for (uint32_t e = 0; e < k; ++e) {
    const uint32_t esi = e % 5 == 0 ? k + e : e;
    rq_pid_t pid = 0;
    pid = rq_pidsetesi(pid, esi);
    rq_symbol(rq, &pid, &enc[static_cast<size_t>(e) * s.symbolSize], 0);
    esis.push_back(esi);
  }
  rq_free(rq);
  std::vector<uint8_t> dec(static_cast<size_t>(k) * s.symbolSize);
  for (auto _ : state) {
    rq_t* d = rq_init(s.bytes, s.symbolSize);
    const int rc = rq_decode(d, dec.data(), enc.data(), esis.data(), static_cast<uint32_t>(esis.size()));
    rq_free(d);
    if (rc != 0 || std::memcmp(dec.data(), data.data(), data.size()) != 0) {
      state.SkipWithError("liblcrq did not decode");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * s.bytes);
}
#endif

int registerAll() {
  ZRMRaptor::init_oblas();
  for (const Shape& s : kShapes) {
    for (int rate : {0, 50}) {
      const std::string suffix = std::string(s.name) + "/rate" + std::to_string(rate);
      benchmark::RegisterBenchmark(("raptor_encode/" + suffix).c_str(), BM_Encode, s, rate)->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(("raptor_decode/" + suffix).c_str(), BM_Decode, s, rate)->Unit(benchmark::kMicrosecond);
#ifdef HALVORAN_HAVE_LCRQ
      benchmark::RegisterBenchmark(("lcrq_encode/" + suffix).c_str(), BM_LcrqEncode, s, rate)
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(("lcrq_decode/" + suffix).c_str(), BM_LcrqDecode, s, rate)
          ->Unit(benchmark::kMicrosecond);
#endif
    }
  }
  return 0;
}

const int kRegistered = registerAll();

}  // namespace
