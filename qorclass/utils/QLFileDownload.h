#pragma once
// Fetches one file at a time over HTTP or HTTPS into a download folder,
// following redirects, and reports progress, the written file or the
// failure. Web pages and chat messages decide the address, so only http and
// https are accepted (after redirects too) and the file name is cleaned.
// With allowed hosts set, only https addresses of those hosts are fetched
// (after redirects too); a file larger than the size cap is cut off and
// removed.
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>

class QLFileDownload : public QNetworkAccessManager {
  Q_OBJECT
 public:
  static constexpr int kMaxRedirects = 5;
  static constexpr qint64 kDefaultMaxBytes = qint64{512} << 20;

  explicit QLFileDownload(QObject* parent = nullptr);

  void startDownload(const QString& remoteFile);
  void setDownloadDir(const QString& dir) { downloadDir_ = dir; }
  QString downloadDir() const { return downloadDir_; }
  // Hosts (compared case-insensitively) the addresses must name, over
  // https only; empty: any web host.
  void setAllowedHosts(const QStringList& hosts) { allowedHosts_ = hosts; }
  void setMaxBytes(qint64 bytes) { maxBytes_ = bytes; }
  // Whether an address may be fetched under the allowed hosts.
  static bool addressAllowed(const QUrl& url, const QStringList& allowedHosts);

  // The file name an address is saved under, cleaned: empty when the
  // address has none that can be used.
  static QString fileNameOf(const QString& remoteFile);

 signals:
  void downloadProgress(qlonglong curr, qlonglong total);
  void downloadFinished(QString remoteFile, QString localFile);
  void downloadError(QString errorMsg);

 private slots:
  void handleReadyRead();
  void handleDownloadFinished();
  void handleDownloadError(QNetworkReply::NetworkError code);

 private:
  void start(const QString& remoteFile);
  bool openTarget();
  void dropReply();
  // Drops the transfer and its partial file, then reports the error.
  void fail(const QString& message);

  QString downloadDir_;
  QString fileName_;                // the name asked for; the written file may get a suffix
  std::shared_ptr<QFile> file_;     // "<name>.part" while downloading
  QNetworkReply* reply_ = nullptr;  // current; deleted later when done
  QString remoteFile_;
  int redirects_ = 0;
  QStringList allowedHosts_;
  qint64 maxBytes_ = kDefaultMaxBytes;
  qint64 written_ = 0;
};
