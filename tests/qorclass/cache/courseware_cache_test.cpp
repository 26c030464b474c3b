// The courseware page cache against page images on the loopback server: what
// a request serves at once and what it queues, downloads that fail, cache
// names that try to leave the folder, the start-up sweep with protected
// pages, and stop while downloads run.
#include "qorclass/cache/courseware/QLCoursewareCacheManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <future>
#include <string>
#include <vector>

#include "qorbasekits/cache/QLCache.h"
#include "support/appserver_fixture/appserver_fixture.h"
#include "support/qt/qt_wait.h"
#include "support/test_paths.h"

namespace cwtest {

qortest::AppServer& pageServer() {
  static qortest::AppServer* s = qortest::AppServer::newForWholeRun();
  return *s;
}

struct Ready {
  QString path, source;
  int index;
  QString id;
  int reqId;
};

class CoursewareCache : public ::testing::Test {
 protected:
  void SetUp() override {
    pageServer().reset();
    root_ = QString::fromStdString(hxtest::makeTempDir("courseware"));
  }
  void TearDown() override {
    if (mgr_) mgr_->stop();
    mgr_.reset();
    QLCoursewareCacheManager::setSweepStartHook(nullptr);
    pageServer().openGate();
  }
  void make() {
    mgr_ = std::make_unique<QLCoursewareCacheManager>(root_, 2592000);
    QObject::connect(mgr_.get(), &QLCoursewareCacheManager::imageReady,
                     [this](QString p, QString s, int i, QString id, int r) { ready_.push_back({p, s, i, id, r}); });
    mgr_->waitSweep();
  }
  // Page URLs p0..p<n-1> of a document, each served with its own bytes.
  QStringList pages(const std::string& doc, int n) {
    QStringList out;
    for (int i = 0; i < n; ++i)
      out << QString::fromStdString(pageServer().servePicture(doc + "/p" + std::to_string(i) + ".png", bytes(doc, i)));
    return out;
  }
  static std::string bytes(const std::string& doc, int i) { return "page-" + doc + "-" + std::to_string(i); }
  // Puts a page's file in the cache as if downloaded earlier.
  void cache(const QString& id, const QString& url) {
    QFile f(mgr_->cacheFilePath(id, url));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("cached");
  }
  std::vector<int> readyIndexes() const {
    std::vector<int> out;
    for (const auto& r : ready_) out.push_back(r.index);
    return out;
  }
  std::vector<int> pendingIndexes() const {
    std::vector<int> out;
    for (const auto& p : mgr_->pendingPages()) out.push_back(p.second);
    return out;
  }

  QString root_;
  std::unique_ptr<QLCoursewareCacheManager> mgr_;
  std::vector<Ready> ready_;
};

TEST_F(CoursewareCache, WhatARequestServesAndQueues) {
  pageServer().closeGate();  // downloads stay in flight
  make();
  struct Case {
    const char* name;
    int count;
    std::vector<int> cached;
    int index;
    std::vector<int> readyAtOnce;  // in order, all with the returned id
    int inFlight;                  // the page started (-1 none)
    std::vector<int> pendingAfter;
  };
  const Case cases[] = {
      {"first of three", 3, {}, 0, {}, 0, {1}},
      {"last looks back only", 3, {}, 2, {}, 2, {1}},
      {"middle, nothing cached", 5, {}, 2, {}, 2, {3, 1}},
      {"page and both neighbours cached", 7, {4, 5, 6}, 5, {5, 6, 4}, -1, {}},
      {"page and one neighbour cached", 7, {4, 5}, 5, {5, 4}, 5, {6}},
  };
  int doc = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString id = QString("doc%1").arg(doc++);
    const QStringList urls = pages(id.toStdString(), c.count);
    mgr_->addCourseware(id, urls);
    for (int p : c.cached) cache(id, urls[p]);
    ready_.clear();
    const int inFlightBefore = mgr_->inFlightCount();
    const int req = mgr_->requestImage(c.index, id);
    EXPECT_GT(req, 0);
    EXPECT_EQ(readyIndexes(), c.readyAtOnce);
    // Served pages share one id: the result when nothing was queued, else
    // the queued page's newer one.
    for (const auto& r : ready_) {
      if (c.inFlight < 0) EXPECT_EQ(r.reqId, req);
      else EXPECT_LT(r.reqId, req);
      EXPECT_EQ(r.reqId, ready_[0].reqId);
      EXPECT_EQ(r.id, id);
      EXPECT_EQ(r.source, urls[r.index]);
      EXPECT_EQ(r.path, mgr_->cacheFilePath(id, urls[r.index]));
    }
    EXPECT_EQ(mgr_->inFlightCount(), inFlightBefore + (c.inFlight >= 0 ? 1 : 0));
    std::vector<int> pendingOfDoc;
    for (const auto& p : mgr_->pendingPages())
      if (p.first == id) pendingOfDoc.push_back(p.second);
    EXPECT_EQ(pendingOfDoc, c.pendingAfter);
    mgr_->removeCourseware(id);
  }
  // Unknown documents and pages.
  EXPECT_EQ(mgr_->requestImage(0, "nope"), -1);
  mgr_->addCourseware("small", pages("small", 2));
  EXPECT_EQ(mgr_->requestImage(2, "small"), -1);
  EXPECT_EQ(mgr_->requestImage(-1, "small"), -1);
}

