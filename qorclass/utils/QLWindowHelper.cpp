#include "qorclass/utils/QLWindowHelper.h"

#include <QEvent>
#include <QGuiApplication>
#include <QRegion>

#include "platform/log4z/log4z.h"

// Xlib last: its macros (None, Bool, Status) would break the Qt headers.
#include <X11/Xlib.h>

namespace {

int handleOf(const QPointer<QWindow>& w) { return w ? static_cast<int>(w->winId()) : -1; }

}  // namespace

QLWindowHelper::QLWindowHelper(QObject* parent) : QObject(parent), supportShadow_(compositorRunning()) {}

bool QLWindowHelper::compositorRunning() {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return false;
  // A connection of our own for one question: Qt's is not ours to use here.
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  const Atom cm = XInternAtom(d, "_NET_WM_CM_S0", False);
  const bool owned = XGetSelectionOwner(d, cm) != 0;
  XCloseDisplay(d);
  return owned;
}

void QLWindowHelper::showMinimized(QWindow* window) {
  if (window) window->showMinimized();
}

void QLWindowHelper::showMinimized(const QString& winObjectName, bool recursive) {
  Q_UNUSED(winObjectName);
  Q_UNUSED(recursive);
}

void QLWindowHelper::setMainClassWin(QWindow* win) { mainClassWin_ = win; }

void QLWindowHelper::setShareScreenWin(QWindow* win) { shareScreenWin_ = win; }

void QLWindowHelper::setMaskEnable(QWindow* win, bool bEnable) {
  if (!win) return;
  win->setMask(bEnable ? QRegion() : QRegion(0, 0, 1, 1));
}

int QLWindowHelper::mainClassWinId() const { return handleOf(mainClassWin_); }

int QLWindowHelper::shareScreenWinId() const { return handleOf(shareScreenWin_); }

bool QLWindowHelper::eventFilter(QObject* watched, QEvent* event) {
  LOGFMTD("[%s] type = %d", "QLWindowHelper::eventFilter", static_cast<int>(event->type()));
  return QObject::eventFilter(watched, event);
}
