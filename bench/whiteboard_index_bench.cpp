// The canvas's element index against a linear scan of the same elements, and
// the pictures of strokes in progress.
//
// Board: 10,000 elements (strokes, lines, rectangles, ellipses, pictures) over
// 50 pages of ratio 1, on a 1920-pixel canvas. The scans apply the same tests
// as the index (status, geometry against the query's bounding rectangle, then
// the exact outline), only without the quadrants.
//
// BM_ElementsOnPage_{Index,Scan}: one page's elements in paint order;
// _NaiveScan tests every element's outline (no rectangle test first).
// BM_ElementAt_{Index,Scan}: the top element under a point near an element.
// BM_Eraser200_{Index,Scan}: a 200-point eraser stroke (the index takes the
// elements out; they are put back outside the timing).
// BM_ProcessDirty100: re-filing after 100 elements moved.
// BM_AppendStroke: one segment of a stroke in progress on a 1920 x 1080
// canvas (drawn into the back picture, published with one whole copy);
// bytes_per_drawer is the memory of one drawing user's two pictures.
#include <benchmark/benchmark.h>

#include <QPainterPathStroker>

#include <algorithm>
#include <cstring>
#include <random>

#include "qorboardkits/elementrenderer.h"
#include "qorboardkits/wb_fixture.h"
#include "qorclass/whiteboard/mgrs/elementimagecache.h"
#include "qorclass/whiteboard/mgrs/elementmapper.h"

namespace {

using Element = ZRMWhiteboardElement;
using ElementPtr = std::shared_ptr<Element>;
constexpr double kW = 2048;
constexpr int kPages = 50;
constexpr int kCount = 10000;
constexpr double kCanvas = 1920;

using wbtest::appendPoint;

ElementPtr make(int i, int32_t type, const std::vector<std::pair<float, float>>& pts, int32_t size) {
  auto e = std::make_shared<Element>(ZRMWhiteboardElementTestAccess::make());
  e->wbid = 1;
  e->uid = i % 7;
  e->eid = i;
  e->type = type;
  e->status = i % 10 == 0 ? StatusSelected : StatusNormal;
  e->size = size;
  for (const auto& [x, y] : pts) appendPoint(e->data, x, y);
  QRectF b;
  if (type == ElementImage) {
    b = QRectF(QPointF(pts[0].first, pts[0].second) * kW, QPointF(pts[1].first, pts[1].second) * kW).normalized();
  } else {
    b = ElementDataRenderer::elementStrokeGeoShape(e.get(), kW, ElementStyleMgr::strokePenStyle(size, kW))
            .boundingRect();
  }
  e->rx = static_cast<int32_t>(std::floor(b.left() / kW * 100000)) - 1;
  e->ry = static_cast<int32_t>(std::floor(b.top() / kW * 100000)) - 1;
  e->rw = static_cast<int32_t>(std::ceil(b.width() / kW * 100000)) + 2;
  e->rh = static_cast<int32_t>(std::ceil(b.height() / kW * 100000)) + 2;
  return e;
}

struct Fixture {
  std::vector<ElementPtr> elements;
  std::unique_ptr<ElementMapper> mapper;

  Fixture() {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> ux(0.02f, 0.98f);
    std::uniform_real_distribution<float> uy(0.02f, kPages - 0.02f);
    std::uniform_real_distribution<float> step(-0.03f, 0.03f);
    for (int i = 0; i < kCount; ++i) {
      const float x = ux(rng);
      const float y = uy(rng);
      std::vector<std::pair<float, float>> pts{{x, y}};
      int32_t type = ElementDoodle;
      switch (i % 10) {
        case 0: case 1: case 2: case 3: case 4: case 5:
          for (int j = 0; j < 20; ++j) pts.emplace_back(pts.back().first + step(rng), pts.back().second + step(rng));
          break;
        case 6: type = ElementLine; pts.emplace_back(x + 2 * step(rng), y + 2 * step(rng)); break;
        case 7: type = ElementRect; pts.emplace_back(x + 2 * step(rng), y + 2 * step(rng)); break;
        case 8: type = ElementEllipse; pts.emplace_back(x + 2 * step(rng), y + 2 * step(rng)); break;
        default: type = ElementImage; pts.emplace_back(x + 0.1f, y + 0.08f); break;
      }
      elements.push_back(make(i, type, pts, 3 + i % 8));
    }
    mapper = std::make_unique<ElementMapper>(kPages, 256);
    mapper->addElements(elements);
    mapper->tree()->processDirty();
  }

