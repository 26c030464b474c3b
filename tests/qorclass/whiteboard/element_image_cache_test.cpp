// Pictures of strokes in progress and of selected elements, read back from
// their pixels; drawing on one thread while another reads and removes.
#include <gtest/gtest.h>

#include <cstring>

#include <QDir>
#include <QPainter>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

#include "qorbasekits/cache/QLCache.h"
#include "qorboardkits/buffermgr.h"
#include "qorboardkits/wb_fixture.h"
#include "qorclass/whiteboard/mgrs/elementimagecache.h"

namespace {

using wbtest::appendPoint;

using Element = ZRMWhiteboardElement;
using ElementPtr = std::shared_ptr<Element>;

ElementPtr doodle(int64_t uid, int32_t eid, int32_t size = 20, uint32_t color = 0xff0000ffu) {
  auto e = std::make_shared<Element>(ZRMWhiteboardElementTestAccess::make());
  e->wbid = 1;
  e->uid = uid;
  e->eid = eid;
  e->type = ElementDoodle;
  e->status = StatusDrawing;
  e->size = size;
  e->color = color;
  return e;
}

int alpha(const QImage& image, double x, double y) { return qAlpha(image.pixel(int(x), int(y))); }

TEST(ElementImageCache, StrokeInProgress) {
  ElementImageCache cache;
  auto e = doodle(5, 1);
  // Size 20 on a 1000-pixel canvas: a dot 20 pixels across.
  ASSERT_TRUE(cache.beginStroke(e.get(), QSizeF(1000, 600), QPointF(100, 100)));
  QImage image = cache.image(5, 1);
  ASSERT_EQ(image.size(), QSize(1000, 600));
  EXPECT_EQ(image.format(), QImage::Format_RGBA8888);
  EXPECT_EQ(image.pixel(100, 100), 0xff0000ffu);
  EXPECT_EQ(alpha(image, 100 + 8.5, 100), 255);
  EXPECT_EQ(alpha(image, 100 + 11, 100), 0);
  EXPECT_EQ(alpha(image, 100, 100 - 11), 0);
  EXPECT_EQ(alpha(image, 300, 100), 0);

  // Two more points: the stroke runs to the midpoint of the last two.
  cache.appendStroke(e.get(), QList<QPointF>{QPointF(200, 100), QPointF(300, 100)}, 1000);
  image = cache.image(5, 1);
  EXPECT_EQ(alpha(image, 200, 100), 255);
  EXPECT_EQ(alpha(image, 255, 100), 255);  // up to 250 plus half the pen
  EXPECT_EQ(alpha(image, 265, 100), 0);
  EXPECT_EQ(alpha(image, 200, 100 + 11), 0);
  cache.appendStroke(e.get(), QPointF(300, 300), 1000);
  // One more point continues from (250, 100) by a curve towards (300, 200).
  image = cache.image(5, 1);
  EXPECT_EQ(alpha(image, 287.5, 125), 255);
  EXPECT_EQ(alpha(image, 300, 215), 0);
  EXPECT_EQ(alpha(image, 300, 260), 0);

  // Unknown keys: nothing drawn, null pictures.
  auto other = doodle(5, 2);
  cache.appendStroke(other.get(), QPointF(10, 10), 1000);
  EXPECT_TRUE(cache.image(5, 2).isNull());
  EXPECT_TRUE(cache.image(6, 1).isNull());
}

TEST(ElementImageCache, SelectedDoodleAndPlacement) {
  ElementImageCache cache;
  auto e = doodle(5, 1, 10);
  e->status = StatusSelected;
  // 100 x 50 pixels at (200, 300) on a 1000-pixel canvas, the stroke inside.
  e->rx = 20000;
  e->ry = 30000;
  e->rw = 10000;
  e->rh = 5000;
  appendPoint(e->data, 0.21f, 0.31f);
  appendPoint(e->data, 0.25f, 0.33f);
  appendPoint(e->data, 0.29f, 0.34f);
  ASSERT_TRUE(cache.cacheElement(e.get(), QSizeF(1000, 800)));
  const QImage image = cache.image(5, 1);
  ASSERT_EQ(image.size(), QSize(108, 58));
  // The stroke from (210, 310) is drawn 4 pixels in from the picture's corner.
  EXPECT_EQ(alpha(image, 210 - 200 + 4, 310 - 300 + 4), 255);
  EXPECT_EQ(qAlpha(image.pixel(104, 5)), 0);
  EXPECT_EQ(cache.imageRect(e.get(), 1000, 100), QRectF(196, 196, 108, 58));

  // Caching again replaces the picture.
  e->rw = 20000;
  ASSERT_TRUE(cache.cacheElement(e.get(), QSizeF(1000, 800)));
  EXPECT_EQ(cache.image(5, 1).size(), QSize(208, 58));

  // Nothing to draw, other types: not cached.
  auto empty = doodle(5, 2);
  EXPECT_FALSE(cache.cacheElement(empty.get(), QSizeF(1000, 800)));
  auto line = doodle(5, 3);
  line->type = ElementLine;
  appendPoint(line->data, 0.1f, 0.1f);
  appendPoint(line->data, 0.2f, 0.1f);
  EXPECT_FALSE(cache.cacheElement(line.get(), QSizeF(1000, 800)));
  EXPECT_EQ(cache.imageRect(line.get(), 1000, 0), QRectF());
  EXPECT_TRUE(cache.image(5, 2).isNull());
  EXPECT_TRUE(cache.image(5, 3).isNull());
}

TEST(ElementImageCache, PeerRectanglesNeverOutgrowTheCanvas) {
  struct Case {
    const char* name;
    int32_t rw, rh;
    bool cached;
  };
  const Case cases[] = {
      {"a board width", 100000, 5000, true},
      {"the whole canvas", 100000, 80000, true},
      {"twice the canvas width, thin", 200000, 5000, true},
      {"three times the canvas width, thin", 300000, 5000, false},
      {"a canvas width, two canvases high", 100000, 160000, false},
      {"2^31 - 1 wide", 2147483647, 5000, false},
      {"2^31 - 1 high", 5000, 2147483647, false},
      {"negative", -5000, 5000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ElementImageCache cache;
    auto e = doodle(5, 1, 10);
    e->rw = c.rw;
    e->rh = c.rh;
    appendPoint(e->data, 0.01f, 0.01f);
    appendPoint(e->data, 0.02f, 0.02f);
    EXPECT_EQ(cache.cacheElement(e.get(), QSizeF(1000, 800)), c.cached);
    EXPECT_EQ(cache.image(5, 1).isNull(), !c.cached);
  }
}

TEST(ElementImageCache, PicturesFromTheirFiles) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString saved = QLCache::appDataPath;
  QLCache::appDataPath = dir.path();
  ElementImageCache cache;
  auto pic = doodle(5, 1);
  pic->type = ElementImage;
  pic->ts = 77;
  pic->rx = 10000;
  pic->ry = 20000;
  pic->rw = 30000;
  pic->rh = 15000;
  QImage file(64, 32, QImage::Format_RGB32);
  file.fill(Qt::green);
  BufferMgr::bufferDir(dir.path());
  ASSERT_TRUE(file.save(BufferMgr::imgBufferPath(dir.path(), pic.get()), "JPG"));
  ASSERT_TRUE(cache.cacheElement(pic.get(), QSizeF(1000, 800)));
  EXPECT_EQ(cache.image(5, 1).size(), QSize(64, 32));
  EXPECT_EQ(cache.imageRect(pic.get(), 1000, 50), QRectF(100, 150, 300, 150));

  // A picture whose file is missing still gets an (empty) entry.
  auto missing = doodle(5, 2);
  missing->type = ElementImage;
  ASSERT_TRUE(cache.cacheElement(missing.get(), QSizeF(1000, 800)));
  EXPECT_TRUE(cache.image(5, 2).isNull());

  // Redrawing after a scroll: strokes only.
  auto stroke = doodle(5, 3, 20);
  ASSERT_TRUE(cache.beginStroke(stroke.get(), QSizeF(1000, 800), QPointF(100, 700)));
  appendPoint(stroke->data, 0.5f, 0.6f);
  appendPoint(stroke->data, 0.7f, 0.6f);
  auto unknown = doodle(9, 9);
  const QImage pictureBefore = cache.image(5, 1);
  cache.redrawStrokes({pic, missing, nullptr, unknown, stroke}, 1000, 100, 100);
  const QImage redrawn = cache.image(5, 3);
  EXPECT_EQ(alpha(redrawn, 100, 700), 0);  // the old dot is gone
  EXPECT_EQ(alpha(redrawn, 600, 500), 255);  // the element at y 600 - 100
  EXPECT_EQ(alpha(redrawn, 600, 600), 0);
  EXPECT_EQ(cache.image(5, 1), pictureBefore);
  EXPECT_TRUE(cache.image(5, 2).isNull());
  EXPECT_TRUE(cache.image(9, 9).isNull());
  QLCache::appDataPath = saved;
}

TEST(ElementImageCache, RemoveTakesTheUserWithItsLastEntry) {
  ElementImageCache cache;
  auto a = doodle(5, 1);
  auto b = doodle(5, 2);
  auto c = doodle(6, 1);
  for (const auto& e : {a, b, c}) ASSERT_TRUE(cache.beginStroke(e.get(), QSizeF(100, 100), QPointF(50, 50)));
  EXPECT_EQ(cache.userCount(), 2u);
  cache.remove(5, 1);
  cache.remove(5, 9);  // unknown: nothing
  cache.remove(7, 1);
  EXPECT_TRUE(cache.image(5, 1).isNull());
  EXPECT_FALSE(cache.image(5, 2).isNull());
  EXPECT_EQ(cache.userCount(), 2u);
  cache.remove(5, 2);
  EXPECT_EQ(cache.userCount(), 1u);
  EXPECT_FALSE(cache.image(6, 1).isNull());
}

TEST(ElementImageCache, Pens) {
  const QPen hit = elementHitPen(10, 1000);
  EXPECT_DOUBLE_EQ(hit.widthF(), 14);
  EXPECT_EQ(hit.capStyle(), Qt::RoundCap);
  EXPECT_EQ(hit.joinStyle(), Qt::RoundJoin);
  QImage image(10, 10, QImage::Format_RGBA8888);
  QPainter painter(&image);
  auto e = doodle(1, 1, 0, 0x80112233u);
  applyStrokeStyle(painter, e.get(), 1000);
  EXPECT_DOUBLE_EQ(painter.pen().widthF(), 1);  // never thinner than a pixel
  EXPECT_EQ(painter.pen().color().rgba(), 0x80112233u);
  EXPECT_EQ(painter.brush().style(), Qt::NoBrush);
  applyFillStyle(painter, e.get());
  EXPECT_EQ(painter.pen().style(), Qt::NoPen);
  EXPECT_EQ(painter.brush().color().rgba(), 0x80112233u);
  EXPECT_TRUE(painter.testRenderHint(QPainter::Antialiasing));
}

// The canvas reads and removes while a stroke is drawn on another thread.
TEST(ElementImageCache, DrawingAgainstReadersAndRemoval) {
  ElementImageCache cache;
  auto e = doodle(5, 1, 10);
  const QSizeF canvas(160, 120);
  ASSERT_TRUE(cache.beginStroke(e.get(), canvas, QPointF(10, 10)));
  constexpr int kRounds = 10000;
  std::atomic<bool> drawerDone{false};
  std::thread drawer([&] {
    for (int i = 0; i < kRounds; ++i) {
      cache.appendStroke(e.get(), QPointF(10 + i % 140, 10 + (i / 140) % 100), 160);
    }
    drawerDone = true;
  });
  int seen = 0;
  for (int i = 0; i < kRounds; ++i) {
    const QImage image = cache.image(5, 1);
    if (!image.isNull()) {
      ASSERT_EQ(image.size(), QSize(160, 120));
      ++seen;
    }
    if (i % 100 == 50) cache.remove(5, 1);
    if (i % 100 == 99) cache.beginStroke(e.get(), canvas, QPointF(10, 10));
  }
  drawer.join();
  EXPECT_TRUE(drawerDone);
  EXPECT_GT(seen, 0);
}

}  // namespace
