#pragma once
// The QML face of WndRatioProvider ("RatioProvider"): placed in a window,
// it binds a provider to that window and passes its signals on.
#include <QQuickItem>

#include "qorbasekits/QorBaseKitsGlobal.h"
#include "qorbasekits/utils/WndRatioProvider.h"

class QORBASEKITS_EXPORT QuickRatioProvider : public QQuickItem {
  Q_OBJECT
  Q_PROPERTY(double screenRatio READ screenRatio NOTIFY screenRatioChanged)
  Q_PROPERTY(bool autoGeoAdjust READ autoGeoAdjust WRITE setAutoGeoAdjust NOTIFY autoGeoAdjustChanged)

 public:
  explicit QuickRatioProvider(QQuickItem* parent = nullptr);

  double screenRatio() const { return provider_->screenRatio(); }
  bool autoGeoAdjust() const { return provider_->autoGeoAdjust(); }
  void setAutoGeoAdjust(bool on) { provider_->setAutoGeoAdjust(on); }
  Q_INVOKABLE double initWndRatio() const { return provider_->initWndRatio(); }
  WndRatioProvider* provider() const { return provider_; }

 signals:
  void screenRatioChanged(double prevRatio, double curRatio);
  void initWndRatioChanged(double prevRatio, double curRatio);
  void autoGeoAdjustChanged();
  void adjustedWndGeoChanged(const QRectF& geo);

 private slots:
  void onWindowChanged(QQuickWindow* window);

 private:
  WndRatioProvider* provider_;  // child
};
