#include "QtAV/QmlVideoOutput.h"

#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>

#include "QtAV/QmlAVPlayer.h"

namespace QtAV {

QmlVideoOutput::QmlVideoOutput(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemHasContents, true); }

QObject* QmlVideoOutput::source() const { return player_.data(); }

void QmlVideoOutput::setSource(QObject* source) {
  auto* player = qobject_cast<QmlAVPlayer*>(source);
  if (source && !player) qWarning("VideoOutput2: the source is not a media player");
  if (player == player_) return;
  if (player_) disconnect(player_, nullptr, this, nullptr);
  player_ = player;
  if (player_) connect(player_, &QmlAVPlayer::videoFrameChanged, this, &QmlVideoOutput::takeFrame);
  takeFrame();
  emit sourceChanged();
}

void QmlVideoOutput::setFillMode(FillMode mode) {
  if (mode == fillMode_) return;
  fillMode_ = mode;
  relayout();
  emit fillModeChanged();
}

void QmlVideoOutput::takeFrame() {
  const QImage next = player_ ? player_->videoFrame() : QImage();
  if (next.isNull() && image_.isNull()) return;
  const bool resized = next.size() != image_.size();
  image_ = next;
  imageDirty_ = true;
  if (resized) relayout();
  update();
}

void QmlVideoOutput::geometryChanged(const QRectF& newGeometry, const QRectF& oldGeometry) {
  QQuickItem::geometryChanged(newGeometry, oldGeometry);
  if (newGeometry.size() != oldGeometry.size()) relayout();
}

void QmlVideoOutput::relayout() {
  QRectF target, part;
  const QSizeF picture = image_.size();
  if (!image_.isNull() && width() > 0 && height() > 0) {
    const QSizeF view(width(), height());
    part = QRectF(QPointF(0, 0), picture);
    if (fillMode_ == Stretch) {
      target = QRectF(QPointF(0, 0), view);
    } else if (fillMode_ == PreserveAspectFit) {
      const QSizeF s = picture.scaled(view, Qt::KeepAspectRatio);
      target = QRectF(QPointF((view.width() - s.width()) / 2, (view.height() - s.height()) / 2), s);
    } else {
      // The whole item, the picture's middle part.
      target = QRectF(QPointF(0, 0), view);
      const QSizeF s = view.scaled(picture, Qt::KeepAspectRatio);
      part = QRectF(QPointF((picture.width() - s.width()) / 2, (picture.height() - s.height()) / 2), s);
    }
  }
  sourceRect_ = part;
  if (target != contentRect_) {
    contentRect_ = target;
    emit contentRectChanged();
  }
  update();
}

QSGNode* QmlVideoOutput::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
  auto* node = static_cast<QSGImageNode*>(old);
  if (image_.isNull() || contentRect_.isEmpty() || !window()) {
    delete node;
    return nullptr;
  }
  if (!node || imageDirty_) {
    // The upload: the one copy of the picture after its conversion.
    QSGTexture* texture = window()->createTextureFromImage(image_);
    if (!texture) {
      delete node;
      return nullptr;
    }
    if (!node) {
      node = window()->createImageNode();
      node->setFiltering(QSGTexture::Linear);
    }
    // The node owns the texture it shows; the one before goes here.
    QSGTexture* previous = node->texture();
    node->setOwnsTexture(false);
    node->setTexture(texture);
    node->setOwnsTexture(true);
    delete previous;
    imageDirty_ = false;
  }
  node->setRect(contentRect_);
  node->setSourceRect(sourceRect_);
  return node;
}

}  // namespace QtAV
