#pragma once
// Fetches one file at a time over HTTP or HTTPS into a download folder,
// following redirects, and reports progress, the written file or the
// failure. Web pages and chat messages decide the address, so only http and
// https are accepted (after redirects too) and the file name is cleaned.
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QString>
#include <memory>

class QLFileDownload : public QNetworkAccessManager {
  Q_OBJECT
 public:
  static constexpr int kMaxRedirects = 5;

  explicit QLFileDownload(QObject* parent = nullptr);

  void startDownload(const QString& remoteFile);
  void setDownloadDir(const QString& dir) { downloadDir_ = dir; }
  QString downloadDir() const { return downloadDir_; }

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

  QString downloadDir_;
  QString fileName_;                // the name asked for; the written file may get a suffix
  std::shared_ptr<QFile> file_;     // "<name>.part" while downloading
  QNetworkReply* reply_ = nullptr;  // current; deleted later when done
  QString remoteFile_;
  int redirects_ = 0;
};
