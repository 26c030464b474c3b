#pragma once
// Spatial index of a board's elements. Tree units: 2048 are the board width,
// y grows downwards.
//
// An item is filed in the deepest node whose rectangle holds it whole, except
// that an item touching a node's centre lines (the crossing rule below) stays
// in that node. Nodes split on demand down to the minimum node width and
// collapse again when their last item leaves. Items whose geometry changed
// are marked dirty and re-filed by processDirty(), which also gives each
// re-filed item the next z-order (drawing and picking order).
//
// Locking: lock() guards the index, the nodes and their item lists. The tree
// takes it itself (write side) only in addItem, addItems, processDirty,
// takeAllAt and the destructor; insertItem, removeItem, detachItem, updateItem
// and the queries expect the caller to hold it. markDirty, item() and the
// dirty list take no lock: marking and processing come from one thread (the
// view's).
#include <QFlags>
#include <QHash>
#include <QPainterPath>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QVector>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "qorboardkits/elementvalidator.h"

namespace QuadTreeDefines {
enum ChangeNotifyFlag {
  NotifyPositionChange = 0x1,
  NotifyBoundingRectChange = 0x2,
  NotifyGeometryChange = 0x4,
};
Q_DECLARE_FLAGS(ChangeNotifyFlags, ChangeNotifyFlag)
}  // namespace QuadTreeDefines
Q_DECLARE_OPERATORS_FOR_FLAGS(QuadTreeDefines::ChangeNotifyFlags)

template <typename T>
class QuadTree;
template <typename T>
class QuadTreeNode;

// An item of the tree wrapping one T. Geometry comes from the virtual slots.
template <typename T>
class NodeElement {
  friend class QuadTree<T>;
  friend class QuadTreeNode<T>;

 public:
  using DataPtr = std::shared_ptr<T>;

  explicit NodeElement(DataPtr data, QuadTreeDefines::ChangeNotifyFlags flags = {})
      : data_(std::move(data)), flags_(flags) {}
  NodeElement(const NodeElement&) = default;
  NodeElement& operator=(const NodeElement&) = default;
  virtual ~NodeElement() = default;

  virtual QString elementID() const { return QString(); }
  virtual QPointF position() const = 0;
  virtual QRectF boundingRect() const = 0;
  virtual QRectF geometry() const { return boundingRect().translated(position()); }
  virtual QPainterPath shape() const = 0;
  virtual QPainterPath mappedShape() const { return shape().translated(position()); }
  virtual void changePosition(const QPointF&) {}
  virtual void onPositionChanged(const QPointF&, const QPointF&) {}
  virtual void changeRect(const QRectF&) {}
  virtual void onBoundingRectChanged(const QRectF&, const QRectF&) {}
  virtual void changeGeometry(const QRectF&) {}
  virtual void onGeometrChanged(const QRectF&, const QRectF&) {}
  virtual void preUpdate() {}
  virtual void postUpdate() {}

  const DataPtr& data() const { return data_; }
  QuadTreeNode<T>* node() const { return node_; }
  QuadTree<T>* tree() const { return node_ ? node_->tree() : nullptr; }
  QuadTreeDefines::ChangeNotifyFlags notifyFlags() const { return flags_; }
  void setNotifyFlags(QuadTreeDefines::ChangeNotifyFlags flags) { flags_ = flags; }
  uint64_t zorder() const { return zorder_; }

  void setData(const DataPtr& data) {
    if (data == data_) return;
    data_ = data;
    markDirty();
  }
  void setPosition(const QPointF& p) {
    const QPointF old = position();
    if (p == old) return;  // fuzzy compare
    changePosition(p);
    markDirty();
    if (flags_ & QuadTreeDefines::NotifyPositionChange) onPositionChanged(old, p);
  }
  void setBoundingRect(const QRectF& r) {
    const QRectF old = boundingRect();
    if (r == old) return;
    changeRect(r);
    markDirty();
    if (flags_ & QuadTreeDefines::NotifyBoundingRectChange) onBoundingRectChanged(old, r);
  }
  void setGeometry(const QRectF& r) {
    const QRectF old = geometry();
    if (r == old) return;
    changeGeometry(r);
    markDirty();
    if (flags_ & QuadTreeDefines::NotifyGeometryChange) onGeometrChanged(old, r);
  }
  // Queues the indexed item of this id for re-filing (nothing while unfiled).
  void markDirty();

