#pragma once
// Lives in a QLHttp thread: owns the network access manager, the queue of
// waiting requests and the replies in flight.
#include <QList>
#include <QMap>
#include <QObject>
#include <QSslConfiguration>
#include <memory>
#include <mutex>

#include "qorbasekits/http/QLHttpRequest.h"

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

 private:
  void startNextWaiting();
  void sendRequest(const std::shared_ptr<QLHttpRequest>& req);
  void deliver(const std::shared_ptr<QLHttpRequest>& req, int statusCode, const QByteArray& body, int libCode);
  // Stores a download; returns 0 or the error code the callbacks get.
  int storeDownload(const QLHttpRequest& req, const QByteArray& body);

  QLHttp* http_;                 // owner, outlives the worker
  QNetworkAccessManager* nam_;   // child
  std::mutex mutex_;             // guards waiting_
  QList<std::shared_ptr<QLHttpRequest>> waiting_;
  QList<std::shared_ptr<QLHttpRequest>> canceled_;  // under mutex_
  QMap<QNetworkReply*, std::shared_ptr<QLHttpRequest>> running_;  // worker thread only
  QString caPath_;
  QSslConfiguration sslConfig_;
  qint16 concurrent_ = 2;
  qint16 capacity_ = -1;
  int transferTimeoutMs_;
};
