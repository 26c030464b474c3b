#include "qorbasekits/utils/QuickRatioProvider.h"

#include <QQuickWindow>

QuickRatioProvider::QuickRatioProvider(QQuickItem* parent)
    : QQuickItem(parent), provider_(new WndRatioProvider(this)) {
  connect(provider_, &WndRatioProvider::screenRatioChanged, this, &QuickRatioProvider::screenRatioChanged);
  connect(provider_, &WndRatioProvider::initWndRatioChanged, this, &QuickRatioProvider::initWndRatioChanged);
  connect(provider_, &WndRatioProvider::autoGeoAdjustChanged, this, &QuickRatioProvider::autoGeoAdjustChanged);
  connect(provider_, &WndRatioProvider::adjustedWndGeoChanged, this, &QuickRatioProvider::adjustedWndGeoChanged);
  provider_->setTargetWindow(window());
  connect(this, &QQuickItem::windowChanged, this, &QuickRatioProvider::onWindowChanged);
}

void QuickRatioProvider::onWindowChanged(QQuickWindow* window) { provider_->setTargetWindow(window); }
