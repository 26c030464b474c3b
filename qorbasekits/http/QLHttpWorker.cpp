#include "qorbasekits/http/QLHttpWorker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>

#include <cstdio>

#include "platform/log4z/log4z.h"
#include "qorbasekits/http/QLHttp.h"
#include "qorbasekits/http/QLHttpLogText.h"
#include "qorbasekits/http/QLHttpReply.h"
#include "qorbasekits/utils/QLClock.h"
#include "qorbasekits/utils/QLHandOff.h"

namespace {
// Codes the callbacks get when the network layer reported no error but the
// request still failed on our side (Qt's numbering has no local-file code).
constexpr int kDownloadNotStored = QNetworkReply::UnknownContentError;
constexpr int kMethodNotSupported = QNetworkReply::ProtocolInvalidOperationError;
}  // namespace

QLHttpWorker::QLHttpWorker(QLHttp* http, int transferTimeoutMs)
    : http_(http), nam_(new QNetworkAccessManager(this)), transferTimeoutMs_(transferTimeoutMs) {
  Q_ASSERT_X(http_, "QLHttpWorker", "http");
  nam_->setProxy(QNetworkProxy::applicationProxy());
  // Trust nothing until a checked bundle is set: setCaCertificates also
  // turns off Qt's on-demand loading of the system roots.
  sslConfig_ = QSslConfiguration();
  sslConfig_.setPeerVerifyMode(QSslSocket::VerifyPeer);
  sslConfig_.setProtocol(QSsl::TlsV1_2OrLater);
  sslConfig_.setCaCertificates({});
  connect(this, &QLHttpWorker::newReqAppendedNotifyPrivate, this, &QLHttpWorker::handleNewReqAppendedNotify,
          Qt::QueuedConnection);
  connect(this, &QLHttpWorker::reqCanceledNotifyPrivate, this, &QLHttpWorker::handleReqCanceledNotify,
          Qt::QueuedConnection);
  connect(nam_, &QNetworkAccessManager::finished, this, &QLHttpWorker::handleReplyFinished);
}

QLHttpWorker::~QLHttpWorker() { clearWaiting(); }

void QLHttpWorker::setup(const QString& caPath, qint16 concurrent, qint16 capacity) {
  caPath_ = caPath;
  if (!caPath.isEmpty())
    sslConfig_.setCaCertificates(
        QSslCertificate::fromPath(caPath, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString));
  concurrent_ = concurrent;
  capacity_ = capacity;
}

void QLHttpWorker::enqueue(const std::shared_ptr<QLHttpRequest>& req) {
  std::lock_guard<std::mutex> lock(mutex_);
  waiting_.append(req);
}

bool QLHttpWorker::removeWaiting(const std::shared_ptr<QLHttpRequest>& req) {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_.removeOne(req);
}

void QLHttpWorker::clearWaiting() {
  std::lock_guard<std::mutex> lock(mutex_);
  waiting_.clear();
  canceled_.clear();
}

void QLHttpWorker::handleNewReqAppendedNotify() {
  if (running_.size() <= concurrent_) startNextWaiting();
}

void QLHttpWorker::startNextWaiting() {
  std::shared_ptr<QLHttpRequest> next;
  bool sawNull = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    while (!waiting_.isEmpty() && !next) {
      next = waiting_.takeFirst();
      if (!next) sawNull = true;
    }
  }
  if (next) sendRequest(next);
  else if (sawNull) LOGFMTW("http request is null");
}

