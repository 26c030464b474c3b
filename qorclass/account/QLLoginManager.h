#pragma once
// Signs the user in twice: at the application server (SMS code, phone or
// e-mail password, or a start link), then at the media library's login
// manager with the uid and secret the server returned. Only the library's
// success counts: the account and its login record are written, QML is told,
// the event is reported and the shell's background tasks start. Automatic
// login at start-up is the library's own (from its account archive); a
// failed one is retried twice through a token refresh before the stored
// login is wiped.
//
// Kick-out (by the server's statuses or the library's notice), token refresh
// and logout end a login; each road ends in the library's logout, whose
// callback brings the manager back to a clean state.
//
// Threads: everything runs on the thread the manager lives on (the GUI
// thread), except the library listener (ZRMLoginManagerDelegate) and the
// library's logout callbacks, which only log and post the notice to the
// manager's thread; there it is emitted as the internal _sdkOn* signal. The clear password never leaves this class: requests carry
// hashPassword()'s form, and neither it nor the library's secret is logged.
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "zrmsdwan/login/ZRMLoginManager.h"

class HXKit;
class QLHttpApi;
class QLEventReportController;
class QLSettings;

Q_DECLARE_METATYPE(ZRMKickInfo)

class QLLoginManager : public QObject, public ZRMLoginManagerDelegate {
  Q_OBJECT
  Q_PROPERTY(QString phone READ phone NOTIFY phoneChanged)
  Q_PROPERTY(QString countryCode READ countryCode NOTIFY countryCodeChanged)
  Q_PROPERTY(QString nickname READ nickname NOTIFY nicknameChanged)
  Q_PROPERTY(QString avatarUrl READ avatarUrl NOTIFY avatarUrlChanged)
  Q_PROPERTY(QString kickIP READ kickIP NOTIFY kickIPChanged)
  Q_PROPERTY(QString kickDeviceName READ kickDeviceName NOTIFY kickDeviceNameChanged)
  Q_PROPERTY(QString kickTime READ kickTime NOTIFY kickTimeChanged)
  Q_PROPERTY(bool isKicked READ isKicked CONSTANT)
  Q_PROPERTY(LoginResult loginResult READ loginResult NOTIFY loginResultChanged)
  Q_PROPERTY(QString email READ email NOTIFY emailChanged)
  Q_PROPERTY(bool hasPassword READ hasPassword NOTIFY hasPasswordChanged)
  Q_PROPERTY(QString schoolId READ schoolId NOTIFY schoolIdChanged)
  Q_PROPERTY(QString schoolName READ schoolName NOTIFY schoolNameChanged)
  Q_PROPERTY(bool firstLogin READ firstLogin NOTIFY firstLoginChanged)
  Q_PROPERTY(bool hasPersonInfoRedPoint READ hasPersonInfoRedPoint NOTIFY personInfoRedPointChanged)
  Q_PROPERTY(bool hasSchoolInfoRedPoint READ hasSchoolInfoRedPoint NOTIFY schoolInfoRedPointChanged)

 public:
  enum LoginResult { LoginUnknow = 0, AutoLoginFailed = 1, ManualLoginFailed = 2, AutoLoginSuccess = 3, ManualLoginSuccess = 4 };
  Q_ENUM(LoginResult)
  enum LoginType {
    LoginAuto = 0,
    LoginManual = 1,
    LoginPhoneVerifyCode = 1,
    LoginPhonePassword = 2,
    LoginEmailPassword = 3,
    LoginThirdAccount = 4,
    LoginPhoneReg = 5,
    LoginEmailReg = 6
  };
  Q_ENUM(LoginType)
  enum RegType { UnknowReg = 0, PhoneReg = 1, EmailReg = 2 };
  Q_ENUM(RegType)
  enum SmsVerifyCodePurpose { SmsVCodePhoneReg = 0, SmsVCodePhoneLogin = 1, SmsVCodeAuth = 2, SmsVCodeBindPhone = 3 };
  Q_ENUM(SmsVerifyCodePurpose)
  enum EmailVerifyCodePurpose { EmailCodeEmailReg = 0, EmailCodeAuth = 1, EmailCodeBindEmail = 2 };
  Q_ENUM(EmailVerifyCodePurpose)
  enum AuthPurpose { AuthToBindPhone = 0, AuthToBindEmail = 1, AuthToUnbindEmail = 2, AuthToSetPassword = 3 };
  Q_ENUM(AuthPurpose)
  enum AuthMethod { AuthByPhone = 0, AuthByEmail = 1, AuthByPassword = 2 };
  Q_ENUM(AuthMethod)

