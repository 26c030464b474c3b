// One bitrate recompute in a call of 16 with every participant reporting a
// downlink and a full layout of all 16 tiles (the view figures are quadratic
// in the member count).
#include <benchmark/benchmark.h>

#include <vector>

#include "zrmsdwan/metrix/metrix_engine_support.h"

namespace {

void BM_SuggestedBitrate16(benchmark::State& state) {
  constexpr int kMembers = 16;
  auto e = ZRMMetrix::create(hxtest::relayInfoWith(3), 1000);
  std::vector<int64_t> uids;
  for (int i = 0; i < kMembers; ++i) uids.push_back(1000 + i);
  e->setActiveParticipants(hxtest::participants(uids));
  for (int p = 1; p < kMembers; ++p) {
    std::vector<uint8_t> data;
    auto d = ZRMMetrixDataDown::initEmpty();
    d->bandwidth = 1500 + 100 * p;
    d->recvBytes = static_cast<uint32_t>(p);
    d->expected = {100, 100, 100};
    d->received = {97, 99, 100};
    auto db = d->toData();
    data.insert(data.end(), db.begin(), db.end());
    auto l = ZRMMetrixDataUILayout::initEmpty();
    l->flags = 2 | 1;
    l->uiWidth = 1920;
    l->uiHeight = 1080;
    for (int t = 0; t < kMembers; ++t) {
      ZRMMemberUIExStruct m;
      m.uid = 1000 + t;
      m.x = static_cast<int16_t>((t % 4) * 480);
      m.y = static_cast<int16_t>((t / 4) * 270);
      m.w = t == p % kMembers ? 960 : 480;
      m.h = t == p % kMembers ? 540 : 270;
      l->members.push_back(m);
    }
    l->decoderCapacity = std::make_shared<HXVideoDecoderCapacity>();
    auto lb = l->toData();
    data.insert(data.end(), lb.begin(), lb.end());
    auto perf = ZRMMetrixDataRelayPerformance::initEmpty();
    perf->subjectUid = 1000;
    perf->relayDelays = {0, 12, 40};
    auto pb = perf->toData();
    data.insert(data.end(), pb.begin(), pb.end());
    e->putHitchhikeData(data.data(), data.size(), 1000 + p);
  }
  for (auto _ : state) {
    ZRMMetrixTestAccess::forceRecompute(*e);
    benchmark::DoNotOptimize(e->suggestedBitrate());
  }
}
BENCHMARK(BM_SuggestedBitrate16)->Unit(benchmark::kMicrosecond);

}  // namespace
