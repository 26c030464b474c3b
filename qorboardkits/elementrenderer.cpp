#include "qorboardkits/elementrenderer.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPainterPathStroker>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "qorbasekits/cache/QLCache.h"
#include "qorboardkits/buffermgr.h"
#include "qorboardkits/core/zrmwhiteboardelement.h"

namespace {

float floatAt(const char* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}

// Whole points of a buffer (a trailing partial point is not one).
int pointCount(const ZRMWhiteboardElement::Bytes& b) { return static_cast<int>(b.size() / 8); }

QPointF pointAt(const ZRMWhiteboardElement::Bytes& b, int i, double s) {
  return DataTrans::pointFromData(reinterpret_cast<const char*>(b.data()) + i * 8, s);
}

double penWidth(const ZRMWhiteboardElement* el, double s) { return el->size * s / 1000.0; }

QColor colorOf(const ZRMWhiteboardElement* el) { return QColor::fromRgba(el->color); }

// Midpoint-smoothed path through points (empty for fewer than two).
QPainterPath smoothPath(const QVector<QPointF>& points) {
  QPainterPath path;
  if (points.size() < 2) return path;
  path.moveTo(points[0]);
  QPointF prev = points[0];
  for (int i = 1; i < points.size(); ++i) {
    path.quadTo(prev, (prev + points[i]) / 2);
    prev = points[i];
  }
  return path;
}

QVector<QPointF> pointsOf(const ZRMWhiteboardElement* el, double s, QPointF add) {
  QVector<QPointF> out;
  const int n = pointCount(el->data);
  out.reserve(n);
  for (int i = 0; i < n; ++i) out.push_back(pointAt(el->data, i, s) + add);
  return out;
}

QRectF grown(const QRectF& r, double m) { return r.adjusted(-m, -m, m, m); }

}  // namespace

// ---------------------------------------------------------------------------
// DataTrans
// ---------------------------------------------------------------------------

double DataTrans::localize(double v, double s) { return v / 100000.0 * s; }

int DataTrans::normalize(double v, double s) {
  const double units = std::trunc(v / s * 100000.0);
  if (!(units == units)) return 0;  // NaN
  return static_cast<int>(std::clamp(units, -2147483648.0, 2147483647.0));
}

QPointF DataTrans::pointFromData(const char* p, double s) { return QPointF(floatAt(p) * s, floatAt(p + 4) * s); }

double DataTrans::valueFromData(const char* p, double s) { return floatAt(p) * s; }

QRectF DataTrans::rectFromData(const char* data, int byteCount, double s) {
  if (byteCount < 8) return QRectF();
  return QRectF(pointFromData(data, s), pointFromData(data + (byteCount / 8 - 1) * 8, s));
}

void DataTrans::quadToPath(QPainterPath& path, const QPointF& c, const QPointF& n) { path.quadTo(c, (c + n) / 2); }

QRectF DataTrans::rectFromDoodlePoints(double w, QPointF offset, const QVector<QPointF>& points) {
  if (points.isEmpty()) return QRectF();
  if (points.size() == 1) return QRectF(points[0] + offset - QPointF(w, w), QSizeF(2 * w, 2 * w));
  QPainterPath path(points[0]);
  QPointF prev = points[1];
  for (int i = 2; i < points.size(); ++i) {
    path.quadTo(prev, (prev + points[i]) / 2);
    prev = points[i];
  }
  const QRectF b = path.boundingRect();
  QRectF r(b.left() - w, b.top() - w, b.width() + 2 * w, b.height() + 2 * w);
  if (r.isValid()) return r.translated(offset);
  const QPointF c = r.center() + offset;
  return QRectF(c - QPointF(w, w), QSizeF(2 * w, 2 * w));
}

// ---------------------------------------------------------------------------
// Positions and outlines
// ---------------------------------------------------------------------------

QRectF ElementDataRenderer::elementBoundingRect(const ZRMWhiteboardElement* el, double s) {
  return QRectF(0, 0, DataTrans::localize(el->rw, s), DataTrans::localize(el->rh, s));
}

QPointF ElementDataRenderer::elementOffsetPos(const ZRMWhiteboardElement* el, double s) {
  return QPointF(DataTrans::localize(el->ox, s), DataTrans::localize(el->oy, s));
}

QPointF ElementDataRenderer::elementOriginPos(const ZRMWhiteboardElement* el, double s) {
  return QPointF(DataTrans::localize(el->rx, s), DataTrans::localize(el->ry, s));
}