  static constexpr int kLogoutTickMs = 500;
  static constexpr const char* kSdkArchiveFile = "ZRMAccountArchive.txt";

  // What the manager asks of the application shell; the central controller
  // fills it. Empty functions do nothing.
  struct Shell {
    int startupType = 0;                             // QLEnum::StartupType
    std::function<QString()> startupLinkText;        // the start link's text
    std::function<void(int reason, const QString& text)> requestQuitWhenStartupCalled;
    std::function<void()> reportDeviceInfo;
    std::function<void()> resetLogoutFlag;           // exit manager
    std::function<void()> customLogout;             // exit manager: final log upload, then logoutDesktop
    std::function<void()> startBackgroundTicker;
    std::function<void()> unregisterWebNativeCaller;
    std::function<void()> uploadLoginLog;           // log uploader: an upload of kind UploadLog_Login
  };

  // The profile's avatar when it names none.
  static constexpr const char* kDefaultAvatar = "qrc:/images/Icons/default_avatar.svg";
  // Avatar files of this size or more are refused.
  static constexpr qint64 kAvatarMaxBytes = 5242880;

  explicit QLLoginManager(std::shared_ptr<QLHttpApi> httpApi, QObject* parent = nullptr);
  ~QLLoginManager() override;

  // A shared manager whose last release off its thread deletes it on its
  // thread (the library holds its listeners while it calls them).
  static std::shared_ptr<QLLoginManager> makeShared(std::shared_ptr<QLHttpApi> httpApi);

  // Taken on the first call only.
  void setKit(HXKit* kit);
  void setShell(Shell shell);
  void setEventReporter(QLEventReportController* reporter);
  // Language, line switches and brand of the verification codes; without
  // them codes go as "en" on the ordinary request with no channel.
  void setSettings(QLSettings* settings);

  // ---- Properties
  QString phone() const;
  QString countryCode() const { return countryCode_; }
  QString nickname() const { return nickname_; }
  QString avatarUrl() const { return avatarUrl_; }
  QString kickIP() const { return kickIP_; }
  QString kickDeviceName() const { return kickDeviceName_; }
  QString kickTime() const { return kickTime_; }
  bool isKicked() const { return isKicked_; }
  // Any thread (the log upload reads it).
  LoginResult loginResult() const { return loginResult_.load(); }
  QString email() const { return email_; }
  bool hasPassword() const { return hasPassword_; }
  QString schoolId() const { return schoolId_; }
  QString schoolName() const { return schoolName_; }
  bool firstLogin() const { return firstLogin_; }
  bool hasPersonInfoRedPoint() const { return hasPersonInfoRedPoint_; }
  bool hasSchoolInfoRedPoint() const { return hasSchoolInfoRedPoint_; }
  LoginType loginType() const { return loginType_; }
  bool logoutRunning() const { return logoutRunning_; }
  // The key of the last successful identity check (one bind, unbind or
  // reset spends it).
  QString authKey() const { return authKey_; }

  // ---- Logins
  Q_INVOKABLE void login(const QString& phone, const QString& countryCode, const QString& loc, const QString& smsCode);
  Q_INVOKABLE void loginAccount(const QString& phone, const QString& countryCode, const QString& password);
  Q_INVOKABLE void loginAccount(const QString& email, const QString& password);
  Q_INVOKABLE void login(const QString& params);
  Q_INVOKABLE bool hasLogin() const;
  Q_INVOKABLE bool isExistLoginJson() const;
  Q_INVOKABLE QString getToken() const;

  // The common end of every successful application-server login: the
  // account from the reply, then the library's login.
  void processLoginSuccessCommResp(const nlohmann::json& data, const QString& phone, const QString& countryCode,
                                   const QString& email, qint64 rid);
  // Reversed lower-case hex MD5 of the UTF-8 text: what the server takes.
  static QString hashPassword(const QString& password);

