// The "RatioProvider" QML item in a real window on a 2560 x 1440 X screen.
#include "qorbasekits/utils/QuickRatioProvider.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <memory>
#include <vector>

#include "support/qt/qt_wait.h"

namespace {

TEST(RatioItem, BindsToItsWindowOnTheXScreen) {
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  ASSERT_EQ(screen->geometry().size(), QSize(2560, 1440)) << "the program runs on a 2560x1440 Xvfb screen";
  qmlRegisterType<QuickRatioProvider>("WindowTool", 1, 0, "RatioProvider");
  QQmlEngine engine;
  QQmlComponent comp(&engine);
  comp.setData(R"(import QtQuick 2.12
import QtQuick.Window 2.12
import WindowTool 1.0
Window {
  x: 100; y: 80; width: 640; height: 360
  property var changes: []
  property var exposedChanges: []
  RatioProvider {
    objectName: "ratio"
    onScreenRatioChanged: changes.push([prevRatio, curRatio])
    onInitWndRatioChanged: exposedChanges.push([prevRatio, curRatio])
  }
})",
               QUrl("qrc:/ratio.qml"));
  std::unique_ptr<QObject> obj(comp.create());
  ASSERT_TRUE(obj) << comp.errorString().toStdString();
  auto* window = qobject_cast<QQuickWindow*>(obj.get());
  ASSERT_NE(window, nullptr);
  auto* item = window->findChild<QuickRatioProvider*>("ratio");
  ASSERT_NE(item, nullptr);
  // Bound when the item entered its window.
  const QVariantList changes = obj->property("changes").toList();
  ASSERT_EQ(changes.size(), 1);
  EXPECT_DOUBLE_EQ(changes[0].toList()[0].toDouble(), 1.0);
  EXPECT_NEAR(changes[0].toList()[1].toDouble(), 1.3333, 1e-4);
  EXPECT_NEAR(item->screenRatio(), 1.3333, 1e-4);
  EXPECT_NEAR(item->initWndRatio(), 1.3333, 1e-4);
  window->show();
  ASSERT_TRUE(qortest::waitFor([&] { return window->isExposed(); }));
  qortest::drainEvents();
  // The geometry is the window's own.
  EXPECT_EQ(window->size(), QSize(640, 360));
  // autoGeoAdjust passes through.
  EXPECT_TRUE(item->autoGeoAdjust());
  item->setProperty("autoGeoAdjust", false);
  EXPECT_FALSE(item->provider()->autoGeoAdjust());
}

}  // namespace
