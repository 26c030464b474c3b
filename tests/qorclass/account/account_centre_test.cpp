// The login manager's account centre against the loopback application
// server: verification codes on both lines, registration that logs in,
// identity checks and the key they hand to bind, unbind and reset,
// sign-in methods, the error texts and format checks; then the profile, the
// nickname, the avatar upload and the red points.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QUrl>
#include <nlohmann/json.hpp>

#include "qorclass/account/QLLoginManager.h"
#include "qorclass/account/login_test_support.h"
#include "qorclass/api/api_test_support.h"
#include "qorclass/mgrs/QLBackendTimeTaskMgr.h"
#include "qorclass/settings/QLBrandConfig.h"
#include "qorclass/settings/QLEnvironmentSwitchConfiguration.h"
#include "qorclass/settings/QLSettings.h"
#include "qorclass/utils/report/QLEventReportController.h"
#include "support/log_capture.h"

using apitest::server;
using nlohmann::json;
using qortest::AppServer;

namespace acctest {

using LM = QLLoginManager;

class AccountCentre : public ::testing::Test {
 protected:
  void SetUp() override {
    apitest::freshCase();
    server().script("POST", apitest::kClientReport, apitest::ok());
    QSettings().clear();
    api_ = std::make_shared<QLHttpApi>();
    reporter_ = std::make_unique<QLEventReportController>([this] { return api_; },
                                                          [] { return QLHttpApi::SessionIds{}; });
    mgr_ = LM::makeShared(api_);
    mgr_->setKit(&kit_);
    kit_.sdk->addDelegate(mgr_);
    mgr_->setEventReporter(reporter_.get());
    sig_ = std::make_unique<logintest::Signals>(mgr_.get());
  }
  void TearDown() override {
    sig_.reset();
    mgr_.reset();
    reporter_.reset();
    api_->stop();
    api_.reset();
    settings_.reset();
    QLCache::appEnv = "dev";
  }
  // Settings on the case's data folder with the given line, login switch and
  // language (0 Chinese, 1 English).
  // The manager takes its settings once: later calls change the same ones.
  QLSettings& settings(int line, bool loginState, int language) {
    if (!settings_) {
      settings_ = std::make_unique<QLSettings>();
      mgr_->setSettings(settings_.get());
    }
    QLEnvironmentSwitchConfiguration* env = settings_->environmentConfig();
    env->setLineState(static_cast<QLEnvironmentSwitchConfiguration::LineStateEnum>(line));
    env->changeLoginState(loginState);
    settings_->setAutoLanguage(false);
    settings_->setLanguageType(language);
    return *settings_;
  }
  // Client reports of one event as they reached the server (the client's
  // own failure reports of refused requests are others).
  static std::vector<json> reports(int eventId) {
    std::vector<json> out;
    for (const auto& r : server().requestsFor(apitest::kClientReport)) {
      json b = apitest::bodyOf(r);
      if (b.is_object() && b.value("eventId", -1) == eventId) out.push_back(std::move(b));
    }
    return out;
  }
  static json lastBody(const char* path) {
    auto rs = server().requestsFor(path);
    return rs.empty() ? json() : apitest::bodyOf(rs.back());
  }
  // Runs the GUI thread until spy has n signals.
  static bool waitSpy(QSignalSpy& spy, int n) { return qortest::waitFor([&] { return spy.count() >= n; }); }

