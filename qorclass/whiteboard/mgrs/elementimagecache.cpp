#include "qorclass/whiteboard/mgrs/elementimagecache.h"

#include <QColor>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "platform/log4z/log4z.h"
#include "qorbasekits/cache/QLCache.h"
#include "qorboardkits/buffermgr.h"
#include "qorboardkits/core/zrmwhiteboardelement.h"
#include "qorboardkits/elementrenderer.h"

namespace {

constexpr int kMargin = 4;

struct Key {
  int32_t type = 0;
  int64_t uid = 0;
  int32_t eid = 0;
};

Key keyOf(const ZRMWhiteboardElement* el) {
  auto guard = el->lock();
  return Key{el->type, el->uid, el->eid};
}

// Whole pixels of a size; empty for a size that is not finite or not
// positive, or larger than the largest picture decoded.
QSize pixelSize(double w, double h) {
  if (!std::isfinite(w) || !std::isfinite(h) || w <= 0 || h <= 0) return QSize();
  if (w > BufferMgr::kMaxSide || h > BufferMgr::kMaxSide) return QSize();
  return QSize(static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(h)));
}

QImage loadPicture(const ZRMWhiteboardElement* el) {
  QImageReader reader(BufferMgr::imgBufferPath(QLCache::appDataPath, el));
  reader.setDecideFormatFromContent(true);
  const QSize size = reader.size();
  if (!size.isValid() || size.width() > BufferMgr::kMaxSide || size.height() > BufferMgr::kMaxSide ||
      static_cast<qint64>(size.width()) * size.height() > BufferMgr::kMaxPixels) {
    return QImage();
  }
  QImage image;
  if (!reader.read(&image)) return QImage();
  return image;
}

void publish(ElementImageEntry& entry) {
  QImage copy = entry.back.copy();
  std::unique_lock<std::shared_mutex> guard(entry.frontLock);
  entry.front = std::move(copy);
}

}  // namespace

// ---------------------------------------------------------------------------
// Entries
// ---------------------------------------------------------------------------

void ElementImageEntry::resize(const QSize& size) {
  std::unique_lock<std::shared_mutex> guard(frontLock);
  for (QImage* image : {&front, &back}) {
    if (image->isNull()) {
      *image = QImage(size, QImage::Format_RGBA8888);
      image->fill(Qt::transparent);
    } else {
      *image = image->scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
  }
}

// ---------------------------------------------------------------------------
// Styles
// ---------------------------------------------------------------------------

void applyFillStyle(QPainter& painter, const ZRMWhiteboardElement* element) {
  uint32_t color;
  {
    auto guard = element->lock();
    color = element->color;
  }
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QBrush(QColor::fromRgba(color), Qt::SolidPattern));
}

