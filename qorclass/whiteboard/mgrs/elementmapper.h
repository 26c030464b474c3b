#pragma once
// The canvas's index of the board's elements: one quadtree over all pages,
// queried for a page's elements, the element under a point and the elements
// an eraser stroke touches. Tree units: 2048 per board width, page k of ratio
// r spans y = k x 2048 / r .. (k + 1) x 2048 / r.
//
// Threads: the validator is reconfigured by every query, so every call (and
// the tree's dirty processing) comes from the canvas's thread. The tree's lock
// still guards its structure as listed per operation.
#include <QList>
#include <QPainterPath>
#include <QPointF>

#include <memory>
#include <vector>

#include "qorboardkits/wbnodeelement.h"

class WbElementValidator;

class ElementMapper {
 public:
  using ElementPtr = std::shared_ptr<ZRMWhiteboardElement>;
  using ElementVector = std::vector<ElementPtr>;

  // Root square 2^e with its corner at -2^(e-2), e = ceil(log2(pages)) + 12
  // clamped to 18..30. An odd minimum node width becomes 128.
  ElementMapper(int pageCount, int minNodeWidth);
  ~ElementMapper();
  ElementMapper(const ElementMapper&) = delete;
  ElementMapper& operator=(const ElementMapper&) = delete;

  static QRect rootRegion(int pageCount);

  WbQuadTree* tree() const { return tree_.get(); }
  WbElementValidator* validator() const { return validator_; }

  bool addElement(const ElementPtr& element);
  int addElements(const ElementVector& elements);
  // Queues the element for re-filing; false when it is not mapped.
  bool markDirty(const ZRMWhiteboardElement* element);
  void removeElement(const ZRMWhiteboardElement* element);
  void removeElements(const std::vector<const ZRMWhiteboardElement*>& elements);

  // Normal elements touching the page, lowest z-order first.
  ElementVector elementsOnPage(int page, double ratio);
  // The top normal or selected element under the view point (canvas pixels,
  // scale = canvas width); null when none or when scale is not positive.
  ElementPtr elementAt(const QPointF& point, double scale);
  ElementPtr textElementAt(const QPointF& point, double scale);
  // Takes the erasable elements along the eraser's view points out of the
  // index (pictures are never erased).
  ElementVector eraseElements(const QList<QPointF>& points, double scale);
  ElementVector takeErasableElements(const QPainterPath& path);

 private:
  ElementPtr topAt(const QPointF& point, double scale, double side);

  WbElementValidator* validator_;  // owned by the tree
  std::unique_ptr<WbQuadTree> tree_;
};
