#pragma once
// Value types of the asynchronous HTTP client: one request with its
// callbacks, and one part of a multipart upload. Requests are always shared
// through std::shared_ptr and appended to a QLHttpManager.
#include <QByteArray>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>
#include <QVector>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "qorbasekits/QorBaseKitsGlobal.h"

enum QLHttpMethod : int { Head = 1, Get = 2, Put = 3, Post = 4, Delete = 5 };

enum QLHttpOperPurpose : int { Normal = 1, UploadFile = 2, DownloadFile = 3 };

class QORBASEKITS_EXPORT QLHttpPart {
 public:
  QLHttpPart();
  QLHttpPart(const QString& name, const QByteArray& body, const QString& fileName, const QString& contentType);
  QLHttpPart(const QLHttpPart& other);
  QLHttpPart& operator=(const QLHttpPart& other);
  ~QLHttpPart();

  QString name() const { return m_name; }
  void setName(const QString& v) { m_name = v; }
  QString fileName() const { return m_fileName; }
  void setFileName(const QString& v) { m_fileName = v; }
  QString contentType() const { return m_contentType; }
  void setContentType(const QString& v) { m_contentType = v; }
  QByteArray body() { return m_body; }
  const QByteArray& body() const { return m_body; }
  void setBody(const QByteArray& v) { m_body = v; }
  QString filePath() const { return m_filePath; }
  void setFilePath(const QString& v) { m_filePath = v; }
  QMap<QString, QString> headers() { return m_headers; }
  const QMap<QString, QString>& headers() const { return m_headers; }
  void setHeader(const QString& key, const QString& value) { m_headers.insert(key, value); }

 private:
  QString m_name;
  QString m_fileName;
  QString m_contentType;
  QByteArray m_body;
  QString m_filePath;
  QMap<QString, QString> m_headers;
};

class QORBASEKITS_EXPORT QLHttpRequest {
 public:
  using JsonReplyCb = std::function<void(int statusCode, std::shared_ptr<nlohmann::json> json)>;
  using RawDataReplyCb = std::function<void(int statusCode, const QByteArray& rawData, int libCode)>;
  using ErrorCb = std::function<void(const QString& text, const QString& url, int statusCode, quint64 timeMs)>;
  using LongTimeCb = std::function<void(const QString& url, int elapsedMs)>;
  using DownloadFileReplyCb = std::function<void(int statusCode, int libCode)>;
  using DownloadFileProgressCb = std::function<void(qint64 bytesReceived, qint64 bytesTotal)>;

  // Bounds of one request. A reply body larger than maxReplyBytes (as
  // announced, as received and once inflated) fails the request; so does a
  // request that has not finished deadlineMs after it was appended (time in
  // the queue and retries included). Both end with the error callback and
  // then the final result with status 0 and a library code (ProtocolFailure
  // for a reply too large, TimeoutError for the deadline); neither is
  // retried. A download's body goes to its file as it arrives.
  static constexpr qint64 kMaxJsonReplyBytes = 4 * 1024 * 1024;
  static constexpr qint64 kMaxDownloadBytes = qint64(2) * 1024 * 1024 * 1024;
  static constexpr int kRequestDeadlineMs = 30000;
  static constexpr int kDownloadDeadlineMs = 60 * 60 * 1000;

  QLHttpRequest();
  explicit QLHttpRequest(QLHttpOperPurpose purpose);
  ~QLHttpRequest();
  QLHttpRequest(const QLHttpRequest&) = delete;
  QLHttpRequest& operator=(const QLHttpRequest&) = delete;

  void setupData(QLHttpMethod method, const QString& url, const QString& params,
                 const QMap<QString, QString>& headers, const QByteArray& body);
  void setupData(const QString& url, const QString& params, const QMap<QString, QString>& headers,
                 const QVector<std::shared_ptr<QLHttpPart>>& parts);
  void setupDataForDownload(QLHttpMethod method, const QString& url, const QString& params,
                            const QMap<QString, QString>& headers, const QString& filePath);

  void setUrl(const QString& url);
  void setParams(const QString& params);
  void setHeaders(const QMap<QString, QString>& headers) { m_headers = headers; }
  void setData(const QByteArray& data) { m_data = data; }
  void setMethod(QLHttpMethod method) { m_method = method; }
  void setId(qint64 id) { m_id = id; }
  void setMaxRetryCount(qint16 n) { m_maxRetryCount = n; }
  void setCurrentRetryCount(qint16 n) { m_currentRetryCount = n; }
  void setExpectTime(quint32 ms) { m_expectTime = ms; }
  void setStartReqTime(quint64 ms) { m_startReqTime = ms; }
  void setRecvRespTime(quint64 ms) { m_recvRespTime = ms; }

