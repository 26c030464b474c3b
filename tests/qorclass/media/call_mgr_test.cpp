// The holder of the media library's facade: registration per environment
// with a recording facade, and once with the library's own facade against
// the loopback API and login fixtures.
#include "qorclass/mgrs/QLCallMgr.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "HXKit.h"
#include "ffmpeg_native/FFmpegVideoEncoderImpl.h"
#include "qorbasekits/cache/QLCache.h"
#include "support/login_fixture.h"
#include "support/test_paths.h"
#include "support/wait.h"
#include "zrmkit/call/ZRMCallManager.h"
#include "zrmsdwan/ZRMSdwan.h"
#include "zrmsdwan/login/ZRMAccount.h"

namespace {

// A facade without the library's engines that records what it is asked.
class RecordingKit : public HXKit {
 public:
  struct Registration {
    std::string appId, appKey, env, dataDir;
  };
  RecordingKit() : HXKit(CallManagerFactory{}) {}
  void registerWithOption(std::string appId, std::string appKey, std::string env, std::string dataDir) override {
    registrations.push_back({appId, appKey, env, dataDir});
  }
  std::shared_ptr<ZRMCallManagerProtocol> getCallManager() const override {
    ++callManagerAsked;
    return nullptr;
  }
  std::vector<Registration> registrations;
  mutable int callManagerAsked = 0;
};

// The library's own facade, showing what it owns so a test can wait until
// it is released.
class LibraryKit : public HXKit {
 public:
  using HXKit::manager;
  using HXKit::transport;
};

// The deployment values the holder reads come from this file (test-hook
// builds), written before anything reads them.
class CallMgr : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string dir = hxtest::makeTempDir("deploy");
    const std::string file = dir + "/deploy.json";
    std::ofstream(file) << R"({"hxAppId": {"dev": ")" << hxtest::ApiServer::kAppId << R"(", "prod": "prod-id"},
        "hxAppKey": {"dev": ")" << hxtest::ApiServer::kAppKey << R"(", "prod": "prod-key"}})";
    qputenv("QORLEN_DEPLOY_FILE", QByteArray::fromStdString(file));
  }
  void SetUp() override { oldEnv_ = QLCache::appEnv; }
  void TearDown() override {
    QLCallMgr::destroyInstance();
    QLCallMgr::setKitFactory(nullptr);
    QLCallMgr::setSessionIdSource(nullptr);
    QLCache::appEnv = oldEnv_;
  }
  RecordingKit* installRecordingKit() {
    QLCallMgr::destroyInstance();
    RecordingKit* kit = nullptr;
    QLCallMgr::setKitFactory([&kit] {
      auto k = std::make_unique<RecordingKit>();
      kit = k.get();
      return std::unique_ptr<HXKit>(std::move(k));
    });
    QLCallMgr::instance();
    return kit;
  }
  QString oldEnv_;
};

TEST_F(CallMgr, RegistersWithTheEnvironmentsCredentialsAndFolder) {
  struct Case {
    const char* appEnv;
    const char* dataDir;
    const char* env;
    const char* folder;
    std::string appId;
  };
  const Case cases[] = {
      {"prod", "/data", "prod", "/data/", "prod-id"},
      {"dev", "/data", "dev", "/data/dev_/", hxtest::ApiServer::kAppId},
      {"test", "/data", "dev", "/data/dev_/", hxtest::ApiServer::kAppId},
      {"dev", "", "dev", "dev_/", hxtest::ApiServer::kAppId},
      {"prod", "", "prod", "", "prod-id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.appEnv) + " " + c.dataDir);
    RecordingKit* kit = installRecordingKit();
    ASSERT_NE(kit, nullptr);
    ASSERT_EQ(QLCallMgr::instance()->kit(), kit);
    QLCache::appEnv = c.appEnv;
    QLCallMgr::instance()->registerWithOption(c.dataDir);
    ASSERT_EQ(kit->registrations.size(), 1u);
    EXPECT_EQ(kit->registrations[0].env, c.env);
    EXPECT_EQ(kit->registrations[0].dataDir, c.folder);
    EXPECT_EQ(kit->registrations[0].appId, c.appId);
    const std::string key = std::string(c.env) == "prod" ? "prod-key" : hxtest::ApiServer::kAppKey;
    EXPECT_EQ(kit->registrations[0].appKey, key);
    EXPECT_EQ(QLCallMgr::appKey().toStdString(), key);
  }
}

TEST_F(CallMgr, JoinNeedsASessionAndACallManager) {
  RecordingKit* kit = installRecordingKit();
  // No session source, and a source without a session: -1, the kit untouched.
  EXPECT_EQ(QLCallMgr::instance()->joinMultiparty(), -1);
  QLCallMgr::setSessionIdSource([] { return int64_t{-1}; });
  EXPECT_EQ(QLCallMgr::instance()->joinMultiparty(), -1);
  EXPECT_EQ(kit->callManagerAsked, 0);
  // A session but no call manager (not logged in): nothing is sent.
  QLCallMgr::setSessionIdSource([] { return int64_t{4711}; });
  EXPECT_EQ(QLCallMgr::instance()->joinMultiparty(), 0);
  EXPECT_EQ(kit->callManagerAsked, 1);
  QLCallMgr::instance()->hangup();
  EXPECT_EQ(kit->callManagerAsked, 2);
}

TEST_F(CallMgr, LibraryFacadeRegistersAndLogsInUnderTheDevFolder) {
  HX_listEncoders();  // the codec probe once, before registration starts it
  ZRMAccountArchive::clearRestoredForTest();
  hxtest::LoginServer server;  // the "dev" API server while it lives
  const std::string dataDir = hxtest::makeTempDir("sdkdata");
  QLCache::appEnv = "dev";
  std::weak_ptr<ZRMSdwan> transport;
  std::weak_ptr<ZRMCallManager> manager;
  QLCallMgr::setKitFactory([&] {
    auto kit = std::make_unique<LibraryKit>();
    transport = kit->transport();
    manager = kit->manager();
    return std::unique_ptr<HXKit>(std::move(kit));
  });
  {
    QLCallMgr* mgr = QLCallMgr::instance();
    // Before registration the library refuses a call manager; the holder
    // gives nothing then.
    QLCallMgr::setSessionIdSource([] { return int64_t{9}; });
    EXPECT_EQ(mgr->joinMultiparty(), 0);
    mgr->registerWithOption(QString::fromStdString(dataDir));
    EXPECT_EQ(mgr->kit()->appID(), hxtest::ApiServer::kAppId);
    hxtest::CallbackProbe done;
    mgr->kit()->getLoginManager()->login(880055, 77, "pa55", {}, done.cb());
    EXPECT_EQ(done.wait(20000), 0);
    const std::string archive = dataDir + "/dev_/" + ZRMAccountArchive::kFileName;
    EXPECT_TRUE(std::filesystem::exists(archive)) << archive;
    EXPECT_FALSE(std::filesystem::exists(dataDir + "/" + ZRMAccountArchive::kFileName));
  }
  QLCallMgr::destroyInstance();
  // The library winds its threads down after the facade is gone; the API
  // server they talk to must outlive them.
  EXPECT_TRUE(hxtest::waitUntil([&] { return manager.expired() && transport.expired(); }, 20000));
  ZRMAccountArchive::clearRestoredForTest();
  std::filesystem::remove_all(dataDir);
}

}  // namespace
