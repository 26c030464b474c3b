#pragma once
// The client's one gateway to the application server. Three pools of the
// base kit's HTTP client carry the traffic (ordinary requests, uploads,
// client event reports) so that uploads and report bursts never hold back
// ordinary requests. Every builder composes one request of the endpoint
// catalogue (QLHttpApiEndpoints.cpp), appends it to its pool and returns; the
// caller's callback runs once on the thread that made this object when the
// request completes, never when the client is stopped.
//
// Replies arrive as an envelope {"responseHeader":{"status","msg"},
// "response":payload}; callers get (server status, payload, HTTP status,
// network error), 200 meaning success and 0 no usable reply.
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QVector>
#include <QtGlobal>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <utility>

#include "qorbasekits/http/QLHttpRequest.h"

class QLHttpManager;
struct QLClientReportEventData_t;
struct QLClassReportEventData_t;

using QLApiReplyCallback =
    std::function<void(int serverStatus, const std::shared_ptr<nlohmann::json>& data, int httpStatus, int networkError)>;
using QLApiReplyCallbackEx = std::function<void(int serverStatus, const std::shared_ptr<nlohmann::json>& data,
                                                int httpStatus, int networkError, const QVariantMap& extra)>;

class QLHttpApi {
 public:
  // Where the session and lesson ids of the automatic failure reports come
  // from (-1 and empty outside a class). Called on HTTP worker threads.
  struct SessionIds {
    qint64 sessionId = -1;
    std::string lessonId;
  };
  using SessionSource = std::function<SessionIds()>;

  // Statuses after which the kicked callback runs (868 is not one).
  static bool isKickedStatus(int serverStatus);

  QLHttpApi();
  ~QLHttpApi();
  QLHttpApi(const QLHttpApi&) = delete;
  QLHttpApi& operator=(const QLHttpApi&) = delete;

  // Bases per environment (QLCache::appEnv, read on every call); each ends
  // in "/".
  static QString domainUrl();
  static QString appServerUrl();
  static QString monitorServerUrl();
  static QString imServerUrl();
  static QString recordUploadUrl();
  // The CA bundle shipped beside the program.
  static QString caBundlePath();

  void setKickedCallback(QLApiReplyCallback cb);
  void setSessionSource(SessionSource source);
  SessionIds currentSessionIds() const;

  // Once, at shutdown: nothing is sent and no callback runs afterwards.
  void stop();
  bool isRunning() const { return running_.load(); }

  void fillCommonHeaders(QMap<QString, QString>& headers) const;

  std::shared_ptr<QLHttpRequest> createRequest(QLHttpMethod method, const QString& url, const QString& params,
                                               const QByteArray& body, bool reportErrors, short maxRetries,
                                               QLApiReplyCallback cb);
  std::shared_ptr<QLHttpRequest> createRequest(QLHttpMethod method, const QString& url, const QString& params,
                                               const QByteArray& body, bool reportErrors, short maxRetries,
                                               QLApiReplyCallbackEx cb);
  std::shared_ptr<QLHttpRequest> createRequest(QLHttpMethod method, const QString& url, const QString& params,
                                               const QMap<QString, QString>& headers, const QByteArray& body,
                                               bool reportErrors, short maxRetries, QLApiReplyCallback cb);
  std::shared_ptr<QLHttpRequest> createRequest(QLHttpMethod method, const QString& url, const QString& params,
                                               const QMap<QString, QString>& headers, const QByteArray& body,
                                               bool reportErrors, short maxRetries, QLApiReplyCallbackEx cb);

  // (server status, payload); never throws, payload never null.
  static std::pair<int, std::shared_ptr<nlohmann::json>> parseReplyEnvelope(const nlohmann::json* body);
  // A reply body as the transport hands it over: parsed only for HTTP 200
  // without a network error; null when it is not usable JSON.
  static std::shared_ptr<nlohmann::json> parseReplyBody(int httpStatus, int networkError, const QByteArray& raw,
                                                        bool sensitive);

  void reportServerError(const QString& url, int httpStatus, int serverStatus);
  void reportRequestFailure(const QString& message, const QString& url, int httpStatus, quint64 failedAtMs);
  void reportSlowReply(const QString& url, int elapsedMs);

  using Parts = QVector<std::shared_ptr<QLHttpPart>>;