TEST_F(CoursewareCache, InFlightPagesKeepTheirIdAndRemovalDropsQueuedOnes) {
  pageServer().closeGate();
  make();
  const QStringList urls = pages("a", 3);
  mgr_->addCourseware("a", urls);
  // A second registration keeps the first list.
  mgr_->addCourseware("a", pages("other", 1));
  const int first = mgr_->requestImage(1, "a");
  EXPECT_EQ(pendingIndexes(), (std::vector<int>{2, 0}));
  EXPECT_EQ(mgr_->inFlightCount(), 1);
  // The page in flight keeps its id and is not fetched twice; the call
  // starts the next queued page (page 2).
  EXPECT_EQ(mgr_->requestImage(1, "a"), first);
  EXPECT_EQ(mgr_->inFlightCount(), 2);
  EXPECT_EQ(pendingIndexes(), (std::vector<int>{0}));
  ASSERT_TRUE(qortest::waitFor([] { return pageServer().inFlight() == 2; }));
  EXPECT_EQ(pageServer().countFor("/files/a/p1.png"), 1u);
  // Removal drops the queued page; the ones in flight still report.
  mgr_->removeCourseware("a");
  EXPECT_TRUE(mgr_->pendingPages().empty());
  pageServer().openGate();
  ASSERT_TRUE(qortest::waitFor([&] { return ready_.size() == 2; }));
  for (const auto& r : ready_) {
    EXPECT_EQ(r.source, urls[r.index]);
    EXPECT_EQ(hxtest::readFile(r.path.toStdString()), bytes("a", r.index));
    if (r.index == 1) { EXPECT_EQ(r.reqId, first); }
  }
  qortest::drainEvents();
  EXPECT_EQ(ready_.size(), 2u);
  EXPECT_EQ(pageServer().countFor("/files/a/p0.png"), 0u);
}

TEST_F(CoursewareCache, DownloadsAndFailures) {
  make();
  QStringList urls = pages("d", 3);
  // Page 1 fails: 404, then a dropped connection, then it is served.
  qortest::AppReply missing;
  missing.status = 404;
  qortest::AppReply dropped;
  dropped.drop = true;
  qortest::AppReply good;
  good.body = "page-d-1";
  good.contentType = "image/png";
  // Each download tries three times.
  pageServer().script("GET", "/files/d/p1.png", {missing, missing, missing, dropped, dropped, dropped, good});
  mgr_->addCourseware("d", urls);
  const QString path1 = mgr_->cacheFilePath("d", urls[1]);
  mgr_->requestImage(0, "d");
  // Page 0, then page 1 after its three 404s.
  ASSERT_TRUE(qortest::waitFor([&] { return ready_.size() == 2; }));
  EXPECT_EQ(readyIndexes(), (std::vector<int>{0, 1}));
  EXPECT_EQ(ready_[1].path, path1);  // reported all the same
  EXPECT_FALSE(QFile::exists(path1));
  EXPECT_EQ(hxtest::readFile(ready_[0].path.toStdString()), bytes("d", 0));
  // Asked again: page 0 is cached, page 1 fetched again and dropped on every
  // try: still no file.
  ready_.clear();
  mgr_->requestImage(0, "d");
  ASSERT_TRUE(qortest::waitFor([&] { return ready_.size() == 3; }));
  EXPECT_FALSE(QFile::exists(path1));
  // The next request gets it.
  ready_.clear();
  mgr_->requestImage(1, "d");
  ASSERT_TRUE(qortest::waitFor([&] { return QFile::exists(path1); }));
  EXPECT_EQ(hxtest::readFile(path1.toStdString()), "page-d-1");
  // No stray temporary files.
  const QStringList left = QDir(mgr_->cacheDir()).entryList(QDir::Files);
  for (const QString& f : left) EXPECT_TRUE(f.startsWith("d_p")) << f.toStdString();
}

