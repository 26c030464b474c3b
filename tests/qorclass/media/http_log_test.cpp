// Log and dump upload: which files go into the zip, what an answer of the
// media library removes and triggers, the crash report, and the exit
// manager's waits; with a recording facade answering on threads of its own,
// and once with the library's own facade against the loopback API server.
#include "qorclass/log/QLHttpLog.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <quazip/JlCompress.h>

#include "HXKit.h"
#include "ffmpeg_native/FFmpegVideoEncoderImpl.h"
#include "qorbasekits/cache/QLCache.h"
#include "qorbasekits/utils/QLClock.h"
#include "qorclass/mgrs/QLAppExitMgr.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "qorclass/utils/QLAppServices.h"
#include "qorclass/utils/QLDisPatch.h"
#include "qorclass/utils/QLTimers.h"
#include "support/login_fixture.h"
#include "support/qt/qt_wait.h"
#include "support/qt/virtual_timers.h"
#include "support/test_paths.h"
#include "support/wait.h"
#include "zrmkit/call/ZRMCallManager.h"
#include "zrmsdwan/ZRMSdwan.h"
#include "zrmsdwan/login/ZRMAccount.h"
#include "zrmsdwan/utils/ZRMServerClock.h"

namespace {

constexpr qint64 kDay = 24LL * 3600 * 1000;

// What the log upload asks of the account and class controllers.
class RecordingServices : public QLAppServices {
 public:
  struct Kick {
    QString param, ip, device;
    qint64 time;
  };
  int loginResult() const override { return login.load(); }
  void refreshSdkToken() override { ++refreshes; }
  void kickOut(const QString& param, const QString& ip, const QString& deviceName, qint64 kickTimeMs) override {
    std::lock_guard<std::mutex> lk(m);
    kicks.push_back({param, ip, deviceName, kickTimeMs});
  }
  void reportClientCrashEvent(const QString& message, qint64 timeMs) override {
    std::lock_guard<std::mutex> lk(m);
    crashes.push_back({message, timeMs});
  }
  void checkCpuUsage() override { ++cpuChecks; }

  std::atomic<int> login{QLAppServices::ManualLoginSuccess};
  std::atomic<int> refreshes{0};
  std::atomic<int> cpuChecks{0};
  std::mutex m;
  std::vector<Kick> kicks;                            // under m
  std::vector<std::pair<QString, qint64>> crashes;    // under m
};

// A facade without the library's engines. Each upload is recorded (with
// the zip's entries at that moment) and answered from a thread of its own
// with the next scripted status; while holding, answers wait for release().
class UploadKit : public HXKit {
 public:
  UploadKit() : HXKit(CallManagerFactory{}) {}
  ~UploadKit() override { joinAll(); }

  void uploadLog(const std::string& path, std::function<void(int)> callback) override {
    std::lock_guard<std::mutex> lk(m_);
    paths_.push_back(QString::fromLocal8Bit(path.c_str()));
    entries_.push_back(JlCompress::getFileList(QString::fromLocal8Bit(path.c_str())));
    const int status = statuses_.empty() ? 200 : statuses_.front();
    if (!statuses_.empty()) statuses_.pop_front();
    if (hold_) {
      held_.push_back([callback, status] { callback(status); });
      return;
    }
    threads_.emplace_back([callback, status] { callback(status); });
  }

  void script(std::initializer_list<int> statuses) {
    std::lock_guard<std::mutex> lk(m_);
    statuses_.insert(statuses_.end(), statuses);
  }
  void hold(bool on) {
    std::lock_guard<std::mutex> lk(m_);
    hold_ = on;
  }
  // Answers the held uploads, each from its own thread.
  void release() {
    std::lock_guard<std::mutex> lk(m_);
    for (auto& f : held_) threads_.emplace_back(std::move(f));
    held_.clear();
  }
  size_t uploads() {
    std::lock_guard<std::mutex> lk(m_);
    return paths_.size();
  }
  size_t held() {
    std::lock_guard<std::mutex> lk(m_);
    return held_.size();
  }
  QStringList entries(size_t i) {
    std::lock_guard<std::mutex> lk(m_);
    return entries_.at(i);
  }
  QString path(size_t i) {
    std::lock_guard<std::mutex> lk(m_);
    return paths_.at(i);
  }
  void joinAll() {
    std::vector<std::thread> ts;
    {
      std::lock_guard<std::mutex> lk(m_);
      ts.swap(threads_);
    }
    for (auto& t : ts) t.join();
  }

