#include "qorclass/account/QLLoginManager.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QEvent>
#include <QDateTime>
#include <QFile>
#include <QPointer>
#include <QSettings>
#include <cmath>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>

#include "HXKit.h"
#include "qorbasekits/utils/QLHandOff.h"
#include "platform/log4z/log4z.h"
#include "qorbasekits/cache/QLCache.h"
#include "qorbasekits/utils/QLClock.h"
#include "qorclass/account/QLAccount.h"
#include "qorclass/api/QLHttpApi.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "qorclass/utils/QLEnum.h"
#include "qorclass/utils/QLServerClock.h"
#include "qorclass/utils/QLSharedQObject.h"
#include "qorclass/utils/QLTimers.h"
#include "qorclass/utils/report/QLEventReportController.h"

using nlohmann::json;

struct QLLoginManager::CallbackRelay {
  std::mutex mutex;
  QLLoginManager* owner = nullptr;  // guarded by mutex; cleared by the destructor
};

namespace {

qint64 localNowMs() { return static_cast<qint64>(QLClock::currentMSecsSinceEpoch()); }
qint64 serverNowMs() { return static_cast<qint64>(QLServerClock::nowMs()); }

// A JSON number that fits a signed 64-bit id (integers, unsigned and finite
// floating values in range); nullopt for anything else.
bool readId(const json& v, qint64& out) {
  if (v.is_number_integer()) {
    if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<qint64>::max()))
      return false;
    out = v.get<int64_t>();
    return true;
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18) return false;
    out = static_cast<qint64>(d);
    return true;
  }
  return false;
}

}  // namespace

QLLoginManager::QLLoginManager(std::shared_ptr<QLHttpApi> httpApi, QObject* parent)
    : QObject(parent), httpApi_(std::move(httpApi)) {
  relay_ = std::make_shared<CallbackRelay>();
  relay_->owner = this;
  qRegisterMetaType<ZRMKickInfo>("ZRMKickInfo");
  loginType_ = isExistLoginJson() ? LoginAuto : LoginManual;
  auto account = QLAccount::instance();
  setStringProperty(nickname_, QString::fromStdString(account->nickname()), &QLLoginManager::nicknameChanged);
  setStringProperty(avatarUrl_, QString::fromStdString(account->avatarUrl()), &QLLoginManager::avatarUrlChanged);
  setStringProperty(phone_, QString::fromStdString(account->phone()), &QLLoginManager::phoneChanged);
  setStringProperty(countryCode_, QString::fromStdString(account->countryCode()), &QLLoginManager::countryCodeChanged);

  connect(this, &QLLoginManager::_sdkOnLogin, this, &QLLoginManager::_handleSdkOnLogin);
  connect(this, &QLLoginManager::_sdkOnLogout, this, &QLLoginManager::_handleSdkOnLogout);
  connect(this, &QLLoginManager::_sdkOnKick, this, &QLLoginManager::_handleSdkOnKick);
  connect(this, &QLLoginManager::_sdkOnLoginFailed, this, &QLLoginManager::_handleSdkOnLoginFailed);
}

QLLoginManager::~QLLoginManager() {
  std::lock_guard<std::mutex> lock(relay_->mutex);
  relay_->owner = nullptr;
}

std::shared_ptr<QLLoginManager> QLLoginManager::makeShared(std::shared_ptr<QLHttpApi> httpApi) {
  return qlShareQObject(new QLLoginManager(std::move(httpApi)));
}

void QLLoginManager::setKit(HXKit* kit) {
  if (!kit_) kit_ = kit;
}

void QLLoginManager::setShell(Shell shell) { shell_ = std::move(shell); }

void QLLoginManager::setEventReporter(QLEventReportController* reporter) { reporter_ = reporter; }

std::shared_ptr<ZRMLoginManager> QLLoginManager::sdkManager() const {
  if (!kit_) return nullptr;
  try {
    return kit_->getLoginManager();
  } catch (const char* text) {
    // Not registered yet.
    LOGFMTW("[%s] %s", "QLLoginManager::sdkManager", text);
    return nullptr;
  }
}