 private:
  void updateElement() {
    preUpdate();
    updateMappingInfo();
    postUpdate();
  }
  void updateMappingInfo();

  DataPtr data_;
  QuadTreeNode<T>* node_ = nullptr;  // holding node, not owned
  QuadTreeDefines::ChangeNotifyFlags flags_;
  uint64_t zorder_ = 0;
};

template <typename T>
class QuadTreeNode {
  friend class QuadTree<T>;

 public:
  using ItemPtr = std::shared_ptr<NodeElement<T>>;
  using ItemList = QVector<ItemPtr>;

  QuadTreeNode(QuadTree<T>* tree, QuadTreeNode* parent, const QRect& rect)
      : tree_(tree), parent_(parent), rect_(rect) {}
  ~QuadTreeNode() { deleteChildren(); }
  QuadTreeNode(const QuadTreeNode&) = delete;
  QuadTreeNode& operator=(const QuadTreeNode&) = delete;

  QuadTree<T>* tree() const { return tree_; }
  QuadTreeNode* parent() const { return parent_; }
  QuadTreeNode* child(int i) const { return children_[i].get(); }
  const QRect& rect() const { return rect_; }
  const ItemList& items() const { return items_; }
  bool isLeaf() const { return !children_[0]; }

  // Four children of half the size; false when the node is not wider than
  // the tree's minimum node width.
  bool split();
  // Moves the item to the end of the list with the tree's next z-order.
  void raiseItem(const ItemPtr& item);
  // Unfiles this node's items (z-order kept) and frees the subtree below.
  void clear();
  void deleteChildren();

  // Queries; the caller holds the tree's lock.
  QVector<QuadTreeNode*> childrenIntersecting(const QPainterPath& path) const;
  ItemList itemsIntersecting(const QPainterPath& path) const;
  ItemPtr topItemAt(const QPainterPath& path, bool overlap) const;

 private:
  QuadTree<T>* tree_;
  QuadTreeNode* parent_;
  std::array<std::unique_ptr<QuadTreeNode>, 4> children_;  // TL, TR, BL, BR
  QRect rect_;
  ItemList items_;
};

template <typename T>
class QuadTree {
  friend class NodeElement<T>;
  friend class QuadTreeNode<T>;

 public:
  using Item = NodeElement<T>;
  using ItemPtr = std::shared_ptr<Item>;
  using ItemList = QVector<ItemPtr>;
  using Node = QuadTreeNode<T>;

  // Takes the validator. An odd minimum node width becomes 128.
  QuadTree(const QRect& root, int minNodeWidth, ElementValidator<T>* validator)
      : root_(new Node(this, nullptr, root)),
        minNodeWidth_(minNodeWidth % 2 != 0 ? 128 : minNodeWidth),
        validator_(validator) {}
  ~QuadTree() {
    std::unique_lock<std::shared_mutex> guard(lock_);
    root_->clear();
    root_.reset();
    delete validator_;
    validator_ = nullptr;
  }
  QuadTree(const QuadTree&) = delete;
  QuadTree& operator=(const QuadTree&) = delete;

  std::shared_mutex& lock() { return lock_; }
  Node* root() const { return root_.get(); }
  ElementValidator<T>* validator() const { return validator_; }
  int minNodeWidth() const { return minNodeWidth_; }
  uint64_t nextZOrder() const { return nextZ_; }
  size_t dirtyCount() const { return dirty_.size(); }
  int itemCount() const { return index_.size(); }

