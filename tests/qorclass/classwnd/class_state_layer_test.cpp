// The class window's state layer on a real window (Xvfb), in Chinese and
// English: the reconnect banner with its seconds and Leave, the join
// time-out dialog with Retry and Leave, the device notices; each shown only
// in its state, none cut off, each button reaching its action. Screenshots
// of every message stay in the test's output folder.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QTranslator>
#include <functional>
#include <vector>

#include "qorclass/classmanagecontrol/QLClassConnectionState.h"
#include "support/qt/qt_wait.h"
#include "support/qt/virtual_timers.h"

namespace {

void clickItem(QQuickView& view, QQuickItem* item) {
  ASSERT_NE(item, nullptr);
  ASSERT_TRUE(item->isVisible());
  const QPointF c = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, c.toPoint());
}

// Every text item under root that is visible: none may be elided.
void expectNoTextCutOff(QQuickItem* root, const char* where) {
  for (QQuickItem* child : root->childItems()) {
    if (!child->isVisible()) continue;
    if (child->inherits("QQuickText") && child->property("truncated").toBool())
      ADD_FAILURE() << where << ": text cut off: " << child->property("text").toString().toStdString();
    expectNoTextCutOff(child, where);
  }
}

TEST(ClassStateLayer, EachMessageShowsInItsStateAndItsButtonsAct) {
  qortest::VirtualTimers timers(true);
  QLClassConnectionState state;
  int leaves = 0, retries = 0, abandons = 0;
  QLClassConnectionState::Actions a;
  a.leave = [&] { ++leaves; };
  a.retryJoin = [&] { ++retries; };
  a.abandonJoin = [&] { ++abandons; };
  state.setActions(a);

  QQuickView view;
  view.setSource(QUrl::fromLocalFile(QStringLiteral(QORLEN_TEST_QML_DIR "/class_state.qml")));
  ASSERT_EQ(view.status(), QQuickView::Ready);
  QQuickItem* root = view.rootObject();
  root->setProperty("connection", QVariant::fromValue(static_cast<QObject*>(&state)));
  view.show();
  ASSERT_TRUE(qortest::waitFor([&] { return view.isExposed(); }));
  auto item = [&](const char* name) { return root->findChild<QQuickItem*>(QString::fromLatin1(name)); };
  QQuickItem* banner = item("reconnectBanner");
  QQuickItem* dialog = item("joinTimeoutDialog");
  QQuickItem* notice = item("deviceNotice");
  ASSERT_NE(banner, nullptr);
  ASSERT_NE(dialog, nullptr);
  ASSERT_NE(notice, nullptr);
  EXPECT_FALSE(banner->isVisible());
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_FALSE(notice->isVisible());

  const QString out = qortest::artifactsDir() + "/class_state";
  QDir().mkpath(out);
  struct Shot {
    const char* name;
    std::function<void()> enter;
    const char* shown;  // the item that must be visible
    std::function<void()> leave;
  };
  const std::vector<Shot> shots = {
      {"reconnecting",
       [&] {
         state.onNetworkReachable(-2);
         timers.advance(12000);
       },
       "reconnectBanner", [&] { state.reset(); }},
      {"join_timed_out", [&] { state.onJoinTimedOut(); }, "joinTimeoutDialog", [&] { state.reset(); }},
      {"no_audio_device", [&] { state.setDevices(false, false, true); }, "deviceNotice", [&] { state.reset(); }},
      {"no_camera", [&] { state.setDevices(true, true, false); }, "deviceNotice", [&] { state.reset(); }},
      {"no_devices", [&] { state.setDevices(false, false, false); }, "deviceNotice", [&] { state.reset(); }},
      {"no_speaker", [&] { state.setDevices(true, false, true); }, "deviceNotice", [&] { state.reset(); }},
      {"no_microphone", [&] { state.setDevices(false, true, true); }, "deviceNotice", [&] { state.reset(); }},
      // Devices that worked and went away in class.
      {"sound_lost",
       [&] {
         state.setDevices(true, true, true);
         state.setAudioAvailable(false);
       },
       "deviceNotice", [&] { state.reset(); }},
      {"camera_lost",
       [&] {
         state.setDevices(true, true, true);
         state.setCameraAvailable(false);
       },
       "deviceNotice", [&] { state.reset(); }},
  };
  QTranslator english;
  ASSERT_TRUE(english.load(QStringLiteral(":/QLLanguage/Ql_US.qm")));
  for (const char* lang : {"zh", "en"}) {
    SCOPED_TRACE(lang);
    if (QLatin1String(lang) == QLatin1String("en")) {
      QCoreApplication::installTranslator(&english);
      view.engine()->retranslate();
    }
    for (const Shot& s : shots) {
      SCOPED_TRACE(s.name);
      s.enter();
      QQuickItem* shown = item(s.shown);
      ASSERT_TRUE(qortest::waitFor([&] { return shown->isVisible(); }));
      qortest::runEventsFor(50);
      for (QQuickItem* other : {banner, dialog, notice}) {
        if (other == shown) continue;
        EXPECT_FALSE(other->isVisible());
      }
      expectNoTextCutOff(shown, s.name);
      const QImage shot = view.grabWindow();
      EXPECT_TRUE(shot.save(out + QString("/%1_%2.png").arg(s.name, lang)));
      s.leave();
      ASSERT_TRUE(qortest::waitFor([&] { return !shown->isVisible(); }));
    }
    // The seconds and the translated texts are what the banner says.
    state.onNetworkReachable(-2);
    timers.advance(3000);
    const QString text = item("reconnectText")->property("text").toString();
    EXPECT_TRUE(text.contains("3")) << text.toStdString();
    EXPECT_EQ(text.contains("Reconnecting"), QLatin1String(lang) == QLatin1String("en")) << text.toStdString();
    state.reset();
  }
  QCoreApplication::removeTranslator(&english);

  // The buttons.
  state.onNetworkReachable(-2);
  ASSERT_TRUE(qortest::waitFor([&] { return banner->isVisible(); }));
  clickItem(view, item("reconnectLeaveButton"));
  ASSERT_TRUE(qortest::waitFor([&] { return leaves == 1; }));
  EXPECT_FALSE(banner->isVisible());

  state.onJoinTimedOut();
  ASSERT_TRUE(qortest::waitFor([&] { return dialog->isVisible(); }));
  clickItem(view, item("joinRetryButton"));
  ASSERT_TRUE(qortest::waitFor([&] { return retries == 1; }));
  state.onJoinTimedOut();
  ASSERT_TRUE(qortest::waitFor([&] { return dialog->isVisible(); }));
  clickItem(view, item("joinLeaveButton"));
  ASSERT_TRUE(qortest::waitFor([&] { return abandons == 1; }));
  EXPECT_FALSE(dialog->isVisible());

  state.setDevices(false, false, true);
  ASSERT_TRUE(qortest::waitFor([&] { return notice->isVisible(); }));
  clickItem(view, item("deviceNoticeClose"));
  ASSERT_TRUE(qortest::waitFor([&] { return !notice->isVisible(); }));
  EXPECT_TRUE(state.audioDeviceMissing());
  state.reset();
}

