// The device tests of the settings window on a real window (Xvfb) over the
// real media library, in a video call on loopback relays and outside a
// call (as from the home window): the settings
// button opens the window, its camera tab's preview shows FFmpeg's colour
// bars (mirrored, as a person sees themself), and its microphone tab's
// meter lights up with a tone the private PulseAudio server plays; closing
// the window takes the page with it. Pixels are read from the X server's
// screen; the screenshots are kept.
// The call fixtures name members "signals": they come before Qt's headers.
// clang-format off
#include "support/facade_call.h"
#include "support/lavfi_camera.h"
// clang-format on

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QJSValue>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QPointer>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "HXKit.h"
#include "qorbasekits/cache/QLCache.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "qorclass/own_facade.h"
#include "qorclass/opengl/QmlOpenglItem.h"
#include "qorclass/opengl/gl_test_util.h"
#include "qorclass/settings/QLSettings.h"
#include "qorclass/utils/DeviceManager.h"
#include "support/pulse_fixture.h"
#include "support/qt/qt_wait.h"
#include "support/qt/x_screen.h"

namespace {

// Waits for the device previews: a test camera's frames come slowly on a
// machine running sanitizer builds several to a core (3 frames in 30 s seen).
constexpr int kPageWaitMs = 90000;

// A list the page holds in a JavaScript property.
QStringList pageList(QQuickItem* page, const char* name) {
  QVariant v = page->property(name);
  if (v.userType() == qMetaTypeId<QJSValue>()) v = v.value<QJSValue>().toVariant();
  return v.toStringList();
}

// A meter cell that is lit shows the theme's success colour.
bool cellLit(QRgb pixel) { return QColor(pixel) == QColor("#2f9e44"); }

// The seven bars of the top two thirds, left to right as the camera sends
// them, at 75 %: grey, yellow, cyan, green, magenta, red, blue.
const char* const kBars[7] = {"111", "110", "011", "010", "101", "100", "001"};

// Which bars the preview area of the screenshot shows wrongly (mirrored:
// the camera's first bar is on the right), empty when all are right.
std::string wrongBars(const QImage& shot, const QRect& preview) {
  std::string wrong;
  for (int i = 0; i < 7; ++i) {
    const int x = preview.x() + static_cast<int>((6 - i + 0.5) * preview.width() / 7);
    const QRgb p = shot.pixel(x, preview.y() + preview.height() / 4);
    const int c[3] = {qRed(p), qGreen(p), qBlue(p)};
    for (int k = 0; k < 3; ++k) {
      const bool ok = kBars[i][k] == '1' ? c[k] > 120 : c[k] < 80;
      if (!ok) {
        wrong += std::to_string(i);
        break;
      }
    }
  }
  return wrong;
}

// An item by object name among the visual children.
QQuickItem* pageItemNamed(QQuickItem* from, const QString& name) {
  if (!from) return nullptr;
  if (from->objectName() == name) return from;
  for (QQuickItem* c : from->childItems())
    if (QQuickItem* hit = pageItemNamed(c, name)) return hit;
  return nullptr;
}

// A click in the middle of an item of a window.
void pageClick(QQuickWindow* w, QQuickItem* item) {
  const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, at.toPoint());
}

// In a video call, and outside one (the settings window of the home
// window), where the video engine has no call to hand its frames to; and
// in a running class, where the tests share the class's devices.
enum class Where { InACall, InARunningClass, OutsideACall };
class DeviceTestPage : public ::testing::TestWithParam<Where> {};

