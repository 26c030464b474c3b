// The login manager against the loopback application server and a recording
// media-library login manager that calls its listener from its own thread:
// the four login roads, bad replies, automatic login with its retries,
// kick-out and logout with the predicate on the timer seam.
#include "qorclass/account/QLLoginManager.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <deque>
#include <nlohmann/json.hpp>

#include "platform/log4z/log4z.h"
#include "qorclass/account/login_test_support.h"
#include "qorclass/api/api_test_support.h"
#include "qorclass/log/QLLogger.h"
#include "qorclass/utils/QLEnum.h"
#include "qorclass/utils/QLTimers.h"
#include "qorclass/utils/report/QLEventReportController.h"

using apitest::server;
using logintest::Resped;
using nlohmann::json;
using qortest::AppServer;

namespace {

using LM = QLLoginManager;

class LoginManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    apitest::freshCase();
    server().script("POST", apitest::kClientReport, apitest::ok());
    QSettings().clear();
    QLTimers::setScheduler([this](int ms, QObject*, QLTimers::Task task) { timers_.push_back({ms, std::move(task)}); });
    api_ = std::make_shared<QLHttpApi>();
    reporter_ = std::make_unique<QLEventReportController>([this] { return api_; },
                                                          [] { return QLHttpApi::SessionIds{}; });
  }
  void TearDown() override {
    mgr_.reset();
    reporter_.reset();
    api_->stop();
    api_.reset();
    QLTimers::setScheduler(nullptr);
  }
  // A manager wired as the controller wires it, for a start type.
  void make(int startupType = QLEnum::StartupManual) {
    mgr_.reset();
    mgr_ = LM::makeShared(api_);
    mgr_->setKit(&kit_);
    kit_.sdk->addDelegate(mgr_);
    mgr_->setEventReporter(reporter_.get());
    LM::Shell shell;
    shell.startupType = startupType;
    shell.startupLinkText = [] { return QStringLiteral("qorlen://join?x=1"); };
    shell.requestQuitWhenStartupCalled = [this](int r, const QString& t) { quits_.push_back({r, t}); };
    shell.reportDeviceInfo = [this] { shellCalls_ << "device"; };
    shell.resetLogoutFlag = [this] { shellCalls_ << "resetLogout"; };
    shell.startBackgroundTicker = [this] { shellCalls_ << "ticker"; };
    shell.customLogout = [this] { shellCalls_ << "customLogout"; };
    mgr_->setShell(shell);
    sig_ = std::make_unique<logintest::Signals>(mgr_.get());
  }
  // Client reports as they reached the server.
  std::vector<json> reports() const {
    std::vector<json> out;
    for (const auto& r : server().requestsFor(apitest::kClientReport)) out.push_back(apitest::bodyOf(r));
    return out;
  }
  bool waitReports(size_t n) { return apitest::waitArrived(apitest::kClientReport, n); }
  bool waitResped(size_t n) { return qortest::waitFor([&] { return sig_->resped.size() >= n; }); }
  bool waitSdkLogins(size_t n) { return qortest::waitFor([&] { return kit_.sdk->logins().size() >= n; }); }
  static bool recordExists() { return QLCache::checkFileValid("login.json"); }
  static void writeArchive() {
    QDir().mkpath(QLCache::dataFolder());
    QFile f(LM::sdkAccountArchivePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("archive");
  }
  void runTick() {
    ASSERT_FALSE(timers_.empty());
    EXPECT_EQ(timers_.front().first, LM::kLogoutTickMs);
    auto task = std::move(timers_.front().second);
    timers_.pop_front();
    task();
  }

  std::shared_ptr<QLHttpApi> api_;
  std::unique_ptr<QLEventReportController> reporter_;
  logintest::RecordingKit kit_;
  std::shared_ptr<LM> mgr_;
  std::unique_ptr<logintest::Signals> sig_;
  std::deque<std::pair<int, QLTimers::Task>> timers_;
  std::vector<std::pair<int, QString>> quits_;
  QStringList shellCalls_;
};

