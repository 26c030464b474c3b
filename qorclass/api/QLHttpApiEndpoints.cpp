// The application server's endpoints: one row per request builder, then the
// builders, which only gather their values into a body, a path or a query.
#include "platform/log4z/log4z.h"
#include "qorbasekits/http/QLHttp.h"
#include "qorbasekits/utils/QLClock.h"
#include "qorclass/account/QLAccount.h"
#include "qorclass/api/QLHttpApi_p.h"
#include "qorclass/utils/QLDeviceIdentity.h"
#include "qorclass/utils/report/QLReportEventData.h"

using nlohmann::json;
using qlapi::Base;
using qlapi::Pool;
using qlapi::Reports;
using Ep = QLHttpApi::Endpoint;

namespace {

constexpr bool kSecret = true;
constexpr bool kPlain = false;
constexpr bool kParts = true;
constexpr bool kJson = false;

// In the order of QLHttpApi::Endpoint.
const QLHttpApi::EndpointSpec kEndpoints[] = {
    // builder, method, base, path, pool, retries, kind, reports, sensitive, multipart
    {"requestSendSmsVerifyCode", Post, Base::App, "sms/sendVerifyCode", Pool::General, 0, 'B', Reports::All, kPlain, kJson},
    {"requestSendSmsVerifyCodeForTest", Post, Base::App, "sms/sendVerifyCodeForTest", Pool::General, 0, 'B', Reports::All, kPlain, kJson},
    {"requestSendMailVerifyCode", Post, Base::App, "mail/sendVerifyCode", Pool::General, 0, 'B', Reports::All, kPlain, kJson},
    {"requestSendMailVerifyCodeForTest", Post, Base::App, "mail/sendVerifyCodeForTest", Pool::General, 0, 'B', Reports::All, kPlain, kJson},
    {"requestPhoneLogin", Post, Base::App, "account/phoneLogin", Pool::General, 0, 'B', Reports::All, kSecret, kJson},
    {"requestPhonePasswordLogin", Post, Base::App, "account/phonePwdLogin", Pool::General, 0, 'B', Reports::All, kSecret, kJson},
    {"requestMailPasswordLogin", Post, Base::App, "account/mailPwdLogin", Pool::General, 0, 'B', Reports::All, kSecret, kJson},
    {"requestAccountLogin", Post, Base::App, "account/accountLogin", Pool::General, 0, 'A', Reports::All, kSecret, kJson},
    {"requestPhoneRegister", Post, Base::App, "account/phoneRegister", Pool::General, 0, 'B', Reports::All, kSecret, kJson},
    {"requestMailRegister", Post, Base::App, "account/mailRegister", Pool::General, 0, 'B', Reports::All, kSecret, kJson},
    {"requestValidatePhone", Post, Base::App, "account/validatePhone", Pool::General, 0, 'B', Reports::All, kSecret, kJson},
    {"requestValidateMail", Post, Base::App, "account/validateMail", Pool::General, 0, 'B', Reports::All, kSecret, kJson},
    {"requestValidatePassword", Post, Base::App, "validate/pwd", Pool::General, 0, 'B', Reports::All, kSecret, kJson},
    {"requestBindPhone", Post, Base::App, "validate/bindPhone", Pool::General, 0, 'B', Reports::All, kSecret, kJson},
    {"requestBindMail", Post, Base::App, "validate/bindMail", Pool::General, 0, 'B', Reports::All, kSecret, kJson},
    {"requestUnbindMail", Post, Base::App, "validate/unbindMail", Pool::General, 0, 'B', Reports::All, kSecret, kJson},
    {"requestResetPassword", Post, Base::App, "account/resetPwd", Pool::General, 0, 'B', Reports::All, kSecret, kJson},
    {"requestValidateGeo", Post, Base::App, "validate/geo", Pool::General, 2, 'B', Reports::All, kPlain, kJson},
    {"requestModifyNickname", Post, Base::App, "userprofile/modifyNickname", Pool::General, 0, 'A', Reports::All, kPlain, kJson},
    {"requestUserProfiles", Get, Base::App, "userprofile/getUserProfiles", Pool::General, 0, 'A', Reports::All, kPlain, kJson},
    {"requestUploadPortrait", Post, Base::App, "portrait/uploadPortrait", Pool::Upload, 0, 'A', Reports::Failures, kPlain, kParts},
    {"requestDisplayRedPoint", Get, Base::App, "userSetting/dispalyRedPoint", Pool::General, 2, 'B', Reports::All, kPlain, kJson},
    {"requestUnbindSchool", Get, Base::App, "userSetting/unbindSchool", Pool::General, 2, 'B', Reports::All, kPlain, kJson},

    {"requestConfBeforeLogin", Get, Base::App, "system/app/conf/getConfBeforeLogin", Pool::General, 2, 'A', Reports::All, kPlain, kJson},
    {"requestReportDevice", Post, Base::Monitor, "userSetting/device", Pool::General, 0, 'A', Reports::All, kPlain, kJson},
    {"requestExistAliveSession", Get, Base::App, "classroom/existAliveSession", Pool::General, 0, 'A', Reports::All, kPlain, kJson},
    {"requestJoinUrl", Get, Base::App, "classroom/joinUrl", Pool::General, 2, 'B', Reports::All, kPlain, kJson},
    {"requestJoinByNum", Post, Base::App, "classroom/joinByNum", Pool::General, 2, 'B', Reports::All, kPlain, kJson},
    {"requestJoinPlanClass", Post, Base::App, "classroom/joinPlanClass", Pool::General, 2, 'B', Reports::All, kPlain, kJson},
    {"requestCreateClassroom", Post, Base::App, "classroom/create", Pool::General, 2, 'B', Reports::All, kPlain, kJson},
    {"requestCreateDefaultClassroom", Post, Base::App, "classroom/create", Pool::General, 2, 'B', Reports::All, kPlain, kJson},

    {"requestFindUserSetting", Post, Base::App, "classroom/findUserSetting", Pool::General, 0, 'A', Reports::All, kPlain, kJson},
    {"requestCreatePrearrange", Post, Base::App, "prearrange/create", Pool::General, 0, 'A', Reports::All, kPlain, kJson},
    {"requestUpdatePrearrange", Post, Base::App, "prearrange/update", Pool::General, 0, 'A', Reports::All, kPlain, kJson},
    {"requestDeletePrearrange", Post, Base::App, "prearrange/delete", Pool::General, 0, 'A', Reports::All, kPlain, kJson},
    {"requestPrearrangeList", Post, Base::App, "prearrange/list", Pool::General, 0, 'A', Reports::All, kPlain, kJson},

    {"requestClassroomState", Get, Base::App, "classroom/state/%1", Pool::General, 2, 'B', Reports::All, kPlain, kJson},
    {"requestClassroomMembers", Get, Base::App, "classroom/members/%1", Pool::General, 2, 'A', Reports::All, kPlain, kJson},
    {"requestClassroomMember", Get, Base::App, "classroom/members/%1/%2", Pool::General, 2, 'B', Reports::All, kPlain, kJson},
    {"requestRotation", Get, Base::App, "classroom/rotation/%1", Pool::General, 1, 'A', Reports::All, kPlain, kJson},
    {"requestEndClassroom", Post, Base::App, "classroom/end", Pool::General, 2, 'A', Reports::All, kPlain, kJson},
    {"requestLeaveClassroom", Post, Base::App, "classroom/leave", Pool::General, 2, 'A', Reports::All, kPlain, kJson},
    {"requestKickMember", Post, Base::App, "classroom/kick", Pool::General, 2, 'A', Reports::All, kPlain, kJson},
    {"requestPlatformTop", Post, Base::App, "classroom/platform-top", Pool::General, 0, 'A', Reports::All, kPlain, kJson},
    {"requestExchangeStage", Post, Base::App, "classroom/exchange", Pool::General, 1, 'B', Reports::All, kPlain, kJson},
    {"requestBrush", Post, Base::App, "classroom/brush", Pool::General, 0, 'A', Reports::All, kPlain, kJson},
    {"requestBrushForMembers", Post, Base::App, "classroom/brush", Pool::General, 0, 'A', Reports::All, kPlain, kJson},
    {"requestControlDevice", Post, Base::App, "classroom/device", Pool::General, 2, 'A', Reports::All, kPlain, kJson},
    {"requestRewardCup", Post, Base::App, "classroom/cup/%1", Pool::General, 2, 'A', Reports::All, kPlain, kJson},
    {"requestAssistantSetting", Post, Base::App, "classroom/assistantSetting", Pool::General, 1, 'B', Reports::All, kPlain, kJson},
    {"requestCarousel", Post, Base::App, "classroom/carousel", Pool::General, 1, 'A', Reports::All, kPlain, kJson},
    {"requestModifyClassNickname", Post, Base::App, "classroom/modifyNickname", Pool::General, 0, 'B', Reports::All, kPlain, kJson},
    {"requestShareScreen", Post, Base::App, "classroom/shareScreen", Pool::General, 0, 'A', Reports::All, kPlain, kJson},
    {"requestRecordState", Post, Base::App, "classroom/record", Pool::General, 0, 'A', Reports::All, kPlain, kJson},

    {"requestClassroomAudit", Post, Base::App, "classroom/audit", Pool::General, 1, 'B', Reports::All, kPlain, kJson},
    {"requestAuditState", Post, Base::App, "classroom/auditState/%1", Pool::General, 1, 'B', Reports::All, kPlain, kJson},
    {"requestCancelAudit", Post, Base::App, "classroom/auditCancel/%1", Pool::General, 1, 'B', Reports::All, kPlain, kJson},
    {"requestAuditStateChange", Post, Base::App, "classroom/auditStateChange", Pool::General, 1, 'B', Reports::All, kPlain, kJson},

    {"requestEditGroupNotice", Post, Base::Im, "chat-group/editNotice", Pool::General, 0, 'A', Reports::All, kPlain, kJson},

    {"reportClientEvent", Post, Base::Monitor, "clientLog/report", Pool::Report, 0, 'A', Reports::Off, kPlain, kJson},
    {"reportClassEvent", Post, Base::App, "classroom/report", Pool::General, 0, 'A', Reports::All, kPlain, kJson},

    {"requestUploadPrepare", Post, Base::Upload, "upload/prepare", Pool::Upload, 0, 'A', Reports::Off, kPlain, kJson},
    {"requestUploadFilePiece", Post, Base::Upload, "upload/fileUpload", Pool::Upload, 0, 'A', Reports::Failures, kPlain, kParts},
    {"requestUploadMerge", Post, Base::Upload, "upload/merge", Pool::Upload, 0, 'A', Reports::Off, kPlain, kJson},
    {"requestMonitorUpload", Post, Base::Upload, "monitor/upload", Pool::Upload, 0, 'B', Reports::Failures, kPlain, kParts},
};
static_assert(sizeof(kEndpoints) / sizeof(kEndpoints[0]) == static_cast<size_t>(Ep::Count),
              "one catalogue row per endpoint");

QString baseUrl(Base b) {
  switch (b) {
    case Base::App: return QLHttpApi::appServerUrl();
    case Base::Monitor: return QLHttpApi::monitorServerUrl();
    case Base::Im: return QLHttpApi::imServerUrl();
    case Base::Upload: return QLHttpApi::recordUploadUrl();
  }
  return QString();
}

QString dec(qint64 v) { return QString::number(v); }
std::string text(const QString& s) { return s.toStdString(); }

// Compact, keys in byte order (nlohmann's object is a std::map); text that
// is not valid UTF-8 is sent with replacement characters instead of failing.
QByteArray serialise(const json& body) {
  return QByteArray::fromStdString(body.dump(-1, ' ', false, json::error_handler_t::replace));
}

}  // namespace