  // False when the id is indexed (checked before locking) or the item lies
  // outside the root.
  bool addItem(const ItemPtr& item) {
    if (!item || index_.contains(item->elementID())) return false;
    std::unique_lock<std::shared_mutex> guard(lock_);
    return insertItem(item);
  }
  // Inserts the items whose ids are not indexed; returns how many went in.
  template <typename List>
  int addItems(const List& items, bool oneLock) {
    int added = 0;
    std::unique_lock<std::shared_mutex> guard(lock_, std::defer_lock);
    if (oneLock) guard.lock();
    for (const ItemPtr& item : items) {
      if (!item) continue;
      if (!oneLock) guard.lock();
      if (!index_.contains(item->elementID()) && insertItem(item)) ++added;
      if (!oneLock) guard.unlock();
    }
    return added;
  }

  bool insertItem(const ItemPtr& item);
  ItemPtr removeItem(const QString& id);
  void detachItem(const ItemPtr& item);
  void updateItem(const ItemPtr& item);
  ItemPtr item(const QString& id) const { return index_.value(id); }
  // Mode 1 re-files under one write lock; any other mode runs the hooks
  // outside the lock and locks per item. False when nothing was dirty.
  bool processDirty(int mode = 1);

  // Queries (see the view's element mapper). All but takeAllAt expect the
  // caller to hold the lock; takeAllAt takes it for writing.
  ItemList itemsIntersecting(const QPainterPath& path) const;
  ItemPtr topItemAt(const QPainterPath& path, bool overlap) const;
  ItemPtr takeTopItemAt(const QPainterPath& path, bool overlap);
  ItemList takeAllAt(const QPainterPath& path);

  // Rectangle in whole tree units, cut to the root.
  QRect itemRect(const Item& item) const { return item.geometry().toAlignedRect().intersected(root_->rect()); }
  static bool crosses(const QRect& r, const QRect& node) {
    const QPoint c = node.center();
    return (c.x() >= r.left() && c.x() <= r.right() + 1) || (c.y() >= r.top() && c.y() <= r.bottom() + 1);
  }

 private:
  void collapseFrom(Node* n);
  void dropFromDirty(const Item* item) {
    dirty_.remove_if([item](const ItemPtr& p) { return p.get() == item; });
  }

  std::unique_ptr<Node> root_;
  QHash<QString, ItemPtr> index_;
  std::list<ItemPtr> dirty_;
  std::shared_mutex lock_;
  uint64_t nextZ_ = 1;
  int minNodeWidth_;
  ElementValidator<T>* validator_;  // owned
};

// ---------------------------------------------------------------------------
// NodeElement
// ---------------------------------------------------------------------------

template <typename T>
void NodeElement<T>::markDirty() {
  if (!node_) return;
  QuadTree<T>* t = node_->tree();
  auto indexed = t->item(elementID());
  if (indexed) t->dirty_.push_back(indexed);
}

template <typename T>
void NodeElement<T>::updateMappingInfo() {
  if (!node_) return;
  QuadTree<T>* t = node_->tree();
  auto indexed = t->item(elementID());
  if (indexed) t->updateItem(indexed);
}

// ---------------------------------------------------------------------------
// QuadTreeNode
// ---------------------------------------------------------------------------

template <typename T>
bool QuadTreeNode<T>::split() {
  if (rect_.width() <= tree_->minNodeWidth()) return false;
  const QSize half(qRound(rect_.width() * 0.5), qRound(rect_.height() * 0.5));
  const QPoint c = rect_.center();
  children_[0].reset(new QuadTreeNode(tree_, this, QRect(rect_.topLeft(), half)));
  children_[1].reset(new QuadTreeNode(tree_, this, QRect(QPoint(c.x() + 1, rect_.top()), half)));
  children_[2].reset(new QuadTreeNode(tree_, this, QRect(QPoint(rect_.left(), c.y() + 1), half)));
  children_[3].reset(new QuadTreeNode(tree_, this, QRect(QPoint(c.x() + 1, c.y() + 1), half)));
  return true;
}

template <typename T>
void QuadTreeNode<T>::raiseItem(const ItemPtr& item) {
  const int i = items_.indexOf(item);
  if (i < 0) return;
  if (i != items_.size() - 1) {
    items_.remove(i);
    items_.push_back(item);
  }
  item->zorder_ = tree_->nextZ_++;
}

