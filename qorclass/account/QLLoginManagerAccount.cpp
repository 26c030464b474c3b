// Registration, verification codes and account security of the login
// manager: each operation sends one application-server request and answers
// QML with one signal carrying the server status.
#include <QPointer>
#include <QRegExp>
#include <nlohmann/json.hpp>

#include "platform/log4z/log4z.h"
#include "qorbasekits/cache/QLCache.h"
#include "qorbasekits/utils/QLClock.h"
#include "qorbasekits/utils/QLCountryCodeTool.h"
#include "qorclass/account/QLAccount.h"
#include "qorclass/account/QLLoginManager.h"
#include "qorclass/api/QLHttpApi.h"
#include "qorclass/settings/QLBrandConfig.h"
#include "qorclass/settings/QLEnvironmentSwitchConfiguration.h"
#include "qorclass/settings/QLSettings.h"
#include "qorclass/utils/QLServerClock.h"
#include "qorclass/utils/report/QLEventReportController.h"

using nlohmann::json;

namespace {

constexpr int kEmailCodeFailedEvent = 10021;

// A boolean member of a reply object; `absent` when the key is missing, the
// data is no object or the value is no boolean (logged).
bool accountReplyBool(const json* data, const char* key, bool absent, const char* where) {
  if (!data || !data->is_object()) return absent;
  const auto it = data->find(key);
  if (it == data->end()) return absent;
  if (!it->is_boolean()) {
    LOGFMTW("[%s] \"%s\" is not a boolean, taken as absent", where, key);
    return absent;
  }
  return it->get<bool>();
}

// A text member of a reply object; empty when missing or not text (logged).
QString accountReplyText(const json* data, const char* key, const char* where) {
  if (!data || !data->is_object()) return QString();
  const auto it = data->find(key);
  if (it == data->end()) return QString();
  if (!it->is_string()) {
    LOGFMTW("[%s] \"%s\" is not text, taken as absent", where, key);
    return QString();
  }
  return QString::fromStdString(it->get<std::string>());
}

}  // namespace

void QLLoginManager::setSettings(QLSettings* settings) {
  if (!settings_) settings_ = settings;
}

QString QLLoginManager::takeAuthKey() {
  QString key;
  key.swap(authKey_);
  return key;
}

// ---- Verification codes

void QLLoginManager::reportCodeFailure(bool sms, bool test, const QString& email, int status, int httpStatus,
                                       const QString& url) {
  if (!reporter_) return;
  const quint64 now = static_cast<quint64>(QLServerClock::nowMs());
  if (sms) {
    reporter_->reportSendSmsFailedEvent(
        test ? QStringLiteral("debug sms code send failed") : QStringLiteral("sms code send failed"), url, httpStatus,
        status, now);
  } else {
    reporter_->reportRequestFailedEvent(kEmailCodeFailedEvent, QStringLiteral("email: %1").arg(email), url,
                                        httpStatus, status, now);
  }
}

namespace {

// The test twin of a code request answers with the code itself. It is used
// on the development line with the simulated login, and never in the
// production environment whatever the switches say.
bool useTestCodeRequest(QLSettings* settings) {
  if (QLCache::appEnv == QLatin1String("prod")) return false;
  if (!settings) return false;
  QLEnvironmentSwitchConfiguration* env = settings->environmentConfig();
  return env && env->lineState() != 0 && !env->loginState();
}

bool chineseLanguage(QLSettings* settings) { return settings && settings->languageType() == 0; }

QString brandChannel(QLSettings* settings) {
  return settings && settings->brand() ? settings->brand()->brandCode() : QString();
}

}  // namespace

void QLLoginManager::sendSmsVerifyCode(const QString& phone, const QString& countryCode, int purpose) {
  const bool test = useTestCodeRequest(settings_);
  QString loc;
  {
    QLCountryCodeTool tool;
    loc = tool.getCountryAbbreviationByCodeV2(countryCode);
  }
  const QString language = chineseLanguage(settings_) ? QStringLiteral("zh") : QStringLiteral("en");
  const int type = (purpose == SmsVCodePhoneReg || purpose == SmsVCodeBindPhone) ? 1 : 0;
  const QString channel = brandChannel(settings_);
  QPointer<QLLoginManager> self(this);
  auto done = [self, test, purpose](int status, const std::shared_ptr<json>& data, int http, int,
                                    const QVariantMap& extra) {
    if (!self) return;
    const QString code =
        test && status == 200 ? accountReplyText(data.get(), "response", "QLLoginManager::sendSmsVerifyCode") : QString();
    emit self->smsVerifyCodeResped(status, code, purpose);
    if (status != 200) self->reportCodeFailure(true, test, QString(), status, http, extra.value("url").toString());
  };
  if (test)
    httpApi_->requestSendSmsVerifyCodeForTest(phone, countryCode, loc, language, type, channel, std::move(done));
  else
    httpApi_->requestSendSmsVerifyCode(phone, countryCode, loc, language, type, channel, std::move(done));
}