const QLHttpApi::EndpointSpec& qlapi::spec(QLHttpApi::Endpoint ep) { return kEndpoints[static_cast<int>(ep)]; }

void QLHttpApi::send(Endpoint ep, const QStringList& pathArgs, const QString& query, const json* body, Callback cb,
                     const QMap<QString, QString>& headerChanges) {
  if (!running_.load()) return;
  const EndpointSpec& s = qlapi::spec(ep);
  QString path = QString::fromLatin1(s.path);
  for (const QString& a : pathArgs) path = path.arg(a);
  QMap<QString, QString> headers;
  fillCommonHeaders(headers);
  for (auto it = headerChanges.cbegin(); it != headerChanges.cend(); ++it) headers.insert(it.key(), it.value());
  const QByteArray bytes = body ? serialise(*body) : QByteArray();
  auto req = makeRequest(s.method, baseUrl(s.base) + path, query, headers, bytes, s.reports == Reports::All,
                         s.retries, std::move(cb), s.sensitive);
  if (s.reports == Reports::Failures) installErrorCallbacks(*req);
  QLHttpManager* pool = s.pool == Pool::General ? generalPool_ : s.pool == Pool::Upload ? uploadPool_ : reportPool_;
  pool->appendRequest(req);
}

void QLHttpApi::sendMultipart(Endpoint ep, const QString& query, const Parts& parts, Callback cb) {
  if (!running_.load()) return;
  const EndpointSpec& s = qlapi::spec(ep);
  auto req = std::make_shared<QLHttpRequest>(UploadFile);
  QMap<QString, QString> headers;
  fillCommonHeaders(headers);
  req->setupData(baseUrl(s.base) + QString::fromLatin1(s.path), query, headers, parts);
  const QVariantMap extra{{QStringLiteral("url"), req->completeUrl()}};
  // Uploads never raise the server-status report, only failure and slowness.
  req->setRawDataReplyCbFunc([this, cb = std::move(cb), extra](int status, const QByteArray& raw, int libCode) {
    if (!running_.load()) return;
    handleJsonReply(status, parseReplyBody(status, libCode, raw, false), libCode, extra, false, cb);
  });
  installErrorCallbacks(*req);
  uploadPool_->appendRequest(req);
}