template <typename T>
void QuadTreeNode<T>::clear() {
  ItemList taken;
  taken.swap(items_);
  for (const ItemPtr& item : taken) {
    item->node_ = nullptr;
    tree_->index_.remove(item->elementID());
    tree_->dropFromDirty(item.get());
  }
  deleteChildren();
}

template <typename T>
void QuadTreeNode<T>::deleteChildren() {
  if (isLeaf()) return;
  std::deque<std::unique_ptr<QuadTreeNode>> work;
  for (auto& c : children_) work.push_back(std::move(c));
  while (!work.empty()) {
    std::unique_ptr<QuadTreeNode> n = std::move(work.front());
    work.pop_front();
    if (!n->isLeaf()) {
      for (auto& c : n->children_) work.push_back(std::move(c));
    }
    n->clear();
  }
}

template <typename T>
QVector<QuadTreeNode<T>*> QuadTreeNode<T>::childrenIntersecting(const QPainterPath& path) const {
  QVector<QuadTreeNode*> out;
  if (isLeaf()) return out;
  for (const auto& c : children_) {
    if (path.intersects(QRectF(c->rect_))) out.push_back(c.get());
  }
  return out;
}

template <typename T>
typename QuadTreeNode<T>::ItemList QuadTreeNode<T>::itemsIntersecting(const QPainterPath& path) const {
  ItemList out;
  if (items_.isEmpty() || path.elementCount() == 0) return out;
  ElementValidator<T>* v = tree_->validator();
  const QRectF bounds = path.boundingRect();
  const bool prefilter = bounds.isValid();
  for (const ItemPtr& item : items_) {
    if (prefilter && !item->geometry().intersects(bounds)) continue;
    if (item->mappedShape().intersects(path) && v->elementCheck(item)) out.push_back(item);
  }
  return out;
}

template <typename T>
typename QuadTreeNode<T>::ItemPtr QuadTreeNode<T>::topItemAt(const QPainterPath& path, bool overlap) const {
  if (items_.isEmpty() || path.elementCount() == 0) return nullptr;
  ElementValidator<T>* v = tree_->validator();
  const QRectF bounds = path.boundingRect();
  const bool prefilter = bounds.isValid();
  // Candidates from the most recently placed, with their shapes.
  std::vector<std::pair<ItemPtr, QPainterPath>> seen;
  ItemPtr result;
  uint64_t bar = 0;
  for (int i = items_.size() - 1; i >= 0; --i) {
    const ItemPtr& item = items_[i];
    if (prefilter && !item->geometry().intersects(bounds)) continue;
    seen.emplace_back(item, item->mappedShape());
    if (seen.back().second.contains(path) && v->elementCheck(item)) {
      result = item;
      bar = item->zorder_;
      break;
    }
  }
  if (overlap) {
    for (const auto& c : seen) {
      if (c.first->zorder_ > bar && c.second.intersects(path) && v->elementCheck(c.first)) {
        result = c.first;
        break;
      }
    }
  }
  return result;
}

// ---------------------------------------------------------------------------
// QuadTree
// ---------------------------------------------------------------------------

template <typename T>
bool QuadTree<T>::insertItem(const ItemPtr& item) {
  const QRect r = itemRect(*item);
  if (r.isEmpty()) return false;
  Node* n = root_.get();
  for (;;) {
    if (crosses(r, n->rect_)) break;
    if (n->isLeaf() && !n->split()) break;
    Node* next = nullptr;
    for (const auto& c : n->children_) {
      if (c->rect_.contains(r)) {
        next = c.get();
        break;
      }
    }
    // Only below a node of odd size: the item fits no child and is not filed.
    if (!next) return false;
    n = next;
  }
  n->items_.push_back(item);
  item->node_ = n;
  index_.insert(item->elementID(), item);
  item->markDirty();
  return true;
}

template <typename T>
void QuadTree<T>::detachItem(const ItemPtr& item) {
  if (!item) return;
  index_.remove(item->elementID());
  dropFromDirty(item.get());
  if (item->node_) item->node_->items_.removeAll(item);
  item->node_ = nullptr;
  item->zorder_ = 0;
}

