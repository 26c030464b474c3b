// The class window's whiteboard canvas on a 1920 x 1080 item (pages of
// 1920 x 1080, ratio 16:9), offscreen.
//
// BM_PaintPeers/N: one paint() of what moves above the pages while N peers
// each have a stroke of 200 points in progress (their whole-canvas stroke
// pictures and name labels), into a 1920 x 1080 picture as the scene graph's
// painted-item texture would be.
// BM_PeersDrawingFrame/N: one frame of N peers drawing at once: each peer's
// next segment arrives through the board's receive path, the canvas handles
// the draw events (the segment drawn into the peer's picture), then paint().
// BM_RenderPage2000: renderPages of a page holding 2,000 finished strokes
// (20 points each): the page's elements from the index in paint order, each
// drawn into a fresh page image, the image stored for QML.
// BM_EraserQuery500_{Strokes,Empty}: the index's eraser query over a
// 500-point eraser path (a zigzag across the page) on that page of 2,000
// strokes, and over a page without elements. The hit elements leave the index
// in the query; they are put back outside the timing.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <random>

#include "whiteboard_canvas_rig.h"
#include "qorclass/whiteboard/mgrs/elementimagecache.h"
#include "qorclass/whiteboard/mgrs/elementmapper.h"

namespace {

using benchcanvas::Rig;
constexpr double kW = 1920;
constexpr double kH = 1080;
constexpr double kRatio = kW / kH;

// Peer i's stroke: a wave across the canvas at its own height (widths).
std::pair<double, double> peerPoint(int peer, int n, int peers) {
  const double y0 = (0.05 + 0.45 * (peer + 0.5) / peers);
  return {0.02 + 0.96 * ((n % 400) / 400.0), y0 + 0.01 * std::sin(n * 0.2)};
}

// A canvas with N peers each drawing a stroke of 200 points.
struct PeersRig {
  Rig rig{31, kW, kH, 3, kRatio};
  int peers;
  int next = 200;
  explicit PeersRig(int n) : peers(n) {
    for (int i = 0; i < n; ++i) {
      const int64_t uid = 9000 + i;
      rig.cls().addMember(uid, true, QStringLiteral("Peer %1").arg(i));
      std::vector<std::pair<double, double>> pts;
      for (int k = 0; k < 200; ++k) pts.push_back(peerPoint(i, k, n));
      rig.board().receiveCommand(benchcanvas::peerDoodle(31, uid, 1, 0, pts, 0xff2060e0u));
    }
    benchcanvas::drain();
  }
};

void BM_PaintPeers(benchmark::State& state) {
  PeersRig p(static_cast<int>(state.range(0)));
  QImage target(static_cast<int>(kW), static_cast<int>(kH), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    target.fill(Qt::transparent);
    QPainter painter(&target);
    p.rig.canvas().paint(&painter);
  }
  state.counters["stroke_pictures"] = double(p.rig.canvas().imageCache()->userCount());
}
BENCHMARK(BM_PaintPeers)->Arg(1)->Arg(5)->Arg(20)->Unit(benchmark::kMillisecond);

void BM_PeersDrawingFrame(benchmark::State& state) {
  PeersRig p(static_cast<int>(state.range(0)));
  QImage target(static_cast<int>(kW), static_cast<int>(kH), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    for (int i = 0; i < p.peers; ++i) {
      p.rig.board().receiveCommand(benchcanvas::peerDoodle(
          31, 9000 + i, 1, 0, {peerPoint(i, p.next, p.peers), peerPoint(i, p.next + 1, p.peers)}, 0xff2060e0u));
    }
    p.next += 2;
    benchcanvas::drain(2);
    target.fill(Qt::transparent);
    QPainter painter(&target);
    p.rig.canvas().paint(&painter);
  }
  state.counters["stroke_pictures"] = double(p.rig.canvas().imageCache()->userCount());
}
BENCHMARK(BM_PeersDrawingFrame)->Arg(1)->Arg(5)->Arg(20)->Unit(benchmark::kMillisecond);

// 2,000 finished own strokes of 20 points on page 0, indexed and drawn.
struct StrokesRig {
  Rig rig{32, kW, kH, 4, kRatio};
  StrokesRig() {
    std::mt19937 rng(88);
    std::uniform_real_distribution<double> ux(40, kW - 40), uy(40, kH - 40), step(-12, 12);
    for (int i = 0; i < 2000; ++i) {
      std::vector<std::pair<double, double>> pts{{ux(rng), uy(rng)}};
      for (int k = 1; k < 20; ++k) {
        const double x = std::min(kW - 5, std::max(5.0, pts.back().first + step(rng)));
        const double y = std::min(kH - 5, std::max(5.0, pts.back().second + step(rng)));
        pts.emplace_back(x, y);
      }
      canvastest::addDoodle(rig.board(), pts, kW, 0xff000000u | (rng() & 0xffffffu), 3 + i % 6);
    }
    // Three pages: the index is rebuilt from the board's elements.
    rig.canvas().setTotalPage(3);
    rig.canvas().renderPages({0}, false);
  }
};

// Made by the first benchmark that needs it, kept to the end of the run.
std::unique_ptr<StrokesRig> g_strokes;
StrokesRig& strokes() {
  if (!g_strokes) g_strokes = std::make_unique<StrokesRig>();
  return *g_strokes;
}

void BM_RenderPage2000(benchmark::State& state) {
  StrokesRig& s = strokes();
  for (auto _ : state) s.rig.canvas().renderPages({0}, false);
  state.counters["elements"] = double(s.rig.canvas().elementMapper()->elementsOnPage(0, kRatio).size());
}
BENCHMARK(BM_RenderPage2000)->Unit(benchmark::kMillisecond);

// A zigzag of 500 points across page k (canvas pixels, page k at the top of
// the view when the view is scrolled to it).
QList<QPointF> zigzag(int page) {
  QList<QPointF> path;
  for (int i = 0; i < 500; ++i) {
    const double x = 20 + (kW - 40) * i / 499.0;
    const double y = page * kH + ((i / 25) % 2 == 0 ? 100 + (i % 25) * 35 : 940 - (i % 25) * 35);
    path.append(QPointF(x, y));
  }
  return path;
}

void eraserQuery(benchmark::State& state, int page) {
  StrokesRig& s = strokes();
  ElementMapper* mapper = s.rig.canvas().elementMapper();
  const QList<QPointF> path = zigzag(page);
  size_t hits = 0;
  for (auto _ : state) {
    const auto taken = mapper->eraseElements(path, kW);
    hits += taken.size();
    state.PauseTiming();
    mapper->addElements(taken);
    mapper->tree()->processDirty(1);
    state.ResumeTiming();
  }
  state.counters["hits"] = benchmark::Counter(double(hits), benchmark::Counter::kAvgIterations);
}

void BM_EraserQuery500_Strokes(benchmark::State& state) { eraserQuery(state, 0); }
BENCHMARK(BM_EraserQuery500_Strokes)->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_EraserQuery500_Empty(benchmark::State& state) { eraserQuery(state, 2); }
BENCHMARK(BM_EraserQuery500_Empty)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return benchcanvas::runBenchmarks(argc, argv, [] { g_strokes.reset(); });
}
