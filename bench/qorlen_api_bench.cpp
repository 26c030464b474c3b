// The application-server client's pools against the loopback application
// server: latency (p50, p99) of 500 ordinary requests alone, and beside 200
// client event reports (20 ms each at the server) and 10 slow uploads (2 s
// each), which run in pools of their own. The loopback server's worker
// threads are shared by all three pools.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <memory>
#include <vector>

#include "qorbasekits/cache/QLCache.h"
#include "qorclass/api/QLHttpApi.h"
#include "qorclass/utils/report/QLReportEventData.h"
#include "support/appserver_fixture/appserver_fixture.h"
#include "support/qt/qt_wait.h"
#include "support/test_paths.h"

namespace {

QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "qorlen_api_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication a(argc, argv);
  return a;
}

qortest::AppServer& server() {
  static qortest::AppServer* s = [] {
    auto* srv = new qortest::AppServer();
    srv->deployForClient();
    return srv;
  }();
  return *s;
}

qortest::AppReply ok(int delayMs = 0) {
  qortest::AppReply r;
  r.body = R"({"responseHeader":{"status":200,"msg":"ok"},"response":{}})";
  r.delayMs = delayMs;
  return r;
}

void run(benchmark::State& state, bool withTraffic) {
  app();
  server().script("GET", "/edu_appserver/classroom/existAliveSession", ok());
  server().script("POST", "/edu_monitor_server/clientLog/report", ok(20));
  server().script("POST", "/screenrecorder/upload/fileUpload", ok(2000));
  QLCache::appEnv = "dev";
  QLCache::appDataPath = QString::fromStdString(hxtest::makeTempDir("api-bench"));
  QLHttpApi api;
  std::vector<double> all;
  for (auto _ : state) {
    const int n = 500;
    std::vector<double> lat(n, -1);
    int done = 0, reportsDone = 0, uploadsDone = 0;
    QElapsedTimer clock;
    clock.start();
    if (withTraffic) {
      for (int i = 0; i < 10; ++i) {
        api.requestUploadFilePiece("t", 1000, 0, 999, i, 10,
                                   {std::make_shared<QLHttpPart>("qorle_file", QByteArray(1000, 'v'), "qorle_file",
                                                                 "video/x-mpeg")},
                                   [&uploadsDone](int, const std::shared_ptr<nlohmann::json>&, int, int) { ++uploadsDone; });
      }
      for (int i = 0; i < 200; ++i) {
        QLClientReportEventData_t d;
        d.eventId = 6002;
        api.reportClientEvent(d, [&reportsDone](int, const std::shared_ptr<nlohmann::json>&, int, int) { ++reportsDone; });
      }
    }
    // Waves of the general pool's width, so each figure is a round trip
    // rather than time spent queued behind this benchmark's own requests.
    const int wave = 6;
    for (int first = 0; first < n; first += wave) {
      const int last = std::min(n, first + wave);
      for (int i = first; i < last; ++i) {
        const qint64 sent = clock.nsecsElapsed();
        api.requestExistAliveSession([&, i, sent](int, const std::shared_ptr<nlohmann::json>&, int, int) {
          lat[i] = (clock.nsecsElapsed() - sent) / 1e6;
          ++done;
        });
      }
      if (!qortest::waitFor([&] { return done == last; }, 120000)) {
        state.SkipWithError("ordinary requests unanswered");
        break;
      }
    }
    state.PauseTiming();
    if (withTraffic && !qortest::waitFor([&] { return reportsDone == 200 && uploadsDone == 10; }, 120000))
      state.SkipWithError("reports or uploads unanswered");
    state.ResumeTiming();
    all.insert(all.end(), lat.begin(), lat.end());
  }
  std::sort(all.begin(), all.end());
  if (!all.empty()) {
    state.counters["p50_ms"] = all[all.size() / 2];
    state.counters["p99_ms"] = all[all.size() * 99 / 100];
  }
}

void BM_OrdinaryAlone(benchmark::State& state) { run(state, false); }
void BM_OrdinaryBesideReportsAndUploads(benchmark::State& state) { run(state, true); }

}  // namespace

BENCHMARK(BM_OrdinaryAlone)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OrdinaryBesideReportsAndUploads)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
