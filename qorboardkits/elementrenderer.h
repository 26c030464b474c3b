#pragma once
// Element geometry at a view scale s (the board width in view units) and
// painting with QPainter. Stored rect and offset are 1/100000 of the board
// width; points are little-endian float32 pairs in board widths; the stroke
// width z is 1/1000 of the board width (w = z x s / 1000 in view units).
// No state and no lock: the caller keeps the element from changing during a
// call (hold its lock, or pass a snapshot).
#include <QList>
#include <QPainterPath>
#include <QPen>
#include <QPointF>
#include <QRectF>
#include <QVector>

#include "qorboardkits/QorBoardKitsGlobal.h"

class QPainter;
class ZRMWhiteboardElement;

enum PathType : int32_t {
  PathNone = 0,
  PathStroke = 1,
  PathFill = 2,
};

class QORBOARDKITS_EXPORT DataTrans {
 public:
  static double localize(double v, double s);
  static int normalize(double v, double s);
  static QPointF pointFromData(const char* p, double s);
  static double valueFromData(const char* p, double s);
  // First point to the point at byteCount - 8, not normalized.
  static QRectF rectFromData(const char* data, int byteCount, double s);
  static void quadToPath(QPainterPath& path, const QPointF& c, const QPointF& n);
  static QRectF rectFromDoodlePoints(double w, QPointF offset, const QVector<QPointF>& points);
};

class QORBOARDKITS_EXPORT ElementDataRenderer {
 public:
  static QRectF elementBoundingRect(const ZRMWhiteboardElement* el, double s);
  static QPointF elementOffsetPos(const ZRMWhiteboardElement* el, double s);
  static QPointF elementOriginPos(const ZRMWhiteboardElement* el, double s);
  static QPointF elementPosition(const ZRMWhiteboardElement* el, double s);
  static QRectF elementGeometry(const ZRMWhiteboardElement* el, double s);
  static QPainterPath elementGeoShape(const ZRMWhiteboardElement* el, double s);
  static QPainterPath elementShape(const ZRMWhiteboardElement* el, double s);
  static QPainterPath elementStrokeGeoShape(const ZRMWhiteboardElement* el, double s, const QPen& pen);
  static QPainterPath elementStrokeShape(const ZRMWhiteboardElement* el, double s, const QPen& pen);
  static QRectF geometryWithElementData(const ZRMWhiteboardElement* el, double s);
  static QRectF geometryWithElementIncreData(const ZRMWhiteboardElement* el, double s);
  static PathType getElementDrawingInfo(const ZRMWhiteboardElement* el, double s, QPainterPath& out);
  static QPainterPath createQuadPath(QPointF& last, QPointF& control, const QPointF& next);
  static QPainterPath createQuadPath(QPointF& last, QPointF& control, const QList<QPointF>& points);
  static bool renderElement(QPainter* painter, const ZRMWhiteboardElement* el, double s);
  static bool renderElementGeo(QPainter* painter, const ZRMWhiteboardElement* el, double s);
  static bool renderElementText(QPainter* painter, const ZRMWhiteboardElement* el, double s);
  static bool renderElementFrame(QPainter* painter, const ZRMWhiteboardElement* el, double s);
  static bool renderElementFrameLocal(QPainter* painter, const ZRMWhiteboardElement* el, double s);
};

class QORBOARDKITS_EXPORT ElementStyleMgr {
 public:
  static void painterStyleForDot(QPainter* painter, const ZRMWhiteboardElement* el);
  static void painterStyleForElement(QPainter* painter, const ZRMWhiteboardElement* el, double s);
  static void painterStyleForSelectFrame(QPainter* painter, const ZRMWhiteboardElement* el);
  static QPen strokePenStyle(double z, double s);
};
