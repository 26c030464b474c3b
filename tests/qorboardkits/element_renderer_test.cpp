// Element geometry and painting, read back from the pixels of a QImage.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <random>

#include "qorboardkits/elementrenderer.h"
#include "wb_fixture.h"

namespace {

using Element = ZRMWhiteboardElement;
constexpr double kS = 1000;  // view scale: a 1000-pixel board

Element shape(int32_t type, std::vector<std::pair<float, float>> points, int32_t size = 10,
              uint32_t color = 0xff000000u) {
  auto e = ZRMWhiteboardElementTestAccess::make();
  e.type = type;
  e.status = 1;
  e.size = size;
  e.color = color;
  for (const auto& [x, y] : points) wbpoints::append(e.data, x, y);
  return e;
}

QImage canvas() {
  QImage image(1000, 1000, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

int alphaAt(const QImage& image, int x, int y) { return qAlpha(image.pixel(x, y)); }

// Rects of float32 points: equal within a thousandth of a pixel.
::testing::AssertionResult nearRect(const QRectF& a, const QRectF& b) {
  const double d = std::max({std::abs(a.x() - b.x()), std::abs(a.y() - b.y()), std::abs(a.width() - b.width()),
                             std::abs(a.height() - b.height())});
  if (d < 1e-3 && a.isNull() == b.isNull()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << a.x() << ", " << a.y() << ", " << a.width() << ", " << a.height()
                                       << ") vs (" << b.x() << ", " << b.y() << ", " << b.width() << ", "
                                       << b.height() << ")";
}

bool blank(const QImage& image) {
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      if (line[x] != 0) return false;
    }
  }
  return true;
}

QImage painted(const Element& e, bool (*paint)(QPainter*, const ZRMWhiteboardElement*, double), bool* result) {
  QImage image = canvas();
  QPainter painter(&image);
  *result = paint(&painter, &e, kS);
  painter.end();
  return image;
}

TEST(ElementPaint, PixelTable) {
  bool ok = false;
  // One point: a filled dot of diameter z x s / 1000 = 20.
  auto dot = shape(1, {{0.5f, 0.5f}}, 20);
  QImage image = painted(dot, &ElementDataRenderer::renderElement, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(alphaAt(image, 500, 500), 255);
  EXPECT_EQ(alphaAt(image, 508, 500), 255);
  EXPECT_EQ(alphaAt(image, 513, 500), 0);
  EXPECT_EQ(alphaAt(image, 500, 487), 0);

  // Two points: the stroke ends at their midpoint (x 300).
  auto two = shape(1, {{0.1f, 0.5f}, {0.5f, 0.5f}}, 10);
  image = painted(two, &ElementDataRenderer::renderElement, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(alphaAt(image, 200, 500), 255);
  EXPECT_EQ(alphaAt(image, 298, 500), 255);
  EXPECT_EQ(alphaAt(image, 310, 500), 0);
  EXPECT_EQ(alphaAt(image, 400, 500), 0);

  // A rect dragged from bottom-right to top-left.
  auto backwards = shape(20, {{0.6f, 0.6f}, {0.2f, 0.2f}}, 4);
  auto forwards = shape(20, {{0.2f, 0.2f}, {0.6f, 0.6f}}, 4);
  const QImage b = painted(backwards, &ElementDataRenderer::renderElement, &ok);
  EXPECT_TRUE(ok);
  const QImage f = painted(forwards, &ElementDataRenderer::renderElement, &ok);
  EXPECT_EQ(b, f);
  EXPECT_EQ(alphaAt(b, 200, 400), 255);
  EXPECT_EQ(alphaAt(b, 400, 400), 0);
  EXPECT_TRUE(nearRect(ElementDataRenderer::geometryWithElementData(&backwards, kS), QRectF(196, 196, 408, 408)));

  // Half-transparent colour: strokes half transparent, the frame opaque.
  // The line lies on pixel centres (y 300.5), so its frame (7 units off)
  // does too.
  auto half = shape(10, {{0.1f, 0.3005f}, {0.9f, 0.3005f}}, 10, 0x80ff0000u);
  image = painted(half, &ElementDataRenderer::renderElement, &ok);
  EXPECT_NEAR(alphaAt(image, 500, 300), 128, 2);
  int strokeMax = 0;
  for (int y = 290; y < 311; ++y) strokeMax = std::max(strokeMax, alphaAt(image, 500, y));
  EXPECT_LE(strokeMax, 130);
  image = painted(half, &ElementDataRenderer::renderElementFrame, &ok);
  EXPECT_TRUE(ok);
  int opaque = 0;
  for (int x = 470; x < 530; ++x) {
    const QRgb p = image.pixel(x, 293);
    opaque += qAlpha(p) >= 250 && std::abs(qRed(p) - 0xee) <= 2;
  }
  EXPECT_GT(opaque, 0);

  // A circle is the one inscribed in the dragged rectangle's smaller side,
  // dragged either way: its ring lies inside the bounding rect, nothing
  // beyond it and nothing in its middle.
  for (const Element& circle : {shape(30, {{0.2f, 0.2f}, {0.4f, 0.5f}}), shape(30, {{0.4f, 0.5f}, {0.2f, 0.2f}})}) {
    image = painted(circle, &ElementDataRenderer::renderElement, &ok);
    EXPECT_TRUE(ok);
    // Centre (300, 350), radius 100.
    EXPECT_EQ(alphaAt(image, 200, 350), 255);
    EXPECT_EQ(alphaAt(image, 400, 350), 255);
    EXPECT_EQ(alphaAt(image, 300, 250), 255);
    EXPECT_EQ(alphaAt(image, 300, 450), 255);
    EXPECT_EQ(alphaAt(image, 300, 350), 0);
    EXPECT_EQ(alphaAt(image, 300, 150), 0);  // a radius of the larger side would reach here
    EXPECT_EQ(alphaAt(image, 150, 350), 0);
    const QRectF bounds = ElementDataRenderer::geometryWithElementData(&circle, kS);
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        if (alphaAt(image, x, y) != 0 && !bounds.contains(x + 0.5, y + 0.5)) {
          ADD_FAILURE() << "circle painted outside its bounds at " << x << "," << y;
          y = image.height();
          break;
        }
      }
    }
  }

  // Nothing painted for a laser and a picture without its buffer.
  for (const Element& none : {shape(2, {{0.2f, 0.2f}}), shape(100, {})}) {
    SCOPED_TRACE(none.type);
    image = painted(none, &ElementDataRenderer::renderElement, &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(blank(image));
  }
  // A point buffer of 12 bytes draws its one whole point.
  auto ragged = shape(1, {{0.5f, 0.5f}}, 20);
  ragged.data.resize(12, 0x7f);
  image = painted(ragged, &ElementDataRenderer::renderElement, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(alphaAt(image, 500, 500), 255);

  // z 0: a 1-pixel pen.
  auto thin = shape(10, {{0.1f, 0.5f}, {0.3f, 0.5f}}, 0);
  image = painted(thin, &ElementDataRenderer::renderElement, &ok);
  EXPECT_GT(alphaAt(image, 200, 500) + alphaAt(image, 200, 499), 200);
  EXPECT_EQ(alphaAt(image, 200, 502), 0);
  EXPECT_EQ(alphaAt(image, 200, 497), 0);
  EXPECT_EQ(ElementStyleMgr::strokePenStyle(0, kS).widthF(), 4.0);
}

TEST(ElementGeometry, RectTable) {
  EXPECT_EQ(DataTrans::normalize(0.5, 1000), 50);
  EXPECT_EQ(DataTrans::normalize(-0.000004, 1), 0);
  EXPECT_EQ(DataTrans::localize(50000, 1000), 500.0);

  struct Case {
    const char* name;
    Element e;
    QRectF whole;
  };
  auto offset = shape(1, {{0.5f, 0.5f}}, 20);
  offset.ox = 10000;  // 100 pixels
  const Case cases[] = {
      {"one-point doodle", shape(1, {{0.5f, 0.5f}}, 20), QRectF(480, 480, 40, 40)},
      {"moved one-point doodle", offset, QRectF(580, 480, 40, 40)},
      {"two-point doodle: to the midpoint", shape(1, {{0.1f, 0.1f}, {0.5f, 0.5f}}, 10), QRectF(90, 90, 220, 220)},
      {"zero-length line", shape(10, {{0.3f, 0.3f}, {0.3f, 0.3f}}, 10), QRectF(300, 300, 0, 0)},
      {"horizontal line", shape(10, {{0.1f, 0.3f}, {0.5f, 0.3f}}, 10), QRectF(90, 290, 420, 20)},
      {"line back to front", shape(10, {{0.5f, 0.4f}, {0.1f, 0.2f}}, 10), QRectF(90, 190, 420, 220)},
      {"flat ellipse", shape(32, {{0.1f, 0.3f}, {0.5f, 0.3f}}, 10), QRectF(100, 300, 400, 0)},
      {"ellipse", shape(32, {{0.1f, 0.1f}, {0.3f, 0.2f}}, 10), QRectF(90, 90, 220, 120)},
      {"one-point rect", shape(20, {{0.1f, 0.1f}}), QRectF()},
      {"picture", [] {
         auto p = shape(100, {});
         p.rx = 10000;
         p.ry = 20000;
         p.rw = 30000;
         p.rh = 5000;
         p.oy = 1000;
         return p;
       }(),
       QRectF(100, 210, 300, 50)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(nearRect(ElementDataRenderer::geometryWithElementData(&c.e, kS), c.whole));
  }
  // n points: the rect holds the drawn curve and its pen.
  auto many = shape(1, {{0.1f, 0.1f}, {0.2f, 0.3f}, {0.4f, 0.2f}, {0.5f, 0.5f}}, 10);
  QPainterPath path;
  ASSERT_EQ(ElementDataRenderer::getElementDrawingInfo(&many, kS, path), PathStroke);
  const QRectF r = ElementDataRenderer::geometryWithElementData(&many, kS);
  EXPECT_TRUE(r.contains(path.boundingRect().adjusted(-5, -5, 5, 5)));

  // Increments: a doodle's last two points with the piece before them; a
  // line from its first point to the latest.
  auto growing = shape(1, {{0.1f, 0.1f}, {0.2f, 0.1f}, {0.3f, 0.1f}, {0.6f, 0.4f}, {0.7f, 0.5f}}, 10);
  wbpoints::append(growing.increData, 0.6f, 0.4f);
  wbpoints::append(growing.increData, 0.7f, 0.5f);
  const QRectF inc = ElementDataRenderer::geometryWithElementIncreData(&growing, kS);
  EXPECT_TRUE(inc.contains(QPointF(250, 100)));  // midpoint before the increment
  EXPECT_TRUE(inc.contains(QPointF(650, 450)));  // where the curve ends
  EXPECT_FALSE(inc.contains(QPointF(150, 100)));  // older points are not redrawn
  auto line = shape(10, {{0.1f, 0.1f}, {0.2f, 0.2f}}, 10);
  wbpoints::append(line.increData, 0.15f, 0.15f);
  wbpoints::append(line.increData, 0.4f, 0.3f);
  EXPECT_TRUE(nearRect(ElementDataRenderer::geometryWithElementIncreData(&line, kS), QRectF(90, 90, 320, 220)));
  auto point = shape(10, {{0.1f, 0.1f}}, 10);
  EXPECT_TRUE(ElementDataRenderer::geometryWithElementIncreData(&point, kS).isNull());
}

// What is painted lies inside the stroked outline used for hit tests.
TEST(ElementGeometry, StrokedOutlineHoldsEveryPaintedPixel) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> at(0.1f, 0.9f);
  for (int type : {1, 10, 20, 32}) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(type * 10 + round);
      std::vector<std::pair<float, float>> points;
      const int n = type == 1 ? 2 + round * 7 : 2;
      for (int i = 0; i < n; ++i) points.emplace_back(at(rng), at(rng));
      auto e = shape(type, points, 5 + round * 10);
      e.ox = 1000 * round;
      bool ok = false;
      const QImage image = painted(e, &ElementDataRenderer::renderElement, &ok);
      ASSERT_TRUE(ok);
      const QPainterPath hit =
          ElementDataRenderer::elementStrokeGeoShape(&e, kS, ElementStyleMgr::strokePenStyle(e.size, kS));
      int outside = 0, inked = 0;
      for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
          if (alphaAt(image, x, y) == 0) continue;
          ++inked;
          outside += !hit.contains(QPointF(x + 0.5, y + 0.5));
        }
      }
      EXPECT_GT(inked, 0);
      EXPECT_EQ(outside, 0);
    }
  }
}

}  // namespace