// ---- Properties

QString QLLoginManager::phone() const {
  return phone_.isEmpty() ? QString::fromStdString(QLAccount::instance()->phone()) : phone_;
}

void QLLoginManager::setStringProperty(QString& field, const QString& value, void (QLLoginManager::*signal)()) {
  if (field == value) return;
  field = value;
  emit(this->*signal)();
}

void QLLoginManager::setFirstLogin(bool v) {
  if (firstLogin_ == v) return;
  firstLogin_ = v;
  emit firstLoginChanged();
}

void QLLoginManager::setLoginResult(LoginResult r) {
  if (loginResult_.exchange(r) != r) emit loginResultChanged();
}

bool QLLoginManager::hasLogin() const {
  auto m = sdkManager();
  return m && m->isLogin();
}

bool QLLoginManager::isExistLoginJson() const {
  return QLCache::checkFileValid(QLAccount::kLoginRecordFile) &&
         QLCache::checkFileValid(QString::fromLatin1(kSdkArchiveFile));
}

QString QLLoginManager::getToken() const { return QString::fromStdString(QLAccount::instance()->token()); }

QString QLLoginManager::hashPassword(const QString& password) {
  QString hex = QString::fromLatin1(QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Md5).toHex());
  std::reverse(hex.begin(), hex.end());
  return hex;
}

// ---- Application-server logins

void QLLoginManager::login(const QString& phone, const QString& countryCode, const QString& loc,
                           const QString& smsCode) {
  loginType_ = LoginPhoneVerifyCode;
  loginResult_ = LoginUnknow;
  const qint64 now = localNowMs();
  QPointer<QLLoginManager> self(this);
  httpApi_->requestPhoneLogin(
      now, phone, countryCode, loc, smsCode,
      [self, phone, countryCode, now](int status, const std::shared_ptr<json>& data, int http, int,
                                      const QVariantMap& extra) {
        if (!self) return;
        LOGFMTD("[%s] app login ret status:%d", "QLLoginManager::login", status);
        self->handleAppLoginReply(LoginPhoneVerifyCode, "appserver http login falied", status, data.get(), http,
                                  extra.value("url").toString(), phone, countryCode, QString(), now);
      });
}

void QLLoginManager::loginAccount(const QString& phone, const QString& countryCode, const QString& password) {
  loginType_ = LoginPhonePassword;
  loginResult_ = LoginUnknow;
  const qint64 now = localNowMs();
  QPointer<QLLoginManager> self(this);
  httpApi_->requestPhonePasswordLogin(
      phone, countryCode, QString::number(now), hashPassword(password),
      [self, phone, countryCode, now](int status, const std::shared_ptr<json>& data, int http, int,
                                      const QVariantMap& extra) {
        if (!self) return;
        self->handleAppLoginReply(LoginPhonePassword, "phone password type", status, data.get(), http,
                                  extra.value("url").toString(), phone, countryCode, QString(), now);
      });
}

void QLLoginManager::loginAccount(const QString& email, const QString& password) {
  loginType_ = LoginEmailPassword;
  loginResult_ = LoginUnknow;
  const qint64 now = localNowMs();
  QPointer<QLLoginManager> self(this);
  httpApi_->requestMailPasswordLogin(
      email, QString::number(now), hashPassword(password),
      [self, email, now](int status, const std::shared_ptr<json>& data, int http, int, const QVariantMap& extra) {
        if (!self) return;
        self->handleAppLoginReply(LoginEmailPassword, "email password type", status, data.get(), http,
                                  extra.value("url").toString(), QString(), QString(), email, now);
      });
}

void QLLoginManager::login(const QString& params) {
  loginType_ = LoginThirdAccount;
  loginResult_ = LoginUnknow;
  QPointer<QLLoginManager> self(this);
  httpApi_->requestAccountLogin(params, [self](int status, const std::shared_ptr<json>& data, int http, int) {
    if (!self) return;
    LOGFMTD("[%s] app login ret status:%d", "QLLoginManager::login", status);
    self->handleAccountLoginReply(status, data.get(), http);
  });
}