  uint64_t z(const ElementPtr& e) const {
    auto item = mapper->tree()->item(WbNodeElement::transIDtoStr(e.get()));
    return item ? item->zorder() : 0;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

bool near(const ElementPtr& e, const QRectF& bounds) {
  return !bounds.isValid() || WbNodeElement(e).geometry().intersects(bounds);
}

QPainterPath outline(const ElementPtr& e) { return WbNodeElement(e).mappedShape(); }

void BM_ElementsOnPage_Index(benchmark::State& state) {
  Fixture& f = fixture();
  int page = 0;
  size_t found = 0;
  for (auto _ : state) {
    auto v = f.mapper->elementsOnPage(page, 1);
    found += v.size();
    benchmark::DoNotOptimize(v.data());
    page = (page + 7) % kPages;
  }
  state.counters["elements"] = benchmark::Counter(double(found), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ElementsOnPage_Index)->Unit(benchmark::kMicrosecond);

void BM_ElementsOnPage_Scan(benchmark::State& state) {
  Fixture& f = fixture();
  int page = 0;
  size_t found = 0;
  for (auto _ : state) {
    QPainterPath path;
    path.addRect(QRectF(0, page * kW, kW, kW));
    const QRectF bounds = path.boundingRect();
    std::vector<std::pair<uint64_t, ElementPtr>> hits;
    for (const auto& e : f.elements) {
      if (e->status == StatusNormal && near(e, bounds) && outline(e).intersects(path)) hits.emplace_back(f.z(e), e);
    }
    std::sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    found += hits.size();
    benchmark::DoNotOptimize(hits.data());
    page = (page + 7) % kPages;
  }
  state.counters["elements"] = benchmark::Counter(double(found), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ElementsOnPage_Scan)->Unit(benchmark::kMicrosecond);

// The plain scan: every element's outline against the page.
void BM_ElementsOnPage_NaiveScan(benchmark::State& state) {
  Fixture& f = fixture();
  int page = 0;
  for (auto _ : state) {
    QPainterPath path;
    path.addRect(QRectF(0, page * kW, kW, kW));
    std::vector<std::pair<uint64_t, ElementPtr>> hits;
    for (const auto& e : f.elements) {
      if (e->status == StatusNormal && outline(e).intersects(path)) hits.emplace_back(f.z(e), e);
    }
    std::sort(hits.begin(), hits.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    benchmark::DoNotOptimize(hits.data());
    page = (page + 7) % kPages;
  }
}
BENCHMARK(BM_ElementsOnPage_NaiveScan)->Unit(benchmark::kMillisecond);

// View points on the first point of every 13th element.
std::vector<QPointF> pickPoints() {
  std::vector<QPointF> out;
  for (size_t i = 0; i < fixture().elements.size(); i += 13) {
    float x, y;
    std::memcpy(&x, fixture().elements[i]->data.data(), 4);
    std::memcpy(&y, fixture().elements[i]->data.data() + 4, 4);
    out.emplace_back(x * kCanvas, y * kCanvas);
  }
  return out;
}

void BM_ElementAt_Index(benchmark::State& state) {
  Fixture& f = fixture();
  const auto points = pickPoints();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.mapper->elementAt(points[i++ % points.size()], kCanvas));
  }
}
BENCHMARK(BM_ElementAt_Index)->Unit(benchmark::kMicrosecond);

void BM_ElementAt_Scan(benchmark::State& state) {
  Fixture& f = fixture();
  const auto points = pickPoints();
  size_t i = 0;
  for (auto _ : state) {
    const QPointF p = points[i++ % points.size()];
    QPainterPath path;
    path.addRect(WbNodeElement::mapFromSource(QRectF(p - QPointF(1, 1), QSizeF(2, 2)), kCanvas));
    const QRectF bounds = path.boundingRect();
    ElementPtr best;
    uint64_t bestZ = 0;
    for (const auto& e : f.elements) {
      if (e->status != StatusNormal && e->status != StatusSelected) continue;
      if (!near(e, bounds)) continue;
      const uint64_t z = f.z(e);
      if (z > bestZ && outline(e).contains(path)) {
        best = e;
        bestZ = z;
      }
    }
    benchmark::DoNotOptimize(best);
  }
}
BENCHMARK(BM_ElementAt_Scan)->Unit(benchmark::kMicrosecond);

// 200 samples of a wandering eraser, in tree units.
std::vector<QPainterPath> eraserPaths() {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> sx(200, kW - 200);
  std::uniform_real_distribution<double> sy(200, kW * kPages - 200);
  std::uniform_real_distribution<double> walk(-6, 6);
  std::vector<QPainterPath> out;
  for (int i = 0; i < 16; ++i) {
    QPainterPath line(QPointF(sx(rng), sy(rng)));
    for (int j = 1; j < 200; ++j) line.lineTo(line.currentPosition() + QPointF(walk(rng), walk(rng)));
    out.push_back(QPainterPathStroker().createStroke(line));
  }
  return out;
}

void BM_Eraser200_Index(benchmark::State& state) {
  Fixture& f = fixture();
  const auto paths = eraserPaths();
  size_t i = 0;
  size_t taken = 0;
  for (auto _ : state) {
    auto v = f.mapper->takeErasableElements(paths[i++ % paths.size()]);
    taken += v.size();
    state.PauseTiming();
    f.mapper->addElements(v);
    f.mapper->tree()->processDirty();
    state.ResumeTiming();
  }
  state.counters["taken"] = benchmark::Counter(double(taken), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Eraser200_Index)->Unit(benchmark::kMicrosecond);

void BM_Eraser200_Scan(benchmark::State& state) {
  Fixture& f = fixture();
  const auto paths = eraserPaths();
  size_t i = 0;
  size_t taken = 0;
  for (auto _ : state) {
    const QPainterPath& path = paths[i++ % paths.size()];
    const QRectF bounds = path.boundingRect();
    std::vector<ElementPtr> hits;
    for (const auto& e : f.elements) {
      if (e->status != StatusNormal || e->type == ElementImage) continue;
      if (near(e, bounds) && outline(e).intersects(path)) hits.push_back(e);
    }
    taken += hits.size();
    benchmark::DoNotOptimize(hits.data());
  }
  state.counters["taken"] = benchmark::Counter(double(taken), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Eraser200_Scan)->Unit(benchmark::kMicrosecond);

void BM_ProcessDirty100(benchmark::State& state) {
  Fixture& f = fixture();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int k = 0; k < 100; ++k) {
      const auto& e = f.elements[static_cast<size_t>((round * 100 + k) * 37) % f.elements.size()];
      {
        auto guard = e->lock();
        e->ox = e->ox == 0 ? 3000 : 0;  // 61 tree units right, or back
      }
      f.mapper->markDirty(e.get());
    }
    ++round;
    state.ResumeTiming();
    f.mapper->tree()->processDirty();
  }
}
BENCHMARK(BM_ProcessDirty100)->Unit(benchmark::kMicrosecond);

void BM_AppendStroke(benchmark::State& state) {
  ElementImageCache cache;
  auto e = make(1, ElementDoodle, {{0.1f, 0.1f}}, 5);
  cache.beginStroke(e.get(), QSizeF(kCanvas, 1080), QPointF(100, 100));
  int i = 0;
  for (auto _ : state) {
    const double t = i++ * 0.05;
    cache.appendStroke(e.get(), QPointF(960 + 700 * std::sin(t), 540 + 400 * std::cos(t * 1.3)), kCanvas);
  }
  const QImage front = cache.image(1, 1);
  state.counters["bytes_per_drawer"] = double(2 * front.sizeInBytes());
}
BENCHMARK(BM_AppendStroke)->Unit(benchmark::kMicrosecond);

}  // namespace
