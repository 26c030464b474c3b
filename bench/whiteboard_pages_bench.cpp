// Memory of the whiteboard's page images and reading a spilled page.
//
// Canvas 1920 pixels wide, 50 pages of 1920 x 1080 (ratio 16:9), 20 finished
// strokes of 30 points on every page, offscreen.
//
// BM_Pages50: once. The canvas renders all 50 pages into the page image
// provider (the time measured), then QML's scroll through them is replayed:
// every page asked for once, top to bottom, as its Image would ask
// ("bgPaint/<board>/<page>/<rnd>"); each ask moves pages p - 5 and p + 5 to
// PNG files on the background worker, which is waited for. Counters: the
// process's resident memory (MB) before, after rendering and after the
// scroll, and after the scroll once the allocator gave back its free memory
// (malloc_trim); the peak; pages held in memory after rendering and after the
// scroll, and page files written. QML's own copies of the pages (its Image
// items) are not part of this program.
// BM_RequestImage_{Spilled,InMemory}: requestImage of one page read back from
// its PNG file, and of a page held in memory (a copy of the stored image).
#include <benchmark/benchmark.h>

#include <QDir>
#include <QImage>
#include <QThread>
#include <malloc.h>

#include <atomic>
#include <random>
#include <set>

#include "whiteboard_canvas_rig.h"
#include "qorboardkits/buffermgr.h"
#include "qorclass/utils/QLDisPatch.h"
#include "qorclass/whiteboard/WbViewImgProvider.h"

namespace {

using benchcanvas::Rig;
constexpr double kW = 1920;
constexpr double kH = 1080;
constexpr int kPages = 50;
constexpr int kBoard = 41;
constexpr double kMB = 1024.0 * 1024.0;

// Waits until the background worker ran every job queued before this call.
void waitForWorker() {
  auto done = std::make_shared<std::atomic<bool>>(false);
  QLDisPatch::instance()->addTask([done] { done->store(true); });
  for (int i = 0; i < 600000 && !done->load(); ++i) {
    benchcanvas::drain(1);
    QThread::usleep(100);
  }
}

std::unique_ptr<Rig> g_rig;

// The board: 20 strokes on every page.
ALPaintedItem::ElementList drawPages(Rig& rig) {
  std::mt19937 rng(87);
  std::uniform_real_distribution<double> ux(60, kW - 60), uy(60, kH - 60), step(-15, 15);
  ALPaintedItem::ElementList all;
  for (int page = 0; page < kPages; ++page) {
    for (int i = 0; i < 20; ++i) {
      std::vector<std::pair<double, double>> pts{{ux(rng), page * kH + uy(rng)}};
      for (int k = 1; k < 30; ++k) pts.emplace_back(pts.back().first + step(rng), pts.back().second + step(rng));
      all.push_back(canvastest::addDoodle(rig.board(), pts, kW, 0xff000000u | (rng() & 0xffffffu), 4 + i % 6));
    }
  }
  return all;
}

int pagesInMemory(WbViewImgProvider* provider) {
  int n = 0;
  for (int k = 0; k < kPages; ++k) n += provider->pageImage(kBoard, k, false).isNull() ? 0 : 1;
  return n;
}

void BM_Pages50(benchmark::State& state) {
  g_rig.reset();
  const double start = benchcanvas::residentBytes().first;
  g_rig = std::make_unique<Rig>(kBoard, kW, kH, kPages + 1, kW / kH);
  Rig& rig = *g_rig;
  WbViewImgProvider* provider = rig.canvas().imageProvider();
  drawPages(rig);
  rig.canvas().setTotalPage(kPages);  // the index, rebuilt from the board
  std::set<int> pages;
  for (int k = 0; k < kPages; ++k) pages.insert(k);
  for (auto _ : state) rig.canvas().renderPages(pages, false);
  const double rendered = benchcanvas::residentBytes().first;
  const int heldRendered = pagesInMemory(provider);

  for (int k = 0; k < kPages; ++k) {
    QSize size;
    const QImage page = provider->requestImage(QStringLiteral("bgPaint/%1/%2/0.%3").arg(kBoard).arg(k).arg(k * 7919),
                                               &size, QSize());
    benchmark::DoNotOptimize(page.constBits());
    benchcanvas::drain(1);
  }
  waitForWorker();
  const double scrolled = benchcanvas::residentBytes().first;
  malloc_trim(0);
  const double trimmed = benchcanvas::residentBytes().first;
  const int files =
      QDir(BufferMgr::wbBufferDir(QLCache::appDataPath, kBoard)).entryList(QDir::Files | QDir::NoDotAndDotDot).size();

  state.counters["rss_start_MB"] = start / kMB;
  state.counters["rss_rendered_MB"] = rendered / kMB;
  state.counters["rss_scrolled_MB"] = scrolled / kMB;
  state.counters["rss_scrolled_trimmed_MB"] = trimmed / kMB;
  state.counters["rss_peak_MB"] = benchcanvas::residentBytes().second / kMB;
  state.counters["pages_held_rendered"] = heldRendered;
  state.counters["pages_held_scrolled"] = pagesInMemory(provider);
  state.counters["page_files"] = files;
}
BENCHMARK(BM_Pages50)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_RequestImage_Spilled(benchmark::State& state) {
  if (!g_rig) {
    state.SkipWithError("needs BM_Pages50 first");
    return;
  }
  WbViewImgProvider* provider = g_rig->canvas().imageProvider();
  provider->removePageImage(kBoard, 20);
  const QString id = QStringLiteral("bgPaint/%1/20/0.5").arg(kBoard);
  int64_t bytes = 0;
  for (auto _ : state) {
    QSize size;
    const QImage page = provider->requestImage(id, &size, QSize());
    if (page.width() != kW) {
      state.SkipWithError("page 20 not read from its file");
      break;
    }
    bytes += page.sizeInBytes();
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_RequestImage_Spilled)->Unit(benchmark::kMillisecond);

void BM_RequestImage_InMemory(benchmark::State& state) {
  if (!g_rig) {
    state.SkipWithError("needs BM_Pages50 first");
    return;
  }
  WbViewImgProvider* provider = g_rig->canvas().imageProvider();
  provider->setPageImage(kBoard, 20, provider->pageImage(kBoard, 20, true));
  const QString id = QStringLiteral("bgPaint/%1/20/0.5").arg(kBoard);
  for (auto _ : state) {
    QSize size;
    const QImage page = provider->requestImage(id, &size, QSize());
    benchmark::DoNotOptimize(page.constBits());
  }
  provider->removePageImage(kBoard, 20);
}
BENCHMARK(BM_RequestImage_InMemory)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return benchcanvas::runBenchmarks(argc, argv, [] {
    waitForWorker();
    g_rig.reset();
  });
}