QString reversedMd5(const QByteArray& utf8) {
  QString hex = QString::fromLatin1(QCryptographicHash::hash(utf8, QCryptographicHash::Md5).toHex());
  std::reverse(hex.begin(), hex.end());
  return hex;
}

// ---- The four roads

struct Road {
  const char* name;
  int type;
  std::string path;
  std::function<void(LM&)> start;
  const char* phone;        // property and record after the login
  const char* countryCode;  // ditto, and the library's extra map
  const char* failMessage;  // login-failed event on a refusal
  int successEvent;
  const char* wirePassword;  // clear text whose form the body carries ("" none)
};

const Road kRoads[] = {
    {"sms code", LM::LoginPhoneVerifyCode, AppServer::kPhoneLogin,
     [](LM& m) { m.login("13800000000", "86", "zh", "123456"); }, "13800000000", "86", "appserver http login falied",
     10032, ""},
    {"phone password", LM::LoginPhonePassword, AppServer::kPhonePasswordLogin,
     [](LM& m) { m.loginAccount("13800000000", "86", QString::fromUtf8("pässwörd-1")); }, "13800000000", "86",
     "phone password type", 10033, "pässwörd-1"},
    {"e-mail password", LM::LoginEmailPassword, AppServer::kMailPasswordLogin,
     [](LM& m) { m.loginAccount("a@b.example", QString::fromUtf8("密码pw")); }, "", "", "email password type", 10034,
     "密码pw"},
    {"link", LM::LoginThirdAccount, AppServer::kAccountLogin, [](LM& m) { m.login(QStringLiteral("sid=9&tok=x")); },
     "", "", nullptr, 10071, ""},
};

TEST_F(LoginManagerTest, RoadsServerSuccessThenLibraryStep2) {
  for (const auto& road : kRoads) {
    SCOPED_TRACE(road.name);
    apitest::freshCase();
    server().script("POST", apitest::kClientReport, apitest::ok());
    server().scriptLogins();
    kit_.sdk = std::make_shared<logintest::RecordingSdkLogin>();
    make();
    QLAccount::instance()->setPhone("stale");
    road.start(*mgr_);
    ASSERT_TRUE(waitSdkLogins(1));
    const auto login = kit_.sdk->logins().back();
    EXPECT_EQ(login.uid, 880055);
    EXPECT_EQ(login.secret, "loopback-secret-7c1e");
    EXPECT_EQ(login.options, (std::map<std::string, std::string>{{"countryCode", road.countryCode}}));
    const json body = apitest::bodyOf(server().requestsFor(road.path).at(0));
    if (road.type == LM::LoginThirdAccount) {
      EXPECT_EQ(login.rid, 4242);
      EXPECT_EQ(body, json({{"params", "sid=9&tok=x"}}));
    } else {
      // rid is the local time of the request.
      EXPECT_EQ(std::to_string(login.rid), body["rid"].get<std::string>());
    }
    if (*road.wirePassword) {
      const QString form = reversedMd5(QByteArray(road.wirePassword));
      EXPECT_EQ(body["pwd"], form.toStdString());
      EXPECT_EQ(form.size(), 32);
      EXPECT_EQ(LM::hashPassword(QString::fromUtf8(road.wirePassword)), form);
    }
    EXPECT_TRUE(sig_->resped.empty());
    EXPECT_EQ(mgr_->nickname(), "Loop");
    EXPECT_EQ(mgr_->phone(), road.phone);
    EXPECT_EQ(mgr_->countryCode(), road.countryCode);

    kit_.sdk->setAccount(880055, "atk-road", true);
    kit_.sdk->fire([](ZRMLoginManagerDelegate& d) { d.onLogin(2); });
    ASSERT_TRUE(waitResped(1));
    EXPECT_EQ(sig_->resped, (std::vector<Resped>{{road.type, LM::ManualLoginSuccess, 200}}));
    EXPECT_EQ(mgr_->loginResult(), LM::ManualLoginSuccess);
    EXPECT_EQ(sig_->loginSuccess, 1);
    EXPECT_EQ(QLAccount::instance()->token(), "atk-road");
    EXPECT_EQ(mgr_->getToken(), "atk-road");
    const auto record = QLAccount::readLoginRecord();
    EXPECT_EQ(record, (QMap<QString, QString>{
                          {"uid", "880055"}, {"hasNick", "1"}, {"phone", road.phone}, {"countryCode", road.countryCode}}));
    QSettings settings;
    EXPECT_EQ(settings.value("acc/uid").toString(), "880055");
    EXPECT_EQ(settings.value("acc/phone").toString(), road.phone);
    EXPECT_EQ(shellCalls_, (QStringList{"resetLogout", "device", "ticker"}));
    shellCalls_.clear();
    ASSERT_TRUE(waitReports(1));
    EXPECT_EQ(reports().at(0)["eventId"], road.successEvent);
    // The secret never reaches a record or a report.
    QFile recordFile(QLCache::cacheFilePath("login.json"));
    ASSERT_TRUE(recordFile.open(QIODevice::ReadOnly));
    EXPECT_FALSE(recordFile.readAll().contains("loopback-secret"));
    for (const auto& r : reports()) EXPECT_EQ(r.dump().find("loopback-secret"), std::string::npos);
  }
}