  // ---- Registration, verification codes and account security
  // (QLLoginManagerAccount.cpp)
  Q_INVOKABLE void sendSmsVerifyCode(const QString& phone, const QString& countryCode, int purpose);
  Q_INVOKABLE void sendEmailVerifyCode(const QString& email, int purpose);
  Q_INVOKABLE void reg(const QString& phone, const QString& countryCode, const QString& verifyCode,
                       const QString& pasword);
  Q_INVOKABLE void reg(const QString& email, const QString& eVerifyCode, const QString& password);
  Q_INVOKABLE void requestAuth(const QString& phone, const QString& countryCode, const QString& verifyCode,
                               int purpose);
  Q_INVOKABLE void requestAuth(const QString& email, const QString& verifyCode, int purpose);
  Q_INVOKABLE void requestAuthentication(const QString& password, int purpose);
  Q_INVOKABLE void bindPhone(const QString& phone, const QString& countryCode, const QString& verifyCode);
  Q_INVOKABLE void bingEmail(const QString& email, const QString& verifyCode);
  Q_INVOKABLE void unbindEmail();
  Q_INVOKABLE void resetPassword(const QString& password);
  Q_INVOKABLE void requestGeoInfo();
  Q_INVOKABLE QString errorCodeToText(int code) const;
  // What the login window says about a failed sign-in: the server's status
  // in words, the library's own failures (negative) and codes without a
  // text of their own as a plain retry.
  Q_INVOKABLE QString loginFailureText(int status) const;
  Q_INVOKABLE bool validatePasswordFormat(const QString& pass) const;
  Q_INVOKABLE bool validateEmailFormat(const QString& email) const;

  // ---- Profile, nickname and avatar (QLLoginManagerProfile.cpp)
  Q_INVOKABLE void modifyNickname(const QString& nickname);
  Q_INVOKABLE void checkAvatarFile(const QString& qsFileUrl);
  Q_INVOKABLE void modifyAvatarWithLocalFile(const QString& qsFileUrl, float fScaleRatio, float fPercentX,
                                             float fPercentY, float fWidth, float fHeight, float fWindowSize);
  Q_INVOKABLE void requestDisplayRedPoint();
  Q_INVOKABLE void requestUnbindSchool();
  Q_INVOKABLE void autoSubmitLogWithClose();
  Q_INVOKABLE void resetUploadCountTime();

  // ---- Kick-out and logout
  Q_INVOKABLE void logout();
  Q_INVOKABLE void logout(bool ignorePred);
  void kickOut(const QString& param, const QString& ip, const QString& deviceName, qint64 kickTime);
  void refreshToken();
  // The token refresh the log upload asks for on an expired token.
  void refreshSdkToken() { refreshToken(); }
  // Logs the library out when it is signed in.
  void sdkLogout();
  void setLogoutPredicate(int timeoutMs, std::function<bool()> predicate);
  // The library's account archive in the data folder.
  static QString sdkAccountArchivePath();
  static void removeSdkAccountArchive();

  // ---- Library listener (library threads)
  void onKick(const ZRMKickInfo& info) override;
  void onLogin(int step) override;
  void onLoginFailed(int code) override;
  void onLogout() override;

 public slots:
  void logoutDesktop();
  // Fetches the profile (after every login and every change).
  void refreshUserProfile();
  // An avatar uploaded through the web view's QR-code page.
  void handleQRCodeUploadAvatar(const QString& avatarUrl);

 signals:
  void phoneChanged();
  void countryCodeChanged();
  void nicknameChanged();
  void avatarUrlChanged();
  void kickIPChanged();
  void kickDeviceNameChanged();
  void kickTimeChanged();
  void loginResultChanged();
  void emailChanged();
  void hasPasswordChanged();
  void schoolIdChanged();
  void schoolNameChanged();
  void firstLoginChanged();
  void personInfoRedPointChanged();
  void schoolInfoRedPointChanged();

  void loginSuccess();
  void logoutSuccess();
  void logoutLoading();
  void aboutToLogout();
  void logouted();
  void tokenRefreshed();
  void loginResultResped(int type, int ret, int statusCode);
  void kicked(QString ip, QString deviceName, QString timeString);

