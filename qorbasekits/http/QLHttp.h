#pragma once
// Asynchronous HTTP client. A QLHttpManager owns one client thread (QLHttp);
// its worker sends the appended requests with bounded concurrency, retries
// failures, writes downloads and posts each final result back to the thread
// that owns the QLHttp object, where the request's callbacks run.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVector>
#include <QList>
#include <atomic>
#include <memory>
#include <mutex>

#include "qorbasekits/QorBaseKitsGlobal.h"
#include "qorbasekits/http/QLHttpRequest.h"

class QLHttpWorker;

class QORBASEKITS_EXPORT QLHttp : public QThread {
  Q_OBJECT
 public:
  explicit QLHttp(QObject* parent = nullptr);
  ~QLHttp() override;

  // Any thread.
  void appendRequest(const std::shared_ptr<QLHttpRequest>& req);
  void cancelRequest(const std::shared_ptr<QLHttpRequest>& req);

  static qint64 genUniqueReqId();
  // Asks the event loop to quit and waits for the thread to end.
  void joinThread();

  // Copied into the worker when the thread starts.
  void setCaCertificatesPath(const QString& path);
  void setConcurrentNum(qint16 n);
  void setMaxReqCapacity(qint16 n);
  // Time without data after which a transfer fails (default 15000 ms).
  void setTransferTimeout(int ms);

 signals:
  void workerReady();

 protected:
  bool event(QEvent* e) override;
  void run() override;

 private slots:
  void handleWorkerReady();

 private:
  static std::atomic<qint64> s_seekReqId;

  // mutex_ guards worker_ and pending_; the worker's own mutex is taken only
  // after it, never the other way round.
  std::mutex mutex_;
  QLHttpWorker* worker_ = nullptr;
  QList<std::shared_ptr<QLHttpRequest>> pending_;
  std::atomic<bool> workerReadyFlag_{false};
  // Settings: written by the owner before start(), read by run().
  QString caPath_;
  qint16 concurrentNum_ = 2;
  qint16 maxReqCapacity_ = -1;
  int transferTimeoutMs_ = 15000;
};

class QORBASEKITS_EXPORT QLHttpManager : public QObject {
  Q_OBJECT
 public:
  explicit QLHttpManager(QObject* parent = nullptr);
  ~QLHttpManager() override;

  void setConcurrentPerIns(qint16 n);
  void setMaxReqCapacityPerIns(qint16 n);
  void setTransferTimeoutPerIns(int ms);
  // Hands the bundle to the threads only when its SHA-256 (lower-case hex)
  // is one of acceptedDigests. Without an accepted bundle nothing is trusted.
  void setCaCertificatesPath(const QString& path, const QStringList& acceptedDigests);
  QString caPath() const { return caPath_; }
  QString caDigest() const { return caDigest_; }

  void start();
  void stop();
  bool isRunning() const { return running_.load(); }

  void appendRequest(const std::shared_ptr<QLHttpRequest>& req);
  void cancelRequest(const std::shared_ptr<QLHttpRequest>& req);

 private:
  QVector<QLHttp*> threads_;
  QString caPath_;
  QString caDigest_;
  qint16 concurrentPerIns_ = 2;
  qint16 maxReqCapacityPerIns_ = -1;
  std::atomic<bool> running_{false};
};