TEST_P(DeviceTestPage, TheSettingsWindowsTabsShowTheCameraAndTheMeterRisesWithTheTone) {
  const bool inCall = GetParam() != Where::OutsideACall;
  if (!hxtest::PrivatePulseServer::binaryAvailable()) GTEST_SKIP() << "pulseaudio binary missing";
  hxtest::PrivatePulseServer pulse;
  std::string why;
  ASSERT_TRUE(pulse.start(&why)) << why;
  // What the sink plays its monitor hears; as the default source it is the
  // default microphone.
  hxtest::SinkTone tone(pulse, 440);
  ASSERT_EQ(pulse.pactl("set-default-source hxtest_null.monitor"), 0);
  hxtest::LavfiCamera camera(320, 240, 30, "smptebars");
  QTemporaryDir data, kitDir;
  ASSERT_TRUE(data.isValid() && kitDir.isValid());
  const QString savedData = QLCache::appDataPath;
  QLCache::appDataPath = data.path();
  QLSettings::instance()->setAutoLanguage(false);
  QLSettings::instance()->setLanguageType(1);
  // The program's own facade, held by its holder, in a call with video (the
  // library hands the camera's frames to the call's delegates then).
  QLCallMgr::destroyInstance();
  QLCallMgr::setKitFactory(nullptr);
  hxtest::FacadeCall call(48);
  std::string error;
  hxtest::FacadeHost& host = call.adoptHost(1648, QLCallMgr::instance()->kit(), error);
  ASSERT_EQ(error, "");
  if (inCall) {
    ASSERT_TRUE(call.join(5648, error, 30000, 2)) << error;
  }
  DeviceManager::registerQmlType();
  qmlRegisterType<QmlOpenglItem>("QmlOpenglItem", 1, 0, "QmlOpenglItem");
  if (GetParam() == Where::InARunningClass) DeviceManager::instance()->setClassRunningProbe([] { return true; });

  // The settings button as a window shows it; a click opens the settings
  // window with the device test page.
  auto view = std::make_unique<QQuickView>();
  view->setSource(QUrl::fromLocalFile(QStringLiteral(QORLEN_QML_DIR "/QLSettingsButton.qml")));
  ASSERT_EQ(view->status(), QQuickView::Ready) << (view->errors().isEmpty() ? std::string()
                                                                             : view->errors()[0].toString().toStdString());
  view->setPosition(700, 0);
  view->show();
  ASSERT_TRUE(qortest::waitFor([&] { return view->isExposed(); }));
  pageClick(view.get(), view->rootObject());
  QPointer<QQuickWindow> settings = qobject_cast<QQuickWindow*>(view->rootObject()->property("window").value<QObject*>());
  ASSERT_NE(settings, nullptr);
  settings->setPosition(0, 0);
  ASSERT_TRUE(qortest::waitFor([&] { return settings->isExposed(); }));
  QPointer<QQuickItem> page = pageItemNamed(settings->contentItem(), "deviceTestPage");
  ASSERT_NE(page, nullptr);
  QDir().mkpath(qortest::artifactsDir());
  // The page's place in the settings window.
  const QPoint at = page->mapToScene(QPointF(0, 0)).toPoint();

  // The camera's tab: the bars fill the preview.
  QQuickItem* cameraTab = pageItemNamed(settings->contentItem(), "tab_camera");
  ASSERT_NE(cameraTab, nullptr);
  pageClick(settings, cameraTab);
  ASSERT_TRUE(qortest::waitFor([&] { return page->property("running").toString() == "camera"; }));
  EXPECT_TRUE(pageList(page, "cameras").contains("lavfi smptebars"));
  const QRect preview = QRect(16, 16, 320, 240).translated(at);
  QImage shot;
  ASSERT_TRUE(qortest::waitFor(
      [&] {
        if (page->property("framesShown").toInt() < 5) return false;
        shot = qortest::grabXScreen().copy(settings->geometry());
        return wrongBars(shot, preview).empty();
      },
      kPageWaitMs))
      << "frames shown " << page->property("framesShown").toInt() << ", wrong bars "
      << (shot.isNull() ? std::string("(no picture)") : wrongBars(shot, preview));
  const std::string where = GetParam() == Where::InACall ? "" : GetParam() == Where::InARunningClass ? "_in_class" : "_outside_call";
  EXPECT_TRUE(shot.save(qortest::artifactsDir() + QString::fromStdString("/device_test_page_camera" + where + ".png")));
  // The chosen tab is marked: it takes the accent colour, the others stay
  // on the surface colour.
  EXPECT_TRUE(cameraTab->property("primary").toBool());
  EXPECT_NE(QColor(shot.pixel(cameraTab->mapToScene(QPointF(10, 10)).toPoint())), QColor(Qt::white));
  // No meter moves while only the camera is tested.
  EXPECT_FALSE(cellLit(shot.pixel(at + QPoint(16 + 8, 292 + 12))));

  // The microphone's tab: the camera goes off and the meter's first cells
  // light up with the tone.
  QQuickItem* microphoneTab = pageItemNamed(settings->contentItem(), "tab_microphone");
  ASSERT_NE(microphoneTab, nullptr);
  pageClick(settings, microphoneTab);
  ASSERT_TRUE(qortest::waitFor([&] { return page->property("running").toString() == "microphone"; }));
  // The lists came from the library: the server's microphone is there.
  EXPECT_TRUE(pageList(page, "microphones").contains("hxtest_mic"));
  ASSERT_TRUE(qortest::waitFor(
      [&] {
        if (page->property("micLevel").toInt() < 2) return false;
        shot = qortest::grabXScreen().copy(settings->geometry());
        return cellLit(shot.pixel(at + QPoint(16 + 8, 292 + 12))) && cellLit(shot.pixel(at + QPoint(16 + 18 + 8, 292 + 12)));
      },
      kPageWaitMs))
      << "microphone level " << page->property("micLevel").toInt();
  EXPECT_TRUE(shot.save(qortest::artifactsDir() + QString::fromStdString("/device_test_page_microphone" + where + ".png")));
  // The lit cells come first.
  int lit = 0;
  bool gap = false;
  for (int i = 0; i < 18; ++i) {
    if (cellLit(shot.pixel(at + QPoint(16 + i * 18 + 8, 292 + 12)))) {
      EXPECT_FALSE(gap) << "cell " << i;
      ++lit;
    } else {
      gap = true;
    }
  }
  EXPECT_GE(lit, 2);
  // The speaker's meter stays down.
  EXPECT_FALSE(cellLit(shot.pixel(at + QPoint(16 + 8, 348 + 12))));

  // Closing the window takes the page with it (which puts the devices
  // back); the button opens a new one.
  settings->close();
  ASSERT_TRUE(qortest::waitFor([&] { return settings.isNull() && page.isNull(); }));
  view.reset();
  qortest::drainEvents();
  DeviceManager::destroyInstance();
  // The holder's facade goes, and everything it made is waited for.
  EXPECT_TRUE(qortest::destroyOwnFacade(call, host));
  QLCallMgr::destroyInstance();
  QLCache::appDataPath = savedData;
}

INSTANTIATE_TEST_SUITE_P(Where, DeviceTestPage,
                         ::testing::Values(Where::InACall, Where::InARunningClass, Where::OutsideACall),
                         [](const ::testing::TestParamInfo<Where>& info) {
                           return std::string(info.param == Where::InACall          ? "InACall"
                                              : info.param == Where::InARunningClass ? "InARunningClass"
                                                                                     : "OutsideACall");
                         });

}  // namespace
