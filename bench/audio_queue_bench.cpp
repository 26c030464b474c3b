// Cost of one audio group (4 frames of 80 bytes, 6 packets at repair rate 0):
// out-queue grouping and encoding, in-queue delivery with and without a lost
// frame, and heap allocations per group. Budget: 6 senders at 12.5 groups/s
// each must cost under 0.5 % of one core, about 60 us per received group.
#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <cstdlib>
#include <new>
#include <vector>

#include "alloc_count.h"
#include "zrmsdwan/queue/ZRMAudioQueueIn.h"
#include "zrmsdwan/queue/ZRMAudioQueueOut.h"


namespace {

const shared_const_buffer kCtx(std::vector<uint8_t>{0x90, 0x00, 0x05});

shared_const_buffer frame(uint16_t seq) {
  std::vector<uint8_t> b(80);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(seq + i);
  return shared_const_buffer(std::move(b));
}

class NullSink : public ZRMAudioQueueInDelegate {
 public:
  void didReceiveAudioData(const shared_const_buffer& p, const shared_const_buffer&, int16_t, int64_t) override {
    benchmark::DoNotOptimize(p.data());
  }
};

void BM_AudioGroupEncode(benchmark::State& state) {
  ZRMAudioQueueOut out;
  uint16_t seq = 0;
  const uint64_t a0 = benchAllocs();
  for (auto _ : state) {
    std::vector<shared_const_buffer> pkts;
    for (int i = 0; i < 4; ++i, ++seq) pkts = out.groupAndRaptorAudioData(frame(seq), kCtx, seq);
    benchmark::DoNotOptimize(pkts.data());
  }
  state.counters["allocs_per_group"] =
      benchmark::Counter(static_cast<double>(benchAllocs() - a0) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_AudioGroupEncode)->Unit(benchmark::kMicrosecond);

// range(0): index of a lost source packet, or -1 for none.
void BM_AudioGroupReceive(benchmark::State& state) {
  const int lost = static_cast<int>(state.range(0));
  ZRMAudioQueueOut out;
  std::vector<std::vector<shared_const_buffer>> groups;
  for (uint16_t seq = 0; groups.size() < 256; ++seq) {
    auto pkts = out.groupAndRaptorAudioData(frame(seq), kCtx, seq);
    if (!pkts.empty()) groups.push_back(std::move(pkts));
  }
  boost::asio::io_context io;
  auto sink = std::make_shared<NullSink>();
  auto q = std::make_shared<ZRMAudioQueueIn>(nullptr, 1, sink, io);
  size_t g = 0;
  uint64_t allocTotal = 0;
  for (auto _ : state) {
    const uint64_t a0 = benchAllocs();
    for (int i = 0; i < static_cast<int>(groups[g].size()); ++i)
      if (i != lost) q->processAudioPayload(groups[g][i]);
    allocTotal += benchAllocs() - a0;
    if (++g == groups.size()) {
      // Replaying the same group ids: start from an empty queue.
      state.PauseTiming();
      q = std::make_shared<ZRMAudioQueueIn>(nullptr, 1, sink, io);
      g = 0;
      state.ResumeTiming();
    }
  }
  state.counters["allocs_per_group"] =
      benchmark::Counter(static_cast<double>(allocTotal) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_AudioGroupReceive)->Arg(-1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace
