#include "qorupdater/qlupdatemodel.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSet>
#include <QSettings>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>

#include "platform/log4z/log4z.h"
#include "qorbasekits/cache/QLCache.h"
#include "qorbasekits/http/QLHttp.h"
#include "qorbasekits/http/QLHttpRequest.h"
#include "qorbasekits/utils/QLClock.h"
#include "qorbasekits/utils/QLHandOff.h"
#include "qorclass/utils/QLDeploy.h"
#include "qorclass/utils/QLSafeUrl.h"
#include "qorclass/utils/QLTestSeams.h"
#include "qorclass/utils/QLUrlProtocolController.h"

namespace {

constexpr const char* kRequestPath = "/edu_appserver/system/app/conf/getConfBeforeLogin";
// Waits of one hand-back probe: a local server that exists accepts at once.
constexpr int kProbeConnectWaitMs = 500;
constexpr int kProbeTimerMs = 20;
// Time a client gets to end after SIGTERM before it is killed.
constexpr int kTerminateGraceMs = 3000;

QByteArray u8(const QString& s) { return s.toUtf8(); }

// Runs f when the scope ends.
template <typename F>
class ScopeExit {
 public:
  explicit ScopeExit(F f) : f_(std::move(f)) {}
  ~ScopeExit() { f_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  F f_;
};
template <typename F>
ScopeExit<F> onScopeExit(F f) {
  return ScopeExit<F>(std::move(f));
}

// A call handed to the model's thread.
class QLUpdateCallEvent : public QEvent {
 public:
  static QEvent::Type type() {
    static const int t = QEvent::registerEventType();
    return static_cast<QEvent::Type>(t);
  }
  explicit QLUpdateCallEvent(std::function<void()> f) : QEvent(type()), fn(std::move(f)) {}
  std::function<void()> fn;
};

// True when path, once cleaned, lies strictly inside dir.
bool liesInside(const QString& dir, const QString& path) {
  const QString d = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
  const QString p = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  return p.startsWith(d + QLatin1Char('/')) && p.size() > d.size() + 1;
}

// A relative path of a package that stays where it is put: not absolute, no
// drive, no "." or ".." part.
bool isPlainRelativePath(const QString& rel, bool allowEmpty) {
  if (rel.isEmpty()) return allowEmpty;
  if (rel.startsWith(QLatin1Char('/')) || rel.startsWith(QLatin1Char('\\'))) return false;
  if (rel.size() >= 2 && rel.at(1) == QLatin1Char(':')) return false;
  if (rel.contains(QChar(0))) return false;
  const QStringList parts = QString(rel).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/'));
  for (int i = 0; i < parts.size(); ++i) {
    const QString& p = parts.at(i);
    if (p == QLatin1String("..") || p == QLatin1String(".")) return false;
    // An empty part is allowed only as the trailing slash of a folder entry.
    if (p.isEmpty() && i != parts.size() - 1) return false;
  }
  return true;
}

// The mode an extracted file gets: 0755 for a program (an entry recording
// any execute bit), 0644 for anything else.
mode_t packageFileMode(quint32 externalAttr) { return ((externalAttr >> 16) & 0111) != 0 ? 0755 : 0644; }

// Extracts every entry of the archive into dir. Entries are checked first:
// absolute names, ".." parts and links refuse the whole archive before
// anything is written. Returns the absolute paths written (folders too),
// empty on any failure.
QStringList extractPackage(const QString& zipPath, const QString& dir, const QLUpdateOptions& limits) {
  QuaZip zip(zipPath);
  if (!zip.open(QuaZip::mdUnzip)) {
    LOGFMTE("zip file open failed:%s, code %d", u8(zipPath).constData(), zip.getZipError());
    return {};
  }
  QList<QuaZipFileInfo64> entries;
  qint64 declared = 0;  // bytes the entries say they hold
  for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
    QuaZipFileInfo64 info;
    if (!zip.getCurrentFileInfo(&info)) {
      LOGFMTE("zip entry unreadable in %s", u8(zipPath).constData());
      return {};
    }
    const quint32 mode = info.externalAttr >> 16;
    const bool isLink = (mode & S_IFMT) == S_IFLNK;
    if (isLink || !isPlainRelativePath(info.name, false)) {
      LOGFMTE("zip entry refused (%s): %.256s", isLink ? "link" : "path leaves the folder", u8(info.name).constData());
      return {};
    }
    entries << info;
    if (entries.size() > limits.maxEntries) {
      LOGFMTE("zip refused: more than %d entries", limits.maxEntries);
      return {};
    }
    declared += static_cast<qint64>(info.uncompressedSize);
    if (info.uncompressedSize > static_cast<quint64>(limits.maxExtractedBytes) || declared > limits.maxExtractedBytes) {
      LOGFMTE("zip refused: more than %lld bytes once extracted", static_cast<long long>(limits.maxExtractedBytes));
      return {};
    }
  }
  const qint64 packageBytes = std::max<qint64>(QFileInfo(zipPath).size(), 1);
  if (declared > packageBytes * limits.maxRatio) {
    LOGFMTE("zip refused: %lld bytes from a package of %lld (more than %d times)", static_cast<long long>(declared),
            static_cast<long long>(packageBytes), limits.maxRatio);
    return {};
  }
  if (zip.getZipError() != UNZ_OK) {
    LOGFMTE("zip file listing failed:%s, code %d", u8(zipPath).constData(), zip.getZipError());
    return {};
  }

  QStringList written;
  qint64 extracted = 0;
  const QString root = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
  if (!QDir().mkpath(root)) return {};
  int index = 0;
  for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile(), ++index) {
    const QString name = QString(entries.at(index).name).replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString target = QDir::cleanPath(root + QLatin1Char('/') + name);
    if (!liesInside(root, target)) {
      LOGFMTE("zip entry refused (path leaves the folder): %.256s", u8(name).constData());
      return {};
    }
    if (name.endsWith(QLatin1Char('/'))) {
      if (!QDir().mkpath(target)) return {};
      written << target;
      continue;
    }
    if (!QDir().mkpath(QFileInfo(target).absolutePath())) return {};
    QuaZipFile in(&zip);
    if (!in.open(QIODevice::ReadOnly)) {
      LOGFMTE("zip entry open failed:%.256s, code %d", u8(name).constData(), in.getZipError());
      return {};
    }
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      LOGFMTE("extract target open failed:%s", u8(target).constData());
      return {};
    }
    char buf[64 * 1024];
    qint64 n = 0;
    // An entry may hold more than it says: what it writes counts.
    const qint64 entryLimit = static_cast<qint64>(entries.at(index).uncompressedSize);
    qint64 entryBytes = 0;
    while ((n = in.read(buf, sizeof buf)) > 0) {
      entryBytes += n;
      extracted += n;
      if (entryBytes > entryLimit || extracted > limits.maxExtractedBytes) {
        LOGFMTE("zip entry holds more than it declares:%.256s", u8(name).constData());
        return {};
      }
      if (out.write(buf, n) != n) return {};
    }
    in.close();
    // A CRC or inflate error shows on the read or on close.
    if (n < 0 || in.getZipError() != UNZ_OK) {
      LOGFMTE("zip entry damaged:%.256s", u8(name).constData());
      return {};
    }
    out.close();
    // Fixed modes, whatever the archive records: a program (an entry with
    // any execute bit) 0755, anything else 0644.
    const mode_t mode = packageFileMode(entries.at(index).externalAttr);
    if (::chmod(QFile::encodeName(target).constData(), mode) != 0) {
      LOGFMTE("extract target mode not set:%s", u8(target).constData());
      return {};
    }
    written << target;
  }
  return written;
}