template <typename T>
void QuadTree<T>::collapseFrom(Node* n) {
  if (!n || !n->items_.isEmpty() || !n->isLeaf()) return;
  for (Node* p = n->parent_; p && !p->isLeaf(); p = p->parent_) {
    for (const auto& c : p->children_) {
      if (!c->isLeaf() || !c->items_.isEmpty()) return;
    }
    p->deleteChildren();
  }
}

template <typename T>
typename QuadTree<T>::ItemPtr QuadTree<T>::removeItem(const QString& id) {
  ItemPtr item = index_.take(id);
  if (!item) return nullptr;
  Node* n = item->node_;
  detachItem(item);
  collapseFrom(n);
  return item;
}

template <typename T>
void QuadTree<T>::updateItem(const ItemPtr& item) {
  if (!item || !item->node_) return;
  const QRect r = itemRect(*item);
  Node* n = item->node_;
  const bool deepest = n->isLeaf() && n->rect_.width() <= minNodeWidth_;
  if (n->rect_.contains(r) && (deepest || crosses(r, n->rect_))) {
    n->raiseItem(item);
    return;
  }
  removeItem(item->elementID());
  if (!insertItem(item)) return;  // now wholly outside the root
  item->node_->raiseItem(item);
}

template <typename T>
bool QuadTree<T>::processDirty(int mode) {
  if (dirty_.empty()) return false;
  std::list<ItemPtr> work;
  work.swap(dirty_);
  if (mode == 1) {
    std::unique_lock<std::shared_mutex> guard(lock_);
    for (const ItemPtr& item : work) item->updateElement();
  } else {
    for (const ItemPtr& item : work) item->preUpdate();
    for (const ItemPtr& item : work) {
      std::unique_lock<std::shared_mutex> guard(lock_);
      item->updateMappingInfo();
    }
    for (const ItemPtr& item : work) item->postUpdate();
  }
  return true;
}

template <typename T>
typename QuadTree<T>::ItemList QuadTree<T>::itemsIntersecting(const QPainterPath& path) const {
  ItemList out;
  std::deque<const Node*> queue{root_.get()};
  while (!queue.empty()) {
    const Node* n = queue.front();
    queue.pop_front();
    out += n->itemsIntersecting(path);
    for (Node* c : n->childrenIntersecting(path)) queue.push_back(c);
  }
  return out;
}

template <typename T>
typename QuadTree<T>::ItemPtr QuadTree<T>::topItemAt(const QPainterPath& path, bool overlap) const {
  ItemPtr best;
  uint64_t bestZ = 0;
  std::deque<const Node*> queue{root_.get()};
  while (!queue.empty()) {
    const Node* n = queue.front();
    queue.pop_front();
    ItemPtr found = n->topItemAt(path, overlap);
    if (found && found->zorder_ > bestZ) {
      best = found;
      bestZ = found->zorder_;
    }
    for (Node* c : n->childrenIntersecting(path)) queue.push_back(c);
  }
  return best;
}

template <typename T>
typename QuadTree<T>::ItemPtr QuadTree<T>::takeTopItemAt(const QPainterPath& path, bool overlap) {
  ItemPtr item = topItemAt(path, overlap);
  if (!item) return nullptr;
  Node* n = item->node_;
  detachItem(item);
  collapseFrom(n);
  return item;
}

template <typename T>
typename QuadTree<T>::ItemList QuadTree<T>::takeAllAt(const QPainterPath& path) {
  std::unique_lock<std::shared_mutex> guard(lock_);
  // Everything the path touches, topmost first, found in one walk (taking the
  // top item again and again re-walked every candidate's outline per hit).
  ItemList out = itemsIntersecting(path);
  std::sort(out.begin(), out.end(), [](const ItemPtr& a, const ItemPtr& b) { return a->zorder_ > b->zorder_; });
  for (const ItemPtr& item : out) {
    Node* n = item->node_;
    detachItem(item);
    collapseFrom(n);
  }
  return out;
}