// What the device watch reports reaches the notice: a device missing at the
// join and found later clears it; one that worked and went away shows as
// lost (even after the notice was dismissed) until it is back.
TEST(ClassStateLayer, DevicesFoundAndLostInClassUpdateTheNotice) {
  QLClassConnectionState state;
  state.setDevices(false, false, false);
  ASSERT_TRUE(state.deviceNoticeVisible());
  const QString bothMissing = state.deviceNoticeText();
  state.setAudioAvailable(false);  // still missing: nothing changes
  EXPECT_EQ(state.deviceNoticeText(), bothMissing);
  EXPECT_FALSE(state.audioDeviceLost());
  state.setAudioAvailable(true);
  EXPECT_FALSE(state.audioDeviceMissing());
  EXPECT_TRUE(state.cameraMissing());
  EXPECT_TRUE(state.deviceNoticeVisible());
  state.setCameraAvailable(true);
  EXPECT_FALSE(state.deviceNoticeVisible());

  state.dismissDeviceNotice();
  state.setAudioAvailable(false);
  EXPECT_TRUE(state.audioDeviceLost());
  EXPECT_TRUE(state.deviceNoticeVisible());
  const QString soundLost = state.deviceNoticeText();
  state.setCameraAvailable(false);
  EXPECT_TRUE(state.cameraLost());
  EXPECT_NE(state.deviceNoticeText(), soundLost);
  state.setAudioAvailable(true);
  state.setCameraAvailable(true);
  EXPECT_FALSE(state.audioDeviceLost());
  EXPECT_FALSE(state.cameraLost());
  EXPECT_FALSE(state.deviceNoticeVisible());
}

}  // namespace
