// The client's logger (log4z kit): records per second from 8 threads and the
// cost at the call site, with the media library's logger as reference.
#include <benchmark/benchmark.h>

#include "platform/log4z/log4z.h"
#include "support/test_paths.h"
#include "platform/fnlog/fn_log_engine.h"
#include "zrmsdwan/utils/fn_log.h"

namespace {

void startLog4z() {
  static bool started = [] {
    auto* m = ILog4zManager::getInstance();
    m->setLoggerPath(0, hxtest::makeTempDir("log4z-bench"));
    m->setLoggerName(0, "bench");
    m->setLoggerLevel(0, LOG_LEVEL_DEBUG);
    return m->start();
  }();
  (void)started;
}

void BM_Log4zLine(benchmark::State& state) {
  startLog4z();
  int i = 0;
  for (auto _ : state) LOGFMTD("[%s] bench line %d with a short payload", "Bench::run", ++i);
  if (state.thread_index() == 0) ILog4zManager::getInstance()->flush();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Log4zLine)->Threads(1)->Threads(8)->UseRealTime();

void BM_Log4zFiltered(benchmark::State& state) {
  startLog4z();
  int i = 0;
  for (auto _ : state) LOGFMTT("[%s] filtered line %d", "Bench::run", ++i);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Log4zFiltered);

// Reference: the media library's logger, same line, same threads.
void BM_MediaLoggerLine(benchmark::State& state) {
  static const bool started = [] {
    set_fn_log_path_pre(hxtest::makeTempDir("fnlog-bench"));
    g_fn_log_stdout_level = 5;
    return true;
  }();
  (void)started;
  int i = 0;
  for (auto _ : state)
    fn_log_print(0, 2, 0, __FILE__, static_cast<int>(sizeof(__FILE__) - 1), __LINE__, "Bench::run", 10, 255u,
                 "bench line %d with a short payload", ++i);
  if (state.thread_index() == 0) FNLog::defaultLogger().flushFiles();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MediaLoggerLine)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
