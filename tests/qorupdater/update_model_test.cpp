// The update model against the loopback application server: version check,
// verified download, the step machine, extraction and hash list, installation
// with backup and restore, ending the client and the hand-back probe.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cstring>
#include <random>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QProcess>
#include <QSettings>
#include <QThread>
#include <QTimer>
#include <nlohmann/json.hpp>
#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include "qorbasekits/cache/QLCache.h"
#include "qorbasekits/utils/QLClock.h"
#include "qorclass/utils/QLUrlProtocolController.h"
#include "qorupdater/qlupdatemodel.h"
#include "support/qt/qt_wait.h"
#include "support/test_paths.h"
#include "updater_test_support.h"

using updtest::server;
using updtest::TestLog;
using Step = QLUpdateModel::UPDATE_STEP;

namespace {

class UpdateModelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TestLog::start();
    server();
  }

  void SetUp() override {
    server().reset();
    root_ = QString::fromStdString(hxtest::makeTempDir("updater-model"));
    ::chmod(QFile::encodeName(root_).constData(), 0755);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, root_ + "/config");
    QLCache::appDataPath = root_ + "/data";
    QLCache::appEnv = "dev";
    appDir_ = root_ + "/app";
    QDir().mkpath(appDir_);
    ::chmod(QFile::encodeName(appDir_).constData(), 0755);
    const QString runtime = root_ + "/run";
    QDir().mkpath(runtime);
    ::chmod(QFile::encodeName(runtime).constData(), 0700);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    options_.appDir = appDir_;
    options_.productName = "Qorlen";
    options_.companyName = "QorUpdaterTest";
    options_.brandCode = "brandX";
    options_.langType = 0;
    options_.caBundlePath = qEnvironmentVariable("QORLEN_CA_BUNDLE");
    logMark_ = TestLog::mark();
  }

  void TearDown() override {
    model_.reset();
    QLClock::unfreeze();
  }

  QLUpdateModel& makeModel() {
    model_ = std::make_unique<QLUpdateModel>(options_);
    steps_.clear();
    events_.clear();
    QObject::connect(model_.get(), &QLUpdateModel::updateStepChanged, &context_, [this](Step s, const QString&) {
      steps_.push_back(s);
      events_.push_back({'s', static_cast<double>(s)});
      stepThreads_.push_back(QThread::currentThread());
    });
    QObject::connect(model_.get(), &QLUpdateModel::updateProgressChanged, &context_,
                     [this](double p) { events_.push_back({'p', p}); });
    QObject::connect(model_.get(), &QLUpdateModel::quitRequested, &context_, [this] { quit_ = true; });
    QObject::connect(model_.get(), &QLUpdateModel::updateModelStarted, &context_, [this] { started_ = true; });
    return *model_;
  }

  // Runs one phase at a time: the model's slot no longer starts the next.
  void detachSlot() {
    QObject::disconnect(model_.get(), &QLUpdateModel::updateStepChanged, model_.get(),
                        &QLUpdateModel::slotUpdateStepChanged);
  }

  void setInstalled(const char* version) {
    QSettings s(options_.companyName, options_.productName);
    if (version) s.setValue("currentVersion", version);
    else s.remove("currentVersion");
    s.sync();
  }

  bool sawStep(Step s) const { return std::find(steps_.begin(), steps_.end(), s) != steps_.end(); }
  bool waitStep(Step s, int ms = 20000) { return qortest::waitFor([&] { return sawStep(s); }, ms); }
  bool waitAnyStep(std::initializer_list<Step> any, int ms = 20000) {
    return qortest::waitFor([&] {
      for (Step s : any)
        if (sawStep(s)) return true;
      return false;
    }, ms);
  }
  // Waits for the conf reply to be handled (the HTTP kit logs each final
  // result before it reaches the model).
  bool waitResultLogged(size_t n = 1) {
    const bool ok = qortest::waitFor([&] {
      const std::string log = TestLog::since(logMark_);
      size_t count = 0;
      for (size_t at = log.find("request result(id"); at != std::string::npos;
           at = log.find("request result(id", at + 1))
        ++count;
      return count >= n;
    }, 60000);  // the 10 MB reply takes long under a sanitizer on a busy machine
    qortest::drainEvents(50);
    return ok;
  }
  std::string log() const { return TestLog::since(logMark_); }

  void scriptConf(const std::string& members) {
    qortest::AppReply r;
    r.body = updtest::confBody(members);
    r.ungated = true;
    server().script("GET", updtest::kConfPath, r);
  }
  // sign: the record's "zip_sign" (none when empty).
  std::string upgrade(const std::string& target, const std::string& url, const std::string& md5,
                      const std::string& sign = {}) {
    return R"("target_version":")" + target + R"(","version_str":"1.2.)" + target + R"(","url":")" + url +
           R"(","zip_md5":")" + md5 + (sign.empty() ? "" : R"(","zip_sign":")" + sign) +
           R"(","zh-Hans":"中文说明","en":"English notes")";
  }
  QString updateDir() const { return QLCache::appDataPath + "/update"; }

  QString root_;
  QString appDir_;
  QLUpdateOptions options_;
  std::unique_ptr<QLUpdateModel> model_;
  QObject context_;
  std::vector<Step> steps_;
  std::vector<std::pair<char, double>> events_;
  std::vector<QThread*> stepThreads_;
  bool quit_ = false;
  bool started_ = false;
  size_t logMark_ = 0;
};

namespace hashlist {
QByteArray entry(const QString& name, const QString& path, const QString& hash, const QString& operation = {},
                 const QString& ignoreHash = {}, bool withPath = true, bool withHash = true) {
  QString e = "<file name=\"" + name + "\"";
  if (!operation.isNull()) e += " operation=\"" + operation + "\"";
  if (!ignoreHash.isNull()) e += " ignoreHash=\"" + ignoreHash + "\"";
  e += ">";
  if (withPath) e += "<path>" + path + "</path>";
  if (withHash) e += "<hash>" + hash + "</hash>";
  return (e + "</file>").toUtf8();
}
QByteArray list(const QByteArray& entries) { return "<?xml version=\"1.0\"?>\n<files>\n" + entries + "\n</files>\n"; }
}  // namespace hashlist

// ---------------------------------------------------------------------------
// Version check
// ---------------------------------------------------------------------------

TEST_F(UpdateModelTest, VersionDecidesBetweenDownloadAndQuit) {
  struct Case {
    const char* name;
    const char* installed;  // nullptr: nothing stored
    std::string target;     // "" with noRecord: no upgrade record at all
    bool noRecord;
    bool downloads;
  };
  const std::vector<Case> cases = {
      {"newer third number", "2.0.15", "16", false, true},
      {"same third number", "2.0.15", "15", false, false},
      {"two parts read as -1", "3.1", "0", false, true},
      {"nothing stored reads 0.0.0.0", nullptr, "1", false, true},
      {"nothing stored, target 0", nullptr, "0", false, false},
      {"no upgrade record", "2.0.15", "", true, false},
      {"target not a number reads 0", "2.0.15", "abc", false, false},
      {"third part not a number is unknown", "2.0.x", "0", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server().reset();
    quit_ = false;
    setInstalled(c.installed);
    if (c.noRecord) {
      qortest::AppReply r;
      r.body = R"({"response":{"appType":"windows"}})";
      server().script("GET", updtest::kConfPath, r);
    } else {
      scriptConf(upgrade(c.target, server().url("/pkg/none.zip"), "00"));
    }
    auto& m = makeModel();
    m.startUpdate();
    EXPECT_TRUE(started_);
    ASSERT_TRUE(qortest::waitFor([&] { return quit_ || !steps_.empty(); }));
    if (c.downloads) {
      EXPECT_FALSE(quit_);
      EXPECT_EQ(steps_.front(), QLUpdateModel::STEP_DOWNLOAD_STARTED);
    } else {
      EXPECT_TRUE(quit_);
      EXPECT_TRUE(steps_.empty());
    }
    if (!c.installed) {
      EXPECT_EQ(m.currentVersion(), "0.0.0.0");
    }
    // The request names the client kind and the brand, on the development line.
    const auto reqs = server().requestsFor(updtest::kConfPath);
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].query, "appType=windows&channel=brandX");
    model_.reset();
  }
}