QPointF ElementDataRenderer::elementPosition(const ZRMWhiteboardElement* el, double s) {
  return elementOriginPos(el, s) + elementOffsetPos(el, s);
}

QRectF ElementDataRenderer::elementGeometry(const ZRMWhiteboardElement* el, double s) {
  return elementBoundingRect(el, s).translated(elementPosition(el, s));
}

namespace {

// Outline before the stroke; dotDone set for the single-point dot of the
// stroked form.
QPainterPath outline(const ZRMWhiteboardElement* el, double s, const QPen* pen, bool& dotDone) {
  dotDone = false;
  QPainterPath path;
  const int type = el->type;
  if (type == ElementImage || type == ElementText) {
    path.addRect(grown(ElementDataRenderer::elementGeometry(el, s), 1));
    dotDone = true;  // never stroked
    return path;
  }
  const int n = pointCount(el->data);
  if (n == 0) return path;
  const char* raw = reinterpret_cast<const char*>(el->data.data());
  switch (type) {
    case ElementDoodle: {
      path = smoothPath(pointsOf(el, s, QPointF()));
      if (path.isEmpty()) {
        const double d = pen ? pen->widthF() : 1.0;
        const QPointF p = pointAt(el->data, 0, s);
        path.addEllipse(p, d / 2, d / 2);
        dotDone = pen != nullptr;
      }
      break;
    }
    case ElementLine:
      if (n >= 2) {
        path.moveTo(pointAt(el->data, 0, s));
        path.lineTo(pointAt(el->data, n - 1, s));
      }
      break;
    case ElementRect:
      if (n >= 2) path.addRect(DataTrans::rectFromData(raw, n * 8, s));
      break;
    case ElementCircle:
      if (n >= 2) {
        const QRectF r = DataTrans::rectFromData(raw, n * 8, s);
        const double radius = std::min(r.width(), r.height()) / 2;
        path.addEllipse(r.center(), radius, radius);
      }
      break;
    case ElementEllipse:
      if (n >= 2) path.addEllipse(DataTrans::rectFromData(raw, n * 8, s));
      break;
    default:
      break;
  }
  path.translate(ElementDataRenderer::elementOffsetPos(el, s));
  return path;
}

}  // namespace

QPainterPath ElementDataRenderer::elementGeoShape(const ZRMWhiteboardElement* el, double s) {
  bool dotDone;
  return outline(el, s, nullptr, dotDone);
}

QPainterPath ElementDataRenderer::elementShape(const ZRMWhiteboardElement* el, double s) {
  return elementGeoShape(el, s).translated(-elementPosition(el, s));
}

QPainterPath ElementDataRenderer::elementStrokeGeoShape(const ZRMWhiteboardElement* el, double s, const QPen& pen) {
  bool dotDone;
  QPainterPath path = outline(el, s, &pen, dotDone);
  if (path.elementCount() == 0 || dotDone) return path;
  QPainterPathStroker stroker(pen);
  return stroker.createStroke(path);
}

QPainterPath ElementDataRenderer::elementStrokeShape(const ZRMWhiteboardElement* el, double s, const QPen& pen) {
  return elementStrokeGeoShape(el, s, pen).translated(-elementPosition(el, s));
}

// ---------------------------------------------------------------------------
// Bounding rects
// ---------------------------------------------------------------------------

QRectF ElementDataRenderer::geometryWithElementData(const ZRMWhiteboardElement* el, double s) {
  const double m = penWidth(el, s);
  const QPointF o = elementOffsetPos(el, s);
  const int n = pointCount(el->data);
  if (el->type == ElementDoodle) {
    QVector<QPointF> points;
    if (n >= 1) points.push_back(pointAt(el->data, 0, s));
    for (int i = 0; i < n && n >= 2; ++i) points.push_back(pointAt(el->data, i, s));
    return DataTrans::rectFromDoodlePoints(m, o, points);
  }
  if (el->type == ElementLine || isBoxShapeType(el->type)) {
    if (n < 2) return QRectF();
    const QRectF r = QRectF(pointAt(el->data, 0, s), pointAt(el->data, n - 1, s)).normalized().translated(o);
    if (el->type == ElementLine) return r.width() == 0 && r.height() == 0 ? r : grown(r, m);
    return r.isValid() ? grown(r, m) : r;
  }
  return elementGeometry(el, s);
}

