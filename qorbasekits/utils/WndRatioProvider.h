#pragma once
// Keeps a top-level window scaled to its screen. The windows are designed
// for 1920 x 1080; the ratio of the window's screen against that is
// reported whenever it changes, and when the window changes screen or its
// screen changes size the window is resized by the change (and, on a move
// to another screen, shifted so that it really lands there).
#include <QMetaObject>
#include <QObject>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <functional>

#include "qorbasekits/QorBaseKitsGlobal.h"

class QScreen;
class QWindow;

class QORBASEKITS_EXPORT WndRatioProvider : public QObject {
  Q_OBJECT
 public:
  explicit WndRatioProvider(QObject* parent = nullptr);
  ~WndRatioProvider() override;

  double screenRatio() const { return curRatio_; }
  double initWndRatio() const { return curRatio_; }
  bool autoGeoAdjust() const { return autoGeoAdjust_; }
  void setAutoGeoAdjust(bool on);
  QWindow* targetWindow() const { return targetWindow_; }
  void setTargetWindow(QWindow* window);

  // The ratio of a screen of that size (device-independent pixels) against
  // 1920 x 1080; 0 for no screen.
  static double calcScreenRatio(const QSize& size);
  // How far a window must move so that just over half of it lies on the
  // new screen; a: its part on the new screen, b: on the old one;
  // direction 1 right, 2 left, 4 below, 8 above.
  static QPoint calcMovePos(const QRect& a, const QRect& b, int direction);

  // Test seam: a screen's geometry in virtual-desktop coordinates
  // (nullptr: QScreen::geometry).
  static void setScreenSource(std::function<QRect(const QScreen*)> source);

 signals:
  void screenRatioChanged(double prevRatio, double curRatio);
  void initWndRatioChanged(double prevRatio, double curRatio);
  void autoGeoAdjustChanged();
  void adjustedWndGeoChanged(const QRectF& geo);

 private slots:
  void onScreenChanged(QScreen* screen);
  void onScreenGeoChanged(const QRect& geo);

 private:
  void updateScreenRatio();
  void updateAdjWndGeo();
  void refreshWnd();
  void updateInfo();

  QWindow* targetWindow_ = nullptr;  // borrowed
  bool autoGeoAdjust_ = true;
  int infoFlags_ = 0;
  int pendingFlags_ = 0;
  double prevRatio_ = 1.0;
  double curRatio_ = 1.0;
  QScreen* prevScreen_ = nullptr;
  QScreen* curScreen_ = nullptr;
  QMetaObject::Connection windowConn_;
  QMetaObject::Connection screenConn_;
};