TEST_F(UpdateModelTest, FixedVersionNumberIsTheThirdPart) {
  const std::vector<std::pair<QString, int>> cases = {
      {"2.0.15", 15}, {"1.2.3.4", 3}, {"3.1", -1}, {"", -1}, {"2..5", 5}, {"2.0. 7x", 7},
      {"2.0.-3", -3}, {"2.0.x", -1}, {"2.0.99999999999", -1}, {"0.0.0.0", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(QLUpdateModel::getFixedVersionNum(c.first), c.second) << c.first.toStdString();
}

TEST_F(UpdateModelTest, PropertiesFollowTheReplyAndTheLanguage) {
  setInstalled("2.0.15");
  scriptConf(upgrade("15", server().url("/pkg/a.zip"), "00"));
  options_.langType = 1;
  auto& m = makeModel();
  m.startUpdate();
  ASSERT_TRUE(qortest::waitFor([&] { return quit_; }));
  EXPECT_EQ(m.currentVersion(), "2.0.15");
  EXPECT_EQ(m.newVersion(), "1.2.15");
  EXPECT_EQ(m.upgradeContent(), "English notes");
  EXPECT_EQ(m.upgradeInfo().appType, "windows");
  EXPECT_EQ(m.upgradeInfo().confKey, "k");
  EXPECT_TRUE(m.upgradeInfo().type);  // absent "type" reads "1"
}

TEST_F(UpdateModelTest, NonStringValueKeepsWhatWasReadBeforeIt) {
  setInstalled("2.0.15");
  scriptConf(R"("target_version":"16","version_str":5,"url":"https://127.0.0.1/x.zip","zip_md5":"00")");
  auto& m = makeModel();
  m.startUpdate();
  ASSERT_TRUE(waitStep(QLUpdateModel::STEP_DOWNLOAD_FAILED));
  EXPECT_NE(log().find("parse upgrade json error: "), std::string::npos);
  EXPECT_EQ(m.upgradeInfo().target_version, "16");
  EXPECT_TRUE(m.upgradeInfo().url.isEmpty());  // after the bad value: not read
  EXPECT_TRUE(m.newVersion().isEmpty());
  // An empty address is not fetched.
  EXPECT_EQ(server().requests().size(), 1u);
}

// A check that cannot be made ends the updater (it does not wait forever
// with its window up): no step, the quit asked for.
TEST_F(UpdateModelTest, UnusableRepliesEndTheUpdater) {
  struct Case {
    const char* name;
    qortest::AppReply reply;
  };
  qortest::AppReply status500;
  status500.status = 500;
  qortest::AppReply html;
  html.body = "<html>down</html>";
  html.contentType = "text/html";
  qortest::AppReply noResponse;
  noResponse.body = R"({"code":0,"upgrade_windows":{"target_version":"99"}})";
  qortest::AppReply truncated;
  truncated.body = updtest::confBody(R"("target_version":"99")");
  truncated.drop = true;
  qortest::AppReply huge;
  huge.body = std::string(10 * 1024 * 1024, 'x');
  qortest::AppReply responseNotObject;
  responseNotObject.body = R"({"response":"upgrade"})";
  const std::vector<Case> cases = {{"status 500", status500},        {"not JSON", html},
                                   {"no response", noResponse},      {"dropped", truncated},
                                   {"10 MB of garbage", huge},       {"response not an object", responseNotObject}};
  setInstalled("2.0.15");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server().reset();
    server().script("GET", updtest::kConfPath, c.reply);
    logMark_ = TestLog::mark();
    quit_ = started_ = false;
    auto& m = makeModel();
    m.startUpdate();
    ASSERT_TRUE(waitResultLogged());
    EXPECT_TRUE(started_);  // the window is shown
    EXPECT_TRUE(steps_.empty());
    EXPECT_TRUE(qortest::waitFor([&] { return quit_; }, 5000));
    EXPECT_EQ(m.step(), QLUpdateModel::STEP_DEFAULT);
    EXPECT_NE(log().find("upgrade check failed (status "), std::string::npos);
    model_.reset();
  }
}

TEST_F(UpdateModelTest, CaBundleOfAnotherDigestFailsTheRequest) {
  const QString other = root_ + "/other_ca.pem";
  updtest::writeFile(other, updtest::readAll(qEnvironmentVariable("QORLEN_CA_BUNDLE")) + "\n");
  options_.caBundlePath = other;
  setInstalled("2.0.15");
  scriptConf(upgrade("16", server().url("/pkg/a.zip"), "00"));
  auto& m = makeModel();
  m.startUpdate();
  ASSERT_TRUE(waitResultLogged());
  EXPECT_NE(log().find("ca bundle is modifed."), std::string::npos);
  EXPECT_TRUE(steps_.empty());
  EXPECT_EQ(server().countFor(updtest::kConfPath), 0u);  // no handshake completed
  // The failed check ends the updater.
  EXPECT_TRUE(qortest::waitFor([&] { return quit_; }, 5000));
}

// ---------------------------------------------------------------------------
// Download
// ---------------------------------------------------------------------------

TEST_F(UpdateModelTest, PackagePathIsAPlainNameEndingZip) {
  const std::vector<std::pair<QString, QString>> cases = {
      {"https://h/a/1.2.16.zip", "1.2.16.zip"},
      {"https://h/a/%E6%9B%B4%E6%96%B0.zip", QString::fromUtf8("更新.zip")},
      {"https://h/a/..%2F..%2Fx.zip", "update_package.zip"},
      {"https://h/a/%2E%2E", "update_package.zip"},
      {"https://h/a/..", "update_package.zip"},
      {"https://h/", "update_package.zip"},
      {"https://h", "update_package.zip"},
      {"https://h/a/.hidden.zip", "update_package.zip"},
      {"https://h/a/b%5Cc.zip", "update_package.zip"},
      {"https://h/a/pkg?x=1", "pkg.zip"},
      {"https://h/a/PKG.ZIP", "PKG.ZIP"},
  };
  for (const auto& c : cases) EXPECT_EQ(QLUpdateModel::packageFileName(c.first), c.second) << c.first.toStdString();
  // Bytes that are not UTF-8 still give a name.
  EXPECT_TRUE(QLUpdateModel::packageFileName("https://h/%FF%FE.zip").endsWith(".zip"));
}

TEST_F(UpdateModelTest, DownloadIsUsedOnlyWhenVerified) {
  // Not a zip: a verified download goes on to the extraction, which fails.
  const QByteArray package(64 * 1024, 'P');
  const QString md5 = updtest::md5Hex(package);
  struct Case {
    const char* name;
    std::string url;
    QString md5;
    qortest::AppReply reply;
    std::vector<Step> steps;
    size_t packageRequests;
    std::string sign = updtest::signB64(QByteArray(64 * 1024, 'P'));
  };
  qortest::AppReply ok;
  ok.body = package.toStdString();
  ok.contentType = "application/zip";
  qortest::AppReply slow = ok;
  slow.delayMs = 300;
  qortest::AppReply missing;
  missing.status = 404;
  qortest::AppReply dropped = ok;
  dropped.drop = true;
  const std::string url = server().url("/pkg/1.2.16.zip");
  const std::string httpUrl = "http://127.0.0.1:" + std::to_string(server().port()) + "/pkg/1.2.16.zip";
  const Step S1 = QLUpdateModel::STEP_DOWNLOAD_STARTED, S2 = QLUpdateModel::STEP_DOWNLOAD_FAILED,
             S4 = QLUpdateModel::STEP_EXTRACT_STARTED, S5 = QLUpdateModel::STEP_EXTRACT_FAILED;
  const std::vector<Case> cases = {
      {"MD5 in upper case", url, md5.toUpper(), ok, {S1, S4, S5}, 1},
      {"MD5 in lower case", url, md5, ok, {S1, S4, S5}, 1},
      {"slow server", url, md5, slow, {S1, S4, S5}, 1},
      {"wrong MD5", url, updtest::md5Hex("other"), ok, {S1, S2}, 1},
      {"no MD5: not fetched", url, "", ok, {S1, S2}, 0},
      {"http address: not fetched", httpUrl, md5, ok, {S1, S2}, 0},
      {"404 after two retries", url, md5, missing, {S1, S2}, 3},
      {"dropped after two retries", url, md5, dropped, {S1, S2}, 3},
      {"no signature: not fetched", url, md5, ok, {S1, S2}, 0, ""},
      {"signature of other bytes", url, md5, ok, {S1, S2}, 1, updtest::signB64("other")},
      {"signature not base64", url, md5, ok, {S1, S2}, 1, "not a signature!"},
      {"signature cut short", url, md5, ok, {S1, S2}, 1, updtest::signB64(package).substr(0, 40)},
  };
  setInstalled("2.0.15");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server().reset();
    scriptConf(upgrade("16", c.url, c.md5.toStdString(), c.sign));
    server().script("GET", "/pkg/1.2.16.zip", c.reply);
    auto& m = makeModel();
    m.startUpdate();
    ASSERT_TRUE(waitAnyStep({S2, S5}));
    model_->waitForTask();
    qortest::drainEvents();
    EXPECT_EQ(steps_, c.steps);
    EXPECT_EQ(server().countFor("/pkg/1.2.16.zip"), c.packageRequests);
    EXPECT_EQ(m.downloadFilePath(), c.packageRequests ? updateDir() + "/1.2.16.zip" : QString());
    // A refused package does not stay (a verified one goes at its extraction).
    EXPECT_FALSE(QFileInfo::exists(updateDir() + "/1.2.16.zip"));
    model_.reset();
  }
  EXPECT_NE(log().find("package refused, its signature does not verify"), std::string::npos);
  EXPECT_NE(log().find("package refused, the upgrade information gives no zip_sign"), std::string::npos);
  EXPECT_NE(log().find("hash check failed, ["), std::string::npos);
  EXPECT_NE(log().find("package refused, not an https address"), std::string::npos);
  EXPECT_NE(log().find("package refused, the upgrade information gives no zip_md5"), std::string::npos);
}

// A package beyond the download bound is cut off, refused and deleted; one
// within it goes on.
TEST_F(UpdateModelTest, OversizedPackageIsCutOffAndRefused) {
  const QByteArray package(256 * 1024, 'P');
  setInstalled("2.0.15");
  const struct {
    const char* name;
    qint64 cap;
    Step last;
  } cases[] = {
      {"larger than the bound", 64 * 1024, QLUpdateModel::STEP_DOWNLOAD_FAILED},
      {"within the bound", 1024 * 1024, QLUpdateModel::STEP_EXTRACT_FAILED},  // verified, not a zip
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server().reset();
    logMark_ = TestLog::mark();
    options_.maxPackageBytes = c.cap;
    scriptConf(upgrade("16", server().url("/pkg/1.2.16.zip"), updtest::md5Hex(package).toStdString(),
                       updtest::signB64(package)));
    qortest::AppReply r;
    r.body = package.toStdString();
    server().script("GET", "/pkg/1.2.16.zip", r);
    auto& m = makeModel();
    m.startUpdate();
    ASSERT_TRUE(waitAnyStep({QLUpdateModel::STEP_DOWNLOAD_FAILED, QLUpdateModel::STEP_EXTRACT_FAILED}));
    model_->waitForTask();
    qortest::drainEvents();
    EXPECT_EQ(steps_.back(), c.last);
    EXPECT_FALSE(QFileInfo::exists(updateDir() + "/1.2.16.zip"));
    if (c.last == QLUpdateModel::STEP_DOWNLOAD_FAILED) {
      EXPECT_NE(log().find("package refused: larger than 65536 bytes"), std::string::npos) << log();
    }
    model_.reset();
  }
}

TEST_F(UpdateModelTest, EncodedSeparatorsStayInTheUpdateFolder) {
  const QByteArray package(1000, 'Z');
  setInstalled("2.0.15");
  scriptConf(upgrade("16", server().url("/pkg/..%2F..%2Fx.zip"), updtest::md5Hex(package).toStdString(),
                     updtest::signB64(package)));
  qortest::AppReply r;
  r.body = package.toStdString();
  server().script("GET", "/pkg/..%2F..%2Fx.zip", r);
  server().script("GET", "/pkg/../../x.zip", r);
  server().script("GET", "/x.zip", r);
  auto& m = makeModel();
  m.startUpdate();
  ASSERT_TRUE(waitAnyStep({QLUpdateModel::STEP_DOWNLOAD_FAILED, QLUpdateModel::STEP_EXTRACT_FAILED}));
  EXPECT_EQ(m.downloadFilePath(), updateDir() + "/update_package.zip");
  EXPECT_FALSE(QFileInfo::exists(QLCache::appDataPath + "/x.zip"));
  EXPECT_FALSE(QFileInfo::exists(root_ + "/x.zip"));
}

TEST_F(UpdateModelTest, OldFileReplacedAndCancelThenReDownload) {
  const QByteArray package(256 * 1024, 'Q');
  setInstalled("2.0.15");
  scriptConf(upgrade("16", server().url("/pkg/1.2.16.zip"), updtest::md5Hex(package).toStdString(),
                     updtest::signB64(package)));
  qortest::AppReply r;
  r.body = package.toStdString();
  server().script("GET", "/pkg/1.2.16.zip", r);
  updtest::writeFile(updateDir() + "/1.2.16.zip", "stale package");
  server().closeGate();
  auto& m = makeModel();
  m.startUpdate();
  ASSERT_TRUE(waitStep(QLUpdateModel::STEP_DOWNLOAD_STARTED));
  // The old file goes before the new request is made.
  EXPECT_FALSE(QFileInfo::exists(updateDir() + "/1.2.16.zip"));
  ASSERT_TRUE(server().waitInFlight(1));
  m.requestCancel();
  EXPECT_EQ(steps_.back(), QLUpdateModel::STEP_DOWNLOAD_CANCELED);
  EXPECT_FALSE(QFileInfo::exists(m.downloadFilePath()));
  server().openGate();
  m.requestReDownload();
  ASSERT_TRUE(waitAnyStep({QLUpdateModel::STEP_EXTRACT_FAILED, QLUpdateModel::STEP_DOWNLOAD_FAILED}));
  m.waitForTask();
  qortest::drainEvents();
  // The cancelled request's own end is no failure of the new download.
  const std::vector<Step> want = {QLUpdateModel::STEP_DOWNLOAD_STARTED, QLUpdateModel::STEP_DOWNLOAD_CANCELED,
                                  QLUpdateModel::STEP_DOWNLOAD_STARTED, QLUpdateModel::STEP_EXTRACT_STARTED,
                                  QLUpdateModel::STEP_EXTRACT_FAILED};
  EXPECT_EQ(steps_, want);
}

TEST_F(UpdateModelTest, ProgressStaysWithinOneToNinetyNineUntilVerified) {
  QByteArray package(400 * 1024, '\0');
  for (int i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i * 7);
  setInstalled("2.0.15");
  scriptConf(upgrade("16", server().url("/pkg/1.2.16.zip"), updtest::md5Hex(package).toStdString(),
                     updtest::signB64(package)));
  qortest::AppReply r;
  auto offset = std::make_shared<int>(0);
  const std::string body = package.toStdString();
  r.contentLength = body.size();
  // The network layer reports progress at most every 100 ms or so: the
  // body takes about a second.
  r.chunkDelayMs = 40;
  r.chunks = [offset, body](std::string& chunk) {
    if (*offset >= static_cast<int>(body.size())) return false;
    chunk = body.substr(*offset, 16 * 1024);
    *offset += static_cast<int>(chunk.size());
    return true;
  };
  server().script("GET", "/pkg/1.2.16.zip", r);
  auto& m = makeModel();
  m.startUpdate();
  ASSERT_TRUE(waitStep(QLUpdateModel::STEP_EXTRACT_STARTED));
  // Progress up to the extraction's announcement (the download's 0 comes
  // while its own step is still being announced).
  std::vector<double> progress;
  for (const auto& e : events_) {
    if (e.first == 's' && e.second == QLUpdateModel::STEP_EXTRACT_STARTED) break;
    if (e.first == 'p') progress.push_back(e.second);
  }
  ASSERT_GE(progress.size(), 3u) << ::testing::PrintToString(progress);
  EXPECT_EQ(progress.front(), 0.0);
  EXPECT_EQ(progress.back(), 100.0);
  for (size_t i = 1; i + 1 < progress.size(); ++i) {
    EXPECT_GE(progress[i], 1.0);
    EXPECT_LE(progress[i], 99.0);
  }
  EXPECT_EQ(std::count(progress.begin(), progress.end(), 100.0), 1);
}

// ---------------------------------------------------------------------------
// Step machine
// ---------------------------------------------------------------------------

TEST_F(UpdateModelTest, StepsWithoutWorkStartNothing) {
  const QString zip = updateDir() + "/1.2.16.zip";
  ASSERT_TRUE(updtest::makeZip(zip, {{"1.2.16/a.dll", "A"}}));
  auto& m = makeModel();
  m.setDownloadFilePath(zip);
  for (Step s : {QLUpdateModel::STEP_DEFAULT, QLUpdateModel::STEP_DOWNLOAD_FAILED,
                 QLUpdateModel::STEP_DOWNLOAD_CANCELED, QLUpdateModel::STEP_EXTRACT_FAILED,
                 QLUpdateModel::STEP_CHECK_FAILED, QLUpdateModel::STEP_INSTALL_FAILED, QLUpdateModel::STEP_FINISH}) {
    emit m.updateStepChanged(s);
    qortest::drainEvents();
    EXPECT_EQ(m.step(), s);
    EXPECT_FALSE(m.taskRunning());
  }
  EXPECT_TRUE(server().requests().empty());
  EXPECT_TRUE(QFileInfo::exists(zip));  // no extraction ran
  EXPECT_TRUE(updtest::snapshot(appDir_).empty());
}

TEST_F(UpdateModelTest, PoolAnnouncementsReachTheGuiThread) {
  QByteArray zipBytes;
  const QString built = root_ + "/built.zip";
  ASSERT_TRUE(updtest::makeZip(built, {{"1.2.16/bin/a.dll", "new A"}, {"1.2.16/b.dll", "new B"},
                                       {"1.2.16/hash.xml", hashlist::list(hashlist::entry("a.dll", "bin", updtest::md5Hex("new A"), "add") +
                                                                          hashlist::entry("b.dll", "", updtest::md5Hex("new B"), "add"))}}));
  zipBytes = updtest::readAll(built);
  setInstalled("2.0.15");
  scriptConf(upgrade("16", server().url("/pkg/1.2.16.zip"), updtest::md5Hex(zipBytes).toStdString(),
                     updtest::signB64(zipBytes)));
  qortest::AppReply r;
  r.body = zipBytes.toStdString();
  server().script("GET", "/pkg/1.2.16.zip", r);
  auto& m = makeModel();
  m.startUpdate();
  ASSERT_TRUE(waitStep(QLUpdateModel::STEP_FINISH));
  m.waitForTask();  // the task's clean-up after its announcement
  qortest::drainEvents();
  EXPECT_EQ(m.step(), QLUpdateModel::STEP_FINISH);
  const std::vector<Step> want = {QLUpdateModel::STEP_DOWNLOAD_STARTED, QLUpdateModel::STEP_EXTRACT_STARTED,
                                  QLUpdateModel::STEP_CHECK_STARTED, QLUpdateModel::STEP_INSTALL_STARTED,
                                  QLUpdateModel::STEP_FINISH};
  EXPECT_EQ(steps_, want);
  for (QThread* t : stepThreads_) EXPECT_EQ(t, QThread::currentThread());
  EXPECT_EQ(updtest::readAll(appDir_ + "/bin/a.dll"), "new A");
  EXPECT_FALSE(QFileInfo::exists(m.downloadFilePath()));  // package removed after extraction
  EXPECT_FALSE(QFileInfo::exists(m.extractDir()));        // extraction removed after installation
}

// ---------------------------------------------------------------------------
// Extraction and hash list
// ---------------------------------------------------------------------------

TEST_F(UpdateModelTest, ExtractionTakesOneRootAndRefusesEscapingEntries) {
  const Step S5 = QLUpdateModel::STEP_EXTRACT_FAILED, S6 = QLUpdateModel::STEP_CHECK_STARTED,
             S8 = S6;  // every package goes to the check: one without a hash list fails there
  struct Case {
    const char* name;
    std::vector<updtest::ZipEntry> entries;
    Step step;
    QStringList files;
    const char* logLine;
  };
  const std::vector<Case> cases = {
      {"root with hash list and a file", {{"1.2.16/hash.xml", "<list/>"}, {"1.2.16/bin/a.dll", "A"}}, S6,
       {"bin/a.dll"}, nullptr},
      {"folder entries are no files", {{"1.2.16/", {}}, {"1.2.16/bin/", {}}, {"1.2.16/bin/a.dll", "A"}}, S8, {"bin/a.dll"},
       "ingore directory:"},
      {"two roots, one empty", {{"a/x.dll", "X"}, {"b/", {}}}, S5, {}, "zip file hiarachy is invalid."},
      {"file beside the root is ignored", {{"r/x.dll", "X"}, {"readme.txt", "R"}}, S8, {"x.dll"}, nullptr},
      {".keep skipped", {{"r/.keep", ""}, {"r/x.dll", "X"}}, S8, {"x.dll"}, nullptr},
      {"HASH.XML is the list", {{"r/HASH.XML", "<l/>"}, {"r/x.dll", "X"}}, S6, {"x.dll"}, nullptr},
      {"hash.xml in a sub-folder is a file", {{"r/sub/hash.xml", "<l/>"}}, S8, {"sub/hash.xml"}, nullptr},
      {"empty root", {{"r/", {}}}, S5, {}, "file list is empty after extracted!!!"},
      {"only a hash list", {{"r/hash.xml", "<l/>"}}, S5, {}, "file list is empty after extracted!!!"},
      {"parent folder entry", {{"r/x.dll", "X"}, {"../x", "escape"}}, S5, {}, "zip entry refused"},
      {"nested parent entry", {{"r/x.dll", "X"}, {"r/../../x", "escape"}}, S5, {}, "zip entry refused"},
      {"absolute entry", {{"r/x.dll", "X"}, {"/tmp/updater-absolute-x", "escape"}}, S5, {}, "zip entry refused"},
      {"link entry", {{"r/x.dll", "X"}, {"r/l", "/etc/passwd", true}}, S5, {}, "zip entry refused (link)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logMark_ = TestLog::mark();
    const QString zip = updateDir() + "/1.2.16.zip";
    ASSERT_TRUE(updtest::makeZip(zip, c.entries));
    auto& m = makeModel();
    detachSlot();
    m.setDownloadFilePath(zip);
    m.startExtract();
    ASSERT_EQ(steps_.size(), 1u);
    EXPECT_EQ(steps_[0], c.step);
    EXPECT_EQ(m.extractDir(), updateDir() + "/1.2.16");
    if (c.step != S5) {
      EXPECT_EQ(m.packageFiles(), c.files);
    }
    if (c.logLine) {
      EXPECT_NE(log().find(c.logLine), std::string::npos) << log();
    }
    EXPECT_FALSE(QFileInfo::exists(zip));  // the package goes whatever the outcome
    // Nothing was written beside the extraction folder.
    EXPECT_FALSE(QFileInfo::exists(updateDir() + "/x"));
    EXPECT_FALSE(QFileInfo::exists(QLCache::appDataPath + "/x"));
    EXPECT_FALSE(QFileInfo::exists("/tmp/updater-absolute-x"));
    if (QString(c.logLine ? c.logLine : "").startsWith("zip entry refused")) {
      EXPECT_TRUE(updtest::snapshot(m.extractDir()).empty());  // refused before anything is written
    }
    model_.reset();
  }
}

// A package beyond its bounds (entries, bytes once extracted, ratio to its
// size) is refused before anything is written; within them it extracts, and
// every file gets a fixed mode whatever the archive records.
TEST_F(UpdateModelTest, ArchiveBoundsAndFixedModes) {
  options_.maxEntries = 4;
  options_.maxExtractedBytes = 100000;
  options_.maxRatio = 50;
  std::vector<updtest::ZipEntry> many;
  for (int i = 0; i < 5; ++i) many.push_back({QString("r/f%1.dll").arg(i), "F"});
  QByteArray noise(60000, '\0');
  std::mt19937 rng(7);  // bytes that do not compress
  for (int i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>(rng() & 0xff);
  const struct {
    const char* name;
    std::vector<updtest::ZipEntry> entries;
    const char* refusal;  // nullptr: extracts
  } cases[] = {
      {"too many entries", many, "zip refused: more than 4 entries"},
      {"too many bytes once extracted", {{"r/a.bin", noise}, {"r/b.bin", noise}},
       "zip refused: more than 100000 bytes once extracted"},
      {"bomb: far more bytes than the package", {{"r/zeros.bin", QByteArray(90000, '\0')}}, "(more than 50 times)"},
      {"within bounds", {{"r/a.bin", noise}, {"r/f.dll", "F"}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logMark_ = TestLog::mark();
    const QString zip = updateDir() + "/1.2.16.zip";
    ASSERT_TRUE(updtest::makeZip(zip, c.entries));
    auto& m = makeModel();
    detachSlot();
    m.setDownloadFilePath(zip);
    m.startExtract();
    ASSERT_EQ(steps_.size(), 1u);
    EXPECT_EQ(steps_[0], c.refusal ? QLUpdateModel::STEP_EXTRACT_FAILED : QLUpdateModel::STEP_CHECK_STARTED);
    if (c.refusal) {
      EXPECT_NE(log().find(c.refusal), std::string::npos) << log();
      EXPECT_TRUE(updtest::snapshot(m.extractDir()).empty());
    }
    EXPECT_FALSE(QFileInfo::exists(zip));  // a refused package is deleted too
    model_.reset();
  }

  const struct {
    const char* name;
    int recorded;  // permission bits in the archive
    mode_t installed;
  } modes[] = {
      {"program open to all", 0777, 0755},
      {"set-user-id program", 04755, 0755},
      {"program of the owner only", 0700, 0755},
      {"data open to all", 0666, 0644},
      {"private data", 0600, 0644},
      {"no bits recorded", 0, 0644},
  };
  options_ = QLUpdateOptions{options_.appDir, options_.productName, options_.companyName, options_.brandCode,
                             options_.langType, options_.caBundlePath};  // default bounds
  std::vector<updtest::ZipEntry> entries;
  for (const auto& m : modes) entries.push_back({QString("r/") + m.name, "x", false, false, m.recorded});
  const QString zip = updateDir() + "/1.2.16.zip";
  ASSERT_TRUE(updtest::makeZip(zip, entries));
  auto& m = makeModel();
  detachSlot();
  m.setDownloadFilePath(zip);
  m.startExtract();
  for (const auto& c : modes) {
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(m.extractDir() + "/r/" + c.name).constData(), &st), 0) << c.name;
    EXPECT_EQ(st.st_mode & 07777, c.installed) << c.name;
  }
}

TEST_F(UpdateModelTest, DamagedArchivesFailTheExtraction) {
  const QString zip = updateDir() + "/1.2.16.zip";
  ASSERT_TRUE(updtest::makeZip(zip, {{"r/a.dll", QByteArray(100000, 'a')}, {"r/b.dll", QByteArray(100000, 'b')}}));
  const QByteArray whole = updtest::readAll(zip);
  const std::vector<std::pair<const char*, QByteArray>> cases = {
      {"truncated", whole.left(whole.size() / 2)},
      {"empty file", QByteArray()},
      {"not a zip", QByteArray("plain text, not an archive")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    updtest::writeFile(zip, c.second);
    auto& m = makeModel();
    detachSlot();
    m.setDownloadFilePath(zip);
    m.startExtract();
    ASSERT_EQ(steps_.size(), 1u);
    EXPECT_EQ(steps_[0], QLUpdateModel::STEP_EXTRACT_FAILED);
    model_.reset();
  }
  // Names in another encoding than UTF-8 are read, not a crash.
  {
    QuaZip z(zip);
    z.setFileNameCodec("ISO-8859-1");
    ASSERT_TRUE(z.open(QuaZip::mdCreate));
    QuaZipFile f(&z);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly, QuaZipNewInfo(QString::fromLatin1("r/caf\xe9\xff.dll"))));
    f.write("x");
    f.close();
    z.close();
  }
  auto& m = makeModel();
  detachSlot();
  m.setDownloadFilePath(zip);
  m.startExtract();
  ASSERT_EQ(steps_.size(), 1u);
  EXPECT_EQ(steps_[0], QLUpdateModel::STEP_CHECK_STARTED);
  EXPECT_EQ(m.packageFiles().size(), 1);
}


TEST_F(UpdateModelTest, HashListRulesPerOperation) {
  using hashlist::entry;
  const QByteArray A = "installed A", B = "package B";
  const QString a = updtest::md5Hex(A), b = updtest::md5Hex(B), wrong = updtest::md5Hex("wrong");
  // Every package holds bin/b.dll (B) and new.dll (B); appDir holds
  // bin/u.dll and bin/b.dll (A).
  struct Case {
    const char* name;
    QByteArray entries;
    bool passes;
    const char* logLine;
  };
  const std::vector<Case> cases = {
      {"unchanged, installed matches", entry("u.dll", "bin", a.toUpper()), true, nullptr},
      {"unchanged, installed differs", entry("u.dll", "bin", wrong), false, "unchanged file hash check failed:["},
      {"unchanged ignores ignoreHash", entry("u.dll", "bin", wrong, {}, "true"), false,
       "unchanged file hash check failed:["},
      {"unchanged without hash but ignoreHash", entry("u.dll", "bin", {}, {}, "true", true, false), false,
       "unchanged file hash check failed:["},
      {"unchanged, not installed", entry("gone.dll", "bin", a), false, "unchanged file do not exist in ["},
      {"modify matches", entry("b.dll", "bin", b, "modify"), true, nullptr},
      {"modify differs", entry("b.dll", "bin", wrong, "modify"), false, "modified file hash check failed:["},
      {"modify differs, ignoreHash", entry("b.dll", "bin", wrong, "modify", "true"), true, nullptr},
      {"modify, not installed", entry("new.dll", "", b, "modify"), false, "modified file do not exist in ["},
      {"add matches", entry("new.dll", "", b, "add"), true, nullptr},
      {"add differs", entry("new.dll", "", wrong, "add"), false, "added file hash check failed:["},
      {"add differs, ignoreHash", entry("new.dll", "", wrong, "add", "true"), true, nullptr},
      {"add, not in package", entry("none.dll", "", b, "add"), false, "added file do not exist in ["},
      {"remove is unchanged and clears ignoreHash", entry("u.dll", "bin", wrong, "remove", "true"), false,
       "unchanged file hash check failed:["},
      {"remove is unchanged, matching", entry("u.dll", "bin", a, "remove"), true, nullptr},
      {"delete of an installed file", entry("u.dll", "bin", {}, "delete", {}, true, false), true, nullptr},
      {"delete of a missing file", entry("gone.dll", "bin", {}, "delete", {}, true, false), true,
       "file to delete do not exist in ["},
      {"no path", entry("u.dll", "bin", a, {}, {}, false), false, "[path] node not exist under parent node [u.dll]"},
      {"no hash", entry("b.dll", "bin", {}, "modify", {}, true, false), false,
       "[hash] node not exist under parent node [b.dll]"},
      {"other nodes and nameless files pass over",
       "<note/><file><path>bin</path></file>" + entry("u.dll", "bin", a), true, "unsupported node[note] found."},
      {"path leaving the folders", entry("passwd", "../../../../../../etc", a), false, "hash list entry leaves"},
      {"name leaving the folders", entry("../../x", "", a, "add"), false, "hash list entry leaves"},
      {"absolute path", entry("x", "/etc", a, "add"), false, "hash list entry leaves"},
      {"delete of the install journal", entry(".journal", "backup", {}, "delete", {}, true, false), false,
       "hash list entry in the updater's backup folder"},
      {"first failure ends the check", entry("gone.dll", "bin", a) + entry("u.dll", "bin", a, "delete"), false,
       "unchanged file do not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logMark_ = TestLog::mark();
    QDir(appDir_).removeRecursively();
    updtest::writeFile(appDir_ + "/bin/u.dll", A);
    updtest::writeFile(appDir_ + "/bin/b.dll", A);
    const QString zip = updateDir() + "/1.2.16.zip";
    // After the case's entries, the two package files as the list must
    // name them (the first failure ends the check before these).
    const QByteArray packageEntries = entry("b.dll", "bin", b, "modify") + entry("new.dll", "", b, "add");
    ASSERT_TRUE(updtest::makeZip(zip, {{"1.2.16/hash.xml", hashlist::list(c.entries + packageEntries)},
                                       {"1.2.16/bin/b.dll", B},
                                       {"1.2.16/new.dll", B}}));
    auto& m = makeModel();
    detachSlot();
    m.setDownloadFilePath(zip);
    m.startExtract();
    ASSERT_EQ(steps_, std::vector<Step>{QLUpdateModel::STEP_CHECK_STARTED});
    EXPECT_EQ(m.startCheck(), c.passes);
    EXPECT_EQ(steps_.size(), c.passes ? 2u : 1u);
    if (c.logLine) {
      EXPECT_NE(log().find(c.logLine), std::string::npos) << log();
    }
    if (QString(c.name) == "delete of an installed file") {
      EXPECT_EQ(m.deleteFiles(), QStringList{"bin/u.dll"});
    }
    model_.reset();
  }
}

// Nothing the list does not add or modify (with its hash) is installed: a
// package without a list, a file the list leaves out or names only as
// unchanged or deleted fails the check; the complete list passes.
TEST_F(UpdateModelTest, UnlistedPackageFilesFailTheCheck) {
  using hashlist::entry;
  const QString b = updtest::md5Hex("B"), n = updtest::md5Hex("N");
  updtest::writeFile(appDir_ + "/b.dll", "B");
  updtest::writeFile(appDir_ + "/added.sh", "N");  // an unchanged entry checks the installed file
  const struct {
    const char* name;
    const char* list;  // nullptr: the package has none
    QByteArray entries;
    bool passes;
    const char* logLine;
  } cases[] = {
      {"no hash list", nullptr, {}, false, "hash file not exist when check hash."},
      {"added file left out", "", entry("b.dll", "", b, "modify"), false,
       "package file not added or modified by the hash list: [added.sh]"},
      {"file listed as unchanged only", "", entry("b.dll", "", b, "modify") + entry("added.sh", "", n), false,
       "package file not added or modified by the hash list: [added.sh]"},
      {"file listed for deletion only", "",
       entry("b.dll", "", b, "modify") + entry("added.sh", "", {}, "delete", {}, true, false), false,
       "package file not added or modified by the hash list: [added.sh]"},
      {"every file listed", "", entry("b.dll", "", b, "modify") + entry("added.sh", "", n, "add"), true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    logMark_ = TestLog::mark();
    const QString zip = updateDir() + "/1.2.16.zip";
    std::vector<updtest::ZipEntry> files = {{"1.2.16/b.dll", "B"}, {"1.2.16/added.sh", "N"}};
    if (c.list) files.push_back({"1.2.16/hash.xml", hashlist::list(c.entries)});
    ASSERT_TRUE(updtest::makeZip(zip, files));
    auto& m = makeModel();
    detachSlot();
    m.setDownloadFilePath(zip);
    m.startExtract();
    ASSERT_EQ(steps_, std::vector<Step>{QLUpdateModel::STEP_CHECK_STARTED});
    EXPECT_EQ(m.startCheck(), c.passes);
    if (c.logLine) {
      EXPECT_NE(log().find(c.logLine), std::string::npos) << log();
    }
    model_.reset();
  }
}

TEST_F(UpdateModelTest, HashListThatDoesNotParseFailsTheCheck) {
  const QString zip = updateDir() + "/1.2.16.zip";
  ASSERT_TRUE(updtest::makeZip(zip, {{"1.2.16/hash.xml", "<files><file name=\"a\">"}, {"1.2.16/a.dll", "A"}}));
  auto& m = makeModel();
  detachSlot();
  m.setDownloadFilePath(zip);
  m.startExtract();
  EXPECT_FALSE(m.startCheck());
  EXPECT_NE(log().find("hash file parse failed"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Installation, backup and restore
// ---------------------------------------------------------------------------

class InstallTest : public UpdateModelTest {
 protected:
  // Extracts the package and runs the check, with the model's slot
  // detached; the caller then installs.
  QLUpdateModel& prepare(const std::vector<updtest::ZipEntry>& entries) {
    const QString zip = updateDir() + "/1.2.16.zip";
    EXPECT_TRUE(updtest::makeZip(zip, entries));
    auto& m = makeModel();
    detachSlot();
    m.setDownloadFilePath(zip);
    m.startExtract();
    if (!steps_.empty() && steps_.back() == QLUpdateModel::STEP_CHECK_STARTED) {
      EXPECT_TRUE(m.startCheck());
    }
    EXPECT_EQ(steps_.back(), QLUpdateModel::STEP_INSTALL_STARTED);
    steps_.clear();
    events_.clear();
    return m;
  }
  // Runs the installation as its pool task does: a failure announces 9 and
  // restores.
  bool installAsTask(QLUpdateModel& m) {
    if (m.startInstall()) return true;
    emit m.updateStepChanged(QLUpdateModel::STEP_INSTALL_FAILED);
    restored_ = m.restoreFiles();
    return false;
  }
  std::map<QString, QByteArray> appFiles() {
    auto all = updtest::snapshot(appDir_);
    for (auto it = all.begin(); it != all.end();)
      it = it->first.startsWith("backup/") ? all.erase(it) : std::next(it);
    return all;
  }
  bool restored_ = false;
};

TEST_F(InstallTest, SuccessfulInstallReplacesAddsDeletesWithProgressInOrder) {
  updtest::writeFile(appDir_ + "/a.dll", "old a");
  updtest::writeFile(appDir_ + "/bin/b.dll", "old b");
  updtest::writeFile(appDir_ + "/old.dll", "old to delete");
  const QByteArray list =
      hashlist::list(hashlist::entry("old.dll", "", {}, "delete") +
                     hashlist::entry("a.dll", "", updtest::md5Hex("new a"), "modify") +
                     hashlist::entry("b.dll", "bin", updtest::md5Hex("new b"), "modify") +
                     hashlist::entry("c.dll", "bin/x", updtest::md5Hex("new c"), "add"));
  auto& m = prepare({{"p/hash.xml", list}, {"p/a.dll", "new a"}, {"p/bin/b.dll", "new b"},
                     {"p/bin/x/c.dll", "new c"}});
  const mode_t oldMask = ::umask(077);  // the updater's own mask
  ASSERT_TRUE(m.startInstall());
  ::umask(oldMask);
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(appDir_ + "/bin/x").constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);  // a new program folder stays open to run
  ASSERT_EQ(::stat(QFile::encodeName(appDir_ + "/bin/x/c.dll").constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(steps_, std::vector<Step>{QLUpdateModel::STEP_FINISH});
  const std::map<QString, QByteArray> want = {{"a.dll", "new a"}, {"bin/b.dll", "new b"}, {"bin/x/c.dll", "new c"}};
  EXPECT_EQ(appFiles(), want);
  // The backup holds what was replaced and deleted until the hand-back.
  EXPECT_EQ(updtest::readAll(m.backupDir() + "/a.dll"), "old a");
  EXPECT_EQ(updtest::readAll(m.backupDir() + "/old.dll"), "old to delete");
  EXPECT_FALSE(QFileInfo::exists(m.extractDir()));
  std::vector<double> progress;
  for (const auto& e : events_)
    if (e.first == 'p') progress.push_back(e.second);
  const std::vector<double> wantProgress = {20, 20, 46, 73, 100};  // 20, then (80 i)/3 + 20, then 100
  EXPECT_EQ(progress, wantProgress);
}

TEST_F(InstallTest, FailuresLeaveAppDirAsItWas) {
  struct Case {
    const char* name;
    std::function<void(const QString& appDir)> setup;
    bool restoreSucceeds;
  };
  const std::vector<Case> cases = {
      // "sub" is a file: the third package file cannot get its folder.
      {"copy fails at file k", [](const QString& d) { updtest::writeFile(d + "/sub", "a file, not a folder"); },
       true},
      // The backup folder cannot be made: nothing is replaced or deleted.
      {"backup fails", [](const QString& d) { updtest::writeFile(d + "/backup", "a file, not a folder"); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(appDir_).removeRecursively();
    updtest::writeFile(appDir_ + "/a.dll", "old a");
    updtest::writeFile(appDir_ + "/b.dll", "old b");
    updtest::writeFile(appDir_ + "/old.dll", "old to delete");
    updtest::writeFile(appDir_ + "/d.dll", "old d");
    c.setup(appDir_);
    const auto before = appFiles();
    const QByteArray list = hashlist::list(
        hashlist::entry("old.dll", "", {}, "delete") + hashlist::entry("new.dll", "", updtest::md5Hex("N"), "add") +
        hashlist::entry("a.dll", "", updtest::md5Hex("new a"), "modify") +
        hashlist::entry("c.dll", "sub", updtest::md5Hex("new c"), "add") +
        hashlist::entry("b.dll", "", updtest::md5Hex("new b"), "modify") +
        hashlist::entry("d.dll", "", updtest::md5Hex("new d"), "modify"));
    auto& m = prepare({{"p/hash.xml", list},
                       {"p/new.dll", "N"},
                       {"p/a.dll", "new a"},
                       {"p/sub/c.dll", "new c"},
                       {"p/b.dll", "new b"},
                       {"p/d.dll", "new d"}});
    EXPECT_FALSE(installAsTask(m));
    EXPECT_EQ(steps_, std::vector<Step>{QLUpdateModel::STEP_INSTALL_FAILED});
    EXPECT_EQ(appFiles(), before);  // byte-identical, the deleted file is back, the added one gone
    EXPECT_EQ(restored_, c.restoreSucceeds);
    if (c.restoreSucceeds && QFileInfo(m.backupDir()).isDir()) ADD_FAILURE() << "backup kept after a full restore";
    EXPECT_FALSE(QFileInfo::exists(m.extractDir()));
    model_.reset();
  }
}

TEST_F(InstallTest, AppDirUnderAFileFailsWithoutChanges) {
  updtest::writeFile(root_ + "/notadir", "file");
  options_.appDir = root_ + "/notadir/app";
  auto& m = prepare({{"p/hash.xml", hashlist::list(hashlist::entry("a.dll", "", updtest::md5Hex("A"), "add"))},
                     {"p/a.dll", "A"}});
  EXPECT_FALSE(installAsTask(m));
  EXPECT_EQ(updtest::readAll(root_ + "/notadir"), "file");
}

// A journal that cannot be read is no state to act on: the installation
// stops before anything changes and the backup it points at stays.
TEST_F(InstallTest, UnreadableJournalStopsTheInstallationAndKeepsItsBackup) {
  const std::vector<std::pair<const char*, QByteArray>> cases = {
      {"not JSON", "{\"state\":\"installing\",\"fi"},
      {"unknown state", R"({"state":"half","files":[]})"},
      {"path leaving the folder", R"({"state":"installing","files":[{"path":"../x.dll","op":"add"}]})"},
      {"absolute path", R"({"state":"installing","files":[{"path":"/etc/passwd","op":"replace"}]})"},
      {"unknown operation", R"({"state":"installing","files":[{"path":"a.dll","op":"move"}]})"},
      {"files not a list", R"({"state":"installed","files":{"a.dll":"add"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    QDir(appDir_).removeRecursively();
    updtest::writeFile(appDir_ + "/a.dll", "old a");
    updtest::writeFile(appDir_ + "/backup/a.dll", "older a");
    updtest::writeFile(appDir_ + "/backup/.journal", c.second);
    const auto before = updtest::snapshot(appDir_);
    auto& m = prepare({{"p/hash.xml", hashlist::list(hashlist::entry("a.dll", "", updtest::md5Hex("new a"), "modify"))},
                       {"p/a.dll", "new a"}});
    EXPECT_FALSE(m.recoverInterruptedInstall());
    EXPECT_FALSE(installAsTask(m));
    EXPECT_FALSE(restored_);
    EXPECT_EQ(updtest::snapshot(appDir_), before);
    EXPECT_NE(log().find("install journal unreadable, its backup is kept"), std::string::npos);
    model_.reset();
  }
}

// A journal left open is rolled back, a closed one kept, by the next start
// of the model; the rollback puts back replaced and deleted files and
// removes added ones.
TEST_F(InstallTest, NextStartSettlesTheJournal) {
  const QByteArray journal =
      R"({"files":[{"op":"replace","path":"a.dll"},{"op":"add","path":"bin/n.dll"},{"op":"delete","path":"d.dll"}],)";
  for (const bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "installed" : "installing");
    QDir(appDir_).removeRecursively();
    updtest::writeFile(appDir_ + "/a.dll", "new a");
    updtest::writeFile(appDir_ + "/bin/n.dll", "new n");
    updtest::writeFile(appDir_ + "/backup/a.dll", "old a");
    updtest::writeFile(appDir_ + "/backup/d.dll", "old d");
    updtest::writeFile(appDir_ + "/backup/.staging/x.dll", "staged");
    updtest::writeFile(appDir_ + "/backup/.journal",
                       journal + (closed ? R"("state":"installed"})" : R"("state":"installing"})"));
    auto& m = makeModel();
    EXPECT_TRUE(m.recoverInterruptedInstall());
    const std::map<QString, QByteArray> oldTree = {{"a.dll", "old a"}, {"d.dll", "old d"}};
    const std::map<QString, QByteArray> newTree = {{"a.dll", "new a"}, {"bin/n.dll", "new n"}};
    EXPECT_EQ(appFiles(), closed ? newTree : oldTree);
    EXPECT_FALSE(QFileInfo::exists(m.journalPath()));
    EXPECT_FALSE(QFileInfo::exists(m.stagingDir()));
    // Settled once: a second start finds nothing to do.
    EXPECT_TRUE(m.recoverInterruptedInstall());
    EXPECT_EQ(appFiles(), closed ? newTree : oldTree);
    model_.reset();
  }
}

// ---------------------------------------------------------------------------
// Ending the client
// ---------------------------------------------------------------------------

class EndClientTest : public UpdateModelTest {
 protected:
  void TearDown() override {
    for (auto& p : procs_) {
      p->kill();
      p->waitForFinished(5000);
    }
    UpdateModelTest::TearDown();
  }
  QProcess* start(const QString& program, const QStringList& args) {
    procs_.push_back(std::make_unique<QProcess>());
    QProcess* p = procs_.back().get();
    p->start(program, args);
    EXPECT_TRUE(p->waitForStarted(5000));
    // The client says when its signal handling is set.
    EXPECT_TRUE(p->waitForReadyRead(10000));
    return p;
  }
  QString installClient(const QString& dir) {
    QDir().mkpath(dir);
    const QString exe = dir + "/Qorlen";
    QFile::remove(exe);
    EXPECT_TRUE(QFile::copy(UPDATER_FAKE_CLIENT, exe));
    QFile::setPermissions(exe, QFile::permissions(exe) | QFileDevice::ExeOwner | QFileDevice::ExeOther |
                                   QFileDevice::ReadOther | QFileDevice::ExeGroup | QFileDevice::ReadGroup);
    return exe;
  }
  std::vector<std::unique_ptr<QProcess>> procs_;
};

TEST_F(EndClientTest, OnlyThisUsersClientInAppDirEnds) {
  const QString exe = installClient(appDir_);
  struct Case {
    const char* name;
    QStringList args;
    bool ends;
  };
  const std::vector<Case> cases = {
      {"client ends on SIGTERM", {}, true},
      {"client ignoring SIGTERM is killed", {"--ignore-term"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QProcess* p = start(exe, c.args);
    auto& m = makeModel();
    m.killTargetProcess();
    EXPECT_EQ(p->waitForFinished(10000), c.ends);
    EXPECT_EQ(p->exitStatus(), QProcess::CrashExit);
    model_.reset();
  }
  EXPECT_NE(log().find("did not end on SIGTERM, killing it"), std::string::npos);

  // Same name in another folder: lives on.
  const QString other = installClient(root_ + "/elsewhere");
  QProcess* elsewhere = start(other, {});
  // Another user's process of the same executable: lives on.
  QProcess* otherUser = nullptr;
  if (getuid() == 0)
    otherUser = start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", exe, "--life-ms=20000"});
  if (otherUser) {
    // setpriv execs the client in place: wait until the process runs it.
    ASSERT_TRUE(qortest::waitFor([&] {
      return QFile::symLinkTarget(QString("/proc/%1/exe").arg(otherUser->processId())) ==
             QFileInfo(exe).canonicalFilePath();
    }));
  }
  auto& m = makeModel();
  m.killTargetProcess();
  EXPECT_FALSE(elsewhere->waitForFinished(300));
  EXPECT_EQ(elsewhere->state(), QProcess::Running);
  if (otherUser) {
    EXPECT_FALSE(otherUser->waitForFinished(300));
    EXPECT_EQ(otherUser->state(), QProcess::Running);
  } else {
    GTEST_LOG_(INFO) << "not root: the other-user case is not run";
  }
}

// ---------------------------------------------------------------------------
// Restart and hand-back
// ---------------------------------------------------------------------------

class HandBackTest : public EndClientTest {
 protected:
  void SetUp() override {
    EndClientTest::SetUp();
    installClient(appDir_);
    updtest::writeFile(appDir_ + "/backup/a.dll", "backed up a");
    updtest::writeFile(appDir_ + "/a.dll", "new a");
    recorderDir_ = root_ + "/bin";
    recordFile_ = root_ + "/xdg-open.args";
    updtest::writeFile(recorderDir_ + "/xdg-open", ("#!/bin/sh\necho \"$@\" > '" + recordFile_ + "'\n").toUtf8());
    QFile::setPermissions(recorderDir_ + "/xdg-open", QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    oldPath_ = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(recorderDir_) + ":" + oldPath_);
    QLClock::freeze(1700000000000ULL);
  }
  void TearDown() override {
    qputenv("PATH", oldPath_);
    if (model_) model_->killTargetProcess();
    EndClientTest::TearDown();
  }
  // Sets the record's package address (no upgrade: the reply only fills it).
  QLUpdateModel& modelWithUrl(const std::string& url) {
    auto& m = makeModel();
    auto json = std::make_shared<nlohmann::json>(nlohmann::json::parse(
        updtest::confBody(R"("target_version":"0","url":")" + url + R"(")")));
    m.handleConfReply(200, json);
    quit_ = false;
    QObject::connect(&m, &QLUpdateModel::probeAttempted, &context_, [this](int n, bool found) {
      attempts_ = n;
      if (found) foundAt_ = n;
    });
    QObject::connect(&m, &QLUpdateModel::startNewVersionFailed, &context_, [this] { failed_ = true; });
    return m;
  }
  // Moves the clock one attempt on and waits for that attempt.
  bool nextAttempt() {
    const int want = attempts_ + 1;
    QLClock::advance(QLUpdateModel::kProbeSpacingMs);
    return qortest::waitFor([&] { return attempts_ >= want; }, 10000);
  }
  std::unique_ptr<QLocalServer> listenOn(const QString& name) {
    auto s = std::make_unique<QLocalServer>();
    const QString path = QLUrlProtocolController::socketPath(name);
    QLocalServer::removeServer(path);
    EXPECT_TRUE(s->listen(path));
    return s;
  }
  QString recorderDir_, recordFile_;
  QByteArray oldPath_;
  int attempts_ = 0;
  int foundAt_ = 0;
  bool failed_ = false;
};

TEST_F(HandBackTest, ClientOnTheRemoteNameIsFoundInTheFirstAttempt) {
  auto srv = listenOn("qorlenRemote.pc");
  auto& m = modelWithUrl("https://example.invalid/p.zip");
  m.requestStartNewVersion();
  ASSERT_TRUE(nextAttempt());
  EXPECT_EQ(foundAt_, 1);
  EXPECT_TRUE(quit_);
  EXPECT_FALSE(QFileInfo::exists(appDir_ + "/backup"));
  EXPECT_NE(log().find("startTargetProcess success, remove backup path:"), std::string::npos);
  // The two other names were tried first and failed.
  EXPECT_NE(log().find("local socket connect to qorlenLocal.pc failed:"), std::string::npos);
  EXPECT_NE(log().find("local socket connect to called.qorlen.local.pc failed:"), std::string::npos);
}

TEST_F(HandBackTest, ClientUpAfterFiveSecondsIsFoundInAttemptFiveAndEventsFlow) {
  auto& m = modelWithUrl("https://example.invalid/p.zip");
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(0);
  m.requestStartNewVersion();
  std::unique_ptr<QLocalServer> srv;
  for (int second = 1; second <= 8 && !foundAt_; ++second) {
    if (second == 5) srv = listenOn("qorlenLocal.pc");
    const int before = ticks;
    ASSERT_TRUE(nextAttempt());
    // The GUI thread's other events ran while the probe waited.
    EXPECT_GT(ticks, before);
  }
  EXPECT_EQ(foundAt_, 5);
  EXPECT_TRUE(quit_);
  EXPECT_FALSE(failed_);
  EXPECT_FALSE(QFileInfo::exists(appDir_ + "/backup"));
}

TEST_F(HandBackTest, NoClientThenRestoreOpensOnlyAnHttpsAddress) {
  for (const std::string url : {"https://example.invalid/pkg/1.2.16.zip", "http://example.invalid/pkg/1.2.16.zip"}) {
    SCOPED_TRACE(url);
    QFile::remove(recordFile_);
    updtest::writeFile(appDir_ + "/backup/a.dll", "backed up a");
    updtest::writeFile(appDir_ + "/a.dll", "new a");
    // The restore knows the installed files from the installation's journal;
    // here one.
    updtest::writeFile(appDir_ + "/backup/.journal", R"({"state":"installed","files":[{"path":"a.dll","op":"replace"}]})");
    attempts_ = foundAt_ = 0;
    failed_ = false;
    auto& m = modelWithUrl(url);
    detachSlot();
    m.requestStartNewVersion();
    for (int i = 0; i < QLUpdateModel::kProbeAttempts && !failed_; ++i) ASSERT_TRUE(nextAttempt());
    EXPECT_TRUE(failed_);
    EXPECT_EQ(attempts_, QLUpdateModel::kProbeAttempts);
    EXPECT_EQ(foundAt_, 0);
    EXPECT_FALSE(quit_);
    EXPECT_NE(log().find("checkSocketServerExists failed."), std::string::npos);
    m.requestRestore();
    EXPECT_TRUE(quit_);
    EXPECT_EQ(updtest::readAll(appDir_ + "/a.dll"), "backed up a");
    EXPECT_FALSE(QFileInfo::exists(appDir_ + "/backup"));
    if (url.rfind("https", 0) == 0) {
      ASSERT_TRUE(qortest::waitFor([&] { return QFileInfo::exists(recordFile_); }));
      ASSERT_TRUE(qortest::waitFor([&] { return updtest::readAll(recordFile_).trimmed() == url.c_str(); }));
    } else {
      qortest::drainEvents();
      QThread::msleep(200);
      EXPECT_FALSE(QFileInfo::exists(recordFile_));
      EXPECT_NE(log().find("package address not opened, not https"), std::string::npos);
    }
    m.killTargetProcess();
    model_.reset();
  }
}

// A listener on the client's socket name that is another user's process is
// not the restarted client: the probe goes on failing and the backup stays.
TEST_F(HandBackTest, ListenerOfAnotherUserIsNotTheClient) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  const QByteArray path = QFile::encodeName(QLUrlProtocolController::socketPath("qorlenRemote.pc"));
  ASSERT_FALSE(path.isEmpty());
  ASSERT_LT(static_cast<size_t>(path.size()), sizeof(sockaddr_un::sun_path));
  ::unlink(path.constData());
  int ready[2], hold[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(hold), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(hold[1]);  // the parent's close of its end lets this one go
    ::close(ready[0]);
    // Bound as root in the private folder, listening as nobody: the peer
    // credentials are those of the listen call.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), static_cast<size_t>(path.size()));
    // The raw calls: the C library's set-id calls signal every thread it
    // believes the process has, and a forked child has only this one.
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                    ::syscall(SYS_setresgid, 65534, 65534, 65534) == 0 &&
                    ::syscall(SYS_setresuid, 65534, 65534, 65534) == 0 && ::listen(fd, 128) == 0;
    const char c = ok ? '1' : '0';
    if (::write(ready[1], &c, 1) != 1) ::_exit(2);
    char any;
    while (::read(hold[0], &any, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(hold[0]);
  ::close(ready[1]);  // a child that dies before it answers ends the read
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, '1');
  auto& m = modelWithUrl("https://example.invalid/p.zip");
  m.requestStartNewVersion();
  for (int i = 0; i < QLUpdateModel::kProbeAttempts && !failed_; ++i) ASSERT_TRUE(nextAttempt());
  EXPECT_TRUE(failed_);
  EXPECT_EQ(foundAt_, 0);
  EXPECT_TRUE(QFileInfo::exists(appDir_ + "/backup/a.dll"));  // the backup is kept
  EXPECT_NE(log().find("local socket qorlenRemote.pc is not served by this user (uid 65534), ignored"),
            std::string::npos);
  ::close(hold[1]);
  ::close(ready[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::unlink(path.constData());
}

TEST_F(HandBackTest, MissingClientFailsWithoutProbing) {
  QFile::remove(appDir_ + "/Qorlen");
  auto& m = modelWithUrl("https://example.invalid/p.zip");
  m.requestStartNewVersion();
  EXPECT_TRUE(failed_);
  QLClock::advance(5000);
  qortest::drainEvents();
  EXPECT_EQ(attempts_, 0);
  EXPECT_TRUE(QFileInfo::exists(appDir_ + "/backup"));
}

}  // namespace
