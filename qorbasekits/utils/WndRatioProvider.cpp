#include "qorbasekits/utils/WndRatioProvider.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <cmath>
#include <mutex>

namespace {

constexpr int kRecompute = 2;     // infoFlags: the ratio is to be recomputed
constexpr int kAdjust = 2;        // pendingFlags: the geometry is to follow the ratio
constexpr int kScreenMoved = 4;   // pendingFlags: the window changed screen
constexpr double kEpsilon = 1e-6;

std::mutex g_sourceLock;
std::function<QRect(const QScreen*)> g_source;  // under g_sourceLock

QRect geometryOf(const QScreen* s) {
  if (!s) return QRect();
  std::function<QRect(const QScreen*)> source;
  {
    std::lock_guard<std::mutex> lk(g_sourceLock);
    source = g_source;
  }
  return source ? source(s) : s->geometry();
}

int nearest(double v) { return static_cast<int>(std::round(v)); }
qint64 area(const QRect& r) { return r.isEmpty() ? 0 : static_cast<qint64>(r.width()) * r.height(); }

}  // namespace

WndRatioProvider::WndRatioProvider(QObject* parent) : QObject(parent) {}

WndRatioProvider::~WndRatioProvider() = default;

void WndRatioProvider::setScreenSource(std::function<QRect(const QScreen*)> source) {
  std::lock_guard<std::mutex> lk(g_sourceLock);
  g_source = std::move(source);
}

void WndRatioProvider::setAutoGeoAdjust(bool on) {
  if (autoGeoAdjust_ == on) return;
  autoGeoAdjust_ = on;
  emit autoGeoAdjustChanged();
}

double WndRatioProvider::calcScreenRatio(const QSize& size) {
  if (size.isEmpty()) return 0.0;
  const double w = size.width(), h = size.height();
  return h / w - 0.5625 > kEpsilon ? w / 1920.0 : h / 1080.0;
}

QPoint WndRatioProvider::calcMovePos(const QRect& a, const QRect& b, int direction) {
  const double aw = a.width(), ah = a.height(), bw = b.width(), bh = b.height();
  switch (direction) {
    case 1:
      return QPoint(static_cast<int>(std::ceil(bh * (aw + bw) / (ah + bh)) - aw + 1), 0);
    case 2:
      return QPoint(static_cast<int>(aw - std::ceil(bh * (aw + bw) / (ah + bh)) - 1), 0);
    case 4:
      return QPoint(0, static_cast<int>(std::ceil(bw * (ah + bh) / (aw + bw)) - ah + 1));
    case 8:
      return QPoint(0, static_cast<int>(ah - std::ceil(bw * (ah + bh) / (aw + bw)) - 1));
    default:
      return QPoint(0, 0);
  }
}

void WndRatioProvider::setTargetWindow(QWindow* window) {
  if (window == targetWindow_) return;
  targetWindow_ = window;
  disconnect(windowConn_);
  if (!window) {
    disconnect(screenConn_);
    prevScreen_ = nullptr;
    curScreen_ = nullptr;
    return;
  }
  windowConn_ = connect(window, &QWindow::screenChanged, this, &WndRatioProvider::onScreenChanged);
  onScreenChanged(window->screen());
}

void WndRatioProvider::onScreenChanged(QScreen* screen) {
  if (screen == curScreen_) return;
  disconnect(screenConn_);
  prevScreen_ = curScreen_;
  curScreen_ = screen;
  // Only screens of this application are followed for size changes.
  if (screen && QGuiApplication::screens().contains(screen))
    screenConn_ = connect(screen, &QScreen::geometryChanged, this, &WndRatioProvider::onScreenGeoChanged);
  infoFlags_ = kRecompute;
  pendingFlags_ = kScreenMoved;
  updateScreenRatio();
  if (pendingFlags_ & kAdjust) updateAdjWndGeo();
  pendingFlags_ = 0;
}

void WndRatioProvider::onScreenGeoChanged(const QRect& geo) {
  Q_UNUSED(geo);
  infoFlags_ |= kRecompute;
  updateScreenRatio();
  if (pendingFlags_ & kAdjust) updateAdjWndGeo();
  pendingFlags_ = 0;
}

void WndRatioProvider::refreshWnd() {
  if (targetWindow_) onScreenChanged(targetWindow_->screen());
}

void WndRatioProvider::updateInfo() {
  if (infoFlags_ & kRecompute) updateScreenRatio();
  if (pendingFlags_ & kAdjust) updateAdjWndGeo();
  pendingFlags_ = 0;
}

void WndRatioProvider::updateScreenRatio() {
  // The window's screen as followed here (its current screen).
  const double ratio = targetWindow_ ? calcScreenRatio(geometryOf(curScreen_).size()) : 0.0;
  if (std::fabs(ratio - curRatio_) <= kEpsilon) return;
  prevRatio_ = curRatio_;
  curRatio_ = ratio;
  if (targetWindow_ && targetWindow_->isExposed()) emit initWndRatioChanged(prevRatio_, curRatio_);
  emit screenRatioChanged(prevRatio_, curRatio_);
  pendingFlags_ |= kAdjust;
}

void WndRatioProvider::updateAdjWndGeo() {
  if (!targetWindow_ || prevRatio_ == 0.0) return;
  const double scale = curRatio_ / prevRatio_;
  const QRect g = targetWindow_->geometry();
  QRect newGeo(g.x(), g.y(), nearest(g.width() * scale), nearest(g.height() * scale));
  if (pendingFlags_ & kScreenMoved) {
    if (!curScreen_ || !prevScreen_ || curScreen_ == prevScreen_) return;
    const QRect oldScreen = geometryOf(prevScreen_);
    const QRect newScreen = geometryOf(curScreen_);
    QPoint pos = newGeo.topLeft();
    const QRect partOld = oldScreen.intersected(newGeo);
    const QRect partNew = newScreen.intersected(newGeo);
    if (area(partNew) <= area(partOld)) {
      int direction = 0;
      if (newScreen.x() >= oldScreen.x() + oldScreen.width())
        direction = 1;
      else if (newScreen.x() + newScreen.width() <= oldScreen.x())
        direction = 2;
      else if (newScreen.y() >= oldScreen.y() + oldScreen.height())
        direction = 4;
      else if (newScreen.y() + newScreen.height() <= oldScreen.y())
        direction = 8;
      pos += calcMovePos(partNew, partOld, direction);
    }
    newGeo.moveTopLeft(pos);
  }
  if (autoGeoAdjust_) targetWindow_->setGeometry(newGeo);
  emit adjustedWndGeoChanged(QRectF(newGeo));
}
