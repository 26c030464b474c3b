// The update window on Xvfb (its pixels on a screenshot of the screen) and
// the Updater program as a process against the loopback application server.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QMap>
#include <QPixmap>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSettings>
#include <QtQml>

#include "qorbasekits/cache/QLCache.h"
#include "qorbasekits/utils/QuickRatioProvider.h"
#include "qorclass/log/QLLogger.h"
#include "qorupdater/qlupdatemodel.h"
#include "support/qt/qt_wait.h"
#include "support/test_paths.h"
#include "updater_test_support.h"

using updtest::server;
using Step = QLUpdateModel::UPDATE_STEP;

namespace {

// ---------------------------------------------------------------------------
// The window, in this process
// ---------------------------------------------------------------------------

class UpdateWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    updtest::TestLog::start();
    qmlRegisterUncreatableType<QLUpdateModel>("QLUpdateModel", 1, 0, "QLUpdateModel", QString());
    qmlRegisterType<QuickRatioProvider>("WindowTool", 1, 0, "RatioProvider");
  }
  void SetUp() override {
    root_ = QString::fromStdString(hxtest::makeTempDir("updater-window"));
    QLUpdateOptions options;
    options.appDir = root_;
    options.productName = "Qorlen";
    options.companyName = "QorWindowTest";
    options.brandCode = "b";
    model_ = std::make_unique<QLUpdateModel>(options);
    // The window alone: announced steps start no work here.
    QObject::disconnect(model_.get(), &QLUpdateModel::updateStepChanged, model_.get(),
                        &QLUpdateModel::slotUpdateStepChanged);
    engine_ = std::make_unique<QQmlApplicationEngine>();
    engine_->rootContext()->setContextProperty("updaterApp", nullptr);
    engine_->rootContext()->setContextProperty("updaterModel", model_.get());
    engine_->rootContext()->setContextProperty("logger", &logger_);
    engine_->load(QUrl("qrc:/qml/QLUpdateWnd.qml"));
    ASSERT_FALSE(engine_->rootObjects().isEmpty());
    window_ = qobject_cast<QQuickWindow*>(engine_->rootObjects().first());
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    engine_.reset();
    model_.reset();
  }
  QQuickItem* item(const char* name) { return window_->findChild<QQuickItem*>(name); }
  QWindow* subWindow(const char* name) { return window_->findChild<QWindow*>(name); }

  // The bar's place on the screen.
  QRect barRect() {
    QQuickItem* bar = item("progressBar");
    const QPointF p = bar->mapToGlobal(QPointF(0, 0));
    return QRect(qRound(p.x()), qRound(p.y()), qRound(bar->width()), qRound(bar->height()));
  }
  // Screenshot of the whole X screen once the window has drawn its state.
  QImage screenshot() {
    qortest::drainEvents(50);
    QImage shot;
    // Drawing is asynchronous: take pictures until the window's frame shows
    // (bounded), then keep the last one.
    for (int i = 0; i < 100; ++i) {
      shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
      if (!shot.isNull() && frameShown_(shot)) break;
      qortest::drainEvents(5);
      QThread::msleep(20);
    }
    return shot;
  }
  static bool near(QRgb a, QColor b, int tol = 24) {
    return std::abs(qRed(a) - b.red()) <= tol && std::abs(qGreen(a) - b.green()) <= tol &&
           std::abs(qBlue(a) - b.blue()) <= tol;
  }

  QString root_;
  QmlLogger logger_;
  std::unique_ptr<QLUpdateModel> model_;
  std::unique_ptr<QQmlApplicationEngine> engine_;
  QQuickWindow* window_ = nullptr;
  std::function<bool(const QImage&)> frameShown_ = [](const QImage&) { return true; };
};

