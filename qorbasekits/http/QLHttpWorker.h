#pragma once
// Lives in a QLHttp thread: owns the network access manager, the queue of
// waiting requests and the replies in flight.
#include <QList>
#include <QMap>
#include <QObject>
#include <QSslConfiguration>
#include <QTimer>
#include <chrono>
#include <memory>
#include <mutex>

#include "qorbasekits/http/QLHttpRequest.h"

class QFile;
class QLHttp;
class QNetworkAccessManager;
class QNetworkReply;

class QLHttpWorker : public QObject {
  Q_OBJECT
 public:
  QLHttpWorker(QLHttp* http, int transferTimeoutMs);
  ~QLHttpWorker() override;

  // Thread start: trust the certificates of caPath (none when empty).
  void setup(const QString& caPath, qint16 concurrent, qint16 capacity);

  // Any thread (under the worker's mutex).
  void enqueue(const std::shared_ptr<QLHttpRequest>& req);
  bool removeWaiting(const std::shared_ptr<QLHttpRequest>& req);
  // Stops the transfer of a running request (worker thread, soon).
  void cancelRunning(const std::shared_ptr<QLHttpRequest>& req);
  void clearWaiting();

 signals:
  void newReqAppendedNotifyPrivate();
  // The canceled requests wait in canceled_: the queue itself carries no data
  // (Qt's queue is invisible to the thread sanitizer).
  void reqCanceledNotifyPrivate();

 private slots:
  void handleNewReqAppendedNotify();
  void handleReplyFinished(QNetworkReply* netReply);
  void handleReplyDownloadProgress(QNetworkReply* netReply, qint64 bytesReceived, qint64 bytesTotal);
  void handleReqCanceledNotify();
  void handleReplyMetaData(QNetworkReply* netReply);
  void handleReplyReadyRead(QNetworkReply* netReply);
  void checkDeadlines();

 private:
  // One reply in flight: the body received so far (a download's goes to its
  // temporary file) and, when the worker stopped it, why.
  struct Transfer {
    std::shared_ptr<QLHttpRequest> req;
    QByteArray body;
    qint64 received = 0;
    std::shared_ptr<QFile> file;
    QString host;  // scheme, host and port of its URL
    int failCode = 0;
    QString failText;
    bool retryable = false;  // the idle time-out is retried like other failures
  };
  // Requests running to one host (a key of Transfer::host).
  int runningTo(const QString& host) const;

  void startNextWaiting();
  // Stops a running reply with a final failure (not retried).
  void fail(QNetworkReply* netReply, int libCode, const QString& text);
  // The final failure of a request that never got (or no longer has) a reply.
  void failWaiting(const std::shared_ptr<QLHttpRequest>& req, int libCode, const QString& text);
  std::chrono::steady_clock::time_point deadlineOf(const QLHttpRequest& req) const;
  void sendRequest(const std::shared_ptr<QLHttpRequest>& req);
  void deliver(const std::shared_ptr<QLHttpRequest>& req, int statusCode, const QByteArray& body, int libCode);
  // Stores a download; returns 0 or the error code the callbacks get.
  int storeDownload(const QLHttpRequest& req, Transfer& t);

  QLHttp* http_;                 // owner, outlives the worker
  QNetworkAccessManager* nam_;   // child
  std::mutex mutex_;             // guards waiting_
  QList<std::shared_ptr<QLHttpRequest>> waiting_;
  QList<std::shared_ptr<QLHttpRequest>> canceled_;  // under mutex_
  QMap<QNetworkReply*, std::shared_ptr<Transfer>> running_;  // worker thread only
  QTimer deadlineTimer_;  // while anything runs or waits
  QString caPath_;
  QSslConfiguration sslConfig_;
  qint16 concurrent_ = 2;
  qint16 capacity_ = -1;
  int transferTimeoutMs_;
};