// Process ids of this user's processes running exactly the executable exe.
QList<pid_t> processesOf(const QString& exe) {
  QList<pid_t> out;
  const QString want = QFileInfo(exe).canonicalFilePath();
  if (want.isEmpty()) return out;
  const uid_t me = getuid();
  QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
  while (it.hasNext()) {
    it.next();
    bool ok = false;
    const pid_t pid = static_cast<pid_t>(it.fileName().toInt(&ok));
    if (!ok || pid == getpid()) continue;
    struct stat st {};
    if (::stat(QFile::encodeName(it.filePath()).constData(), &st) != 0 || st.st_uid != me) continue;
    QString target = QFile::symLinkTarget(it.filePath() + QStringLiteral("/exe"));
    if (target.endsWith(QLatin1String(" (deleted)"))) target.chop(10);
    if (target == want) out << pid;
  }
  return out;
}

bool processGone(pid_t pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return true;
  const QByteArray line = stat.readAll();
  // State follows the parenthesised command name; an ended child of ours
  // stays a zombie until reaped.
  const int close = line.lastIndexOf(')');
  return close > 0 && line.size() > close + 2 && (line.at(close + 2) == 'Z' || line.at(close + 2) == 'X');
}

bool waitGone(pid_t pid, int maxMs) {
  for (int waited = 0; waited <= maxMs; waited += 10) {
    if (processGone(pid)) return true;
    QThread::msleep(10);
  }
  return processGone(pid);
}

bool removeTree(const QString& dir) {
  if (!QFileInfo::exists(dir)) return true;
  return QDir(dir).removeRecursively();
}

// fsync of a file or a folder (a folder's sync makes the names in it last).
bool syncPath(const QString& path) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// Copies source over target (its modes kept) through a synced file beside
// the target that is renamed over it: target is the old file or the whole
// copy, never a part.
bool copySynced(const QString& source, const QString& target) {
  const QString tmp = target + QStringLiteral(".qlupdate-part");
  QFile::remove(tmp);
  if (!QFile::copy(source, tmp)) return false;
  if (!syncPath(tmp) || ::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(target).constData()) != 0) {
    QFile::remove(tmp);
    return false;
  }
  return true;
}

// Makes the folder of file when missing.
bool makeParent(const QString& file) {
  const QString parent = QFileInfo(file).absolutePath();
  return QFileInfo(parent).isDir() || QDir().mkpath(parent);
}

}  // namespace

int killProcessByName(const QString& executablePath) {
  const QList<pid_t> pids = processesOf(executablePath);
  if (pids.isEmpty()) return -1;
  const pid_t pid = pids.first();
  LOGFMTI("ending client process %d (%s)", static_cast<int>(pid), u8(executablePath).constData());
  if (::kill(pid, SIGTERM) != 0) return -1;
  if (waitGone(pid, kTerminateGraceMs)) return 0;
  LOGFMTW("client process %d did not end on SIGTERM, killing it", static_cast<int>(pid));
  if (::kill(pid, SIGKILL) != 0) return -1;
  return waitGone(pid, kTerminateGraceMs) ? 0 : -1;
}

// ---------------------------------------------------------------------------
// QLUpdateHttpApi
// ---------------------------------------------------------------------------

QLUpdateHttpApi::QLUpdateHttpApi(const QString& caBundlePath, const QStringList& acceptedDigests)
    : manager_(new QLHttpManager(nullptr)) {
  manager_->setMaxReqCapacityPerIns(5);
  manager_->setCaCertificatesPath(caBundlePath, acceptedDigests);
  manager_->start();
}

QLUpdateHttpApi::~QLUpdateHttpApi() {
  manager_->stop();
  currentDownload_.reset();
  delete manager_;
}

QString QLUpdateHttpApi::serverBase() { return QLDeploy::instance().updaterServerBase(QLCache::appEnv); }

void QLUpdateHttpApi::requestConfBeforeLogin(const QString& appType, const QString& channel, ConfCallback callback) {
  auto req = std::make_shared<QLHttpRequest>(Normal);
  req->setupData(Get, serverBase() + QLatin1String(kRequestPath),
                 QStringLiteral("appType=%1&channel=%2").arg(appType, channel), {}, QByteArray());
  req->setMaxRetryCount(2);
  req->setJsonReplyCbFunc(std::move(callback));
  manager_->appendRequest(req);
}

void QLUpdateHttpApi::downloadFile(const QString& url, const QString& filePath, FinishedCallback finished,
                                   ProgressCallback progress) {
  auto req = std::make_shared<QLHttpRequest>(DownloadFile);
  req->setupDataForDownload(Get, url, QString(), {}, filePath);
  req->setMaxRetryCount(2);
  // A package is logged by its size, not its bytes.
  req->setSensitiveBody(true);
  req->setDownloadFileProgressCbFunc(std::move(progress));
  req->setDownloadFileReplyCbFunc(std::move(finished));
  currentDownload_ = req;
  manager_->appendRequest(req);
}

void QLUpdateHttpApi::cancelDownload() {
  if (currentDownload_) manager_->cancelRequest(currentDownload_);
}

// ---------------------------------------------------------------------------
// QLUpdateModel: construction, version check, download
// ---------------------------------------------------------------------------

const QStringList QLUpdateModel::kClientServerNames = {
    QStringLiteral("qorlenLocal.pc"), QStringLiteral("called.qorlen.local.pc"), QStringLiteral("qorlenRemote.pc")};

QLUpdateModel::QLUpdateModel(const QLUpdateOptions& options, QObject* parent) : QObject(parent), options_(options) {
  if (options_.caBundlePath.isEmpty()) options_.caBundlePath = options_.appDir + QStringLiteral("/ca_bundle.pem");
  // Registered before the HTTP thread starts: Qt's type registry is also
  // read by the threads of its network layer.
  qRegisterMetaType<QLUpdateModel::UPDATE_STEP>("QLUpdateModel::UPDATE_STEP");
  httpApi_ = new QLUpdateHttpApi(options_.caBundlePath, QLDeploy::instance().updaterCaDigests());
  connect(this, &QLUpdateModel::updateStepChanged, this, &QLUpdateModel::slotUpdateStepChanged);
  connect(this, &QLUpdateModel::downloadProgressUpdated, this, &QLUpdateModel::slotDownloadProgressUpdated);
  probeTimer_.setInterval(kProbeTimerMs);
  connect(&probeTimer_, &QTimer::timeout, this, &QLUpdateModel::probeTick);
}

