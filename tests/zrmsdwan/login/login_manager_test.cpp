#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "support/clock_seam.h"
#include "support/log_capture.h"
#include "support/login_fixture.h"
#include "support/test_paths.h"
#include "zrmsdwan/login/ZRMLoginManager.h"
#include "zrmsdwan/platform/ZRMReachability.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/ZRMServerClock.h"

namespace {

using namespace std::chrono_literals;
using hxtest::ApiServer;
using hxtest::CallbackProbe;
using hxtest::LoginServer;
using hxtest::RegistrationHarness;
using json = nlohmann::json;

const char* kRefreshPath = "/AccountMgr/app/refreshToken";

bool fileExists(const std::string& p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0;
}

template <class Pred>
bool eventually(Pred p, int ms = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (p()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return p();
}

class LoginManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZRMAccountArchive::clearRestoredForTest();
    hxSetServerDelta(0);
  }
  void TearDown() override {
    hxSetServerDelta(0);
    ZRMAccountArchive::clearRestoredForTest();
  }
  // Logs in through h and waits for the callback; returns its code.
  int loginWith(RegistrationHarness& h, std::map<std::string, std::string> opts = {}) {
    CallbackProbe p;
    h.manager().login(1234, 77, "pa55", opts, p.cb());
    return p.wait().value_or(-999);
  }
  std::string archivePath() const { return dir_ + ZRMAccountArchive::kFileName; }

  LoginServer server_;
  std::string dir_ = hxtest::makeTempDir("login") + "/";
};

TEST_F(LoginManagerTest, LoginDecryptsTheKeySetsTheClockAndARestartRestoresAndRefreshes) {
  hxtest::LogCapture logs;
  {
    RegistrationHarness h(server_.options(), dir_);
    CallbackProbe p;
    h.manager().login(1234, 77, "pa55", {{"countryCode", "44"}}, p.cb());
    ASSERT_EQ(p.wait(), 0);
    EXPECT_EQ(p.thread().rfind("QorVSNDispatch_", 0), 0u) << p.thread();  // SharedQ
    EXPECT_EQ(h.manager().state(), ZRMLoginManagerImpl::kLoggedIn);
    EXPECT_TRUE(h.manager().isLogin());
    const ZRMAccount a = h.manager().account();
    EXPECT_EQ(a.uid, 1234);
    EXPECT_EQ(a.rid, 77);
    EXPECT_EQ(a.ikey, server_.key());
    EXPECT_EQ(a.countryCode, "44");
    EXPECT_EQ(a.activated, 1);
    // Local minus server, modulo 2^64: about 2^64 - 5000.
    const int64_t offset = static_cast<int64_t>(hxServerDelta());
    EXPECT_NEAR(static_cast<double>(offset), -5000.0, 1000.0);
    EXPECT_NEAR(static_cast<double>(ZRMClock::serverNowMs() - ZRMClock::nowMs()), 5000.0, 1000.0);
    EXPECT_TRUE(fileExists(archivePath()));
    EXPECT_EQ(h.entry().count('L', 1), 1u);
    EXPECT_EQ(h.entry().count('L', 2), 1u);
    // The refresh timer is armed just after the callbacks are posted.
    ASSERT_TRUE(logs.waitFor("login complete .. 1234", 5000));
    EXPECT_EQ(h.manager().expireMs(), 7200000);
  }
  // A restarted process: a new manager on the same directory restores the
  // account and refreshes it.
  ZRMAccountArchive::clearRestoredForTest();
  hxSetServerDelta(0);
  RegistrationHarness h2(server_.options(), dir_);
  ASSERT_TRUE(h2.entry().waitFor('L', 6).has_value());
  EXPECT_EQ(h2.entry().count('L', 5), 1u);
  EXPECT_TRUE(h2.manager().isLogin());
  EXPECT_EQ(h2.manager().uid(), 1234);
  EXPECT_EQ(h2.manager().account().ikey, server_.key());
  EXPECT_TRUE(server_.allProofsOk());
  EXPECT_NEAR(static_cast<double>(static_cast<int64_t>(hxServerDelta())), -5000.0, 1000.0);
  // No token in any log line.
  for (const auto& r : logs.records()) EXPECT_EQ(r.text.find("atk-"), std::string::npos) << r.text;
}