void QLLoginManager::reportLoginFailed(const QString& message, const QString& url, int httpCode, int serverCode) {
  if (reporter_) reporter_->reportLoginFailedEvent(message, url, httpCode, serverCode, serverNowMs());
}

void QLLoginManager::handleAppLoginReply(LoginType type, const char* failMessage, int status, const json* data,
                                         int httpStatus, const QString& url, const QString& phone,
                                         const QString& countryCode, const QString& email, qint64 rid) {
  if (status == 200) {
    processLoginSuccessCommResp(data ? *data : json(), phone, countryCode, email, rid);
    return;
  }
  emit loginResultResped(type, ManualLoginFailed, status);
  reportLoginFailed(QString::fromLatin1(failMessage), url, httpStatus, status);
}

void QLLoginManager::handleAccountLoginReply(int status, const json* data, int httpStatus) {
  qint64 rid = 0;
  bool ridOk = false;
  if (status == 200 && data && data->is_object()) {
    const auto it = data->find("rid");
    if (it != data->end()) {
      if (it->is_string()) rid = QString::fromStdString(it->get<std::string>()).toLongLong(&ridOk, 10);
      else ridOk = readId(*it, rid);
    }
    if (!ridOk) LOGFMTW("[%s] no numeric rid in the reply", "QLLoginManager::login");
  }
  if (status == 200 && ridOk) {
    processLoginSuccessCommResp(*data, QString(), QString(), QString(), rid);
    return;
  }
  // A reply without a usable rid cannot sign the library in: it fails like
  // a refusal, with the server's status.
  emit loginResultResped(LoginThirdAccount, ManualLoginFailed, status);
  LOGFMTW("account/accountLogin failed, status = %d", status);
  const QString link = shell_.startupLinkText ? shell_.startupLinkText() : QString();
  if (reporter_) reporter_->reportThirdAccountLoginResultEvent(false, httpStatus, status, link, serverNowMs());
  if (shell_.requestQuitWhenStartupCalled) shell_.requestQuitWhenStartupCalled(status, QLEnum::joiningErrorText(status));
}

void QLLoginManager::processLoginSuccessCommResp(const json& data, const QString& phone, const QString& countryCode,
                                                 const QString&, qint64 rid) {
  setStringProperty(phone_, phone, &QLLoginManager::phoneChanged);
  setStringProperty(countryCode_, countryCode, &QLLoginManager::countryCodeChanged);
  qint64 uid = 0;
  const auto uidIt = data.is_object() ? data.find("uid") : data.end();
  if (!data.is_object() || uidIt == data.end() || !readId(*uidIt, uid)) {
    LOGFMTW("uid is null in login api response");
    return;
  }
  std::string secret, nick;
  bool hasNick = false, firstLogin = false;
  try {
    // Every key is read before anything changes: a key of the wrong type
    // leaves account and properties as they were.
    if (data.contains("secret")) secret = data.at("secret").get<std::string>();
    if (data.contains("nickname")) nick = data.at("nickname").get<std::string>();
    if (data.contains("hasNick")) hasNick = data.at("hasNick").get<bool>();
    if (data.contains("firstLogin")) firstLogin = data.at("firstLogin").get<bool>();
  } catch (const json::exception& e) {
    LOGFMTW("[%s] parse json error: %s", "QLLoginManager::processLoginSuccessCommResp", e.what());
    return;
  }
  auto account = QLAccount::instance();
  account->setUid(uid);
  account->setHasNick(hasNick);
  setFirstLogin(firstLogin);
  account->setNickname(nick);
  account->setPhone(phone.toStdString());
  setStringProperty(nickname_, QString::fromStdString(nick), &QLLoginManager::nicknameChanged);

  const std::map<std::string, std::string> extra{{"countryCode", countryCode.toStdString()}};
  auto manager = sdkManager();
  if (!manager) {
    LOGFMTW("HXKit is null");
    return;
  }
  manager->login(uid, rid, secret, extra, [](int status) {
    LOGFMTD("[%s] sdk login ret status:%d", "QLLoginManager::processLoginSuccessCommResp", status);
  });
}