QLUpdateModel::~QLUpdateModel() {
  probeTimer_.stop();
  // Stops the HTTP thread first: no callback runs into a half-destroyed model.
  delete httpApi_;
  // A task still running holds this model; let it finish.
  waitForTask();
}

void QLUpdateModel::waitForTask() {
  if (task_.joinable()) task_.join();
}

bool QLUpdateModel::event(QEvent* e) {
  // Before the event is read: it may come from a pool thread.
  QL_HANDOFF_ACQUIRE(e);
  if (e->type() == QLUpdateCallEvent::type()) {
    static_cast<QLUpdateCallEvent*>(e)->fn();
    return true;
  }
  return QObject::event(e);
}

void QLUpdateModel::onGuiThread(std::function<void()> fn) {
  if (QThread::currentThread() == thread()) {
    fn();
    return;
  }
  auto* e = new QLUpdateCallEvent(std::move(fn));
  QL_HANDOFF_RELEASE(e);
  QCoreApplication::postEvent(this, e);
}

void QLUpdateModel::announce(UPDATE_STEP step) {
  onGuiThread([this, step] { emit updateStepChanged(step, QString()); });
}

void QLUpdateModel::emitProgress(double percent) {
  onGuiThread([this, percent] { emit updateProgressChanged(percent); });
}

void QLUpdateModel::runTask(std::function<void()> fn) {
  // The previous task announced this step as its last act but may still be
  // cleaning up.
  waitForTask();
  taskActive_ = true;
  task_ = std::thread([this, fn = std::move(fn)] {
    fn();
    taskActive_ = false;
  });
}

void QLUpdateModel::announceLater(UPDATE_STEP step) {
  // After the announcement being handled now has reached every receiver.
  QMetaObject::invokeMethod(this, [this, step] { announce(step); }, Qt::QueuedConnection);
}

void QLUpdateModel::quitApplication() {
  emit quitRequested();
  QCoreApplication::quit();
}

void QLUpdateModel::setCurrentVersion(const QString& v) {
  if (v == currentVersion_) return;
  currentVersion_ = v;
  emit currentVersionChanged();
}

void QLUpdateModel::setNewVersion(const QString& v) {
  if (v == newVersion_) return;
  newVersion_ = v;
  emit newVersionChanged();
}

void QLUpdateModel::setUpgradeContent(const QString& v) {
  if (v == upgradeContent_) return;
  upgradeContent_ = v;
  emit upgradeContentChanged();
}

void QLUpdateModel::startUpdate() {
  // An installation an earlier run left unfinished is settled before
  // anything else: the client folder is one version again.
  recoverInterruptedInstall();
  LOGFMTD("开始请求版本号及下载路径等信息");
  httpApi_->requestConfBeforeLogin(QLDeploy::instance().updaterAppType(), options_.brandCode,
                                   [this](int status, std::shared_ptr<nlohmann::json> json) {
                                     handleConfReply(status, json);
                                   });
  emit updateModelStarted();
}

void QLUpdateModel::handleConfReply(int status, const std::shared_ptr<nlohmann::json>& json) {
  // A check that cannot be made (a refused certificate, a server error, a
  // reply that is no upgrade reply) ends the updater instead of leaving its
  // window waiting for nothing.
  if (status != 200 || !json || !json->is_object() || !json->contains("response")) {
    LOGFMTE("upgrade check failed (status %d): the updater ends", status);
    quitApplication();
    return;
  }
  const nlohmann::json& response = (*json)["response"];
  if (!response.is_object()) {
    LOGFMTW("upgrade reply without a response object");
    LOGFMTE("upgrade check failed (status %d): the updater ends", status);
    quitApplication();
    return;
  }
  QLUpgradeInfo info;
  try {
    auto read = [](const nlohmann::json& o, const char* key, QString& into) {
      auto it = o.find(key);
      if (it != o.end()) into = QString::fromStdString(it->get<std::string>());
    };
    read(response, "appType", info.appType);
    read(response, "confKey", info.confKey);
    const std::string replyKey = QLDeploy::instance().updaterReplyKey().toStdString();
    auto up = response.find(replyKey);
    if (up != response.end() && up->is_object()) {
      const nlohmann::json& u = *up;
      read(u, "target_version", info.target_version);
      read(u, "min_version", info.min_version);
      read(u, "version_str", info.version_str);
      read(u, "url", info.url);
      read(u, "url_part", info.url_part);
      read(u, "zip_md5", info.zip_md5);
      read(u, "zip_sign", info.zip_sign);
      read(u, "zh-Hans", info.zhHans);
      read(u, "en", info.en);
      read(u, "device_model", info.device_model);
      read(u, "device_level", info.device_level);
      read(u, "increReqMinVe", info.increReqMinVe);
      QString type = QStringLiteral("1");
      read(u, "type", type);
      info.type = type.toInt(nullptr, 10) != 0;
    }
  } catch (const nlohmann::json::exception& e) {
    LOGFMTW("parse upgrade json error: %s", e.what());
  }
  info_ = info;

  const QSettings settings(options_.companyName, options_.productName);
  setCurrentVersion(settings.value(QStringLiteral("currentVersion"), QStringLiteral("0.0.0.0")).toString());
  setNewVersion(info_.version_str);
  setUpgradeContent(options_.langType != 0 ? info_.en : info_.zhHans);

  const int current = getFixedVersionNum(currentVersion_);
  bool ok = false;
  int target = info_.target_version.toInt(&ok, 10);
  if (!ok) target = 0;
  if (current < target) {
    LOGFMTI("current version:%d, target version:%d, need to upgrade", current, target);
    announce(STEP_DOWNLOAD_STARTED);
  } else {
    LOGFMTD("current version:%d, target version:%d, not need to upgrade", current, target);
    quitApplication();
  }
}

int QLUpdateModel::getFixedVersionNum(const QString& version) {
  const QStringList parts = version.split(QLatin1Char('.'), Qt::KeepEmptyParts);
  if (parts.size() < 3) return -1;
  LOGFMTD("[%s] get versionname [%s]", "QLUpdateModel::getFixedVersionNum",
          u8(QStringLiteral("%1.%2.%3").arg(parts.at(0), parts.at(1), parts.at(2))).constData());
  // The number at the start of the third part (blanks and a sign allowed);
  // a part that does not start with one, or a number beyond int, counts as
  // unknown, like too few parts.
  const QString third = parts.at(2);
  int i = 0;
  while (i < third.size() && third.at(i).isSpace()) ++i;
  bool negative = false;
  if (i < third.size() && (third.at(i) == QLatin1Char('+') || third.at(i) == QLatin1Char('-'))) {
    negative = third.at(i) == QLatin1Char('-');
    ++i;
  }
  qint64 value = 0;
  int digits = 0;
  while (i < third.size() && third.at(i) >= QLatin1Char('0') && third.at(i) <= QLatin1Char('9')) {
    value = value * 10 + (third.at(i).unicode() - '0');
    if (value > std::numeric_limits<int>::max()) return -1;
    ++i;
    ++digits;
  }
  if (digits == 0) return -1;
  return static_cast<int>(negative ? -value : value);
}

