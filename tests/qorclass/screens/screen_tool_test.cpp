// The screen tool on the private X server: screen entries and their
// geometry signals, the screen of a named window, window and class-window
// screenshots (pixels checked, kept as test artefacts) with their names and
// folders, and the class picture monitor uploading pictures of a real
// window to the loopback upload server.
#include "qorclass/utils/QLScreenTool.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>

#include "qorclass/api/QLHttpApi.h"
#include "qorclass/api/api_test_support.h"
#include "qorclass/classmanagecontrol/QLClassroomSession.h"
#include "qorclass/mgrs/QLMonitorMgr.h"
#include "qorclass/utils/QLWindowHelper.h"
#include "support/test_paths.h"
#include "zrmsdwan/utils/ZRMDispatch.h"

namespace screens_test {

const char* kQml = R"(
import QtQuick 2.12
import QtQuick.Window 2.12
Window {
  objectName: "mainClassWindow"
  title: "Screens test class"
  x: 40; y: 30; width: 240; height: 160
  visible: true
  color: "#2050d0"
  Rectangle { x: 120; width: 120; height: 160; color: "#d03020" }
  Window { objectName: "innerWin"; width: 50; height: 50 }
}
)";
const char* kQmlOther = R"(
import QtQml 2.12
QtObject { objectName: "notWindow" }
)";

bool near(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) < 24 && std::abs(qGreen(a) - qGreen(b)) < 24 &&
         std::abs(qBlue(a) - qBlue(b)) < 24;
}

class ScreenTool : public ::testing::Test {
 protected:
  void SetUp() override {
    storage_ = QString::fromStdString(hxtest::makeTempDir("screens"));
    session_->setClassroomName("Room 1");
    session_->setCourseName("../x");
    engine_.loadData(kQml);
    engine_.loadData(kQmlOther);
    ASSERT_EQ(engine_.rootObjects().size(), 2);
    win_ = qobject_cast<QQuickWindow*>(engine_.rootObjects().first());
    ASSERT_TRUE(win_);
    ASSERT_TRUE(qortest::waitFor([&] { return win_->isExposed(); }));
    helper_.setMainClassWin(win_);
    QLScreenTool::Services s;
    s.engine = [this] { return &engine_; };
    s.storageFolder = [this] { return storage_; };
    s.session = [this] { return session_; };
    s.shareStartedBySelf = [] { return true; };
    s.windowHelper = [this] { return &helper_; };
    s.uid = [] { return qint64(4242); };
    QLScreenTool::setServices(s);
  }
  void TearDown() override { QLScreenTool::setServices({}); }
  // Grabbed frames may lag the first expose: wait until the window's colour
  // shows at a known point.
  QImage settled() {
    QImage img;
    qortest::waitFor([&] {
      img = win_->grabWindow();
      return !img.isNull() && near(img.pixel(20, 20), qRgb(0x20, 0x50, 0xd0));
    });
    return img;
  }
  static void keep(const QString& path, const QString& name) {
    QFile::remove(qortest::artifactsDir() + "/" + name);
    QFile::copy(path, qortest::artifactsDir() + "/" + name);
  }

  QString storage_;
  std::shared_ptr<QLClassroomSession> session_ = std::make_shared<QLClassroomSession>(nullptr);
  QQmlApplicationEngine engine_;
  QQuickWindow* win_ = nullptr;
  QLWindowHelper helper_;
};