  std::shared_ptr<QLHttpApi> api_;
  std::unique_ptr<QLEventReportController> reporter_;
  logintest::RecordingKit kit_;
  std::shared_ptr<LM> mgr_;
  std::unique_ptr<logintest::Signals> sig_;
  std::unique_ptr<QLSettings> settings_;
};

// ---- Verification codes

TEST_F(AccountCentre, CodeRequestsByPurposeLineAndEnvironment) {
  struct Case {
    const char* name;
    bool sms;
    int purpose;
    int line;
    bool loginState;
    const char* env;
    int language;
    const char* expectPath;
    int expectType;
    const char* expectLanguage;
    const char* expectCode;  // debugVCode; the server answers "481516"
  };
  const Case cases[] = {
      {"sms login, production line", true, LM::SmsVCodePhoneLogin, 0, true, "dev", 0, AppServer::kSmsCode, 0, "zh", ""},
      {"sms identity, test line", true, LM::SmsVCodeAuth, 1, false, "dev", 1, AppServer::kSmsCodeForTest, 0, "en",
       "481516"},
      {"sms registration, dev line real login", true, LM::SmsVCodePhoneReg, 1, true, "dev", 0, AppServer::kSmsCode, 1,
       "zh", ""},
      {"sms binding, test line in prod", true, LM::SmsVCodeBindPhone, 1, false, "prod", 0, AppServer::kSmsCode, 1, "zh",
       ""},
      {"sms unknown purpose", true, 77, 0, true, "dev", 1, AppServer::kSmsCode, 0, "en", ""},
      {"mail registration, test line", false, LM::EmailCodeEmailReg, 1, false, "dev", 0, AppServer::kMailCodeForTest, 1,
       "zh_CN", "481516"},
      {"mail identity", false, LM::EmailCodeAuth, 0, false, "dev", 1, AppServer::kMailCode, 0, "en", ""},
      {"mail binding, test line in prod", false, LM::EmailCodeBindEmail, 1, false, "prod", 0, AppServer::kMailCode, 1,
       "zh_CN", ""},
      {"mail unknown purpose", false, -3, 0, true, "dev", 0, AppServer::kMailCode, 0, "zh_CN", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server().reset();
    for (const char* p : {AppServer::kSmsCode, AppServer::kSmsCodeForTest, AppServer::kMailCode, AppServer::kMailCodeForTest})
      server().script("POST", p, apitest::ok("\"481516\""));
    // (Opening the switches decides the environment by the stored line.)
    QLSettings& s = settings(c.line, c.loginState, c.language);
    QLCache::appEnv = c.env;
    QSignalSpy spy(mgr_.get(), c.sms ? &LM::smsVerifyCodeResped : &LM::emailVerifyCodeResped);
    if (c.sms) mgr_->sendSmsVerifyCode("13800000000", "86", c.purpose);
    else mgr_->sendEmailVerifyCode("who@example.org", c.purpose);
    ASSERT_TRUE(waitSpy(spy, 1));
    EXPECT_EQ(spy.at(0).at(0).toInt(), 200);
    EXPECT_EQ(spy.at(0).at(1).toString(), QString(c.expectCode));
    EXPECT_EQ(spy.at(0).at(2).toInt(), c.purpose);
    // (A reply slower than the client expects is reported too: on a loaded
    // machine that report may sit beside the code request.)
    std::vector<hxtest::RecordedRequest> rs;
    for (auto& r : server().requests())
      if (r.path != apitest::kClientReport) rs.push_back(std::move(r));
    ASSERT_EQ(rs.size(), 1u);
    EXPECT_EQ(rs[0].path, c.expectPath);
    const json body = apitest::bodyOf(rs[0]);
    EXPECT_EQ(body.value("type", -1), c.expectType);
    EXPECT_EQ(body.value("language", ""), c.expectLanguage);
    EXPECT_EQ(body.value("channel", ""), s.brand()->brandCode().toStdString());
    EXPECT_FALSE(body.value("channel", "").empty());
    if (c.sms) EXPECT_EQ(body.value("loc", ""), "CN");
    else EXPECT_EQ(body.value("mail", ""), "who@example.org");
  }
}

TEST_F(AccountCentre, CodeFailuresAnswerThenReport) {
  struct Case {
    const char* name;
    bool sms;
    bool testLine;
    int expectEvent;
    const char* expectMessage;
  };
  const Case cases[] = {
      {"sms ordinary", true, false, 1002, "sms code send failed"},
      {"sms test line", true, true, 1002, "debug sms code send failed"},
      {"mail ordinary", false, false, 10021, "email: who@example.org"},
      {"mail test line", false, true, 10021, "email: who@example.org"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server().reset();
    server().script("POST", apitest::kClientReport, apitest::ok());
    for (const char* p : {AppServer::kSmsCode, AppServer::kSmsCodeForTest, AppServer::kMailCode, AppServer::kMailCodeForTest})
      server().script("POST", p, apitest::ok("\"1\""));
    // Held until the answer has been seen: the report must come after it.
    server().script("POST", c.sms ? (c.testLine ? AppServer::kSmsCodeForTest : AppServer::kSmsCode)
                                  : (c.testLine ? AppServer::kMailCodeForTest : AppServer::kMailCode),
                    apitest::reply(200, apitest::envelope(960, "\"999\"")));
    settings(c.testLine ? 1 : 0, !c.testLine, 0);
    QLCache::appEnv = "dev";
    // The answer comes first: the failure event is not sent yet.
    std::vector<size_t> eventsAtAnswer;
    auto note = [&](int status, const QString& code, int) {
      EXPECT_EQ(status, 960);
      EXPECT_TRUE(code.isEmpty());  // no code on a failure
      eventsAtAnswer.push_back(reports(c.expectEvent).size());
    };
    QMetaObject::Connection conn = c.sms ? QObject::connect(mgr_.get(), &LM::smsVerifyCodeResped, note)
                                         : QObject::connect(mgr_.get(), &LM::emailVerifyCodeResped, note);
    if (c.sms) mgr_->sendSmsVerifyCode("13800000000", "86", LM::SmsVCodePhoneLogin);
    else mgr_->sendEmailVerifyCode("who@example.org", LM::EmailCodeAuth);
    ASSERT_TRUE(qortest::waitFor([&] { return eventsAtAnswer.size() == 1; }));
    QObject::disconnect(conn);
    EXPECT_EQ(eventsAtAnswer[0], 0u);
    ASSERT_TRUE(qortest::waitFor([&] { return reports(c.expectEvent).size() == 1; }));
    const json r = reports(c.expectEvent).at(0);
    EXPECT_EQ(r["eventId"], c.expectEvent);
    EXPECT_EQ(r["message"], c.expectMessage);
    EXPECT_EQ(r["serverCode"], 960);
    EXPECT_EQ(r["httpCode"], 200);
    EXPECT_NE(r.value("url", "").find("VerifyCode"), std::string::npos) << r.dump();
  }
}

// ---- Registration

TEST_F(AccountCentre, RegistrationLogsTheNewUserIn) {
  struct Case {
    const char* name;
    bool phone;
    const char* path;
    int loginType;
  };
  const Case cases[] = {{"phone", true, AppServer::kPhoneRegister, LM::LoginPhoneReg},
                        {"e-mail", false, AppServer::kMailRegister, LM::LoginEmailReg}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    apitest::freshCase();
    server().script("POST", apitest::kClientReport, apitest::ok());
    AppServer::LoginAccount acc;
    acc.uid = 990077;
    server().script("POST", c.path,
                    {apitest::reply(200, apitest::envelope(945)), apitest::reply(200, AppServer::loginReplyBody(acc, false))});
    sig_->resped.clear();
    const size_t loginsBefore = kit_.sdk->logins().size();
    auto start = [&] {
      if (c.phone) mgr_->reg("13900000000", "86", "1234", "secret-pw");
      else mgr_->reg("new@example.org", "5678", "secret-pw");
    };
    // Refused: the login answer carries the server's status, no report, the
    // login result stays.
    const LM::LoginResult before = mgr_->loginResult();
    start();
    ASSERT_TRUE(qortest::waitFor([&] { return sig_->resped.size() == 1; }));
    EXPECT_EQ(sig_->resped[0], (logintest::Resped{c.loginType, LM::ManualLoginFailed, 945}));
    EXPECT_EQ(mgr_->loginResult(), before);
    EXPECT_TRUE(reports(1003).empty());  // no login-failed event
    const json body = lastBody(c.path);
    EXPECT_EQ(body.value("pwd", ""), LM::hashPassword("secret-pw").toStdString());
    EXPECT_FALSE(body.value("rid", "").empty());
    // Accepted: the library logs in with the reply's uid and the rid sent.
    start();
    ASSERT_TRUE(qortest::waitFor([&] { return kit_.sdk->logins().size() == loginsBefore + 1; }));
    const auto login = kit_.sdk->logins().back();
    EXPECT_EQ(login.uid, 990077);
    EXPECT_EQ(std::to_string(login.rid), lastBody(c.path).value("rid", ""));
    EXPECT_EQ(mgr_->loginType(), c.loginType);
    // The library's step 2 ends it as a login, with the registration event.
    kit_.sdk->setAccount(990077, "tok", true);
    server().script("GET", AppServer::kUserProfiles, apitest::ok(R"({"data":[]})"));
    kit_.sdk->fire([](ZRMLoginManagerDelegate& d) { d.onLogin(2); });
    ASSERT_TRUE(qortest::waitFor([&] { return sig_->resped.size() == 2; }));
    EXPECT_EQ(sig_->resped[1], (logintest::Resped{c.loginType, LM::ManualLoginSuccess, 200}));
    EXPECT_TRUE(qortest::waitFor([&] { return reports(c.phone ? 10035 : 10036).size() == 1; }));
    // And the profile is fetched after it.
    EXPECT_TRUE(apitest::waitArrived(AppServer::kUserProfiles, 1));
  }
}

// ---- Identity checks and the key

TEST_F(AccountCentre, IdentityKeyIsSpentByOneChange) {
  server().script("GET", AppServer::kUserProfiles, apitest::ok(R"({"data":[]})"));
  for (const char* p : {AppServer::kBindPhone, AppServer::kBindMail, AppServer::kUnbindMail, AppServer::kResetPassword})
    server().script("POST", p, apitest::ok());
  QSignalSpy auth(mgr_.get(), &LM::authResped);
  QSignalSpy unbind(mgr_.get(), &LM::emailUnbindResped);
  QSignalSpy bindMail(mgr_.get(), &LM::emailBindingResped);
  QSignalSpy bindPhone(mgr_.get(), &LM::phoneBindingResped);
  QSignalSpy reset(mgr_.get(), &LM::passwordResetResped);

  // Without a check the key is empty.
  mgr_->unbindEmail();
  ASSERT_TRUE(waitSpy(unbind, 1));
  EXPECT_EQ(lastBody(AppServer::kUnbindMail).value("authKey", "?"), "");

  struct Check {
    const char* name;
    const char* path;
    std::function<void()> run;
    int method;
    std::string reply;  // envelope
    int status;
    QString keyAfter;
  };
  const std::vector<Check> checks = {
      {"phone", AppServer::kValidatePhone, [&] { mgr_->requestAuth("13800000000", "86", "1111", LM::AuthToBindPhone); },
       LM::AuthByPhone, apitest::envelope(200, R"({"authKey":"k-phone"})"), 200, "k-phone"},
      // A refused check keeps the last key.
      {"mail refused", AppServer::kValidateMail, [&] { mgr_->requestAuth("a@b.org", "2222", LM::AuthToBindEmail); },
       LM::AuthByEmail, apitest::envelope(802, R"({"authKey":"k-other"})"), 802, "k-phone"},
      // A key of the wrong type is no key.
      {"password, numeric key", AppServer::kValidatePassword,
       [&] { mgr_->requestAuthentication("pw-123456", LM::AuthToSetPassword); }, LM::AuthByPassword,
       apitest::envelope(200, R"({"authKey":12345})"), 200, ""},
      {"mail", AppServer::kValidateMail, [&] { mgr_->requestAuth("a@b.org", "3333", LM::AuthToUnbindEmail); },
       LM::AuthByEmail, apitest::envelope(200, R"({"authKey":"k-mail"})"), 200, "k-mail"},
  };
  for (const auto& c : checks) {
    SCOPED_TRACE(c.name);
    server().script("POST", c.path, apitest::reply(200, c.reply));
    const int n = auth.count();
    c.run();
    ASSERT_TRUE(waitSpy(auth, n + 1));
    const auto args = auth.at(n);
    EXPECT_EQ(args.at(0).toInt(), c.method);
    EXPECT_NE(args.at(1).toInt(), -1);
    EXPECT_EQ(args.at(2).toInt(), c.status);
    EXPECT_EQ(mgr_->authKey(), c.keyAfter);
  }
  EXPECT_EQ(lastBody(AppServer::kValidatePassword).value("pwd", ""), LM::hashPassword("pw-123456").toStdString());

  // One change spends the key: the next one sends an empty key.
  mgr_->unbindEmail();
  ASSERT_TRUE(waitSpy(unbind, 2));
  EXPECT_EQ(lastBody(AppServer::kUnbindMail).value("authKey", "?"), "k-mail");
  EXPECT_TRUE(mgr_->authKey().isEmpty());
  mgr_->resetPassword("new-password");
  ASSERT_TRUE(waitSpy(reset, 1));
  EXPECT_EQ(lastBody(AppServer::kResetPassword).value("authKey", "?"), "");
  EXPECT_EQ(lastBody(AppServer::kResetPassword).value("pwd", ""), LM::hashPassword("new-password").toStdString());

  // Binding changes the properties and fetches the profile again.
  server().script("POST", AppServer::kValidatePhone, apitest::ok(R"({"authKey":"k2"})"));
  mgr_->requestAuth("13800000000", "86", "1111", LM::AuthToBindPhone);
  ASSERT_TRUE(waitSpy(auth, 5));
  const size_t profiles = server().countFor(AppServer::kUserProfiles);
  mgr_->bindPhone("13700000000", "86", "4444");
  ASSERT_TRUE(waitSpy(bindPhone, 1));
  EXPECT_EQ(bindPhone.at(0).at(0).toInt(), 200);
  EXPECT_EQ(lastBody(AppServer::kBindPhone).value("authKey", "?"), "k2");
  EXPECT_EQ(mgr_->phone(), "13700000000");
  EXPECT_EQ(QLAccount::instance()->phone(), "13700000000");
  mgr_->bingEmail("c@d.org", "5555");
  ASSERT_TRUE(waitSpy(bindMail, 1));
  EXPECT_EQ(mgr_->email(), "c@d.org");
  EXPECT_TRUE(apitest::waitArrived(AppServer::kUserProfiles, profiles + 2));

  // A kick-out forgets a key.
  server().script("POST", AppServer::kValidateMail, apitest::ok(R"({"authKey":"k3"})"));
  mgr_->requestAuth("a@b.org", "3333", LM::AuthToUnbindEmail);
  ASSERT_TRUE(waitSpy(auth, 6));
  EXPECT_EQ(mgr_->authKey(), "k3");
  mgr_->kickOut("appserver", QString(), QString(), 0);
  EXPECT_TRUE(mgr_->authKey().isEmpty());
  // And so does the library's logout.
  mgr_->requestAuth("a@b.org", "3333", LM::AuthToUnbindEmail);
  ASSERT_TRUE(waitSpy(auth, 7));
  EXPECT_EQ(mgr_->authKey(), "k3");
  mgr_->logout(true);
  ASSERT_TRUE(qortest::waitFor([&] { return sig_->logouted >= 1; }));
  EXPECT_TRUE(mgr_->authKey().isEmpty());
}

TEST_F(AccountCentre, SignInMethods) {
  struct Case {
    const char* name;
    std::string reply;
    bool emitted;
    bool domestic, hasPhone, hasMail, hasPwd;
  };
  const Case cases[] = {
      {"all given", apitest::envelope(200, R"({"domestic":false,"hasPhone":true,"hasMail":false,"hasPwd":false})"), true,
       false, true, false, false},
      {"no hasPwd", apitest::envelope(200, R"({"domestic":true,"hasPhone":false,"hasMail":true})"), true, true, false,
       true, true},
      {"wrong types", apitest::envelope(200, R"({"domestic":"no","hasPhone":1,"hasMail":null,"hasPwd":"false"})"), true,
       true, true, true, true},
      {"refused", apitest::envelope(905, R"({"hasPwd":false})"), false, true, true, true, true},
  };
  QSignalSpy geo(mgr_.get(), &LM::geoInfoUpdated);
  QSignalSpy pwdChanged(mgr_.get(), &LM::hasPasswordChanged);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server().script("POST", AppServer::kGeo, apitest::reply(200, c.reply));
    const int n = geo.count();
    const size_t sent = server().countFor(AppServer::kGeo);
    mgr_->requestGeoInfo();
    ASSERT_TRUE(apitest::waitArrived(AppServer::kGeo, sent + 1));
    if (!c.emitted) {
      // Nothing at all: hasPassword keeps the last value.
      EXPECT_FALSE(qortest::waitFor([&] { return geo.count() > n; }, 500));
      EXPECT_TRUE(mgr_->hasPassword());
      continue;
    }
    ASSERT_TRUE(waitSpy(geo, n + 1));
    const auto a = geo.at(n);
    EXPECT_EQ(a.at(0).toBool(), c.domestic);
    EXPECT_EQ(a.at(1).toBool(), c.hasPhone);
    EXPECT_EQ(a.at(2).toBool(), c.hasMail);
    EXPECT_EQ(a.at(3).toBool(), c.hasPwd);
    EXPECT_EQ(mgr_->hasPassword(), c.hasPwd);
  }
  EXPECT_EQ(pwdChanged.count(), 2);  // true -> false -> true
}

// ---- Texts and format checks

TEST_F(AccountCentre, ErrorTextsAndFormats) {
  EXPECT_EQ(mgr_->errorCodeToText(959), QString::fromUtf8("短信验证码发送次数已达上限，请24小时后重试"));
  EXPECT_EQ(mgr_->errorCodeToText(1), QString::fromUtf8("未知错误"));
  EXPECT_EQ(mgr_->errorCodeToText(905), mgr_->errorCodeToText(400));
  EXPECT_EQ(mgr_->errorCodeToText(0), QString::fromUtf8("网络异常，请稍后重试"));

  const std::pair<int, bool> passwords[] = {{0, false}, {5, false}, {6, true}, {20, true}, {21, false}};
  for (const auto& [n, ok] : passwords) EXPECT_EQ(mgr_->validatePasswordFormat(QString(n, QChar('x'))), ok) << n;
  // UTF-16 code units: three emoji are six units.
  EXPECT_TRUE(mgr_->validatePasswordFormat(QString::fromUtf8("😀😀😀")));

  const std::pair<const char*, bool> mails[] = {
      {"name@example.com", true},   {"first.last-x_1@mail.example.info", true},
      {"name.example.com", false},  {"name@example.abcde", false},
      {"name@example.c", false},    {"Name@Example.ORG", true},
      {"name@[10.0.0.1]", true},    {"name@example.com ", false},
      {"", false},                  {"na me@example.com", false},
  };
  for (const auto& [mail, ok] : mails) EXPECT_EQ(mgr_->validateEmailFormat(QString::fromUtf8(mail)), ok) << mail;
}

}  // namespace acctest

// ---- Profile, nickname, avatar

namespace acctest {

class ProfileCentre : public AccountCentre {
 protected:
  void SetUp() override {
    AccountCentre::SetUp();
    QLAccount::instance()->setUid(880055);
    QLAccount::instance()->setPhone("13800000001");
    QLAccount::writeLoginRecord({{"uid", "880055"}, {"phone", "13800000001"}, {"hasNick", "1"}});
  }
  // Sends one profile request answered with envelope; waits until the
  // server answered it.
  void fetch(const std::string& envelope) {
    server().script("GET", AppServer::kUserProfiles, apitest::reply(200, envelope));
    const size_t n = server().countFor(AppServer::kUserProfiles);
    mgr_->refreshUserProfile();
    ASSERT_TRUE(apitest::waitArrived(AppServer::kUserProfiles, n + 1));
    ASSERT_TRUE(qortest::waitFor([] { return server().inFlight() == 0; }));
  }
  // For replies that must change nothing: the state holds for a while after
  // the server answered (bounded; a late change fails the case).
  template <typename Pred>
  static bool holds(Pred pred) {
    return !qortest::waitFor([&] { return !pred(); }, 500);
  }
};

TEST_F(ProfileCentre, ProfileReplies) {
  struct Case {
    const char* name;
    std::string envelope;
    bool changes;
    const char* nickname;
    const char* url;
    const char* phone;     // property
    const char* accPhone;  // account
    const char* mail;
    bool hasPwd, personRed, schoolRed;
  };
  const std::string def = LM::kDefaultAvatar;
  const Case cases[] = {
      {"full", apitest::envelope(200, R"({"data":[{"nickname":"Ann","url":"https://x/a.png","phone":"139","countryCode":"86",
          "mail":"a@b.org","hasPwd":false,"schoolId":"s1","schoolName":"North","displayOnNickName":false,
          "displayOnSchool":false},{"nickname":"other"}]})"),
       true, "Ann", "https://x/a.png", "139", "139", "a@b.org", false, false, false},
      {"bare: defaults", apitest::envelope(200, R"({"data":[{}]})"), true, "", def.c_str(), "13800000001", "13800000001",
       "", true, true, true},
      {"wrong types", apitest::envelope(200, R"({"data":[{"nickname":12345,"url":7,"phone":1,"hasPwd":"no",
          "displayOnSchool":1,"displayOnNickName":false}]})"),
       true, "", def.c_str(), "13800000001", "13800000001", "", true, false, true},
      {"refused", apitest::envelope(905, R"({"data":[{"nickname":"X"}]})"), false},
      {"empty list", apitest::envelope(200, R"({"data":[]})"), false},
      {"no list", apitest::envelope(200, R"({"data":{"nickname":"X"}})"), false},
      {"element not an object", apitest::envelope(200, R"({"data":["X"]})"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A known state first (the account's phone as the login left it).
    QLAccount::instance()->setPhone("13800000001");
    fetch(apitest::envelope(200, R"({"data":[{"nickname":"Start","url":"https://x/s.png"}]})"));
    ASSERT_TRUE(qortest::waitFor([&] { return mgr_->nickname() == "Start"; }));
    fetch(c.envelope);
    if (!c.changes) {
      EXPECT_TRUE(holds([&] { return mgr_->nickname() == "Start" && mgr_->avatarUrl() == "https://x/s.png"; }));
      EXPECT_EQ(QLAccount::readLoginRecord().value("url"), "https://x/s.png");
      continue;
    }
    ASSERT_TRUE(qortest::waitFor([&] { return mgr_->avatarUrl() == c.url; }));
    const auto record = QLAccount::readLoginRecord();
    EXPECT_EQ(record.value("uid"), "880055");  // other keys stay
    EXPECT_EQ(record.value("phone"), "13800000001");
    EXPECT_EQ(mgr_->nickname(), c.nickname);
    EXPECT_EQ(QLAccount::instance()->nickname(), c.nickname);
    EXPECT_EQ(record.value("nickname"), c.nickname);
    EXPECT_EQ(mgr_->avatarUrl(), c.url);
    EXPECT_EQ(QLAccount::instance()->avatarUrl(), c.url);
    EXPECT_EQ(record.value("url"), c.url);
    EXPECT_EQ(mgr_->phone(), c.phone);
    EXPECT_EQ(QLAccount::instance()->phone(), c.accPhone);
    EXPECT_EQ(mgr_->email(), c.mail);
    EXPECT_EQ(mgr_->hasPassword(), c.hasPwd);
    EXPECT_EQ(mgr_->hasPersonInfoRedPoint(), c.personRed);
    EXPECT_EQ(mgr_->hasSchoolInfoRedPoint(), c.schoolRed);
  }
}

TEST_F(ProfileCentre, NicknameRedPointsSchoolAndQrAvatar) {
  // Nickname: only a 200 changes it, the record keeps its other keys.
  QSignalSpy nick(mgr_.get(), &LM::modifyNicknameResponse);
  server().script("POST", AppServer::kModifyNickname, {apitest::reply(200, apitest::envelope(950)), apitest::ok()});
  mgr_->modifyNickname("First");
  ASSERT_TRUE(waitSpy(nick, 1));
  EXPECT_EQ(nick.at(0).at(0).toInt(), 950);
  EXPECT_NE(mgr_->nickname(), "First");
  mgr_->modifyNickname(QString::fromUtf8("新名字"));
  ASSERT_TRUE(waitSpy(nick, 2));
  EXPECT_EQ(nick.at(1).at(0).toInt(), 200);
  EXPECT_EQ(mgr_->nickname(), QString::fromUtf8("新名字"));
  EXPECT_EQ(QLAccount::instance()->nickname(), "新名字");
  auto record = QLAccount::readLoginRecord();
  EXPECT_EQ(record.value("nickname"), QString::fromUtf8("新名字"));
  EXPECT_EQ(record.value("uid"), "880055");
  EXPECT_EQ(record.value("hasNick"), "1");
  EXPECT_EQ(lastBody(AppServer::kModifyNickname).value("nickname", ""), "新名字");

  // Red points: the reply's flags, false when missing, whatever the status.
  struct Red {
    std::string envelope;
    bool person, school;
  };
  const Red reds[] = {{apitest::envelope(200, R"({"displayOnNickName":true,"displayOnSchool":true})"), true, true},
                      {apitest::envelope(200, R"({"displayOnNickName":true})"), true, false},
                      {apitest::envelope(500, R"({"displayOnNickName":true,"displayOnSchool":true})"), true, true},
                      {apitest::envelope(200, R"("text")"), false, false}};
  for (const auto& r : reds) {
    SCOPED_TRACE(r.envelope);
    server().script("GET", AppServer::kRedPoint, apitest::reply(200, r.envelope));
    const size_t n = server().countFor(AppServer::kRedPoint);
    mgr_->requestDisplayRedPoint();
    ASSERT_TRUE(apitest::waitArrived(AppServer::kRedPoint, n + 1));
    EXPECT_TRUE(qortest::waitFor(
        [&] { return mgr_->hasPersonInfoRedPoint() == r.person && mgr_->hasSchoolInfoRedPoint() == r.school; }));
  }

  // Leaving the school empties the name only, on 200 only.
  fetch(apitest::envelope(200, R"({"data":[{"schoolId":"s9","schoolName":"South"}]})"));
  ASSERT_TRUE(qortest::waitFor([&] { return mgr_->schoolName() == "South"; }));
  server().script("GET", AppServer::kUnbindSchool, {apitest::reply(200, apitest::envelope(911)), apitest::ok()});
  mgr_->requestUnbindSchool();
  ASSERT_TRUE(apitest::waitArrived(AppServer::kUnbindSchool, 1));
  EXPECT_TRUE(holds([&] { return mgr_->schoolName() == "South"; }));
  mgr_->requestUnbindSchool();
  EXPECT_TRUE(qortest::waitFor([&] { return mgr_->schoolName().isEmpty(); }));
  EXPECT_EQ(mgr_->schoolId(), "s9");

  // An avatar from the QR page shows at once and is what the next start reads.
  const std::string account = QLAccount::instance()->avatarUrl();
  mgr_->handleQRCodeUploadAvatar("https://x/qr.png");
  EXPECT_EQ(mgr_->avatarUrl(), "https://x/qr.png");
  EXPECT_EQ(QLAccount::instance()->avatarUrl(), account);
  EXPECT_EQ(QLAccount::load()->avatarUrl(), "https://x/qr.png");
  EXPECT_EQ(QLAccount::readLoginRecord().value("uid"), "880055");
}

TEST_F(ProfileCentre, LogUploadHelpers) {
  int uploads = 0;
  mgr_->autoSubmitLogWithClose();  // no uploader: nothing
  LM::Shell shell;
  shell.uploadLoginLog = [&] { ++uploads; };
  mgr_->setShell(shell);
  mgr_->autoSubmitLogWithClose();
  EXPECT_EQ(uploads, 1);
  QLBackendTimeTaskMgr* ticker = QLBackendTimeTaskMgr::instance();
  for (int i = 0; i < 5; ++i) ticker->countTimeout();
  EXPECT_EQ(ticker->ticks(), 5u);
  mgr_->resetUploadCountTime();
  EXPECT_EQ(ticker->ticks(), 0u);
  QLBackendTimeTaskMgr::destroyInstance();
}

// ---- Avatar files

namespace {
// A picture whose every pixel tells where it was: red = x, green = y.
QImage avatarSource(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb(x * 255 / (w - 1), y * 255 / (h - 1), 77));
  return img;
}
QString avatarFile(const QString& name, const QByteArray& bytes) {
  const QString path = QLCache::appDataPath + "/" + name;
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(bytes);
  return path;
}
}  // namespace

TEST_F(ProfileCentre, AvatarFileCheck) {
  struct Case {
    const char* name;
    qint64 size;  // -1: no file
    bool asUrl;
    bool ok;
    const char* message;
  };
  const Case cases[] = {
      {"limit", 5242880, false, false, "本地上传文件大小不能超过5M"},
      {"one byte less", 5242879, true, true, ""},
      {"empty", 0, false, true, ""},
      {"missing", -1, true, false, "本地文件不存在"},
  };
  QSignalSpy spy(mgr_.get(), &LM::checkAvatarLocalResponse);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QString path = QLCache::appDataPath + "/avatar-" + c.name;
    if (c.size >= 0) path = avatarFile(QString("avatar-%1").arg(c.name), QByteArray(static_cast<int>(c.size), 'a'));
    mgr_->checkAvatarFile(c.asUrl ? QUrl::fromLocalFile(path).toString() : path);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toString(), QString::fromUtf8(c.message));
    EXPECT_EQ(spy.at(0).at(1).toBool(), c.ok);
    spy.clear();
  }
}