QString QLUpdateModel::packageFileName(const QString& url) {
  static const QString kGenerated = QStringLiteral("update_package.zip");
  const QUrl u(url);
  const QString encodedPath = u.path(QUrl::FullyEncoded);
  const QString lastSegment = encodedPath.mid(encodedPath.lastIndexOf(QLatin1Char('/')) + 1);
  QString name = QUrl::fromPercentEncoding(lastSegment.toUtf8());
  if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
      name.contains(QChar(0)) || name.startsWith(QLatin1Char('.')) || name.toUtf8().size() > 200)
    return kGenerated;
  if (!name.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive)) name += QStringLiteral(".zip");
  return name;
}

void QLUpdateModel::startDownload() {
  LOGFMTD("startDownload");
  emitProgress(0);
  const QString url = info_.url;
  LOGFMTD("qsUrl:%s", u8(url).constData());
  ++downloadSerial_;

  // Only a package from an https address with an expected MD5 is fetched:
  // whatever it holds ends up run as the client.
  const QUrl parsed(url, QUrl::StrictMode);
  if (!parsed.isValid() || parsed.scheme().toLower() != QLatin1String("https") || parsed.host().isEmpty()) {
    LOGFMTE("package refused, not an https address: %.256s", u8(url).constData());
    announceLater(STEP_DOWNLOAD_FAILED);
    return;
  }
  if (info_.zip_md5.trimmed().isEmpty()) {
    LOGFMTE("package refused, the upgrade information gives no zip_md5: %.256s", u8(url).constData());
    announceLater(STEP_DOWNLOAD_FAILED);
    return;
  }
  if (info_.zip_sign.trimmed().isEmpty()) {
    LOGFMTE("package refused, the upgrade information gives no zip_sign: %.256s", u8(url).constData());
    announceLater(STEP_DOWNLOAD_FAILED);
    return;
  }

  const QString folder = QLCache::appDataPath + QStringLiteral("/update");
  if (!QFileInfo(folder).isDir()) QDir().mkpath(folder);
  downloadFilePath_ = folder + QLatin1Char('/') + packageFileName(url);
  if (!liesInside(folder, downloadFilePath_)) downloadFilePath_ = folder + QStringLiteral("/update_package.zip");
  LOGFMTD("qsFilePath:%s", u8(downloadFilePath_).constData());
  const QFileInfo existing(downloadFilePath_);
  if (existing.isFile()) QFile::remove(downloadFilePath_);

  const int serial = downloadSerial_;
  httpApi_->downloadFile(
      url, downloadFilePath_,
      [this, url, serial](int status, int libCode) {
        if (serial != downloadSerial_) {
          LOGFMTD("result of an earlier download dropped (status %d, code %d)", status, libCode);
          return;
        }
        handleDownloadFinished(url, status, libCode);
      },
      [this, oversize = std::make_shared<std::atomic<bool>>(false)](qint64 received, qint64 total) {
        // On the HTTP thread: a reply beyond the bound is cancelled (its
        // result, or its size at the end, then refuses and deletes it).
        const qint64 cap = options_.maxPackageBytes;
        if ((total > cap || received > cap) && !oversize->exchange(true)) {
          LOGFMTE("package refused: larger than %lld bytes (%lld announced, %lld received)",
                  static_cast<long long>(cap), static_cast<long long>(total), static_cast<long long>(received));
          // The current request belongs to the model's thread.
          onGuiThread([this] { httpApi_->cancelDownload(); });
          return;
        }
        if (total <= 0) return;
        const double ratio = static_cast<double>(received) / static_cast<double>(total);
        const double percent = 100.0 * ratio;
        if (ratio >= 0.01 && ratio <= 0.99) onGuiThread([this, percent] { emit downloadProgressUpdated(percent); });
      });
}

void QLUpdateModel::handleDownloadFinished(const QString& url, int status, int libCode) {
  // A refused package does not stay on disk.
  auto refuse = [this] {
    if (!downloadFilePath_.isEmpty()) QFile::remove(downloadFilePath_);
    announce(STEP_DOWNLOAD_FAILED);
  };
  if (libCode != 0 || status != 200) {
    LOGFMTE("download failed from url(%s): status %d, code %d", u8(url).constData(), status, libCode);
    refuse();
    return;
  }
  if (!QFileInfo(downloadFilePath_).isFile()) {
    LOGFMTE("file do not exist after download from url(%s).", u8(url).constData());
    announce(STEP_DOWNLOAD_FAILED);
    return;
  }
  // A reply that finished before its cancellation took effect.
  const qint64 size = QFileInfo(downloadFilePath_).size();
  if (size > options_.maxPackageBytes) {
    LOGFMTE("package refused: larger than %lld bytes (%lld received)", static_cast<long long>(options_.maxPackageBytes),
            static_cast<long long>(size));
    refuse();
    return;
  }
  // The address was accepted only with an expected MD5; nothing unchecked
  // goes on.
  if (info_.zip_md5.trimmed().isEmpty() || !checkFileMd5(downloadFilePath_, info_.zip_md5.trimmed())) {
    refuse();
    return;
  }
  // The publisher's signature, before anything of the package is opened.
  if (!verifyPackageSignature(downloadFilePath_, info_.zip_sign.trimmed(), QLDeploy::instance().updaterPackageKey())) {
    LOGFMTE("package refused, its signature does not verify: %s", u8(downloadFilePath_).constData());
    refuse();
    return;
  }
  LOGFMTD("file download success:%s", u8(downloadFilePath_).constData());
  emitProgress(100);
  announce(STEP_EXTRACT_STARTED);
}

bool verifyPackageSignature(const QString& filePath, const QString& signatureB64, const QString& publicKeyB64) {
  const QByteArray key = QByteArray::fromBase64(publicKeyB64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  const QByteArray signature =
      QByteArray::fromBase64(signatureB64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  if (key.size() != 32 || signature.size() != 64) return false;
  QCryptographicHash hash(QCryptographicHash::Sha256);
  QFile f(filePath);
  if (!f.open(QIODevice::ReadOnly) || !hash.addData(&f)) return false;
  const QByteArray digest = hash.result();
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                               reinterpret_cast<const unsigned char*>(key.constData()), 32);
  if (!pkey) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.constData()), 64,
                             reinterpret_cast<const unsigned char*>(digest.constData()),
                             static_cast<size_t>(digest.size())) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
}