TEST_F(ScreenTool, EntriesFollowTheirScreens) {
  QLScreenTool tool;
  ASSERT_EQ(tool.screenInfos().size(), QGuiApplication::screens().size());
  QLScreenInfo* primary = tool.primaryScreenInfo();
  ASSERT_TRUE(primary);
  EXPECT_FALSE(tool.screenInfos().contains(primary));
  QScreen* screen = QGuiApplication::primaryScreen();
  EXPECT_EQ(primary->width(), screen->geometry().width());
  EXPECT_EQ(primary->availableHeight(), screen->availableGeometry().height());

  QLScreenInfo* entry = tool.screenInfos().first();
  QSignalSpy w(entry, &QLScreenInfo::widthChanged), h(entry, &QLScreenInfo::heightChanged),
      x(entry, &QLScreenInfo::xChanged), y(entry, &QLScreenInfo::yChanged);
  QSignalSpy pw(primary, &QLScreenInfo::widthChanged);
  const QRect old = screen->geometry();
  emit screen->geometryChanged(QRect(old.x(), old.y(), old.width() + 10, old.height()));
  EXPECT_EQ(entry->width(), old.width() + 10);
  EXPECT_EQ(entry->height(), old.height());
  EXPECT_EQ(w.count(), 1);
  EXPECT_EQ(h.count() + x.count() + y.count(), 0);
  EXPECT_EQ(pw.count(), 1);
  emit screen->geometryChanged(old);  // back

  EXPECT_EQ(tool.getWindowScreenInfo("mainClassWindow"), tool.getWindowScreenInfo2(win_));
  EXPECT_EQ(tool.getWindowScreenInfo("mainClassWindow"), entry);
  EXPECT_EQ(tool.getWindowScreenInfo("noSuchWindow"), primary);
  EXPECT_EQ(tool.getWindowScreenInfo("notWindow"), primary);
  EXPECT_EQ(tool.getWindowScreenInfo("innerWin", true), entry);
  EXPECT_EQ(tool.getWindowScreenInfo("innerWin", false), primary);
  EXPECT_EQ(tool.getWindowScreenInfo2(nullptr), primary);

  std::vector<std::string> names{"none", screen->name().toStdString()};
  EXPECT_EQ(helper_.mainClassWinScreenId({7, 9}, names), 9);
  EXPECT_EQ(helper_.mainClassWinScreenId({}, {}), -1);
}