// ---- Library listener (library threads: log and hand over)

namespace {
// One notice of the library on its way to the manager's thread. The event
// itself carries the data, so the hand-over is one the thread sanitizer can
// follow (Qt's queue is not instrumented).
struct SdkNoticeEvent : QEvent {
  static QEvent::Type eventType() {
    static const int t = QEvent::registerEventType();
    return static_cast<QEvent::Type>(t);
  }
  SdkNoticeEvent(int k, int v, const ZRMKickInfo& i) : QEvent(eventType()), kind(k), value(v), kick(i) {}
  int kind;
  int value;
  ZRMKickInfo kick;
};
}  // namespace

void QLLoginManager::postSdkNotice(SdkNotice kind, int value, const ZRMKickInfo& kick) {
  auto* e = new SdkNoticeEvent(static_cast<int>(kind), value, kick);
  QL_HANDOFF_RELEASE(e);
  QCoreApplication::postEvent(this, e);
}

bool QLLoginManager::event(QEvent* e) {
  QL_HANDOFF_ACQUIRE(e);  // before anything of the event is read
  if (e->type() != SdkNoticeEvent::eventType()) return QObject::event(e);
  const auto* n = static_cast<SdkNoticeEvent*>(e);
  switch (static_cast<SdkNotice>(n->kind)) {
    case SdkNotice::Login: emit _sdkOnLogin(n->value); break;
    case SdkNotice::LoginFailed: emit _sdkOnLoginFailed(n->value); break;
    case SdkNotice::Kick: emit _sdkOnKick(n->kick); break;
    case SdkNotice::Logout: emit _sdkOnLogout(n->value); break;
  }
  return true;
}

void QLLoginManager::onKick(const ZRMKickInfo& info) {
  LOGFMTD("on sdk kick, reason = %d, timestamp = %lld, model = %s, ip = %s", info.reason,
          static_cast<long long>(info.kickTime), info.deviceName.c_str(), info.ip.c_str());
  postSdkNotice(SdkNotice::Kick, 0, info);
}

void QLLoginManager::onLogin(int step) {
  LOGFMTD("receive sdk onLogin");
  postSdkNotice(SdkNotice::Login, step);
}

void QLLoginManager::onLoginFailed(int code) {
  LOGFMTD("receive sdk onLoginFailed, error = %d", code);
  postSdkNotice(SdkNotice::LoginFailed, code);
}

void QLLoginManager::onLogout() {}

// ---- Library results (manager's thread)

void QLLoginManager::writeAccountSettings(qint64 uid) {
  QSettings settings;
  settings.setValue("acc/crash/uid", settings.value("acc/uid"));
  settings.setValue("acc/crash/phone", settings.value("acc/phone"));
  settings.setValue("acc/uid", QString::number(uid));
  settings.setValue("acc/phone", phone());
}

void QLLoginManager::startBackgroundTasks() {
  if (shell_.resetLogoutFlag) shell_.resetLogoutFlag();
  if (shell_.startBackgroundTicker) shell_.startBackgroundTicker();
}

