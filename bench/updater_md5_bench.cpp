// The updater's package check: MD5 of a 300 MB package read in pieces (as
// the updater does) against reading it whole first. Each run happens in a
// child process so that its peak resident memory is its own.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <cstdio>
#include <cstdlib>

#include "qorupdater/qlupdatemodel.h"

namespace {

constexpr qint64 kPackageBytes = 300LL * 1024 * 1024;

const QString& packagePath() {
  static const QString path = [] {
    const QString p = QDir::tempPath() + QStringLiteral("/updater_md5_bench_%1.zip").arg(getpid());
    QFile f(p);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QByteArray block(1024 * 1024, '\0');
    for (int i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + 7);
    for (qint64 written = 0; written < kPackageBytes; written += block.size()) f.write(block);
    f.close();
    std::atexit([] { QFile::remove(packagePath()); });
    return p;
  }();
  return path;
}

long maxRssKb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Runs fn in a child; returns the child's peak resident memory in MB.
template <typename Fn>
double peakInChild(Fn fn) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    fn();
    const long kb = maxRssKb();
    if (write(fds[1], &kb, sizeof kb) != sizeof kb) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  long kb = -1;
  if (read(fds[0], &kb, sizeof kb) != sizeof kb) kb = -1;
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return kb / 1024.0;
}

void BM_Md5InPieces(benchmark::State& state) {
  const QString path = packagePath();
  const QString expected = QStringLiteral("0");
  double peak = 0;
  for (auto _ : state) peak = peakInChild([&] { QLUpdateModel::checkFileMd5(path, expected); });
  state.counters["peak_rss_MB"] = peak;
  state.SetBytesProcessed(state.iterations() * kPackageBytes);
}
BENCHMARK(BM_Md5InPieces)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Md5ReadWhole(benchmark::State& state) {
  const QString path = packagePath();
  double peak = 0;
  for (auto _ : state)
    peak = peakInChild([&] {
      QFile f(path);
      f.open(QIODevice::ReadOnly);
      const QByteArray all = f.readAll();
      benchmark::DoNotOptimize(QCryptographicHash::hash(all, QCryptographicHash::Md5));
    });
  state.counters["peak_rss_MB"] = peak;
  state.SetBytesProcessed(state.iterations() * kPackageBytes);
}
BENCHMARK(BM_Md5ReadWhole)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
