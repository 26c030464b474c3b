// The courseware page cache: a 300-page document scrolled at 20 pages per
// second against the loopback page server (each page answered after 40 ms),
// and the start-up sweep over a folder of 10,000 files.
//
// Scroll counters: downloads issued, per page shown, and the distinct pages
// they fetched (a page already cached is queued again when a neighbour is
// missing, so some pages are fetched twice), the peak number of downloads in
// flight (the cache keeps at most 6), the time from the first request to
// its first imageReady, and the imageReady reports (cached neighbours are
// reported with every request).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <utime.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <chrono>
#include <ctime>
#include <set>
#include <string>

#include "qorclass/cache/courseware/QLCoursewareCacheManager.h"
#include "support/appserver_fixture/appserver_fixture.h"
#include "support/test_paths.h"

namespace {

constexpr int kPages = 300;
constexpr int kPagesPerSecond = 20;
constexpr int kPageDelayMs = 40;
constexpr int kSweepFiles = 10000;

qortest::AppServer& pageServer() {
  static qortest::AppServer* s = [] {
    auto* srv = new qortest::AppServer();
    srv->deployForClient();
    const std::string page(48 * 1024, 'p');
    srv->handle("GET", std::string(qortest::AppServer::kPictures) + "bench/", [page](const hxtest::RecordedRequest&) {
      qortest::AppReply r;
      r.body = page;
      r.contentType = "image/png";
      r.delayMs = kPageDelayMs;
      return r;
    });
    return srv;
  }();
  return *s;
}

// Runs the GUI thread's events until the deadline, noting the peak in flight.
void runUntil(const QElapsedTimer& clock, qint64 untilMs, QLCoursewareCacheManager& mgr, int& peak) {
  while (clock.elapsed() < untilMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    peak = std::max(peak, mgr.inFlightCount());
  }
}

void BM_CoursewareScroll(benchmark::State& state) {
  qortest::AppServer& server = pageServer();
  int round = 0;
  double downloads = 0, distinct = 0, peakInFlight = 0, firstReadyMs = 0, readyPages = 0;
  for (auto _ : state) {
    const QString root = QString::fromStdString(hxtest::makeTempDir("courseware-bench"));
    QLCoursewareCacheManager mgr(root, 2592000);
    mgr.waitSweep();
    const QString id = QString("doc%1").arg(round++);
    QStringList urls;
    for (int i = 0; i < kPages; ++i)
      urls << QString::fromStdString(server.url(std::string(qortest::AppServer::kPictures) + "bench/" +
                                                id.toStdString() + "/p" + std::to_string(i) + ".png"));
    mgr.addCourseware(id, urls);
    const size_t before = server.requests().size();

    QElapsedTimer clock;
    qint64 firstReady = -1;
    int ready = 0;
    QObject::connect(&mgr, &QLCoursewareCacheManager::imageReady, [&](QString, QString, int, QString, int) {
      if (firstReady < 0) firstReady = clock.elapsed();
      ++ready;
    });
    int peak = 0;
    clock.start();
    for (int page = 0; page < kPages; ++page) {
      mgr.requestImage(page, id);
      peak = std::max(peak, mgr.inFlightCount());
      runUntil(clock, qint64(page + 1) * 1000 / kPagesPerSecond, mgr, peak);
    }
    // The last pages' downloads finish (bounded).
    const qint64 end = clock.elapsed() + 10000;
    while (mgr.inFlightCount() > 0 && clock.elapsed() < end) runUntil(clock, clock.elapsed() + 10, mgr, peak);
    state.SetIterationTime(clock.elapsed() / 1000.0);
    mgr.stop();

    const auto requests = server.requests();
    std::set<std::string> paths;
    for (size_t i = before; i < requests.size(); ++i) paths.insert(requests[i].path);
    downloads += double(requests.size() - before);
    distinct += double(paths.size());
    peakInFlight = std::max(peakInFlight, double(peak));
    firstReadyMs += double(firstReady);
    readyPages += ready;
    QDir(root).removeRecursively();
  }
  const double n = double(state.iterations());
  state.counters["pages_shown"] = kPages;
  state.counters["downloads"] = downloads / n;
  state.counters["downloads_per_page"] = downloads / n / kPages;
  state.counters["distinct_pages_fetched"] = distinct / n;
  state.counters["peak_in_flight"] = peakInFlight;
  state.counters["first_ready_ms"] = firstReadyMs / n;
  state.counters["ready_pages"] = readyPages / n;
}
BENCHMARK(BM_CoursewareScroll)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// 10,000 files in the cache folder, every other one written 31 days ago:
// the sweep the manager starts at construction, until it is done.
void BM_CoursewareSweep(benchmark::State& state) {
  const QString root = QString::fromStdString(hxtest::makeTempDir("courseware-sweep"));
  const QString dir = root + "/coursewareCache";
  double removed = 0;
  for (auto _ : state) {
    QDir().mkpath(dir);
    const time_t old = std::time(nullptr) - 31 * 24 * 3600;
    for (int i = 0; i < kSweepFiles; ++i) {
      const QString path = dir + QString("/doc_p%1.png").arg(i);
      QFile f(path);
      if (!f.open(QIODevice::WriteOnly)) state.SkipWithError("cannot write the cache folder");
      f.write("page");
      f.close();
      if (i % 2 == 0) {
        struct utimbuf t {old, old};
        utime(QFile::encodeName(path).constData(), &t);
      }
    }
    const auto t0 = std::chrono::steady_clock::now();
    {
      QLCoursewareCacheManager mgr(root, 2592000);
      mgr.waitSweep();
      mgr.stop();
    }
    const auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    removed += kSweepFiles - double(QDir(dir).entryList(QDir::Files).size());
    QDir(dir).removeRecursively();
  }
  state.counters["files"] = kSweepFiles;
  state.counters["removed"] = removed / double(state.iterations());
  QDir(root).removeRecursively();
}
BENCHMARK(BM_CoursewareSweep)->UseManualTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
