// Downloads from the loopback application server: file names, redirects,
// refused addresses, empty replies, errors and progress.
#include "qorclass/utils/QLFileDownload.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <filesystem>
#include <vector>

#include "support/appserver_fixture/appserver_fixture.h"
#include "support/qt/qt_wait.h"
#include "support/test_paths.h"

namespace {

using qortest::AppReply;
using qortest::AppServer;

// What one download reported.
struct Outcome {
  std::vector<QString> errors;
  std::vector<std::pair<QString, QString>> finished;
  std::vector<std::pair<qlonglong, qlonglong>> progress;
  bool done() const { return !errors.empty() || !finished.empty(); }
};

class FileDownload : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The client trusts the test CA for these downloads.
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    auto cas = ssl.caCertificates();
    cas += QSslCertificate::fromPath(QString::fromStdString(AppServer::caFile()));
    ssl.setCaCertificates(cas);
    QSslConfiguration::setDefaultConfiguration(ssl);
  }
  void SetUp() override {
    dir_ = QString::fromStdString(hxtest::makeTempDir("download"));
    dl_.setDownloadDir(dir_ + "/downloads");
  }
  void TearDown() override { std::filesystem::remove_all(dir_.toStdString()); }

  Outcome run(const QString& address, int settleRounds = 50) {
    Outcome o;
    QObject ctx;
    QObject::connect(&dl_, &QLFileDownload::downloadError, &ctx, [&](const QString& e) { o.errors.push_back(e); });
    QObject::connect(&dl_, &QLFileDownload::downloadFinished, &ctx,
                     [&](const QString& r, const QString& l) { o.finished.emplace_back(r, l); });
    QObject::connect(&dl_, &QLFileDownload::downloadProgress, &ctx,
                     [&](qlonglong c, qlonglong t) { o.progress.emplace_back(c, t); });
    dl_.startDownload(address);
    EXPECT_TRUE(qortest::waitFor([&] { return o.done(); }, 20000)) << address.toStdString();
    // Nothing more arrives for this download.
    qortest::drainEvents(settleRounds);
    return o;
  }
  QString url(const std::string& path) { return QString::fromStdString(server_.url(path)); }
  static QString content(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<missing>");
  }

  AppServer server_;
  QLFileDownload dl_;
  QString dir_;
};

AppReply file(const std::string& body) {
  AppReply r;
  r.body = body;
  r.contentType = "application/octet-stream";
  return r;
}

AppReply redirect(const std::string& to) {
  AppReply r;
  r.status = 302;
  r.body = "moved";
  r.location = to;
  return r;
}

TEST_F(FileDownload, NamesAndRefusals) {
  server_.script("GET", "/files/pic.png", file("PNGDATA"));
  struct Case {
    QString address;
    QString error;     // expected error, or empty
    QString fileName;  // expected file in the folder when no error
  };
  const std::vector<Case> cases = {
      {"  ", "remoteFile is Empty", ""},
      {url("/files/"), "cannot parse remote filename", ""},
      {url("/files/?id=3"), "cannot parse remote filename", ""},
      {url("/files/.."), "cannot parse remote filename", ""},
      {url("/files/pic.png?token=abc&x=1"), "", "pic.png"},
      {"file:///etc/passwd", "download url is not valid", ""},
      {"/etc/passwd", "download url is not valid", ""},
      {"ftp://127.0.0.1/a.bin", "download url is not valid", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address.toStdString());
    const Outcome o = run(c.address);
    if (!c.error.isEmpty()) {
      ASSERT_EQ(o.errors.size(), 1u);
      EXPECT_EQ(o.errors[0], c.error);
      EXPECT_TRUE(o.finished.empty());
      continue;
    }
    EXPECT_TRUE(o.errors.empty());
    ASSERT_EQ(o.finished.size(), 1u);
    EXPECT_EQ(o.finished[0].first, c.address);
    EXPECT_EQ(o.finished[0].second, dir_ + "/downloads/" + c.fileName);
    EXPECT_EQ(content(o.finished[0].second), "PNGDATA");
  }
  // No partial file is left behind, and nothing outside the folder appeared.
  EXPECT_EQ(QDir(dir_ + "/downloads").entryList(QDir::Files), QStringList{"pic.png"});
  // A second download of the same name keeps the first file.
  const Outcome again = run(url("/files/pic.png"));
  ASSERT_EQ(again.finished.size(), 1u);
  EXPECT_EQ(again.finished[0].second, dir_ + "/downloads/pic (1).png");
  EXPECT_EQ(content(dir_ + "/downloads/pic.png"), "PNGDATA");
}

