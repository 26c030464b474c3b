#include "qorclass/utils/QLFileDownload.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QUrl>

#include "platform/log4z/log4z.h"

namespace {

bool isWebScheme(const QUrl& url) {
  return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}

// A free name in dir: name, else "base (n).ext".
QString uniquePath(const QString& dir, const QString& name) {
  const QString first = dir + QLatin1Char('/') + name;
  if (!QFileInfo::exists(first)) return first;
  const QFileInfo fi(name);
  const QString base = fi.completeBaseName();
  const QString suffix = fi.suffix().isEmpty() ? QString() : QLatin1Char('.') + fi.suffix();
  for (int n = 1; n < 10000; ++n) {
    const QString p = dir + QLatin1Char('/') + base + QStringLiteral(" (%1)").arg(n) + suffix;
    if (!QFileInfo::exists(p)) return p;
  }
  return QString();
}

}  // namespace

QLFileDownload::QLFileDownload(QObject* parent)
    : QNetworkAccessManager(parent), downloadDir_(QCoreApplication::applicationDirPath() + QStringLiteral("/downloads")) {}

QString QLFileDownload::fileNameOf(const QString& remoteFile) {
  const int slash = remoteFile.lastIndexOf(QLatin1Char('/'));
  QString name = slash >= 0 ? remoteFile.mid(slash + 1) : remoteFile;
  name = name.section(QLatin1Char('?'), 0, 0);
  name.remove(QLatin1Char('/'));
  name.remove(QLatin1Char('\\'));
  if (name == QLatin1String(".") || name == QLatin1String("..")) return QString();
  return name;
}

bool QLFileDownload::addressAllowed(const QUrl& url, const QStringList& allowedHosts) {
  if (allowedHosts.isEmpty()) return isWebScheme(url);
  if (url.scheme() != QLatin1String("https")) return false;
  return allowedHosts.contains(url.host(), Qt::CaseInsensitive);
}

void QLFileDownload::fail(const QString& message) {
  dropReply();
  if (file_) {
    if (file_->isOpen()) file_->close();
    file_->remove();
  }
  emit downloadError(message);
}

void QLFileDownload::startDownload(const QString& remoteFile) {
  redirects_ = 0;
  start(remoteFile);
}

void QLFileDownload::start(const QString& remoteFile) {
  if (remoteFile.trimmed().isEmpty()) {
    emit downloadError(QStringLiteral("remoteFile is Empty"));
    return;
  }
  remoteFile_ = remoteFile;
  QDir().mkpath(downloadDir_);
  const QString name = fileNameOf(remoteFile);
  if (name.isEmpty()) {
    emit downloadError(QStringLiteral("cannot parse remote filename"));
    return;
  }
  const QUrl url(remoteFile, QUrl::TolerantMode);
  // Only web addresses: a page or a message must not make the client read
  // local files.
  if (!(remoteFile.startsWith(QLatin1String("http:")) || remoteFile.startsWith(QLatin1String("https:"))) ||
      !url.isValid() || !isWebScheme(url) || url.host().isEmpty()) {
    emit downloadError(QStringLiteral("download url is not valid"));
    return;
  }
  if (!addressAllowed(url, allowedHosts_)) {
    LOGFMTW("[%s] download refused: %s://%s is not an allowed https host", "QLFileDownload::start",
            url.scheme().toUtf8().constData(), url.host().toUtf8().constData());
    emit downloadError(QStringLiteral("download host is not allowed"));
    return;
  }
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  setProxy(QNetworkProxy(QNetworkProxy::DefaultProxy));
  // A caller may start the next download as soon as an error is reported,
  // before the failed reply has finished: that reply must not report into
  // the new download (its finish would complete the new file empty).
  dropReply();
  fileName_ = name;
  written_ = 0;
  file_ = std::make_shared<QFile>(downloadDir_ + QLatin1Char('/') + name + QStringLiteral(".part"));
  QNetworkReply* reply = get(request);
  if (!reply) {
    emit downloadError(QStringLiteral("can not start http get method"));
    return;
  }
  reply_ = reply;
  connect(reply, &QNetworkReply::downloadProgress, this,
          [this](qint64 curr, qint64 total) { emit downloadProgress(curr, total); });
  connect(reply, &QNetworkReply::finished, this, &QLFileDownload::handleDownloadFinished);
  connect(reply, &QNetworkReply::errorOccurred, this, &QLFileDownload::handleDownloadError);
  connect(reply, &QNetworkReply::readyRead, this, &QLFileDownload::handleReadyRead);
}