  void smsVerifyCodeResped(int ret, QString debugVCode, int purpose);
  void emailVerifyCodeResped(int ret, QString debugVCode, int purpose);
  void authResped(int method, int purpose, int ret);
  void phoneBindingResped(int ret);
  void emailBindingResped(int ret);
  void emailUnbindResped(int ret);
  void passwordResetResped(int ret);
  void geoInfoUpdated(bool domestic, bool hasPhone, bool hasEmail, bool hasPwd);
  void modifyNicknameResponse(int status);
  void checkAvatarLocalResponse(QString strMsg, bool bResult);
  void modifyAvatarLocalResponse(int iStatus);
  // The server's answer to leaving the school (200 when left).
  void unbindSchoolResponse(int status);

  void _sdkOnLogin(int step);
  void _sdkOnLogout(int s);
  void _sdkOnKick(ZRMKickInfo kickInfo);
  void _sdkOnLoginFailed(int s);

 private slots:
  void _handleSdkOnLogin(int step);
  void _handleSdkOnLoginFailed(int s);
  void _handleSdkOnKick(ZRMKickInfo info);
  void _handleSdkOnLogout(int s);
  void onLogoutTimeout();

 protected:
  // The library's notices, handed over from its threads; emitted here as
  // the _sdkOn* signals.
  bool event(QEvent* e) override;

 private:
  enum class SdkNotice { Login, LoginFailed, Kick, Logout };
  // Any thread.
  void postSdkNotice(SdkNotice kind, int value, const ZRMKickInfo& kick = ZRMKickInfo{});
  std::shared_ptr<ZRMLoginManager> sdkManager() const;
  void setLoginResult(LoginResult r);
  void setStringProperty(QString& field, const QString& value, void (QLLoginManager::*signal)());
  void setFirstLogin(bool v);
  void setBoolProperty(bool& field, bool value, void (QLLoginManager::*signal)());
  void handleProfileReply(int status, const nlohmann::json* data);
  void handleAuthReply(AuthMethod method, int purpose, int status, const nlohmann::json* data);
  // The key for one bind, unbind or reset: handed out and forgotten.
  QString takeAuthKey();
  void reportCodeFailure(bool sms, bool test, const QString& email, int status, int httpStatus, const QString& url);
  void writeAccountSettings(qint64 uid);
  void startBackgroundTasks();
  void reportLoginFailed(const QString& message, const QString& url, int httpCode, int serverCode);
  void handleAppLoginReply(LoginType type, const char* failMessage, int status, const nlohmann::json* data,
                           int httpStatus, const QString& url, const QString& phone, const QString& countryCode,
                           const QString& email, qint64 rid);
  void handleAccountLoginReply(int status, const nlohmann::json* data, int httpStatus);
  void wipeLoginRecord(const char* where);
  void doRealLogout();
  void tryLogout();
  void startLogoutTimer();
  void stopLogoutTimer();
  void scheduleLogoutTick();
  std::function<void(int)> logoutCallback(const char* where);

  // Lets the library's callbacks reach the manager while it lives.
  struct CallbackRelay;
  std::shared_ptr<CallbackRelay> relay_;

  // Passed in.
  std::shared_ptr<QLHttpApi> httpApi_;
  HXKit* kit_ = nullptr;                          // not owned
  QLEventReportController* reporter_ = nullptr;   // not owned
  QLSettings* settings_ = nullptr;                // not owned
  Shell shell_;

  // GUI thread, but loginResult_ (read by the log upload on its threads)
  // and the retry count.
  LoginType loginType_ = LoginManual;
  std::atomic<LoginResult> loginResult_{LoginUnknow};
  std::atomic<quint8> autoLoginRetryCount_{0};
  QString phone_, countryCode_, nickname_, avatarUrl_, kickIP_, kickDeviceName_, kickTime_, email_, schoolId_,
      schoolName_;
  bool isKicked_ = false;
  bool hasPassword_ = true;
  bool firstLogin_ = false;
  bool hasPersonInfoRedPoint_ = false;
  bool hasSchoolInfoRedPoint_ = false;
  QString authKey_;  // never logged

  // Logout machinery. The 500 ms tick runs on the timer seam (QLTimers); a
  // generation number retires ticks of a stopped timer.
  bool logoutRunning_ = false;
  bool logoutTimerActive_ = false;
  int logoutTimerGeneration_ = 0;
  int logoutTimeoutMs_ = 0;
  int logoutElapsedMs_ = 0;
  std::function<bool()> logoutPredicate_;
};
