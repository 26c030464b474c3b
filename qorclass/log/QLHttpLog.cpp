#include "qorclass/log/QLHttpLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <atomic>
#include <mutex>
#include <new>

#include <quazip/JlCompress.h>

#include "platform/log4z/log4z.h"
#include "qorbasekits/cache/QLCache.h"
#include "qorbasekits/utils/QLClock.h"
#include "qorclass/utils/QLAppServices.h"
#include "qorclass/utils/QLDisPatch.h"
#include "qorclass/utils/QLTimers.h"

namespace {

std::mutex g_seamLock;
QString g_programName;                               // under g_seamLock
std::function<qint64(const QString&)> g_timeSource;  // under g_seamLock
QLHttpLog::UploadFn g_upload;                        // under g_seamLock
std::function<qint64()> g_serverDelta;               // under g_seamLock

constexpr const char* kCrashUid = "acc/crash/uid";
constexpr const char* kCrashPhone = "acc/crash/phone";
// Which dump the last crash report was made for (file name and time), so
// one dump is reported once.
constexpr const char* kCrashReported = "acc/crash/reportedDump";

qint64 creationMs(const QString& path) {
  std::function<qint64(const QString&)> source;
  {
    std::lock_guard<std::mutex> lk(g_seamLock);
    source = g_timeSource;
  }
  return source ? source(path) : QLHttpLog::fileCreationMs(path);
}

// Plain files of a folder (no links), newest modification first.
QFileInfoList plainFiles(const QString& dir, const QStringList& patterns = {}) {
  QDir d(dir);
  if (!d.exists()) return {};
  return d.entryInfoList(patterns, QDir::Files | QDir::NoSymLinks | QDir::Hidden | QDir::System, QDir::Time);
}

// The newest file matching the pattern, or the second newest when asked
// and there are two; empty when none.
QString pick(const QString& dir, const QString& pattern, bool secondNewest) {
  const QFileInfoList files = plainFiles(dir, QStringList{pattern});
  if (files.isEmpty()) return QString();
  const int i = secondNewest && files.size() >= 2 ? 1 : 0;
  return files.at(i).absoluteFilePath();
}

void removeMatching(const QString& dir, const QString& piece) {
  for (const QFileInfo& f : plainFiles(dir))
    if (f.fileName().contains(piece)) QFile::remove(f.absoluteFilePath());
}

// Files of the folder that came into being before the cut.
void removeOlderThan(const QString& dir, qint64 cutMs) {
  for (const QFileInfo& f : plainFiles(dir)) {
    const qint64 born = creationMs(f.absoluteFilePath());
    if (born > 0 && born < cutMs) QFile::remove(f.absoluteFilePath());
  }
}

}  // namespace

// What the request hands to the background step and the completion.
struct UploadJob {
  quint64 id = 0;
  int entry = 0;
  int value = 0;
  QString programName;
  QString envFolder;
  QString logDir;
  QString dumpDir;
  QString sdkLog;
  bool sdkLogExists = false;
  QString clientLog;
  bool clientLogExists = false;
  QString updaterLog;
  bool includeUpdater = false;
  QString dump;
  bool dumpExists = false;
  QString zip;
  QLHttpLog::UploadFn upload;
};

// State shared with the dispatcher and the library's thread; it outlives
// the object when an answer comes after the object is gone.
struct QLHttpLog::Core {
  std::atomic<bool> running{false};
  // The upload waiting for its end (answer, zip failure or time-out);
  // whoever exchanges it for 0 ends it.
  std::atomic<quint64> waiting{0};
  std::atomic<quint64> nextId{0};
  std::mutex ownerLock;       // held while signals are emitted
  QLHttpLog* owner = nullptr;  // under ownerLock; null once destroyed

  bool finish(quint64 id) { return waiting.compare_exchange_strong(id, 0); }

  // Emits through the owner, when it still exists.
  template <typename F>
  void withOwner(F f) {
    std::lock_guard<std::mutex> lk(ownerLock);
    if (owner) f(owner);
  }