void QLLoginManager::_handleSdkOnLogin(int step) {
  LOGFMTD("on sdk login, step = %d", step);
  if (step < 1 || step > 6) {
    emit loginResultResped(loginType_, LoginUnknow, 500);
    setLoginResult(LoginUnknow);
    return;
  }
  auto account = QLAccount::instance();
  if (step == 2) {
    isKicked_ = false;
    autoLoginRetryCount_ = 0;
    LOGFMTD("[%s] sdk manual login ok", "QLLoginManager::_handleSdkOnLogin");
    if (auto m = sdkManager()) {
      const ZRMAccount sdk = m->account();
      account->setToken(sdk.token);
      account->setUid(sdk.uid);
    }
    const qint64 uid = account->uid();
    QMap<QString, QString> record;
    record.insert("uid", QString::number(uid));
    record.insert("hasNick", account->hasNick() ? "1" : "0");
    record.insert("phone", phone());
    record.insert("countryCode", countryCode_);
    QLAccount::writeLoginRecord(record);
    emit loginResultResped(loginType_, ManualLoginSuccess, 200);
    refreshUserProfile();
    if (reporter_) {
      int event = 0;
      switch (loginType_) {
        case LoginPhoneVerifyCode: event = QLEnum::ReportEventPhoneVerifyLoginSuccess; break;
        case LoginPhonePassword: event = QLEnum::ReportEventPhonePassLoginSuccess; break;
        case LoginEmailPassword: event = QLEnum::ReportEventEmailPassLoginSuccess; break;
        case LoginPhoneReg: event = 10035; break;
        case LoginEmailReg: event = 10036; break;
        default: break;
      }
      if (loginType_ == LoginThirdAccount) {
        const QString link = shell_.startupLinkText ? shell_.startupLinkText() : QString();
        reporter_->reportThirdAccountLoginResultEvent(true, -1, step, link, localNowMs());
      } else if (event != 0) {
        reporter_->reportLoginSuccessEvent(event, serverNowMs());
      }
    }
    writeAccountSettings(uid);
    setLoginResult(ManualLoginSuccess);
    emit loginSuccess();
    if (shell_.resetLogoutFlag) shell_.resetLogoutFlag();
    if (shell_.reportDeviceInfo) shell_.reportDeviceInfo();
    if (shell_.startBackgroundTicker) shell_.startBackgroundTicker();
    return;
  }
  if (step == 6) {
    isKicked_ = false;
    if (auto m = sdkManager()) account->setToken(m->account().token);
    if (loginResult_ == LoginUnknow) {
      if (shell_.reportDeviceInfo) shell_.reportDeviceInfo();
      if (reporter_) reporter_->reportAutoLoginSuccessEvent(serverNowMs());
      emit loginResultResped(LoginAuto, AutoLoginSuccess, 200);
      refreshUserProfile();
    }
    writeAccountSettings(account->uid());
    if (loginResult_ != AutoLoginSuccess) {
      setLoginResult(AutoLoginSuccess);
      emit tokenRefreshed();
    }
    emit loginSuccess();
    startBackgroundTasks();
    LOGFMTD("[%s] auto login ok", "QLLoginManager::_handleSdkOnLogin");
  }
  // Steps 1, 3, 4 and 5 announce work in progress.
}

void QLLoginManager::_handleSdkOnLoginFailed(int s) {
  isKicked_ = false;
  LOGFMTW("handle sdk login failed, status = %d", s);
  const int retries = autoLoginRetryCount_.load();
  if (loginType_ != LoginAuto) {
    if (loginResult_ == ManualLoginFailed) return;
    emit loginResultResped(loginType_, ManualLoginFailed, -2);
    setLoginResult(ManualLoginFailed);
    if (shell_.startupType == QLEnum::StartupCalled) {
      LOGFMTD("program be called, login falid, quit app.");
      const QString link = shell_.startupLinkText ? shell_.startupLinkText() : QString();
      if (reporter_) reporter_->reportThirdAccountLoginResultEvent(false, -1, s, link, localNowMs());
      if (shell_.requestQuitWhenStartupCalled)
        shell_.requestQuitWhenStartupCalled(s, tr("您已在其他设备登录或课堂结束,请确认并重试"));
    }
    reportLoginFailed(QStringLiteral("manual login falied"), QString(), s, s);
    return;
  }
  if (loginResult_ == AutoLoginFailed) return;
  if (retries < 2) {
    const int count = ++autoLoginRetryCount_;
    LOGFMTI("retry refresh token, count = %d", count);
    loginType_ = LoginAuto;
    if (auto m = sdkManager()) m->refreshToken();
    return;
  }
  autoLoginRetryCount_ = 0;
  LOGFMTW("auto login(refresh token) failed %d times.", 2);
  emit loginResultResped(LoginAuto, AutoLoginFailed, -1);
  setLoginResult(AutoLoginFailed);
  wipeLoginRecord("QLLoginManager::_handleSdkOnLoginFailed");
  removeSdkAccountArchive();
  if (reporter_)
    reporter_->reportRefreshTokenFailedEvent(QStringLiteral("refresh token failed,current retry time: %1").arg(retries),
                                             QString(), s, s, serverNowMs());
}