TEST_F(LoginManagerTest, SecondManagerOfTheProcessDoesNotRestoreTheSameAccount) {
  {
    RegistrationHarness h(server_.options(), dir_);
    ASSERT_EQ(loginWith(h), 0);
  }
  RegistrationHarness first(server_.options(), dir_);
  ASSERT_TRUE(first.entry().waitFor('L', 6).has_value());
  RegistrationHarness second(server_.options(), dir_);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(second.manager().uid(), 0);
  EXPECT_EQ(second.entry().count('L', 5), 0u);
  EXPECT_EQ(server_.refreshCount(), 1);
}

TEST_F(LoginManagerTest, KickOutEndsTheLoginWithItsReason) {
  struct Row {
    int status;
    json response;
    ZRMKickInfo expected;
  };
  const Row rows[] = {
      {868, json::object(), {0, 0, "", ""}},
      {869, json::object(), {0, 0, "", ""}},
      {870, {{"ip", "198.51.100.4"}}, {0, 0, "", ""}},
      {871, {{"ip", "198.51.100.4"}, {"kickTime", 1700000000123}, {"deviceName", "tablet"}},
       {1, 1700000000123, "tablet", "198.51.100.4"}},
      {871, {{"ip", 5}}, {1, 0, "", ""}},  // details of the wrong type are left out
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status);
    ZRMAccountArchive::clearRestoredForTest();
    server_.clearOverride(kRefreshPath);
    RegistrationHarness h(server_.options(), dir_);
    ASSERT_EQ(loginWith(h), 0);
    ASSERT_TRUE(fileExists(archivePath()));
    server_.override(kRefreshPath, ApiServer::envelope(row.status, row.response));
    h.manager().refreshToken();
    auto kick = h.entry().waitFor('K', std::nullopt);
    ASSERT_TRUE(kick.has_value());
    EXPECT_EQ(kick->kick.reason, row.expected.reason);
    EXPECT_EQ(kick->kick.kickTime, row.expected.kickTime);
    EXPECT_EQ(kick->kick.deviceName, row.expected.deviceName);
    EXPECT_EQ(kick->kick.ip, row.expected.ip);
    EXPECT_TRUE(eventually([&] { return !fileExists(archivePath()); }));
    EXPECT_EQ(h.manager().state(), ZRMLoginManagerImpl::kIdle);
    EXPECT_FALSE(h.manager().isLogin());
    EXPECT_EQ(h.entry().count('F'), 0u);  // a kick is not a failure
  }
}

TEST_F(LoginManagerTest, RefreshRunsAtHalfTheLifetimeInOneChain) {
  hxtest::ScopedTestClock clock;
  server_.expireSec = 2;
  RegistrationHarness h(server_.options(), dir_);
  ASSERT_EQ(loginWith(h), 0);
  EXPECT_EQ(server_.refreshCount(), 0);
  clock.advance(800);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(server_.refreshCount(), 0);
  clock.advance(300);  // 1100 ms after the login: one refresh
  ASSERT_TRUE(eventually([&] { return server_.refreshCount() == 1; }));
  ASSERT_TRUE(h.entry().waitFor('L', 6).has_value());

  // A second login while logged in replaces the chain instead of adding one.
  ASSERT_EQ(loginWith(h), 0);
  const int before = server_.refreshCount();
  for (int period = 1; period <= 3; ++period) {
    clock.advance(1100);
    ASSERT_TRUE(eventually([&] { return server_.refreshCount() >= before + period; }));
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(server_.refreshCount(), before + period);
  }
  EXPECT_TRUE(server_.allProofsOk());
}