  // The completion signal of an entry point.
  void emitDone(const UploadJob& job, int status);
};

void QLHttpLog::Core::emitDone(const UploadJob& job, int status) {
  withOwner([&](QLHttpLog* o) {
    switch (static_cast<Entry>(job.entry)) {
      case Entry::Typed:
        if (job.value == QLEnum::UploadLog_Manual) emit o->uploadResponse(status);
        if (job.value == QLEnum::UploadLog_Logout || job.value == QLEnum::UploadLog_Quit)
          emit o->customUploadResponse(status);
        break;
      case Entry::Flag:
        if (job.value) emit o->uploadResponse(status);
        break;
      case Entry::Last:
        if (!job.value) emit o->uploadResponse_logout(status);
        break;
      case Entry::ReturnDesktop:
        break;
    }
  });
}

namespace {

void complete(const std::shared_ptr<QLHttpLog::Core>& core, const UploadJob& job, int status, bool flagEntry,
              bool returnDesktop) {
  if (!core->finish(job.id)) {
    LOGFMTW("[%s] answer %d came after the upload was given up, dropped", "QLHttpLog::complete", status);
    return;
  }
  core->running.store(false);
  core->emitDone(job, status);
  if (status == QLHttpLog::StatusOk) {
    if (returnDesktop) core->withOwner([](QLHttpLog* o) { emit o->logoutDesktop(); });
    if (!flagEntry) {
      const qint64 cut = static_cast<qint64>(QLClock::currentMSecsSinceEpoch()) - QLHttpLog::kKeepMs;
      removeOlderThan(job.logDir, cut);
      removeOlderThan(job.dumpDir, cut);
    }
    removeMatching(job.envFolder, job.programName + QStringLiteral(".log."));
    removeMatching(job.dumpDir, QStringLiteral(".dmp"));
  } else if (status == 867) {
    if (auto s = QLAppServices::get()) s->refreshSdkToken();
  } else if (status >= 869 && status <= 871) {
    if (auto s = QLAppServices::get()) s->kickOut(QStringLiteral("sdk/kick"), QString(), QString(), 0);
  }
  LOGFMTD("sdk call back: log upload status = %d.", status);
}

}  // namespace

QLHttpLog::QLHttpLog(QObject* parent) : QObject(parent), core_(std::make_shared<Core>()) { core_->owner = this; }

QLHttpLog::~QLHttpLog() {
  std::lock_guard<std::mutex> lk(core_->ownerLock);
  core_->owner = nullptr;
}

bool QLHttpLog::isRunning() const { return core_->running.load(); }

QString QLHttpLog::programName() {
  {
    std::lock_guard<std::mutex> lk(g_seamLock);
    if (!g_programName.isEmpty()) return g_programName;
  }
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return QStringLiteral("process");
  const QString name = QFileInfo(QString::fromLocal8Bit(buf, static_cast<int>(n))).completeBaseName();
  return name.isEmpty() ? QStringLiteral("process") : name;
}

qint64 QLHttpLog::fileCreationMs(const QString& path) {
  const QByteArray p = QFile::encodeName(path);
  struct statx sx {};
  if (::statx(AT_FDCWD, p.constData(), 0, STATX_BTIME | STATX_MTIME, &sx) == 0) {
    if (sx.stx_mask & STATX_BTIME)
      return static_cast<qint64>(sx.stx_btime.tv_sec) * 1000 + sx.stx_btime.tv_nsec / 1000000;
    if (sx.stx_mask & STATX_MTIME)
      return static_cast<qint64>(sx.stx_mtime.tv_sec) * 1000 + sx.stx_mtime.tv_nsec / 1000000;
  }
  const QFileInfo fi(path);
  return fi.exists() ? fi.lastModified().toMSecsSinceEpoch() : 0;
}

void QLHttpLog::setProgramNameForTest(const QString& name) {
  std::lock_guard<std::mutex> lk(g_seamLock);
  g_programName = name;
}