 private:
  std::mutex m_;
  std::deque<int> statuses_;
  bool hold_ = false;
  std::vector<std::function<void()>> held_;
  std::vector<QString> paths_;
  std::vector<QStringList> entries_;
  std::vector<std::thread> threads_;
};

using qortest::VirtualTimers;

// Records a signal on the GUI thread: the uploader emits from the library's
// threads, so the record is made where the test reads it.
class Spy {
 public:
  Spy(QLHttpLog* log, void (QLHttpLog::*sig)(int)) {
    QObject::connect(log, sig, &ctx_, [this](int s) { got_.push_back(s); });
  }
  Spy(QLHttpLog* log, void (QLHttpLog::*sig)()) {
    QObject::connect(log, sig, &ctx_, [this] { got_.push_back(0); });
  }
  Spy(QLAppExitMgr* obj, void (QLAppExitMgr::*sig)()) {
    QObject::connect(obj, sig, &ctx_, [this] { got_.push_back(0); });
  }
  int size() const { return static_cast<int>(got_.size()); }
  int at(int i) const { return got_.at(static_cast<size_t>(i)); }
  void clear() { got_.clear(); }

 private:
  QObject ctx_;
  std::vector<int> got_;
};

class HttpLog : public ::testing::Test {
 protected:
  void SetUp() override {
    oldData_ = QLCache::appDataPath;
    oldEnv_ = QLCache::appEnv;
    dir_ = QString::fromStdString(hxtest::makeTempDir("httplog"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir_ + "/settings");
    QCoreApplication::setOrganizationName("QorTest");
    QCoreApplication::setApplicationName("QorClass");
    QLCache::appDataPath = dir_;
    QLCache::appEnv = "dev";
    QLHttpLog::setProgramNameForTest("Qorlen");
    // The files' set modification times stand for their creation.
    QLHttpLog::setCreationTimeSource(
        [](const QString& p) { return QFileInfo(p).lastModified().toMSecsSinceEpoch(); });
    services_ = std::make_shared<RecordingServices>();
    QLAppServices::set(services_);
    QLCallMgr::destroyInstance();
    QLCallMgr::setKitFactory([this] {
      auto k = std::make_unique<UploadKit>();
      kit_ = k.get();
      return std::unique_ptr<HXKit>(std::move(k));
    });
    QLCallMgr::instance();
    QDir().mkpath(dir_ + "/dev_");
    QDir().mkpath(dir_ + "/log");
    QDir().mkpath(dir_ + "/dump");
  }
  void TearDown() override {
    if (kit_) kit_->joinAll();
    qortest::drainEvents();
    QLCallMgr::destroyInstance();
    QLCallMgr::setKitFactory(nullptr);
    QLAppServices::set(nullptr);
    QLHttpLog::setProgramNameForTest(QString());
    QLHttpLog::setCreationTimeSource(nullptr);
    QLCache::appDataPath = oldData_;
    QLCache::appEnv = oldEnv_;
    std::filesystem::remove_all(dir_.toStdString());
  }

  // A file whose modification time lies ageMs in the past.
  QString file(const QString& rel, qint64 ageMs = 0) {
    const QString p = dir_ + "/" + rel;
    QFile f(p);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << p.toStdString();
    f.write(rel.toUtf8());
    f.close();
    EXPECT_TRUE(f.open(QIODevice::ReadWrite));
    f.setFileTime(QDateTime::currentDateTime().addMSecs(-ageMs), QFileDevice::FileModificationTime);
    f.close();
    return p;
  }
  // The files of a day's run: old and new client logs, the library's live
  // log and a rotation, two dumps.
  void populate() {
    file("log/QorClassApp_old.log", 8 * kDay);
    file("log/QorClassApp_new.log", 0);
    file("dump/old.dmp", 8 * kDay);
    file("dump/new.dmp", 0);
    file("dev_/Qorlen.log", 0);
    file("dev_/Qorlen.log.1", 0);
  }
  bool exists(const QString& rel) const { return QFileInfo::exists(dir_ + "/" + rel); }
  // Waits until the running flag is clear again after n uploads.
  bool waitIdle(QLHttpLog& log) {
    return qortest::waitFor([&] { return !log.isRunning(); });
  }

  QString dir_, oldData_, oldEnv_;
  std::shared_ptr<RecordingServices> services_;
  UploadKit* kit_ = nullptr;
};

QStringList sorted(QStringList l) {
  l.sort();
  return l;
}

TEST_F(HttpLog, PicksAndZipsTheRightFiles) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, qint64>> files;  // path, age in ms
    int type;
    QStringList expect;
  };
  const std::vector<Case> cases = {
      {"library log with rotations",
       {{"dev_/Qorlen.log", 0}, {"dev_/Qorlen.log.1", 1000}, {"dev_/Qorlen.log.2", 2000}, {"dev_/Other.log", 0}},
       QLEnum::UploadLog_Backend,
       {"Qorlen.log", "Qorlen.log.1", "Qorlen.log.2"}},
      {"rotations without the live log", {{"dev_/Qorlen.log.1", 0}}, QLEnum::UploadLog_Backend, {}},
      {"no client log, login", {}, QLEnum::UploadLog_Login, {}},
      {"one client log, login", {{"log/QorClassApp_1.log", 0}}, QLEnum::UploadLog_Login, {"QorClassApp_1.log"}},
      {"two client logs, login: the previous run's",
       {{"log/QorClassApp_old.log", 5000}, {"log/QorClassApp_new.log", 0}},
       QLEnum::UploadLog_Login,
       {"QorClassApp_old.log"}},
      {"two client logs, backend: the newest",
       {{"log/QorClassApp_old.log", 5000}, {"log/QorClassApp_new.log", 0}},
       QLEnum::UploadLog_Backend,
       {"QorClassApp_new.log"}},
      {"one client log, backend", {{"log/QorClassApp_1.log", 0}}, QLEnum::UploadLog_Backend, {"QorClassApp_1.log"}},
      {"program-named client log is not ours", {{"log/QorlenApp_1.log", 0}}, QLEnum::UploadLog_Backend, {}},
      {"updater with a client log",
       {{"log/QorClassApp_1.log", 0}, {"log/Updater_a.log", 9000}, {"log/Updater_b.log", 0}},
       QLEnum::UploadLog_Backend,
       {"QorClassApp_1.log", "Updater_b.log"}},
      {"updater without a client log", {{"log/Updater_b.log", 0}}, QLEnum::UploadLog_Backend, {}},
      {"two dumps: the newer", {{"dump/a.dmp", 9000}, {"dump/b.dmp", 0}}, QLEnum::UploadLog_Backend, {"b.dmp"}},
  };
  size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* d : {"dev_", "log", "dump"}) {
      QDir(dir_ + "/" + d).removeRecursively();
      QDir().mkpath(dir_ + "/" + d);
    }
    for (const auto& f : c.files) file(f.first, f.second);
    kit_->script({500});  // nothing is removed
    QLHttpLog log;
    log.uploadLog(static_cast<QLEnum::UploadLogType>(c.type));
    ASSERT_TRUE(qortest::waitFor([&] { return kit_->uploads() == n + 1; }));
    ASSERT_TRUE(waitIdle(log));
    EXPECT_EQ(QDir::fromNativeSeparators(kit_->path(n)), dir_ + "/dev_/Qorlen.zip");
    EXPECT_EQ(sorted(kit_->entries(n)), sorted(c.expect));
    ++n;
  }
  // The zip is the same file every time and stays.
  EXPECT_TRUE(exists("dev_/Qorlen.zip"));
  // Production keeps the library's files in the data folder itself.
  QLCache::appEnv = "prod";
  QDir(dir_ + "/dump").removeRecursively();
  file("Qorlen.log");
  kit_->script({500});
  QLHttpLog log;
  log.uploadLog(QLEnum::UploadLog_Backend);
  ASSERT_TRUE(qortest::waitFor([&] { return kit_->uploads() == n + 1; }));
  EXPECT_EQ(QDir::fromNativeSeparators(kit_->path(n)), dir_ + "/Qorlen.zip");
  EXPECT_EQ(kit_->entries(n), QStringList{"Qorlen.log"});
  ASSERT_TRUE(waitIdle(log));
}