  QString url() const { return m_url; }
  QString params() const { return m_params; }
  QString completeUrl() const { return m_completeUrl; }
  QMap<QString, QString> headers() const { return m_headers; }
  QByteArray data() const { return m_data; }
  qint64 id() const { return m_id; }
  QLHttpMethod method() const { return m_method; }
  qint16 maxRetryCount() const { return m_maxRetryCount; }
  qint16 currentRetryCount() const { return m_currentRetryCount; }
  quint32 expectTime() const { return m_expectTime; }
  quint64 startReqTime() const { return m_startReqTime; }
  quint64 recvRespTime() const { return m_recvRespTime; }
  QVector<std::shared_ptr<QLHttpPart>> httpParts() const { return m_httpParts; }
  QLHttpOperPurpose operPurpose() const { return m_operPurpose; }
  QString downloadFilePath() const { return m_downloadFilePath; }
  bool canceled() const { return m_canceled.load(std::memory_order_acquire); }

  void setMaxReplyBytes(qint64 n) { m_maxReplyBytes = n; }
  qint64 maxReplyBytes() const { return m_maxReplyBytes; }
  void setDeadlineMs(int ms) { m_deadlineMs = ms; }
  int deadlineMs() const { return m_deadlineMs; }
  // Set when the request is appended; the deadline counts from there.
  std::chrono::steady_clock::time_point appendedAt() const { return m_appendedAt; }

  // Log privacy: values of these headers (and always "atoken") are masked in
  // the request log lines; a sensitive request's bodies (sent and received)
  // are logged by size only. Log files are uploaded for diagnosis.
  void setMaskedHeaderNames(const QStringList& names) { m_maskedHeaders = names; }
  QStringList maskedHeaderNames() const { return m_maskedHeaders; }
  void setSensitiveBody(bool sensitive) { m_sensitiveBody = sensitive; }
  bool sensitiveBody() const { return m_sensitiveBody; }

  void setJsonReplyCbFunc(JsonReplyCb f) { m_jsonReplyCb = std::move(f); }
  JsonReplyCb jsonReplyCbFunc() const { return m_jsonReplyCb; }
  void setRawDataReplyCbFunc(RawDataReplyCb f) { m_rawDataReplyCb = std::move(f); }
  RawDataReplyCb rawDataReplyCbFunc() const { return m_rawDataReplyCb; }
  void setErrorCbFunc(ErrorCb f) { m_errorCb = std::move(f); }
  ErrorCb errorCbFunc() const { return m_errorCb; }
  void setLongTimeCbFunc(LongTimeCb f) { m_longTimeCb = std::move(f); }
  LongTimeCb longTimeCbFunc() const { return m_longTimeCb; }
  void setDownloadFileReplyCbFunc(DownloadFileReplyCb f) { m_downloadFileReplyCb = std::move(f); }
  DownloadFileReplyCb downloadFileReplyCbFunc() const { return m_downloadFileReplyCb; }
  void setDownloadFileProgressCbFunc(DownloadFileProgressCb f) { m_downloadFileProgressCb = std::move(f); }
  DownloadFileProgressCb downloadFileProgressCbFunc() const { return m_downloadFileProgressCb; }

 protected:
  friend class QLHttp;
  void setCanceled(bool c) { m_canceled.store(c, std::memory_order_release); }
  void setAppendedAt(std::chrono::steady_clock::time_point t) { m_appendedAt = t; }

 private:
  void composeCompleteUrl();

  QLHttpMethod m_method = Get;
  QString m_url;
  QString m_params;
  QString m_completeUrl;
  QMap<QString, QString> m_headers;
  QByteArray m_data;
  qint64 m_id = 0;
  JsonReplyCb m_jsonReplyCb;
  RawDataReplyCb m_rawDataReplyCb;
  qint16 m_maxRetryCount = 0;
  qint16 m_currentRetryCount = 0;
  quint64 m_startReqTime = 0;
  quint64 m_recvRespTime = 0;
  QUrl m_qurl;
  QUrlQuery m_query;
  ErrorCb m_errorCb;
  LongTimeCb m_longTimeCb;
  quint32 m_expectTime = 3000;
  QVector<std::shared_ptr<QLHttpPart>> m_httpParts;
  QLHttpOperPurpose m_operPurpose = Normal;
  DownloadFileReplyCb m_downloadFileReplyCb;
  QString m_downloadFilePath;
  DownloadFileProgressCb m_downloadFileProgressCb;
  std::atomic<bool> m_canceled{false};
  QStringList m_maskedHeaders;
  bool m_sensitiveBody = false;
  qint64 m_maxReplyBytes = kMaxJsonReplyBytes;
  int m_deadlineMs = kRequestDeadlineMs;
  std::chrono::steady_clock::time_point m_appendedAt{};
};

Q_DECLARE_METATYPE(std::shared_ptr<QLHttpRequest>)
