// Cost of counting traffic on the datagram path, and of parsing the layout
// record that every audio group may carry.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

#include "zrmsdwan/metrix/HXNetworkMetrix.h"
#include "zrmsdwan/metrix/ZRMMetrixData.h"

namespace {

std::shared_ptr<HXNetworkWithSrvRelayMetrix> gMetrix;
std::atomic<long long> gPlain{0};

// The timer source gives no timer, so the object stops at the first add and
// stays stopped: what is measured is the add itself (flag, atomic add and
// the window check), as on a ticking socket between two ticks.
void BM_RelayCounterAdd(benchmark::State& state) {
  if (state.thread_index() == 0) {
    gMetrix = std::make_shared<HXNetworkWithSrvRelayMetrix>([] { return std::shared_ptr<ZRMTimer>(); }, 4);
  }
  int i = state.thread_index();
  for (auto _ : state) {
    gMetrix->addRelayOut(1200, i & 3);
    gMetrix->typeOut.add(30, 1200);
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) gMetrix.reset();
}
BENCHMARK(BM_RelayCounterAdd)->Threads(1)->Threads(4)->UseRealTime();

// Reference: the same number of plain atomic adds (relay, total, type bytes,
// type count) on one shared counter.
void BM_PlainFetchAdd(benchmark::State& state) {
  for (auto _ : state) {
    for (int k = 0; k < 4; ++k) gPlain.fetch_add(1200, std::memory_order_relaxed);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainFetchAdd)->Threads(1)->Threads(4)->UseRealTime();

void BM_UILayoutParse20(benchmark::State& state) {
  auto l = ZRMMetrixDataUILayout::initEmpty();
  l->flags = 3;
  l->uiWidth = 1920;
  l->uiHeight = 1080;
  for (int i = 0; i < 20; ++i) {
    ZRMMemberUIExStruct m;
    m.uid = 1000 + i;
    m.x = static_cast<int16_t>(i * 10);
    m.w = 320;
    m.h = 180;
    m.forcedStreamType = static_cast<uint8_t>(i % 3);
    l->members.push_back(m);
  }
  l->decoderCapacity = std::make_shared<HXVideoDecoderCapacity>();
  l->decoderCapacity->entries[0] = {1, 2};
  const shared_const_buffer wire = l->toData();
  for (auto _ : state) {
    auto p = ZRMMetrixDataUILayout::initWithData(wire);
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(wire.size()));
}
BENCHMARK(BM_UILayoutParse20);

}  // namespace