void QLHttpLog::setLibrary(UploadFn upload, std::function<qint64()> serverDeltaMs) {
  std::lock_guard<std::mutex> lk(g_seamLock);
  g_upload = std::move(upload);
  g_serverDelta = std::move(serverDeltaMs);
}

void QLHttpLog::setCreationTimeSource(std::function<qint64(const QString&)> source) {
  std::lock_guard<std::mutex> lk(g_seamLock);
  g_timeSource = std::move(source);
}

void QLHttpLog::uploadLog(QLEnum::UploadLogType type) {
  LOGFMTD("[%s] uploadLog called ret type:%d", "QLHttpLog::uploadLog", static_cast<int>(type));
  request(Entry::Typed, static_cast<int>(type));
}

void QLHttpLog::uploadLog(bool isShowTips) { request(Entry::Flag, isShowTips ? 1 : 0); }

void QLHttpLog::upLoadLastLog(bool isLast) { request(Entry::Last, isLast ? 1 : 0); }

void QLHttpLog::uploadReturnDesktop() { request(Entry::ReturnDesktop, 0); }

namespace {

// Reports the crash the newest dump comes from, once per dump.
void reportLastCrash(const QString& dumpPath) {
  QSettings settings(QCoreApplication::organizationName(), QCoreApplication::applicationName());
  const QFileInfo dump(dumpPath);
  const QString marker = dump.fileName() + QLatin1Char('|') + QString::number(dump.lastModified().toMSecsSinceEpoch());
  if (settings.value(QLatin1String(kCrashReported)).toString() == marker) return;
  const QString uid = settings.value(QLatin1String(kCrashUid)).toString();
  const QString phone = settings.value(QLatin1String(kCrashPhone)).toString();
  settings.setValue(QLatin1String(kCrashUid), QString());
  settings.setValue(QLatin1String(kCrashPhone), QString());
  settings.setValue(QLatin1String(kCrashReported), marker);
  settings.sync();
  LOGFMTI("last crash uid is : %lld, phone is %s", uid.toLongLong(), phone.toUtf8().constData());
  std::function<qint64()> delta;
  {
    std::lock_guard<std::mutex> lk(g_seamLock);
    delta = g_serverDelta;
  }
  const qint64 now = static_cast<qint64>(QLClock::currentMSecsSinceEpoch()) - (delta ? delta() : 0);
  if (auto s = QLAppServices::get())
    s->reportClientCrashEvent(QStringLiteral("last crash info( uid:%1,phone:%2 )").arg(uid, phone), now);
}

void runBackground(const std::shared_ptr<QLHttpLog::Core>& core, const UploadJob& job, bool flagEntry,
                   bool returnDesktop) {
  try {
    QStringList files;
    if (job.sdkLogExists) {
      const QString piece = job.programName + QStringLiteral(".log");
      for (const QFileInfo& f : plainFiles(job.envFolder))
        if (f.fileName().contains(piece)) files << QDir::toNativeSeparators(f.absoluteFilePath());
    }
    if (job.clientLogExists) files << QDir::toNativeSeparators(job.clientLog);
    if (job.includeUpdater) files << QDir::toNativeSeparators(job.updaterLog);
    if (job.dumpExists) files << QDir::toNativeSeparators(job.dump);
    if (!JlCompress::compressFiles(job.zip, files)) {
      LOGFMTD("comparessed log failed, log file path : %s", job.sdkLog.toUtf8().constData());
      if (!core->finish(job.id)) return;
      core->running.store(false);
      core->withOwner([](QLHttpLog* o) { emit o->uploadResponse(QLHttpLog::StatusZipFailed); });
      return;
    }
    std::weak_ptr<QLHttpLog::Core> weak = core;
    auto done = [weak, job, flagEntry, returnDesktop](int status) {
      if (auto c = weak.lock()) complete(c, job, status, flagEntry, returnDesktop);
    };
    if (!job.upload || !job.upload(job.zip.toLocal8Bit().toStdString(), done)) {
      LOGFMTW("[%s] no media library to upload with", "QLHttpLog::uploadLog");
      complete(core, job, QLHttpLog::StatusNoAnswer, flagEntry, returnDesktop);
    }
  } catch (const std::bad_alloc& e) {
    LOGFMTW("bad alloc error when upload log: %s", e.what());
    if (core->finish(job.id)) core->running.store(false);
  }
}

}  // namespace

