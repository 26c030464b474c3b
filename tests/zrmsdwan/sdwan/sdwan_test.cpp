#include <gtest/gtest.h>
#include <dirent.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "sdwan_fakes.h"
#include "support/api_fixture.h"
#include "support/clock_seam.h"
#include "support/log_capture.h"
#include "support/test_paths.h"
#include "support/wait.h"
#include "zrmsdwan/ZRMSdwan.h"
#include "zrmsdwan/ZRMTransportSession.h"
#include "zrmsdwan/relay/ZRMUdpTester.h"
#include "zrmsdwan/utils/HXDebugConfig.h"
#include "zrmsdwan/utils/fn_log.h"

namespace {

using hxtest::ApiServer;
using hxtest::FakeServiceFactory;
using nlohmann::json;
using List = std::vector<std::string>;

const char kSessionPath[] = "/relay/list/sessionrelay";
const char kUdpPath[] = "/relay/list/udprelay";

// Names of this process's threads as the kernel keeps them (15 characters).
std::vector<std::string> threadNames() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name = hxtest::readFile(e.path().string() + "/comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    names.push_back(name);
  }
  return names;
}

size_t sdwanWorkers() {
  size_t n = 0;
  for (const auto& t : threadNames()) n += t.rfind("QorVSNSdwan_", 0) == 0;
  return n;
}

// Waits for the relay test that a UDP fetch starts: its probe socket's
// thread must be done before the process ends.
void waitForUdpTest(hxtest::LogCapture& logs, ZRMSdwan& s) {
  ASSERT_TRUE(logs.waitFor("get udp relay success.", 20000));
  ASSERT_TRUE(hxtest::waitUntil([&] { return s.udpTester->currentTest() && s.udpTester->currentTest()->finished(); },
                                20000));
}

size_t requestsTo(const ApiServer& api, const std::string& path) {
  size_t n = 0;
  for (const auto& r : api.requests()) n += r.raw.path == path;
  return n;
}

class SdwanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = hxtest::makeTempDir("sdwan") + "/";
    ZRMSdwan::setDefaultRelays({});
  }
  void TearDown() override {
    for (auto& s : made) s->close();
    made.clear();
    ZRMSdwan::setDefaultRelays({});
    std::filesystem::remove_all(dir);
  }

  std::shared_ptr<ZRMSdwan> registered(const ZRMRegisterOption& o, std::shared_ptr<FakeServiceFactory> f) {
    auto s = ZRMSdwan::createWithServiceFactory(f, o, dir);
    made.push_back(s);
    return s;
  }

  std::string dir;
  std::vector<std::shared_ptr<ZRMSdwan>> made;
};

// ---------------------------------------------------------------------------
// Registration

