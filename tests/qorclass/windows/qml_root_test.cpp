// The program's QML root opens as a real window on the X server.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include "support/qt/qt_wait.h"

TEST(QmlRoot, OpensAWindowThatIsPaintedAndKeepsAScreenshot) {
  QQmlApplicationEngine engine;
  engine.load(QUrl(QStringLiteral("qrc:/main.qml")));
  ASSERT_EQ(engine.rootObjects().size(), 1);
  auto* win = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
  ASSERT_NE(win, nullptr);
  ASSERT_TRUE(qortest::waitFor([&] { return win->isExposed(); }));
  EXPECT_NE(win->winId(), 0u);
  QImage shot;
  ASSERT_TRUE(qortest::waitFor([&] {
    shot = win->grabWindow();
    return !shot.isNull() && shot.pixelColor(2, 2) == QColor("#1f6feb");
  }));
  QDir().mkpath(qortest::artifactsDir());
  EXPECT_TRUE(shot.save(qortest::artifactsDir() + "/qml_root.png"));
}