// ---- Account, verification and profile

void QLHttpApi::requestSendSmsVerifyCode(const QString& phone, const QString& countryCode, const QString& loc,
                                         const QString& language, int type, const QString& channel,
                                         QLApiReplyCallbackEx cb) {
  const json body{{"phone", text(phone)}, {"countryCode", text(countryCode)}, {"loc", text(loc)},
                  {"language", text(language)}, {"ctimestamp", text(dec(QLClock::currentMSecsSinceEpoch()))},
                  {"type", type}, {"channel", text(channel)}};
  send(Endpoint::SendSmsVerifyCode, {}, {}, &body, std::move(cb), {{"did", phone}});
}

void QLHttpApi::requestSendSmsVerifyCodeForTest(const QString& phone, const QString& countryCode, const QString& loc,
                                                const QString& language, int type, const QString& channel,
                                                QLApiReplyCallbackEx cb) {
  const json body{{"phone", text(phone)}, {"countryCode", text(countryCode)}, {"loc", text(loc)},
                  {"language", text(language)}, {"ctimestamp", text(dec(QLClock::currentMSecsSinceEpoch()))},
                  {"type", type}, {"channel", text(channel)}};
  send(Endpoint::SendSmsVerifyCodeForTest, {}, {}, &body, std::move(cb), {{"did", phone}});
}