TEST_F(FileDownload, RedirectsAreFollowedWithinBounds) {
  server_.script("GET", "/a/first.bin", redirect("/b/second.bin"));
  server_.script("GET", "/b/second.bin", redirect(server_.url("/c/target.dat")));
  server_.script("GET", "/c/target.dat", file("TARGET"));
  Outcome o = run(url("/a/first.bin"));
  EXPECT_TRUE(o.errors.empty());
  ASSERT_EQ(o.finished.size(), 1u);
  EXPECT_EQ(o.finished[0].first, url("/c/target.dat"));
  EXPECT_EQ(o.finished[0].second, dir_ + "/downloads/target.dat");
  EXPECT_EQ(content(o.finished[0].second), "TARGET");
  EXPECT_FALSE(QFileInfo::exists(dir_ + "/downloads/first.bin"));
  EXPECT_FALSE(QFileInfo::exists(dir_ + "/downloads/second.bin"));

  // Five redirects are followed, the sixth is refused.
  for (int i = 0; i < 6; ++i)
    server_.script("GET", "/loop/" + std::to_string(i), redirect("/loop/" + std::to_string(i + 1)));
  server_.script("GET", "/loop/5", file("END"));
  o = run(url("/loop/0"));
  ASSERT_EQ(o.finished.size(), 1u);
  EXPECT_EQ(content(o.finished[0].second), "END");
  server_.script("GET", "/loop/5", redirect("/loop/6"));
  server_.script("GET", "/loop/6", file("TOO FAR"));
  o = run(url("/loop/0"));
  ASSERT_EQ(o.errors.size(), 1u);
  EXPECT_EQ(o.errors[0], "too many redirects");
  EXPECT_TRUE(o.finished.empty());
  // A redirect may not leave the web.
  server_.script("GET", "/evil", redirect("file:///etc/passwd"));
  o = run(url("/evil"));
  ASSERT_EQ(o.errors.size(), 1u);
  EXPECT_EQ(o.errors[0], "download url is not valid");
  EXPECT_FALSE(QFileInfo::exists(dir_ + "/downloads/passwd"));
}

TEST_F(FileDownload, EmptyRepliesErrorsAndProgress) {
  server_.script("GET", "/empty.txt", file(""));
  Outcome o = run(url("/empty.txt"));
  ASSERT_EQ(o.finished.size(), 1u);
  EXPECT_TRUE(QFileInfo(o.finished[0].second).isFile());
  EXPECT_EQ(QFileInfo(o.finished[0].second).size(), 0);

  // 404: the error, no completion.
  o = run(url("/nowhere.bin"));
  ASSERT_EQ(o.errors.size(), 1u);
  EXPECT_EQ(o.errors[0], "error: File Not Found");
  EXPECT_TRUE(o.finished.empty());

  // An unreachable host: the error text with its code.
  o = run(QStringLiteral("https://127.0.0.1:%1/x.bin").arg(hxtest::closedLoopbackPort()));
  ASSERT_EQ(o.errors.size(), 1u);
  EXPECT_EQ(o.errors[0], QStringLiteral("error during download. error code: %1")
                             .arg(static_cast<int>(QNetworkReply::ConnectionRefusedError)));

  // Progress reaches the size.
  const std::string big(300000, 'x');
  server_.script("GET", "/big.bin", file(big));
  o = run(url("/big.bin"));
  ASSERT_EQ(o.finished.size(), 1u);
  ASSERT_FALSE(o.progress.empty());
  EXPECT_EQ(o.progress.back().first, static_cast<qlonglong>(big.size()));
  EXPECT_EQ(o.progress.back().second, static_cast<qlonglong>(big.size()));
  for (size_t i = 1; i < o.progress.size(); ++i) EXPECT_GE(o.progress[i].first, o.progress[i - 1].first);
  EXPECT_EQ(QFileInfo(o.finished[0].second).size(), static_cast<qint64>(big.size()));
}

