// Screen-ratio providers: the ratio of a screen size, the move offsets, and
// screen changes through an injected screen source.
#include "qorbasekits/utils/WndRatioProvider.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QWindow>
#include <map>

#include "support/qt/qt_wait.h"

namespace {

TEST(ScreenRatio, OfScreenSizes) {
  struct Case {
    int w, h;
    double ratio;
  };
  const Case cases[] = {{1920, 1080, 1.0},    {2560, 1440, 1.3333}, {1920, 1200, 1.0},
                        {1366, 768, 0.7111},  {3440, 1440, 1.3333}, {0, 0, 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    EXPECT_NEAR(WndRatioProvider::calcScreenRatio(QSize(c.w, c.h)), c.ratio, 1e-4);
  }
}

TEST(ScreenRatio, MoveOffsets) {
  // Two parts of equal height: just over half of a 750 px wide window goes
  // to the new screen.
  const QRect onNew(2560, 100, 190, 450), onOld(2000, 100, 560, 450);
  struct Case {
    int direction;
    QPoint offset;
  };
  const Case cases[] = {
      {1, QPoint(186, 0)},   // ceil(450 * 750 / 900) - 190 + 1
      {2, QPoint(-186, 0)},  // 190 - 375 - 1
      {0, QPoint(0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.direction);
    EXPECT_EQ(WndRatioProvider::calcMovePos(onNew, onOld, c.direction), c.offset);
  }
  // Vertically: a 600 px high window, 100 px on the lower screen.
  const QRect below(0, 1080, 800, 100), above(0, 580, 800, 500);
  EXPECT_EQ(WndRatioProvider::calcMovePos(below, above, 4), QPoint(0, 201));  // ceil(800*600/1600) - 100 + 1
  EXPECT_EQ(WndRatioProvider::calcMovePos(below, above, 8), QPoint(0, -201));
}

// Screens of the test: the real offscreen screen, and a second one that
// exists only in the screen source.
class ScreenSource : public ::testing::Test {
 protected:
  void SetUp() override {
    real_ = QGuiApplication::primaryScreen();
    ASSERT_NE(real_, nullptr);
    geo_[real_] = QRect(0, 0, 2560, 1440);
    geo_[other()] = QRect(2560, 0, 1920, 1080);
    WndRatioProvider::setScreenSource([this](const QScreen* s) { return geo_.count(s) ? geo_.at(s) : QRect(); });
    window_.setGeometry(2000, 100, 1000, 600);
  }
  void TearDown() override { WndRatioProvider::setScreenSource(nullptr); }
  // A key the provider never dereferences: it is no screen of the
  // application.
  QScreen* other() { return reinterpret_cast<QScreen*>(&otherKey_); }
  static void screenChanged(WndRatioProvider& p, QScreen* s) {
    ASSERT_TRUE(QMetaObject::invokeMethod(&p, "onScreenChanged", Q_ARG(QScreen*, s)));
  }
  static void screenResized(WndRatioProvider& p) {
    ASSERT_TRUE(QMetaObject::invokeMethod(&p, "onScreenGeoChanged", Q_ARG(QRect, QRect())));
  }

  QScreen* real_ = nullptr;
  int otherKey_ = 0;
  std::map<const QScreen*, QRect> geo_;
  QWindow window_;
};

TEST_F(ScreenSource, BindingReportsTheRatioAndLeavesTheWindow) {
  WndRatioProvider p;
  QSignalSpy ratio(&p, &WndRatioProvider::screenRatioChanged);
  QSignalSpy geo(&p, &WndRatioProvider::adjustedWndGeoChanged);
  p.setTargetWindow(&window_);
  ASSERT_EQ(ratio.size(), 1);
  EXPECT_DOUBLE_EQ(ratio.at(0).at(0).toDouble(), 1.0);
  EXPECT_NEAR(ratio.at(0).at(1).toDouble(), 1.3333, 1e-4);
  EXPECT_EQ(geo.size(), 0);
  EXPECT_EQ(window_.geometry(), QRect(2000, 100, 1000, 600));
  // Binding again to the same window does nothing.
  p.setTargetWindow(&window_);
  EXPECT_EQ(ratio.size(), 1);
}

TEST_F(ScreenSource, ScreenSizeChangesScaleTheWindowInPlace) {
  for (bool autoAdjust : {true, false}) {
    SCOPED_TRACE(autoAdjust);
    geo_[real_] = QRect(0, 0, 2560, 1440);
    window_.setGeometry(200, 100, 1000, 600);
    WndRatioProvider p;
    p.setAutoGeoAdjust(autoAdjust);
    p.setTargetWindow(&window_);
    QSignalSpy ratio(&p, &WndRatioProvider::screenRatioChanged);
    QSignalSpy geo(&p, &WndRatioProvider::adjustedWndGeoChanged);
    geo_[real_] = QRect(0, 0, 1920, 1080);
    screenResized(p);
    ASSERT_EQ(ratio.size(), 1);
    EXPECT_NEAR(ratio.at(0).at(0).toDouble(), 1.3333, 1e-4);
    EXPECT_DOUBLE_EQ(ratio.at(0).at(1).toDouble(), 1.0);
    ASSERT_EQ(geo.size(), 1);
    EXPECT_EQ(geo.at(0).at(0).toRectF(), QRectF(200, 100, 750, 450));
    EXPECT_EQ(window_.geometry(), autoAdjust ? QRect(200, 100, 750, 450) : QRect(200, 100, 1000, 600));
    // A change below 1e-6 does nothing.
    geo_[real_] = QRect(0, 0, 1920, 1080);
    screenResized(p);
    EXPECT_EQ(ratio.size(), 1);
    EXPECT_EQ(geo.size(), 1);
  }
}

TEST_F(ScreenSource, MoveToARightHandScreen) {
  WndRatioProvider p;
  p.setAutoGeoAdjust(false);  // the window stays on the real screen
  p.setTargetWindow(&window_);
  QSignalSpy ratio(&p, &WndRatioProvider::screenRatioChanged);
  QSignalSpy geo(&p, &WndRatioProvider::adjustedWndGeoChanged);
  screenChanged(p, other());
  ASSERT_EQ(ratio.size(), 1);
  EXPECT_DOUBLE_EQ(ratio.at(0).at(1).toDouble(), 1.0);
  ASSERT_EQ(geo.size(), 1);
  // 1000 x 600 at x 2000 scales to 750 x 450; 376 px (ceil(375) + 1) land on
  // the right-hand screen.
  const QRectF g = geo.at(0).at(0).toRectF();
  EXPECT_EQ(g, QRectF(2186, 100, 750, 450));
  EXPECT_EQ(g.x() + g.width() - 2560, 376);
  // Back to the left-hand screen with the larger part still on the right:
  // 1000 x 600 again, shifted left until 501 px (ceil(500) + 1) are on it.
  geo.clear();
  window_.setGeometry(2200, 100, 750, 450);
  screenChanged(p, real_);
  ASSERT_EQ(geo.size(), 1);
  const QRectF back = geo.at(0).at(0).toRectF();
  EXPECT_EQ(back, QRectF(2059, 100, 1000, 600));
  EXPECT_EQ(2560 - back.x(), 501);
  // Mostly on the new screen already: no shift.
  geo.clear();
  window_.setGeometry(2700, 100, 1000, 600);
  screenChanged(p, other());
  ASSERT_EQ(geo.size(), 1);
  EXPECT_EQ(geo.at(0).at(0).toRectF().topLeft(), QPointF(2700, 100));
  // Unbinding forgets the screens but keeps the ratio.
  p.setTargetWindow(nullptr);
  EXPECT_DOUBLE_EQ(p.screenRatio(), 1.0);
}

}  // namespace
