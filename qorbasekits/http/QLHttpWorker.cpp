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
#include "qorbasekits/http/QLHttpWire.h"
#include "qorbasekits/utils/QLClock.h"
#include "qorbasekits/utils/QLHandOff.h"

namespace {
// Codes the callbacks get when the network layer reported no error but the
// request still failed on our side (Qt's numbering has no local-file code).
constexpr int kDownloadNotStored = QNetworkReply::UnknownContentError;
constexpr int kMethodNotSupported = QNetworkReply::ProtocolInvalidOperationError;
constexpr int kReplyTooLarge = QNetworkReply::ProtocolFailure;
constexpr int kPastDeadline = QNetworkReply::TimeoutError;
// How often the deadlines of running and waiting requests are checked.
constexpr int kDeadlineCheckMs = 100;
// Qt's own buffer of a reply; the worker takes the data out as it comes.
constexpr qint64 kReplyReadBuffer = 256 * 1024;

// At most six requests run to one host at once (as browsers connect), so a
// slow server cannot take every slot; requests past that wait in the
// worker's queue, under their deadline, and start as soon as a connection
// to their host is free.
constexpr int kConnectionsPerHost = 6;

QString hostKey(const QString& url) {
  const QUrl u(url, QUrl::TolerantMode);
  return u.scheme() + "://" + u.host() + ":" + QString::number(u.port(-1));
}

QString tooLargeText(qint64 limit) { return QString("http reply larger than %1 bytes").arg(limit); }
QString deadlineText(int ms) { return QString("http request stopped at its deadline of %1 ms").arg(ms); }
}  // namespace

QLHttpWorker::QLHttpWorker(QLHttp* http, int transferTimeoutMs)
    : http_(http), nam_(new QLHttpAccess(this)), transferTimeoutMs_(transferTimeoutMs) {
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
  deadlineTimer_.setInterval(kDeadlineCheckMs);
  connect(&deadlineTimer_, &QTimer::timeout, this, &QLHttpWorker::checkDeadlines);
}

QLHttpWorker::~QLHttpWorker() {
  clearWaiting();
  // Downloads still running leave no temporary file behind.
  for (const auto& t : running_) {
    if (!t->file) continue;
    t->file->close();
    t->file->remove();
  }
}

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
  if (!deadlineTimer_.isActive()) deadlineTimer_.start();
  if (running_.size() <= concurrent_) startNextWaiting();
}

std::chrono::steady_clock::time_point QLHttpWorker::deadlineOf(const QLHttpRequest& req) const {
  // An upload gets 1 ms more per 32 bytes it sends.
  qint64 sent = req.data().size();
  for (const auto& part : req.httpParts())
    if (part) sent += part->body().size();
  return req.appendedAt() + std::chrono::milliseconds(static_cast<qint64>(req.deadlineMs()) + sent / 32);
}

void QLHttpWorker::checkDeadlines() {
  const auto now = std::chrono::steady_clock::now();
  QList<QNetworkReply*> late;
  for (auto it = running_.cbegin(); it != running_.cend(); ++it)
    if (now >= deadlineOf(*it.value()->req)) late.append(it.key());
  for (QNetworkReply* r : late) {
    auto it = running_.constFind(r);
    if (it != running_.constEnd()) fail(r, kPastDeadline, deadlineText(it.value()->req->deadlineMs()));
  }
  // A request that waits for a free slot past its deadline fails as well:
  // slow replies can hold every slot, but not the callers behind them.
  QList<std::shared_ptr<QLHttpRequest>> expired;
  bool idle;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < waiting_.size();) {
      if (waiting_[i] && now >= deadlineOf(*waiting_[i])) expired.append(waiting_.takeAt(i));
      else ++i;
    }
    idle = waiting_.isEmpty();
  }
  for (const auto& req : expired) failWaiting(req, kPastDeadline, deadlineText(req->deadlineMs()));
  if (idle && running_.isEmpty()) deadlineTimer_.stop();
}

void QLHttpWorker::fail(QNetworkReply* netReply, int libCode, const QString& text) {
  auto it = running_.constFind(netReply);
  if (it == running_.constEnd()) return;
  const auto& t = it.value();
  if (t->failCode == 0) {
    t->failCode = libCode;
    t->failText = text;
  }
  LOGFMTW("http request(id = %lld) %s: %s", static_cast<long long>(t->req->id()), text.toUtf8().constData(),
          t->req->completeUrl().toUtf8().constData());
  // Finishes the reply at once (handleReplyFinished).
  netReply->abort();
}

