// Dispatch: post-to-run latency of one task on an idle pool (p50/p99) and
// the rate of tasks through one serial queue.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include "zrmsdwan/utils/ZRMDispatch.h"

namespace {

using Clock = std::chrono::steady_clock;

void BM_PostToRunLatency(benchmark::State& state) {
  ZRMDispatch d;
  d.init(2);
  const ZRMDispatch::Queue q = state.range(0) == 0 ? d.sharedQ() : d.createSerialQueue();
  std::vector<double> us;
  us.reserve(1 << 20);
  for (auto _ : state) {
    std::atomic<bool> ran{false};
    Clock::time_point runAt;
    const Clock::time_point postedAt = Clock::now();
    d.asyncOnQueue(q, [&] {
      runAt = Clock::now();
      ran.store(true, std::memory_order_release);
    });
    while (!ran.load(std::memory_order_acquire)) {
    }
    us.push_back(std::chrono::duration<double, std::micro>(runAt - postedAt).count());
  }
  std::sort(us.begin(), us.end());
  if (!us.empty()) {
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  }
}
BENCHMARK(BM_PostToRunLatency)->Arg(0)->Arg(1)->UseRealTime();

void BM_SerialQueueThroughput(benchmark::State& state) {
  ZRMDispatch d;
  d.init(2);
  constexpr int kBatch = 10000;
  std::atomic<int> done{0};
  for (auto _ : state) {
    done.store(0);
    for (int i = 0; i < kBatch; ++i) d.asyncOnQueue(d.serialQ(), [&] { done.fetch_add(1, std::memory_order_relaxed); });
    while (done.load(std::memory_order_relaxed) < kBatch) {
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_SerialQueueThroughput)->UseRealTime();

}  // namespace
