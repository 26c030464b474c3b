#pragma once
// Page images of the courseware documents shown on the whiteboard, kept as
// files in one flat cache folder ("<root>/coursewareCache"). The board asks
// for a page; the page and its two neighbours are served from the folder at
// once (imageReady) or downloaded by the manager's own HTTP client, at most
// 6 in flight, the queue following the page the user looks at. Files not
// written for the expiry period are removed by a sweep thread at start-up;
// pages asked for while it runs are protected from it.
//
// Threads: everything but the sweep and the slow-download callback runs on
// the thread that made the manager (the GUI thread): the HTTP client hands
// its results back there. The sweep shares only the protected names (under
// protectMutex_) and the running flag.
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QLHttpManager;

struct QLCoursewareCacheTask {
  qint32 reqId = 0;
  qint32 index = 0;
  QString coursewareId;
  QString url;
  QString cacheFilePath;
};

class QLCoursewareCacheManager : public QObject {
  Q_OBJECT
 public:
  static constexpr int kMaxInFlight = 6;
  static constexpr int kConcurrentDownloads = 4;
  static constexpr int kDownloadRetries = 2;
  using LongTimeCallback = std::function<void(const QString& url, int milliseconds)>;

  QLCoursewareCacheManager(const QString& rootDir, qint64 expireSeconds, QObject* parent = nullptr);
  ~QLCoursewareCacheManager() override;

  Q_INVOKABLE void addCourseware(const QString& coursewareId, const QStringList& sourseList);
  Q_INVOKABLE void removeCourseware(const QString& coursewareId);
  Q_INVOKABLE void clear();
  Q_INVOKABLE int requestImage(int index, const QString& coursewareId);

  // Called on an HTTP worker thread for a slow download; must be safe there.
  void setLongTimeCallback(LongTimeCallback callback);
  // At shutdown: the HTTP client stops (no download completes afterwards),
  // then the callback is dropped.
  void stop();

  QString cacheDir() const { return cacheDir_; }
  // The cache file of a page: "<id>_<decoded last URL segment>" in the cache
  // folder, with separators, "..", NUL and control characters escaped.
  QString cacheFilePath(const QString& coursewareId, const QString& url) const;
  static QString cacheFileName(const QString& coursewareId, const QString& url);

  // What tests and the benchmark look at.
  int inFlightCount() const { return static_cast<int>(inFlight_.size()); }
  // (coursewareId, index) of the pending tasks, front first.
  std::vector<std::pair<QString, int>> pendingPages() const;
  bool sweepRunning() const { return sweepRunning_.load(); }
  // Waits for the sweep thread (GUI thread).
  void waitSweep();
  // Protected files the last sweep kept.
  int lastProtectedCount() const { return lastProtectedCount_.load(); }
  // Runs on the sweep thread once it is marked running, before it lists the
  // folder (tests hold it there). Set before constructing a manager.
  static void setSweepStartHook(std::function<void()> hook);

 signals:
  void imageReady(QString cacheFilePath, QString source, int index, QString coursewareId, int reqId);

 private:
  struct Missing {
    QString url;
    int index;
  };
  static std::vector<int> collectNeighbours(int index, int count);
  void prunePending(const QString& coursewareId, const QString& url, const std::vector<Missing>& missing);
  int enqueueTask(int index, const QString& url, const QString& coursewareId, const QString& path);
  void startNextTask();
  void onDownloadFinished(int index, const QString& coursewareId);
  void startProcessOverloadFiles();
  void processOverloadFiles(const QString& dir, qint64 expireSeconds);

  QHash<QString, QStringList> coursewares_;
  int lastRequestId_ = 0;
  const QString rootDir_;
  QString cacheDir_;
  bool cacheDirUsable_ = false;
  const qint64 expireSeconds_;
  std::mutex protectMutex_;
  QStringList protectedNames_;  // guarded by protectMutex_
  std::atomic<bool> sweepRunning_{false};
  std::atomic<int> lastProtectedCount_{0};
  std::thread sweepThread_;
  std::list<std::shared_ptr<QLCoursewareCacheTask>> pending_;
  std::vector<std::shared_ptr<QLCoursewareCacheTask>> inFlight_;
  QLHttpManager* http_ = nullptr;  // owned
  bool stopped_ = false;
  // Read on HTTP worker threads; replaced only after the client stopped.
  std::mutex callbackMutex_;
  LongTimeCallback longTimeCallback_;
};