QRectF ElementDataRenderer::geometryWithElementIncreData(const ZRMWhiteboardElement* el, double s) {
  const double m = penWidth(el, s);
  const QPointF o = elementOffsetPos(el, s);
  const int n = pointCount(el->data);
  const int k = pointCount(el->increData);
  if (el->type == ElementDoodle) {
    QVector<QPointF> points;
    if (n != k && n - k - 1 >= 0) {
      const QPointF last = pointAt(el->data, n - k - 1, s);
      const QPointF start = n - k >= 2 ? (pointAt(el->data, n - k - 2, s) + last) / 2 : last;
      points << start << last;
    }
    for (int i = 0; i < k; ++i) points.push_back(pointAt(el->increData, i, s));
    return DataTrans::rectFromDoodlePoints(m, o, points);
  }
  if (el->type == ElementLine || isBoxShapeType(el->type)) {
    QVector<QPointF> points;
    if (n >= 1) points.push_back(pointAt(el->data, 0, s));
    if (k >= 1) {
      points.push_back(pointAt(el->increData, k - 1, s));
    } else if (n >= 2) {
      points.push_back(pointAt(el->data, n - 1, s));
    }
    if (points.size() < 2) return QRectF();
    const QRectF r = QRectF(points[0], points[1]).normalized().translated(o);
    return r.isValid() ? grown(r, m) : r;
  }
  return elementGeometry(el, s);
}

// ---------------------------------------------------------------------------
// Drawing paths
// ---------------------------------------------------------------------------

PathType ElementDataRenderer::getElementDrawingInfo(const ZRMWhiteboardElement* el, double s, QPainterPath& out) {
  out = QPainterPath();
  const QPointF o = elementOffsetPos(el, s);
  const int n = pointCount(el->data);
  PathType result = PathNone;
  switch (el->type) {
    case ElementDoodle: {
      if (n == 0) return PathNone;
      out = smoothPath(pointsOf(el, s, o));
      if (out.isEmpty()) {
        const double w = penWidth(el, s);
        out.addEllipse(pointAt(el->data, 0, s) + o, w / 2, w / 2);
        result = PathFill;
      } else {
        result = PathStroke;
      }
      break;
    }
    case ElementLine:
      if (n == 0) return PathNone;
      out.moveTo(pointAt(el->data, 0, s) + o);
      out.lineTo(pointAt(el->data, n - 1, s) + o);
      result = PathStroke;
      break;
    case ElementRect:
    case ElementCircle:
    case ElementEllipse: {
      if (n == 0) return PathNone;
      const QRectF r(pointAt(el->data, 0, s) + o, pointAt(el->data, n - 1, s) + o);
      if (el->type == ElementRect) {
        out.addRect(r);
      } else if (el->type == ElementCircle) {
        // The circle inscribed in the dragged square's smaller side: the
        // same circle the hit outline and the bounding rect describe, so
        // what is painted stays on the pages the element is mapped to.
        const QRectF n = r.normalized();
        const double radius = std::min(n.width(), n.height()) / 2;
        out.addEllipse(n.center(), radius, radius);
      } else {
        out.addEllipse(r);
      }
      result = PathStroke;
      break;
    }
    case ElementImage:
    case ElementText:
      out.addRect(elementGeometry(el, s));
      result = PathStroke;
      break;
    default:
      return PathNone;
  }
  return out.isEmpty() ? PathNone : result;
}

QPainterPath ElementDataRenderer::createQuadPath(QPointF& last, QPointF& control, const QPointF& next) {
  QPainterPath path(last);
  last = (control + next) / 2;
  path.quadTo(control, last);
  control = next;
  return path;
}

QPainterPath ElementDataRenderer::createQuadPath(QPointF& last, QPointF& control, const QList<QPointF>& points) {
  QPainterPath path(last);
  for (const QPointF& next : points) {
    last = (control + next) / 2;
    path.quadTo(control, last);
    control = next;
  }
  return path;
}

// ---------------------------------------------------------------------------
// Painting
// ---------------------------------------------------------------------------

