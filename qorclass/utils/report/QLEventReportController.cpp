#include "qorclass/utils/report/QLEventReportController.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtQml>

#include "platform/log4z/log4z.h"
#include "qorbasekits/utils/QLClock.h"
#include "qorclass/account/QLAccount.h"
#include "qorclass/utils/QLEnum.h"
#include "qorclass/utils/QLLinkLog.h"
#include "qorclass/utils/report/QLReportEventData.h"
#include "qorclass/utils/QLServerClock.h"

namespace {

// Timestamps QML hands over as decimal text; anything else counts as 0.
quint64 parseTimestamp(const QString& text) {
  bool ok = false;
  const quint64 v = text.toULongLong(&ok, 10);
  return ok ? v : 0;
}

}  // namespace

QLEventReportController::QLEventReportController(ApiSource api, QLHttpApi::SessionSource session, QObject* parent)
    : QObject(parent), api_(std::move(api)), session_(std::move(session)) {}

void QLEventReportController::registerQmlType() {
  qmlRegisterUncreatableType<QLEventReportController>("QLUtils", 1, 0, "QLEventReportController",
                                                      QStringLiteral("created by the application controller"));
}

quint64 QLEventReportController::serverNowMs() { return QLServerClock::nowMs(); }

void QLEventReportController::fillClientEventData(QLClientReportEventData_t& d, int eventId, const QString& message,
                                                  quint64 timestamp) const {
  d.eventId = eventId;
  d.message = message.toStdString();
  d.timestamp = timestamp;
  const QLHttpApi::SessionIds ids = session_ ? session_() : QLHttpApi::SessionIds{};
  d.sessionId = ids.sessionId;
  d.lessonId = ids.lessonId;
  const auto account = QLAccount::instance();
  d.uid = account->uid();
  d.phone = account->countryCode() + account->phone();
}

void QLEventReportController::sendClientEvent(const QLClientReportEventData_t& d) {
  const std::shared_ptr<QLHttpApi> api = api_ ? api_() : nullptr;
  if (!api) return;
  api->reportClientEvent(d, [](int status, const std::shared_ptr<nlohmann::json>&, int, int) {
    if (status != 200) LOGFMTD("report client event failed, status : %d", status);
  });
}

void QLEventReportController::sendClassEvent(const QLClassReportEventData_t& d) {
  const std::shared_ptr<QLHttpApi> api = api_ ? api_() : nullptr;
  if (!api) return;
  api->reportClassEvent(d, [](int status, const std::shared_ptr<nlohmann::json>&, int, int) {
    if (status != 200) LOGFMTD("report class event failed, status : %d", status);
  });
}

// ---- QML

void QLEventReportController::requestReportCoursewareEvent(bool open, const QString& coursewareId,
                                                           const QString& timestamp) {
  reportCoursewareEvent(open, coursewareId, parseTimestamp(timestamp));
}

void QLEventReportController::requestReportLoadWebViewFailedEvent(const QString& message, const QString& url,
                                                                  const QString& timestamp) {
  QLClientReportEventData_t d;
  fillClientEventData(d, QLEnum::ReportEventCloudLoadFailed, message, parseTimestamp(timestamp));
  d.url = url.toStdString();
  sendClientEvent(d);
}

void QLEventReportController::requestReportHttpApiErrorEvent(const QString& message, const QString& url, int httpCode,
                                                             const QString& timestamp) {
  reportOthersErrorEvent(message, url, httpCode, parseTimestamp(timestamp));
}

void QLEventReportController::requestReportHttpLongtimeRespEvent(const QString& message, const QString& url) {
  QLClientReportEventData_t d;
  fillClientEventData(d, QLEnum::ReportEventHttpRespLongtime, message, serverNowMs());
  d.url = url.toStdString();
  sendClientEvent(d);
}

void QLEventReportController::requestReportPlayMediaErrorEvent(bool inClass, const QString& sourceId,
                                                               const QString& sourceUrl, int error) {
  Q_UNUSED(error);
  // Built by the JSON writer: quotes or backslashes in the id or address
  // still give a valid message.
  QJsonObject o;
  o.insert(QStringLiteral("coursewareId"), sourceId);
  o.insert(QStringLiteral("urls"), QJsonArray{sourceUrl});
  const QString message = QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
  QLClientReportEventData_t d;
  fillClientEventData(d, inClass ? QLEnum::ReportEventPlayMediaFailedInClass : QLEnum::ReportEventPlayMediaFailed,
                      message, serverNowMs());
  sendClientEvent(d);
}

// ---- Client events

void QLEventReportController::reportJoinClassFailedEvent(const QString& message, const QString& url, int httpCode,
                                                         int serverCode, quint64 timestamp) {
  QLClientReportEventData_t d;
  d.eventId = QLEnum::ReportEventJoinClassFailed;
  const QLHttpApi::SessionIds ids = session_ ? session_() : QLHttpApi::SessionIds{};
  d.sessionId = ids.sessionId;
  d.lessonId = ids.lessonId;
  d.message = message.toStdString();
  d.url = url.toStdString();
  d.httpCode = httpCode;
  d.serverCode = serverCode;
  d.timestamp = timestamp;
  sendClientEvent(d);
}