TEST_F(SdwanTest, EmptyAppIdRegistersDemoAndSecondRegistrationKeepsTheFirst) {
  g_fn_log_stdout_level = 0;
  auto s = ZRMSdwan::createWithServiceFactory(std::make_shared<FakeServiceFactory>(true, false),
                                              ZRMRegisterOption::fromAppId(""), dir);
  made.push_back(s);
  EXPECT_FALSE(s->registered) << "an empty app id does not register at creation";
  try {
    s->newTransportSession(1, {"127.0.0.1:1"}, 0);
    ADD_FAILURE() << "a session before registration";
  } catch (const ZRMException& e) {
    EXPECT_STREQ(e.what(), "call registerWithOption first");
  }
  EXPECT_FALSE(s->ioContext) << "nothing is created";

  testing::internal::CaptureStdout();
  s->registerWithOption(ZRMRegisterOption::fromAppId(""), dir);
  const std::string out = hxtest::capturedStdout();
  EXPECT_TRUE(s->registered);
  EXPECT_EQ(s->appId(), "demo");
  EXPECT_EQ(g_fn_log_stdout_level, 3);
  EXPECT_NE(out.find("ONLY FIRST VALUE ACTIVE: set fn log pre to " + dir + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("ONLY FIRST VALUE ACTIVE: DEMO app. Set fn log stdout level to 3\n"), std::string::npos);
  EXPECT_TRUE(s->loginManager && s->httpApi && s->signalManager && s->networkState && s->uiApplication &&
              s->udpTester);

  hxtest::LogCapture logs;
  const std::string other = hxtest::makeTempDir("sdwan_other") + "/";
  testing::internal::CaptureStdout();
  s->registerWithOption(ZRMRegisterOption::fromAppIdAndKey("second", "k"), other);
  const std::string again = testing::internal::GetCapturedStdout();
  EXPECT_NE(again.find("ONLY FIRST VALUE ACTIVE: set fn log pre to " + other), std::string::npos);
  EXPECT_TRUE(logs.contains("ZRMSdwan has already registered, cannot register again!"));
  EXPECT_EQ(s->appId(), "demo");
  EXPECT_EQ(s->dataDir, dir);
  std::filesystem::remove_all(other);
}

TEST_F(SdwanTest, StdoutLevelFromDebugConfiguration) {
  struct Case {
    const char* file;  // nullptr: no file
    int level;
    bool warns;
  };
  const std::vector<Case> cases = {
      {nullptr, 4, false},
      {R"({"fnlog_stdout_level": 2})", 2, false},
      {R"({"fnlog_stdout_level": 0})", 4, false},
      {R"({"fnlog_stdout_level": true})", 1, false},
      {R"({"fnlog_stdout_level": 3.9})", 3, false},
      {R"([1, 2])", 4, false},
      {R"({"fnlog_stdout_level": "5"})", 4, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file ? c.file : "no file");
    std::filesystem::remove(dir + "debugconfig.json");
    if (c.file) std::ofstream(dir + "debugconfig.json") << c.file;
    HXDebugConfig::instance().resetForTest();
    g_fn_log_stdout_level = 0;
    hxtest::LogCapture logs;
    auto s = registered(ZRMRegisterOption::fromAppId("app"), std::make_shared<FakeServiceFactory>(true, false));
    ASSERT_EQ(ZRMSdwan::sharedSDKPtr(), s) << "the registered transport is the process-wide one";
    EXPECT_EQ(g_fn_log_stdout_level, c.level);
    EXPECT_EQ(logs.contains("type must be number, but is string"), c.warns);
    EXPECT_TRUE(s->registered) << "never half registered";
    EXPECT_TRUE(s->udpTester);
    s->close();
  }
  g_fn_log_stdout_level = 0;
}

TEST_F(SdwanTest, FirstRegisteredTransportStaysPublishedUntilClosed) {
  auto first = registered(ZRMRegisterOption::fromAppId("facade"), std::make_shared<FakeServiceFactory>(true, false));
  auto screen =
      registered(ZRMRegisterOption::fromAppId("screen"), std::make_shared<FakeServiceFactory>(true, false));
  EXPECT_EQ(ZRMSdwan::sharedSDKPtr(), first);
  EXPECT_EQ(&ZRMSdwan::sharedSDK(), first.get());

  first->close();
  auto published = ZRMSdwan::sharedSDKPtr();
  ASSERT_TRUE(published);
  EXPECT_NE(published, first);
  EXPECT_NE(published, screen) << "a registered transport is never published by close";
  EXPECT_FALSE(published->registered);
  EXPECT_EQ(published->appId(), "");

  auto next = registered(ZRMRegisterOption::fromAppId("next"), std::make_shared<FakeServiceFactory>(true, false));
  EXPECT_EQ(ZRMSdwan::sharedSDKPtr(), next);
  // Closing a transport that is not the published one changes nothing.
  screen->close();
  EXPECT_EQ(ZRMSdwan::sharedSDKPtr(), next);
}

TEST_F(SdwanTest, WorkerThreadsStartTwoAtATimeAndEndOnClose) {
  auto s = registered(ZRMRegisterOption::fromAppId("app"), std::make_shared<FakeServiceFactory>(true, false));
  ASSERT_EQ(sdwanWorkers(), 0u);
  for (int round = 0; round < 2; ++round) {
    {
      std::lock_guard<std::recursive_mutex> g(s->relayLock);
      s->startRun();
    }
    ASSERT_TRUE(hxtest::waitUntil([] { return sdwanWorkers() == 2; }, 10000));
    std::multiset<std::string> names;
    for (const auto& t : threadNames())
      if (t.rfind("QorVSNSdwan_", 0) == 0) names.insert(t);
    EXPECT_EQ(names, (std::multiset<std::string>{"QorVSNSdwan_0", "QorVSNSdwan_1"}));
    // Handlers run on the workers; one that throws does not end them.
    std::promise<std::string> ran;
    boost::asio::post(*s->ioContext, [] { throw std::runtime_error("handler failed"); });
    boost::asio::post(*s->ioContext, [&ran] { ran.set_value(ZRMUtils::threadName()); });
    auto f = ran.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(f.get().rfind("QorVSNSdwan_", 0), 0u);
    EXPECT_EQ(sdwanWorkers(), 2u);

    s->close();
    EXPECT_FALSE(s->running);
    ASSERT_TRUE(hxtest::waitUntil([] { return sdwanWorkers() == 0; }, 10000));
  }
}

// ---------------------------------------------------------------------------
// Relay lists

TEST_F(SdwanTest, SessionRelayFetchOutcomes) {
  const json four = json::array({"127.0.0.51:7001", "127.0.0.52:7002", "127.0.0.53:7003", "127.0.0.54:7004"});
  struct Case {
    const char* label;
    const char* env;
    bool archived;  // a session archive exists before registration
    hxtest::ScriptedReply reply;
    List expect;
    bool continuation;
    size_t fetches;
    bool archiveWritten;
    const char* lastLine;  // the line that marks the reply as handled ("background": the background fetch's)
  };
  const std::vector<Case> cases = {
      {"200: stored, archived, continuation", "dev", false, ApiServer::envelope(200, four), four, true, 1, true,
       "get session relay success."},
      {"500 twice, prod: 8 fallbacks, background fetch", "prod", false, ApiServer::envelope(500, nullptr),
       ZRMSdwan::fallbackRelays(true), true, 3, false, "background"},
      {"500 twice, dev: 4 fallbacks", "dev", false, ApiServer::envelope(500, nullptr), ZRMSdwan::fallbackRelays(false),
       true, 3, false, "background"},
      {"867: wait for the token refresh", "prod", false, ApiServer::envelope(867, nullptr), {}, false, 1, false,
       "status 867 (token expired)"},
      {"200 with a non-array: list unchanged", "dev", false, ApiServer::envelope(200, json{{"relays", four}}), {},
       false, 1, false, "type must be array, but is object"},
      {"archived list: no fetch, continuation at once", "dev", true, ApiServer::envelope(500, nullptr),
       {"127.0.0.9:9"}, true, 0, true, nullptr},
  };
  EXPECT_EQ(ZRMSdwan::fallbackRelays(true).size(), 8u);
  EXPECT_EQ(ZRMSdwan::fallbackRelays(false).size(), 4u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ApiServer api(c.env);
    api.reply(kSessionPath, c.reply);
    // UDP relays stay out of this table (a fetched list starts a relay test).
    api.reply(kUdpPath, ApiServer::envelope(500, nullptr));
    const std::string caseDir = hxtest::makeTempDir("sdwan_case") + "/";
    if (c.archived) ZRMRelayArchive(caseDir).archiveSessionRelays({"127.0.0.9:9"});
    const std::string before = hxtest::readFile(caseDir + "SessionRelayArchive.txt");

    hxtest::LogCapture logs;
    auto factory = std::make_shared<FakeServiceFactory>(true, false);
    auto s = ZRMSdwan::createWithServiceFactory(factory, api.options(), caseDir);
    made.push_back(s);
    factory->login->loggedIn = true;
    std::atomic<int> ran{0};
    const bool atOnce = s->makeSureRelay([&ran] { ++ran; });
    EXPECT_EQ(atOnce, c.archived);
    if (c.lastLine && std::string(c.lastLine) == "background") {
      // The background fetch after the fallback failed too.
      ASSERT_TRUE(hxtest::waitUntil([&] { return logs.count("error 500", "ZRMSdwan::initSessionRelays") == 1; },
                                    20000));
    } else if (c.lastLine) {
      ASSERT_TRUE(logs.waitFor(c.lastLine, 20000));
    }
    if (c.continuation) {
      ASSERT_TRUE(hxtest::waitUntil([&] { return ran == 1; }, 20000));
    }
    ASSERT_TRUE(api.waitForRequests(c.fetches + 1, 20000)) << "session fetches and the UDP fetch: " << [&] {
      std::string paths;
      for (const auto& r : api.requests()) paths += r.raw.path + " ";
      return paths;
    }();
    EXPECT_EQ(requestsTo(api, kSessionPath), c.fetches);
    EXPECT_EQ(s->sessionRelayList(), c.expect);
    EXPECT_EQ(ran.load(), c.continuation ? 1 : 0);

    List readBack;
    ZRMRelayArchive(caseDir).unArchiveSessionRelays(readBack);
    if (c.archiveWritten) {
      EXPECT_EQ(readBack, c.expect);
    } else {
      EXPECT_EQ(hxtest::readFile(caseDir + "SessionRelayArchive.txt"), before) << "fallbacks are never archived";
    }
    ASSERT_TRUE(logs.waitFor("get udp relay error", 20000));
    s->close();
    std::filesystem::remove_all(caseDir);
  }
}

TEST_F(SdwanTest, SignallingComesUpWithSessionOrDefaultRelays) {
  List ten;
  for (int i = 0; i < 10; ++i) ten.push_back("127.0.0.7" + std::to_string(i) + ":9000");
  struct Case {
    const char* env;
    List session;
    List defaults;
    List initWith;
    bool errorLine;
  };
  const std::vector<Case> cases = {
      {"prod", {"127.0.0.1:1"}, ten, {"127.0.0.1:1"}, false},
      {"prod", {}, ten, List(ten.begin(), ten.begin() + 8), false},
      {"dev", {}, ten, {}, true},
      {"prod", {}, {}, {}, true},
  };
  for (const auto& c : cases) {
    hxtest::LogCapture logs;
    auto factory = std::make_shared<FakeServiceFactory>(true, false);
    ZRMRegisterOption o = ZRMRegisterOption::fromAppId("app");
    o.env = c.env;
    auto s = registered(o, factory);
    factory->login->loggedIn = true;
    ZRMSdwan::setDefaultRelays(c.defaults);
    {
      std::lock_guard<std::recursive_mutex> g(s->relayLock);
      s->sessionRelays = c.session;
    }
    s->getSessionRelays();
    ASSERT_EQ(factory->signal->inits().size(), 1u);
    EXPECT_EQ(factory->signal->inits()[0], c.initWith);
    EXPECT_EQ(factory->signal->registers.load(), 1);
    EXPECT_EQ(logs.contains("session relay is empty! signal register will fail!"), c.errorLine);
    // Ready signalling only registers again.
    s->getSessionRelays();
    EXPECT_EQ(factory->signal->inits().size(), 1u);
    EXPECT_EQ(factory->signal->registers.load(), 2);
    // The kicked callback asks the login manager for a new token.
    factory->signal->kickedCallback();
    EXPECT_EQ(factory->login->refreshes.load(), 1);
    s->close();
    EXPECT_EQ(factory->signal->logouts.load(), 1);
  }
}

TEST_F(SdwanTest, RefreshGateFetchesOnceEveryTwoHours) {
  hxtest::ScopedTestClock clock;
  ApiServer api("dev");
  api.reply(kSessionPath, ApiServer::envelope(200, json::array({"127.0.0.5:1"})));
  api.reply(kUdpPath, ApiServer::envelope(200, json::array({"127.0.0.6:1"})));
  auto factory = std::make_shared<FakeServiceFactory>(true, false);
  auto s = registered(api.options(), factory);
  factory->login->loggedIn = true;
  {
    std::lock_guard<std::recursive_mutex> g(s->relayLock);
    s->startRun();
  }
  hxtest::LogCapture logs;
  s->updateRelayList();
  ASSERT_TRUE(api.waitForRequests(2, 20000));
  s->updateRelayList();
  EXPECT_TRUE(logs.contains("less then 2 hour."));
  ASSERT_TRUE(logs.waitFor("get udp relay success.", 20000));
  ASSERT_TRUE(logs.waitFor("get session relay success.", 20000));
  EXPECT_EQ(api.requests().size(), 2u);

  // The timer fires at two hours and one second: it re-arms, fetches nothing.
  std::shared_ptr<ZRMTimer> firstTimer;
  {
    std::lock_guard<std::recursive_mutex> g(s->relayLock);
    firstTimer = s->relayRefreshTimer;
  }
  clock.advance(7201000);
  ASSERT_TRUE(hxtest::waitUntil(
      [&] {
        std::lock_guard<std::recursive_mutex> g(s->relayLock);
        return s->relayRefreshTimer != firstTimer;
      },
      20000));
  EXPECT_EQ(api.requests().size(), 2u);
  EXPECT_EQ(s->udpRelayList(), List{"127.0.0.6:1"});
  EXPECT_EQ(s->sessionRelayList(), List{"127.0.0.5:1"});
  waitForUdpTest(logs, *s);
}

TEST_F(SdwanTest, SelectedUdpRelaysPrecedence) {
  List ten;
  for (int i = 0; i < 10; ++i) ten.push_back("127.0.0.8" + std::to_string(i) + ":9000");
  hxtest::LogCapture logs;
  auto s = registered(ZRMRegisterOption::fromAppId("app"), std::make_shared<FakeServiceFactory>(true, false));
  // Registration without archived UDP relays put the private-network relay
  // into the empty default list.
  EXPECT_EQ(ZRMSdwan::defaultRelays(), List{ZRMSdwan::privateNetworkRelay()});
  ZRMSdwan::setDefaultRelays({});

  EXPECT_TRUE(s->selectedUdpRelays().empty());
  EXPECT_TRUE(logs.contains("empty udp relay. Created session will not work."));

  ZRMSdwan::setDefaultRelays(ten);
  EXPECT_EQ(s->selectedUdpRelays(), List(ten.begin(), ten.begin() + 8));

  const List udp = {"127.0.0.91:1", "127.0.0.92:2"};
  {
    std::lock_guard<std::recursive_mutex> g(s->relayLock);
    s->udpRelays = udp;
  }
  EXPECT_EQ(s->selectedUdpRelays(), udp);

  // Once the tester has relays of the list under test, its answer wins.
  const List tested = {"127.0.0.95:5", "127.0.0.96:6", "127.0.0.97:7"};
  {
    std::lock_guard<std::recursive_mutex> g(s->relayLock);
    s->udpRelays = {"127.0.0.91:1", "127.0.0.95:5", "127.0.0.96:6", "127.0.0.97:7"};
  }
  s->udpTester->testRelays(tested);
  const List got = s->selectedUdpRelays();
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), std::set<std::string>(tested.begin(), tested.end()));
  // A list that replaced the tested one: its relays only, never the old
  // ranking's.
  {
    std::lock_guard<std::recursive_mutex> g(s->relayLock);
    s->udpRelays = udp;
  }
  EXPECT_EQ(s->selectedUdpRelays(), udp);
  // The probe socket's thread must be done before the process ends.
  ASSERT_TRUE(hxtest::waitUntil([&] { return s->udpTester->currentTest()->finished(); }, 20000));
}

