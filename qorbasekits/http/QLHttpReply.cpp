#include "qorbasekits/http/QLHttpReply.h"

#include "platform/log4z/log4z.h"
#include "qorbasekits/http/QLHttpLogText.h"

const QEvent::Type QLHttpReplyEvent::kType = static_cast<QEvent::Type>(QEvent::registerEventType());

QLHttpReplyEvent::~QLHttpReplyEvent() = default;

QLHttpReply::QLHttpReply(std::shared_ptr<QLHttpRequest> req) : m_request(std::move(req)) { Q_ASSERT_X(m_request, "QLHttpReply", "req"); }

void QLHttpReply::setRawData(int statusCode, const QByteArray& rawData, int libCode) {
  m_statusCode = statusCode;
  m_rawData = rawData;
  m_libCode = libCode;
  if (!m_request->jsonReplyCbFunc()) return;
  if (libCode != 0 || statusCode != 200) {
    m_json = std::make_shared<nlohmann::json>(nlohmann::json::object());
    return;
  }
  try {
    m_json = std::make_shared<nlohmann::json>(
        nlohmann::json::parse(rawData.constBegin(), rawData.constEnd(), nullptr, true));
  } catch (const std::exception& e) {
    LOGFMTW("[%s] parse http resp json error: %s, data: %s", "QLHttpReply::setRawData", e.what(),
            QLHttpLogText::body(*m_request, rawData).constData());
    m_json = std::make_shared<nlohmann::json>(nlohmann::json::object());
  }
}

void QLHttpReply::runCallbacks() {
  if (auto cb = m_request->jsonReplyCbFunc()) cb(m_statusCode, m_json);
  if (auto cb = m_request->rawDataReplyCbFunc()) cb(m_statusCode, m_rawData, m_libCode);
  if (m_request->operPurpose() == DownloadFile) {
    if (auto cb = m_request->downloadFileReplyCbFunc()) cb(m_statusCode, m_libCode);
  }
}