TEST_F(CoursewareCache, NamesStayInTheFolder) {
  make();
  const QString dir = mgr_->cacheDir();
  struct Case {
    const char* name;
    QString id;
    QString url;
    QString expectName;  // "" : only checked to stay inside
  };
  const Case cases[] = {
      {"ordinary", "doc-7", "https://h/x/page.1.png", "doc-7_page.1.png"},
      {"decoded segment", "doc", "https://h/x/%E9%A1%B5%201.png", QString::fromUtf8("doc_页 1.png")},
      {"dotdot id", "../../etc", "https://h/x/p.png", ""},
      {"encoded traversal", "doc", "https://h/x/%2E%2E%2F%2E%2E%2Fevil", ""},
      {"backslash and control", "a\\b", "https://h/x/q%0Aw%00e", ""},
      {"no last segment", "doc", "https://h/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = mgr_->cacheFilePath(c.id, c.url);
    ASSERT_FALSE(path.isEmpty());
    const QFileInfo info(path);
    EXPECT_EQ(info.absolutePath(), dir);
    EXPECT_EQ(QDir::cleanPath(path), path);
    const QString name = info.fileName();
    EXPECT_FALSE(name.isEmpty());
    EXPECT_FALSE(name.contains('/'));
    EXPECT_FALSE(name.contains('\\'));
    EXPECT_FALSE(name.contains(".."));
    for (QChar ch : name) EXPECT_GE(ch.unicode(), 0x20);
    if (!c.expectName.isEmpty()) { EXPECT_EQ(name, c.expectName); }
  }
  EXPECT_NE(mgr_->cacheFilePath("doc", "https://h/"), mgr_->cacheFilePath("doc", "https://g/"));
  // A page whose name tried to climb is written inside the folder.
  const QString evil = QString::fromStdString(pageServer().url("/files/%2E%2E%2Fescape.png"));
  pageServer().servePicture("../escape.png", "x");
  pageServer().servePicture("%2E%2E%2Fescape.png", "x");
  mgr_->addCourseware("../up", {evil});
  mgr_->requestImage(0, "../up");
  ASSERT_TRUE(qortest::waitFor([&] { return !ready_.empty(); }));
  EXPECT_FALSE(QFile::exists(root_ + "/escape.png"));
  EXPECT_FALSE(QFile::exists(root_ + "/coursewareCache/../escape.png"));
  EXPECT_EQ(QFileInfo(ready_[0].path).absolutePath(), dir);
}

namespace {
void backdate(const QString& path, int days) {
  const time_t t = time(nullptr) - static_cast<time_t>(days) * 24 * 3600;
  struct utimbuf times {t, t};
  ASSERT_EQ(utime(QFile::encodeName(path).constData(), &times), 0);
}
}  // namespace

TEST_F(CoursewareCache, StartUpSweep) {
  // Files of an earlier run: two old, one of them asked for while the sweep
  // runs; one recent.
  const QString dir = root_ + "/coursewareCache";
  QDir().mkpath(dir);
  auto file = [&](const QString& name, int days) {
    QFile f(dir + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("old page");
    f.close();
    backdate(dir + "/" + name, days);
  };
  const QStringList urls = {QString::fromStdString(pageServer().servePicture("s/p0.png", "fresh"))};
  file("s_p0.png", 40);  // protected
  file("x_old.png", 31);
  file("x_older.png", 365);
  file("x_new.png", 29);
  file("x_today.png", 0);
  std::promise<void> release;
  std::shared_future<void> go = release.get_future().share();
  std::promise<void> entered;
  QLCoursewareCacheManager::setSweepStartHook([&entered, go] {
    entered.set_value();
    go.wait_for(std::chrono::seconds(30));
  });
  mgr_ = std::make_unique<QLCoursewareCacheManager>(root_, 2592000);
  QObject::connect(mgr_.get(), &QLCoursewareCacheManager::imageReady,
                   [this](QString p, QString s, int i, QString id, int r) { ready_.push_back({p, s, i, id, r}); });
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(mgr_->sweepRunning());
  mgr_->addCourseware("s", urls);
  mgr_->requestImage(0, "s");  // served from the old file, protected
  ASSERT_EQ(ready_.size(), 1u);
  release.set_value();
  mgr_->waitSweep();
  EXPECT_FALSE(mgr_->sweepRunning());
  EXPECT_EQ(mgr_->lastProtectedCount(), 1);
  EXPECT_TRUE(QFile::exists(dir + "/s_p0.png"));
  EXPECT_FALSE(QFile::exists(dir + "/x_old.png"));
  EXPECT_FALSE(QFile::exists(dir + "/x_older.png"));
  EXPECT_TRUE(QFile::exists(dir + "/x_new.png"));
  EXPECT_TRUE(QFile::exists(dir + "/x_today.png"));
}

TEST_F(CoursewareCache, StopEndsReportsFromDownloads) {
  // The sweep runs (held) while downloads are in flight and the manager
  // stops.
  std::promise<void> release;
  std::shared_future<void> go = release.get_future().share();
  QLCoursewareCacheManager::setSweepStartHook([go] { go.wait_for(std::chrono::seconds(30)); });
  std::atomic<int> slow{0};
  mgr_ = std::make_unique<QLCoursewareCacheManager>(root_, 2592000);
  mgr_->setLongTimeCallback([&slow](const QString&, int) { ++slow; });
  QObject::connect(mgr_.get(), &QLCoursewareCacheManager::imageReady,
                   [this](QString p, QString s, int i, QString id, int r) { ready_.push_back({p, s, i, id, r}); });
  pageServer().closeGate();
  const QStringList urls = pages("t", 4);
  mgr_->addCourseware("t", urls);
  mgr_->requestImage(1, "t");
  mgr_->requestImage(2, "t");
  ASSERT_TRUE(qortest::waitFor([] { return pageServer().inFlight() >= 2; }));
  mgr_->stop();
  release.set_value();
  pageServer().openGate();
  qortest::drainEvents();
  mgr_->waitSweep();
  qortest::drainEvents();
  EXPECT_TRUE(ready_.empty());
  // Cached pages are still served at once.
  cache("t", urls[0]);
  cache("t", urls[1]);
  const int id = mgr_->requestImage(0, "t");
  EXPECT_EQ(readyIndexes(), (std::vector<int>{0, 1}));
  EXPECT_GT(id, 0);
  EXPECT_EQ(slow.load(), 0);
}

TEST_F(CoursewareCache, SlowDownloadReachesTheCallback) {
  make();
  std::mutex m;
  std::vector<std::pair<QString, int>> slow;
  mgr_->setLongTimeCallback([&](const QString& url, int ms) {
    std::lock_guard<std::mutex> lock(m);
    slow.push_back({url, ms});
  });
  qortest::AppReply late;
  late.body = "late page";
  late.contentType = "image/png";
  late.delayMs = 3300;  // beyond the 3 s the client expects
  pageServer().script("GET", "/files/slow/p0.png", late);
  const QString url = QString::fromStdString(pageServer().url("/files/slow/p0.png"));
  mgr_->addCourseware("slow", {url});
  mgr_->requestImage(0, "slow");
  ASSERT_TRUE(qortest::waitFor([&] { return ready_.size() == 1; }));
  // The HTTP worker reports the slow request after handing the reply over,
  // from its own thread: the report may come just after the page.
  ASSERT_TRUE(qortest::waitFor([&] {
    std::lock_guard<std::mutex> lock(m);
    return !slow.empty();
  }));
  std::lock_guard<std::mutex> lock(m);
  ASSERT_EQ(slow.size(), 1u);
  EXPECT_EQ(slow[0].first, url);
  EXPECT_GE(slow[0].second, 3000);
}

TEST_F(CoursewareCache, UnusableFolderServesNothing) {
  // The root is a file: the cache folder cannot be made.
  const QString fileRoot = root_ + "/plain-file";
  QFile f(fileRoot);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  QLCoursewareCacheManager mgr(fileRoot, 2592000);
  mgr.waitSweep();
  mgr.addCourseware("x", pages("x", 2));
  EXPECT_EQ(mgr.requestImage(0, "x"), -1);
  EXPECT_EQ(mgr.inFlightCount(), 0);
  mgr.stop();
}

}  // namespace cwtest