TEST_F(UpdateWindowTest, ScreenshotShowsTheBarColourAtItsPlace) {
  EXPECT_FALSE(window_->isVisible());  // hidden until the request is sent
  emit model_->updateModelStarted();
  ASSERT_TRUE(qortest::waitFor([&] { return window_->isExposed(); }));
  emit model_->updateStepChanged(QLUpdateModel::STEP_DOWNLOAD_STARTED);
  emit model_->updateProgressChanged(50);
  const QColor blue("#1E88E5"), grey("#BDBDBD"), white("#FFFFFF");
  QRect bar = barRect();
  ASSERT_GT(bar.width(), 100);
  const int midY = bar.center().y();
  frameShown_ = [&](const QImage& img) {
    return near(img.pixel(bar.left() + bar.width() / 4, midY), blue) &&
           near(img.pixel(bar.left() + bar.width() * 3 / 4, midY), white);
  };
  QImage shot = screenshot();
  shot.save(qortest::artifactsDir() + "/updater_window_downloading.png");
  // Half filled in blue, the rest white, the border blue.
  EXPECT_TRUE(near(shot.pixel(bar.left() + bar.width() / 4, midY), blue));
  EXPECT_TRUE(near(shot.pixel(bar.left() + bar.width() * 3 / 4, midY), white));
  EXPECT_TRUE(near(shot.pixel(bar.right(), midY), blue));
  // The percentage shows from 3 %.
  auto* step = item("stepText");
  ASSERT_NE(step, nullptr);
  EXPECT_EQ(step->property("text").toString(), QString::fromUtf8("正在下载"));

  // A failed download offers the re-download: the bar turns grey.
  emit model_->updateStepChanged(QLUpdateModel::STEP_DOWNLOAD_FAILED);
  bar = barRect();
  frameShown_ = [&](const QImage& img) { return near(img.pixel(bar.left() + bar.width() / 4, midY), grey); };
  shot = screenshot();
  shot.save(qortest::artifactsDir() + "/updater_window_failed.png");
  EXPECT_TRUE(near(shot.pixel(bar.left() + bar.width() / 4, midY), grey));
  EXPECT_TRUE(near(shot.pixel(bar.right(), midY), grey));
  EXPECT_EQ(step->property("text").toString(), QString::fromUtf8("下载失败"));
  auto* button = item("downloadButton");
  ASSERT_NE(button, nullptr);
  EXPECT_TRUE(button->isVisible());
}

TEST_F(UpdateWindowTest, CloseDuringInstallationDoesNothing) {
  emit model_->updateModelStarted();
  QWindow* exitBox = subWindow("exitBox");
  ASSERT_NE(exitBox, nullptr);
  emit model_->updateStepChanged(QLUpdateModel::STEP_INSTALL_STARTED);
  QMetaObject::invokeMethod(window_, "closeClicked");
  qortest::drainEvents();
  EXPECT_FALSE(exitBox->isVisible());
  EXPECT_TRUE(window_->isVisible());
  emit model_->updateStepChanged(QLUpdateModel::STEP_INSTALL_FAILED);
  QMetaObject::invokeMethod(window_, "closeClicked");
  qortest::drainEvents();
  EXPECT_TRUE(exitBox->isVisible());
}

TEST_F(UpdateWindowTest, FinishAndRestoreWindowsFollowTheModel) {
  emit model_->updateModelStarted();
  QWindow* finish = subWindow("finishWnd");
  QWindow* restore = subWindow("restoreWnd");
  ASSERT_NE(finish, nullptr);
  ASSERT_NE(restore, nullptr);
  emit model_->updateStepChanged(QLUpdateModel::STEP_FINISH);
  qortest::drainEvents();
  EXPECT_FALSE(window_->isVisible());
  EXPECT_TRUE(finish->isVisible());
  emit model_->startNewVersionFailed();
  qortest::drainEvents();
  EXPECT_TRUE(restore->isVisible());
}

// ---------------------------------------------------------------------------
// The Updater program
// ---------------------------------------------------------------------------

class UpdaterProcessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server(); }
  void SetUp() override {
    server().reset();
    home_ = QString::fromStdString(hxtest::makeTempDir("updater-home"));
    // Each case's clients find only their own local servers: a stand-in
    // client of the case before can still be listening for a few seconds,
    // and the real client quits on finding it as a running instance.
    runtime_ = home_ + "/runtime";
    ASSERT_TRUE(QDir().mkpath(runtime_));
    QFile::setPermissions(runtime_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  void TearDown() override {
    if (proc_ && proc_->state() != QProcess::NotRunning) {
      proc_->kill();
      proc_->waitForFinished(10000);
    }
  }
  QProcessEnvironment env() const {
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert("HOME", home_);
    e.insert("XDG_RUNTIME_DIR", runtime_);
    for (const char* v : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) e.remove(v);
    if (!appDir_.isEmpty()) e.insert("QORLEN_UPDATER_APP_DIR", appDir_);
    for (const auto& kv : clientEnv_) e.insert(kv.first, kv.second);
    // Mesa's software renderer is unloaded with the display and leaves a
    // few allocations of an unnamed module at exit; the program's own code
    // is checked for leaks by the in-process tests.
    e.insert("ASAN_OPTIONS", e.value("ASAN_OPTIONS") + ":detect_leaks=0");
    return e;
  }
  void start(const QStringList& args) {
    proc_ = std::make_unique<QProcess>();
    proc_->setProcessEnvironment(env());
    proc_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    proc_->start(UPDATER_PROGRAM, args);
    ASSERT_TRUE(proc_->waitForStarted(10000));
  }
  int finish(int ms = 60000) {
    if (!proc_->waitForFinished(ms)) return -1000;
    return proc_->exitStatus() == QProcess::NormalExit ? proc_->exitCode() : -2000;
  }
  QString dataDir(const QString& suffix = {}) const {
    QString d = home_ + "/.local/share/QorCo/Qorlen";
    return suffix.isEmpty() ? d : d + "/" + suffix;
  }
  QStringList logFiles(const QString& dir) const {
    QStringList out;
    QDirIterator it(dir, {"Updater_*.log"}, QDir::Files);
    while (it.hasNext()) out << it.next();
    return out;
  }
  std::string logText(const QString& dir) const {
    std::string all;
    for (const QString& f : logFiles(dir)) all += hxtest::readFile(f.toStdString());
    return all;
  }
  bool waitLog(const QString& dir, const std::string& piece, int ms = 60000) {
    return qortest::waitFor([&] { return logText(dir).find(piece) != std::string::npos; }, ms);
  }
  static QStringList args(const QString& env = "dev", const QString& brand = "brandX") {
    return {"-appEnv=" + env, "-brandCode=" + brand, "-companyName=QorCo", "-productName=Qorlen"};
  }
  void setInstalled(const QString& version) {
    QSettings s(home_ + "/.config/QorCo/Qorlen.conf", QSettings::IniFormat);
    s.setValue("currentVersion", version);
    s.sync();
  }
  void scriptConf(const std::string& members) {
    qortest::AppReply r;
    r.body = updtest::confBody(members);
    server().script("GET", updtest::kConfPath, r);
  }

  QString home_;
  QString appDir_;
  std::vector<std::pair<QString, QString>> clientEnv_;  // for the client the updater starts
  QString runtime_;
  std::unique_ptr<QProcess> proc_;
};

TEST_F(UpdaterProcessTest, OptionsDecideWhetherItRuns) {
  // Four options: nothing happens.
  start(args());
  EXPECT_EQ(finish(), 0);
  EXPECT_FALSE(QFileInfo::exists(dataDir("log")));

  // An empty required option: the error line, no window.
  start(args("dev", "") << "-langType=1" << "-suffixDirName=x");
  EXPECT_EQ(finish(), 0);
  const std::string empty = logText(dataDir("x/log"));
  EXPECT_NE(empty.find("parameters exist empty(appEnv:dev, brandCode:,companyName:QorCo,productName:Qorlen)"),
            std::string::npos);
  EXPECT_NE(empty.find("app initialize failed."), std::string::npos);
  EXPECT_EQ(empty.find("update window shown"), std::string::npos);
  EXPECT_TRUE(server().requests().empty());
}

TEST_F(UpdaterProcessTest, FiveOptionsRunTheCheckOnTheChosenLine) {
  struct Case {
    const char* name;
    QStringList extra;
    QString env;
    QString dir;
    const char* host;
    const char* stepText;
  };
  const std::string port = std::to_string(server().port());
  const std::vector<Case> cases = {
      {"no language means Chinese", {"-suffixDirName=thirdAccount"}, "dev", "thirdAccount", "127.0.0.1",
       "正在下载"},
      {"PROD selects production", {"-langType=1"}, "PROD", "", "localhost", "Downloading"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server().reset();
    SetUp();
    setInstalled("2.0.15");
    // A newer version whose package is missing: the download fails.
    scriptConf(R"("target_version":"16","version_str":"2.0.16","url":")" + server().url("/pkg/missing.zip") +
               R"(","zip_md5":"00","zip_sign":"AA==")");
    start(args(c.env) << c.extra);
    const QString logDir = dataDir(c.dir.isEmpty() ? "log" : c.dir + "/log");
    ASSERT_TRUE(waitLog(logDir, "update step received 2"));
    const std::string text = logText(logDir);
    EXPECT_NE(text.find("Updater start. " + std::string(40, '>')), std::string::npos);
    EXPECT_NE(text.find("update window shown"), std::string::npos);
    EXPECT_NE(text.find(std::string("update step received 1 (") + c.stepText), std::string::npos) << text;
    EXPECT_NE(text.find("current version:15, target version:16, need to upgrade"), std::string::npos);
    const auto reqs = server().requestsFor(updtest::kConfPath);
    ASSERT_FALSE(reqs.empty());
    EXPECT_EQ(reqs[0].header("Host"), std::string(c.host) + ":" + port);
    EXPECT_EQ(reqs[0].query, "appType=windows&channel=brandX");
    // Data, log and download folders move together.
    EXPECT_TRUE(QFileInfo(logDir + "/../update").isDir());
    proc_->terminate();
    proc_->waitForFinished(10000);
  }
}

TEST_F(UpdaterProcessTest, NoNewerVersionQuitsWithTheEndLine) {
  setInstalled("2.0.16");
  scriptConf(R"("target_version":"16","url":")" + server().url("/pkg/a.zip") + R"(","zip_md5":"00")");
  start(args() << "-langType=0");
  EXPECT_EQ(finish(), 0);
  const std::string text = logText(dataDir("log"));
  EXPECT_NE(text.find("not need to upgrade"), std::string::npos);
  EXPECT_NE(text.find("------ app quit"), std::string::npos);
  EXPECT_NE(text.find("Updater end. " + std::string(40, '<')), std::string::npos);
  EXPECT_EQ(logFiles(dataDir("log")).size(), 1);
  EXPECT_TRUE(QFileInfo(logFiles(dataDir("log")).first()).fileName().startsWith("Updater_20"));
  // The log is the user's alone.
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(logFiles(dataDir("log")).first()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(QFile::encodeName(dataDir("log")).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(UpdaterProcessTest, PackageInstallsRestartsTheClientAndATamperedOneIsRefused) {
  appDir_ = home_ + "/install";
  updtest::writeFile(appDir_ + "/Qorlen", "old client");
  updtest::writeFile(appDir_ + "/lib/core.so", "old core");
  const auto before = updtest::snapshot(appDir_);
  // The package is the installed tree with a new version: a client that
  // listens on its local server and writes its version, and a new library.
  const QString zip = home_ + "/built.zip";
  const QByteArray list = "<files><file name=\"core.so\" operation=\"modify\"><path>lib</path><hash>" +
                          updtest::md5Hex("new core").toUtf8() +
                          "</hash></file><file name=\"Qorlen\" operation=\"modify\"><path></path><hash>" +
                          updtest::md5Hex(updtest::readAll(UPDATER_FAKE_CLIENT)).toUtf8() + "</hash></file></files>";
  updtest::ZipEntry client{"2.0.16/Qorlen", updtest::readAll(UPDATER_FAKE_CLIENT)};
  client.executable = true;
  ASSERT_TRUE(updtest::makeZip(zip, {{"2.0.16/hash.xml", list}, client, {"2.0.16/lib/core.so", "new core"}}));
  const QByteArray package = updtest::readAll(zip);
  QByteArray tampered = package;
  tampered[tampered.size() / 2] = static_cast<char>(tampered[tampered.size() / 2] ^ 0x01);
  setInstalled("2.0.15");

  // One byte changed: refused at the MD5, appDir unchanged.
  scriptConf(R"("target_version":"16","url":")" + server().url("/pkg/2.0.16.zip") + R"(","zip_md5":")" +
             updtest::md5Hex(package).toStdString() +
             R"(","zip_sign":")" + updtest::signB64(package) + R"(")");
  qortest::AppReply bad;
  bad.body = tampered.toStdString();
  server().script("GET", "/pkg/2.0.16.zip", bad);
  start(args() << "-langType=1");
  ASSERT_TRUE(waitLog(dataDir("log"), "update step received 2"));
  EXPECT_NE(logText(dataDir("log")).find("hash check failed, ["), std::string::npos);
  EXPECT_EQ(updtest::snapshot(appDir_), before);
  proc_->terminate();
  proc_->waitForFinished(10000);

  // The real package: checked and installed; the finish window's button
  // restarts the client, which answers on its local server.
  qortest::AppReply good;
  good.body = package.toStdString();
  server().script("GET", "/pkg/2.0.16.zip", good);
  const QString settings = home_ + "/.config/QorCo/Qorlen.conf";
  clientEnv_ = {{"UPDATER_FAKE_CLIENT_LISTEN", "qorlenLocal.pc"},
                {"UPDATER_FAKE_CLIENT_LIFE_MS", "5000"},
                {"UPDATER_FAKE_CLIENT_SETTINGS", settings},
                {"UPDATER_FAKE_CLIENT_VERSION", "2.0.16"}};
  start(args() << "-langType=1");
  ASSERT_TRUE(waitLog(dataDir("log"), "finish window shown, button at "));
  // The window opens the finish window before it logs the step.
  ASSERT_TRUE(waitLog(dataDir("log"), "update step received 10"));
  std::string text = logText(dataDir("log"));
  for (const char* s : {"update step received 4", "update step received 6", "update step received 8",
                        "update step received 10"})
    EXPECT_NE(text.find(s), std::string::npos) << s;
  EXPECT_EQ(updtest::readAll(appDir_ + "/lib/core.so"), "new core");
  EXPECT_EQ(updtest::readAll(appDir_ + "/backup/lib/core.so"), "old core");
  EXPECT_TRUE(QFileInfo(appDir_ + "/Qorlen").isExecutable());
  const size_t at = text.find("finish window shown, button at ") + std::strlen("finish window shown, button at ");
  const QStringList xy = QString::fromStdString(text.substr(at, text.find_first_of(" \n[", at) - at)).split(',');
  ASSERT_EQ(xy.size(), 2);
  ASSERT_EQ(QProcess::execute("xdotool", {"mousemove", xy[0], xy[1], "click", "1"}), 0);
  EXPECT_EQ(finish(), 0);
  text = logText(dataDir("log"));
  EXPECT_NE(text.find("startTargetProcess success, remove backup path:"), std::string::npos) << text;
  EXPECT_FALSE(QFileInfo::exists(appDir_ + "/backup"));
  // The restarted client wrote its version: the next check finds no newer one.
  ASSERT_TRUE(qortest::waitFor([&] { return updtest::readAll(settings).contains("currentVersion=2.0.16"); }));
  start(args() << "-langType=1");
  EXPECT_EQ(finish(), 0);
  EXPECT_NE(logText(dataDir("log")).find("current version:16, target version:16, not need to upgrade"),
            std::string::npos);
}

// kill -9 at points of the installation, then the next start: the client
// folder is always one whole version, the old one or the new one, and its
// client runs. The client here is a script that runs only beside libraries
// of its own version.
TEST_F(UpdaterProcessTest, KilledInstallationLeavesOneWholeVersion) {
  auto clientOf = [](const char* version) {
    return "#!/bin/sh\ncd \"$(dirname \"$0\")\" || exit 2\nfor f in lib/a.so lib/b.so lib/c.so; do\n  [ \"$(cat $f)\" = " +
           QByteArray(version) + " ] || exit 3\ndone\necho " + version + "\n";
  };
  const QByteArray oldClient = clientOf("v1"), newClient = clientOf("v2");
  // The new version replaces the client and three libraries, adds one and
  // deletes one.
  const std::map<QString, QByteArray> oldTree = {{"Qorlen", oldClient}, {"lib/a.so", "v1"}, {"lib/b.so", "v1"},
                                                 {"lib/c.so", "v1"},    {"lib/gone.so", "v1"}};
  const std::map<QString, QByteArray> newTree = {{"Qorlen", newClient}, {"lib/a.so", "v2"}, {"lib/b.so", "v2"},
                                                 {"lib/c.so", "v2"},    {"lib/d.so", "v2"}};
  auto entry = [](const char* name, const char* path, const QByteArray& data, const char* op) {
    return "<file name=\"" + QByteArray(name) + "\" operation=\"" + op + "\"><path>" + path + "</path><hash>" +
           updtest::md5Hex(data).toUtf8() + "</hash></file>";
  };
  const QByteArray list = "<files>" + entry("gone.so", "lib", "", "delete") + entry("Qorlen", "", newClient, "modify") +
                          entry("a.so", "lib", "v2", "modify") + entry("b.so", "lib", "v2", "modify") +
                          entry("c.so", "lib", "v2", "modify") + entry("d.so", "lib", "v2", "add") + "</files>";
  updtest::ZipEntry client{"2.0.16/Qorlen", newClient};
  client.executable = true;
  const QString zip = home_ + "/built.zip";
  ASSERT_TRUE(updtest::makeZip(zip, {{"2.0.16/hash.xml", list}, client, {"2.0.16/lib/a.so", "v2"},
                                     {"2.0.16/lib/b.so", "v2"}, {"2.0.16/lib/c.so", "v2"}, {"2.0.16/lib/d.so", "v2"}}));
  const QByteArray package = updtest::readAll(zip);

  struct Case {
    const char* killAt;          // the install point the run dies at
    const char* killRecoveryAt;  // and the point the next start dies at, if any
    bool endsNew;
  };
  const std::vector<Case> cases = {
      {"staged", nullptr, false},
      {"journal-written", nullptr, false},
      {"file-switched-1", nullptr, false},
      {"file-switched-3", nullptr, false},
      {"files-switched", nullptr, false},
      {"installed", nullptr, true},
      // The rollback itself is cut short: the start after it completes it.
      {"file-switched-4", "restored-2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.killAt) + (c.killRecoveryAt ? std::string(" then ") + c.killRecoveryAt : ""));
    SetUp();
    appDir_ = home_ + "/install";
    for (const auto& f : oldTree) updtest::writeFile(appDir_ + "/" + f.first, f.second);
    QFile::setPermissions(appDir_ + "/Qorlen", QFile::permissions(appDir_ + "/Qorlen") | QFileDevice::ExeOwner);
    setInstalled("2.0.15");
    scriptConf(R"("target_version":"16","url":")" + server().url("/pkg/2.0.16.zip") + R"(","zip_md5":")" +
               updtest::md5Hex(package).toStdString() + R"(","zip_sign":")" + updtest::signB64(package) + R"(")");
    qortest::AppReply good;
    good.body = package.toStdString();
    server().script("GET", "/pkg/2.0.16.zip", good);
    clientEnv_ = {{"QORLEN_TEST_UPDATER_KILL_AT", c.killAt}};
    start(args() << "-langType=1");
    ASSERT_EQ(finish(), -2000) << "the run did not die at " << c.killAt;

    // The next start finds no newer version: it only settles the
    // interrupted installation.
    scriptConf(R"("target_version":"15","url":")" + server().url("/pkg/2.0.16.zip") + R"(","zip_md5":"00")");
    if (c.killRecoveryAt) {
      clientEnv_ = {{"QORLEN_TEST_UPDATER_KILL_AT", c.killRecoveryAt}};
      start(args() << "-langType=1");
      ASSERT_EQ(finish(), -2000) << "the next start did not die at " << c.killRecoveryAt;
    }
    clientEnv_.clear();
    start(args() << "-langType=1");
    EXPECT_EQ(finish(), 0);

    auto files = updtest::snapshot(appDir_);
    for (auto it = files.begin(); it != files.end();)
      it = it->first.startsWith("backup/") ? files.erase(it) : std::next(it);
    EXPECT_EQ(files, c.endsNew ? newTree : oldTree);
    EXPECT_FALSE(QFileInfo::exists(appDir_ + "/backup/.journal"));
    EXPECT_FALSE(QFileInfo::exists(appDir_ + "/backup/.staging"));
    QProcess run;
    run.start(appDir_ + "/Qorlen", QStringList());
    ASSERT_TRUE(run.waitForFinished(10000));
    EXPECT_EQ(run.exitCode(), 0) << "the client does not run";
    EXPECT_EQ(run.readAllStandardOutput().trimmed(), QByteArray(c.endsNew ? "v2" : "v1"));
  }
}

#ifdef QORLEN_PROGRAM
// The brand's company and product names, from the brand file the programs
// are built with, and this build's version in its parts.
struct BuildBrand {
  QString company, product;
  QStringList version;
};
BuildBrand readBuildBrand() {
  BuildBrand b;
  QFile brandFile(QORLEN_BRAND_FILE);
  if (!brandFile.open(QIODevice::ReadOnly)) return b;
  const QString brand = QString::fromUtf8(brandFile.readAll());
  auto element = [&](const QString& name) {
    const int from = brand.indexOf("<" + name + ">") + name.size() + 2;
    return brand.mid(from, brand.indexOf("</" + name + ">") - from);
  };
  b.company = element("company");
  b.product = element("product");
  b.version = QString(QORLEN_BUILD_VERSION).split('.');
  return b;
}

// The client program itself: installed from a package into a copy of its
// folder, restarted by the updater, found on its local server, and writing
// its version where the next check reads it.
TEST_F(UpdaterProcessTest, RealClientRestartsFromTheInstalledCopy) {
  const BuildBrand b = readBuildBrand();
  ASSERT_FALSE(b.product.isEmpty()) << "brand file " << QORLEN_BRAND_FILE;
  ASSERT_GE(b.version.size(), 3);
  const QString &company = b.company, &product = b.product;
  const QStringList& version = b.version;
  const int buildThird = version[2].toInt();

  appDir_ = home_ + "/install";
  const QByteArray program = updtest::readAll(QORLEN_PROGRAM);
  updtest::writeFile(appDir_ + "/" + product, program);
  QFile::setPermissions(appDir_ + "/" + product, QFile::permissions(appDir_ + "/" + product) | QFileDevice::ExeOwner);
  const QString zip = home_ + "/built.zip";
  const QString root = QString(QORLEN_BUILD_VERSION) + "/";
  const QByteArray list = "<files><file name=\"" + product.toUtf8() + "\" operation=\"modify\"><path></path><hash>" +
                          updtest::md5Hex(program).toUtf8() + "</hash></file></files>";
  updtest::ZipEntry client{root + product, program};
  client.executable = true;
  ASSERT_TRUE(updtest::makeZip(zip, {{root + "hash.xml", list}, client}));
  const QByteArray package = updtest::readAll(zip);
  // The installed version is one below the build's third number.
  const QString conf = home_ + "/.config/" + company + "/" + product + ".conf";
  {
    QSettings s(conf, QSettings::IniFormat);
    s.setValue("currentVersion", QString("%1.%2.%3").arg(version[0], version[1]).arg(buildThird - 1));
  }
  scriptConf(R"("target_version":")" + std::to_string(buildThird) + R"(","url":")" +
             server().url("/pkg/client.zip") + R"(","zip_md5":")" + updtest::md5Hex(package).toStdString() +
             R"(","zip_sign":")" + updtest::signB64(package) + R"(")");
  qortest::AppReply good;
  good.body = package.toStdString();
  server().script("GET", "/pkg/client.zip", good);

  const QString logDir = home_ + "/.local/share/" + company + "/" + product + "/log";
  start({"-appEnv=dev", "-brandCode=brandX", "-companyName=" + company, "-productName=" + product, "-langType=1"});
  ASSERT_TRUE(waitLog(logDir, "finish window shown, button at "));
  std::string text = logText(logDir);
  const size_t at = text.find("finish window shown, button at ") + std::strlen("finish window shown, button at ");
  const QStringList xy = QString::fromStdString(text.substr(at, text.find_first_of(" \n[", at) - at)).split(',');
  ASSERT_EQ(xy.size(), 2);
  ASSERT_EQ(QProcess::execute("xdotool", {"mousemove", xy[0], xy[1], "click", "1"}), 0);
  EXPECT_EQ(finish(90000), 0);
  text = logText(logDir);
  EXPECT_NE(text.find("startTargetProcess success, remove backup path:"), std::string::npos) << text;
  EXPECT_FALSE(QFileInfo::exists(appDir_ + "/backup"));
  // The restarted client wrote the build's version.
  EXPECT_TRUE(qortest::waitFor(
      [&] { return QSettings(conf, QSettings::IniFormat).value("currentVersion").toString() == QORLEN_BUILD_VERSION; },
      30000));
  EXPECT_EQ(killProcessByName(appDir_ + "/" + product), 0);
}

// The X window (xdotool's id) whose title matches the pattern, once it is
// shown; empty after timeoutMs.
QString shownWindowId(const QString& titlePattern, int timeoutMs) {
  QString id;
  qortest::waitFor(
      [&] {
        QProcess search;
        search.start("xdotool", {"search", "--onlyvisible", "--name", titlePattern});
        if (!search.waitForFinished(5000)) {
          search.kill();
          search.waitForFinished(1000);
          return false;
        }
        id = QString::fromLatin1(search.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts).value(0);
        return !id.isEmpty();
      },
      timeoutMs);
  return id;
}

// The names of the windows shown, for a failure's message.
QString shownWindowNames() {
  QProcess search;
  search.start("xdotool", {"search", "--onlyvisible", "--name", "."});
  if (!search.waitForFinished(5000)) return QString();
  QStringList names;
  for (const QString& id : QString::fromLatin1(search.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
    QProcess name;
    name.start("xdotool", {"getwindowname", id});
    if (name.waitForFinished(5000)) names << QString::fromUtf8(name.readAllStandardOutput()).trimmed();
  }
  return names.join(" | ");
}

// Where an X window is on the screen: x, y, width, height (empty on failure).
QList<int> windowGeometry(const QString& id) {
  QProcess geo;
  geo.start("xdotool", {"getwindowgeometry", "--shell", id});
  if (!geo.waitForFinished(5000)) return {};
  QMap<QString, int> v;
  for (const QString& line : QString::fromLatin1(geo.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
    const int eq = line.indexOf('=');
    if (eq > 0) v[line.left(eq)] = line.mid(eq + 1).toInt();
  }
  if (!v.contains("X") || !v.contains("WIDTH")) return {};
  return {v["X"], v["Y"], v["WIDTH"], v["HEIGHT"]};
}

// The whole hand-over as a person goes through it: the installed client is
// offered a newer version by the application server and its "update now"
// is clicked; the client starts the Updater beside it and quits; the
// Updater downloads the package, checks it, installs it, and once its
// finish button is clicked starts the client again, which writes its
// version where the next check reads it.
TEST_F(UpdaterProcessTest, ClientOfferHandsOverToTheUpdaterWhichRestartsTheClient) {
  const BuildBrand b = readBuildBrand();
  ASSERT_FALSE(b.product.isEmpty()) << "brand file " << QORLEN_BRAND_FILE;
  ASSERT_GE(b.version.size(), 3);
  const QString &company = b.company, &product = b.product;
  const QStringList& version = b.version;
  const int offered = version[2].toInt() + 1;

  // The client's folder as installed: the client and the Updater.
  appDir_ = home_ + "/install";
  const QByteArray program = updtest::readAll(QORLEN_PROGRAM);
  const QString client = appDir_ + "/" + product;
  updtest::writeFile(client, program);
  updtest::writeFile(appDir_ + "/Updater", updtest::readAll(UPDATER_PROGRAM));
  for (const QString& exe : {client, appDir_ + "/Updater"})
    QFile::setPermissions(exe, QFile::permissions(exe) | QFileDevice::ExeOwner);
  const QString zip = home_ + "/built.zip";
  const QString root = QString("%1.%2.%3/").arg(version[0], version[1]).arg(offered);
  const QByteArray list = "<files><file name=\"" + product.toUtf8() + "\" operation=\"modify\"><path></path><hash>" +
                          updtest::md5Hex(program).toUtf8() + "</hash></file></files>";
  updtest::ZipEntry entry{root + product, program};
  entry.executable = true;
  ASSERT_TRUE(updtest::makeZip(zip, {{root + "hash.xml", list}, entry}));
  const QByteArray package = updtest::readAll(zip);
  // One answer for both, the client's check and the Updater's; the client
  // reads the application server's status from the response header.
  qortest::AppReply conf;
  conf.body = R"({"responseHeader":{"status":200,"msg":"m"},"response":{"appType":"windows","confKey":"k",)"
              R"("upgrade_windows":{"target_version":")" +
              std::to_string(offered) + R"(","min_version":"0","version_str":")" + root.chopped(1).toStdString() +
              R"(","increReqMinVe":"0","type":"1","zh-Hans":"修复了问题","en":"Fixes","url":")" +
              server().url("/pkg/client.zip") + R"(","zip_md5":")" + updtest::md5Hex(package).toStdString() +
              R"(","zip_sign":")" + updtest::signB64(package) + R"("}}})";
  server().script("GET", updtest::kConfPath, conf);
  qortest::AppReply good;
  good.body = package.toStdString();
  server().script("GET", "/pkg/client.zip", good);

  QProcess first;
  first.setProcessEnvironment(env());
  first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  first.start(client, QStringList());
  ASSERT_TRUE(first.waitForStarted(10000));
  struct EndClient {
    QProcess& p;
    ~EndClient() {
      if (p.state() == QProcess::NotRunning) return;
      p.terminate();
      if (p.waitForFinished(15000)) return;
      p.kill();
      p.waitForFinished(10000);
    }
  } endFirst{first};

  // The offer: "update now" is the rightmost button of its bottom row.
  const QString offer = shownWindowId("发现新版本|A new version is available", 60000);
  ASSERT_FALSE(offer.isEmpty()) << "no upgrade offer; windows shown: " << shownWindowNames().toStdString();
  const QList<int> g = windowGeometry(offer);
  ASSERT_EQ(g.size(), 4);
  const int margin = 24, buttonHalfHeight = 18;
  ASSERT_EQ(QProcess::execute("xdotool", {"mousemove", QString::number(g[0] + g[2] - margin - 20),
                                          QString::number(g[1] + g[3] - margin - buttonHalfHeight), "click", "1"}),
            0);
  ASSERT_TRUE(first.waitForFinished(30000)) << "the client did not quit for the Updater";
  EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(first.exitCode(), 0);

  const QString logDir = home_ + "/.local/share/" + company + "/" + product + "/log";
  ASSERT_TRUE(waitLog(logDir, "finish window shown, button at ", 120000)) << logText(logDir);
  std::string text = logText(logDir);
  EXPECT_NE(text.find("need to upgrade"), std::string::npos) << text;
  // What the restarted client writes is told from what the first one wrote.
  const QString settings = home_ + "/.config/" + company + "/" + product + ".conf";
  {
    QSettings s(settings, QSettings::IniFormat);
    s.setValue("currentVersion", "0.0.0");
  }
  const size_t at = text.find("finish window shown, button at ") + std::strlen("finish window shown, button at ");
  const QStringList xy = QString::fromStdString(text.substr(at, text.find_first_of(" \n[", at) - at)).split(',');
  ASSERT_EQ(xy.size(), 2);
  ASSERT_EQ(QProcess::execute("xdotool", {"mousemove", xy[0], xy[1], "click", "1"}), 0);
  EXPECT_TRUE(waitLog(logDir, "startTargetProcess success, remove backup path:", 60000)) << logText(logDir);
  EXPECT_TRUE(qortest::waitFor(
      [&] {
        return QSettings(settings, QSettings::IniFormat).value("currentVersion").toString() == QORLEN_BUILD_VERSION;
      },
      60000))
      << "the restarted client did not report its version";
  // The Updater removes its backup once the client runs, then ends.
  EXPECT_TRUE(qortest::waitFor([&] { return !QFileInfo::exists(appDir_ + "/backup"); }, 30000));
  EXPECT_EQ(killProcessByName(client), 0);
  killProcessByName(appDir_ + "/Updater");
}
#endif

}  // namespace
