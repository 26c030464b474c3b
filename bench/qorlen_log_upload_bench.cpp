// The diagnostic zip of the log upload: time to zip 200 MB of logs on the
// dispatcher, the process's peak memory growth meanwhile, and the longest
// stall of the GUI thread while it runs (a 1 ms timer measures its gaps).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <memory>
#include <random>

#include "qorbasekits/cache/QLCache.h"
#include "qorclass/log/QLHttpLog.h"
#include "qorclass/utils/QLAppServices.h"
#include "qorclass/utils/QLDisPatch.h"

namespace {

class LoggedIn : public QLAppServices {
 public:
  int loginResult() const override { return ManualLoginSuccess; }
  void refreshSdkToken() override {}
  void kickOut(const QString&, const QString&, const QString&, qint64) override {}
  void reportClientCrashEvent(const QString&, qint64) override {}
  void checkCpuUsage() override {}
};

long maxRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Log-like text: lines of words with numbers, compressible as real logs are.
void writeLog(const QString& path, qint64 bytes, std::mt19937& rng) {
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  const char* words[] = {"send", "recv", "frame", "nack", "rtt", "bitrate", "session", "queue", "relay", "decode"};
  QByteArray line;
  qint64 written = 0;
  while (written < bytes) {
    line = "[2026-12-14 22:30:40.523][INFO][5681][ZRMDispatch.cpp:50] ";
    for (int i = 0; i < 8; ++i) {
      line += words[rng() % 10];
      line += '=';
      line += QByteArray::number(static_cast<int>(rng() % 100000));
      line += ' ';
    }
    line += '\n';
    written += f.write(line);
  }
}

void BM_ZipLogsOnTheDispatcher(benchmark::State& state) {
  int argc = 1;
  char name[] = "bench";
  char* argv[] = {name, nullptr};
  static auto* app = new QCoreApplication(argc, argv);
  (void)app;
  QTemporaryDir dir;
  QLCache::appDataPath = dir.path();
  QLCache::appEnv = "prod";
  QCoreApplication::setApplicationName("QorClass");
  QLHttpLog::setProgramNameForTest("Qorlen");
  QDir().mkpath(dir.path() + "/log");
  std::mt19937 rng(7);
  const qint64 total = state.range(0) << 20;
  // The library's live log and three rotations, one client log.
  writeLog(dir.path() + "/Qorlen.log", total / 5, rng);
  for (int i = 1; i <= 3; ++i) writeLog(dir.path() + QStringLiteral("/Qorlen.log.%1").arg(i), total / 5, rng);
  writeLog(dir.path() + "/log/QorClassApp_20261214_000000.log", total / 5, rng);
  QLAppServices::set(std::make_shared<LoggedIn>());
  // The library answers at once, without removing anything.
  QLHttpLog::setLibrary([](const std::string&, std::function<void(int)> done) {
    done(500);
    return true;
  }, nullptr);
  const long rssBefore = maxRssKb();
  qint64 longestStallMs = 0;
  for (auto _ : state) {
    QLHttpLog log;
    std::atomic<bool> done{false};
    QObject::connect(&log, &QLHttpLog::uploadResponse, [&](int) { done = true; });
    QElapsedTimer gap;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
      longestStallMs = std::max(longestStallMs, gap.restart());
    });
    QElapsedTimer t;
    t.start();
    gap.start();
    tick.start();
    log.uploadLog(true);
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    tick.stop();
    state.SetIterationTime(static_cast<double>(t.nsecsElapsed()) / 1e9);
  }
  state.counters["peak_rss_growth_MB"] = static_cast<double>(maxRssKb() - rssBefore) / 1024.0;
  state.counters["gui_longest_stall_ms"] = static_cast<double>(longestStallMs);
  state.counters["zip_MB"] = static_cast<double>(QFile(dir.path() + "/Qorlen.zip").size()) / (1 << 20);
  QLHttpLog::setLibrary(nullptr, nullptr);
  QLAppServices::set(nullptr);
  delete QLDisPatch::instance();
}
BENCHMARK(BM_ZipLogsOnTheDispatcher)->Arg(200)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