TEST_F(LoginManagerTest, RoadsServerRefusal) {
  for (const auto& road : kRoads) {
    SCOPED_TRACE(road.name);
    server().reset();
    server().script("POST", apitest::kClientReport, apitest::ok());
    server().script("POST", road.path, apitest::reply(200, apitest::envelope(944)));
    make(road.type == LM::LoginThirdAccount ? QLEnum::StartupCalledThirdAccount : QLEnum::StartupManual);
    quits_.clear();
    road.start(*mgr_);
    ASSERT_TRUE(waitResped(1));
    EXPECT_EQ(sig_->resped, (std::vector<Resped>{{road.type, LM::ManualLoginFailed, 944}}));
    EXPECT_EQ(mgr_->loginResult(), LM::LoginUnknow);
    EXPECT_TRUE(kit_.sdk->logins().empty());
    // The client's own refusal report (4002) goes beside the login's.
    json report;
    ASSERT_TRUE(qortest::waitFor([&] {
      for (const auto& r : reports())
        if (r["eventId"] == 1003) report = r;
      return !report.is_null();
    }));
    EXPECT_EQ(report["serverCode"], 944);
    EXPECT_EQ(report["httpCode"], 200);
    if (road.failMessage) {
      EXPECT_EQ(report["message"], road.failMessage);
      EXPECT_TRUE(quits_.empty());
    } else {
      EXPECT_EQ(report["message"], "qorlen://join?x=***");  // the link's fields by the allow-list
      ASSERT_EQ(quits_.size(), 1u);
      EXPECT_EQ(quits_[0].first, 944);
      EXPECT_EQ(quits_[0].second, QLEnum::joiningErrorText(944));
    }
    EXPECT_FALSE(recordExists());
  }
}

