// The quadtree index: filing by the crossing rule, splitting down to the
// minimum node width, collapsing, dirty re-filing with z-order; the element
// item's ids and unit conversions; the status and type filter.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "qorboardkits/elementvalidator.h"
#include "qorboardkits/wbnodeelement.h"
#include "wb_fixture.h"

namespace {

using Element = ZRMWhiteboardElement;
using Tree = QuadTree<Element>;
using ItemPtr = Tree::ItemPtr;

// An item with a plain rectangle in tree units.
class Box : public NodeElement<Element> {
 public:
  Box(QString id, QRectF g) : NodeElement(nullptr), id_(std::move(id)), g_(g) {}
  QString elementID() const override { return id_; }
  QPointF position() const override { return g_.topLeft(); }
  QRectF boundingRect() const override { return QRectF(QPointF(0, 0), g_.size()); }
  QPainterPath shape() const override {
    QPainterPath p;
    p.addRect(boundingRect());
    return p;
  }
  void changePosition(const QPointF& p) override { g_.moveTopLeft(p); }

 private:
  QString id_;
  QRectF g_;
};

ItemPtr box(const QString& id, double x, double y, double w, double h) {
  return std::make_shared<Box>(id, QRectF(x, y, w, h));
}

// Root 2^18 wide with its corner at -2^16 (one to 64 pages of a board);
// its centre is (65535, 65535).
const QRect kRoot(-65536, -65536, 262144, 262144);

std::unique_ptr<Tree> makeTree(int minWidth = 128) {
  return std::make_unique<Tree>(kRoot, minWidth, new ElementValidator<Element>());
}

int depthOf(const QuadTreeNode<Element>* n) {
  int d = 0;
  for (; n->parent(); n = n->parent()) ++d;
  return d;
}

// Runs fn on another thread while this thread holds the tree's write lock;
// true when fn finished without waiting for the lock.
bool finishesWhileLocked(Tree& tree, const std::function<void()>& fn) {
  std::unique_lock<std::shared_mutex> held(tree.lock());
  std::packaged_task<void()> task(fn);
  auto done = task.get_future();
  std::thread t(std::move(task));
  const bool finished = done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  held.unlock();
  t.join();
  return finished;
}

TEST(QuadTree, FilingTable) {
  struct Case {
    const char* name;
    QRectF geometry;
    bool added;
    // Expected holding node: depth 0 is the root; -1 means a leaf of the
    // minimum width.
    int depth;
  };
  const Case cases[] = {
      {"wholly outside the root", QRectF(300000, 0, 10, 10), false, 0},
      {"across the root's centre column", QRectF(65530, 1000, 10, 10), true, 0},
      {"across the root's centre row", QRectF(1000, 65530, 10, 10), true, 0},
      {"right edge one unit left of the centre column", QRectF(65500, 1000, 35, 10), true, 0},
      {"right edge two units left of the centre column", QRectF(65500, 1000, 34, 10), true, -1},
      {"small and away from every centre line", QRectF(1000, 1000, 10, 10), true, -1},
      {"partly outside the root, cut to it", QRectF(-70000, -70000, 4500, 4500), true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tree = makeTree();
    auto item = std::make_shared<Box>("a", c.geometry);
    EXPECT_EQ(tree->addItem(item), c.added);
    if (!c.added) {
      EXPECT_EQ(tree->itemCount(), 0);
      EXPECT_EQ(item->node(), nullptr);
      EXPECT_EQ(tree->dirtyCount(), 0u);
      continue;
    }
    ASSERT_NE(item->node(), nullptr);
    EXPECT_EQ(tree->item("a"), item);
    EXPECT_EQ(item->zorder(), 0u);  // placed, not yet raised
    EXPECT_EQ(tree->dirtyCount(), 1u);
    if (c.depth >= 0) {
      EXPECT_EQ(depthOf(item->node()), c.depth);
    } else {
      EXPECT_TRUE(item->node()->isLeaf());
      EXPECT_EQ(item->node()->rect().width(), 128);
      EXPECT_EQ(depthOf(item->node()), 11);  // 2^18 halved down to 2^7
      EXPECT_TRUE(item->node()->rect().contains(tree->itemRect(*item)));
    }
  }
}

TEST(QuadTree, DuplicateIdsAreRefusedWithoutTheLock) {
  auto tree = makeTree();
  ASSERT_TRUE(tree->addItem(box("a", 1000, 1000, 10, 10)));
  bool result = true;
  EXPECT_TRUE(finishesWhileLocked(*tree, [&] { result = tree->addItem(box("a", 5000, 5000, 10, 10)); }));
  EXPECT_FALSE(result);
  EXPECT_EQ(tree->itemCount(), 1);
  // A batch skips the indexed id and counts the rest, with one lock or many.
  for (bool oneLock : {true, false}) {
    std::vector<ItemPtr> batch{box("a", 1, 1, 5, 5), box(oneLock ? "b" : "d", 2, 2, 5, 5),
                               box(oneLock ? "c" : "e", 3, 3, 5, 5)};
    EXPECT_EQ(tree->addItems(batch, oneLock), 2);
  }
  EXPECT_EQ(tree->itemCount(), 5);
}

TEST(QuadTree, RemovingTheLastItemCollapsesUpwards) {
  auto tree = makeTree();
  auto deep = box("deep", 1000, 1000, 10, 10);
  auto other = box("other", -60000, -60000, 10, 10);  // top-left quadrant of the root, other branch
  ASSERT_TRUE(tree->addItem(deep));
  ASSERT_TRUE(tree->addItem(other));
  ASSERT_TRUE(tree->processDirty());

  // The other branch keeps the root split.
  EXPECT_EQ(tree->removeItem("deep"), deep);
  EXPECT_EQ(deep->node(), nullptr);
  EXPECT_EQ(deep->zorder(), 0u);
  EXPECT_FALSE(tree->root()->isLeaf());
  EXPECT_EQ(depthOf(other->node()), 11);
  EXPECT_EQ(tree->removeItem("deep"), nullptr);  // unknown ids change nothing
  EXPECT_EQ(tree->itemCount(), 1);

  EXPECT_EQ(tree->removeItem("other"), other);
  EXPECT_TRUE(tree->root()->isLeaf());
  EXPECT_EQ(tree->itemCount(), 0);

  // An item held higher up keeps its node's children only while one of them
  // is not empty.
  auto high = box("high", 65530, 1000, 10, 10);
  ASSERT_TRUE(tree->addItem(high));
  ASSERT_TRUE(tree->addItem(deep));
  tree->removeItem("deep");
  EXPECT_TRUE(tree->root()->isLeaf());
  EXPECT_EQ(high->node(), tree->root());
}

TEST(QuadTree, DirtyItemsAreRefiledWithRisingZOrder) {
  auto tree = makeTree();
  auto a = box("a", 1000, 1000, 10, 10);
  auto b = box("b", 3000, 3000, 10, 10);
  ASSERT_TRUE(tree->addItem(a));
  ASSERT_TRUE(tree->addItem(b));
  EXPECT_TRUE(tree->processDirty());
  EXPECT_EQ(a->zorder(), 1u);
  EXPECT_EQ(b->zorder(), 2u);
  EXPECT_EQ(tree->dirtyCount(), 0u);

  // The same position (fuzzy) marks nothing.
  a->setPosition(QPointF(1000.0000000001, 1000));
  EXPECT_EQ(tree->dirtyCount(), 0u);

  // Three moves: three entries, three re-filings, three new z-orders.
  a->setPosition(QPointF(1001, 1000));
  a->setPosition(QPointF(1002, 1000));
  a->setPosition(QPointF(65530, 1000));  // onto the root's centre column
  EXPECT_EQ(tree->dirtyCount(), 3u);
  EXPECT_TRUE(tree->processDirty());
  EXPECT_EQ(a->zorder(), 5u);
  EXPECT_EQ(tree->nextZOrder(), 6u);
  EXPECT_EQ(a->node(), tree->root());
  EXPECT_EQ(tree->root()->items().back(), a);
  // Moved to another node: dirty again for the next round, which raises it.
  EXPECT_EQ(tree->dirtyCount(), 1u);
  EXPECT_TRUE(tree->processDirty());
  EXPECT_EQ(a->zorder(), 6u);

  // Moved wholly outside the root: it drops out of the tree and the index.
  a->setPosition(QPointF(500000, 0));
  EXPECT_TRUE(tree->processDirty());
  EXPECT_EQ(a->node(), nullptr);
  EXPECT_EQ(tree->item("a"), nullptr);
  EXPECT_EQ(tree->itemCount(), 1);

  // The other processing mode runs the same re-filing, locking per item.
  b->setPosition(QPointF(3001, 3000));
  EXPECT_TRUE(tree->processDirty(0));
  EXPECT_EQ(b->zorder(), 7u);
}

// The eraser's query: everything its path touches, in whichever node it is
// filed, comes out topmost first and leaves the tree; the rest stays. A
// crowded page (hundreds of strokes under one path) answers in one walk.
TEST(QuadTree, TakeAllAtTakesEveryTouchedItemTopmostFirst) {
  auto tree = makeTree();
  auto low = box("low", 1000, 1000, 40, 40);
  auto centre = box("centre", 65530, 1028, 10, 10);  // filed at the root (centre column)
  auto high = box("high", 1020, 1020, 40, 40);
  auto away = box("away", -60000, -60000, 10, 10);
  for (const auto& b : {low, centre, high, away}) ASSERT_TRUE(tree->addItem(b));
  ASSERT_TRUE(tree->processDirty());
  ASSERT_EQ(centre->node(), tree->root());

  QPainterPath path;
  path.addRect(QRectF(1030, 1030, 64600, 5));  // across low, high and centre
  const auto taken = tree->takeAllAt(path);
  ASSERT_EQ(taken.size(), 3);
  EXPECT_EQ(taken[0], high);
  EXPECT_EQ(taken[1], centre);
  EXPECT_EQ(taken[2], low);
  for (const auto& b : {low, centre, high}) {
    EXPECT_EQ(b->node(), nullptr);
    EXPECT_EQ(tree->item(b->elementID()), nullptr);
  }
  EXPECT_EQ(tree->itemCount(), 1);
  EXPECT_EQ(tree->item("away"), away);
  EXPECT_TRUE(tree->takeAllAt(path).isEmpty());

  // 600 overlapping strokes under one path: all taken, the tree collapses.
  for (int i = 0; i < 600; ++i) ASSERT_TRUE(tree->addItem(box(QString("s%1").arg(i), 2000 + i, 2000, 30, 30)));
  ASSERT_TRUE(tree->processDirty());
  QPainterPath across;
  across.addRect(QRectF(1990, 2010, 700, 2));
  EXPECT_EQ(tree->takeAllAt(across).size(), 600);
  EXPECT_EQ(tree->itemCount(), 1);
}

TEST(QuadTree, EmptyDirtyListTakesNoLock) {
  auto tree = makeTree();
  bool result = true;
  EXPECT_TRUE(finishesWhileLocked(*tree, [&] { result = tree->processDirty(); }));
  EXPECT_FALSE(result);
}

TEST(QuadTree, OddMinimumWidthBecomes128) {
  struct Case {
    int given;
    int used;
  };
  for (const Case c : {Case{127, 128}, Case{255, 128}, Case{256, 256}, Case{64, 64}}) {
    auto tree = makeTree(c.given);
    EXPECT_EQ(tree->minNodeWidth(), c.used) << c.given;
    auto item = box("a", 1000, 1000, 4, 4);
    ASSERT_TRUE(tree->addItem(item));
    EXPECT_EQ(item->node()->rect().width(), c.used) << c.given;
  }
}

TEST(QuadTree, UnfiledItemUpdateRunsOnlyTheHooks) {
  struct Hooked : Box {
    using Box::Box;
    void preUpdate() override { ++pre; }
    void postUpdate() override { ++post; }
    int pre = 0;
    int post = 0;
  };
  auto tree = makeTree();
  auto item = std::make_shared<Hooked>("a", QRectF(1000, 1000, 5, 5));
  ASSERT_TRUE(tree->addItem(item));
  ASSERT_TRUE(tree->processDirty());
  // Two marks; the first re-filing finds it outside the root and drops it,
  // the second entry then meets an unfiled item: only the hooks run.
  item->setPosition(QPointF(2000, 2000));
  item->setPosition(QPointF(500000, 2000));
  EXPECT_TRUE(tree->processDirty());
  EXPECT_EQ(item->pre, 3);
  EXPECT_EQ(item->post, 3);
  EXPECT_EQ(item->node(), nullptr);
  EXPECT_EQ(tree->item("a"), nullptr);
  EXPECT_TRUE(tree->root()->isLeaf());
  EXPECT_EQ(tree->dirtyCount(), 0u);
}

// Readers query under the shared lock while one writer files, removes and
// re-files items.
TEST(QuadTree, ReadersAgainstAWriter) {
  auto tree = makeTree();
  constexpr int kRounds = 2000;
  std::atomic<bool> stop{false};
  std::atomic<int> hits{0};
  std::atomic<int> rounds{0};  // the writer's progress
  auto reader = [&] {
    QPainterPath path;
    path.addRect(QRectF(0, 0, 3000, 3000));
    for (int i = 0; i < 100000 && !stop; ++i) {
      const int seen = rounds.load();
      std::shared_lock<std::shared_mutex> guard(tree->lock());
      const auto items = tree->itemsIntersecting(path);
      const auto top = tree->topItemAt(path, true);
      hits += items.size() + (top ? 1 : 0);
      guard.unlock();
      // The lock prefers readers, and two readers taking turns could keep the
      // writer out for good: read again only once the writer has moved on.
      while (!stop && rounds.load() == seen) std::this_thread::yield();
    }
  };
  std::thread r1(reader);
  std::thread r2(reader);
  for (int i = 0; i < kRounds; ++i) {
    ASSERT_TRUE(tree->addItem(box(QString::number(i), (i * 37) % 2900, (i * 53) % 2900, 20, 20)));
    if (i >= 50) {
      std::unique_lock<std::shared_mutex> guard(tree->lock());
      ASSERT_NE(tree->removeItem(QString::number(i - 50)), nullptr);
    }
    if (i % 10 == 0) tree->processDirty(i % 20 == 0 ? 1 : 0);
    ++rounds;
  }
  stop = true;
  r1.join();
  r2.join();
  EXPECT_EQ(tree->itemCount(), 50);
}

// --- the element item ---

std::shared_ptr<Element> element(int32_t wbid, int64_t uid, int32_t eid) {
  auto e = std::make_shared<Element>(ZRMWhiteboardElementTestAccess::make());
  e->wbid = wbid;
  e->uid = uid;
  e->eid = eid;
  return e;
}

TEST(WbNodeElement, IdsAndUnits) {
  EXPECT_EQ(WbNodeElement::transIDtoStr(3, 42, 17), "3-42-17");
  EXPECT_EQ(WbNodeElement::transIDtoStr(3, -42, 17), "3--42-17");
  EXPECT_EQ(WbNodeElement(element(3, 42, 17)).elementID(), "3-42-17");
  EXPECT_EQ(WbNodeElement::mapFromSource(QPointF(960, 540), 1920), QPointF(1024, 576));
  EXPECT_EQ(WbNodeElement::mapFromSource(QRectF(0, 0, 960, 96), 1920), QRectF(0, 0, 1024, 102.4));
  EXPECT_DOUBLE_EQ(WbNodeElement::mapFromSource(480, 1920), 512);

  auto e = element(1, 2, 3);
  e->rx = 1000;
  e->ry = 2000;
  e->ox = 500;
  e->oy = -500;
  e->rw = 50000;
  e->rh = 25000;
  WbNodeElement item(e);
  EXPECT_EQ(item.position(), QPointF(1500 / 100000.0 * 2048, 1500 / 100000.0 * 2048));
  EXPECT_EQ(item.geometry(), QRectF(item.position(), QSizeF(1024, 512)));
  // Writes go back in 1/100000 of the board width, truncated.
  item.setPosition(QPointF(1024, 256));
  EXPECT_EQ(e->ox, 50000 - 1000);
  EXPECT_EQ(e->oy, 12500 - 2000);
  item.setBoundingRect(QRectF(0, 0, 512, 100));
  EXPECT_EQ(e->rx, 0);
  EXPECT_EQ(e->ry, 0);
  EXPECT_EQ(e->rw, 25000);
  EXPECT_EQ(e->rh, 4882);
  item.setGeometry(QRectF(2048, 0, 2048, 2048));
  EXPECT_EQ(e->ox, 100000);
  EXPECT_EQ(e->rw, 100000);
  // Far outside int32 after conversion: saturated, not wrapped.
  item.setPosition(QPointF(1e12, -1e12));
  EXPECT_EQ(e->ox, 2147483647);
  EXPECT_EQ(e->oy, -2147483647 - 1);
}

TEST(WbNodeElement, MappedShapeFollowsTheStroke) {
  auto e = element(1, 2, 3);
  e->type = ElementLine;
  e->size = 10;  // pen 10/1000 of the width: 20.48 + 4 units
  wbpoints::append(e->data, 0.25f, 0.25f);
  wbpoints::append(e->data, 0.75f, 0.25f);
  WbNodeElement item(e);
  const QPainterPath shape = item.mappedShape();
  EXPECT_TRUE(shape.contains(QPointF(1024, 512)));
  EXPECT_TRUE(shape.contains(QPointF(1024, 512 + 12)));
  EXPECT_FALSE(shape.contains(QPointF(1024, 512 + 13)));
  EXPECT_EQ(item.shape().boundingRect(), shape.boundingRect().translated(-item.position()));
}

// --- the filter ---

TEST(WbElementValidator, TruthTable) {
  auto itemOf = [](int32_t status, int32_t type) {
    auto e = element(1, 1, 1);
    e->status = status;
    e->type = type;
    return std::static_pointer_cast<NodeElement<Element>>(std::make_shared<WbNodeElement>(e));
  };
  const auto normalDoodle = itemOf(StatusNormal, ElementDoodle);
  const auto selectedDoodle = itemOf(StatusSelected, ElementDoodle);
  const auto normalPicture = itemOf(StatusNormal, ElementImage);
  const auto drawingText = itemOf(StatusDrawing, ElementText);

  struct Case {
    const char* name;
    std::function<void(WbElementValidator&)> setup;
    bool doodle, selected, picture, drawing;
  };
  const Case cases[] = {
      {"fresh: status test on, empty set", [](WbElementValidator&) {}, false, false, false, false},
      {"status {1}",
       [](WbElementValidator& v) { v.setCheckStatus(StatusNormal, true); },
       true, false, true, false},
      {"status {1}, types {100} excluded",
       [](WbElementValidator& v) {
         v.setCheckFlags(WbElementValidator::StatusCheck | WbElementValidator::TypeCheck);
         v.setCheckStatus(StatusNormal, true);
         v.setCheckType(ElementImage, true);
         v.setTypeExcludeMode(true);
       },
       true, false, false, false},
      {"status {1} excluded",
       [](WbElementValidator& v) {
         v.setCheckStatus(StatusNormal, true);
         v.setStatusExcludeMode(true);
       },
       false, true, false, true},
      {"type test only, empty set excluded",
       [](WbElementValidator& v) {
         v.setCheckFlags(WbElementValidator::TypeCheck);
         v.setTypeExcludeMode(true);
       },
       true, true, true, true},
      {"flags 0", [](WbElementValidator& v) { v.setCheckFlags({}); }, true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WbElementValidator v;
    c.setup(v);
    EXPECT_EQ(v.elementCheck(normalDoodle), c.doodle);
    EXPECT_EQ(v.elementCheck(selectedDoodle), c.selected);
    EXPECT_EQ(v.elementCheck(normalPicture), c.picture);
    EXPECT_EQ(v.elementCheck(drawingText), c.drawing);
    // A copy filters alike.
    WbElementValidator copy(v);
    EXPECT_EQ(copy.elementCheck(normalPicture), c.picture);
  }
  WbElementValidator v;
  EXPECT_FALSE(v.elementCheck(nullptr));
}

TEST(WbElementValidator, SetsAndModes) {
  WbElementValidator v;
  EXPECT_EQ(v.checkFlags(), WbElementValidator::CheckFlags(WbElementValidator::StatusCheck));
  v.setCheckStatus(StatusNormal, true);
  v.setCheckStatus(StatusNormal, true);
  v.setCheckStatus(StatusNormal, false);
  EXPECT_FALSE(v.checkStatus(StatusNormal));
  v.setCheckStatuses({1, 3});
  v.setStatusExcludeMode(true);
  EXPECT_TRUE(v.checkStatus(3));  // membership, whatever the mode
  v.clearCheckStatus();
  EXPECT_FALSE(v.checkStatus(3));
  v.setCheckFlag(WbElementValidator::TypeCheck, true);
  v.setCheckFlag(WbElementValidator::StatusCheck, false);
  EXPECT_EQ(v.checkFlags(), WbElementValidator::CheckFlags(WbElementValidator::TypeCheck));
  v.setCheckTypes({100, 101});
  EXPECT_TRUE(v.checkType(101));
  v.setCheckType(101, false);
  EXPECT_FALSE(v.checkType(101));
}

}  // namespace
