#include "qorbasekits/http/QLHttpRequest.h"

#include "platform/log4z/log4z.h"

QLHttpPart::QLHttpPart() = default;

QLHttpPart::QLHttpPart(const QString& name, const QByteArray& body, const QString& fileName,
                       const QString& contentType)
    : m_name(name), m_fileName(fileName), m_contentType(contentType), m_body(body) {}

QLHttpPart::QLHttpPart(const QLHttpPart& other) = default;
QLHttpPart& QLHttpPart::operator=(const QLHttpPart& other) = default;
QLHttpPart::~QLHttpPart() = default;

QLHttpRequest::QLHttpRequest() = default;

QLHttpRequest::QLHttpRequest(QLHttpOperPurpose purpose) : m_operPurpose(purpose) {
  if (purpose == DownloadFile) {
    m_maxReplyBytes = kMaxDownloadBytes;
    m_deadlineMs = kDownloadDeadlineMs;
  }
}

QLHttpRequest::~QLHttpRequest() = default;

void QLHttpRequest::composeCompleteUrl() {
  m_qurl.setUrl(m_url, QUrl::TolerantMode);
  if (!m_params.isEmpty()) {
    m_query.setQuery(m_params);
    m_qurl.setQuery(m_query);
  }
  m_completeUrl = m_qurl.toString();
}

void QLHttpRequest::setupData(QLHttpMethod method, const QString& url, const QString& params,
                              const QMap<QString, QString>& headers, const QByteArray& body) {
  m_method = method;
  m_url = url;
  m_params = params;
  m_headers = headers;
  m_data = body;
  composeCompleteUrl();
}

void QLHttpRequest::setupData(const QString& url, const QString& params, const QMap<QString, QString>& headers,
                              const QVector<std::shared_ptr<QLHttpPart>>& parts) {
  if (m_operPurpose != UploadFile) {
    LOGFMTE("setupData not effect, because request purpose is not QLHttpOperPurpose::UploadFile");
    return;
  }
  m_method = Post;
  m_url = url;
  m_params = params;
  m_headers = headers;
  m_httpParts = parts;
  composeCompleteUrl();
}

void QLHttpRequest::setupDataForDownload(QLHttpMethod method, const QString& url, const QString& params,
                                         const QMap<QString, QString>& headers, const QString& filePath) {
  if (m_operPurpose != DownloadFile) {
    LOGFMTE("setupData not effect, because request purpose is not QLHttpOperPurpose::DownloadFile");
    return;
  }
  m_method = method;
  m_url = url;
  m_params = params;
  m_headers = headers;
  composeCompleteUrl();
  m_downloadFilePath = filePath;
}

void QLHttpRequest::setUrl(const QString& url) {
  if (url == m_url) return;
  m_url = url;
  m_qurl.setUrl(url, QUrl::TolerantMode);
  m_qurl.setQuery(m_query);
  m_completeUrl = m_qurl.toString();
}

void QLHttpRequest::setParams(const QString& params) {
  if (params == m_params) return;
  m_params = params;
  m_query.setQuery(params);
  m_qurl.setQuery(m_query);
  m_completeUrl = m_query.toString(QUrl::FullyEncoded);
}
