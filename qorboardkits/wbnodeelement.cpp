#include "qorboardkits/wbnodeelement.h"

#include <cmath>

#include "qorboardkits/core/zrmwhiteboardelement.h"
#include "qorboardkits/elementrenderer.h"

namespace {

// Tree units to the element's 1/100000 of the board width, truncated and
// kept inside int32.
int32_t clampUnits(double u) {
  if (!(u == u)) return 0;
  if (u > 2147483647.0) return 2147483647;
  if (u < -2147483648.0) return -2147483647 - 1;
  return static_cast<int32_t>(u);
}

int32_t toUnits(double v) { return clampUnits(std::trunc(v / WbNodeElement::kTreeWidth * 100000.0)); }

}  // namespace

WbNodeElement::WbNodeElement(std::shared_ptr<ZRMWhiteboardElement> element) : NodeElement(std::move(element)) {}

QString WbNodeElement::transIDtoStr(int wbid, int64_t uid, int eid) {
  static const QString format = QStringLiteral("%1-%2-%3");
  return format.arg(wbid).arg(static_cast<qlonglong>(uid)).arg(eid);
}

QString WbNodeElement::transIDtoStr(const ZRMWhiteboardElement* element) {
  if (!element) return QString();
  auto guard = element->lock();
  return transIDtoStr(element->wbid, element->uid, element->eid);
}

QPointF WbNodeElement::mapFromSource(const QPointF& p, double scale) {
  return QPointF(p.x() / scale * kTreeWidth, p.y() / scale * kTreeWidth);
}

QRectF WbNodeElement::mapFromSource(const QRectF& r, double scale) {
  return QRectF(mapFromSource(r.topLeft(), scale), mapFromSource(r.bottomRight(), scale));
}

double WbNodeElement::mapFromSource(double v, double scale) { return v / scale * kTreeWidth; }

QString WbNodeElement::elementID() const { return transIDtoStr(data().get()); }

QPointF WbNodeElement::position() const {
  const ZRMWhiteboardElement* el = data().get();
  if (!el) return QPointF();
  auto guard = el->lock();
  return ElementDataRenderer::elementOriginPos(el, kTreeWidth) + ElementDataRenderer::elementOffsetPos(el, kTreeWidth);
}

QRectF WbNodeElement::boundingRect() const {
  const ZRMWhiteboardElement* el = data().get();
  if (!el) return QRectF();
  auto guard = el->lock();
  return ElementDataRenderer::elementBoundingRect(el, kTreeWidth);
}

QPainterPath WbNodeElement::shape() const { return mappedShape().translated(-position()); }

QPainterPath WbNodeElement::mappedShape() const {
  const ZRMWhiteboardElement* el = data().get();
  if (!el) return QPainterPath();
  auto guard = el->lock();
  return ElementDataRenderer::elementStrokeGeoShape(el, kTreeWidth,
                                                    ElementStyleMgr::strokePenStyle(el->size, kTreeWidth));
}

void WbNodeElement::changePosition(const QPointF& p) {
  ZRMWhiteboardElement* el = data().get();
  if (!el) return;
  auto guard = el->lock();
  el->ox = clampUnits(std::trunc(p.x() / kTreeWidth * 100000.0) - el->rx);
  el->oy = clampUnits(std::trunc(p.y() / kTreeWidth * 100000.0) - el->ry);
}

void WbNodeElement::changeRect(const QRectF& r) {
  ZRMWhiteboardElement* el = data().get();
  if (!el) return;
  auto guard = el->lock();
  el->rx = 0;
  el->ry = 0;
  el->rw = toUnits(r.width());
  el->rh = toUnits(r.height());
}

void WbNodeElement::changeGeometry(const QRectF& r) {
  changePosition(r.topLeft());
  ZRMWhiteboardElement* el = data().get();
  if (!el) return;
  auto guard = el->lock();
  el->rw = toUnits(r.width());
  el->rh = toUnits(r.height());
}