void QLLoginManager::wipeLoginRecord(const char* where) {
  QLAccount::reset();
  QLAccount::deleteLoginRecord();
  LOGFMTD("[%s] delete login.json!", where);
}

// ---- Kick-out

void QLLoginManager::_handleSdkOnKick(ZRMKickInfo info) {
  Q_UNUSED(info);  // logged by the listener
  isKicked_ = true;
  if (shell_.startupType == QLEnum::StartupCalled) return;
  autoLoginRetryCount_ = 0;
  if (loginType_ == LoginAuto) {
    if (loginResult_ == LoginUnknow) emit loginResultResped(LoginAuto, AutoLoginFailed, 0);
    setLoginResult(AutoLoginFailed);
  } else {
    if (loginResult_ == LoginUnknow) emit loginResultResped(loginType_, ManualLoginFailed, 0);
    setLoginResult(ManualLoginFailed);
  }
  kickOut(QStringLiteral("sdk/kick"), QString(), QString(), 0);
}

void QLLoginManager::kickOut(const QString& param, const QString& ip, const QString& deviceName, qint64 kickTime) {
  isKicked_ = true;
  authKey_.clear();
  LOGFMTI("app handle kickout , param: %s, ip: %s, deviceName: %s, kickTime: %lld", param.toUtf8().constData(),
          ip.toUtf8().constData(), deviceName.toUtf8().constData(), static_cast<long long>(kickTime));
  if (!QLCache::checkFileValid(QLAccount::kLoginRecordFile)) return;
  setStringProperty(kickIP_, QString(), &QLLoginManager::kickIPChanged);
  setStringProperty(kickDeviceName_, QString(), &QLLoginManager::kickDeviceNameChanged);
  setStringProperty(kickTime_, QString(), &QLLoginManager::kickTimeChanged);
  wipeLoginRecord("QLLoginManager::kickOut");
  if (auto m = sdkManager()) {
    auto relay = relay_;
    m->logout(
        [relay](int s) {
          std::lock_guard<std::mutex> lock(relay->mutex);
          if (relay->owner) relay->owner->postSdkNotice(SdkNotice::Logout, s);
          LOGFMTD("[%s] logout ok", "QLLoginManager::kickOut");
        },
        true);
  }
  if ((shell_.startupType == QLEnum::StartupManual || shell_.startupType == QLEnum::StartupCalledQorclass) &&
      param == QLatin1String("sdk/kick") && kickTime != 0) {
    setStringProperty(kickIP_, ip, &QLLoginManager::kickIPChanged);
    setStringProperty(kickDeviceName_, deviceName, &QLLoginManager::kickDeviceNameChanged);
    setStringProperty(kickTime_, QDateTime::fromSecsSinceEpoch(kickTime / 1000).toString("yyyy-MM-dd hh:mm:ss"),
                      &QLLoginManager::kickTimeChanged);
  }
  emit kicked(kickIP_, kickDeviceName_, kickTime_);
}

void QLLoginManager::refreshToken() {
  loginType_ = LoginAuto;
  if (auto m = sdkManager()) m->refreshToken();
}

void QLLoginManager::sdkLogout() {
  auto m = sdkManager();
  if (!m || !m->isLogin()) return;
  m->logout(logoutCallback("QLLoginManager::sdkLogout"));
}

// ---- Logout

std::function<void(int)> QLLoginManager::logoutCallback(const char* where) {
  auto relay = relay_;
  return [relay, where](int s) {
    std::lock_guard<std::mutex> lock(relay->mutex);
    if (relay->owner) relay->owner->postSdkNotice(SdkNotice::Logout, s);
    LOGFMTD("[%s] sdk logout callback: %d", where, s);
  };
}