void QLHttpWorker::failWaiting(const std::shared_ptr<QLHttpRequest>& req, int libCode, const QString& text) {
  const quint64 now = QLClock::currentMSecsSinceEpoch();
  LOGFMTW("http request(id = %lld) %s: %s", static_cast<long long>(req->id()), text.toUtf8().constData(),
          req->completeUrl().toUtf8().constData());
  req->setRecvRespTime(now);
  if (auto cb = req->errorCbFunc()) cb(text, req->completeUrl(), 0, now);
  deliver(req, 0, QByteArray(), libCode);
}

void QLHttpWorker::handleReplyMetaData(QNetworkReply* netReply) {
  auto it = running_.constFind(netReply);
  if (it == running_.constEnd()) return;
  bool ok = false;
  const qint64 announced = netReply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&ok);
  const qint64 limit = it.value()->req->maxReplyBytes();
  if (ok && announced > limit) fail(netReply, kReplyTooLarge, tooLargeText(limit));
}

void QLHttpWorker::handleReplyReadyRead(QNetworkReply* netReply) {
  auto it = running_.constFind(netReply);
  if (it == running_.constEnd()) return;
  const std::shared_ptr<Transfer> t = it.value();
  if (t->failCode != 0) return;
  // The data read here is inflated already: the bound holds for both.
  const QByteArray data = netReply->readAll();
  t->received += data.size();
  const QLHttpRequest& req = *t->req;
  if (t->received > req.maxReplyBytes()) {
    fail(netReply, kReplyTooLarge, tooLargeText(req.maxReplyBytes()));
    return;
  }
  const int status = netReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (req.operPurpose() == DownloadFile && status == 200) {
    if (!t->file) {
      const QString tmp = req.downloadFilePath() + "." + "QorDpf";
      QDir().mkpath(QFileInfo(tmp).absolutePath());
      t->file = std::make_shared<QFile>(tmp);
      if (!t->file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        LOGFMTE("write file data error when reply finished, local file(%s) can not open: %s",
                req.downloadFilePath().toUtf8().constData(), t->file->errorString().toUtf8().constData());
        t->file.reset();
        fail(netReply, kDownloadNotStored, QString("http download can not be stored"));
        return;
      }
    }
    if (t->file->write(data) != data.size()) {
      LOGFMTE("write file data error when reply finished, local file(%s): %s",
              req.downloadFilePath().toUtf8().constData(), t->file->errorString().toUtf8().constData());
      fail(netReply, kDownloadNotStored, QString("http download can not be stored"));
    }
    return;
  }
  // Any other body is kept for the callbacks; a download's error page too,
  // within the bound of a JSON reply.
  if (t->body.size() + data.size() > QLHttpRequest::kMaxJsonReplyBytes) {
    fail(netReply, kReplyTooLarge, tooLargeText(QLHttpRequest::kMaxJsonReplyBytes));
    return;
  }
  t->body.append(data);
}

int QLHttpWorker::runningTo(const QString& host) const {
  int n = 0;
  for (const auto& t : running_) n += t->host == host;
  return n;
}

void QLHttpWorker::startNextWaiting() {
  std::shared_ptr<QLHttpRequest> next;
  bool sawNull = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < waiting_.size() && !next;) {
      if (!waiting_[i]) {
        waiting_.removeAt(i);
        sawNull = true;
      } else if (runningTo(hostKey(waiting_[i]->url())) < kConnectionsPerHost) {
        next = waiting_.takeAt(i);
      } else {
        ++i;
      }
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
  auto t = std::make_shared<Transfer>();
  t->req = req;
  t->host = hostKey(req->url());
  running_.insert(reply, t);
  if (!deadlineTimer_.isActive()) deadlineTimer_.start();
  reply->setReadBufferSize(kReplyReadBuffer);
  connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] { handleReplyMetaData(reply); });
  connect(reply, &QNetworkReply::readyRead, this, [this, reply] { handleReplyReadyRead(reply); });
  connect(reply, &QNetworkReply::downloadProgress, this,
          [this, reply](qint64 received, qint64 total) { handleReplyDownloadProgress(reply, received, total); });
  LOGFMTD("running http req size = %d", static_cast<int>(running_.size()));
}

