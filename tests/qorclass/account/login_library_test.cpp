// The login manager with the real media library: an SMS-code login at the
// loopback application server signs the library in at its loopback login
// server (the server clock's offset follows), a new manager of a new facade
// logs in from the library's archive, and a kick that reaches the library
// through its signal relay ends in `kicked` with the login record gone.
// The library calls the listener on its own threads.
// First: the relay has a member named like Qt's "signals" keyword.
#include "support/signal_relay.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <nlohmann/json.hpp>

#include "HXKit.h"
#include "qorclass/account/QLLoginManager.h"
#include "qorclass/account/login_test_support.h"
#include "qorclass/api/api_test_support.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "support/login_fixture.h"
#include "ffmpeg_native/FFmpegVideoEncoderImpl.h"
#include "zrmkit/call/ZRMCallManager.h"
#include "zrmsdwan/ZRMSdwan.h"
#include "zrmsdwan/login/ZRMAccount.h"

using apitest::server;
using logintest::Resped;
using nlohmann::json;
using LM = QLLoginManager;

namespace {

class LibraryKit : public HXKit {
 public:
  using HXKit::manager;
  using HXKit::transport;
};

// One facade of the library, registered in the client's data folder, and a
// login manager listening to it.
struct Client {
  std::weak_ptr<ZRMSdwan> transport;
  std::weak_ptr<ZRMCallManager> manager;
  std::shared_ptr<LM> login;
  std::unique_ptr<logintest::Signals> sig;

  void start(const std::shared_ptr<QLHttpApi>& api) {
    QLCallMgr::setKitFactory([this] {
      auto kit = std::make_unique<LibraryKit>();
      transport = kit->transport();
      manager = kit->manager();
      return std::unique_ptr<HXKit>(std::move(kit));
    });
    HXKit* kit = QLCallMgr::instance()->kit();
    kit->registerWithOption(hxtest::ApiServer::kAppId, hxtest::ApiServer::kAppKey, "dev",
                            QLCallMgr::sdkDataFolder(QLCache::appDataPath, QLCache::appEnv).toStdString());
    login = LM::makeShared(api);
    login->setKit(kit);
    sig = std::make_unique<logintest::Signals>(login.get());
    kit->getLoginManager()->addDelegate(login);
  }
  // The facade goes; the library winds its threads down after it.
  bool stop() {
    sig.reset();
    login.reset();
    QLCallMgr::destroyInstance();
    QLCallMgr::setKitFactory(nullptr);
    return qortest::waitFor([&] { return manager.expired() && transport.expired(); }, 30000);
  }
};

TEST(LoginLibrary, CodeLoginArchiveLoginAndKickThroughTheSignalRelay) {
  HX_listEncoders();  // the codec probe once, before registration starts it
  apitest::freshCase();
  ZRMAccountArchive::clearRestoredForTest();
  server().script("POST", apitest::kClientReport, apitest::ok());
  server().scriptLogins();
  auto api = std::make_shared<QLHttpApi>();
  {
    hxtest::LoginServer loginServer;  // the library's "dev" API server while it lives
    hxtest::SignalRelay signalRelay;
    loginServer.api().reply("/relay/list/sessionrelay",
                            hxtest::ApiServer::envelope(200, json::array({signalRelay.address()})));
    loginServer.api().reply("/relay/list/udprelay", hxtest::ApiServer::envelope(200, json::array()));
    // The server's clock runs an hour ahead.
    loginServer.skewMs = 3600000;

    Client first;
    first.start(api);
    first.login->login("13800000000", "86", "zh", "123456");
    ASSERT_TRUE(qortest::waitFor([&] { return first.login->loginResult() == LM::ManualLoginSuccess; }, 30000));
    EXPECT_EQ(first.sig->resped, (std::vector<Resped>{{LM::LoginPhoneVerifyCode, LM::ManualLoginSuccess, 200}}));
    EXPECT_EQ(QLAccount::instance()->uid(), 880055);
    EXPECT_FALSE(QLAccount::instance()->token().empty());
    EXPECT_LT(hxServerDelta(), -3000000);
    EXPECT_TRUE(QFile::exists(LM::sdkAccountArchivePath()));
    EXPECT_TRUE(QLCache::checkFileValid("login.json"));
    ASSERT_TRUE(first.stop());

    // A new start: the record and the archive make it automatic.
    ZRMAccountArchive::clearRestoredForTest();
    Client second;
    second.start(api);
    EXPECT_EQ(second.login->loginType(), LM::LoginAuto);
    ASSERT_TRUE(qortest::waitFor([&] { return second.login->loginResult() == LM::AutoLoginSuccess; }, 30000));
    EXPECT_EQ(second.sig->resped, (std::vector<Resped>{{0, LM::AutoLoginSuccess, 200}}));
    EXPECT_EQ(second.sig->tokenRefreshed, 1);
    ASSERT_TRUE(signalRelay.waitForRegistrations(1, 30000));

    // Another device signs in: the relay answers the next register with
    // another rid, the library refreshes and the server says 871.
    loginServer.override("/AccountMgr/app/refreshToken",
                         hxtest::ApiServer::envelope(871, json{{"ip", "10.1.1.1"}, {"kickTime", 1700000000000},
                                                               {"deviceName", "PC-2"}}));
    hxtest::SignalRelay::RegisterReply kick;
    kick.payload = R"({"rid":"1"})";
    signalRelay.setRegisterReply(kick);
    HXKit* kit = QLCallMgr::instance()->kit();
    // Channel rebuilds closer than a second apart are skipped: ask again
    // until one registers (bounded).
    for (int i = 0; i < 600 && second.login->isKicked() == false; ++i) {
      kit->onResumeApplication();
      qortest::waitFor([&] { return second.login->isKicked(); }, 100);
    }
    ASSERT_TRUE(qortest::waitFor([&] { return second.sig->logouted == 1; }, 30000));
    EXPECT_TRUE(second.login->isKicked());
    ASSERT_EQ(second.sig->kicked.size(), 1u);
    EXPECT_EQ(second.sig->kicked[0], (QStringList{"", "", ""}));  // a library kick carries no details
    EXPECT_EQ(second.login->loginResult(), LM::AutoLoginFailed);
    EXPECT_FALSE(QLCache::checkFileValid("login.json"));
    EXPECT_EQ(QLAccount::instance()->uid(), 0);
    ASSERT_TRUE(second.stop());
  }
  api->stop();
  ZRMAccountArchive::clearRestoredForTest();
  hxSetServerDelta(0);
}

}  // namespace