void QLHttpApi::requestSendMailVerifyCode(const QString& mail, const QString& language, int type,
                                          const QString& channel, QLApiReplyCallbackEx cb) {
  const json body{{"mail", text(mail)}, {"language", text(language)}, {"type", type}, {"channel", text(channel)}};
  send(Endpoint::SendMailVerifyCode, {}, {}, &body, std::move(cb));
}

void QLHttpApi::requestSendMailVerifyCodeForTest(const QString& mail, const QString& language, int type,
                                                 const QString& channel, QLApiReplyCallbackEx cb) {
  const json body{{"mail", text(mail)}, {"language", text(language)}, {"type", type}, {"channel", text(channel)}};
  send(Endpoint::SendMailVerifyCodeForTest, {}, {}, &body, std::move(cb));
}

void QLHttpApi::requestPhoneLogin(qint64 requestTimeMs, const QString& phone, const QString& countryCode,
                                  const QString& loc, const QString& smscode, QLApiReplyCallbackEx cb) {
  const json body{{"rid", text(dec(requestTimeMs))}, {"phone", text(phone)},   {"countryCode", text(countryCode)},
                  {"loc", text(loc)},                {"smscode", text(smscode)}, {"ctimestamp", text(dec(requestTimeMs))},
                  {"version", 1}};
  send(Endpoint::PhoneLogin, {}, {}, &body, std::move(cb), {{"did", phone}});
}

void QLHttpApi::requestPhonePasswordLogin(const QString& phone, const QString& countryCode, const QString& rid,
                                          const QString& pwd, QLApiReplyCallbackEx cb) {
  const json body{{"phone", text(phone)}, {"countryCode", text(countryCode)}, {"rid", text(rid)}, {"pwd", text(pwd)}};
  send(Endpoint::PhonePasswordLogin, {}, {}, &body, std::move(cb));
}

void QLHttpApi::requestMailPasswordLogin(const QString& mail, const QString& rid, const QString& pwd,
                                         QLApiReplyCallbackEx cb) {
  const json body{{"mail", text(mail)}, {"rid", text(rid)}, {"pwd", text(pwd)}};
  send(Endpoint::MailPasswordLogin, {}, {}, &body, std::move(cb));
}

void QLHttpApi::requestAccountLogin(const QString& params, QLApiReplyCallback cb) {
  const json body{{"params", text(params)}};
  send(Endpoint::AccountLogin, {}, {}, &body, std::move(cb));
}

void QLHttpApi::requestPhoneRegister(const QString& phone, const QString& countryCode, const QString& smscode,
                                     const QString& pwd, const QString& rid, QLApiReplyCallbackEx cb) {
  const json body{{"phone", text(phone)}, {"countryCode", text(countryCode)}, {"smscode", text(smscode)},
                  {"pwd", text(pwd)},     {"rid", text(rid)}};
  send(Endpoint::PhoneRegister, {}, {}, &body, std::move(cb));
}

