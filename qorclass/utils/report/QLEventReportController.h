#pragma once
// Fire-and-forget reports of notable moments and failures: client events
// ("clientLog/report") and class events ("classroom/report"). Each reporter
// fills a record with what the client knows now (session, lesson, account,
// server-clock time) and hands it to the application-server client; nothing
// waits for the reply and a failed report is only logged.
#include <QObject>
#include <QString>
#include <QVector>
#include <functional>
#include <memory>

#include "qorclass/api/QLHttpApi.h"

struct QLClientReportEventData_t;
struct QLClassReportEventData_t;

class QLEventReportController : public QObject {
  Q_OBJECT
 public:
  using ApiSource = std::function<std::shared_ptr<QLHttpApi>()>;

  // api: the shared application-server client; session: the current
  // classroom's ids (-1 and empty outside a class).
  QLEventReportController(ApiSource api, QLHttpApi::SessionSource session, QObject* parent = nullptr);

  // "QLUtils" 1.0, uncreatable.
  static void registerQmlType();
  // Now on the server clock, in ms since 1970.
  static quint64 serverNowMs();

  Q_INVOKABLE void requestReportCoursewareEvent(bool open, const QString& coursewareId, const QString& timestamp);
  Q_INVOKABLE void requestReportLoadWebViewFailedEvent(const QString& message, const QString& url,
                                                       const QString& timestamp);
  Q_INVOKABLE void requestReportHttpApiErrorEvent(const QString& message, const QString& url, int httpCode,
                                                  const QString& timestamp);
  Q_INVOKABLE void requestReportHttpLongtimeRespEvent(const QString& message, const QString& url);
  Q_INVOKABLE void requestReportPlayMediaErrorEvent(bool inClass, const QString& sourceId, const QString& sourceUrl,
                                                    int error);

  void reportJoinClassFailedEvent(const QString& message, const QString& url, int httpCode, int serverCode,
                                  quint64 timestamp);
  void reportRequestFailedEvent(int eventId, const QString& message, const QString& url, int httpCode,
                                int serverCode, quint64 timestamp);
  void reportLoginFailedEvent(const QString& message, const QString& url, int httpCode, int serverCode,
                              quint64 timestamp);
  void reportRefreshTokenFailedEvent(const QString& message, const QString& url, int httpCode, int serverCode,
                                     quint64 timestamp);
  void reportSendSmsFailedEvent(const QString& message, const QString& url, int httpCode, int serverCode,
                                quint64 timestamp);
  void reportOthersErrorEvent(const QString& message, const QString& url, int httpCode, quint64 timestamp);
  void reportThirdAccountLoginResultEvent(bool success, int httpCode, int serverCode, const QString& message,
                                          quint64 timestamp);
  void reportNetStateErrorEvent(const QString& netState, const QString& message, quint64 timestamp);
  void reportClientEvent(int eventId, const QString& message, quint64 timestamp);
  void reportLoginSuccessEvent(int eventId, quint64 timestamp);
  void reportCloudRecordFailedEvent(const QString& message, quint64 timestamp);
  void reportClientCrashEvent(const QString& message, quint64 timestamp);
  void reportThirdAccountLoginBeganEvent(const QString& message, quint64 timestamp);
  void reportEnterLoginViewEvent(quint64 timestamp);
  void reportAutoLoginSuccessEvent(quint64 timestamp);
  void reportBoardEvent(bool onBoard, const QVector<qint64>& members, quint64 timestamp);
  void reportCoursewareEvent(bool open, const QString& coursewareId, quint64 timestamp);
  void reportHandupEvent(quint64 timestamp);

 private:
  void fillClientEventData(QLClientReportEventData_t& d, int eventId, const QString& message,
                           quint64 timestamp) const;
  void sendClientEvent(const QLClientReportEventData_t& d);
  void sendClassEvent(const QLClassReportEventData_t& d);

  ApiSource api_;
  QLHttpApi::SessionSource session_;
};