bool ElementDataRenderer::renderElement(QPainter* painter, const ZRMWhiteboardElement* el, double s) {
  switch (el->type) {
    case ElementDoodle:
    case ElementLine:
    case ElementRect:
    case ElementCircle:
    case ElementEllipse:
      return renderElementGeo(painter, el, s);
    case ElementImage: {
      if (!el->hasImgBuffer) return false;
      QImageReader reader(BufferMgr::imgBufferPath(QLCache::appDataPath, el));
      reader.setDecideFormatFromContent(true);
      const QSize size = reader.size();
      // Pictures come from peers: the same limits as when they were stored.
      if (!size.isValid() || size.width() > BufferMgr::kMaxSide || size.height() > BufferMgr::kMaxSide ||
          static_cast<qint64>(size.width()) * size.height() > BufferMgr::kMaxPixels) {
        return false;
      }
      QImage image;
      if (!reader.read(&image)) return false;
      const QRectF target(DataTrans::localize(static_cast<double>(int64_t(el->rx) + el->ox), s),
                          DataTrans::localize(static_cast<double>(int64_t(el->ry) + el->oy), s),
                          DataTrans::localize(el->rw, s), DataTrans::localize(el->rh, s));
      painter->drawImage(target, image);
      return true;
    }
    case ElementText:
      return renderElementText(painter, el, s);
    default:
      return false;
  }
}

bool ElementDataRenderer::renderElementGeo(QPainter* painter, const ZRMWhiteboardElement* el, double s) {
  if (pointCount(el->data) == 0) return false;
  QPainterPath path;
  switch (getElementDrawingInfo(el, s, path)) {
    case PathStroke:
      ElementStyleMgr::painterStyleForElement(painter, el, s);
      painter->drawPath(path);
      return true;
    case PathFill:
      ElementStyleMgr::painterStyleForDot(painter, el);
      painter->drawPath(path);
      return true;
    default:
      return false;
  }
}

bool ElementDataRenderer::renderElementText(QPainter* painter, const ZRMWhiteboardElement* el, double s) {
  const QRectF rect = elementGeometry(el, s);
  QFont font = painter->font();
  font.setPixelSize(std::max(1, qRound(el->size * s / 1000.0)));
  font.setLetterSpacing(QFont::AbsoluteSpacing, 0);
  painter->setFont(font);
  painter->setPen(colorOf(el));
  const QString text =
      QString::fromUtf8(reinterpret_cast<const char*>(el->data.data()), static_cast<int>(el->data.size()));
  painter->drawText(rect, Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, text);
  return true;
}

bool ElementDataRenderer::renderElementFrame(QPainter* painter, const ZRMWhiteboardElement* el, double s) {
  ElementStyleMgr::painterStyleForSelectFrame(painter, el);
  painter->drawPath(elementStrokeGeoShape(el, s, ElementStyleMgr::strokePenStyle(el->size, s)));
  return true;
}

bool ElementDataRenderer::renderElementFrameLocal(QPainter* painter, const ZRMWhiteboardElement* el, double s) {
  ElementStyleMgr::painterStyleForSelectFrame(painter, el);
  painter->drawPath(elementStrokeShape(el, s, ElementStyleMgr::strokePenStyle(el->size, s)));
  return true;
}

// ---------------------------------------------------------------------------
// Styles
// ---------------------------------------------------------------------------

void ElementStyleMgr::painterStyleForDot(QPainter* painter, const ZRMWhiteboardElement* el) {
  painter->setRenderHint(QPainter::Antialiasing, true);
  painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter->setPen(Qt::NoPen);
  painter->setBrush(QBrush(colorOf(el), Qt::SolidPattern));
}

void ElementStyleMgr::painterStyleForElement(QPainter* painter, const ZRMWhiteboardElement* el, double s) {
  painter->setRenderHint(QPainter::Antialiasing, true);
  painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter->setPen(QPen(QBrush(colorOf(el), Qt::SolidPattern), std::max(1.0, penWidth(el, s)), Qt::SolidLine,
                       Qt::RoundCap, Qt::RoundJoin));
  painter->setBrush(Qt::NoBrush);
}

void ElementStyleMgr::painterStyleForSelectFrame(QPainter* painter, const ZRMWhiteboardElement*) {
  painter->setRenderHint(QPainter::Antialiasing, true);
  painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter->setPen(QPen(QBrush(QColor::fromRgba(0xffeeeeee), Qt::SolidPattern), 1, Qt::DashLine, Qt::RoundCap,
                       Qt::RoundJoin));
  painter->setBrush(Qt::NoBrush);
}

QPen ElementStyleMgr::strokePenStyle(double z, double s) {
  QPen pen;
  pen.setWidthF(z * s / 1000.0 + 4);
  pen.setStyle(Qt::SolidLine);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}