TEST_F(HttpLog, AnswersRemoveAndTrigger) {
  struct Case {
    const char* name;
    int status;
    int entry;  // 0 typed backend, 1 uploadLog(true), 2 upLoadLastLog(false), 3 uploadReturnDesktop
    bool oldLogGone, dumpsGone, rotationGone;
    int refreshes;
    bool kicked;
  };
  const Case cases[] = {
      {"200 backend", 200, 0, true, true, true, 0, false},
      {"200 uploadLog(true) keeps old logs", 200, 1, false, true, true, 0, false},
      {"200 last log", 200, 2, true, true, true, 0, false},
      {"200 return desktop", 200, 3, true, true, true, 0, false},
      {"867 refreshes the token", 867, 0, false, false, false, 1, false},
      {"869 kicks out", 869, 0, false, false, false, 0, true},
      {"870 kicks out", 870, 0, false, false, false, 0, true},
      {"871 kicks out", 871, 0, false, false, false, 0, true},
      {"500 removes nothing", 500, 0, false, false, false, 0, false},
      {"unknown status removes nothing", 12345, 0, false, false, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* d : {"dev_", "log", "dump"}) {
      QDir(dir_ + "/" + d).removeRecursively();
      QDir().mkpath(dir_ + "/" + d);
    }
    populate();
    services_->refreshes = 0;
    {
      std::lock_guard<std::mutex> lk(services_->m);
      services_->kicks.clear();
    }
    kit_->script({c.status});
    QLHttpLog log;
    Spy response(&log, &QLHttpLog::uploadResponse);
    Spy logoutResponse(&log, &QLHttpLog::uploadResponse_logout);
    Spy desktop(&log, &QLHttpLog::logoutDesktop);
    switch (c.entry) {
      case 0: log.uploadLog(QLEnum::UploadLog_Backend); break;
      case 1: log.uploadLog(true); break;
      case 2: log.upLoadLastLog(false); break;
      case 3: log.uploadReturnDesktop(); break;
    }
    ASSERT_TRUE(waitIdle(log));
    kit_->joinAll();
    qortest::drainEvents();
    EXPECT_EQ(!exists("log/QorClassApp_old.log"), c.oldLogGone);
    EXPECT_TRUE(exists("log/QorClassApp_new.log"));
    EXPECT_EQ(!exists("dump/old.dmp") && !exists("dump/new.dmp"), c.dumpsGone);
    EXPECT_EQ(!exists("dev_/Qorlen.log.1"), c.rotationGone);
    EXPECT_TRUE(exists("dev_/Qorlen.log"));
    EXPECT_TRUE(exists("dev_/Qorlen.zip"));
    EXPECT_EQ(services_->refreshes.load(), c.refreshes);
    std::lock_guard<std::mutex> lk(services_->m);
    if (c.kicked) {
      ASSERT_EQ(services_->kicks.size(), 1u);
      EXPECT_EQ(services_->kicks[0].param, "sdk/kick");
      EXPECT_EQ(services_->kicks[0].ip, "");
      EXPECT_EQ(services_->kicks[0].device, "");
      EXPECT_EQ(services_->kicks[0].time, 0);
    } else {
      EXPECT_TRUE(services_->kicks.empty());
    }
    // Each entry point's completion signal.
    EXPECT_EQ(response.size(), c.entry == 1 ? 1 : 0);
    if (c.entry == 1) {
      EXPECT_EQ(response.at(0), c.status);
    }
    EXPECT_EQ(logoutResponse.size(), c.entry == 2 ? 1 : 0);
    EXPECT_EQ(desktop.size(), c.entry == 3 && c.status == 200 ? 1 : 0);
  }
}

