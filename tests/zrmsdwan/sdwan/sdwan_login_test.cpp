#include <gtest/gtest.h>

#include <algorithm>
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
#include "zrmsdwan/signal/ZRMSignalPacket.h"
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

// Lists fetched at sign-in replace the archived ones in the running
// transport: signalling started on the archived relay moves to the fetched
// one and registers there, and a call's media relays come from the fetched
// UDP list only, although the archived list was tested first.
TEST(SdwanLogin, FetchedListsReplaceArchivedOnesWithoutRestart) {
  ZRMAccountArchive::clearRestoredForTest();
  hxtest::LoginServer server;
  hxtest::SignalRelay oldRelay;
  hxtest::SignalRelay newRelay(2);
  const List oldUdp = {"127.0.0.3:9", "127.0.0.4:9"};
  const List newUdp = {"127.0.0.5:9", "127.0.0.6:9"};
  const std::string dir = hxtest::makeTempDir("sdwan_relay_swap") + "/";
  ZRMRelayArchive(dir).archiveSessionRelays({oldRelay.address()});
  ZRMRelayArchive(dir).archiveUdpRelays(oldUdp);
  server.api().reply("/relay/list/sessionrelay",
                     hxtest::ApiServer::envelope(200, json::array({newRelay.address()})));
  server.api().reply("/relay/list/udprelay", hxtest::ApiServer::envelope(200, json(newUdp)));

  {
    hxtest::LogCapture logs;
    auto sdwan = ZRMSdwan::create(server.options(), dir);
    ASSERT_TRUE(sdwan->registered);
    EXPECT_EQ(sdwan->sessionRelayList(), List{oldRelay.address()});

    hxtest::CallbackProbe done;
    sdwan->loginManager->login(1234, 77, "pa55", {}, done.cb());
    ASSERT_EQ(done.wait(), 0);

    ASSERT_TRUE(newRelay.waitForRegistrations(1, 20000)) << "signalling stayed on the archived relay";
    EXPECT_TRUE(logs.contains("signalling moves to the new list"));
    EXPECT_EQ(sdwan->sessionRelayList(), List{newRelay.address()});

    // Signals of the running channel go to the new relay only.
    const size_t oldSignals = oldRelay.signals().size();
    ZRMSignalPacket packet;
    packet.category = 1;
    packet.code = 7;
    packet.toUid = 99;
    packet.signalId = "swap-check";
    ASSERT_TRUE(sdwan->signalManager->sendSignal(packet));
    ASSERT_TRUE(newRelay.waitForSignals(1, 20000));
    ASSERT_TRUE(sdwan->signalManager->waitForPendingSends(5000));
    EXPECT_EQ(oldRelay.signals().size(), oldSignals);

    ASSERT_TRUE(hxtest::waitUntil([&] { return sdwan->udpRelayList() == newUdp; }, 20000));
    const List chosen = sdwan->selectedUdpRelays();
    ASSERT_FALSE(chosen.empty());
    for (const auto& r : chosen) {
      EXPECT_NE(std::find(newUdp.begin(), newUdp.end(), r), newUdp.end()) << r << " is not in the fetched list";
    }
    ASSERT_TRUE(hxtest::waitUntil(
        [&] {
          auto t = sdwan->udpTester->currentTest();
          return t && t->addresses() == newUdp;
        },
        20000))
        << "the fetched UDP list is tested although the archived one was tested a moment before";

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