TEST_F(SdwanTest, LoginStepsOtherThanTwoAndSixCauseNoRelayActivity) {
  ApiServer api("dev");
  auto factory = std::make_shared<FakeServiceFactory>(true, true);
  hxtest::LogCapture logs;
  auto s = registered(api.options(), factory);
  // Registration with a logged-in account made sure of the relays; both
  // replies ({} from the server) are refused.
  ASSERT_TRUE(hxtest::waitUntil([&] { return logs.count("type must be array, but is object") == 2; }, 20000));
  const size_t before = api.requests().size();
  logs.clear();
  for (int step : {1, 3, 4, 5, 7}) s->onLogin(step);
  EXPECT_FALSE(logs.contains("on login, step"));
  EXPECT_FALSE(logs.contains("check relay"));
  EXPECT_EQ(api.requests().size(), before);
}

}  // namespace

namespace {

TEST(ServiceFactory, ScreenFactorySwapsOnlyTheLoginManager) {
  const std::string dir = hxtest::makeTempDir("sdwan_factory") + "/";
  ZRMRegisterOption o = ZRMRegisterOption::fromAppId("screen");
  auto screen = ZRMSdwan::createWithServiceFactory(std::make_shared<screen_sdwan_service_factory>(), o, dir);
  auto plain = ZRMSdwan::create(o, dir);
  EXPECT_TRUE(std::dynamic_pointer_cast<ScreenRecorderLoginManager>(screen->loginManager));
  EXPECT_FALSE(std::dynamic_pointer_cast<ScreenRecorderLoginManager>(plain->loginManager));
  EXPECT_TRUE(std::dynamic_pointer_cast<ZRMLoginManagerImpl>(plain->loginManager));
  for (auto* s : {screen.get(), plain.get()}) {
    EXPECT_TRUE(std::dynamic_pointer_cast<ZRMSignalManagerImpl>(s->signalManager));
    EXPECT_TRUE(s->httpApi && s->networkState && s->uiApplication && s->udpTester);
  }

  def_service_factory f;
  EXPECT_NE(f.createUdpTester(), f.createUdpTester());
  EXPECT_NE(f.createUIApplication(*plain), f.createUIApplication(*plain));
  EXPECT_NE(f.createNetworkState(*plain), f.createNetworkState(*plain));
  EXPECT_NE(f.createSignalManager(*plain), f.createSignalManager(*plain));
  screen->close();
  plain->close();
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

TEST_F(SdwanTest, SessionsStartTheWorkersAgainAfterClose) {
  auto s = registered(ZRMRegisterOption::fromAppId("app"), std::make_shared<FakeServiceFactory>(true, false));
  ASSERT_EQ(sdwanWorkers(), 0u);
  for (int round = 0; round < 2; ++round) {
    auto session = s->newTransportSession(100 + round, {"127.0.0.1:9"}, 0);
    ASSERT_TRUE(session);
    EXPECT_TRUE(session->isOpen());
    EXPECT_TRUE(s->running);
    ASSERT_TRUE(hxtest::waitUntil([] { return sdwanWorkers() == 2; }, 10000));
    // A second session of the same transport shares the two workers.
    auto other = s->newTransportSession(200 + round, {"127.0.0.1:9"}, 0);
    ASSERT_TRUE(other);
    EXPECT_EQ(sdwanWorkers(), 2u);
    other->close();
    session->close();
    s->close();
    ASSERT_TRUE(hxtest::waitUntil([] { return sdwanWorkers() == 0; }, 10000));
  }
}

TEST_F(SdwanTest, MissingUiProxyGetsADefaultForThatSessionOnly) {
  auto s = registered(ZRMRegisterOption::fromAppId("app"), std::make_shared<FakeServiceFactory>(true, false));
  s->uiApplication.reset();
  hxtest::LogCapture logs;
  auto session = s->newTransportSession(7, {"127.0.0.1:9"}, 0);
  ASSERT_TRUE(session);
  EXPECT_TRUE(logs.contains("SHOULD NOT HAPPEN: uiApp set to nullptr. Create a default one."));
  EXPECT_FALSE(s->uiApplication) << "the field stays empty";
  session->close();
}

}  // namespace