void QLLoginManager::sendEmailVerifyCode(const QString& email, int purpose) {
  const bool test = useTestCodeRequest(settings_);
  const QString language = chineseLanguage(settings_) ? QStringLiteral("zh_CN") : QStringLiteral("en");
  const int type = (purpose == EmailCodeEmailReg || purpose == EmailCodeBindEmail) ? 1 : 0;
  const QString channel = brandChannel(settings_);
  QPointer<QLLoginManager> self(this);
  auto done = [self, test, purpose, email](int status, const std::shared_ptr<json>& data, int http, int,
                                           const QVariantMap& extra) {
    if (!self) return;
    const QString code = test && status == 200
                             ? accountReplyText(data.get(), "response", "QLLoginManager::sendEmailVerifyCode")
                             : QString();
    emit self->emailVerifyCodeResped(status, code, purpose);
    if (status != 200) self->reportCodeFailure(false, test, email, status, http, extra.value("url").toString());
  };
  if (test)
    httpApi_->requestSendMailVerifyCodeForTest(email, language, type, channel, std::move(done));
  else
    httpApi_->requestSendMailVerifyCode(email, language, type, channel, std::move(done));
}

// ---- Registration

void QLLoginManager::reg(const QString& phone, const QString& countryCode, const QString& verifyCode,
                         const QString& pasword) {
  loginType_ = LoginPhoneReg;
  const qint64 now = static_cast<qint64>(QLClock::currentMSecsSinceEpoch());
  QPointer<QLLoginManager> self(this);
  httpApi_->requestPhoneRegister(
      phone, countryCode, verifyCode, hashPassword(pasword), QString::number(now),
      [self, phone, countryCode, now](int status, const std::shared_ptr<json>& data, int, int, const QVariantMap&) {
        if (!self) return;
        if (status == 200) {
          self->processLoginSuccessCommResp(data ? *data : json(), phone, countryCode, QString(), now);
          return;
        }
        emit self->loginResultResped(LoginPhoneReg, ManualLoginFailed, status);
      });
}

void QLLoginManager::reg(const QString& email, const QString& eVerifyCode, const QString& password) {
  loginType_ = LoginEmailReg;
  const qint64 now = static_cast<qint64>(QLClock::currentMSecsSinceEpoch());
  QPointer<QLLoginManager> self(this);
  httpApi_->requestMailRegister(
      email, eVerifyCode, hashPassword(password), QString::number(now),
      [self, email, now](int status, const std::shared_ptr<json>& data, int, int, const QVariantMap&) {
        if (!self) return;
        if (status == 200) {
          self->processLoginSuccessCommResp(data ? *data : json(), QString(), QString(), email, now);
          return;
        }
        emit self->loginResultResped(LoginEmailReg, ManualLoginFailed, status);
      });
}

// ---- Identity checks

void QLLoginManager::handleAuthReply(AuthMethod method, int purpose, int status, const json* data) {
  // A failed check keeps the key of the last good one.
  if (status == 200) authKey_ = accountReplyText(data, "authKey", "QLLoginManager::requestAuth");
  emit authResped(method, purpose, status);
}

void QLLoginManager::requestAuth(const QString& phone, const QString& countryCode, const QString& verifyCode,
                                 int purpose) {
  QPointer<QLLoginManager> self(this);
  httpApi_->requestValidatePhone(
      phone, countryCode, verifyCode,
      [self, purpose](int status, const std::shared_ptr<json>& data, int, int, const QVariantMap&) {
        if (self) self->handleAuthReply(AuthByPhone, purpose, status, data.get());
      });
}

void QLLoginManager::requestAuth(const QString& email, const QString& verifyCode, int purpose) {
  QPointer<QLLoginManager> self(this);
  httpApi_->requestValidateMail(email, verifyCode,
                                [self, purpose](int status, const std::shared_ptr<json>& data, int, int,
                                                const QVariantMap&) {
                                  if (self) self->handleAuthReply(AuthByEmail, purpose, status, data.get());
                                });
}

void QLLoginManager::requestAuthentication(const QString& password, int purpose) {
  QPointer<QLLoginManager> self(this);
  httpApi_->requestValidatePassword(hashPassword(password), [self, purpose](int status,
                                                                            const std::shared_ptr<json>& data, int,
                                                                            int, const QVariantMap&) {
    if (self) self->handleAuthReply(AuthByPassword, purpose, status, data.get());
  });
}

// ---- Changes that spend the key

