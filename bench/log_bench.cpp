// Cost of the logging entry: a call dropped by the priority filter, and lines
// per second through the asynchronous writer into the log file.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/fnlog/fn_log_engine.h"
#include "support/test_paths.h"
#include "zrmsdwan/utils/fn_log.h"

namespace {

void startLogging() {
  static const bool started = [] {
    set_fn_log_path_pre(hxtest::makeTempDir("log_bench"));
    g_fn_log_stdout_level = 5;  // console: errors only
    HXLOGI("log bench start");
    return true;
  }();
  (void)started;
}

void BM_DroppedDebugCall(benchmark::State& state) {
  startLogging();
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fn_log_print(0, 1, 0, __FILE__, static_cast<int>(sizeof(__FILE__) - 1), __LINE__,
                                          "Bench::dropped", 14, 255u, "dropped %d", ++i));
  }
}
BENCHMARK(BM_DroppedDebugCall);

// Each iteration logs a batch and waits until the writer has written it.
void BM_AsyncWriterLines(benchmark::State& state) {
  startLogging();
  constexpr int kBatch = 10000;
  const std::string payload(static_cast<size_t>(state.range(0)), 'p');
  long long n = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      fn_log_print(0, 2, 0, __FILE__, static_cast<int>(sizeof(__FILE__) - 1), __LINE__, "Bench::line", 11, 255u,
                   "line %lld %s", ++n, payload.c_str());
    }
    FNLog::defaultLogger().flushFiles();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_AsyncWriterLines)->Arg(40)->Arg(400)->Threads(1)->UseRealTime();
BENCHMARK(BM_AsyncWriterLines)->Arg(40)->Threads(4)->UseRealTime();

}  // namespace