void QLEventReportController::reportRequestFailedEvent(int eventId, const QString& message, const QString& url,
                                                       int httpCode, int serverCode, quint64 timestamp) {
  QLClientReportEventData_t d;
  fillClientEventData(d, eventId, message, timestamp);
  d.url = url.toStdString();
  d.httpCode = httpCode;
  d.serverCode = serverCode;
  sendClientEvent(d);
}

void QLEventReportController::reportLoginFailedEvent(const QString& message, const QString& url, int httpCode,
                                                     int serverCode, quint64 timestamp) {
  reportRequestFailedEvent(QLEnum::ReportEventLoginFailed, message, url, httpCode, serverCode, timestamp);
}

void QLEventReportController::reportRefreshTokenFailedEvent(const QString& message, const QString& url, int httpCode,
                                                            int serverCode, quint64 timestamp) {
  reportRequestFailedEvent(QLEnum::ReportEventRefreshTokenFailed, message, url, httpCode, serverCode, timestamp);
}

void QLEventReportController::reportSendSmsFailedEvent(const QString& message, const QString& url, int httpCode,
                                                       int serverCode, quint64 timestamp) {
  reportRequestFailedEvent(QLEnum::ReportEventSendSmsFailed, message, url, httpCode, serverCode, timestamp);
}

void QLEventReportController::reportOthersErrorEvent(const QString& message, const QString& url, int httpCode,
                                                     quint64 timestamp) {
  QLClientReportEventData_t d;
  fillClientEventData(d, QLEnum::ReportEventOthersError, message, timestamp);
  d.url = url.toStdString();
  d.httpCode = httpCode;
  sendClientEvent(d);
}

void QLEventReportController::reportThirdAccountLoginResultEvent(bool success, int httpCode, int serverCode,
                                                                 const QString& message, quint64 timestamp) {
  QLClientReportEventData_t d;
  // The link's credentials stay out of the report (and the request log).
  fillClientEventData(d, success ? QLEnum::ReportEventThirdAccountLoginSuccess : QLEnum::ReportEventThirdAccountLoginFailed,
                      QLLinkLog::reportable(message), timestamp);
  d.httpCode = httpCode;
  d.serverCode = serverCode;
  sendClientEvent(d);
}

void QLEventReportController::reportNetStateErrorEvent(const QString& netState, const QString& message,
                                                       quint64 timestamp) {
  QLClientReportEventData_t d;
  fillClientEventData(d, QLEnum::ReportEventNetStateError, message, timestamp);
  d.netState = netState.toStdString();
  sendClientEvent(d);
}

void QLEventReportController::reportClientEvent(int eventId, const QString& message, quint64 timestamp) {
  QLClientReportEventData_t d;
  fillClientEventData(d, eventId, message, timestamp);
  sendClientEvent(d);
}

void QLEventReportController::reportLoginSuccessEvent(int eventId, quint64 timestamp) {
  reportClientEvent(eventId, QString(), timestamp);
}

void QLEventReportController::reportCloudRecordFailedEvent(const QString& message, quint64 timestamp) {
  reportClientEvent(QLEnum::ReportEventCloudRecordFailed, message, timestamp);
}

void QLEventReportController::reportClientCrashEvent(const QString& message, quint64 timestamp) {
  QLClientReportEventData_t d;
  d.eventId = QLEnum::ReportEventClientCrash;
  d.message = message.toStdString();
  d.timestamp = timestamp;
  sendClientEvent(d);
}

void QLEventReportController::reportThirdAccountLoginBeganEvent(const QString& message, quint64 timestamp) {
  reportClientEvent(QLEnum::ReportEventThirdAccountLoginBegan, QLLinkLog::reportable(message), timestamp);
}

void QLEventReportController::reportEnterLoginViewEvent(quint64 timestamp) {
  reportClientEvent(QLEnum::ReportEventEnterLoginView, QString(), timestamp);
}

void QLEventReportController::reportAutoLoginSuccessEvent(quint64 timestamp) {
  reportClientEvent(QLEnum::ReportEventAutoLoginSuccess, QString(), timestamp);
}

// ---- Class events

void QLEventReportController::reportBoardEvent(bool onBoard, const QVector<qint64>& members, quint64 timestamp) {
  QLClassReportEventData_t d;
  d.eventId = onBoard ? QLEnum::ReportEventInBoard : QLEnum::ReportEventOutBoard;
  d.sessionId = (session_ ? session_() : QLHttpApi::SessionIds{}).sessionId;
  d.timestamp = timestamp;
  d.members.assign(members.cbegin(), members.cend());
  sendClassEvent(d);
}

void QLEventReportController::reportCoursewareEvent(bool open, const QString& coursewareId, quint64 timestamp) {
  QLClassReportEventData_t d;
  d.eventId = open ? QLEnum::ReportEventOpenCourseware : QLEnum::ReportEventCloseCourseware;
  d.sessionId = (session_ ? session_() : QLHttpApi::SessionIds{}).sessionId;
  d.timestamp = timestamp;
  d.coursewareId = coursewareId.toStdString();
  sendClassEvent(d);
}

void QLEventReportController::reportHandupEvent(quint64 timestamp) {
  QLClassReportEventData_t d;
  d.eventId = QLEnum::ReportEventHandup;
  d.sessionId = (session_ ? session_() : QLHttpApi::SessionIds{}).sessionId;
  d.timestamp = timestamp;
  sendClassEvent(d);
}
