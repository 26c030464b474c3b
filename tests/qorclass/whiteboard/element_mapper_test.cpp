// The canvas's element index: root regions, page lists in paint order, picking
// under a point, the eraser; and the same answers as a scan of every element
// on random boards.
#include <gtest/gtest.h>

#include <cstring>

#include <QPainterPathStroker>

#include <algorithm>
#include <random>
#include <set>

#include "qorboardkits/elementrenderer.h"
#include "qorboardkits/elementvalidator.h"
#include "qorboardkits/wb_fixture.h"
#include "qorclass/whiteboard/mgrs/elementmapper.h"

namespace {

using wbtest::appendPoint;

using Element = ZRMWhiteboardElement;
using ElementPtr = std::shared_ptr<Element>;
constexpr double kW = 2048;  // tree units per board width

// An element of the given points (board widths) whose rectangle holds its
// hit outline, as the board keeps it.
ElementPtr make(int64_t uid, int32_t eid, int32_t type, std::vector<std::pair<float, float>> pts,
                int32_t status = StatusNormal, int32_t size = 4) {
  auto e = std::make_shared<Element>(ZRMWhiteboardElementTestAccess::make());
  e->wbid = 1;
  e->uid = uid;
  e->eid = eid;
  e->type = type;
  e->status = status;
  e->size = size;
  for (const auto& [x, y] : pts) appendPoint(e->data, x, y);
  QRectF b;
  if (type == ElementImage || type == ElementText) {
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

// A horizontal line from x0 to x1 (board widths) at height y.
ElementPtr hline(int32_t eid, float x0, float x1, float y, int32_t status = StatusNormal, int32_t size = 4) {
  return make(7, eid, ElementLine, {{x0, y}, {x1, y}}, status, size);
}

std::vector<int32_t> eids(const ElementMapper::ElementVector& v) {
  std::vector<int32_t> out;
  for (const auto& e : v) out.push_back(e->eid);
  return out;
}

TEST(ElementMapper, RootRegions) {
  struct Case {
    int pages;
    QRect root;
  };
  const Case cases[] = {
      {0, QRect(-65536, -65536, 262144, 262144)},    {1, QRect(-65536, -65536, 262144, 262144)},
      {64, QRect(-65536, -65536, 262144, 262144)},   {65, QRect(-131072, -131072, 524288, 524288)},
      {128, QRect(-131072, -131072, 524288, 524288)}, {131073, QRect(-(1 << 28), -(1 << 28), 1 << 30, 1 << 30)},
      {-5, QRect(-65536, -65536, 262144, 262144)},   {2147483647, QRect(-(1 << 28), -(1 << 28), 1 << 30, 1 << 30)},
  };
  for (const Case& c : cases) {
    ElementMapper mapper(c.pages, 256);
    EXPECT_EQ(mapper.tree()->root()->rect(), c.root) << c.pages;
  }
  EXPECT_EQ(ElementMapper(1, 255).tree()->minNodeWidth(), 128);
  EXPECT_EQ(ElementMapper(1, 256).tree()->minNodeWidth(), 256);
  // The default filter: status test, nothing accepted yet.
  ElementMapper mapper(1, 256);
  EXPECT_EQ(mapper.validator()->checkFlags(), WbElementValidator::CheckFlags(WbElementValidator::StatusCheck));
  EXPECT_FALSE(mapper.validator()->checkStatus(StatusNormal));
}

TEST(ElementMapper, PagesInPaintOrder) {
  ElementMapper mapper(3, 256);
  // Ratio 2: pages are half a width high.
  auto across = make(7, 1, ElementRect, {{0.2f, 0.4f}, {0.4f, 0.6f}});  // pages 0 and 1
  auto top = hline(2, 0.1f, 0.9f, 0.1f);                               // page 0
  auto second = hline(3, 0.1f, 0.9f, 0.7f);                            // page 1
  auto selected = hline(4, 0.1f, 0.9f, 0.2f, StatusSelected);
  auto drawing = hline(5, 0.1f, 0.9f, 0.3f, StatusDrawing);
  auto removed = hline(6, 0.1f, 0.9f, 0.35f, StatusRemoved);
  EXPECT_EQ(mapper.addElements({top, across, second, selected, drawing, removed, top}), 6);
  EXPECT_FALSE(mapper.addElement(top));  // already mapped
  ASSERT_TRUE(mapper.tree()->processDirty());

  EXPECT_EQ(eids(mapper.elementsOnPage(0, 2)), (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(eids(mapper.elementsOnPage(1, 2)), (std::vector<int32_t>{1, 3}));
  EXPECT_TRUE(mapper.elementsOnPage(2, 2).empty());
  // Re-mapping the top line raises it above the rectangle.
  EXPECT_TRUE(mapper.markDirty(top.get()));
  ASSERT_TRUE(mapper.tree()->processDirty());
  EXPECT_EQ(eids(mapper.elementsOnPage(0, 2)), (std::vector<int32_t>{1, 2}));
  // Ratio 1: one page holds everything but the elements being drawn or gone.
  EXPECT_EQ(eids(mapper.elementsOnPage(0, 1)), (std::vector<int32_t>{1, 3, 2}));

  mapper.removeElement(across.get());
  EXPECT_EQ(eids(mapper.elementsOnPage(1, 2)), (std::vector<int32_t>{3}));
  auto stranger = hline(99, 0.1f, 0.2f, 0.1f);
  EXPECT_FALSE(mapper.markDirty(stranger.get()));
  mapper.removeElement(stranger.get());  // unknown: nothing happens
  mapper.removeElements({top.get(), stranger.get(), second.get()});
  EXPECT_TRUE(mapper.elementsOnPage(0, 1).empty());
  EXPECT_EQ(mapper.tree()->itemCount(), 3);
  // A ratio that is not positive gives nothing.
  EXPECT_TRUE(mapper.elementsOnPage(0, 0).empty());
  EXPECT_TRUE(mapper.elementsOnPage(0, -1).empty());
}

TEST(ElementMapper, PickingUnderAPoint) {
  ElementMapper mapper(1, 256);
  const double scale = 1000;  // canvas pixels per board width
  auto low = hline(1, 0.1f, 0.9f, 0.5f, StatusNormal, 20);
  auto high = hline(2, 0.4f, 0.6f, 0.5f, StatusNormal, 20);
  auto text = make(7, 3, ElementText, {{0.1f, 0.1f}, {0.3f, 0.15f}});
  ASSERT_EQ(mapper.addElements({low, high, text}), 3);
  // Not yet re-mapped: nothing is picked.
  EXPECT_EQ(mapper.elementAt(QPointF(500, 500), scale), nullptr);
  ASSERT_TRUE(mapper.tree()->processDirty());

  EXPECT_EQ(mapper.elementAt(QPointF(500, 500), scale), high);
  EXPECT_EQ(mapper.elementAt(QPointF(200, 500), scale), low);
  EXPECT_EQ(mapper.elementAt(QPointF(500, 600), scale), nullptr);
  EXPECT_EQ(mapper.elementAt(QPointF(200, 120), scale), text);
  EXPECT_EQ(mapper.textElementAt(QPointF(200, 120), scale), text);
  EXPECT_EQ(mapper.textElementAt(QPointF(500, 500), scale), nullptr);

  // Selected: picked, but no longer on the page.
  high->status = StatusSelected;
  EXPECT_EQ(mapper.elementAt(QPointF(500, 500), scale), high);
  EXPECT_EQ(eids(mapper.elementsOnPage(0, 1)), (std::vector<int32_t>{1, 3}));
  // Being drawn: the one below is picked.
  high->status = StatusDrawing;
  EXPECT_EQ(mapper.elementAt(QPointF(500, 500), scale), low);

  // A new element is not picked before the tree re-maps it.
  auto newest = hline(4, 0.3f, 0.7f, 0.8f, StatusNormal, 20);
  ASSERT_TRUE(mapper.addElement(newest));
  EXPECT_EQ(mapper.elementAt(QPointF(500, 800), scale), nullptr);
  ASSERT_TRUE(mapper.tree()->processDirty());
  EXPECT_EQ(mapper.elementAt(QPointF(500, 800), scale), newest);

  // Scales that are not positive or points that are not finite pick nothing.
  EXPECT_EQ(mapper.elementAt(QPointF(500, 500), 0), nullptr);
  EXPECT_EQ(mapper.elementAt(QPointF(qInf(), 500), scale), nullptr);
  EXPECT_EQ(mapper.textElementAt(QPointF(200, 120), -1), nullptr);
}

TEST(ElementMapper, EraserTable) {
  const double scale = 1000;
  // A thin line at y = 500 px: its hit outline reaches 2 tree units (0.977
  // px) each side. A point 0.75 px beyond it is outside a 1 x 1 square
  // around the point and inside a 2 x 2 one.
  const double edge = 500 + 2 / 2.048;
  struct Case {
    const char* name;
    QList<QPointF> points;
    bool taken;
  };
  const Case cases[] = {
      {"no samples", {}, false},
      {"one sample on the line", {QPointF(300, 500)}, true},
      {"one sample 0.75 px off: 1 x 1 square", {QPointF(300, edge + 0.75)}, false},
      {"three samples at that spot: 2 x 2 square",
       {QPointF(300, edge + 0.75), QPointF(300, edge + 0.75), QPointF(300, edge + 0.75)},
       true},
      {"a stroke across the line", {QPointF(600, 400), QPointF(600, 450), QPointF(600, 600)}, true},
      {"a stroke beside the line", {QPointF(600, 400), QPointF(700, 450), QPointF(800, 470)}, false},
      {"a non-finite sample", {QPointF(300, 500), QPointF(qQNaN(), 500)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ElementMapper mapper(1, 256);
    auto line = hline(1, 0.1f, 0.9f, 0.5f, StatusNormal, 0);
    auto picture = make(7, 2, ElementImage, {{0.25f, 0.45f}, {0.35f, 0.55f}});
    auto selected = hline(3, 0.1f, 0.9f, 0.5f, StatusSelected, 0);
    ASSERT_EQ(mapper.addElements({line, picture, selected}), 3);
    ASSERT_TRUE(mapper.tree()->processDirty());
    const auto taken = mapper.eraseElements(c.points, scale);
    EXPECT_EQ(eids(taken), c.taken ? std::vector<int32_t>{1} : std::vector<int32_t>{});
    // Taken out of the index; pictures and selected elements stay.
    EXPECT_EQ(mapper.tree()->item(WbNodeElement::transIDtoStr(line.get())) == nullptr, c.taken);
    EXPECT_NE(mapper.tree()->item(WbNodeElement::transIDtoStr(picture.get())), nullptr);
    EXPECT_FALSE(mapper.validator()->isTypeExcludeMode());
  }
}

// --- against a scan of every element ---

struct Board {
  std::vector<ElementPtr> elements;
};

Board randomBoard(std::mt19937& rng, int count, int pages) {
  std::uniform_real_distribution<float> ux(0.02f, 0.98f);
  std::uniform_real_distribution<float> uy(0.02f, pages - 0.02f);
  std::uniform_real_distribution<float> step(-0.08f, 0.08f);
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_int_distribution<int> status(0, 9);
  std::uniform_int_distribution<int> size(0, 30);
  Board b;
  for (int i = 0; i < count; ++i) {
    const float x = ux(rng);
    const float y = uy(rng);
    const int k = kind(rng);
    const int s = status(rng);
    const int32_t st = s < 7 ? StatusNormal : s == 7 ? StatusSelected : s == 8 ? StatusDrawing : StatusRemoved;
    std::vector<std::pair<float, float>> pts{{x, y}};
    int32_t type = ElementDoodle;
    if (k < 5) {
      for (int j = 0; j < 6; ++j) pts.emplace_back(pts.back().first + step(rng), pts.back().second + step(rng));
    } else if (k < 9) {
      static const int32_t types[] = {ElementLine, ElementRect, ElementEllipse, ElementLine};
      type = types[k - 5];
      pts.emplace_back(x + step(rng), y + step(rng));
    } else {
      type = ElementImage;
      pts.emplace_back(x + std::abs(step(rng)) + 0.01f, y + std::abs(step(rng)) + 0.01f);
    }
    b.elements.push_back(make(i % 5, i, type, pts, st, size(rng)));
  }
  return b;
}

struct Scan {
  ElementMapper& mapper;
  std::vector<ElementPtr>& alive;

  uint64_t z(const ElementPtr& e) const {
    auto item = mapper.tree()->item(WbNodeElement::transIDtoStr(e.get()));
    return item ? item->zorder() : 0;
  }
  static QPainterPath shapeOf(const ElementPtr& e) { return WbNodeElement(e).mappedShape(); }
  static QRectF geometryOf(const ElementPtr& e) { return WbNodeElement(e).geometry(); }
  static bool near(const ElementPtr& e, const QPainterPath& path) {
    const QRectF b = path.boundingRect();
    return !b.isValid() || geometryOf(e).intersects(b);
  }

  std::vector<int32_t> onPage(int page) const {
    QPainterPath path;
    path.addRect(QRectF(0, page * kW, kW, kW));
    std::vector<ElementPtr> hits;
    for (const auto& e : alive) {
      if (e->status == StatusNormal && near(e, path) && shapeOf(e).intersects(path)) hits.push_back(e);
    }
    std::sort(hits.begin(), hits.end(), [this](const ElementPtr& a, const ElementPtr& b) { return z(a) < z(b); });
    std::vector<int32_t> out;
    for (const auto& e : hits) out.push_back(e->eid);
    return out;
  }
  ElementPtr at(const QPointF& view, double scale) const {
    QPainterPath path;
    path.addRect(WbNodeElement::mapFromSource(QRectF(view - QPointF(1, 1), QSizeF(2, 2)), scale));
    ElementPtr best;
    for (const auto& e : alive) {
      if (e->status != StatusNormal && e->status != StatusSelected) continue;
      if (near(e, path) && shapeOf(e).contains(path) && (!best || z(e) > z(best))) best = e;
    }
    return best;
  }
  std::set<int32_t> erasable(const QPainterPath& path) const {
    std::set<int32_t> out;
    for (const auto& e : alive) {
      if (e->status != StatusNormal || e->type == ElementImage || z(e) == 0) continue;
      if (near(e, path) && shapeOf(e).intersects(path)) out.insert(e->eid);
    }
    return out;
  }
};

TEST(ElementMapper, MatchesAScanOnRandomBoards) {
  const int pages = 50;
  const double scale = 1000;  // 1000-pixel canvas, 1000-pixel pages (ratio 1)
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    Board board = randomBoard(rng, 1000, pages);
    ElementMapper mapper(pages, 256);
    ASSERT_EQ(mapper.addElements(board.elements), 1000);
    ASSERT_TRUE(mapper.tree()->processDirty());
    std::vector<ElementPtr> alive = board.elements;
    Scan scan{mapper, alive};

    for (int page = 0; page < pages; ++page) {
      ASSERT_EQ(eids(mapper.elementsOnPage(page, 1)), scan.onPage(page)) << "page " << page;
    }
    // Points picked at and around element origins, and anywhere.
    std::uniform_real_distribution<double> px(0, scale);
    std::uniform_real_distribution<double> py(0, scale * pages);
    std::uniform_real_distribution<double> jitter(-3, 3);
    int found = 0;
    for (int i = 0; i < 400; ++i) {
      QPointF p;
      if (i % 2 == 0) {
        const auto& e = board.elements[static_cast<size_t>(i) % board.elements.size()];
        float x, y;
        std::memcpy(&x, e->data.data(), 4);
        std::memcpy(&y, e->data.data() + 4, 4);
        p = QPointF(x * scale + jitter(rng), y * scale + jitter(rng));
      } else {
        p = QPointF(px(rng), py(rng));
      }
      const auto expected = scan.at(p, scale);
      ASSERT_EQ(mapper.elementAt(p, scale), expected) << p.x() << ", " << p.y();
      found += expected != nullptr;
    }
    EXPECT_GT(found, 50);  // the points do hit elements

    // Random eraser strokes in tree units, one after the other.
    std::uniform_real_distribution<double> sx(0, kW);
    std::uniform_real_distribution<double> sy(0, kW * pages);
    std::uniform_real_distribution<double> walk(-150, 150);
    size_t erased = 0;
    for (int i = 0; i < 60; ++i) {
      QPainterPath line(QPointF(sx(rng), sy(rng)));
      for (int j = 0; j < 12; ++j) line.lineTo(line.currentPosition() + QPointF(walk(rng), walk(rng)));
      QPainterPathStroker stroker;
      stroker.setWidth(4 + i % 20);
      const QPainterPath path = stroker.createStroke(line);
      const auto expected = scan.erasable(path);
      const auto taken = mapper.takeErasableElements(path);
      std::set<int32_t> got;
      for (const auto& e : taken) got.insert(e->eid);
      ASSERT_EQ(got.size(), taken.size());
      ASSERT_EQ(got, expected) << "stroke " << i;
      erased += taken.size();
      alive.erase(std::remove_if(alive.begin(), alive.end(), [&](const ElementPtr& e) { return got.count(e->eid); }),
                  alive.end());
      ASSERT_FALSE(mapper.validator()->isTypeExcludeMode());
    }
    EXPECT_GT(erased, 20u);
    // What is left still answers like the scan.
    for (int page = 0; page < pages; page += 7) {
      ASSERT_EQ(eids(mapper.elementsOnPage(page, 1)), scan.onPage(page)) << "page " << page;
    }
  }
}

}  // namespace
