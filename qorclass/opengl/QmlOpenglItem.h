#pragma once
// The QML video tile ("QmlOpenglItem" 1.0). QML passes the token of a frame
// waiting in GlobalFramePool; software frames are drawn here by
// GlVideoRenderer into the item's framebuffer, hardware frames go to a
// bound receiver object.
#include <QPointer>
#include <QQuickWindow>
#include <atomic>
#include <QQuickPaintedItem>
#include <memory>
#include <mutex>

#include "qorclass/opengl/GlVideoRenderer.h"

class QScreen;
class HWFrameReceiver;
class VideoSurfaceInterop;

class QmlOpenglItem : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(bool keepAspectRatio READ keepAspectRatio WRITE setKeepAspectRatio NOTIFY sigKeepAspectRatioChanged)
  Q_PROPERTY(double dpi READ dpi NOTIFY ChangeDPI)

 public:
  explicit QmlOpenglItem(QQuickItem* parent = nullptr);
  ~QmlOpenglItem() override;

  bool keepAspectRatio() const { return keepAspectRatio_; }
  void setKeepAspectRatio(bool f);
  double dpi() const { return dpi_; }

  void paint(QPainter* painter) override;

  Q_INVOKABLE int deliverFrame(int rotation, bool mirrored, int frametoken, int width, int height);
  Q_INVOKABLE void clearScreen();
  Q_INVOKABLE void predestroy();
  Q_INVOKABLE void refreshFrame();
  Q_INVOKABLE void bindHWRenderer(QObject* m);
  Q_INVOKABLE int deliverFrameHW(int rotation, bool mirrored, int frameToken);

  // Diagnostics and tests: pictures drawn so far, and whether the renderer
  // is still there.
  int paintedFrames() const { return painted_.load(); }
  bool hasRenderer();

 signals:
  void sigKeepAspectRatioChanged(bool f);
  void frameDelivered();
  void widgetInvalidated();
  void localVideoChanged();
  void ChangeDPI(double dpi);

 public slots:
  void renderFrame();
  void handleWindowChanged(QQuickWindow* win);
  void cleanup();
  void paintfile(QString path);

 protected slots:
  void handleScreenChanged(QScreen* sc);
  void handleScreenLogicalDotsPerInchChanged(double dpi);

 protected:
  void geometryChanged(const QRectF& newGeometry, const QRectF& oldGeometry) override;

 private:
  void checkScale(QScreen* screen);
  // Frees the renderer's GL objects on the render thread of the window.
  void releaseRendererOn(QQuickWindow* win);
  void clearReceiver();

  bool keepAspectRatio_ = false;
  double dpi_ = 1.0;
  std::mutex frameLock_;
  std::unique_ptr<GlVideoRenderer> renderer_;  // under frameLock_; gone after cleanup
  PendingFrame pending_;                        // under frameLock_
  int rotation_ = 0;                            // under frameLock_
  bool mirrored_ = false;                       // under frameLock_
  bool clearRequested_ = false;                 // under frameLock_
  // The bound receiver: a QObject QML may destroy first.
  QPointer<QObject> hwObject_;
  HWFrameReceiver* hwRenderer_ = nullptr;
  std::shared_ptr<VideoSurfaceInterop> lastInterop_;
  std::atomic<int> painted_{0};
  QPointer<QQuickWindow> window_;  // the window the renderer's objects live in
};
