#pragma once
// Ready-to-draw pictures of the elements the canvas shows apart from its page
// images: strokes being drawn (a whole-canvas picture each, drawn segment by
// segment) and selected doodles and pictures (the element's own size plus a
// 4-pixel margin).
//
// Each entry draws into a back image and publishes a copy as its front image.
// Lock order, always: the cache's lock, an entry's drawMutex, the entry's
// frontLock (an element's own lock may be taken under any of them). Readers
// hold the cache lock shared and frontLock shared only while copying the
// front image, so the canvas can paint while a segment is drawn. Storing,
// removing and redrawing take the cache lock exclusively.
#include <QImage>
#include <QList>
#include <QPen>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QSizeF>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

class QPainter;
class ZRMWhiteboardElement;

struct ElementImageEntry {
  QImage front;  // guarded by frontLock
  QImage back;   // guarded by drawMutex
  QPointF lastPoint;
  QPointF lastMidPoint;
  std::shared_mutex frontLock;
  std::mutex drawMutex;

  // Null images become transparent RGBA8888 images of the size, others are
  // scaled to it.
  void resize(const QSize& size);
};

class ElementImageCache {
 public:
  using ElementPtr = std::shared_ptr<ZRMWhiteboardElement>;

  ElementImageCache() = default;
  ~ElementImageCache() = default;
  ElementImageCache(const ElementImageCache&) = delete;
  ElementImageCache& operator=(const ElementImageCache&) = delete;

  // Doodles (type 1) and pictures (type 100); canvasSize.width() is the
  // scale. False for other types, for a doodle with nothing to draw and for
  // a doodle whose picture would hold more pixels than the canvas or have a
  // side longer than twice the canvas's longer side (logged).
  bool cacheElement(const ZRMWhiteboardElement* element, const QSizeF& canvasSize);
  // First point of a stroke: a whole-canvas entry with a dot of the pen.
  bool beginStroke(const ZRMWhiteboardElement* element, const QSizeF& canvasSize, const QPointF& point);
  void appendStroke(const ZRMWhiteboardElement* element, const QList<QPointF>& points, double scale);
  void appendStroke(const ZRMWhiteboardElement* element, const QPointF& point, double scale);
  // After the canvas content moved up by delta: redraws every stroke entry
  // of the elements at the new offset.
  void redrawStrokes(const std::vector<ElementPtr>& elements, double scale, double offset, double delta);

  QImage image(int64_t uid, int eid);
  QRectF imageRect(const ZRMWhiteboardElement* element, double scale, double offset);
  void remove(int64_t uid, int eid);

  size_t userCount();

 private:
  void store(int64_t uid, int eid, std::unique_ptr<ElementImageEntry> entry);
  ElementImageEntry* find(int64_t uid, int eid);  // caller holds lock_

  std::map<int64_t, std::map<int, std::unique_ptr<ElementImageEntry>>> entries_;  // guarded by lock_
  std::shared_mutex lock_;
};

void applyFillStyle(QPainter& painter, const ZRMWhiteboardElement* element);
void applyStrokeStyle(QPainter& painter, const ZRMWhiteboardElement* element, double scale);
QPen elementHitPen(double size, double scale);