void QLLoginManager::bindPhone(const QString& phone, const QString& countryCode, const QString& verifyCode) {
  QPointer<QLLoginManager> self(this);
  httpApi_->requestBindPhone(phone, countryCode, verifyCode, takeAuthKey(),
                             [self, phone](int status, const std::shared_ptr<json>&, int, int, const QVariantMap&) {
                               if (!self) return;
                               if (status == 200) {
                                 self->setStringProperty(self->phone_, phone, &QLLoginManager::phoneChanged);
                                 QLAccount::instance()->setPhone(phone.toStdString());
                               }
                               emit self->phoneBindingResped(status);
                               if (status == 200) self->refreshUserProfile();
                             });
}

void QLLoginManager::bingEmail(const QString& email, const QString& verifyCode) {
  QPointer<QLLoginManager> self(this);
  httpApi_->requestBindMail(email, verifyCode, takeAuthKey(),
                            [self, email](int status, const std::shared_ptr<json>&, int, int, const QVariantMap&) {
                              if (!self) return;
                              if (status == 200) self->setStringProperty(self->email_, email, &QLLoginManager::emailChanged);
                              emit self->emailBindingResped(status);
                              if (status == 200) self->refreshUserProfile();
                            });
}

void QLLoginManager::unbindEmail() {
  QPointer<QLLoginManager> self(this);
  httpApi_->requestUnbindMail(takeAuthKey(), [self](int status, const std::shared_ptr<json>&, int, int,
                                                    const QVariantMap&) {
    if (!self) return;
    if (status == 200) self->setStringProperty(self->email_, QString(), &QLLoginManager::emailChanged);
    emit self->emailUnbindResped(status);
    if (status == 200) self->refreshUserProfile();
  });
}

void QLLoginManager::resetPassword(const QString& password) {
  QPointer<QLLoginManager> self(this);
  httpApi_->requestResetPassword(hashPassword(password), takeAuthKey(),
                                 [self](int status, const std::shared_ptr<json>&, int, int, const QVariantMap&) {
                                   if (self) emit self->passwordResetResped(status);
                                 });
}

// ---- Sign-in methods

void QLLoginManager::requestGeoInfo() {
  QPointer<QLLoginManager> self(this);
  httpApi_->requestValidateGeo([self](int status, const std::shared_ptr<json>& data, int, int, const QVariantMap&) {
    if (!self || status != 200) return;
    const char* where = "QLLoginManager::requestGeoInfo";
    const bool domestic = accountReplyBool(data.get(), "domestic", true, where);
    const bool hasPhone = accountReplyBool(data.get(), "hasPhone", true, where);
    const bool hasMail = accountReplyBool(data.get(), "hasMail", true, where);
    const bool hasPwd = accountReplyBool(data.get(), "hasPwd", true, where);
    self->setBoolProperty(self->hasPassword_, hasPwd, &QLLoginManager::hasPasswordChanged);
    emit self->geoInfoUpdated(domestic, hasPhone, hasMail, hasPwd);
  });
}

// ---- Texts and format checks

QString QLLoginManager::errorCodeToText(int code) const {
  switch (code) {
    case 0: return tr("网络异常，请稍后重试");
    case 211: return tr("手机号输入错误");
    case 400:
    case 905: return tr("服务异常，请稍后再试");
    case 802: return tr("验证码输入错误");
    case 803: return tr("验证码发送失败");
    case 944:
    case 947: return tr("该账号不存在");
    case 945: return tr("该手机号已被注册");
    case 946: return tr("邮箱输入错误");
    case 948: return tr("该邮箱已被注册");
    case 949: return tr("密码格式输入错误");
    case 950: return tr("密码输入错误");
    case 953: return tr("身份验证超时，请重新验证身份");
    case 954: return tr("解绑邮箱失败，用户未绑定邮箱");
    case 955: return tr("解绑邮箱失败，用户至少绑定一个手机号或邮箱");
    case 958: return tr("新密码和原密码不能一致");
    case 959: return tr("短信验证码发送次数已达上限，请24小时后重试");
    case 960: return tr("60秒内验证码不可重复发送，请耐心等待");
    default: return tr("未知错误");
  }
}

QString QLLoginManager::loginFailureText(int status) const {
  const QString text = errorCodeToText(status);
  if (status < 0 || text == errorCodeToText(-1)) return tr("登录失败，请重试。");
  return text;
}

bool QLLoginManager::validatePasswordFormat(const QString& pass) const {
  return pass.size() >= 6 && pass.size() <= 20;
}

bool QLLoginManager::validateEmailFormat(const QString& email) const {
  QRegExp rx(QStringLiteral("^([a-zA-Z0-9_\\-\\.]+)@((\\[[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}\\.)|(([a-zA-Z0-9\\-]+"
                            "\\.)+))([a-zA-Z]{2,4}|[0-9]{1,3})(\\]?)$"),
             Qt::CaseSensitive);
  return rx.exactMatch(email);
}