void QLHttpApi::requestMailRegister(const QString& mail, const QString& mailCode, const QString& pwd,
                                    const QString& rid, QLApiReplyCallbackEx cb) {
  const json body{{"mail", text(mail)}, {"mailCode", text(mailCode)}, {"pwd", text(pwd)}, {"rid", text(rid)}};
  send(Endpoint::MailRegister, {}, {}, &body, std::move(cb));
}

void QLHttpApi::requestValidatePhone(const QString& phone, const QString& countryCode, const QString& smscode,
                                     QLApiReplyCallbackEx cb) {
  const json body{{"phone", text(phone)}, {"countryCode", text(countryCode)}, {"smscode", text(smscode)}};
  send(Endpoint::ValidatePhone, {}, {}, &body, std::move(cb));
}

void QLHttpApi::requestValidateMail(const QString& mail, const QString& mailCode, QLApiReplyCallbackEx cb) {
  const json body{{"mail", text(mail)}, {"mailCode", text(mailCode)}};
  send(Endpoint::ValidateMail, {}, {}, &body, std::move(cb));
}

void QLHttpApi::requestValidatePassword(const QString& pwd, QLApiReplyCallbackEx cb) {
  const json body{{"pwd", text(pwd)}};
  send(Endpoint::ValidatePassword, {}, {}, &body, std::move(cb));
}

void QLHttpApi::requestBindPhone(const QString& phone, const QString& countryCode, const QString& smscode,
                                 const QString& authKey, QLApiReplyCallbackEx cb) {
  const json body{{"phone", text(phone)}, {"countryCode", text(countryCode)}, {"smscode", text(smscode)},
                  {"authKey", text(authKey)}};
  send(Endpoint::BindPhone, {}, {}, &body, std::move(cb));
}

void QLHttpApi::requestBindMail(const QString& mail, const QString& mailCode, const QString& authKey,
                                QLApiReplyCallbackEx cb) {
  const json body{{"mail", text(mail)}, {"mailCode", text(mailCode)}, {"authKey", text(authKey)}};
  send(Endpoint::BindMail, {}, {}, &body, std::move(cb));
}

void QLHttpApi::requestUnbindMail(const QString& authKey, QLApiReplyCallbackEx cb) {
  const json body{{"authKey", text(authKey)}};
  send(Endpoint::UnbindMail, {}, {}, &body, std::move(cb));
}

void QLHttpApi::requestResetPassword(const QString& pwd, const QString& authKey, QLApiReplyCallbackEx cb) {
  const json body{{"pwd", text(pwd)}, {"authKey", text(authKey)}};
  send(Endpoint::ResetPassword, {}, {}, &body, std::move(cb));
}

void QLHttpApi::requestValidateGeo(QLApiReplyCallbackEx cb) { send(Endpoint::ValidateGeo, {}, {}, nullptr, std::move(cb)); }

void QLHttpApi::requestModifyNickname(const QString& nickname, QLApiReplyCallback cb) {
  const json body{{"uid", QLAccount::instance()->uid()}, {"nickname", text(nickname)}};
  send(Endpoint::ModifyNickname, {}, {}, &body, std::move(cb));
}

void QLHttpApi::requestUserProfiles(const QString& uids, QLApiReplyCallback cb) {
  send(Endpoint::UserProfiles, {}, Query().add("uids", uids).text(), nullptr, std::move(cb));
}

void QLHttpApi::requestUploadPortrait(const Parts& parts, QLApiReplyCallback cb) {
  sendMultipart(Endpoint::UploadPortrait, {}, parts, std::move(cb));
}

void QLHttpApi::requestDisplayRedPoint(QLApiReplyCallbackEx cb) {
  send(Endpoint::DisplayRedPoint, {}, {}, nullptr, std::move(cb));
}

void QLHttpApi::requestUnbindSchool(QLApiReplyCallbackEx cb) { send(Endpoint::UnbindSchool, {}, {}, nullptr, std::move(cb)); }

// ---- Application and device

void QLHttpApi::requestConfBeforeLogin(const QString& appType, const QString& channel, QLApiReplyCallback cb) {
  send(Endpoint::ConfBeforeLogin, {}, Query().add("appType", appType).add("channel", channel).text(), nullptr,
       std::move(cb));
}

void QLHttpApi::requestReportDevice(const QString& type, const QString& info, QLApiReplyCallback cb) {
  const json body{{"type", text(type)}, {"info", text(info)}};
  send(Endpoint::ReportDevice, {}, {}, &body, std::move(cb));
}

void QLHttpApi::requestExistAliveSession(QLApiReplyCallback cb) {
  send(Endpoint::ExistAliveSession, {}, {}, nullptr, std::move(cb));
}