TEST_F(HttpLog, CompletionSignalOfEachTypedRequest) {
  struct Case {
    int type;
    bool response, custom;
  };
  const Case cases[] = {{QLEnum::UploadLog_Manual, true, false},  {QLEnum::UploadLog_Backend, false, false},
                        {QLEnum::UploadLog_Logout, false, true},  {QLEnum::UploadLog_Quit, false, true},
                        {QLEnum::UploadLog_Login, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    kit_->script({500});
    QLHttpLog log;
    Spy response(&log, &QLHttpLog::uploadResponse);
    Spy custom(&log, &QLHttpLog::customUploadResponse);
    log.qUploadLog(c.type);
    ASSERT_TRUE(waitIdle(log));
    kit_->joinAll();
    qortest::drainEvents();
    EXPECT_EQ(response.size(), c.response ? 1 : 0);
    EXPECT_EQ(custom.size(), c.custom ? 1 : 0);
    if (c.custom) {
      EXPECT_EQ(custom.at(0), 500);
    }
  }
}

TEST_F(HttpLog, RefusalsBeforeTheUpload) {
  kit_->hold(true);
  QLHttpLog log;
  Spy response(&log, &QLHttpLog::uploadResponse);
  // Not logged in: nothing at all.
  for (int r : {QLAppServices::LoginUnknow, QLAppServices::AutoLoginFailed, QLAppServices::ManualLoginFailed}) {
    services_->login = r;
    log.uploadLog(QLEnum::UploadLog_Manual);
    log.uploadLog(true);
  }
  QLAppServices::set(nullptr);
  log.uploadLog(true);
  QLAppServices::set(services_);
  services_->login = QLAppServices::AutoLoginSuccess;
  EXPECT_EQ(response.size(), 0);
  EXPECT_FALSE(log.isRunning());
  // Running: -1 only for the manual and the flag forms.
  log.uploadLog(QLEnum::UploadLog_Backend);
  ASSERT_TRUE(qortest::waitFor([&] { return kit_->held() == 1; }));
  EXPECT_TRUE(log.isRunning());
  log.uploadLog(QLEnum::UploadLog_Backend);
  log.uploadLog(QLEnum::UploadLog_Login);
  log.upLoadLastLog(false);
  log.uploadReturnDesktop();
  EXPECT_EQ(response.size(), 0);
  log.uploadLog(QLEnum::UploadLog_Manual);
  log.uploadLog(false);
  ASSERT_EQ(response.size(), 2);
  EXPECT_EQ(response.at(0), -1);
  EXPECT_EQ(response.at(1), -1);
  kit_->release();
  ASSERT_TRUE(waitIdle(log));
  kit_->joinAll();
  EXPECT_EQ(kit_->uploads(), 1u);
  // No data folder: -2 under the same rule.
  response.clear();
  QLCache::appDataPath.clear();
  log.uploadLog(QLEnum::UploadLog_Backend);
  log.uploadLog(QLEnum::UploadLog_Manual);
  log.uploadLog(true);
  ASSERT_EQ(response.size(), 2);
  EXPECT_EQ(response.at(0), -2);
  EXPECT_EQ(response.at(1), -2);
  EXPECT_EQ(kit_->uploads(), 1u);
}

TEST_F(HttpLog, SilenceEndsAtTheBoundAndALateAnswerIsDropped) {
  VirtualTimers timers;
  populate();
  kit_->hold(true);
  QLHttpLog log;
  Spy response(&log, &QLHttpLog::uploadResponse);
  log.uploadLog(QLEnum::UploadLog_Manual);
  ASSERT_TRUE(qortest::waitFor([&] { return kit_->held() == 1; }));
  timers.advance(QLHttpLog::kAnswerBoundMs - 1);
  EXPECT_TRUE(log.isRunning());
  EXPECT_EQ(response.size(), 0);
  timers.advance(1);
  EXPECT_FALSE(log.isRunning());
  ASSERT_EQ(response.size(), 1);
  EXPECT_EQ(response.at(0), QLHttpLog::StatusNoAnswer);
  // The late 200 neither signals nor cleans up.
  kit_->release();
  kit_->joinAll();
  qortest::drainEvents();
  EXPECT_EQ(response.size(), 1);
  EXPECT_TRUE(exists("dump/new.dmp"));
  EXPECT_TRUE(exists("dev_/Qorlen.log.1"));
  // The uploader takes the next request.
  kit_->hold(false);
  log.uploadLog(QLEnum::UploadLog_Manual);
  ASSERT_TRUE(qortest::waitFor([&] { return response.size() == 2; }));
  EXPECT_EQ(response.at(1), 200);
}

TEST_F(HttpLog, AFileRemovedBeforeTheZipGivesMinusThree) {
  file("log/QorClassApp_1.log");
  // Hold the dispatcher so the file goes between the pick and the zip.
  std::mutex m;
  std::condition_variable cv;
  bool go = false;
  QLDisPatch::instance()->addTask([&] {
    std::unique_lock<std::mutex> lk(m);
    cv.wait(lk, [&] { return go; });
  });
  QLHttpLog log;
  Spy response(&log, &QLHttpLog::uploadResponse);
  log.uploadLog(QLEnum::UploadLog_Backend);
  ASSERT_TRUE(QFile::remove(dir_ + "/log/QorClassApp_1.log"));
  {
    std::lock_guard<std::mutex> lk(m);
    go = true;
  }
  cv.notify_all();
  ASSERT_TRUE(qortest::waitFor([&] { return response.size() == 1; }));
  EXPECT_EQ(response.at(0), -3);
  EXPECT_FALSE(log.isRunning());
  EXPECT_EQ(kit_->uploads(), 0u);
}

TEST_F(HttpLog, UnreadableFoldersNeverCrash) {
  // The log folder is a file, the dump folder unreadable.
  QDir(dir_ + "/log").removeRecursively();
  file("log");
  QFile::setPermissions(dir_ + "/dump", QFileDevice::Permissions());
  QLHttpLog log;
  log.uploadLog(QLEnum::UploadLog_Backend);
  ASSERT_TRUE(waitIdle(log));
  ASSERT_TRUE(qortest::waitFor([&] { return kit_->uploads() == 1; }));
  EXPECT_TRUE(kit_->entries(0).isEmpty());
  QFile::setPermissions(dir_ + "/dump", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST_F(HttpLog, ADumpIsReportedOnce) {
  QSettings settings(QCoreApplication::organizationName(), QCoreApplication::applicationName());
  settings.setValue("acc/crash/uid", "880055");
  settings.setValue("acc/crash/phone", "13800000000");
  settings.sync();
  QLClock::freeze(1'800'000'000'000ULL);
  file("dump/a.dmp");
  kit_->hold(true);
  {
    QLHttpLog log;
    log.uploadLog(QLEnum::UploadLog_Backend);
    ASSERT_TRUE(qortest::waitFor([&] { return kit_->held() == 1; }));
    std::lock_guard<std::mutex> lk(services_->m);
    ASSERT_EQ(services_->crashes.size(), 1u);
    EXPECT_EQ(services_->crashes[0].first, "last crash info( uid:880055,phone:13800000000 )");
    EXPECT_EQ(services_->crashes[0].second, 1'800'000'000'000LL - static_cast<qint64>(gDeltaOfTimestampWithServer));
  }
  settings.sync();
  EXPECT_EQ(settings.value("acc/crash/uid").toString(), "");
  EXPECT_EQ(settings.value("acc/crash/phone").toString(), "");
  // A later request with the same dump reports nothing.
  ASSERT_TRUE(qortest::waitFor([&] { return kit_->held() == 1; }));
  kit_->release();
  kit_->joinAll();
  QLHttpLog again;
  again.uploadLog(QLEnum::UploadLog_Backend);
  {
    std::lock_guard<std::mutex> lk(services_->m);
    EXPECT_EQ(services_->crashes.size(), 1u);
  }
  ASSERT_TRUE(qortest::waitFor([&] { return kit_->held() == 1; }));
  kit_->release();
  kit_->joinAll();
  // A new dump with a uid that is no number: reported, the uid kept as text.
  QFile::remove(dir_ + "/dump/a.dmp");
  file("dump/b.dmp");
  settings.setValue("acc/crash/uid", "not-a-number");
  settings.sync();
  QLHttpLog third;
  third.uploadLog(QLEnum::UploadLog_Backend);
  {
    std::lock_guard<std::mutex> lk(services_->m);
    ASSERT_EQ(services_->crashes.size(), 2u);
    EXPECT_EQ(services_->crashes[1].first, "last crash info( uid:not-a-number,phone: )");
  }
  ASSERT_TRUE(qortest::waitFor([&] { return kit_->held() == 1; }));
  kit_->release();
  kit_->joinAll();
  QLClock::unfreeze();
  ASSERT_TRUE(waitIdle(third));
}

TEST(HttpLogFiles, CreationTimeIsTheBirthTimeOrTheModification) {
  const QString dir = QString::fromStdString(hxtest::makeTempDir("btime"));
  const QString p = dir + "/f.log";
  const qint64 before = QDateTime::currentMSecsSinceEpoch() - 2000;
  {
    QFile f(p);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
  }
  const qint64 after = QDateTime::currentMSecsSinceEpoch() + 2000;
  QFile f(p);
  ASSERT_TRUE(f.open(QIODevice::ReadWrite));
  const QDateTime old = QDateTime::currentDateTime().addDays(-8);
  ASSERT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
  f.close();
  const qint64 born = QLHttpLog::fileCreationMs(p);
  const QDateTime fsBirth = QFileInfo(p).birthTime();
  if (fsBirth.isValid()) {
    // The file system keeps a birth time: moving the modification back
    // does not make the file old.
    EXPECT_GE(born, before);
    EXPECT_LE(born, after);
  } else {
    EXPECT_EQ(born / 1000, old.toMSecsSinceEpoch() / 1000);
  }
  EXPECT_EQ(QLHttpLog::fileCreationMs(dir + "/missing"), 0);
  std::filesystem::remove_all(dir.toStdString());
}

TEST_F(HttpLog, ExitManagerWaitsForTheLastUpload) {
  VirtualTimers timers;
  QLHttpLog log;
  QLAppExitMgr exits;
  exits.setHttpLog(&log);
  std::vector<qint64> quits;
  exits.setQuitFunction([&] { quits.push_back(timers.now()); });

  // Quit answered 200 after a second: quit at the answer.
  kit_->hold(true);
  exits.customQuit();
  ASSERT_TRUE(qortest::waitFor([&] { return kit_->held() == 1; }));
  timers.advance(1000);
  EXPECT_TRUE(quits.empty());
  kit_->release();
  ASSERT_TRUE(qortest::waitFor([&] { return !quits.empty(); }));
  EXPECT_EQ(quits[0], 1000);
  timers.advance(2000);  // the 3000 ms fallback also fires; harmless
  kit_->joinAll();

  // No answer: quit at 3000 ms.
  quits.clear();
  const qint64 start = timers.now();
  kit_->script({500});
  exits.customQuit();
  ASSERT_TRUE(qortest::waitFor([&] { return kit_->held() == 1; }));
  timers.advance(2999);
  EXPECT_TRUE(quits.empty());
  timers.advance(1);
  ASSERT_EQ(quits.size(), 1u);
  EXPECT_EQ(quits[0] - start, 3000);
  // Its late, failed answer does not quit again.
  quits.clear();
  kit_->release();
  kit_->joinAll();
  qortest::drainEvents();
  EXPECT_TRUE(waitIdle(log));
  EXPECT_TRUE(quits.empty());
  kit_->hold(false);

  // Logout: even an early 200 waits the full 3000 ms, and only once until
  // the reset.
  Spy logout(&exits, &QLAppExitMgr::logoutDesktop);
  const qint64 t0 = timers.now();
  exits.customLogout();
  ASSERT_TRUE(waitIdle(log));
  kit_->joinAll();
  qortest::drainEvents();
  timers.advance(2999);
  EXPECT_EQ(logout.size(), 0);
  timers.advance(1);
  EXPECT_EQ(logout.size(), 1);
  EXPECT_EQ(timers.now() - t0, 3000);
  EXPECT_TRUE(quits.empty());
  exits.customLogout();
  ASSERT_TRUE(waitIdle(log));
  timers.advance(3000);
  EXPECT_EQ(logout.size(), 1);
  exits.resetLogoutFlag();
  exits.customLogout();
  timers.advance(3000);
  EXPECT_EQ(logout.size(), 2);
  ASSERT_TRUE(waitIdle(log));
  kit_->joinAll();
}

// The library's own facade, logged in at the loopback API server, uploads
// the zip: the server receives exactly its bytes.
class LogLibraryKit : public HXKit {
 public:
  using HXKit::manager;
  using HXKit::transport;
};

TEST(HttpLogLibrary, TheZipReachesTheServer) {
  HX_listEncoders();
  ZRMAccountArchive::clearRestoredForTest();
  const QString oldData = QLCache::appDataPath, oldEnv = QLCache::appEnv;
  const QString dir = QString::fromStdString(hxtest::makeTempDir("httploglib"));
  auto services = std::make_shared<RecordingServices>();
  QLAppServices::set(services);
  QLHttpLog::setProgramNameForTest("Qorlen");
  QCoreApplication::setApplicationName("QorClass");
  std::weak_ptr<ZRMSdwan> transport;
  std::weak_ptr<ZRMCallManager> manager;
  {
    hxtest::LoginServer server;
    QLCache::appDataPath = dir;
    QLCache::appEnv = "dev";
    QDir().mkpath(dir + "/log");
    {
      QFile f(dir + "/log/QorClassApp_20260101_000000.log");
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write("client log line\n");
    }
    QLCallMgr::destroyInstance();
    QLCallMgr::setKitFactory([&] {
      auto kit = std::make_unique<LogLibraryKit>();
      transport = kit->transport();
      manager = kit->manager();
      return std::unique_ptr<HXKit>(std::move(kit));
    });
    QLCallMgr* mgr = QLCallMgr::instance();
    mgr->kit()->registerWithOption(hxtest::ApiServer::kAppId, hxtest::ApiServer::kAppKey, "dev",
                                   (dir + "/").toStdString());
    hxtest::CallbackProbe done;
    mgr->kit()->getLoginManager()->login(880055, 77, "pa55", {}, done.cb());
    ASSERT_EQ(done.wait(20000), 0);
    QLHttpLog log;
    Spy response(&log, &QLHttpLog::uploadResponse);
    log.uploadLog(QLEnum::UploadLog_Manual);
    ASSERT_TRUE(qortest::waitFor([&] { return response.size() == 1; }, 30000));
    EXPECT_EQ(response.at(0), 200);
    QFile zip(dir + "/dev_/Qorlen.zip");
    ASSERT_TRUE(zip.open(QIODevice::ReadOnly));
    EXPECT_EQ(JlCompress::getFileList(zip.fileName()), QStringList{"QorClassApp_20260101_000000.log"});
    const std::string md5 = QCryptographicHash::hash(zip.readAll(), QCryptographicHash::Md5).toHex().toStdString();
    bool found = false;
    for (const auto& r : server.api().requests()) found |= r.uploadMd5 == md5;
    EXPECT_TRUE(found) << md5;
    QLCallMgr::destroyInstance();
    EXPECT_TRUE(hxtest::waitUntil([&] { return manager.expired() && transport.expired(); }, 20000));
  }
  QLCallMgr::setKitFactory(nullptr);
  QLAppServices::set(nullptr);
  QLHttpLog::setProgramNameForTest(QString());
  QLCache::appDataPath = oldData;
  QLCache::appEnv = oldEnv;
  ZRMAccountArchive::clearRestoredForTest();
  std::filesystem::remove_all(dir.toStdString());
}

}  // namespace
