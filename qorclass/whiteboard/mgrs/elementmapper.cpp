#include "qorclass/whiteboard/mgrs/elementmapper.h"

#include <QPainterPathStroker>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <shared_mutex>

#include "platform/log4z/log4z.h"
#include "qorboardkits/core/zrmwhiteboardelement.h"
#include "qorboardkits/elementvalidator.h"

namespace {

int rootExponent(int pageCount) {
  int k = 0;
  while (k < 31 && (int64_t(1) << k) < pageCount) ++k;
  return std::clamp(k + 11 + 1, 18, 30);
}

}  // namespace

QRect ElementMapper::rootRegion(int pageCount) {
  const int e = rootExponent(pageCount);
  const int corner = -(1 << (e - 2));
  return QRect(corner, corner, 1 << e, 1 << e);
}

ElementMapper::ElementMapper(int pageCount, int minNodeWidth) : validator_(new WbElementValidator()) {
  const int e = rootExponent(pageCount);
  LOGFMTI("Build ElementMapper with pageCount: %d, turn out Rect{ -2^%d, -2^%d, 2^%d, 2^%d}.", pageCount, e - 2,
          e - 2, e, e);
  tree_.reset(new WbQuadTree(rootRegion(pageCount), minNodeWidth, validator_));
}

ElementMapper::~ElementMapper() = default;

bool ElementMapper::addElement(const ElementPtr& element) {
  if (!element) return false;
  return tree_->addItem(std::make_shared<WbNodeElement>(element));
}

int ElementMapper::addElements(const ElementVector& elements) {
  std::vector<WbNodeElementPtr> items;
  items.reserve(elements.size());
  for (const ElementPtr& e : elements) {
    if (e) items.push_back(std::make_shared<WbNodeElement>(e));
  }
  return tree_->addItems(items, true);
}

bool ElementMapper::markDirty(const ZRMWhiteboardElement* element) {
  if (!element) return false;
  WbNodeElementPtr item;
  {
    std::shared_lock<std::shared_mutex> guard(tree_->lock());
    item = tree_->item(WbNodeElement::transIDtoStr(element));
  }
  if (!item) return false;
  item->markDirty();
  return true;
}

void ElementMapper::removeElement(const ZRMWhiteboardElement* element) {
  if (!element) return;
  const QString id = WbNodeElement::transIDtoStr(element);
  std::unique_lock<std::shared_mutex> guard(tree_->lock());
  tree_->removeItem(id);
}

void ElementMapper::removeElements(const std::vector<const ZRMWhiteboardElement*>& elements) {
  QVector<QString> ids;
  ids.reserve(static_cast<int>(elements.size()));
  for (const ZRMWhiteboardElement* e : elements) {
    if (e) ids.push_back(WbNodeElement::transIDtoStr(e));
  }
  std::unique_lock<std::shared_mutex> guard(tree_->lock());
  for (const QString& id : ids) tree_->removeItem(id);
}

ElementMapper::ElementVector ElementMapper::elementsOnPage(int page, double ratio) {
  ElementVector out;
  if (!(ratio > 0) || !std::isfinite(ratio)) return out;
  validator_->setCheckFlags(WbElementValidator::StatusCheck);
  validator_->clearCheckStatus();
  validator_->setCheckStatus(StatusNormal, true);
  const double h = WbNodeElement::kTreeWidth / ratio;
  QPainterPath path;
  path.addRect(QRectF(0, page * h, WbNodeElement::kTreeWidth, h));
  WbQuadTree::ItemList items;
  {
    std::shared_lock<std::shared_mutex> guard(tree_->lock());
    items = tree_->itemsIntersecting(path);
  }
  std::stable_sort(items.begin(), items.end(),
                   [](const WbNodeElementPtr& a, const WbNodeElementPtr& b) { return a->zorder() < b->zorder(); });
  out.reserve(static_cast<size_t>(items.size()));
  for (const WbNodeElementPtr& item : items) out.push_back(item->data());
  return out;
}

ElementMapper::ElementPtr ElementMapper::topAt(const QPointF& point, double scale, double side) {
  if (!(scale > 0) || !std::isfinite(scale) || !std::isfinite(point.x()) || !std::isfinite(point.y())) return nullptr;
  QPainterPath path;
  path.addRect(WbNodeElement::mapFromSource(QRectF(point - QPointF(side / 2, side / 2), QSizeF(side, side)), scale));
  WbNodeElementPtr item;
  {
    std::shared_lock<std::shared_mutex> guard(tree_->lock());
    item = tree_->topItemAt(path, false);
  }
  return item ? item->data() : nullptr;
}

ElementMapper::ElementPtr ElementMapper::elementAt(const QPointF& point, double scale) {
  validator_->setCheckFlags(WbElementValidator::StatusCheck);
  validator_->clearCheckStatus();
  validator_->setCheckStatus(StatusNormal, true);
  validator_->setCheckStatus(StatusSelected, true);
  return topAt(point, scale, 2);
}

ElementMapper::ElementPtr ElementMapper::textElementAt(const QPointF& point, double scale) {
  validator_->setCheckFlags(WbElementValidator::StatusCheck | WbElementValidator::TypeCheck);
  validator_->clearCheckStatus();
  validator_->setCheckStatus(StatusNormal, true);
  validator_->clearCheckType();
  validator_->setCheckType(ElementText, true);
  validator_->setTypeExcludeMode(false);
  return topAt(point, scale, 1);
}

ElementMapper::ElementVector ElementMapper::eraseElements(const QList<QPointF>& points, double scale) {
  if (points.isEmpty() || !(scale > 0) || !std::isfinite(scale)) return {};
  for (const QPointF& p : points) {
    if (!std::isfinite(p.x()) || !std::isfinite(p.y())) return {};
  }
  QPainterPath path;
  if (points.size() == 1) {
    path.addRect(WbNodeElement::mapFromSource(QRectF(points[0] - QPointF(0.5, 0.5), QSizeF(1, 1)), scale));
  } else {
    QPainterPath line(WbNodeElement::mapFromSource(points[0], scale));
    for (int i = 1; i < points.size(); ++i) line.lineTo(WbNodeElement::mapFromSource(points[i], scale));
    if (line.isEmpty()) {
      // Every sample at one spot: a 2 x 2 view square.
      const QRectF r = QRectF(points.first(), points.last()).normalized().adjusted(-1, -1, 1, 1);
      path.addRect(WbNodeElement::mapFromSource(r, scale));
    } else {
      path = QPainterPathStroker().createStroke(line);
    }
  }
  return takeErasableElements(path);
}

ElementMapper::ElementVector ElementMapper::takeErasableElements(const QPainterPath& path) {
  validator_->setCheckFlags(WbElementValidator::StatusCheck | WbElementValidator::TypeCheck);
  validator_->clearCheckStatus();
  validator_->setCheckStatus(StatusNormal, true);
  validator_->clearCheckType();
  validator_->setCheckType(ElementImage, true);
  validator_->setCheckType(101, true);
  validator_->setTypeExcludeMode(true);
  const WbQuadTree::ItemList taken = tree_->takeAllAt(path);
  validator_->setTypeExcludeMode(false);
  ElementVector out;
  out.reserve(static_cast<size_t>(taken.size()));
  for (const WbNodeElementPtr& item : taken) out.push_back(item->data());
  return out;
}