void QLHttpApi::requestJoinUrl(const QString& joinCode, QLApiReplyCallbackEx cb) {
  send(Endpoint::JoinUrl, {}, Query().add("joinCode", joinCode).text(), nullptr, std::move(cb));
}

void QLHttpApi::requestJoinByNum(qint64 classroomNum, QLApiReplyCallbackEx cb) {
  send(Endpoint::JoinByNum, {}, Query().add("classroomNum", classroomNum).text(), nullptr, std::move(cb));
}

void QLHttpApi::requestJoinPlanClass(qint64 classroomNum, QLApiReplyCallbackEx cb) {
  const json body{{"classroomNum", classroomNum}};
  send(Endpoint::JoinPlanClass, {}, {}, &body, std::move(cb));
}

void QLHttpApi::requestCreateClassroom(const QString& scene, const QString& music, const QString& screen,
                                       const QString& resolutionType, const QString& title, int platformCount,
                                       int follow, QLApiReplyCallbackEx cb) {
  const json body{{"scene", text(scene)}, {"music", text(music)},        {"screen", text(screen)},
                  {"resolutionType", text(resolutionType)}, {"title", text(title)}, {"platformCount", platformCount},
                  {"follow", follow}};
  send(Endpoint::CreateClassroom, {}, {}, &body, std::move(cb));
}

void QLHttpApi::requestCreateDefaultClassroom(QLApiReplyCallbackEx cb) {
  send(Endpoint::CreateDefaultClassroom, {}, {}, nullptr, std::move(cb));
}

// ---- Class schedule

namespace {
json prearrangeBody(const QLHttpApi::Prearrange& p) {
  return json{{"scene", text(p.scene)},   {"music", text(p.music)},         {"screen", text(p.screen)},
              {"resolutionType", text(p.resolutionType)},                  {"title", text(p.title)},
              {"startTime", p.startTime}, {"noLimit", p.noLimit},           {"duration", p.duration},
              {"follow", p.follow}};
}
}  // namespace

void QLHttpApi::requestFindUserSetting(int qkcTypeCode, QLApiReplyCallback cb) {
  const json body{{"qkcTypeCode", qkcTypeCode}};
  send(Endpoint::FindUserSetting, {}, {}, &body, std::move(cb));
}

void QLHttpApi::requestCreatePrearrange(const Prearrange& p, QLApiReplyCallback cb) {
  const json body = prearrangeBody(p);
  send(Endpoint::CreatePrearrange, {}, {}, &body, std::move(cb));
}

void QLHttpApi::requestUpdatePrearrange(const QString& id, const Prearrange& p, QLApiReplyCallback cb) {
  json body = prearrangeBody(p);
  body["id"] = text(id);
  send(Endpoint::UpdatePrearrange, {}, {}, &body, std::move(cb));
}

void QLHttpApi::requestDeletePrearrange(const QString& id, QLApiReplyCallback cb) {
  const json body{{"id", text(id)}};
  send(Endpoint::DeletePrearrange, {}, {}, &body, std::move(cb));
}

void QLHttpApi::requestPrearrangeList(int pageSize, const QString& lastId, QLApiReplyCallback cb) {
  const json body{{"pageSize", pageSize}, {"id", text(lastId)}};
  send(Endpoint::PrearrangeList, {}, {}, &body, std::move(cb));
}

// ---- In-class operations

void QLHttpApi::requestClassroomState(qint64 sessionId, QLApiReplyCallbackEx cb) {
  send(Endpoint::ClassroomState, {dec(sessionId)}, {}, nullptr, std::move(cb));
}

void QLHttpApi::requestClassroomMembers(qint64 sessionId, QLApiReplyCallback cb) {
  send(Endpoint::ClassroomMembers, {dec(sessionId)}, {}, nullptr, std::move(cb));
}

void QLHttpApi::requestClassroomMember(qint64 sessionId, qint64 uid, QLApiReplyCallbackEx cb) {
  send(Endpoint::ClassroomMember, {dec(sessionId), dec(uid)}, {}, nullptr, std::move(cb));
}

void QLHttpApi::requestRotation(qint64 sessionId, QLApiReplyCallback cb) {
  send(Endpoint::Rotation, {dec(sessionId)}, {}, nullptr, std::move(cb));
}

void QLHttpApi::requestEndClassroom(qint64 sessionId, QLApiReplyCallback cb) {
  const json body{{"sessionId", sessionId}};
  send(Endpoint::EndClassroom, {}, {}, &body, std::move(cb));
}

void QLHttpApi::requestLeaveClassroom(qint64 sessionId, const QString& lessonId, QLApiReplyCallback cb) {
  const json body{{"sessionId", text(dec(sessionId))}, {"lessonId", text(lessonId)}};
  send(Endpoint::LeaveClassroom, {}, {}, &body, std::move(cb));
}