void QLLoginManager::logout() {
  emit logoutLoading();
  if (shell_.customLogout) shell_.customLogout();
}

void QLLoginManager::logout(bool ignorePred) {
  if (logoutRunning_) return;
  logoutRunning_ = true;
  if (ignorePred) doRealLogout();
  else tryLogout();
}

void QLLoginManager::tryLogout() {
  if (logoutTimeoutMs_ > kLogoutTickMs) {
    emit aboutToLogout();
    startLogoutTimer();
    return;
  }
  if (!logoutPredicate_ || logoutPredicate_()) {
    emit aboutToLogout();
    doRealLogout();
    return;
  }
  LOGFMTD("will not logout, because timeoutMS is not valid and predFunc return false");
  // Nothing will end this logout: a later one may start.
  logoutRunning_ = false;
}

void QLLoginManager::startLogoutTimer() {
  logoutTimerActive_ = true;
  ++logoutTimerGeneration_;
  scheduleLogoutTick();
}

void QLLoginManager::stopLogoutTimer() {
  logoutTimerActive_ = false;
  ++logoutTimerGeneration_;
}

void QLLoginManager::scheduleLogoutTick() {
  const int generation = logoutTimerGeneration_;
  QLTimers::singleShot(kLogoutTickMs, this, [this, generation] {
    if (!logoutTimerActive_ || generation != logoutTimerGeneration_) return;
    onLogoutTimeout();
    if (logoutTimerActive_ && generation == logoutTimerGeneration_) scheduleLogoutTick();
  });
}

void QLLoginManager::onLogoutTimeout() {
  if (!kit_) {
    LOGFMTW("HXKit is null");
    return;
  }
  logoutElapsedMs_ += kLogoutTickMs;
  if (logoutPredicate_ && !logoutPredicate_() && logoutElapsedMs_ < logoutTimeoutMs_) return;
  doRealLogout();
}

void QLLoginManager::doRealLogout() {
  if (logoutTimerActive_) stopLogoutTimer();
  logoutElapsedMs_ = 0;
  if (auto m = sdkManager()) m->logout(logoutCallback("QLLoginManager::doRealLogout"), true);
}

void QLLoginManager::logoutDesktop() {
  LOGFMTD("user logout by self");
  if (!kit_) {
    LOGFMTW("HXKit is null");
    return;
  }
  if (auto m = sdkManager()) m->logout(logoutCallback("QLLoginManager::logoutDesktop"));
}

void QLLoginManager::setLogoutPredicate(int timeoutMs, std::function<bool()> predicate) {
  if (logoutRunning_) return;
  logoutTimeoutMs_ = timeoutMs;
  logoutPredicate_ = std::move(predicate);
}

void QLLoginManager::_handleSdkOnLogout(int s) {
  LOGFMTD("on sdk logout, s = %d", s);
  authKey_.clear();
  emit logoutSuccess();
  if (shell_.unregisterWebNativeCaller) shell_.unregisterWebNativeCaller();
  autoLoginRetryCount_ = 0;
  switch (loginResult_.load()) {
    case LoginUnknow:
      if (loginType_ == LoginAuto) {
        emit loginResultResped(LoginAuto, AutoLoginFailed, 0);
        setLoginResult(AutoLoginFailed);
      } else {
        emit loginResultResped(loginType_, ManualLoginFailed, 0);
        setLoginResult(ManualLoginFailed);
      }
      break;
    case AutoLoginSuccess:
    case ManualLoginSuccess:
      setLoginResult(LoginUnknow);
      break;
    default:
      break;
  }
  wipeLoginRecord("QLLoginManager::_handleSdkOnLogout");
  logoutRunning_ = false;
  emit logouted();
}

QString QLLoginManager::sdkAccountArchivePath() {
  return QLCallMgr::sdkDataFolder(QLCache::appDataPath, QLCache::appEnv) + QString::fromLatin1(kSdkArchiveFile);
}

void QLLoginManager::removeSdkAccountArchive() {
  const QString path = sdkAccountArchivePath();
  if (QFile::exists(path)) QFile::remove(path);
}