void QLHttpWorker::sendRequest(const std::shared_ptr<QLHttpRequest>& req) {
  QUrl url(req->url(), QUrl::TolerantMode);
  if (!req->params().isEmpty()) url.setQuery(QUrlQuery(req->params()));
  QNetworkRequest netReq(url);
  netReq.setRawHeader("Connection", "Keep-Alive");
  netReq.setTransferTimeout(transferTimeoutMs_);

  QHttpMultiPart* multi = nullptr;
  if (req->operPurpose() == UploadFile) {
    multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    for (const auto& part : req->httpParts()) {
      if (!part) continue;
      QHttpPart p;
      p.setHeader(QNetworkRequest::ContentTypeHeader, part->contentType());
      p.setHeader(QNetworkRequest::ContentDispositionHeader,
                  QString("form-data; name=\"%1\"; filename=\"%2\"").arg(part->name(), part->fileName()));
      const auto& hs = part->headers();
      for (auto it = hs.cbegin(); it != hs.cend(); ++it) p.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
      p.setBody(part->body());
      multi->append(p);
    }
  } else if (req->operPurpose() == Normal) {
    netReq.setHeader(QNetworkRequest::ContentTypeHeader, "application/json; charset=utf-8");
  }
  netReq.setSslConfiguration(sslConfig_);

  const QByteArray body = req->data();
  if (!body.isEmpty())
    LOGFMTD("[%s] start http request(id = %lld, times = %hd): %s, data: %s", "QLHttpWorker::sendRequest",
            static_cast<long long>(req->id()), req->currentRetryCount(), req->completeUrl().toUtf8().constData(),
            QLHttpLogText::body(*req, body).constData());
  else
    LOGFMTD("[%s] start http request(id = %lld, times = %hd): %s", "QLHttpWorker::sendRequest",
            static_cast<long long>(req->id()), req->currentRetryCount(), req->completeUrl().toUtf8().constData());

  const auto headers = req->headers();
  for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
    netReq.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    LOGFMTD("http request(id = %lld) header key : %s, header value : %s", static_cast<long long>(req->id()),
            it.key().toUtf8().constData(), QLHttpLogText::headerValue(*req, it.key(), it.value()).constData());
  }

  req->setStartReqTime(QLClock::currentMSecsSinceEpoch());
  QNetworkReply* reply = nullptr;
  switch (req->method()) {
    case Head: reply = nam_->head(netReq); break;
    case Get: reply = nam_->get(netReq); break;
    case Delete: reply = nam_->deleteResource(netReq); break;
    case Put: reply = nam_->put(netReq, body); break;
    case Post:
      if (multi) {
        reply = nam_->post(netReq, multi);
        multi->setParent(reply);
        multi = nullptr;
      } else {
        reply = nam_->post(netReq, body);
      }
      break;
  }
  delete multi;  // not sent

  if (!reply) {
    // An unknown verb sends nothing; the caller still gets its one final
    // result instead of waiting forever.
    req->setRecvRespTime(QLClock::currentMSecsSinceEpoch());
    deliver(req, 0, QByteArray(), kMethodNotSupported);
    startNextWaiting();
    return;
  }
  running_.insert(reply, req);
  connect(reply, &QNetworkReply::downloadProgress, this,
          [this, reply](qint64 received, qint64 total) { handleReplyDownloadProgress(reply, received, total); });
  LOGFMTD("running http req size = %d", static_cast<int>(running_.size()));
}

void QLHttpWorker::handleReplyDownloadProgress(QNetworkReply* netReply, qint64 bytesReceived, qint64 bytesTotal) {
  auto it = running_.constFind(netReply);
  if (it == running_.constEnd()) return;
  if (auto cb = it.value()->downloadFileProgressCbFunc()) cb(bytesReceived, bytesTotal);
}

void QLHttpWorker::cancelRunning(const std::shared_ptr<QLHttpRequest>& req) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    canceled_.append(req);
  }
  emit reqCanceledNotifyPrivate();
}

void QLHttpWorker::handleReqCanceledNotify() {
  QList<std::shared_ptr<QLHttpRequest>> canceled;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    canceled.swap(canceled_);
  }
  for (const auto& req : canceled) {
    QNetworkReply* found = nullptr;
    for (auto it = running_.cbegin(); it != running_.cend(); ++it) {
      if (it.value() == req) {
        found = it.key();
        break;
      }
    }
    // The network layer finishes the reply at once with its cancel code; the
    // request is not retried and gets its callbacks from that finish.
    if (found) found->abort();
  }
}