void QLHttpApi::requestKickMember(qint64 sessionId, qint64 stuId, QLApiReplyCallback cb) {
  const json body{{"sessionId", text(dec(sessionId))}, {"stuId", text(dec(stuId))}};
  send(Endpoint::KickMember, {}, {}, &body, std::move(cb));
}

void QLHttpApi::requestPlatformTop(qint64 sessionId, qint64 stuId, bool onStage, QLApiReplyCallback cb) {
  const json body{{"sessionId", text(dec(sessionId))}, {"stuId", text(dec(stuId))}, {"status", onStage}};
  send(Endpoint::PlatformTop, {}, {}, &body, std::move(cb));
}

void QLHttpApi::requestExchangeStage(qint64 sessionId, qint64 uidX, qint64 uidY, qint64 speaker,
                                     QLApiReplyCallbackEx cb) {
  const json body{{"sessionId", sessionId}, {"uidX", uidX}, {"uidY", uidY}, {"speaker", speaker}};
  send(Endpoint::ExchangeStage, {}, {}, &body, std::move(cb));
}

void QLHttpApi::requestBrush(qint64 sessionId, qint64 stuId, bool granted, QLApiReplyCallback cb) {
  const json body{{"sessionId", text(dec(sessionId))}, {"stuId", text(dec(stuId))}, {"status", granted}};
  send(Endpoint::Brush, {}, {}, &body, std::move(cb));
}

void QLHttpApi::requestBrushForMembers(qint64 sessionId, const QVector<qint64>& stuIds, bool granted,
                                       QLApiReplyCallback cb) {
  json ids = json::array();
  for (qint64 id : stuIds) ids.push_back(id);
  const json body{{"sessionId", sessionId}, {"stuIds", ids}, {"status", granted}};
  send(Endpoint::BrushForMembers, {}, {}, &body, std::move(cb));
}

void QLHttpApi::requestControlDevice(qint64 sessionId, bool control, int device, bool opsAll, bool selfOps,
                                     const QVector<qint64>& members, QLApiReplyCallback cb) {
  json body{{"sessionId", sessionId}, {"control", control}, {"device", device}, {"opsAll", opsAll},
            {"selfOps", selfOps}};
  if (!opsAll && !members.isEmpty()) {
    json list = json::array();
    for (qint64 m : members) list.push_back(m);
    body["members"] = std::move(list);
  }
  send(Endpoint::ControlDevice, {}, {}, &body, std::move(cb));
}

void QLHttpApi::requestRewardCup(qint64 sessionId, qint64 uid, QLApiReplyCallback cb) {
  const json body{{"number", 1}, {"uids", json::array({text(dec(uid))})}};
  send(Endpoint::RewardCup, {dec(sessionId)}, {}, &body, std::move(cb));
}

void QLHttpApi::requestAssistantSetting(qint64 sessionId, qint64 uid, QLApiReplyCallbackEx cb) {
  const json body{{"sessionId", sessionId}, {"uid", uid}};
  send(Endpoint::AssistantSetting, {}, {}, &body, std::move(cb));
}

void QLHttpApi::requestCarousel(qint64 sessionId, int control, qint64 member, QLApiReplyCallback cb) {
  const json body{{"sessionId", sessionId}, {"control", control}, {"member", member}};
  send(Endpoint::Carousel, {}, {}, &body, std::move(cb));
}

void QLHttpApi::requestModifyClassNickname(qint64 sessionId, const QString& nickname, QLApiReplyCallbackEx cb) {
  const json body{{"sessionId", sessionId}, {"nickname", text(nickname)}};
  send(Endpoint::ModifyClassNickname, {}, {}, &body, std::move(cb));
}

void QLHttpApi::requestShareScreen(qint64 sessionId, qint64 member, int control, QLApiReplyCallback cb) {
  const json body{{"sessionId", sessionId}, {"member", member}, {"control", control}};
  send(Endpoint::ShareScreen, {}, {}, &body, std::move(cb));
}

void QLHttpApi::requestRecordState(qint64 sessionId, int control, QLApiReplyCallback cb) {
  const json body{{"sessionId", sessionId}, {"control", control}};
  send(Endpoint::RecordState, {}, {}, &body, std::move(cb));
}

// ---- Join approval

void QLHttpApi::requestClassroomAudit(qint64 sessionId, qint64 uid, int control, QLApiReplyCallbackEx cb) {
  const json body{{"sessionId", sessionId}, {"uid", uid}, {"control", control}};
  send(Endpoint::ClassroomAudit, {}, {}, &body, std::move(cb));
}