bool QLUpdateModel::checkFileMd5(const QString& filePath, const QString& expectedHex) {
  QCryptographicHash hash(QCryptographicHash::Md5);
  QFile f(filePath);
  if (f.open(QIODevice::ReadOnly)) {
    // In pieces: a package of hundreds of megabytes is never held whole.
    char buf[256 * 1024];
    qint64 n = 0;
    while ((n = f.read(buf, sizeof buf)) > 0) hash.addData(buf, static_cast<int>(n));
  }
  const QString computed = QString::fromLatin1(hash.result().toHex());
  if (computed.toUpper() != expectedHex.toUpper()) {
    LOGFMTE("hash check failed, [%s] is expected but [%s] toasted, file:%s", u8(expectedHex).constData(),
            u8(computed).constData(), u8(filePath).constData());
    return false;
  }
  return true;
}

void QLUpdateModel::requestExit() {
  LOGFMTD("requestExit");
  quitApplication();
}

void QLUpdateModel::requestCancel() {
  LOGFMTD("requestCancel");
  // The cancelled request's own result is not the current download's.
  ++downloadSerial_;
  httpApi_->cancelDownload();
  if (!downloadFilePath_.isEmpty() && QFileInfo::exists(downloadFilePath_)) QFile::remove(downloadFilePath_);
  announce(STEP_DOWNLOAD_CANCELED);
}

void QLUpdateModel::requestReDownload() {
  LOGFMTD("requestReDownload");
  announce(STEP_DOWNLOAD_STARTED);
}

// ---------------------------------------------------------------------------
// Step dispatch
// ---------------------------------------------------------------------------

void QLUpdateModel::slotUpdateStepChanged(QLUpdateModel::UPDATE_STEP iStep, const QString& qsMsg) {
  Q_UNUSED(qsMsg);
  step_ = iStep;
  switch (iStep) {
    case STEP_DOWNLOAD_STARTED:
      startDownload();
      break;
    case STEP_EXTRACT_STARTED:
      runTask([this] { startExtract(); });
      break;
    case STEP_CHECK_STARTED:
      runTask([this] {
        if (!startCheck()) announce(STEP_CHECK_FAILED);
      });
      break;
    case STEP_INSTALL_STARTED:
      runTask([this] {
        if (!startInstall()) {
          announce(STEP_INSTALL_FAILED);
          restoreFiles();
        }
      });
      break;
    default:
      break;
  }
}

void QLUpdateModel::slotDownloadProgressUpdated(double rPercent) { emit updateProgressChanged(rPercent); }

// ---------------------------------------------------------------------------
// Extraction and hash check (pool thread)
// ---------------------------------------------------------------------------

void QLUpdateModel::startExtract() {
  LOGFMTD("startExtract");
  emitProgress(0);
  const QString package = downloadFilePath_;
  auto removePackage = onScopeExit([package] { QFile::remove(package); });

  const QFileInfo pkg(package);
  QString base = pkg.fileName();
  base.chop(4);
  extractDir_ = QDir::toNativeSeparators(pkg.absolutePath() + QLatin1Char('/') + base);
  // What an earlier extraction of the same name left is not part of this
  // package.
  removeTree(extractDir_);
  const QStringList extracted = extractPackage(package, extractDir_, options_);
  if (extracted.isEmpty()) {
    LOGFMTE("file is empty after extracted.");
    announce(STEP_EXTRACT_FAILED);
    return;
  }
  const QStringList roots = QDir(extractDir_).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
  if (roots.size() != 1) {
    LOGFMTE("zip file hiarachy is invalid.");
    announce(STEP_EXTRACT_FAILED);
    return;
  }
  packageRootDir_ = QDir::toNativeSeparators(extractDir_ + QLatin1Char('/') + roots.first());
  hashFilePath_.clear();
  packageFiles_.clear();
  const QString rootPrefix = packageRootDir_ + QDir::separator();
  for (const QString& p : extracted) {
    const QString path = QDir::toNativeSeparators(p);
    if (!path.startsWith(rootPrefix)) continue;
    if (QFileInfo(path).isDir()) {
      LOGFMTD("ingore directory:%s", u8(path).constData());
      continue;
    }
    const QString rel = path.mid(rootPrefix.size());
    if (rel.isEmpty() || rel.startsWith(QLatin1Char('.'))) continue;
    if (rel.toLower() == QLatin1String("hash.xml")) {
      hashFilePath_ = path;
    } else {
      packageFiles_ << rel;
    }
  }
  if (packageFiles_.isEmpty()) {
    LOGFMTE("file list is empty after extracted!!!");
    announce(STEP_EXTRACT_FAILED);
    return;
  }
  LOGFMTD("file list after extracted is below:");
  const int n = packageFiles_.size();
  for (int i = 0; i < n; ++i) {
    LOGFMTD("   %s", u8(packageFiles_.at(i)).constData());
    emitProgress((20 * i) / n);
  }
  // Without a hash list the check refuses the package: nothing is installed
  // unchecked.
  announce(STEP_CHECK_STARTED);
}

