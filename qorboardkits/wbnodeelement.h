#pragma once
// The quadtree item of a whiteboard element. Geometry is read from (and
// written to) the element in tree units (2048 per board width) under the
// element's own lock.
#include "qorboardkits/QorBoardKitsGlobal.h"
#include "qorboardkits/quadtree.h"

class ZRMWhiteboardElement;

class QORBOARDKITS_EXPORT WbNodeElement : public NodeElement<ZRMWhiteboardElement> {
 public:
  static constexpr double kTreeWidth = 2048.0;

  explicit WbNodeElement(std::shared_ptr<ZRMWhiteboardElement> element);

  // "board-uid-eid" in decimal, e.g. "3-42-17".
  static QString transIDtoStr(int wbid, int64_t uid, int eid);
  static QString transIDtoStr(const ZRMWhiteboardElement* element);
  // View values to tree units; scale is the view width of the board.
  static QPointF mapFromSource(const QPointF& p, double scale);
  static QRectF mapFromSource(const QRectF& r, double scale);
  static double mapFromSource(double v, double scale);

  QString elementID() const override;
  QPointF position() const override;
  QRectF boundingRect() const override;
  QPainterPath shape() const override;
  QPainterPath mappedShape() const override;
  void changePosition(const QPointF& p) override;
  void changeRect(const QRectF& r) override;
  void changeGeometry(const QRectF& r) override;
};

using WbQuadTree = QuadTree<ZRMWhiteboardElement>;
using WbNodeElementPtr = std::shared_ptr<NodeElement<ZRMWhiteboardElement>>;