void applyStrokeStyle(QPainter& painter, const ZRMWhiteboardElement* element, double scale) {
  uint32_t color;
  int32_t size;
  {
    auto guard = element->lock();
    color = element->color;
    size = element->size;
  }
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter.setPen(QPen(QBrush(QColor::fromRgba(color), Qt::SolidPattern), std::max(1.0, size * scale / 1000.0),
                      Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
}

QPen elementHitPen(double size, double scale) {
  QPen pen;
  pen.setWidthF(size * scale / 1000.0 + 4);
  pen.setStyle(Qt::SolidLine);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  return pen;
}

// ---------------------------------------------------------------------------
// Cache
// ---------------------------------------------------------------------------

ElementImageEntry* ElementImageCache::find(int64_t uid, int eid) {
  auto u = entries_.find(uid);
  if (u == entries_.end()) return nullptr;
  auto e = u->second.find(eid);
  return e == u->second.end() ? nullptr : e->second.get();
}

void ElementImageCache::store(int64_t uid, int eid, std::unique_ptr<ElementImageEntry> entry) {
  std::unique_ptr<ElementImageEntry> old;
  std::unique_lock<std::shared_mutex> guard(lock_);
  std::unique_ptr<ElementImageEntry>& slot = entries_[uid][eid];
  old = std::move(slot);
  slot = std::move(entry);
}

bool ElementImageCache::cacheElement(const ZRMWhiteboardElement* element, const QSizeF& canvasSize) {
  if (!element) return false;
  const ZRMWhiteboardElement el = element->snapshot();
  const double w = canvasSize.width();
  auto entry = std::make_unique<ElementImageEntry>();
  if (el.type == ElementDoodle) {
    if (!std::isfinite(w) || w <= 0) return false;
    QPainterPath path;
    const PathType pathType = ElementDataRenderer::getElementDrawingInfo(&el, w, path);
    if (pathType == PathNone) return false;
    const QRectF rect((double(el.ox) + el.rx) / 100000.0 * w, (double(el.oy) + el.ry) / 100000.0 * w,
                      el.rw / 100000.0 * w, el.rh / 100000.0 * w);
    // A peer's rectangle may be anything: the picture never holds more
    // pixels than the canvas (plus the margins), nor a side longer than
    // twice the canvas's longer side.
    const double side = 2 * std::max(w, canvasSize.height()) + 2 * kMargin;
    const double area = (w + 2 * kMargin) * (canvasSize.height() + 2 * kMargin);
    const double pw = rect.width() + 2 * kMargin;
    const double ph = rect.height() + 2 * kMargin;
    const QSize size = pixelSize(pw, ph);
    if (size.isEmpty() || pw > side || ph > side || pw * ph > area) {
      LOGFMTW("[%s] picture of element %d of %lld refused: %.0f x %.0f pixels on a %.0f x %.0f canvas",
              "ElementImageCache::cacheElement", el.eid, static_cast<long long>(el.uid), pw, ph, w,
              canvasSize.height());
      return false;
    }
    path.translate(-rect.topLeft());
    entry->resize(size);
    {
      QPainter painter(&entry->back);
      painter.translate(kMargin, kMargin);
      ElementDataRenderer::renderElementFrameLocal(&painter, &el, w);
      if (pathType == PathFill) {
        applyFillStyle(painter, &el);
      } else {
        applyStrokeStyle(painter, &el, w);
      }
      painter.drawPath(path);
    }
    publish(*entry);
  } else if (el.type == ElementImage) {
    entry->back = loadPicture(&el);
    publish(*entry);
  } else {
    return false;
  }
  store(el.uid, el.eid, std::move(entry));
  return true;
}

bool ElementImageCache::beginStroke(const ZRMWhiteboardElement* element, const QSizeF& canvasSize,
                                    const QPointF& point) {
  if (!element) return false;
  const Key key = keyOf(element);
  int32_t penSize;
  {
    auto guard = element->lock();
    penSize = element->size;
  }
  auto entry = std::make_unique<ElementImageEntry>();
  const QSize size = pixelSize(canvasSize.width(), canvasSize.height());
  if (!size.isEmpty()) entry->resize(size);
  entry->lastPoint = point;
  entry->lastMidPoint = point;
  if (!entry->back.isNull()) {
    const double d = canvasSize.width() * penSize / 1000.0;
    QPainter painter(&entry->back);
    applyFillStyle(painter, element);
    painter.drawEllipse(QRectF(point.x() - d / 2, point.y() - d / 2, d, d));
  }
  publish(*entry);
  store(key.uid, key.eid, std::move(entry));
  return true;
}

void ElementImageCache::appendStroke(const ZRMWhiteboardElement* element, const QList<QPointF>& points,
                                     double scale) {
  if (!element) return;
  const Key key = keyOf(element);
  std::shared_lock<std::shared_mutex> guard(lock_);
  ElementImageEntry* entry = find(key.uid, key.eid);
  if (!entry) return;
  std::lock_guard<std::mutex> draw(entry->drawMutex);
  const QPainterPath path = ElementDataRenderer::createQuadPath(entry->lastMidPoint, entry->lastPoint, points);
  if (entry->back.isNull()) return;
  {
    QPainter painter(&entry->back);
    applyStrokeStyle(painter, element, scale);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawPath(path);
  }
  publish(*entry);
}

void ElementImageCache::appendStroke(const ZRMWhiteboardElement* element, const QPointF& point, double scale) {
  appendStroke(element, QList<QPointF>{point}, scale);
}

void ElementImageCache::redrawStrokes(const std::vector<ElementPtr>& elements, double scale, double offset,
                                      double delta) {
  std::unique_lock<std::shared_mutex> guard(lock_);
  for (const ElementPtr& element : elements) {
    if (!element) continue;
    const ZRMWhiteboardElement el = element->snapshot();
    if (el.type != ElementDoodle) continue;
    ElementImageEntry* entry = find(el.uid, el.eid);
    if (!entry) continue;
    std::lock_guard<std::mutex> draw(entry->drawMutex);
    entry->lastPoint -= QPointF(0, delta);
    entry->lastMidPoint -= QPointF(0, delta);
    if (entry->back.isNull()) continue;
    entry->back.fill(Qt::transparent);
    {
      QPainter painter(&entry->back);
      painter.translate(0, -offset);
      ElementDataRenderer::renderElement(&painter, &el, scale);
    }
    publish(*entry);
  }
}

QImage ElementImageCache::image(int64_t uid, int eid) {
  std::shared_lock<std::shared_mutex> guard(lock_);
  ElementImageEntry* entry = find(uid, eid);
  if (!entry) return QImage();
  std::shared_lock<std::shared_mutex> front(entry->frontLock);
  return entry->front;
}

QRectF ElementImageCache::imageRect(const ZRMWhiteboardElement* element, double scale, double offset) {
  if (!element) return QRectF();
  const Key key = keyOf(element);
  const QImage picture = image(key.uid, key.eid);
  auto guard = element->lock();
  if (key.type == ElementDoodle) {
    const QPointF p = ElementDataRenderer::elementPosition(element, scale);
    QRectF r(QPointF(0, 0), QSizeF(picture.size()));
    r.moveTopLeft(QPointF(p.x() - kMargin, p.y() - (offset + kMargin)));
    return r;
  }
  if (key.type == ElementImage) return ElementDataRenderer::elementGeometry(element, scale).translated(0, -offset);
  return QRectF();
}

void ElementImageCache::remove(int64_t uid, int eid) {
  std::unique_ptr<ElementImageEntry> old;
  std::unique_lock<std::shared_mutex> guard(lock_);
  auto u = entries_.find(uid);
  if (u == entries_.end()) return;
  auto e = u->second.find(eid);
  if (e == u->second.end()) return;
  old = std::move(e->second);
  u->second.erase(e);
  if (u->second.empty()) entries_.erase(u);
}

size_t ElementImageCache::userCount() {
  std::shared_lock<std::shared_mutex> guard(lock_);
  return entries_.size();
}