bool QLUpdateModel::startCheck() {
  LOGFMTD("startCheck");
  deleteFiles_.clear();
  if (hashFilePath_.isEmpty() || !QFileInfo(hashFilePath_).isFile()) {
    LOGFMTE("hash file not exist when check hash.");
    return false;
  }
  QFile file(hashFilePath_);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
    LOGFMTE("hash file open failed when check hash:%d, %s", static_cast<int>(file.error()),
            u8(file.errorString()).constData());
    return false;
  }
  QDomDocument doc;
  QString parseError;
  int line = 0;
  int column = 0;
  // A list that cannot be read checks nothing: the package fails.
  if (!doc.setContent(&file, &parseError, &line, &column)) {
    LOGFMTE("hash file parse failed at line %d, column %d: %s", line, column, u8(parseError).constData());
    return false;
  }
  QSet<QString> listed;  // package files the list adds or modifies
  const QDomNodeList nodes = doc.documentElement().childNodes();
  for (int i = 0; i < nodes.size(); ++i) {
    const QDomNode node = nodes.at(i);
    if (!node.isElement() || node.nodeName() != QLatin1String("file")) {
      // Comments and blanks between entries are no entries either.
      if (node.isElement()) LOGFMTW("unsupported node[%s] found.", u8(node.nodeName()).constData());
      continue;
    }
    const QDomElement e = node.toElement();
    if (!e.hasAttribute(QStringLiteral("name"))) {
      LOGFMTW("[name] attribute of node No.%d not exist.", i + 1);
      continue;
    }
    const QString name = e.attribute(QStringLiteral("name"));
    QString operation = e.attribute(QStringLiteral("operation"));
    bool ignoreHash = e.attribute(QStringLiteral("ignoreHash")) == QLatin1String("true");
    if (!operation.isEmpty() && operation != QLatin1String("modify") && operation != QLatin1String("add") &&
        operation != QLatin1String("delete")) {
      operation.clear();
      ignoreHash = false;
    }
    const QDomElement pathNode = e.firstChildElement(QStringLiteral("path"));
    if (pathNode.isNull()) {
      LOGFMTE("[path] node not exist under parent node [%s]", u8(name).constData());
      return false;
    }
    const QDomElement hashNode = e.firstChildElement(QStringLiteral("hash"));
    if (hashNode.isNull() && operation != QLatin1String("delete") && !ignoreHash) {
      LOGFMTE("[hash] node not exist under parent node [%s]", u8(name).constData());
      return false;
    }
    const QString path = pathNode.text();
    const QString hash = hashNode.isNull() ? QString() : hashNode.text().trimmed();
    const QString rel = path.isEmpty() ? name : path + QLatin1Char('/') + name;
    // Every entry names a file inside the package and inside appDir.
    const bool plainName = !name.isEmpty() && !name.contains(QLatin1Char('/')) &&
                           !name.contains(QLatin1Char('\\')) && name != QLatin1String(".") &&
                           name != QLatin1String("..");
    const QString P = packageRootDir_ + QLatin1Char('/') + rel;
    const QString I = options_.appDir + QLatin1Char('/') + rel;
    if (!plainName || !isPlainRelativePath(path, true) || !liesInside(packageRootDir_, P) ||
        !liesInside(options_.appDir, I)) {
      LOGFMTE("hash list entry leaves its folder: [%.256s]", u8(rel).constData());
      return false;
    }
    // The backup folder, with the journal and the staged files, is the
    // updater's own.
    const QString top = QDir::cleanPath(QString(rel).replace(QLatin1Char('\\'), QLatin1Char('/')));
    if (top.section(QLatin1Char('/'), 0, 0) == QLatin1String("backup")) {
      LOGFMTE("hash list entry in the updater's backup folder: [%.256s]", u8(rel).constData());
      return false;
    }
    const bool pExists = QFileInfo(P).isFile();
    const bool iExists = QFileInfo(I).isFile();
    if (operation.isEmpty()) {
      if (!iExists) {
        LOGFMTE("unchanged file do not exist in [%s]", u8(I).constData());
        return false;
      }
      if (!checkFileMd5(I, hash)) {
        LOGFMTE("unchanged file hash check failed:[%s]", u8(I).constData());
        return false;
      }
    } else if (operation == QLatin1String("modify")) {
      listed.insert(QDir::cleanPath(rel));
      if (!pExists || !iExists) {
        LOGFMTE("modified file do not exist in [%s]", u8(pExists ? I : P).constData());
        return false;
      }
      if (!ignoreHash && !checkFileMd5(P, hash)) {
        LOGFMTE("modified file hash check failed:[%s]", u8(P).constData());
        return false;
      }
    } else if (operation == QLatin1String("add")) {
      listed.insert(QDir::cleanPath(rel));
      if (!pExists) {
        LOGFMTE("added file do not exist in [%s]", u8(P).constData());
        return false;
      }
      if (!ignoreHash && !checkFileMd5(P, hash)) {
        LOGFMTE("added file hash check failed:[%s]", u8(P).constData());
        return false;
      }
    } else {  // delete
      if (iExists) {
        deleteFiles_ << rel;
      } else {
        LOGFMTD("file to delete do not exist in [%s]", u8(I).constData());
      }
    }
  }
  // Every file the package would install is one the list adds or modifies
  // (and whose hash matched): nothing unlisted goes into appDir.
  for (const QString& rel : packageFiles_) {
    if (!listed.contains(QDir::cleanPath(QString(rel).replace(QLatin1Char('\\'), QLatin1Char('/'))))) {
      LOGFMTE("package file not added or modified by the hash list: [%.256s]", u8(rel).constData());
      return false;
    }
  }
  announce(STEP_INSTALL_STARTED);
  return true;
}

// ---------------------------------------------------------------------------
// Installation, backup and restore (pool thread; the restore also on the GUI
// thread from requestRestore)
// ---------------------------------------------------------------------------

bool QLUpdateModel::startInstall() {
  LOGFMTD("startInstall");
  emitProgress(20);
  const QString extractDir = extractDir_;
  auto removeExtract = onScopeExit([extractDir] {
    if (!extractDir.isEmpty() && !removeTree(extractDir))
      LOGFMTE("remove directory failed:%s", u8(extractDir).constData());
  });
  killTargetProcess();
  // The backup folder of an unfinished earlier installation is what undoes
  // it: that one is settled before this one reuses the folder.
  if (!recoverInterruptedInstall()) {
    LOGFMTE("an earlier installation is not settled, installation stopped");
    return false;
  }
  const QLTestSeams& seams = QLTestSeams::instance();
  QList<JournalEntry> entries;
  if (!stageFiles(&entries)) {
    LOGFMTE("backup failed, installation stopped");
    return false;
  }
  seams.updaterInstallPointReached(QStringLiteral("staged"));
  if (!writeJournal(QStringLiteral("installing"), entries)) {
    LOGFMTE("install journal not written, installation stopped");
    return false;
  }
  seams.updaterInstallPointReached(QStringLiteral("journal-written"));
  if (!switchFiles()) return false;
  seams.updaterInstallPointReached(QStringLiteral("files-switched"));
  // From here on a restart keeps the new version.
  if (!writeJournal(QStringLiteral("installed"), entries)) {
    LOGFMTE("install journal not closed, installation stopped");
    return false;
  }
  seams.updaterInstallPointReached(QStringLiteral("installed"));
  if (!removeTree(stagingDir())) LOGFMTI("remove directory failed:%s", u8(stagingDir()).constData());
  emitProgress(100);
  announce(STEP_FINISH);
  return true;
}

