// The class window's CPU figure: the machine's load as the library reads it
// (a fake /proc/stat through its root seam, on a frozen clock), refreshed by
// the device manager on a thread standing for the background ticker, shown
// as "<n>%" on the real window on Xvfb. Pixels from the window's screenshot;
// the PNG is kept.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QTemporaryDir>
#include <thread>

#include "qorclass/QLAppController.h"
#include "qorclass/api/api_test_support.h"
#include "qorclass/classmanagecontrol/QLClassManCtlController.h"
#include "qorclass/classmanagecontrol/QLClassroomSession.h"
#include "qorclass/classmanagecontrol/classroomauth/QLClassAuth.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "qorclass/opengl/QmlOpenglItem.h"
#include "qorclass/schedule/QLClassScheduleMgr.h"
#include "qorclass/settings/QLBrandConfig.h"
#include "qorclass/settings/QLSettings.h"
#include "qorclass/utils/DeviceManager.h"
#include "qorclass/utils/QmlObjectListModel.h"
#include "qorclass/utils/notifies/QLClassInnerNotifies.h"
#include "qorclass/classwnd/class_window_types.h"
#include "support/call_manager_fake.h"
#include "support/clock_seam.h"
#include "support/fake_fs_root.h"
#include "support/qt/qt_wait.h"
#include "zrmsdwan/platform/ZRMDeviceInfo.h"

namespace clswndcpu {

QQuickItem* findItem(QObject* o, const QString& name, QSet<QObject*>& seen) {
  if (!o || seen.contains(o)) return nullptr;
  seen.insert(o);
  if (auto* item = qobject_cast<QQuickItem*>(o)) {
    if (item->objectName() == name) return item;
    for (QQuickItem* c : item->childItems())
      if (QQuickItem* hit = findItem(c, name, seen)) return hit;
  }
  if (auto* w = qobject_cast<QQuickWindow*>(o))
    if (QQuickItem* hit = findItem(w->contentItem(), name, seen)) return hit;
  for (QObject* c : o->children())
    if (QQuickItem* hit = findItem(c, name, seen)) return hit;
  return nullptr;
}
QQuickItem* findItem(QObject* root, const char* name) {
  QSet<QObject*> seen;
  return findItem(root, QString::fromLatin1(name), seen);
}

// The box's pixels: how many are near white (the figure's strokes) and the
// box's own colour at its corner.
struct BoxPixels {
  int light = 0;
  QColor corner;
  QImage crop;
};
BoxPixels boxPixels(const QImage& shot, QQuickItem* box) {
  const QRect r = box->mapRectToScene(QRectF(0, 0, box->width(), box->height())).toRect();
  BoxPixels p;
  p.crop = shot.copy(r);
  p.corner = shot.pixelColor(r.left() + 4, r.top() + r.height() / 2);
  for (int y = 0; y < p.crop.height(); ++y)
    for (int x = 0; x < p.crop.width(); ++x)
      if (qGray(p.crop.pixel(x, y)) > 200) ++p.light;
  return p;
}

// The ticker calls the manager on its own thread; the figure reaches the
// window through the notify signal, queued to the GUI thread.
void tickOnAnotherThread(DeviceManager* devices) {
  std::thread ticker([devices] { devices->checkCpuUsage(); });
  ticker.join();
}

}  // namespace clswndcpu

TEST(ClassWindowCpu, ShowsTheMachinesLoadAsWholePercentFromTheTicker) {
  using namespace clswndcpu;
  apitest::freshCase();
  QLCallMgr::destroyInstance();
  auto cm = std::make_shared<hxtest::RecordingCallManager>();
  QLCallMgr::setKitFactory([cm] { return std::unique_ptr<HXKit>(new hxtest::RecordingKit(cm)); });
  apitest::server().script("POST", apitest::kClientReport, apitest::ok());
  classwndtest::registerClassWindowTypes();

  hxtest::ScopedTestClock clock(hxtest::ScopedTestClock::Frozen);
  hxtest::FakeFsRoot proc;
  // busy = user+nice+system+irq+softirq+steal, idle = idle+iowait: 20 %
  // since boot.
  ASSERT_TRUE(proc.write("/proc/stat", "cpu  100 0 100 700 100 0 0 0 0 0\n"));
  classwndtest::OwnDeviceManager owner;
  DeviceManager* devices = DeviceManager::instance();
  auto app = classwndtest::makeAppController();

  QQmlApplicationEngine engine;
  auto* win = classwndtest::loadWindow(engine, app.get(), "QLMainClassWnd.qml");
  ASSERT_NE(win, nullptr);
  win->setGeometry(0, 0, 1280, 760);
  win->show();
  ASSERT_TRUE(qortest::waitFor([&] { return win->isExposed(); }));
  QQuickItem* box = findItem(win, "cpuUsageBox");
  QQuickItem* text = findItem(win, "cpuUsageText");
  ASSERT_NE(box, nullptr);
  ASSERT_NE(text, nullptr);
  ASSERT_TRUE(box->isVisible());
  // Nothing measured yet.
  EXPECT_EQ(text->property("text").toString(), "0%");

  // First tick: the average since boot.
  tickOnAnotherThread(devices);
  ASSERT_TRUE(qortest::waitFor([&] { return text->property("text").toString() == "20%"; }))
      << text->property("text").toString().toStdString();
  BoxPixels at20;
  ASSERT_TRUE(qortest::waitFor([&] { return (at20 = boxPixels(win->grabWindow(), box)).light > 20; }));

  // A second later: 600 busy of 800 jiffies.
  ASSERT_TRUE(proc.write("/proc/stat", "cpu  400 0 400 800 200 0 0 0 0 0\n"));
  clock.advance(1001);
  tickOnAnotherThread(devices);
  ASSERT_TRUE(qortest::waitFor([&] { return text->property("text").toString() == "75%"; }))
      << text->property("text").toString().toStdString();
  QImage shot;
  BoxPixels at75;
  ASSERT_TRUE(qortest::waitFor([&] {
    shot = win->grabWindow();
    at75 = boxPixels(shot, box);
    return at75.light > 20 && at75.crop != at20.crop;
  }));
  QDir().mkpath(qortest::artifactsDir());
  shot.save(qortest::artifactsDir() + "/class_window_cpu_usage.png");
  // The box's dark ground behind white strokes, on the window's red.
  EXPECT_LT(qGray(at75.corner.rgb()), 80);
  EXPECT_LT(std::abs(at75.corner.red() - 0x26), 16);
  EXPECT_LT(std::abs(at75.corner.blue() - 0x38), 16);

  // Within the library's cache age a tick changes nothing.
  ASSERT_TRUE(proc.write("/proc/stat", "cpu  900 0 900 800 200 0 0 0 0 0\n"));
  clock.advance(300);
  tickOnAnotherThread(devices);
  QCoreApplication::processEvents();
  EXPECT_EQ(text->property("text").toString(), "75%");
  EXPECT_EQ(devices->totalCpuUsage(), 75.f);
}
