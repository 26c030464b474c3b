#include "qorclass/api/QLHttpApi.h"

#include <QCoreApplication>
#include <QSysInfo>
#include <limits>

#include "platform/log4z/log4z.h"
#include "qorbasekits/cache/QLCache.h"
#include "qorbasekits/http/QLHttp.h"
#include "qorbasekits/utils/QLClock.h"
#include "qorclass/account/QLAccount.h"
#include "qorclass/api/QLHttpApi_p.h"
#include "qorclass/utils/QLDeploy.h"
#include "qorclass/utils/QLDeviceIdentity.h"
#include "qorclass/utils/QLEnum.h"
#include "qorclass/utils/QLServerClock.h"
#include "qorclass/utils/QLTestSeams.h"
#include "qorclass/utils/report/QLReportEventData.h"

using nlohmann::json;

namespace {

constexpr short kGeneralConcurrency = 6;
constexpr short kUploadConcurrency = 2;
constexpr short kReportConcurrency = 2;
constexpr short kReportCapacity = 60;
// Replies nested deeper than this are not used: copying or walking them
// would recurse that deep.
constexpr int kMaxReplyDepth = 64;

int clampToInt(const json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    const auto n = v.get<int64_t>();
    if (n > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (n < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(n);
  }
  if (v.is_number_unsigned()) {
    const auto n = v.get<uint64_t>();
    return n > static_cast<uint64_t>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
                                                                       : static_cast<int>(n);
  }
  const double d = v.get<double>();
  if (!(d == d)) return 0;  // NaN
  if (d >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (d <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return static_cast<int>(d);
}

quint64 serverNowMs() { return QLServerClock::nowMs(); }

QString phoneOf(const QLAccount& a) { return QString::fromStdString(a.countryCode() + a.phone()); }

}  // namespace

bool QLHttpApi::isKickedStatus(int s) { return s == 867 || s == 869 || s == 870 || s == 871; }

QLHttpApi::QLHttpApi() {
  generalPool_ = new QLHttpManager(nullptr);
  uploadPool_ = new QLHttpManager(nullptr);
  reportPool_ = new QLHttpManager(nullptr);
  generalPool_->setConcurrentPerIns(kGeneralConcurrency);
  uploadPool_->setConcurrentPerIns(kUploadConcurrency);
  reportPool_->setConcurrentPerIns(kReportConcurrency);
  const QStringList digests = QLDeploy::instance().caDigests();
  for (QLHttpManager* pool : {generalPool_, uploadPool_, reportPool_})
    pool->setCaCertificatesPath(caBundlePath(), digests);
  reportPool_->setMaxReqCapacityPerIns(kReportCapacity);
  generalPool_->start();
  uploadPool_->start();
  reportPool_->start();
}

QLHttpApi::~QLHttpApi() {
  // Every pool's thread ends before any pool goes: a reply finishing on one
  // pool's thread may still hand a report to another.
  stop();
  kickedCallback_ = nullptr;
  delete reportPool_;
  delete uploadPool_;
  delete generalPool_;
}

QString QLHttpApi::domainUrl() { return QLDeploy::instance().appServerBase(QLCache::appEnv); }
QString QLHttpApi::appServerUrl() { return domainUrl() + QStringLiteral("/edu_appserver/"); }
QString QLHttpApi::monitorServerUrl() { return domainUrl() + QStringLiteral("/edu_monitor_server/"); }
QString QLHttpApi::imServerUrl() { return domainUrl() + QStringLiteral("/edu_imserver/"); }
QString QLHttpApi::recordUploadUrl() { return domainUrl() + QStringLiteral("/screenrecorder/"); }
QString QLHttpApi::caBundlePath() {
  // The test variants: each test process brings its own CA.
  const QString testBundle = QLTestSeams::instance().caBundleOrEmpty();
  if (!testBundle.isEmpty()) return testBundle;
  return QCoreApplication::applicationDirPath() + QStringLiteral("/ca_bundle.pem");
}

void QLHttpApi::setKickedCallback(QLApiReplyCallback cb) { kickedCallback_ = std::move(cb); }

void QLHttpApi::setSessionSource(SessionSource source) {
  std::lock_guard<std::mutex> lock(sessionMutex_);
  sessionSource_ = std::move(source);
}

QLHttpApi::SessionIds QLHttpApi::currentSessionIds() const {
  SessionSource source;
  {
    std::lock_guard<std::mutex> lock(sessionMutex_);
    source = sessionSource_;
  }
  return source ? source() : SessionIds{};
}

void QLHttpApi::stop() {
  if (!running_.exchange(false)) return;
  generalPool_->stop();
  uploadPool_->stop();
  reportPool_->stop();
}

void QLHttpApi::fillCommonHeaders(QMap<QString, QString>& headers) const {
  if (!running_.load()) return;
  const auto account = QLAccount::instance();
  headers.insert(QStringLiteral("atoken"), QString::fromStdString(account->token()));
  headers.insert(QStringLiteral("uid"), QString::number(account->uid()));
  headers.insert(QStringLiteral("agentApp"),
                 QStringLiteral("PC-%1-%2").arg(QSysInfo::prettyProductName(), QCoreApplication::applicationName()));
  headers.insert(QStringLiteral("version"), QLDeploy::instance().version());
  headers.insert(QStringLiteral("did"), QLDeviceIdentity::deviceUniqueId());
}

std::shared_ptr<nlohmann::json> QLHttpApi::parseReplyBody(int httpStatus, int networkError, const QByteArray& raw,
                                                          bool sensitive) {
  if (httpStatus != 200 || networkError != 0) return std::make_shared<json>(json::object());
  bool tooDeep = false;
  json::parser_callback_t limit = [&tooDeep](int depth, json::parse_event_t, json&) {
    if (depth > kMaxReplyDepth) {
      tooDeep = true;
      return false;
    }
    return true;
  };
  json parsed = json::parse(raw.constBegin(), raw.constEnd(), limit, false);
  if (parsed.is_discarded() || tooDeep) {
    if (sensitive)
      LOGFMTW("[%s] parse http resp json error, %d bytes", "QLHttpApi::parseReplyBody", static_cast<int>(raw.size()));
    else
      LOGFMTW("[%s] parse http resp json error, %d bytes: %.256s", "QLHttpApi::parseReplyBody",
              static_cast<int>(raw.size()), raw.constData());
    return nullptr;
  }
  return std::make_shared<json>(std::move(parsed));
}

std::pair<int, std::shared_ptr<nlohmann::json>> QLHttpApi::parseReplyEnvelope(const nlohmann::json* body) {
  auto data = std::make_shared<json>(json::object());
  int status = 0;
  if (!body || !body->is_object()) return {0, data};
  const auto header = body->find("responseHeader");
  if (header != body->end()) {
    if (header->is_object()) {
      const auto s = header->find("status");
      if (s != header->end() && s->is_number()) status = clampToInt(*s);
    }
  } else {
    const auto s = body->find("status");
    if (s != body->end() && s->is_number()) status = clampToInt(*s);
  }
  const auto response = body->find("response");
  if (response != body->end()) {
    if (response->is_object() || response->is_array()) *data = *response;
    else (*data)["response"] = *response;
  }
  if (header != body->end() && data->is_object()) (*data)["responseHeader"] = *header;
  return {status, data};
}

void QLHttpApi::installErrorCallbacks(QLHttpRequest& req) {
  req.setErrorCbFunc([this](const QString& text, const QString& url, int statusCode, quint64 timeMs) {
    if (running_.load()) reportRequestFailure(text, url, statusCode, timeMs);
  });
  req.setLongTimeCbFunc([this](const QString& url, int elapsedMs) {
    if (running_.load()) reportSlowReply(url, elapsedMs);
  });
}

std::shared_ptr<QLHttpRequest> QLHttpApi::makeRequest(QLHttpMethod method, const QString& url, const QString& params,
                                                      const QMap<QString, QString>& headers, const QByteArray& body,
                                                      bool reportErrors, short maxRetries, Callback cb,
                                                      bool sensitive) {
  auto req = std::make_shared<QLHttpRequest>(Normal);
  req->setMaxRetryCount(maxRetries);
  req->setSensitiveBody(sensitive);
  req->setupData(method, url, params, headers, body);
  const QVariantMap extra{{QStringLiteral("url"), req->completeUrl()}};
  req->setRawDataReplyCbFunc(
      [this, cb = std::move(cb), extra, reportErrors, sensitive](int status, const QByteArray& raw, int libCode) {
        // Replies still on their way when the client stopped are dropped.
        if (!running_.load()) return;
        handleJsonReply(status, parseReplyBody(status, libCode, raw, sensitive), libCode, extra, reportErrors, cb);
      });
  if (reportErrors) installErrorCallbacks(*req);
  return req;
}

std::shared_ptr<QLHttpRequest> QLHttpApi::createRequest(QLHttpMethod method, const QString& url,
                                                        const QString& params, const QByteArray& body,
                                                        bool reportErrors, short maxRetries, QLApiReplyCallback cb) {
  QMap<QString, QString> headers;
  fillCommonHeaders(headers);
  return makeRequest(method, url, params, headers, body, reportErrors, maxRetries, Callback(std::move(cb)), false);
}

std::shared_ptr<QLHttpRequest> QLHttpApi::createRequest(QLHttpMethod method, const QString& url,
                                                        const QString& params, const QByteArray& body,
                                                        bool reportErrors, short maxRetries, QLApiReplyCallbackEx cb) {
  QMap<QString, QString> headers;
  fillCommonHeaders(headers);
  return makeRequest(method, url, params, headers, body, reportErrors, maxRetries, Callback(std::move(cb)), false);
}

std::shared_ptr<QLHttpRequest> QLHttpApi::createRequest(QLHttpMethod method, const QString& url,
                                                        const QString& params, const QMap<QString, QString>& headers,
                                                        const QByteArray& body, bool reportErrors, short maxRetries,
                                                        QLApiReplyCallback cb) {
  return makeRequest(method, url, params, headers, body, reportErrors, maxRetries, Callback(std::move(cb)), false);
}

std::shared_ptr<QLHttpRequest> QLHttpApi::createRequest(QLHttpMethod method, const QString& url,
                                                        const QString& params, const QMap<QString, QString>& headers,
                                                        const QByteArray& body, bool reportErrors, short maxRetries,
                                                        QLApiReplyCallbackEx cb) {
  return makeRequest(method, url, params, headers, body, reportErrors, maxRetries, Callback(std::move(cb)), false);
}

void QLHttpApi::handleJsonReply(int httpStatus, const std::shared_ptr<nlohmann::json>& body, int networkError,
                                const QVariantMap& extra, bool reportErrors, const Callback& cb) {
  const auto envelope = parseReplyEnvelope(body.get());
  const int serverStatus = envelope.first;
  const auto& data = envelope.second;
  cb(serverStatus, data, httpStatus, networkError, extra);
  if (isKickedStatus(serverStatus) && kickedCallback_) kickedCallback_(serverStatus, data, httpStatus, networkError);
  if (reportErrors) reportServerError(extra.value(QStringLiteral("url")).toString(), httpStatus, serverStatus);
}

namespace {

void fillFromAccount(QLClientReportEventData_t& d, const QLHttpApi::SessionIds& ids) {
  d.sessionId = ids.sessionId;
  d.lessonId = ids.lessonId;
  const auto account = QLAccount::instance();
  d.uid = account->uid();
  d.phone = phoneOf(*account).toStdString();
}

}  // namespace

void QLHttpApi::reportServerError(const QString& url, int httpStatus, int serverStatus) {
  if (httpStatus != 200 || serverStatus == 200) return;
  QLClientReportEventData_t d;
  d.eventId = QLEnum::ReportEventServerError;
  d.url = url.toStdString();
  d.httpCode = 200;
  d.serverCode = serverStatus;
  d.timestamp = serverNowMs();
  fillFromAccount(d, currentSessionIds());
  reportClientEvent(d, nullptr);
}

void QLHttpApi::reportRequestFailure(const QString& message, const QString& url, int httpStatus, quint64 failedAtMs) {
  QLClientReportEventData_t d;
  d.eventId = QLEnum::ReportEventOthersError;
  d.message = message.toStdString();
  d.url = url.toStdString();
  d.httpCode = httpStatus;
  d.timestamp = failedAtMs;
  fillFromAccount(d, currentSessionIds());
  reportClientEvent(d, nullptr);
}

void QLHttpApi::reportSlowReply(const QString& url, int elapsedMs) {
  QLClientReportEventData_t d;
  d.eventId = QLEnum::ReportEventHttpRespLongtime;
  d.message = QStringLiteral("http resp too long but all right, duration = %1").arg(elapsedMs).toStdString();
  d.url = url.toStdString();
  d.timestamp = serverNowMs();
  fillFromAccount(d, currentSessionIds());
  reportClientEvent(d, nullptr);
}