TEST_F(LoginManagerTest, RoadsLibraryFailure) {
  for (const auto& road : kRoads) {
    SCOPED_TRACE(road.name);
    server().reset();
    server().script("POST", apitest::kClientReport, apitest::ok());
    server().scriptLogins();
    make(road.type == LM::LoginThirdAccount ? QLEnum::StartupCalledThirdAccount : QLEnum::StartupManual);
    quits_.clear();
    const size_t before = kit_.sdk->logins().size();
    road.start(*mgr_);
    ASSERT_TRUE(waitSdkLogins(before + 1));
    kit_.sdk->fire([](ZRMLoginManagerDelegate& d) { d.onLoginFailed(-1); });
    ASSERT_TRUE(waitResped(1));
    // A second failure of the same road says nothing more.
    kit_.sdk->fire([](ZRMLoginManagerDelegate& d) { d.onLoginFailed(-1); });
    qortest::drainEvents();
    EXPECT_EQ(sig_->resped, (std::vector<Resped>{{road.type, LM::ManualLoginFailed, -2}}));
    EXPECT_EQ(mgr_->loginResult(), LM::ManualLoginFailed);
    EXPECT_FALSE(recordExists());
    const size_t expectedReports = road.type == LM::LoginThirdAccount ? 2 : 1;
    ASSERT_TRUE(waitReports(expectedReports));
    // The link's result event and the login-failed event may arrive in
    // either order.
    json last;
    for (const auto& r : reports())
      if (r["message"] == "manual login falied") last = r;
    EXPECT_EQ(last["eventId"], 1003);
    EXPECT_EQ(last["serverCode"], -1);
    EXPECT_EQ(last["httpCode"], -1);
    if (road.type == LM::LoginThirdAccount) {
      ASSERT_EQ(quits_.size(), 1u);
      EXPECT_EQ(quits_[0].first, -1);
      EXPECT_EQ(quits_[0].second, LM::tr("您已在其他设备登录或课堂结束,请确认并重试"));
    } else {
      EXPECT_TRUE(quits_.empty());
    }
  }
}