void QLHttpWorker::handleReplyDownloadProgress(QNetworkReply* netReply, qint64 bytesReceived, qint64 bytesTotal) {
  auto it = running_.constFind(netReply);
  if (it == running_.constEnd()) return;
  if (auto cb = it.value()->req->downloadFileProgressCbFunc()) cb(bytesReceived, bytesTotal);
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
      if (it.value()->req == req) {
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
  // What is left in the reply's buffer goes through the same bounds.
  if (reply->bytesAvailable() > 0) handleReplyReadyRead(reply);
  it = running_.find(reply);
  const std::shared_ptr<Transfer> t = it.value();
  const std::shared_ptr<QLHttpRequest> req = t->req;
  running_.erase(it);
  req->setRecvRespTime(QLClock::currentMSecsSinceEpoch());
  // A reply head past its bounds is a bad reply, final like a body past its
  // bound.
  if (t->failCode == 0 && reply->attribute(QLHttpWireReply::kHeadBoundAttribute).toBool()) {
    t->failCode = kReplyTooLarge;
    t->failText = reply->errorString();
    LOGFMTW("http request(id = %lld) %s: %s", static_cast<long long>(req->id()), t->failText.toUtf8().constData(),
            req->completeUrl().toUtf8().constData());
  }
  // The transfer time-out ends a transfer without data as a cancel; a cancel
  // the caller did not ask for is that time-out, and is reported as one.
  if (t->failCode == 0 && reply->error() == QNetworkReply::OperationCanceledError && !req->canceled()) {
    t->failCode = kPastDeadline;
    t->failText = QString("http request stopped: no data for %1 ms").arg(transferTimeoutMs_);
    t->retryable = true;
  }
  const bool stopped = t->failCode != 0;
  int libCode = stopped ? t->failCode : static_cast<int>(reply->error());
  const int statusCode = stopped ? 0 : reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const bool failed = libCode != 0 || statusCode != 200;
  if (failed && t->file) {
    t->file->close();
    t->file->remove();
    t->file.reset();
  }

  if (failed && (!stopped || t->retryable) && req->maxRetryCount() > 0 && req->currentRetryCount() < req->maxRetryCount() &&
      !req->canceled() && std::chrono::steady_clock::now() < deadlineOf(*req)) {
    req->setCurrentRetryCount(static_cast<qint16>(req->currentRetryCount() + 1));
    const quint64 failedAt = QLClock::currentMSecsSinceEpoch();
    if (running_.size() < concurrent_ && runningTo(hostKey(req->url())) < kConnectionsPerHost) {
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

  // A reply stopped at a bound gives nothing of its body.
  const QByteArray body = stopped ? QByteArray() : t->body;
  if (req->operPurpose() == DownloadFile && !failed) libCode = storeDownload(*req, *t);
  reply->deleteLater();

  LOGFMTD("[%s] request result(id = %lld, times = %hd, statusCode = %d, libCode = %d): %s",
          "QLHttpWorker::handleReplyFinished", static_cast<long long>(req->id()), req->currentRetryCount(), statusCode,
          libCode, QLHttpLogText::body(*req, body).constData());
  if (stopped) {
    if (auto cb = req->errorCbFunc()) cb(t->failText, req->completeUrl(), 0, req->recvRespTime());
  }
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

int QLHttpWorker::storeDownload(const QLHttpRequest& req, Transfer& t) {
  const QString target = req.downloadFilePath();
  const QString tmp = target + "." + "QorDpf";
  if (!t.file) {
    // An empty body: nothing was written yet.
    QDir().mkpath(QFileInfo(tmp).absolutePath());
    t.file = std::make_shared<QFile>(tmp);
    if (!t.file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      LOGFMTE("write file data error when reply finished, local file(%s) can not open: %s",
              target.toUtf8().constData(), t.file->errorString().toUtf8().constData());
      t.file.reset();
      return kDownloadNotStored;
    }
  }
  // Every byte must reach the disk before the file replaces the target; a
  // short write leaves the target as it was.
  const bool written = t.file->flush();
  t.file->close();
  const bool clean = written && t.file->error() == QFileDevice::NoError;
  t.file.reset();
  if (!clean) {
    LOGFMTE("write file data error when reply finished, local file(%s)", target.toUtf8().constData());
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