bool QLUpdateModel::stageFiles(QList<JournalEntry>* entries) {
  LOGFMTD("--- backup begin ---");
  entries->clear();
  const QString backup = backupDir();
  const QString staging = stagingDir();
  if (!removeTree(backup)) {
    LOGFMTE("remove directory failed:%s", u8(backup).constData());
    return false;
  }
  if (!QDir().mkpath(staging)) {
    LOGFMTE("make destination dir failed:%s", u8(staging).constData());
    return false;
  }
  QSet<QString> folders{backup, staging};
  auto copyInto = [&folders](const QString& source, const QString& target) {
    if (!makeParent(target)) {
      LOGFMTE("make destination dir failed:%s", u8(QFileInfo(target).absolutePath()).constData());
      return false;
    }
    if (!copySynced(source, target)) {
      LOGFMTE("copy file failed, from [%s] to [%s].", u8(source).constData(), u8(target).constData());
      return false;
    }
    folders.insert(QFileInfo(target).absolutePath());
    return true;
  };
  for (const QString& rel : packageFiles_) {
    const QString installed = options_.appDir + QLatin1Char('/') + rel;
    const QFileInfo i(installed);
    if (i.isDir()) {
      LOGFMTD("Ignore directory:%s", u8(installed).constData());
      continue;
    }
    // The new file, in the same file system as its place: the switch is a
    // rename.
    if (!copyInto(packageRootDir_ + QLatin1Char('/') + rel, staging + QLatin1Char('/') + rel)) return false;
    if (i.exists() || i.isSymLink()) {
      if (!copyInto(installed, backup + QLatin1Char('/') + rel)) return false;
      entries->append({rel, JournalEntry::Replace});
    } else {
      entries->append({rel, JournalEntry::Add});
    }
  }
  for (const QString& rel : deleteFiles_) {
    const QString installed = options_.appDir + QLatin1Char('/') + rel;
    if (!QFileInfo(installed).isFile()) continue;
    if (!copyInto(installed, backup + QLatin1Char('/') + rel)) return false;
    entries->append({rel, JournalEntry::Delete});
  }
  // The copies' names are on disk before the journal points at them.
  for (const QString& f : folders) syncPath(f);
  LOGFMTD("--- backup end ---");
  return true;
}

bool QLUpdateModel::switchFiles() {
  const QLTestSeams& seams = QLTestSeams::instance();
  QSet<QString> folders;
  const int n = packageFiles_.size();
  int switched = 0;
  for (int i = 0; i < n; ++i) {
    const QString& rel = packageFiles_.at(i);
    const QString source = stagingDir() + QLatin1Char('/') + rel;
    const QString target = options_.appDir + QLatin1Char('/') + rel;
    const QString folder = QFileInfo(target).absolutePath();
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder)) {
      LOGFMTE("make destination dir failed:%s", u8(folder).constData());
      return false;
    }
    // The program's folders are 0755, whatever the process's mask.
    for (QString d = folder; liesInside(options_.appDir, d); d = QFileInfo(d).absolutePath()) {
      ::chmod(QFile::encodeName(d).constData(), 0755);
      folders.insert(QFileInfo(d).absolutePath());
    }
    folders.insert(folder);
    if (QFileInfo(target).isDir()) continue;  // not staged either
    // rename(2) puts the whole new file in the old one's place in one step.
    if (::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) != 0) {
      LOGFMTE("move file failed, from [%s] to [%s]: %s", u8(source).constData(), u8(target).constData(),
              std::strerror(errno));
      return false;
    }
    ++switched;
    seams.updaterInstallPointReached(QStringLiteral("file-switched-%1").arg(switched));
    emitProgress((80 * i) / n + 20);
  }
  for (const QString& rel : deleteFiles_) {
    const QString target = options_.appDir + QLatin1Char('/') + rel;
    if (QFileInfo(target).isFile() && !QFile::remove(target)) {
      LOGFMTE("remove destination file failed:%s", u8(target).constData());
      return false;
    }
    folders.insert(QFileInfo(target).absolutePath());
  }
  for (const QString& f : folders) syncPath(f);
  return true;
}

bool QLUpdateModel::rollBack(const QList<JournalEntry>& entries) {
  LOGFMTD("--- restore begin ---");
  const QLTestSeams& seams = QLTestSeams::instance();
  bool ok = true;
  QSet<QString> folders;
  int restored = 0;
  // Each step may be done again: a rollback cut short is run once more.
  for (int i = entries.size() - 1; i >= 0; --i) {
    const JournalEntry& e = entries.at(i);
    const QString target = options_.appDir + QLatin1Char('/') + e.rel;
    folders.insert(QFileInfo(target).absolutePath());
    if (e.op == JournalEntry::Add) {
      const QFileInfo t(target);
      if ((t.isFile() || t.isSymLink()) && !QFile::remove(target)) {
        LOGFMTE("remove destination file failed:%s", u8(target).constData());
        ok = false;
      }
    } else {
      const QString source = backupDir() + QLatin1Char('/') + e.rel;
      if (!QFileInfo(source).isFile()) {
        LOGFMTE("backup file missing:%s", u8(source).constData());
        ok = false;
        continue;
      }
      if (!makeParent(target) || !copySynced(source, target)) {
        LOGFMTE("copy file failed, from [%s] to [%s].", u8(source).constData(), u8(target).constData());
        ok = false;
        continue;
      }
    }
    ++restored;
    seams.updaterInstallPointReached(QStringLiteral("restored-%1").arg(restored));
  }
  for (const QString& f : folders) syncPath(f);
  LOGFMTD("--- restore end ---");
  return ok;
}

bool QLUpdateModel::restoreFiles() {
  QString state;
  QList<JournalEntry> entries;
  const int read = readJournal(&state, &entries);
  if (read < 0) return false;
  if (read == 0) {
    // Nothing in appDir was changed yet: only the copies go.
    if (!removeTree(backupDir())) LOGFMTI("remove directory failed:%s", u8(backupDir()).constData());
    return true;
  }
  // Reopened first: a restore cut short is completed by the next start.
  if (state != QLatin1String("installing") && !writeJournal(QStringLiteral("installing"), entries)) return false;
  if (!rollBack(entries)) return false;
  closeJournal(false);
  return true;
}

bool QLUpdateModel::recoverInterruptedInstall() {
  QString state;
  QList<JournalEntry> entries;
  const int read = readJournal(&state, &entries);
  if (read == 0) {
    // Staged files without a journal: a run ended before it changed
    // anything in appDir.
    if (QFileInfo::exists(stagingDir()) && !removeTree(stagingDir()))
      LOGFMTI("remove directory failed:%s", u8(stagingDir()).constData());
    return true;
  }
  if (read < 0) {
    LOGFMTE("install journal unreadable, its backup is kept:%s", u8(journalPath()).constData());
    return false;
  }
  if (state == QLatin1String("installed")) {
    LOGFMTI("the installation of an earlier run was complete, %d files", static_cast<int>(entries.size()));
    closeJournal(true);
    return true;
  }
  LOGFMTW("the installation of an earlier run was cut short, %d files are put back", static_cast<int>(entries.size()));
  if (!rollBack(entries)) {
    LOGFMTE("rollback of the earlier installation failed, its backup is kept");
    return false;
  }
  closeJournal(false);
  return true;
}