void QLHttpApi::requestAuditState(qint64 id, QLApiReplyCallbackEx cb) {
  send(Endpoint::AuditState, {dec(id)}, {}, nullptr, std::move(cb));
}

void QLHttpApi::requestCancelAudit(qint64 id, QLApiReplyCallbackEx cb) {
  send(Endpoint::CancelAudit, {dec(id)}, {}, nullptr, std::move(cb));
}

void QLHttpApi::requestAuditStateChange(qint64 sessionId, int control, QLApiReplyCallbackEx cb) {
  const json body{{"sessionId", sessionId}, {"control", control}};
  send(Endpoint::AuditStateChange, {}, {}, &body, std::move(cb));
}

// ---- Group chat

void QLHttpApi::requestEditGroupNotice(const QString& groupId, const QString& notice, QLApiReplyCallback cb) {
  const json body{{"groupId", text(groupId)}, {"notice", text(notice)}};
  send(Endpoint::EditGroupNotice, {}, {}, &body, std::move(cb));
}

// ---- Event reports

void QLHttpApi::reportClientEvent(const QLClientReportEventData_t& d, QLApiReplyCallback cb) {
  const json body{{"app", d.app},           {"eventId", d.eventId},     {"httpCode", d.httpCode},
                  {"lessonId", d.lessonId}, {"message", d.message},     {"netState", d.netState},
                  {"phone", d.phone},       {"serverCode", d.serverCode}, {"sessionId", d.sessionId},
                  {"timestamp", d.timestamp}, {"uid", d.uid},           {"url", d.url}};
  send(Endpoint::ReportClientEvent, {}, {}, &body, std::move(cb),
       {{"deviceCode", QLDeviceIdentity::deviceUniqueId()}});
}

void QLHttpApi::reportClassEvent(const QLClassReportEventData_t& d, QLApiReplyCallback cb) {
  json members = json::array();
  for (int64_t m : d.members) members.push_back(m);
  const json body{{"coursewareId", d.coursewareId}, {"eventId", d.eventId}, {"members", members},
                  {"sessionId", d.sessionId},       {"timestamp", d.timestamp}};
  send(Endpoint::ReportClassEvent, {}, {}, &body, std::move(cb),
       {{"deviceCode", QLDeviceIdentity::deviceUniqueId()}});
}

// ---- Recording-upload server and monitor pictures

void QLHttpApi::requestUploadPrepare(const QString& taskId, QLApiReplyCallback cb) {
  send(Endpoint::UploadPrepare, {}, Query().add("taskId", taskId).text(), nullptr, std::move(cb));
}

void QLHttpApi::requestUploadFilePiece(const QString& taskId, qint64 length, qint64 startPos, qint64 endPos,
                                       int piece, int pieces, const Parts& parts, QLApiReplyCallback cb) {
  const QString query = Query()
                            .add("taskId", taskId)
                            .add("length", length)
                            .add("startPos", startPos)
                            .add("endPos", endPos)
                            .add("piece", piece)
                            .add("pieces", pieces)
                            .text();
  sendMultipart(Endpoint::UploadFilePiece, query, parts, std::move(cb));
}

void QLHttpApi::requestUploadMerge(const QString& appId, qint64 uid, const QString& path, qint64 sessionId,
                                   const QString& lessonId, qint64 totalSize, qint64 recordTime, qint64 startTime,
                                   qint64 endTime, const QString& orgId, QLApiReplyCallback cb) {
  const QString query = Query()
                            .add("appId", appId)
                            .add("uid", uid)
                            .add("path", path)
                            .add("sessionId", sessionId)
                            .add("lessonId", lessonId)
                            .add("totalSize", totalSize)
                            .add("recordTime", recordTime)
                            .add("startTime", startTime)
                            .add("endTime", endTime)
                            .add("orgId", orgId)
                            .text();
  send(Endpoint::UploadMerge, {}, query, nullptr, std::move(cb));
}

void QLHttpApi::requestMonitorUpload(const QString& appId, qint64 uid, const QString& orgId, qint64 sessionId,
                                     const QString& lessonId, qint64 totalSize, qint64 createTime, const Parts& parts,
                                     QLApiReplyCallbackEx cb) {
  const QString query = Query()
                            .add("appId", appId)
                            .add("uid", uid)
                            .add("orgId", orgId)
                            .add("sessionId", sessionId)
                            .add("lessonId", lessonId)
                            .add("totalSize", totalSize)
                            .add("createTime", createTime)
                            .text();
  sendMultipart(Endpoint::MonitorUpload, query, parts, std::move(cb));
}