TEST_F(ProfileCentre, AvatarCropUpload) {
  const QImage source = avatarSource(800, 600);
  QByteArray png;
  {
    QBuffer b(&png);
    b.open(QIODevice::WriteOnly);
    source.save(&b, "PNG");
  }
  const QString pngPath = avatarFile("me.png", png);
  const QString notImage = avatarFile("me.jpg", QByteArray("not a picture at all"));
  const QString empty = avatarFile("none.png", QByteArray());
  server().script("POST", AppServer::kUploadPortrait, apitest::ok());
  server().script("GET", AppServer::kUserProfiles, apitest::ok(R"({"data":[{"url":"https://x/new.png"}]})"));
  QSignalSpy spy(mgr_.get(), &LM::modifyAvatarLocalResponse);

  // Refused before any request: bad geometry, unreadable or empty files.
  struct Bad {
    const char* name;
    QString path;
    float scale, w, h, win;
  };
  const Bad bad[] = {{"width 0", pngPath, 1, 0, 600, 300},      {"height -1", pngPath, 1, 800, -1, 300},
                     {"scale 0", pngPath, 0, 800, 600, 300},    {"not a picture", notImage, 1, 800, 600, 300},
                     {"empty file", empty, 1, 800, 600, 300},   {"missing", pngPath + ".gone", 1, 800, 600, 300},
                     {"huge zoom", pngPath, 1e9f, 800, 600, 300}};
  for (const auto& b : bad) {
    SCOPED_TRACE(b.name);
    mgr_->modifyAvatarWithLocalFile(b.path, b.scale, 0.5f, 0.5f, b.w, b.h, b.win);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), -1);
    spy.clear();
  }
  EXPECT_EQ(server().countFor(AppServer::kUploadPortrait), 0u);

  // 800x600 shown at 800x600, frame 300, zoom 1, centred: the 400x300 scaled
  // picture cropped at (50, 0), 300x300.
  mgr_->modifyAvatarWithLocalFile(QUrl::fromLocalFile(pngPath).toString(), 1, 0.5f, 0.5f, 800, 600, 300);
  ASSERT_TRUE(waitSpy(spy, 1));
  EXPECT_EQ(spy.at(0).at(0).toInt(), 200);
  const auto reqs = server().requestsFor(AppServer::kUploadPortrait);
  ASSERT_EQ(reqs.size(), 1u);
  ASSERT_EQ(reqs[0].files.size(), 1u);
  const auto& part = reqs[0].files[0];
  EXPECT_EQ(part.name, "file");
  EXPECT_EQ(part.filename, "filename");
  EXPECT_EQ(part.contentType, "image/jpeg");
  const QByteArray bytes = QByteArray::fromStdString(part.content);
  EXPECT_TRUE(bytes.startsWith("\x89PNG"));  // encoded by the extension
  const QImage got = QImage::fromData(bytes).convertToFormat(QImage::Format_RGB32);
  const QImage want = source.scaled(400, 400, Qt::KeepAspectRatio, Qt::FastTransformation).copy(50, 0, 300, 300);
  ASSERT_EQ(got.size(), QSize(300, 300));
  EXPECT_EQ(got, want.convertToFormat(QImage::Format_RGB32));
  // The first column is the scaled picture's column 50: red of x = 100.
  EXPECT_EQ(qRed(got.pixel(0, 0)), qRed(source.pixel(100, 0)));
  // A 200 fetches the profile again.
  EXPECT_TRUE(qortest::waitFor([&] { return mgr_->avatarUrl() == "https://x/new.png"; }));
}

}  // namespace acctest
