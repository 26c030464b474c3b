// The window tools on a real X server (Xvfb): handles, minimising under a
// window manager, the mask seen in a screen grab, and the compositor check.
#include "qorclass/utils/QLWindowHelper.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRasterWindow>
#include <QScreen>

#include "support/qt/qt_wait.h"

// Xlib last (its macros clash with Qt's names).
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

class Solid : public QRasterWindow {
 public:
  explicit Solid(QColor c) : colour_(c) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(QRect(QPoint(0, 0), size()), colour_);
  }

 private:
  QColor colour_;
};

// An Xlib connection of the test's own.
struct XConn {
  XConn() : d(XOpenDisplay(nullptr)) {}
  ~XConn() {
    if (d) XCloseDisplay(d);
  }
  Display* d;
};

// ICCCM WM_STATE of a window: 1 normal, 3 iconic, -1 none.
long wmState(Display* d, unsigned long window) {
  const Atom wmStateAtom = XInternAtom(d, "WM_STATE", False);
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  long state = -1;
  if (XGetWindowProperty(d, window, wmStateAtom, 0, 2, False, wmStateAtom, &type, &format, &n, &after, &data) ==
          0 &&
      data && n >= 1 && format == 32) {
    state = reinterpret_cast<long*>(data)[0];
  }
  if (data) XFree(data);
  return state;
}

bool wmRunning(Display* d) {
  const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  const bool ok = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &n,
                                     &after, &data) == 0 &&
                  n == 1;
  if (data) XFree(data);
  return ok;
}

QImage grabArea(const QRect& r) { return QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage(); }

int countColour(const QImage& img, QColor c) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) n += img.pixelColor(x, y) == c;
  return n;
}

TEST(WindowHelper, HandlesFollowTheWindowsQmlGives) {
  QLWindowHelper helper;
  EXPECT_EQ(helper.mainClassWinId(), -1);
  EXPECT_EQ(helper.shareScreenWinId(), -1);
  auto* main = new Solid(Qt::blue);
  Solid share(Qt::green);
  main->create();
  share.create();
  helper.setMainClassWin(main);
  helper.setShareScreenWin(&share);
  EXPECT_EQ(helper.mainClassWinId(), static_cast<int>(main->winId()));
  EXPECT_EQ(helper.shareScreenWinId(), static_cast<int>(share.winId()));
  EXPECT_NE(helper.mainClassWinId(), helper.shareScreenWinId());
  // A window QML destroyed is forgotten.
  delete main;
  EXPECT_EQ(helper.mainClassWinId(), -1);
  helper.setShareScreenWin(nullptr);
  EXPECT_EQ(helper.shareScreenWinId(), -1);
  helper.showMinimized(nullptr);
  helper.setMaskEnable(nullptr, false);
  helper.showMinimized(QStringLiteral("classWindow"));
}

TEST(WindowHelper, MaskLeavesOnlyTheTopLeftPixelOnScreen) {
  QLWindowHelper helper;
  const QColor red(255, 0, 0);
  Solid win(red);
  win.setGeometry(200, 150, 120, 90);
  win.show();
  ASSERT_TRUE(qortest::waitFor([&] { return win.isExposed(); }));
  const QRect area = win.geometry();
  QImage shot;
  ASSERT_TRUE(qortest::waitFor([&] {
    shot = grabArea(area);
    return countColour(shot, red) == area.width() * area.height();
  })) << "the whole window shows first";

  helper.setMaskEnable(&win, false);
  ASSERT_TRUE(qortest::waitFor([&] {
    shot = grabArea(area);
    return countColour(shot, red) == 1;
  })) << countColour(shot, red);
  EXPECT_EQ(shot.pixelColor(0, 0), red);
  EXPECT_TRUE(win.isVisible()) << "masked, not closed";
  QDir().mkpath(qortest::artifactsDir());
  shot.save(qortest::artifactsDir() + "/window_masked.png");

  helper.setMaskEnable(&win, true);
  ASSERT_TRUE(qortest::waitFor([&] {
    shot = grabArea(area);
    return countColour(shot, red) == area.width() * area.height();
  })) << countColour(shot, red);
  shot.save(qortest::artifactsDir() + "/window_unmasked.png");
}

TEST(WindowHelper, MinimisedWindowIsIconicUnderAWindowManager) {
  XConn x;
  ASSERT_NE(x.d, nullptr);
  QProcess wm;
  wm.start("openbox", {"--sm-disable"});
  ASSERT_TRUE(wm.waitForStarted(10000));
  ASSERT_TRUE(qortest::waitFor([&] { return wmRunning(x.d); }, 20000));
  // The manager announces itself before it handles map requests; a probe
  // it has managed shows that it does (a move nudges a request it left
  // waiting).
  const Window probe = XCreateSimpleWindow(x.d, DefaultRootWindow(x.d), 0, 0, 16, 16, 0, 0, 0);
  XMapRaised(x.d, probe);
  XSync(x.d, False);
  ASSERT_TRUE(qortest::waitFor(
      [&] {
        XMoveWindow(x.d, probe, 0, 0);
        XSync(x.d, False);
        return wmState(x.d, probe) == 1;
      },
      20000));
  XDestroyWindow(x.d, probe);
  XSync(x.d, False);

  QLWindowHelper helper;
  Solid win(Qt::yellow);
  win.setGeometry(50, 50, 100, 80);
  win.show();
  ASSERT_TRUE(qortest::waitFor([&] { return win.isExposed() && wmState(x.d, win.winId()) == 1; }, 20000))
      << wmState(x.d, win.winId());
  helper.setMainClassWin(&win);
  helper.showMinimized(&win);
  EXPECT_TRUE(qortest::waitFor([&] { return wmState(x.d, win.winId()) == 3; }, 20000))
      << wmState(x.d, win.winId());

  win.close();
  wm.terminate();
  wm.waitForFinished(10000);
  XDeleteProperty(x.d, DefaultRootWindow(x.d), XInternAtom(x.d, "_NET_SUPPORTING_WM_CHECK", False));
  XSync(x.d, False);
}

TEST(WindowHelper, ShadowsOnlyWithACompositingManager) {
  EXPECT_FALSE(QLWindowHelper().paltformIsSupportShadow());
  // Claim the compositing manager's selection the way one does.
  XConn x;
  ASSERT_NE(x.d, nullptr);
  const Window owner = XCreateSimpleWindow(x.d, DefaultRootWindow(x.d), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(x.d, XInternAtom(x.d, "_NET_WM_CM_S0", False), owner, CurrentTime);
  XSync(x.d, False);
  EXPECT_TRUE(QLWindowHelper().paltformIsSupportShadow());
  XDestroyWindow(x.d, owner);
  XSync(x.d, False);
  EXPECT_FALSE(QLWindowHelper().paltformIsSupportShadow()) << "the selection goes with its window";
}

}  // namespace