  // ---- Account, verification and profile
  void requestSendSmsVerifyCode(const QString& phone, const QString& countryCode, const QString& loc,
                                const QString& language, int type, const QString& channel, QLApiReplyCallbackEx cb);
  void requestSendSmsVerifyCodeForTest(const QString& phone, const QString& countryCode, const QString& loc,
                                       const QString& language, int type, const QString& channel,
                                       QLApiReplyCallbackEx cb);
  void requestSendMailVerifyCode(const QString& mail, const QString& language, int type, const QString& channel,
                                 QLApiReplyCallbackEx cb);
  void requestSendMailVerifyCodeForTest(const QString& mail, const QString& language, int type,
                                        const QString& channel, QLApiReplyCallbackEx cb);
  void requestPhoneLogin(qint64 requestTimeMs, const QString& phone, const QString& countryCode, const QString& loc,
                         const QString& smscode, QLApiReplyCallbackEx cb);
  void requestPhonePasswordLogin(const QString& phone, const QString& countryCode, const QString& rid,
                                 const QString& pwd, QLApiReplyCallbackEx cb);
  void requestMailPasswordLogin(const QString& mail, const QString& rid, const QString& pwd, QLApiReplyCallbackEx cb);
  void requestAccountLogin(const QString& params, QLApiReplyCallback cb);
  void requestPhoneRegister(const QString& phone, const QString& countryCode, const QString& smscode,
                            const QString& pwd, const QString& rid, QLApiReplyCallbackEx cb);
  void requestMailRegister(const QString& mail, const QString& mailCode, const QString& pwd, const QString& rid,
                           QLApiReplyCallbackEx cb);
  void requestValidatePhone(const QString& phone, const QString& countryCode, const QString& smscode,
                            QLApiReplyCallbackEx cb);
  void requestValidateMail(const QString& mail, const QString& mailCode, QLApiReplyCallbackEx cb);
  void requestValidatePassword(const QString& pwd, QLApiReplyCallbackEx cb);
  void requestBindPhone(const QString& phone, const QString& countryCode, const QString& smscode,
                        const QString& authKey, QLApiReplyCallbackEx cb);
  void requestBindMail(const QString& mail, const QString& mailCode, const QString& authKey, QLApiReplyCallbackEx cb);
  void requestUnbindMail(const QString& authKey, QLApiReplyCallbackEx cb);
  void requestResetPassword(const QString& pwd, const QString& authKey, QLApiReplyCallbackEx cb);
  void requestValidateGeo(QLApiReplyCallbackEx cb);
  void requestModifyNickname(const QString& nickname, QLApiReplyCallback cb);
  void requestUserProfiles(const QString& uids, QLApiReplyCallback cb);
  void requestUploadPortrait(const Parts& parts, QLApiReplyCallback cb);
  void requestDisplayRedPoint(QLApiReplyCallbackEx cb);
  void requestUnbindSchool(QLApiReplyCallbackEx cb);

  // ---- Application and device
  void requestConfBeforeLogin(const QString& appType, const QString& channel, QLApiReplyCallback cb);
  void requestReportDevice(const QString& type, const QString& info, QLApiReplyCallback cb);
  void requestExistAliveSession(QLApiReplyCallback cb);
  void requestJoinUrl(const QString& joinCode, QLApiReplyCallbackEx cb);
  void requestJoinByNum(qint64 classroomNum, QLApiReplyCallbackEx cb);
  void requestJoinPlanClass(qint64 classroomNum, QLApiReplyCallbackEx cb);
  void requestCreateClassroom(const QString& scene, const QString& music, const QString& screen,
                              const QString& resolutionType, const QString& title, int platformCount, int follow,
                              QLApiReplyCallbackEx cb);
  void requestCreateDefaultClassroom(QLApiReplyCallbackEx cb);

  // ---- Class schedule
  struct Prearrange {
    QString scene, music, screen, resolutionType, title;
    qint64 startTime = 0;
    int noLimit = 0;
    qint64 duration = 0;
    int follow = 0;
  };
  void requestFindUserSetting(int qkcTypeCode, QLApiReplyCallback cb);
  void requestCreatePrearrange(const Prearrange& p, QLApiReplyCallback cb);
  void requestUpdatePrearrange(const QString& id, const Prearrange& p, QLApiReplyCallback cb);
  void requestDeletePrearrange(const QString& id, QLApiReplyCallback cb);
  void requestPrearrangeList(int pageSize, const QString& lastId, QLApiReplyCallback cb);

