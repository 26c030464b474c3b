// The board area of the class window on a real window (Xvfb): a page image
// stored for a board shows in its page's place once the canvas names the
// page, and a scroll moves the pages. The screenshot is kept.
#include <gtest/gtest.h>

#include <QDir>
#include <QPainter>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>

#include "HXKit.h"
#include "canvas_support.h"
#include "qorclass/account/QLAccount.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "qorclass/whiteboard/WbViewImgProvider.h"
#include "qorclass/whiteboard/items/alpainteditem.h"
#include "support/qt/qt_wait.h"
// After the Qt headers (Xlib macros).
#include "support/qt/x_screen.h"

namespace {

bool windowNear(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24 &&
         std::abs(a.blue() - b.blue()) < 24;
}

TEST(CanvasWindow, AStoredPageShowsInItsPlace) {
  QLCallMgr::destroyInstance();
  QLCallMgr::setKitFactory([] { return std::unique_ptr<HXKit>(); });
  QLAccount::instance()->setUid(6001);
  canvastest::ClassDouble cls;
  ALPaintedItem::registerQmlType();

  QQuickView view;
  view.setColor(Qt::white);
  view.setInitialProperties({{"wbid", 3}, {"pageCount", 3}, {"pageRatio", 1.0}});
  view.setResizeMode(QQuickView::SizeRootObjectToView);
  view.setSource(QUrl::fromLocalFile(QStringLiteral(QORLEN_QML_DIR "/whiteboard/QLPaintBoard.qml")));
  ASSERT_EQ(view.status(), QQuickView::Ready);
  view.resize(300, 700);
  view.setPosition(0, 0);
  view.show();
  ASSERT_TRUE(qortest::waitFor([&] { return view.isExposed(); }));
  auto* canvas = view.rootObject()->findChild<ALPaintedItem*>("boardCanvas");
  ASSERT_NE(canvas, nullptr);
  ASSERT_TRUE(qortest::waitFor([&] { return canvas->width() == 300; }));
  EXPECT_EQ(canvas->wbid(), 3);

  // Page 1 of board 3: green with a blue square at (100, 50) .. (150, 100).
  QImage page(300, 300, QImage::Format_RGBA8888);
  page.fill(QColor("#2e9d3c"));
  {
    QPainter p(&page);
    p.fillRect(QRect(100, 50, 50, 50), QColor("#1e63d6"));
  }
  canvas->imageProvider()->setPageImage(3, 1, page);
  emit canvas->imageChanged(1);

  // Page 1 sits below page 0 (300 pixels high); pages 0 and 2 hold nothing.
  const QPoint green(20, 320), blue(125, 375), empty(20, 20);
  QImage shot;
  ASSERT_TRUE(qortest::waitFor([&] {
    shot = qortest::grabXScreen();
    return !shot.isNull() && windowNear(shot.pixelColor(green), QColor("#2e9d3c")) &&
           windowNear(shot.pixelColor(blue), QColor("#1e63d6"));
  })) << shot.pixelColor(green).name().toStdString() << " " << shot.pixelColor(blue).name().toStdString();
  EXPECT_TRUE(windowNear(shot.pixelColor(empty), Qt::white));
  EXPECT_TRUE(windowNear(shot.pixelColor(20, 620), Qt::white));
  QDir().mkpath(qortest::artifactsDir());
  EXPECT_TRUE(shot.copy(0, 0, 300, 700).save(qortest::artifactsDir() + "/canvas_page_image.png"));

  // A scroll moves page 1 up by as much, and stops at the last page's end
  // (900 - 700 pixels).
  QMetaObject::invokeMethod(view.rootObject(), "scrollBy", Q_ARG(QVariant, 150.0));
  EXPECT_EQ(canvas->curContentY(), 150);
  ASSERT_TRUE(qortest::waitFor([&] {
    shot = qortest::grabXScreen();
    return windowNear(shot.pixelColor(blue - QPoint(0, 150)), QColor("#1e63d6"));
  }));
  QMetaObject::invokeMethod(view.rootObject(), "scrollBy", Q_ARG(QVariant, 500.0));
  EXPECT_EQ(canvas->curContentY(), 200);

  view.close();
  QLCallMgr::destroyInstance();
  QLCallMgr::setKitFactory(nullptr);
}

}  // namespace