void QLHttpLog::request(Entry entry, int value) {
  const bool reportsPreCheck = entry == Entry::Flag || (entry == Entry::Typed && value == QLEnum::UploadLog_Manual);
  auto services = QLAppServices::get();
  const int login = services ? services->loginResult() : QLAppServices::LoginUnknow;
  if (login != QLAppServices::AutoLoginSuccess && login != QLAppServices::ManualLoginSuccess) return;
  if (core_->running.load()) {
    if (reportsPreCheck) emit uploadResponse(StatusBusy);
    return;
  }
  if (QLCache::appDataPath.isEmpty()) {
    if (reportsPreCheck) emit uploadResponse(StatusNoDataFolder);
    return;
  }
  if (core_->running.exchange(true)) {
    if (reportsPreCheck) emit uploadResponse(StatusBusy);
    return;
  }

  UploadJob job;
  job.id = ++core_->nextId;
  job.entry = static_cast<int>(entry);
  job.value = value;
  job.programName = programName();
  const QString data = QLCache::appDataPath;
  job.envFolder = QLCache::appEnv == QLatin1String("prod") ? data : data + QStringLiteral("/dev_");
  job.logDir = data + QStringLiteral("/log");
  job.dumpDir = data + QStringLiteral("/dump");
  job.sdkLog = job.envFolder + QLatin1Char('/') + job.programName + QStringLiteral(".log");
  job.zip = QDir::toNativeSeparators(job.envFolder + QLatin1Char('/') + job.programName + QStringLiteral(".zip"));
  job.sdkLogExists = QFileInfo(job.sdkLog).isFile();

  // The client names its log after the application name.
  const bool second = (entry == Entry::Typed && value == QLEnum::UploadLog_Login) || (entry == Entry::Last && value);
  job.clientLog = pick(job.logDir, QCoreApplication::applicationName() + QStringLiteral("App_*.log"), second);
  job.updaterLog = pick(job.logDir, QStringLiteral("Updater_*.log"), false);
  job.dump = pick(job.dumpDir, QStringLiteral("*.dmp"), false);
  job.clientLogExists = !job.clientLog.isEmpty() && QFileInfo::exists(job.clientLog);
  job.includeUpdater = job.clientLogExists && !job.updaterLog.isEmpty() && QFileInfo::exists(job.updaterLog);
  job.dumpExists = !job.dump.isEmpty() && QFileInfo::exists(job.dump);
  {
    std::lock_guard<std::mutex> lk(g_seamLock);
    job.upload = g_upload;
  }

  core_->waiting.store(job.id);
  // A library that never answers must not keep the uploader busy for good.
  std::weak_ptr<Core> weak = core_;
  QLTimers::singleShot(kAnswerBoundMs, this, [weak, job] {
    auto c = weak.lock();
    if (!c || !c->finish(job.id)) return;
    LOGFMTW("[%s] no answer to the log upload after %d ms", "QLHttpLog::uploadLog", kAnswerBoundMs);
    c->running.store(false);
    c->emitDone(job, StatusNoAnswer);
  });

  const bool flagEntry = entry == Entry::Flag;
  const bool returnDesktop = entry == Entry::ReturnDesktop;
  auto core = core_;
  QLDisPatch::instance()->addTask([core, job, flagEntry, returnDesktop] {
    runBackground(core, job, flagEntry, returnDesktop);
  });
  if (job.dumpExists) reportLastCrash(job.dump);
}