TEST_F(LoginManagerTest, BadRepliesSignNothingIn) {
  struct Case {
    const char* name;
    std::string path;
    std::string response;
    bool failed;  // a failed login with the status (else: a log, no signal)
  };
  // The client log, to find the line each bad reply leaves.
  const QString logDir = QString::fromStdString(hxtest::makeTempDir("login-log"));
  const QString logPath = QLLog::initLogger(logDir, "LoginTest", QDateTime::currentDateTime());
  auto logCount = [&logPath](const char* line) {
    ILog4zManager::getInstance()->flush();
    const std::string text = hxtest::readFile(logPath.toStdString());
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  };
  const Case cases[] = {
      {"no uid", AppServer::kPhoneLogin, R"({"secret":"s"})", false},
      {"uid as text", AppServer::kPhoneLogin, R"({"uid":"880055","secret":"s"})", false},
      {"data not an object", AppServer::kPhoneLogin, R"([1,2])", false},
      {"secret as a number", AppServer::kPhoneLogin, R"({"uid":880055,"secret":12})", false},
      {"nickname as a number", AppServer::kPhoneLogin, R"({"uid":880055,"nickname":12})", false},
      {"uid beyond 64 bits", AppServer::kPhoneLogin, R"({"uid":1e300})", false},
      {"link without rid", AppServer::kAccountLogin, R"({"uid":880055,"secret":"s"})", true},
      {"link rid as words", AppServer::kAccountLogin, R"({"uid":880055,"secret":"s","rid":"abc"})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const char* line = c.failed ? "account/accountLogin failed, status = 200"
                       : std::string(c.name).find("as a number") != std::string::npos
                           ? "parse json error"
                           : "uid is null in login api response";
    const size_t linesBefore = logCount(line);
    server().reset();
    server().script("POST", apitest::kClientReport, apitest::ok());
    server().script("POST", c.path, apitest::ok(c.response));
    make(QLEnum::StartupCalledThirdAccount);
    quits_.clear();
    if (c.path == AppServer::kAccountLogin) mgr_->login(QStringLiteral("p=1"));
    else mgr_->login("1", "86", "zh", "0");
    ASSERT_TRUE(apitest::waitArrived(c.path, 1));
    if (c.failed) {
      ASSERT_TRUE(waitResped(1));
      EXPECT_EQ(sig_->resped, (std::vector<Resped>{{LM::LoginThirdAccount, LM::ManualLoginFailed, 200}}));
      ASSERT_TRUE(waitReports(1));
      EXPECT_EQ(reports().at(0)["eventId"], 1003);
      EXPECT_EQ(quits_.size(), 1u);
    } else {
      // The reply has been handled once the property took the phone.
      ASSERT_TRUE(qortest::waitFor([&] { return mgr_->phone() == "1"; }));
      qortest::drainEvents();
      EXPECT_TRUE(sig_->resped.empty());
      EXPECT_EQ(QLAccount::instance()->uid(), 0);
    }
    EXPECT_EQ(mgr_->loginResult(), LM::LoginUnknow);
    EXPECT_TRUE(kit_.sdk->logins().empty());
    EXPECT_FALSE(recordExists());
    EXPECT_EQ(logCount(line), linesBefore + 1) << line;
  }
  QLLog::stopLogger();
}

TEST_F(LoginManagerTest, SecretMissingStillSignsTheLibraryInAndStrangeStepsAreReported) {
  server().script("POST", AppServer::kMailPasswordLogin, apitest::ok(R"({"uid":7.0})"));
  make();
  mgr_->loginAccount("a@b.example", "x");
  ASSERT_TRUE(waitSdkLogins(1));
  EXPECT_EQ(kit_.sdk->logins()[0].uid, 7);
  EXPECT_EQ(kit_.sdk->logins()[0].secret, "");
  // Steps 1, 3, 4, 5 announce progress; 7 is unexpected.
  kit_.sdk->fire([](ZRMLoginManagerDelegate& d) {
    for (int step : {1, 3, 4, 5, 7}) d.onLogin(step);
  });
  ASSERT_TRUE(waitResped(1));
  qortest::drainEvents();
  EXPECT_EQ(sig_->resped, (std::vector<Resped>{{LM::LoginEmailPassword, LM::LoginUnknow, 500}}));
  EXPECT_EQ(mgr_->loginResult(), LM::LoginUnknow);
}

// ---- Automatic login

TEST_F(LoginManagerTest, AutomaticLoginRetriesTwiceThenWipesTheLogin) {
  QLAccount::writeLoginRecord({{"uid", "5"}, {"hasNick", "1"}, {"phone", "139"}, {"countryCode", "86"}});
  writeArchive();
  QLAccount::reset();
  make();
  EXPECT_EQ(mgr_->loginType(), LM::LoginAuto);
  EXPECT_TRUE(mgr_->isExistLoginJson());
  for (int i = 1; i <= 2; ++i) {
    kit_.sdk->fire([](ZRMLoginManagerDelegate& d) { d.onLoginFailed(-1); });
    ASSERT_TRUE(qortest::waitFor([&] { return kit_.sdk->refreshes() == i; }));
  }
  qortest::drainEvents();
  EXPECT_TRUE(sig_->resped.empty());
  EXPECT_TRUE(recordExists());
  kit_.sdk->fire([](ZRMLoginManagerDelegate& d) { d.onLoginFailed(401); });
  ASSERT_TRUE(waitResped(1));
  EXPECT_EQ(sig_->resped, (std::vector<Resped>{{0, LM::AutoLoginFailed, -1}}));
  EXPECT_EQ(mgr_->loginResult(), LM::AutoLoginFailed);
  EXPECT_FALSE(recordExists());
  EXPECT_FALSE(QFile::exists(LM::sdkAccountArchivePath()));
  EXPECT_EQ(QLAccount::instance()->uid(), 0);
  ASSERT_TRUE(waitReports(1));
  EXPECT_EQ(reports()[0]["eventId"], 1004);
  EXPECT_EQ(reports()[0]["message"], "refresh token failed,current retry time: 2");
  EXPECT_EQ(reports()[0]["serverCode"], 401);
  // Later failures of the same road are absorbed.
  kit_.sdk->fire([](ZRMLoginManagerDelegate& d) { d.onLoginFailed(401); });
  qortest::drainEvents();
  EXPECT_EQ(sig_->resped.size(), 1u);
  EXPECT_EQ(kit_.sdk->refreshes(), 2);
}

TEST_F(LoginManagerTest, FirstRefreshGivesAutoLoginSuccessOnce) {
  QLAccount::writeLoginRecord({{"uid", "5"}, {"hasNick", "0"}});
  writeArchive();
  QLAccount::instance()->setUid(5);  // as restored from the record at start-up
  make();
  kit_.sdk->setAccount(5, "atk-auto", true);
  kit_.sdk->fire([](ZRMLoginManagerDelegate& d) { d.onLogin(6); });
  ASSERT_TRUE(waitResped(1));
  EXPECT_EQ(sig_->resped, (std::vector<Resped>{{0, LM::AutoLoginSuccess, 200}}));
  EXPECT_EQ(sig_->tokenRefreshed, 1);
  EXPECT_EQ(mgr_->getToken(), "atk-auto");
  ASSERT_TRUE(waitReports(1));
  EXPECT_EQ(reports()[0]["eventId"], 10042);
  // A later refresh only renews the token.
  kit_.sdk->setAccount(5, "atk-auto-2", true);
  kit_.sdk->fire([](ZRMLoginManagerDelegate& d) { d.onLogin(6); });
  ASSERT_TRUE(qortest::waitFor([&] { return sig_->loginSuccess == 2; }));
  EXPECT_EQ(sig_->resped.size(), 1u);
  EXPECT_EQ(sig_->tokenRefreshed, 1);
  EXPECT_EQ(mgr_->getToken(), "atk-auto-2");
  EXPECT_EQ(QSettings().value("acc/uid").toString(), "5");
}

// ---- Kick-out

TEST_F(LoginManagerTest, KickOut) {
  struct Case {
    const char* name;
    int startupType;
    bool record;
    std::function<void(LM&, logintest::RecordingSdkLogin&)> kick;
    bool cleared;  // record wiped, library logged out, kicked emitted
    QStringList kickedWith;
  };
  const QString local = QDateTime::fromSecsSinceEpoch(1700000000).toString("yyyy-MM-dd hh:mm:ss");
  const Case cases[] = {
      {"server 871 with a kick time", QLEnum::StartupManual, true,
       [](LM& m, auto&) { m.kickOut("sdk/kick", "10.0.0.9", "PC-7", 1700000000000); }, true,
       {"10.0.0.9", "PC-7", local}},
      {"server kick without a time", QLEnum::StartupManual, true,
       [](LM& m, auto&) { m.kickOut("sdk/kick", "10.0.0.9", "PC-7", 0); }, true, {"", "", ""}},
      {"library notice", QLEnum::StartupManual, true,
       [](LM&, logintest::RecordingSdkLogin& sdk) {
         sdk.fire([](ZRMLoginManagerDelegate& d) { d.onKick(ZRMKickInfo{1, 1700000000000, "PC-7", "10.0.0.9"}); });
       },
       true, {"", "", ""}},
      {"library notice, link-started client", QLEnum::StartupCalledThirdAccount, true,
       [](LM&, logintest::RecordingSdkLogin& sdk) {
         sdk.fire([](ZRMLoginManagerDelegate& d) { d.onKick(ZRMKickInfo{}); });
       },
       false, {}},
      {"no login record", QLEnum::StartupManual, false,
       [](LM& m, auto&) { m.kickOut("sdk/kick", "10.0.0.9", "PC-7", 1700000000000); }, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QLAccount::deleteLoginRecord();
    if (c.record) QLAccount::writeLoginRecord({{"uid", "5"}});
    make(c.startupType);
    const size_t logoutsBefore = kit_.sdk->logouts().size();
    c.kick(*mgr_, *kit_.sdk);
    ASSERT_TRUE(qortest::waitFor([&] { return mgr_->isKicked(); }));
    qortest::drainEvents();
    if (c.cleared) {
      ASSERT_EQ(sig_->kicked.size(), 1u);
      EXPECT_EQ(sig_->kicked[0], c.kickedWith);
      EXPECT_EQ(mgr_->kickTime(), c.kickedWith.value(2));
      EXPECT_FALSE(recordExists());
      EXPECT_EQ(kit_.sdk->logouts().size(), logoutsBefore + 1);
      EXPECT_TRUE(kit_.sdk->logouts().back());  // the forced form
      ASSERT_TRUE(qortest::waitFor([&] { return sig_->logouted == 1; }));
    } else {
      EXPECT_TRUE(sig_->kicked.empty());
      EXPECT_EQ(recordExists(), c.record);
      EXPECT_EQ(kit_.sdk->logouts().size(), logoutsBefore);
      EXPECT_EQ(sig_->resultChanges, 0);
      EXPECT_TRUE(sig_->resped.empty());
    }
  }
}

TEST_F(LoginManagerTest, LibraryKickEndsARoadWithoutAResult) {
  const struct {
    bool automatic;
    Resped resped;
  } cases[] = {{false, {LM::LoginPhoneVerifyCode, LM::ManualLoginFailed, 0}}, {true, {0, LM::AutoLoginFailed, 0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.automatic);
    QLAccount::writeLoginRecord({{"uid", "5"}});
    if (c.automatic) writeArchive();
    else QFile::remove(LM::sdkAccountArchivePath());
    server().scriptLogins();
    make();
    if (!c.automatic) mgr_->login("1", "86", "zh", "0");
    kit_.sdk->fire([](ZRMLoginManagerDelegate& d) { d.onKick(ZRMKickInfo{}); });
    ASSERT_TRUE(qortest::waitFor([&] { return sig_->logouted == 1; }));
    // The kick's result comes first; the logout that follows adds none.
    EXPECT_EQ(sig_->resped, (std::vector<Resped>{c.resped}));
  }
}

// ---- Logout

TEST_F(LoginManagerTest, LogoutWaitsForThePredicateOnTheTimer) {
  QLAccount::writeLoginRecord({{"uid", "5"}});
  make();
  mgr_->setLogoutPredicate(3000, [] { return false; });
  mgr_->logout(false);
  EXPECT_EQ(sig_->aboutToLogout, 1);
  EXPECT_TRUE(mgr_->logoutRunning());
  // Ignored while the logout runs.
  mgr_->logout(true);
  mgr_->setLogoutPredicate(0, nullptr);
  for (int tick = 1; tick <= 5; ++tick) {
    runTick();
    EXPECT_TRUE(kit_.sdk->logouts().empty()) << tick;
  }
  runTick();
  ASSERT_EQ(kit_.sdk->logouts(), std::vector<bool>{true});
  EXPECT_TRUE(timers_.empty());
  ASSERT_TRUE(qortest::waitFor([&] { return sig_->logouted == 1; }));
  EXPECT_FALSE(mgr_->logoutRunning());
  EXPECT_FALSE(recordExists());
  // Before any result: the manual road ends failed with status 0.
  EXPECT_EQ(sig_->resped, (std::vector<Resped>{{LM::LoginManual, LM::ManualLoginFailed, 0}}));
}

TEST_F(LoginManagerTest, LogoutPredicateCases) {
  struct Case {
    const char* name;
    int limit;
    std::function<bool()> pred;
    int ticks;  // timer ticks before the library's logout (-1: none at once, 0: at once)
  };
  bool flag = false;
  const Case cases[] = {
      {"no predicate, no limit", 0, nullptr, 0},
      {"agreeing predicate, no limit", 500, [] { return true; }, 0},
      {"refusing predicate, limit 500", 500, [] { return false; }, -1},
      {"predicate turning true", 3000, [&flag] { return flag; }, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kit_.sdk = std::make_shared<logintest::RecordingSdkLogin>();
    make();
    timers_.clear();
    flag = false;
    mgr_->setLogoutPredicate(c.limit, c.pred);
    mgr_->logout(false);
    if (c.ticks == 0) {
      EXPECT_EQ(kit_.sdk->logouts().size(), 1u);
      EXPECT_EQ(sig_->aboutToLogout, 1);
    } else if (c.ticks < 0) {
      EXPECT_TRUE(kit_.sdk->logouts().empty());
      EXPECT_EQ(sig_->aboutToLogout, 0);
      // A refused logout does not block the next one.
      EXPECT_FALSE(mgr_->logoutRunning());
    } else {
      runTick();
      EXPECT_TRUE(kit_.sdk->logouts().empty());
      flag = true;
      runTick();
      EXPECT_EQ(kit_.sdk->logouts().size(), 1u);
    }
    qortest::drainEvents();
  }
}

TEST_F(LoginManagerTest, LogoutFromSuccessAndLogoutDesktop) {
  server().scriptLogins();
  make();
  mgr_->login("1", "86", "zh", "0");
  ASSERT_TRUE(waitSdkLogins(1));
  kit_.sdk->fire([](ZRMLoginManagerDelegate& d) { d.onLogin(2); });
  ASSERT_TRUE(qortest::waitFor([&] { return mgr_->loginResult() == LM::ManualLoginSuccess; }));
  ASSERT_TRUE(recordExists());
  // The menu's logout goes through the exit manager, which calls back.
  mgr_->logout();
  EXPECT_TRUE(shellCalls_.contains("customLogout"));
  mgr_->logoutDesktop();
  EXPECT_EQ(kit_.sdk->logouts(), std::vector<bool>{false});
  ASSERT_TRUE(qortest::waitFor([&] { return sig_->logouted == 1; }));
  EXPECT_EQ(mgr_->loginResult(), LM::LoginUnknow);
  EXPECT_EQ(sig_->resped.size(), 1u);  // only the login's
  EXPECT_FALSE(recordExists());
  EXPECT_EQ(QLAccount::instance()->uid(), 0);
}

TEST_F(LoginManagerTest, SdkLogoutOnlyWhenSignedInAndRefreshTurnsTheRoadAutomatic) {
  make();
  mgr_->sdkLogout();
  EXPECT_TRUE(kit_.sdk->logouts().empty());
  kit_.sdk->setAccount(5, "t", true);
  EXPECT_TRUE(mgr_->hasLogin());
  mgr_->sdkLogout();
  EXPECT_EQ(kit_.sdk->logouts().size(), 1u);
  mgr_->refreshToken();
  EXPECT_EQ(mgr_->loginType(), LM::LoginAuto);
  EXPECT_EQ(kit_.sdk->refreshes(), 1);
}

TEST_F(LoginManagerTest, ArchivePathFollowsTheEnvironment) {
  for (const auto& [env, sub] : std::vector<std::pair<QString, QString>>{{"dev", "/dev_/"}, {"prod", "/"}}) {
    SCOPED_TRACE(env.toStdString());
    QLCache::appEnv = env;
    const QString path = QLCache::appDataPath + sub + "ZRMAccountArchive.txt";
    EXPECT_EQ(LM::sdkAccountArchivePath(), path);
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    LM::removeSdkAccountArchive();
    EXPECT_FALSE(QFile::exists(path));
    LM::removeSdkAccountArchive();  // nothing there: nothing happens
  }
  QLCache::appEnv = "dev";
}

TEST_F(LoginManagerTest, NoKitStopsAfterTheServer) {
  server().scriptLogins();
  mgr_ = LM::makeShared(api_);
  sig_ = std::make_unique<logintest::Signals>(mgr_.get());
  mgr_->login("1", "86", "zh", "0");
  ASSERT_TRUE(qortest::waitFor([&] { return QLAccount::instance()->uid() == 880055; }));
  EXPECT_FALSE(mgr_->hasLogin());
  mgr_->setLogoutPredicate(1000, [] { return false; });
  mgr_->logout(false);
  runTick();  // "HXKit is null": nothing else
  EXPECT_TRUE(mgr_->logoutRunning());
  mgr_->logoutDesktop();
  EXPECT_TRUE(sig_->resped.empty());
}

}  // namespace