TEST_F(ScreenTool, WindowShotsAreNumberedShowTheWindowAndReachTheClipboard) {
  settled();
  QLScreenTool tool;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(tool.screenShots(static_cast<QWindow*>(win_)));
  const QString folder = storage_ + "/4242/screenshot";
  QStringList files = QDir(folder).entryList(QDir::Files, QDir::Name);
  ASSERT_EQ(files.size(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(files[i].startsWith("Room 1_")) << files[i].toStdString();
  QStringList ends;
  for (const QString& f : files) ends << f.right(6);
  ends.sort();
  EXPECT_EQ(ends, (QStringList{"_1.png", "_2.png", "_3.png"}));
  const QImage shot(folder + "/" + files[0]);
  ASSERT_FALSE(shot.isNull());
  keep(folder + "/" + files[0], "screen_tool_window.png");
  const qreal dpr = shot.width() / 240.0;
  EXPECT_TRUE(near(shot.pixel(int(40 * dpr), int(80 * dpr)), qRgb(0x20, 0x50, 0xd0)));
  EXPECT_TRUE(near(shot.pixel(int(200 * dpr), int(80 * dpr)), qRgb(0xd0, 0x30, 0x20)));
  const QImage clip = QGuiApplication::clipboard()->image();
  EXPECT_EQ(clip.size(), shot.size());

  // By name: course name "../x" stays a name inside the user's folder.
  ASSERT_TRUE(tool.screenShots(QStringLiteral("mainClassWindow")));
  files = QDir(folder).entryList(QDir::Files, QDir::Name);
  ASSERT_EQ(files.size(), 4);
  EXPECT_TRUE(files.filter("___x_").size() == 1) << files.join(",").toStdString();
  EXPECT_TRUE(files.filter("___x_").first().endsWith("_4.png"));
  EXPECT_FALSE(tool.screenShots(QStringLiteral("notWindow")));
  EXPECT_FALSE(tool.screenShots(QStringLiteral("nothing")));
  EXPECT_FALSE(tool.screenShots(static_cast<QWindow*>(nullptr)));
  EXPECT_EQ(QDir(storage_).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{"4242"});
}

TEST_F(ScreenTool, ClassWindowAndItsScreenAreGrabbedByTheLibrary) {
  settled();
  QLScreenTool tool;
  EXPECT_FALSE(tool.screenShot(5));
  EXPECT_TRUE(QDir(storage_ + "/screenshot").exists());  // made before the failure
  ASSERT_TRUE(tool.screenShot(QLScreenTool::ScreenShot_Window));
  ASSERT_TRUE(tool.screenShot(QLScreenTool::ScreenShot_Screen));
  const QStringList files = QDir(storage_ + "/screenshot").entryList(QDir::Files, QDir::Name);
  ASSERT_EQ(files.size(), 2);
  QImage window, screen;
  for (const QString& f : files) {
    const QImage img(storage_ + "/screenshot/" + f);
    (f.endsWith("_2.png") ? window : screen) = img;
  }
  ASSERT_FALSE(window.isNull());
  ASSERT_FALSE(screen.isNull());
  window.save(qortest::artifactsDir() + "/screen_tool_class_window.png");
  screen.save(qortest::artifactsDir() + "/screen_tool_class_screen.png");
  EXPECT_TRUE(near(window.pixel(40, 80), qRgb(0x20, 0x50, 0xd0)));
  EXPECT_TRUE(near(window.pixel(200, 80), qRgb(0xd0, 0x30, 0x20)));
  EXPECT_EQ(screen.size(), QGuiApplication::primaryScreen()->geometry().size());
  const QPoint at = win_->position();
  EXPECT_TRUE(near(screen.pixel(at.x() + 40, at.y() + 80), qRgb(0x20, 0x50, 0xd0)));
  // Not started here: the share-screen window, which is not known.
  QLScreenTool::Services s;
  s.storageFolder = [this] { return storage_; };
  s.windowHelper = [this] { return &helper_; };
  s.shareStartedBySelf = [] { return false; };
  QLScreenTool::setServices(s);
  EXPECT_FALSE(tool.screenShot(QLScreenTool::ScreenShot_Screen));
}

// The library's monitor takes pictures of the class window; each reaches
// the upload server as two parts.
TEST_F(ScreenTool, MonitorUploadsPicturesOfTheClassWindow) {
  apitest::freshCase();
  const std::string path = std::string(qortest::AppServer::kUpload) + "monitor/upload";
  apitest::server().script("POST", path, apitest::ok());
  session_->setSchoolId("school-5");
  auto api = std::make_shared<QLHttpApi>();
  QLMonitorMgr::Sources s;
  s.session = [this] { return session_; };
  s.api = [api] { return api; };
  s.identity = [] { return QLMonitorMgr::Identity{"app-9", 77}; };
  QLMonitorMgr::setSources(s);
  ZRMDispatch::sharedInst.init(2);  // the facade starts it in the client
  auto mgr = QLMonitorMgr::instance();
  const QString dir = QString::fromStdString(hxtest::makeTempDir("monitor-real"));
  mgr->startMonitor(win_->title().toStdString(), dir.toStdString(), 1);
  EXPECT_TRUE(mgr->running());
  const bool uploaded = qortest::waitFor([&] { return apitest::server().countFor(path) >= 2; }, 30000);
  mgr->stopMonitor();
  EXPECT_FALSE(mgr->running());
  ASSERT_TRUE(uploaded);
  const auto r = apitest::server().requestsFor(path)[0];
  ASSERT_EQ(r.files.size(), 2u);
  EXPECT_EQ(r.files[0].content.substr(0, 2), "\xff\xd8");  // JPEG
  const QImage picture = QImage::fromData(QByteArray::fromStdString(r.files[0].content), "JPG");
  EXPECT_FALSE(picture.isNull());
  qortest::drainEvents();
  EXPECT_TRUE(QDir(dir + "/monitor").entryList(QDir::Files).size() <= 2);  // sent pairs are gone
  QLMonitorMgr::setSources({});
}

}  // namespace screens_test