  // ---- In-class operations
  void requestClassroomState(qint64 sessionId, QLApiReplyCallbackEx cb);
  void requestClassroomMembers(qint64 sessionId, QLApiReplyCallback cb);
  void requestClassroomMember(qint64 sessionId, qint64 uid, QLApiReplyCallbackEx cb);
  void requestRotation(qint64 sessionId, QLApiReplyCallback cb);
  void requestEndClassroom(qint64 sessionId, QLApiReplyCallback cb);
  void requestLeaveClassroom(qint64 sessionId, const QString& lessonId, QLApiReplyCallback cb);
  void requestKickMember(qint64 sessionId, qint64 stuId, QLApiReplyCallback cb);
  void requestPlatformTop(qint64 sessionId, qint64 stuId, bool onStage, QLApiReplyCallback cb);
  void requestExchangeStage(qint64 sessionId, qint64 uidX, qint64 uidY, qint64 speaker, QLApiReplyCallbackEx cb);
  void requestBrush(qint64 sessionId, qint64 stuId, bool granted, QLApiReplyCallback cb);
  void requestBrushForMembers(qint64 sessionId, const QVector<qint64>& stuIds, bool granted, QLApiReplyCallback cb);
  void requestControlDevice(qint64 sessionId, bool control, int device, bool opsAll, bool selfOps,
                            const QVector<qint64>& members, QLApiReplyCallback cb);
  void requestRewardCup(qint64 sessionId, qint64 uid, QLApiReplyCallback cb);
  void requestAssistantSetting(qint64 sessionId, qint64 uid, QLApiReplyCallbackEx cb);
  void requestCarousel(qint64 sessionId, int control, qint64 member, QLApiReplyCallback cb);
  void requestModifyClassNickname(qint64 sessionId, const QString& nickname, QLApiReplyCallbackEx cb);
  void requestShareScreen(qint64 sessionId, qint64 member, int control, QLApiReplyCallback cb);
  void requestRecordState(qint64 sessionId, int control, QLApiReplyCallback cb);

  // ---- Join approval
  void requestClassroomAudit(qint64 sessionId, qint64 uid, int control, QLApiReplyCallbackEx cb);
  void requestAuditState(qint64 id, QLApiReplyCallbackEx cb);
  void requestCancelAudit(qint64 id, QLApiReplyCallbackEx cb);
  void requestAuditStateChange(qint64 sessionId, int control, QLApiReplyCallbackEx cb);

  // ---- Group chat
  void requestEditGroupNotice(const QString& groupId, const QString& notice, QLApiReplyCallback cb);

  // ---- Event reports (bodies: QLReportEventData.h)
  void reportClientEvent(const QLClientReportEventData_t& data, QLApiReplyCallback cb);
  void reportClassEvent(const QLClassReportEventData_t& data, QLApiReplyCallback cb);

  // ---- Recording-upload server and monitor pictures
  void requestUploadPrepare(const QString& taskId, QLApiReplyCallback cb);
  void requestUploadFilePiece(const QString& taskId, qint64 length, qint64 startPos, qint64 endPos, int piece,
                              int pieces, const Parts& parts, QLApiReplyCallback cb);
  void requestUploadMerge(const QString& appId, qint64 uid, const QString& path, qint64 sessionId,
                          const QString& lessonId, qint64 totalSize, qint64 recordTime, qint64 startTime,
                          qint64 endTime, const QString& orgId, QLApiReplyCallback cb);
  void requestMonitorUpload(const QString& appId, qint64 uid, const QString& orgId, qint64 sessionId,
                            const QString& lessonId, qint64 totalSize, qint64 createTime, const Parts& parts,
                            QLApiReplyCallbackEx cb);

  // The endpoints of the catalogue (QLHttpApiEndpoints.cpp).
  enum class Endpoint;
  struct EndpointSpec;
  struct Callback;

 private:
  struct Query;
  void send(Endpoint ep, const QStringList& pathArgs, const QString& query, const nlohmann::json* body,
            Callback cb, const QMap<QString, QString>& headerChanges = {});
  void sendMultipart(Endpoint ep, const QString& query, const Parts& parts, Callback cb);
  void handleJsonReply(int httpStatus, const std::shared_ptr<nlohmann::json>& json, int networkError,
                       const QVariantMap& extra, bool reportErrors, const Callback& cb);
  void installErrorCallbacks(QLHttpRequest& req);
  std::shared_ptr<QLHttpRequest> makeRequest(QLHttpMethod method, const QString& url, const QString& params,
                                             const QMap<QString, QString>& headers, const QByteArray& body,
                                             bool reportErrors, short maxRetries, Callback cb, bool sensitive);

  // Owned; created in the constructor, deleted in the destructor.
  QLHttpManager* generalPool_ = nullptr;
  QLHttpManager* uploadPool_ = nullptr;
  QLHttpManager* reportPool_ = nullptr;
  // Set and read on the owning thread.
  QLApiReplyCallback kickedCallback_;
  std::atomic<bool> running_{true};
  // Guards sessionSource_ (read on HTTP worker threads).
  mutable std::mutex sessionMutex_;
  SessionSource sessionSource_;
};