bool QLFileDownload::openTarget() {
  if (file_->isOpen()) return true;
  if (file_->open(QIODevice::WriteOnly | QIODevice::Truncate)) return true;
  emit downloadError(tr("open file error, filename is : %1").arg(fileName_));
  // Nothing more of this reply is reported.
  dropReply();
  return false;
}

void QLFileDownload::dropReply() {
  if (!reply_) return;
  QNetworkReply* r = reply_;
  reply_ = nullptr;
  disconnect(r, nullptr, this, nullptr);
  r->abort();
  r->deleteLater();
}

void QLFileDownload::handleReadyRead() {
  if (!reply_) return;
  // The body of a redirect is not the file.
  if (reply_->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid()) {
    reply_->readAll();
    return;
  }
  const qint64 announced = reply_->header(QNetworkRequest::ContentLengthHeader).toLongLong();
  if (announced > maxBytes_) {
    fail(tr("download too large"));
    return;
  }
  if (!openTarget()) return;
  const QByteArray chunk = reply_->readAll();
  written_ += chunk.size();
  if (written_ > maxBytes_) {
    fail(tr("download too large"));
    return;
  }
  file_->write(chunk);
}

void QLFileDownload::handleDownloadError(QNetworkReply::NetworkError code) {
  QString message;
  if (code == QNetworkReply::OperationCanceledError)
    message = tr("download cancelled");
  else if (code == QNetworkReply::ContentNotFoundError)
    message = tr("error: File Not Found");
  else
    message = tr("error during download. error code: %1").arg(static_cast<int>(code));
  emit downloadError(message);
}

void QLFileDownload::handleDownloadFinished() {
  if (!reply_) return;
  QNetworkReply* r = reply_;
  if (r->error() != QNetworkReply::NoError) {
    reply_ = nullptr;
    r->deleteLater();
    if (file_->isOpen()) file_->close();
    file_->remove();  // an error page or a cut transfer is not the file
    return;
  }
  const QVariant target = r->attribute(QNetworkRequest::RedirectionTargetAttribute);
  if (target.isValid()) {
    const QUrl next = r->url().resolved(target.toUrl());
    reply_ = nullptr;
    r->deleteLater();
    if (file_->isOpen()) file_->close();
    file_->remove();
    if (!isWebScheme(next)) {
      emit downloadError(QStringLiteral("download url is not valid"));
      return;
    }
    if (!addressAllowed(next, allowedHosts_)) {
      LOGFMTW("[%s] redirect refused: %s://%s is not an allowed https host", "QLFileDownload::handleDownloadFinished",
              next.scheme().toUtf8().constData(), next.host().toUtf8().constData());
      emit downloadError(QStringLiteral("download host is not allowed"));
      return;
    }
    if (++redirects_ > kMaxRedirects) {
      emit downloadError(QStringLiteral("too many redirects"));
      return;
    }
    start(next.toString());
    return;
  }
  // A reply without data still gives the (empty) file it reports.
  if (!openTarget()) return;
  const QByteArray rest = r->readAll();
  written_ += rest.size();
  if (written_ > maxBytes_) {
    fail(tr("download too large"));
    return;
  }
  file_->write(rest);
  file_->close();
  reply_ = nullptr;
  r->deleteLater();
  const QString finalPath = uniquePath(downloadDir_, fileName_);
  if (finalPath.isEmpty() || !QFile::rename(file_->fileName(), finalPath)) {
    emit downloadError(tr("open file error, filename is : %1").arg(fileName_));
    return;
  }
  emit downloadFinished(remoteFile_, QFileInfo(finalPath).absoluteFilePath());
}
