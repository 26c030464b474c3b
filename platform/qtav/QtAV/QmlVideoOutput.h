#pragma once
// The QML video output ("VideoOutput2" in QML): shows the pictures of the
// media player set as its `source`, each as the player's clock reaches it,
// fitted to the item by `fillMode`. The player's picture is shared, not
// copied, up to its upload into the item's texture on the render thread.
// Without a picture (before the first, after a stop, a file without
// pictures) it draws nothing, so what lies under it shows.
#include <QImage>
#include <QPointer>
#include <QQuickItem>

namespace QtAV {

class QmlAVPlayer;

class QmlVideoOutput : public QQuickItem {
  Q_OBJECT
  Q_PROPERTY(QObject* source READ source WRITE setSource NOTIFY sourceChanged)
  Q_PROPERTY(FillMode fillMode READ fillMode WRITE setFillMode NOTIFY fillModeChanged)
  Q_PROPERTY(QRectF contentRect READ contentRect NOTIFY contentRectChanged)

 public:
  enum FillMode { Stretch = 0, PreserveAspectFit = 1, PreserveAspectCrop = 2 };
  Q_ENUM(FillMode)

  explicit QmlVideoOutput(QQuickItem* parent = nullptr);

  QObject* source() const;
  void setSource(QObject* source);
  FillMode fillMode() const { return fillMode_; }
  void setFillMode(FillMode mode);
  // Where the picture is drawn, in the item's coordinates (empty without
  // one).
  QRectF contentRect() const { return contentRect_; }

 signals:
  void sourceChanged();
  void fillModeChanged();
  void contentRectChanged();

 protected:
  QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;
  void geometryChanged(const QRectF& newGeometry, const QRectF& oldGeometry) override;

 private:
  void takeFrame();
  void relayout();

  QPointer<QmlAVPlayer> player_;
  FillMode fillMode_ = PreserveAspectFit;
  // GUI thread; read on the render thread while the GUI thread waits.
  QImage image_;
  bool imageDirty_ = false;
  QRectF contentRect_;
  QRectF sourceRect_;  // the part of the picture drawn (crop)
};

}  // namespace QtAV
