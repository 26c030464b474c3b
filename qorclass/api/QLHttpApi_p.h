#pragma once
// Internals shared by the request frame (QLHttpApi.cpp) and the endpoint
// catalogue (QLHttpApiEndpoints.cpp).
#include <QString>
#include <QStringList>
#include <QUrl>
#include <nlohmann/json.hpp>

#include "qorclass/api/QLHttpApi.h"

enum class QLHttpApi::Endpoint : int {
  SendSmsVerifyCode, SendSmsVerifyCodeForTest, SendMailVerifyCode, SendMailVerifyCodeForTest, PhoneLogin,
  PhonePasswordLogin, MailPasswordLogin, AccountLogin, PhoneRegister, MailRegister, ValidatePhone, ValidateMail,
  ValidatePassword, BindPhone, BindMail, UnbindMail, ResetPassword, ValidateGeo, ModifyNickname, UserProfiles,
  UploadPortrait, DisplayRedPoint, UnbindSchool,
  ConfBeforeLogin, ReportDevice, ExistAliveSession, JoinUrl, JoinByNum, JoinPlanClass, CreateClassroom,
  CreateDefaultClassroom,
  FindUserSetting, CreatePrearrange, UpdatePrearrange, DeletePrearrange, PrearrangeList,
  ClassroomState, ClassroomMembers, ClassroomMember, Rotation, EndClassroom, LeaveClassroom, KickMember, PlatformTop,
  ExchangeStage, Brush, BrushForMembers, ControlDevice, RewardCup, AssistantSetting, Carousel, ModifyClassNickname,
  ShareScreen, RecordState,
  ClassroomAudit, AuditState, CancelAudit, AuditStateChange,
  EditGroupNotice,
  ReportClientEvent, ReportClassEvent,
  UploadPrepare, UploadFilePiece, UploadMerge, MonitorUpload,
  Count
};

namespace qlapi {
enum class Base { App, Monitor, Im, Upload };
enum class Pool { General, Upload, Report };
// All: 4000, 4001 and 4002; Failures: 4000 and 4001 only; Off: none.
enum class Reports { All, Failures, Off };
}  // namespace qlapi

struct QLHttpApi::EndpointSpec {
  const char* builder;
  QLHttpMethod method;
  qlapi::Base base;
  const char* path;  // %1, %2: path values
  qlapi::Pool pool;
  short retries;
  char kind;  // 'A': QLApiReplyCallback, 'B': QLApiReplyCallbackEx
  qlapi::Reports reports;
  // Bodies or replies holding passwords, verification codes, auth keys or
  // the login secret: the transport logs them by size only.
  bool sensitive;
  bool multipart;
};

namespace qlapi {
const QLHttpApi::EndpointSpec& spec(QLHttpApi::Endpoint ep);
}

// The caller's callback, of either kind.
struct QLHttpApi::Callback {
  QLApiReplyCallback a;
  QLApiReplyCallbackEx b;
  Callback() = default;
  Callback(QLApiReplyCallback f) : a(std::move(f)) {}    // NOLINT: implicit by design
  Callback(QLApiReplyCallbackEx f) : b(std::move(f)) {}  // NOLINT
  void operator()(int status, const std::shared_ptr<nlohmann::json>& data, int httpStatus, int networkError,
                  const QVariantMap& extra) const {
    if (a) a(status, data, httpStatus, networkError);
    else if (b) b(status, data, httpStatus, networkError, extra);
  }
};

// A query string whose every value is percent-encoded, so "&", "=" or "#"
// in a value never add or cut parameters. Numbers keep their decimal text.
struct QLHttpApi::Query {
  QStringList items;
  Query& add(const char* key, const QString& value) {
    items << QString::fromLatin1(key) + '=' + QString::fromLatin1(QUrl::toPercentEncoding(value));
    return *this;
  }
  Query& add(const char* key, qint64 value) {
    items << QString::fromLatin1(key) + '=' + QString::number(value);
    return *this;
  }
  QString text() const { return items.join('&'); }
};