TEST_F(LoginManagerTest, LogoutAndKickStopTheRefreshChain) {
  hxtest::ScopedTestClock clock;
  server_.expireSec = 2;
  struct Row {
    const char* name;
    std::function<void(RegistrationHarness&)> end;
  };
  const Row rows[] = {
      {"logout",
       [](RegistrationHarness& h) {
         CallbackProbe p;
         h.manager().logout(p.cb(), false);
         ASSERT_EQ(p.wait(), 0);
       }},
      {"forced logout",
       [this](RegistrationHarness& h) {
         server_.override("/AccountMgr/app/loginout", ApiServer::envelope(500, json::object()));
         CallbackProbe p;
         h.manager().logout(p.cb(), true);
         ASSERT_EQ(p.wait(), 0);
         server_.clearOverride("/AccountMgr/app/loginout");
       }},
      {"kick",
       [this](RegistrationHarness& h) {
         server_.override(kRefreshPath, ApiServer::envelope(869, json::object()));
         h.manager().refreshToken();
         ASSERT_TRUE(h.entry().waitFor('K', std::nullopt).has_value());
         server_.clearOverride(kRefreshPath);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ZRMAccountArchive::clearRestoredForTest();
    RegistrationHarness h(server_.options(), dir_);
    ASSERT_EQ(loginWith(h), 0);
    row.end(h);
    const int before = server_.refreshCount();
    for (int i = 0; i < 3; ++i) {
      clock.advance(1100);
      std::this_thread::sleep_for(60ms);
    }
    EXPECT_EQ(server_.refreshCount(), before);
  }
}

TEST_F(LoginManagerTest, ExpireZeroDoesNotLoop) {
  server_.expireSec = 0;
  RegistrationHarness h(server_.options(), dir_);
  ASSERT_EQ(loginWith(h), 0);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(server_.refreshCount(), 0);  // the floor holds the next refresh back
  ASSERT_TRUE(h.entry().waitFor('L', 6, 5000).has_value());
  EXPECT_LE(server_.refreshCount(), 2);
}

TEST_F(LoginManagerTest, LogoutWithAndWithoutForce) {
  struct Row {
    const char* name;
    hxtest::ScriptedReply reply;
    bool force;
    int code;
    bool delegatesTold, archiveGone;
  };
  const Row rows[] = {
      {"success", ApiServer::envelope(200, json::object()), false, 0, true, true},
      {"server refuses, forced", ApiServer::envelope(500, json::object()), true, 0, true, true},
      {"HTTP error, forced", {503, "", "text/plain", ""}, true, 0, true, true},
      {"server refuses", ApiServer::envelope(403, json::object()), false, 403, false, false},
      {"HTTP error", {503, "", "text/plain", ""}, false, 503, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ZRMAccountArchive::clearRestoredForTest();
    RegistrationHarness h(server_.options(), dir_);
    ASSERT_EQ(loginWith(h), 0);
    server_.override("/AccountMgr/app/loginout", row.reply);
    CallbackProbe p;
    h.manager().logout(p.cb(), row.force);
    EXPECT_EQ(p.wait(), row.code);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(h.entry().count('O'), row.delegatesTold ? 1u : 0u);
    EXPECT_EQ(fileExists(archivePath()), !row.archiveGone);
    EXPECT_EQ(h.manager().state(), ZRMLoginManagerImpl::kLoggedIn);  // logout leaves the state
  }
}

TEST_F(LoginManagerTest, FailedLoginsReportANonZeroCode) {
  struct Row {
    const char* name;
    hxtest::ScriptedReply reply;  // status 0 = nothing listening
    int code;
  };
  const Row rows[] = {
      {"server status", ApiServer::envelope(401, json::object()), 401},
      {"HTTP error", {500, "", "text/plain", ""}, 500},
      {"no ikey", ApiServer::envelope(200, {{"atoken", "t"}, {"activated", 1}, {"expire", 10}, {"stimestamp", 1}}),
       kZRMLoginBadReply},
      {"no atoken",
       ApiServer::envelope(200, {{"ikey", std::string(64, 'a')}, {"activated", 1}, {"expire", 10}, {"stimestamp", 1}}),
       kZRMLoginBadReply},
      {"expire of the wrong type",
       ApiServer::envelope(200, {{"ikey", std::string(64, 'a')},
                                 {"atoken", "t"},
                                 {"activated", 1},
                                 {"expire", "10"},
                                 {"stimestamp", 1}}),
       kZRMLoginBadReply},
      {"short ikey",
       ApiServer::envelope(200, {{"ikey", "abcd"}, {"atoken", "t"}, {"activated", 1}, {"expire", 10}, {"stimestamp", 1}}),
       kZRMLoginBadReply},
      {"not JSON", {200, "nope", "text/plain", ""}, kZRMApiInvalidReply},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    server_.override("/AccountMgr/app/login", row.reply);
    RegistrationHarness h(server_.options(), dir_);
    CallbackProbe p;
    h.manager().login(1, 2, "s", {}, p.cb());
    EXPECT_EQ(p.wait(), row.code);
    auto failed = h.entry().waitFor('F', std::nullopt);
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->value, row.code);
    EXPECT_EQ(h.manager().state(), ZRMLoginManagerImpl::kFailed);
    EXPECT_FALSE(fileExists(archivePath()));
  }
  // Nothing listening: code kZRMLoginNoReply, never 0.
  server_.clearOverride("/AccountMgr/app/login");
  ZRMRegisterOption o = server_.options();
  o.env = "prod";
  ZRMHttpOption::setServer("prod", hxtest::HttpsServer::host(), static_cast<uint16_t>(hxtest::closedLoopbackPort()));
  RegistrationHarness h(o, dir_);
  CallbackProbe p;
  testing::internal::CaptureStdout();
  h.manager().login(1, 2, "s", {}, p.cb());
  EXPECT_EQ(p.wait(), kZRMLoginNoReply);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(h.entry().waitFor('F', std::nullopt)->value, kZRMLoginNoReply);
}

TEST_F(LoginManagerTest, DirectAndSpecialAccountLogins) {
  {
    RegistrationHarness h(server_.options(), dir_);
    CallbackProbe p;
    h.manager().directLogin(77, "acct-9", p.cb());
    ASSERT_EQ(p.wait(), 0);
    const ZRMAccount a = h.manager().account();
    EXPECT_EQ(a.uid, 880055);
    EXPECT_EQ(a.countryCode, "809");
    EXPECT_EQ(a.ikey, server_.key());
    EXPECT_TRUE(fileExists(archivePath()));
    EXPECT_EQ(h.entry().count('L', 1), 1u);
    EXPECT_EQ(h.entry().count('L', 2), 1u);
  }
  std::remove(archivePath().c_str());
  ZRMAccountArchive::clearRestoredForTest();
  RegistrationHarness s(server_.options(), dir_, true);
  CallbackProbe p;
  s.screenRecorder().specialAccountLogin("acct-9", 77, p.cb());
  ASSERT_EQ(p.wait(), 0);
  EXPECT_TRUE(s.manager().isLogin());
  EXPECT_EQ(s.entry().count('L', 1), 0u);  // no "being sent" step
  EXPECT_EQ(s.entry().count('L', 2), 1u);
  EXPECT_FALSE(fileExists(archivePath()));  // not archived
}

TEST_F(LoginManagerTest, DelegateAddedWhileLoggedInHearsStepSixOnceAndLater) {
  RegistrationHarness h(server_.options(), dir_);
  ASSERT_EQ(loginWith(h), 0);
  auto late = std::make_shared<hxtest::RecordingDelegate>();
  h.manager().addDelegate(late);
  h.manager().addDelegate(late);  // held once
  auto e = late->waitFor('L', 6);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->thread.rfind("QorVSNDispatch_", 0), 0u) << e->thread;
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(late->count('L', 6), 1u);
  EXPECT_EQ(late->events().size(), 1u);
  h.manager().removeDelegate(late);
  h.manager().refreshToken();
  ASSERT_TRUE(h.entry().waitFor('L', 6).has_value());
  EXPECT_EQ(late->events().size(), 1u);
}

TEST_F(LoginManagerTest, HostThreadsReadWhileRefreshRepliesArrive) {
  RegistrationHarness h(server_.options(), dir_);
  ASSERT_EQ(loginWith(h), 0);
  std::atomic<bool> stop{false};
  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i) {
    readers.emplace_back([&] {
      while (!stop) {
        ZRMAccount a = h.manager().account();
        if (h.manager().isLogin() && h.manager().uid() == 1234 && a.ikey.size() == 32) ++reads;
        (void)ZRMClock::serverNowMs();
      }
    });
  }
  for (int i = 0; i < 6; ++i) {
    const size_t before = h.entry().count('L', 6);
    h.manager().refreshToken();
    ASSERT_TRUE(eventually([&] { return h.entry().count('L', 6) > before; }));
  }
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_TRUE(h.manager().isLogin());
}

TEST_F(LoginManagerTest, NetworkReturnAfterAFailedRefreshTriesAgain) {
  RegistrationHarness h(server_.options(), dir_);
  ASSERT_EQ(loginWith(h), 0);
  server_.override(kRefreshPath, ApiServer::envelope(500, json::object()));
  h.manager().refreshToken();
  ASSERT_TRUE(h.entry().waitFor('F', 500).has_value());
  server_.clearOverride(kRefreshPath);
  const int before = server_.refreshCount();
  h.networkChanged()();
  if (!isNetworkReachable()) GTEST_SKIP() << "this machine has no usable network";
  ASSERT_TRUE(h.entry().waitFor('L', 6).has_value());
  EXPECT_EQ(server_.refreshCount(), before + 1);
}

TEST(LoginManagerOwnership, InitNeedsASharedOwner) {
  ZRMRegisterOption o("a", "b");
  std::string dir = "/tmp/";
  ZRMLoginManagerImpl m(&o, nullptr, nullptr, &dir);
  EXPECT_THROW(m.init(), std::bad_weak_ptr);
}

}  // namespace
