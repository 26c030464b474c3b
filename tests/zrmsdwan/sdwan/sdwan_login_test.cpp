#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/login_fixture.h"
#include "support/signal_relay.h"
#include "support/test_paths.h"
#include "support/wait.h"
#include "zrmsdwan/ZRMSdwan.h"
#include "zrmsdwan/login/ZRMAccount.h"
#include "zrmsdwan/relay/ZRMUdpTester.h"
#include "zrmsdwan/signal/ZRMSignalManager.h"
#include "zrmsdwan/utils/ZRMServerClock.h"

namespace {

using nlohmann::json;
using List = std::vector<std::string>;

// A real login at the loopback API server brings the relay lists and
// signalling up: session relays fetched and archived, signalling registered
// on the signal relay, UDP relays fetched, archived and tested.
TEST(SdwanLogin, LoginFetchesRelaysAndRegistersSignalling) {
  ZRMAccountArchive::clearRestoredForTest();
  hxtest::LoginServer server;
  hxtest::SignalRelay signalRelay;
  const List udp = {"127.0.0.1:9", "127.0.0.2:9"};
  server.api().reply("/relay/list/sessionrelay",
                     hxtest::ApiServer::envelope(200, json::array({signalRelay.address()})));
  server.api().reply("/relay/list/udprelay", hxtest::ApiServer::envelope(200, json(udp)));
  const std::string dir = hxtest::makeTempDir("sdwan_login") + "/";

  {
    hxtest::LogCapture logs;
    auto sdwan = ZRMSdwan::create(server.options(), dir);
    ASSERT_TRUE(sdwan->registered);
    EXPECT_TRUE(sdwan->sessionRelayList().empty());
    EXPECT_FALSE(sdwan->signalManager->isReady());

    hxtest::CallbackProbe done;
    sdwan->loginManager->login(1234, 77, "pa55", {}, done.cb());
    ASSERT_EQ(done.wait(), 0);

    ASSERT_TRUE(signalRelay.waitForRegistrations(1, 20000));
    EXPECT_EQ(signalRelay.registrations()[0].uid, static_cast<uint64_t>(sdwan->loginManager->uid()));
    EXPECT_TRUE(sdwan->signalManager->isReady());
    EXPECT_EQ(sdwan->sessionRelayList(), List{signalRelay.address()});
    ASSERT_TRUE(hxtest::waitUntil([&] { return sdwan->udpRelayList() == udp; }, 20000));
    ASSERT_TRUE(hxtest::waitUntil([&] { return sdwan->udpTester->currentTest() != nullptr; }, 20000))
        << "fetched UDP relays are tested";
    EXPECT_TRUE(logs.contains("on login, step:2"));
    // The login step also ran the first refresh: both lists were fetched a
    // second time.
    ASSERT_TRUE(hxtest::waitUntil(
        [&] { return logs.count("get session relay success.") == 2 && logs.count("get udp relay success.") == 2; },
        20000));

    List session, udpBack;
    ZRMRelayArchive(dir).unArchiveSessionRelays(session);
    EXPECT_EQ(session, List{signalRelay.address()});
    ASSERT_TRUE(hxtest::waitUntil(
        [&] {
          udpBack.clear();
          ZRMRelayArchive(dir).unArchiveUdpRelays(udpBack);
          return udpBack == udp;
        },
        20000));
    ASSERT_TRUE(hxtest::waitUntil([&] { return sdwan->udpTester->currentTest()->finished(); }, 20000));
    sdwan->close();
    hxtest::CallbackProbe out;
    sdwan->loginManager->logout(out.cb(), true);
    ASSERT_TRUE(out.wait().has_value());
  }
  ZRMAccountArchive::clearRestoredForTest();
  hxSetServerDelta(0);
  std::filesystem::remove_all(dir);
}

}  // namespace