bool QLUpdateModel::writeJournal(const QString& state, const QList<JournalEntry>& entries) {
  nlohmann::json list = nlohmann::json::array();
  for (const JournalEntry& e : entries) {
    const char* op = e.op == JournalEntry::Add ? "add" : e.op == JournalEntry::Delete ? "delete" : "replace";
    list.push_back({{"path", e.rel.toStdString()}, {"op", op}});
  }
  const nlohmann::json doc = {{"state", state.toStdString()}, {"files", list}};
  const std::string text = doc.dump();
  // Written aside, synced, and renamed: the journal is the old one or the
  // new one, never a part.
  const QString path = journalPath();
  const QString tmp = path + QStringLiteral(".tmp");
  {
    QFile f(tmp);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        f.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) || !f.flush() ||
        ::fsync(f.handle()) != 0) {
      LOGFMTE("install journal write failed:%s", u8(tmp).constData());
      f.close();
      QFile::remove(tmp);
      return false;
    }
  }
  if (::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(path).constData()) != 0) {
    LOGFMTE("install journal rename failed:%s", u8(path).constData());
    QFile::remove(tmp);
    return false;
  }
  return syncPath(backupDir());
}

int QLUpdateModel::readJournal(QString* state, QList<JournalEntry>* entries) const {
  entries->clear();
  QFile f(journalPath());
  if (!f.exists()) return 0;
  // A journal lists at most the package's files; it is never large.
  if (f.size() > (qint64{64} << 20) || !f.open(QIODevice::ReadOnly)) return -1;
  const nlohmann::json doc = nlohmann::json::parse(f.readAll().toStdString(), nullptr, false);
  if (!doc.is_object()) return -1;
  const auto s = doc.find("state");
  const auto files = doc.find("files");
  if (s == doc.end() || !s->is_string() || files == doc.end() || !files->is_array()) return -1;
  *state = QString::fromStdString(s->get<std::string>());
  if (*state != QLatin1String("installing") && *state != QLatin1String("installed")) return -1;
  for (const nlohmann::json& e : *files) {
    if (!e.is_object() || !e.contains("path") || !e["path"].is_string() || !e.contains("op") || !e["op"].is_string())
      return -1;
    const QString rel = QString::fromStdString(e["path"].get<std::string>());
    const std::string op = e["op"].get<std::string>();
    if (!isPlainRelativePath(rel, false) || !liesInside(options_.appDir, options_.appDir + QLatin1Char('/') + rel))
      return -1;
    if (op == "replace")
      entries->append({rel, JournalEntry::Replace});
    else if (op == "add")
      entries->append({rel, JournalEntry::Add});
    else if (op == "delete")
      entries->append({rel, JournalEntry::Delete});
    else
      return -1;
  }
  return 1;
}

void QLUpdateModel::closeJournal(bool keepBackup) {
  // The journal goes first: without it what is left of the folder is only
  // copies.
  if (!QFile::remove(journalPath())) LOGFMTE("remove file failed:%s", u8(journalPath()).constData());
  syncPath(backupDir());
  const QString rest = keepBackup ? stagingDir() : backupDir();
  if (!removeTree(rest)) LOGFMTI("remove directory failed:%s", u8(rest).constData());
}

void QLUpdateModel::killTargetProcess() {
  killProcessByName(options_.appDir + QLatin1Char('/') + options_.productName);
}

// ---------------------------------------------------------------------------
// Restart and hand-back (GUI thread)
// ---------------------------------------------------------------------------

bool QLUpdateModel::startTargetProcess() {
  const QString exe = options_.appDir + QLatin1Char('/') + options_.productName;
  LOGFMTD("startTargetProcess:%s", u8(exe).constData());
  if (!QFileInfo(exe).isExecutable()) return false;
  return QProcess::startDetached(exe, {}, options_.appDir);
}

bool QLUpdateModel::checkSocketServerExists(const QString& serverName, int waitMs) {
  QLocalSocket socket;
  // Only the user's own socket folder: a bare name would be a shared path in
  // /tmp that anyone can listen on.
  const QString path = QLUrlProtocolController::socketPath(serverName);
  if (path.isEmpty()) {
    LOGFMTW("local socket of %s not probed: no private socket folder", u8(serverName).constData());
    return false;
  }
  socket.connectToServer(path, QIODevice::ReadWrite);
  bool ok = socket.waitForConnected(waitMs);
  if (!ok)
    LOGFMTD("local socket connect to %s failed:%d, %s", u8(serverName).constData(), static_cast<int>(socket.error()),
            u8(socket.errorString()).constData());
  // The listener must be a process of this user: a client it started, not
  // someone else's socket.
  if (ok) {
    struct ucred peer {};
    socklen_t len = sizeof peer;
    const int fd = static_cast<int>(socket.socketDescriptor());
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::getuid()) {
      LOGFMTW("local socket %s is not served by this user (uid %d), ignored", u8(serverName).constData(),
              static_cast<int>(peer.uid));
      socket.abort();  // it may never take the connection: do not wait on it
      ok = false;
    }
  }
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(waitMs);
  socket.close();
  return ok;
}

void QLUpdateModel::requestStartNewVersion() {
  LOGFMTD("requestStartNewVersion");
  if (probeTimer_.isActive()) return;
  if (!startTargetProcess()) {
    LOGFMTD("startTargetProcess failed.");
    emit startNewVersionFailed();
    return;
  }
  // The probe runs on a timer: the window keeps drawing and taking input
  // while the client comes up.
  probeAttempt_ = 0;
  probeStartMs_ = QLClock::currentMSecsSinceEpoch();
  probeTimer_.start();
}

void QLUpdateModel::probeTick() {
  const quint64 due = probeStartMs_ + static_cast<quint64>(probeAttempt_ + 1) * kProbeSpacingMs;
  if (QLClock::currentMSecsSinceEpoch() < due) return;
  ++probeAttempt_;
  LOGFMTD("checkSocketServerExists times = %d.", probeAttempt_);
  bool found = false;
  for (const QString& name : kClientServerNames) {
    if (checkSocketServerExists(name, kProbeConnectWaitMs)) {
      found = true;
      break;
    }
  }
  emit probeAttempted(probeAttempt_, found);
  if (found) {
    probeTimer_.stop();
    const QString backup = backupDir();
    LOGFMTD("startTargetProcess success, remove backup path:%s", u8(backup).constData());
    // The new version runs: its journal and backup go, the journal first.
    if (QFileInfo::exists(journalPath())) closeJournal(false);
    if (!removeTree(backup)) LOGFMTI("remove directory failed:%s", u8(backup).constData());
    quitApplication();
    return;
  }
  if (probeAttempt_ >= kProbeAttempts) {
    probeTimer_.stop();
    LOGFMTD("checkSocketServerExists failed.");
    LOGFMTD("startTargetProcess failed.");
    emit startNewVersionFailed();
  }
}

void QLUpdateModel::requestRestore() {
  killTargetProcess();
  restoreFiles();
  // The address came from the server: it is opened only as https.
  if (QLSafeUrl::isOpenable(info_.url)) {
    if (!QProcess::startDetached(QStringLiteral("xdg-open"), {info_.url}))
      LOGFMTW("xdg-open could not be started for the package address");
  } else {
    LOGFMTW("package address not opened, not https: %.256s", u8(info_.url).constData());
  }
  quitApplication();
}