// Callers start the next download as soon as an error is reported, while the
// failed reply has yet to finish: its finish must not complete the new one.
TEST_F(FileDownload, NextDownloadStartedFromTheErrorHandler) {
  const std::string big(200000, 'z');
  server_.script("GET", "/next.bin", file(big));
  struct Row {
    const char* what;
    QString first;
    QString error;
  } rows[] = {
      {"refused", QStringLiteral("https://127.0.0.1:%1/x.bin").arg(hxtest::closedLoopbackPort()),
       QStringLiteral("error during download. error code: %1").arg(static_cast<int>(QNetworkReply::ConnectionRefusedError))},
      {"not found", url("/missing.bin"), "error: File Not Found"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Outcome o;
    QObject ctx;
    bool next = false;
    QObject::connect(&dl_, &QLFileDownload::downloadError, &ctx, [&](const QString& e) {
      o.errors.push_back(e);
      if (!next) {
        next = true;
        dl_.startDownload(url("/next.bin"));
      }
    });
    QObject::connect(&dl_, &QLFileDownload::downloadFinished, &ctx,
                     [&](const QString& remote, const QString& local) { o.finished.emplace_back(remote, local); });
    dl_.startDownload(r.first);
    ASSERT_TRUE(qortest::waitFor([&] { return !o.finished.empty(); }, 20000));
    qortest::drainEvents(50);
    ASSERT_EQ(o.errors.size(), 1u);
    EXPECT_EQ(o.errors[0], r.error);
    ASSERT_EQ(o.finished.size(), 1u);
    EXPECT_EQ(o.finished[0].first, url("/next.bin"));
    EXPECT_EQ(QFileInfo(o.finished[0].second).size(), static_cast<qint64>(big.size()));
  }
}

TEST_F(FileDownload, AFolderThatIsAFileGivesOneError) {
  QFile blocker(dir_ + "/downloads");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  server_.script("GET", "/data.bin", file(std::string(100000, 'y')));
  Outcome o = run(url("/data.bin"));
  ASSERT_EQ(o.errors.size(), 1u);
  EXPECT_EQ(o.errors[0], "open file error, filename is : data.bin");
  EXPECT_TRUE(o.finished.empty());
  // The downloader takes the next download.
  QFile::remove(dir_ + "/downloads");
  o = run(url("/data.bin"));
  EXPECT_EQ(o.finished.size(), 1u);
}

}  // namespace

// With allowed hosts (what pages name): only https from those hosts, after
// redirects too; the size cap cuts off a file (announced or streamed) and
// leaves nothing behind. The honest download still arrives.
TEST_F(FileDownload, AllowedHostsAndTheSizeCap) {
  server_.script("GET", "/files/ok.bin", file("OK"));
  server_.script("GET", "/files/away.bin", redirect(server_.prodBase() + "/files/ok.bin"));
  server_.script("GET", "/files/big.bin", file(std::string(300000, 'b')));
  dl_.setAllowedHosts({"127.0.0.1"});
  const std::string port = std::to_string(server_.port());
  struct Case {
    QString address;
    QString error;  // empty: arrives
  } cases[] = {
      {url("/files/ok.bin"), ""},
      {QString::fromStdString("http://127.0.0.1:" + port + "/files/ok.bin"), "download host is not allowed"},
      {QString::fromStdString(server_.prodBase() + "/files/ok.bin"), "download host is not allowed"},
      {url("/files/away.bin"), "download host is not allowed"},
      {url("/files/big.bin"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address.toStdString());
    const Outcome o = run(c.address);
    if (c.error.isEmpty()) {
      EXPECT_TRUE(o.errors.empty());
      EXPECT_EQ(o.finished.size(), 1u);
    } else {
      ASSERT_EQ(o.errors.size(), 1u);
      EXPECT_EQ(o.errors[0], c.error);
      EXPECT_TRUE(o.finished.empty());
    }
  }
  dl_.setMaxBytes(100000);
  const Outcome big = run(url("/files/big.bin"));
  ASSERT_EQ(big.errors.size(), 1u);
  EXPECT_EQ(big.errors[0], "download too large");
  EXPECT_TRUE(big.finished.empty());
  // What arrived before: ok.bin and the first big.bin; no partial file.
  QStringList files = QDir(dir_ + "/downloads").entryList(QDir::Files);
  files.sort();
  EXPECT_EQ(files, (QStringList{"big.bin", "ok.bin"}));
}