void QLHttpWorker::handleReplyFinished(QNetworkReply* reply) {
  if (!reply) return;
  auto it = running_.find(reply);
  if (it == running_.end()) {
    reply->deleteLater();
    startNextWaiting();
    return;
  }
  const std::shared_ptr<QLHttpRequest> req = it.value();
  running_.remove(reply);
  req->setRecvRespTime(QLClock::currentMSecsSinceEpoch());
  int libCode = static_cast<int>(reply->error());
  const int statusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const bool failed = libCode != 0 || statusCode != 200;

  if (failed && req->maxRetryCount() > 0 && req->currentRetryCount() < req->maxRetryCount() && !req->canceled()) {
    req->setCurrentRetryCount(static_cast<qint16>(req->currentRetryCount() + 1));
    const quint64 failedAt = QLClock::currentMSecsSinceEpoch();
    if (running_.size() < concurrent_) {
      sendRequest(req);
    } else {
      std::lock_guard<std::mutex> lock(mutex_);
      waiting_.prepend(req);
    }
    if (auto cb = req->errorCbFunc())
      cb(QString("http request failed, current retry times = %1").arg(req->currentRetryCount()), req->completeUrl(),
         statusCode, failedAt);
    reply->deleteLater();
    return;
  }

  const QByteArray body = reply->readAll();
  if (req->operPurpose() == DownloadFile && !failed) libCode = storeDownload(*req, body);
  reply->deleteLater();

  LOGFMTD("[%s] request result(id = %lld, times = %hd, statusCode = %d, libCode = %d): %s",
          "QLHttpWorker::handleReplyFinished", static_cast<long long>(req->id()), req->currentRetryCount(), statusCode,
          libCode, QLHttpLogText::body(*req, body).constData());
  deliver(req, statusCode, body, libCode);

  const quint64 elapsed = req->recvRespTime() - req->startReqTime();
  LOGFMTD("process request(id = %lld, times = %hd) from send to recv cost time = %llu ms",
          static_cast<long long>(req->id()), req->currentRetryCount(), static_cast<unsigned long long>(elapsed));
  if (elapsed > req->expectTime() && statusCode == 200) {
    if (auto cb = req->longTimeCbFunc()) cb(req->completeUrl(), static_cast<int>(elapsed));
  }
  startNextWaiting();
}

void QLHttpWorker::deliver(const std::shared_ptr<QLHttpRequest>& req, int statusCode, const QByteArray& body,
                           int libCode) {
  auto result = std::make_shared<QLHttpReply>(req);
  result->setRawData(statusCode, body, libCode);
  auto* event = new QLHttpReplyEvent(result);
  QL_HANDOFF_RELEASE(event);
  QCoreApplication::postEvent(http_, event, Qt::NormalEventPriority);
}

int QLHttpWorker::storeDownload(const QLHttpRequest& req, const QByteArray& body) {
  const QString target = req.downloadFilePath();
  const QString tmp = target + "." + "QorDpf";
  QDir().mkpath(QFileInfo(tmp).absolutePath());
  QFile f(tmp);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    LOGFMTE("write file data error when reply finished, local file(%s) can not open: %s", target.toUtf8().constData(),
            f.errorString().toUtf8().constData());
    return kDownloadNotStored;
  }
  // Every byte must reach the disk before the file replaces the target; a
  // short write leaves the target as it was.
  const bool written = f.write(body) == body.size() && f.flush();
  f.close();
  if (!written || f.error() != QFileDevice::NoError) {
    LOGFMTE("write file data error when reply finished, local file(%s): %s", target.toUtf8().constData(),
            f.errorString().toUtf8().constData());
    QFile::remove(tmp);
    return kDownloadNotStored;
  }
  // rename(2) replaces an existing target in one step.
  if (std::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(target).constData()) != 0) {
    LOGFMTE("write file data error when reply finished, local file(%s) can not be replaced",
            target.toUtf8().constData());
    QFile::remove(tmp);
    return kDownloadNotStored;
  }
  return 0;
}
