#include "qorclass/cache/courseware/QLCoursewareCacheManager.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>

#include "platform/log4z/log4z.h"
#include "qorbasekits/http/QLHttp.h"
#include "qorclass/api/QLHttpApi.h"
#include "qorclass/utils/QLDeploy.h"

namespace {

std::mutex& sweepHookMutex() {
  static std::mutex m;
  return m;
}
std::function<void()>& sweepHook() {
  static std::function<void()> h;
  return h;
}

// Escapes what could leave the cache folder or confuse a file system:
// separators, "..", NUL and control characters become %XX. Ordinary names
// pass unchanged.
QString escapeNamePart(const QString& part) {
  QString out;
  out.reserve(part.size());
  for (int i = 0; i < part.size(); ++i) {
    const QChar c = part.at(i);
    const ushort u = c.unicode();
    if (u == '/' || u == '\\' || u < 0x20 || u == 0x7f) {
      out += QStringLiteral("%%1").arg(u, 2, 16, QLatin1Char('0')).toUpper();
    } else if (u == '.' && i + 1 < part.size() && part.at(i + 1) == QLatin1Char('.')) {
      out += QStringLiteral("%2E%2E");
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

QLCoursewareCacheManager::QLCoursewareCacheManager(const QString& rootDir, qint64 expireSeconds, QObject* parent)
    : QObject(parent), rootDir_(rootDir), expireSeconds_(expireSeconds) {
  cacheDir_ = QDir(rootDir_ + QStringLiteral("/coursewareCache")).absolutePath();
  QDir dir(cacheDir_);
  if (!dir.exists() && !QDir().mkpath(cacheDir_))
    LOGFMTE("can not create courseware cache dir: %s", cacheDir_.toUtf8().constData());
  cacheDirUsable_ = QFileInfo(cacheDir_).isDir() && QFileInfo(cacheDir_).isWritable();
  LOGFMTI("courseware file cache path : %s", cacheDir_.toUtf8().constData());
  startProcessOverloadFiles();
  http_ = new QLHttpManager(this);
  http_->setConcurrentPerIns(kConcurrentDownloads);
  http_->setCaCertificatesPath(QLHttpApi::caBundlePath(), QLDeploy::instance().caDigests());
  http_->start();
}

QLCoursewareCacheManager::~QLCoursewareCacheManager() {
  stopped_ = true;
  if (sweepThread_.joinable()) sweepThread_.join();
  // The HTTP client (a child) stops its threads before it goes.
  delete http_;
  http_ = nullptr;
}

void QLCoursewareCacheManager::setSweepStartHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(sweepHookMutex());
  sweepHook() = std::move(hook);
}

void QLCoursewareCacheManager::waitSweep() {
  if (sweepThread_.joinable()) sweepThread_.join();
}

// ---- Documents

void QLCoursewareCacheManager::addCourseware(const QString& coursewareId, const QStringList& sourseList) {
  if (coursewares_.contains(coursewareId)) {
    LOGFMTW("can not add, because the courseware is already in manager, coursewareId = %s",
            coursewareId.toUtf8().constData());
    return;
  }
  coursewares_.insert(coursewareId, sourseList);
}

void QLCoursewareCacheManager::removeCourseware(const QString& coursewareId) {
  if (!coursewares_.contains(coursewareId)) {
    LOGFMTW("can not remove, because the courseware is not in manager, coursewareId = %s",
            coursewareId.toUtf8().constData());
    return;
  }
  coursewares_.remove(coursewareId);
  pending_.remove_if([&](const std::shared_ptr<QLCoursewareCacheTask>& t) { return t->coursewareId == coursewareId; });
}

void QLCoursewareCacheManager::clear() {
  coursewares_.clear();
  pending_.clear();
}

std::vector<std::pair<QString, int>> QLCoursewareCacheManager::pendingPages() const {
  std::vector<std::pair<QString, int>> out;
  for (const auto& t : pending_) out.push_back({t->coursewareId, t->index});
  return out;
}

// ---- Cache file names

QString QLCoursewareCacheManager::cacheFileName(const QString& coursewareId, const QString& url) {
  const QUrl u(url);
  QString segment = u.fileName(QUrl::FullyDecoded);
  // A URL without a last segment still gets a name of its own.
  if (segment.isEmpty())
    segment = QString::fromLatin1(QCryptographicHash::hash(url.toUtf8(), QCryptographicHash::Md5).toHex());
  return QStringLiteral("%1_%2").arg(escapeNamePart(coursewareId), escapeNamePart(segment));
}

QString QLCoursewareCacheManager::cacheFilePath(const QString& coursewareId, const QString& url) const {
  const QString path = cacheDir_ + QLatin1Char('/') + cacheFileName(coursewareId, url);
  // The escaped name cannot leave the folder; checked all the same.
  if (QFileInfo(path).absolutePath() != cacheDir_) {
    LOGFMTE("courseware cache name leaves the cache folder, refused: %s", path.toUtf8().constData());
    return QString();
  }
  return path;
}

// ---- Requests

std::vector<int> QLCoursewareCacheManager::collectNeighbours(int index, int count) {
  std::vector<int> out;
  if (index + 1 < count) out.push_back(index + 1);
  if (index - 1 >= 0) out.push_back(index - 1);
  return out;
}

int QLCoursewareCacheManager::requestImage(int index, const QString& coursewareId) {
  LOGFMTD("request image index = %d", index);
  const auto it = coursewares_.constFind(coursewareId);
  if (it == coursewares_.constEnd()) {
    LOGFMTW("request courseware image failed, coursewareId is not in manager, coursewareId = %s",
            coursewareId.toUtf8().constData());
    return -1;
  }
  const QStringList sources = it.value();
  if (index < 0 || index >= sources.size()) {
    LOGFMTW("request courseware image failed, index is out of range, index is %d, sourseList size = %d, coursewareId = %s",
            index, static_cast<int>(sources.size()), coursewareId.toUtf8().constData());
    return -1;
  }
  if (!cacheDirUsable_) {
    LOGFMTE("request courseware image failed, the cache folder is not usable: %s", cacheDir_.toUtf8().constData());
    return -1;
  }
  const QString url = sources.at(index);
  const QString path = cacheFilePath(coursewareId, url);
  if (path.isEmpty()) return -1;
  if (sweepRunning_.load()) {
    std::lock_guard<std::mutex> lock(protectMutex_);
    protectedNames_.append(QFileInfo(path).fileName());
  }
  const int callId = ++lastRequestId_;

  const bool pageCached = QFile::exists(path);
  if (pageCached) emit imageReady(path, url, index, coursewareId, callId);
  std::vector<Missing> missing;
  for (int n : collectNeighbours(index, sources.size())) {
    const QString nUrl = sources.at(n);
    const QString nPath = cacheFilePath(coursewareId, nUrl);
    if (nPath.isEmpty()) continue;
    if (QFile::exists(nPath)) emit imageReady(nPath, nUrl, n, coursewareId, callId);
    else missing.push_back({nUrl, n});
  }
  if (pageCached && missing.empty()) return callId;

  prunePending(coursewareId, url, missing);
  for (auto m = missing.rbegin(); m != missing.rend(); ++m) {
    const QString mPath = cacheFilePath(coursewareId, m->url);
    if (!QFile::exists(mPath)) enqueueTask(m->index, m->url, coursewareId, mPath);
  }
  const int result = enqueueTask(index, url, coursewareId, path);
  if (static_cast<int>(inFlight_.size()) < kMaxInFlight) startNextTask();
  return result;
}

void QLCoursewareCacheManager::prunePending(const QString& coursewareId, const QString& url,
                                            const std::vector<Missing>& missing) {
  pending_.remove_if([&](const std::shared_ptr<QLCoursewareCacheTask>& t) {
    if (t->coursewareId != coursewareId || t->url == url) return false;
    for (const auto& m : missing)
      if (t->url == m.url) return false;
    return true;
  });
}

int QLCoursewareCacheManager::enqueueTask(int index, const QString& url, const QString& coursewareId,
                                          const QString& path) {
  for (const auto& t : inFlight_)
    if (t->coursewareId == coursewareId && t->index == index) return t->reqId;
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if ((*it)->coursewareId == coursewareId && (*it)->url == url) {
      auto task = *it;
      pending_.erase(it);
      pending_.push_front(task);
      return task->reqId;
    }
  }
  auto task = std::make_shared<QLCoursewareCacheTask>();
  task->reqId = ++lastRequestId_;
  task->index = index;
  task->coursewareId = coursewareId;
  task->url = url;
  task->cacheFilePath = path;
  pending_.push_front(task);
  return task->reqId;
}

void QLCoursewareCacheManager::startNextTask() {
  if (pending_.empty() || stopped_) return;
  auto task = pending_.front();
  pending_.pop_front();
  auto req = std::make_shared<QLHttpRequest>(DownloadFile);
  req->setupDataForDownload(Get, task->url, QString(), {}, task->cacheFilePath);
  req->setMaxRetryCount(kDownloadRetries);
  QPointer<QLCoursewareCacheManager> self(this);
  const int index = task->index;
  const QString id = task->coursewareId;
  req->setDownloadFileReplyCbFunc([self, index, id](int, int) {
    if (self) self->onDownloadFinished(index, id);
  });
  req->setLongTimeCbFunc([this](const QString& url, int ms) {
    // HTTP worker thread; the manager outlives its client's threads.
    std::lock_guard<std::mutex> lock(callbackMutex_);
    if (longTimeCallback_) longTimeCallback_(url, ms);
  });
  inFlight_.push_back(task);
  http_->appendRequest(req);
}

void QLCoursewareCacheManager::onDownloadFinished(int index, const QString& coursewareId) {
  // A stopped manager reports nothing from downloads.
  if (stopped_) return;
  for (auto it = inFlight_.begin(); it != inFlight_.end(); ++it) {
    if ((*it)->index == index && (*it)->coursewareId == coursewareId) {
      auto task = *it;
      inFlight_.erase(it);
      emit imageReady(task->cacheFilePath, task->url, task->index, task->coursewareId, task->reqId);
      break;
    }
  }
  startNextTask();
}

void QLCoursewareCacheManager::setLongTimeCallback(LongTimeCallback callback) {
  std::lock_guard<std::mutex> lock(callbackMutex_);
  longTimeCallback_ = std::move(callback);
}

void QLCoursewareCacheManager::stop() {
  stopped_ = true;
  if (http_) http_->stop();
  std::lock_guard<std::mutex> lock(callbackMutex_);
  longTimeCallback_ = nullptr;
}

// ---- Expiry sweep

void QLCoursewareCacheManager::startProcessOverloadFiles() {
  if (sweepRunning_.load()) {
    LOGFMTW("can not start process overload files thread repeat, because is already running");
    return;
  }
  if (sweepThread_.joinable()) sweepThread_.join();
  // Marked here so that requests right after construction are protected.
  sweepRunning_ = true;
  sweepThread_ = std::thread([this, dir = cacheDir_, expire = expireSeconds_] { processOverloadFiles(dir, expire); });
}

void QLCoursewareCacheManager::processOverloadFiles(const QString& dir, qint64 expireSeconds) {
  sweepRunning_ = true;
  {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(sweepHookMutex());
      hook = sweepHook();
    }
    if (hook) hook();
  }
  if (!QDir(dir).exists()) {
    LOGFMTE("can not process cache overload files, because dirpath is not exist, wrong path : %s",
            dir.toUtf8().constData());
    sweepRunning_ = false;
    return;
  }
  const QFileInfoList files = QDir(dir).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Time);
  const QDateTime now = QDateTime::currentDateTime();
  int count = 0;
  for (int i = files.size() - 1; i >= 0; --i) {
    const QFileInfo& f = files.at(i);
    if (now < f.lastModified().addSecs(expireSeconds)) break;
    bool isProtected = false;
    {
      std::lock_guard<std::mutex> lock(protectMutex_);
      isProtected = protectedNames_.contains(f.fileName());
    }
    if (isProtected) {
      ++count;
      continue;
    }
    if (QFile::exists(f.absoluteFilePath()) && !QFile::remove(f.absoluteFilePath()))
      LOGFMTW("can not remove expired courseware file: %s", f.absoluteFilePath().toUtf8().constData());
  }
  LOGFMTI("protect exclude courseware file count : %d", count);
  lastProtectedCount_ = count;
  {
    std::lock_guard<std::mutex> lock(protectMutex_);
    protectedNames_.clear();
  }
  sweepRunning_ = false;
}
