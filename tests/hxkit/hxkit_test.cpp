#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "HXKit.h"
#include "ffmpeg_native/FFmpegVideoEncoderImpl.h"
#include "livebroadcast/livebroadcast/QorLiveRoomMgr.h"
#include "livebroadcast/livebroadcast/livemuexer.h"
#include "support/live_manager_fake.h"
#include "support/log_capture.h"
#include "support/test_paths.h"
#include "support/wait.h"
#include "zrmkit/video/ZRMVideoEngine.h"
#include "zrmkit/call/ZRMCallManager.h"
#include "zrmkit/data/ZRMDataEngine.h"
#include "zrmsdwan/ZRMSdwan.h"
#include "zrmsdwan/login/ZRMLoginManager.h"
#include "zrmsdwan/uiproxy/ZRMUIApplication.h"
#include "zrmsdwan/utils/ZRMException.h"

namespace {

// A facade that shows the transport and engines it reaches through its call
// manager.
class TestKit : public HXKit {
 public:
  using HXKit::HXKit;
  using HXKit::manager;
  using HXKit::transport;
};

class HXKitTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The registration's codec probe is done once per process; do it here so
    // no probe thread outlives a test.
    HX_listEncoders();
  }
  void SetUp() override { dir_ = hxtest::makeTempDir("hxkit") + "/"; }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string dir_;
};

std::string thrownText(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const char* text) {
    // The facade's refusals are thrown as the text itself.
    return text;
  }
  return "";
}

// Before registration the guarded operations throw and change nothing; the
// unguarded ones answer.
TEST_F(HXKitTest, GuardBeforeRegistration) {
  TestKit kit;
  const std::pair<const char*, std::function<void()>> guarded[] = {
      {"getCallManager", [&] { kit.getCallManager(); }},
      {"getLoginManager", [&] { kit.getLoginManager(); }},
      {"loginDirect", [&] { kit.loginDirect(1, "2", [](int32_t) {}); }},
  };
  for (const auto& [name, call] : guarded) {
    EXPECT_EQ(thrownText(call), HXKit::kNotRegisteredText) << name;
  }
  EXPECT_EQ(kit.appID(), "");
  EXPECT_EQ(kit.isUsingDemoAppID(), 0);
  EXPECT_EQ(kit.sdkVersion(), "0.1.0");
  EXPECT_EQ(kit.recentLogs(), "");
  EXPECT_TRUE(kit.checkAudioPlugin());
  kit.onResumeApplication();  // no effect, no throw
  ASSERT_TRUE(kit.manager());
  EXPECT_EQ(kit.manager()->callQueue(), nullptr) << "signal handlers are registered by registration";
}

// Construction wires the engines into the call manager and installs the
// built-in relay list.
TEST_F(HXKitTest, ConstructionWiresEnginesAndDefaults) {
  TestKit kit;
  auto cm = kit.manager();
  ASSERT_TRUE(cm);
  EXPECT_TRUE(cm->getAudioEngine());
  EXPECT_TRUE(cm->getDataEngine());
  EXPECT_TRUE(cm->getVideoEngine());
  EXPECT_TRUE(kit.transport());
  const auto relays = HXKit::builtInDefaultRelays();
  ASSERT_EQ(relays.size(), 7u);
  for (const auto& r : relays) EXPECT_EQ(r.substr(r.find(':')), ":19001") << r;
  EXPECT_EQ(ZRMSdwan::defaultRelays(), relays);
}

// Registration's start-up thread probes the codecs through the FFmpeg
// factories installed on the video engine.
TEST_F(HXKitTest, RegistrationProbesTheVideoCodecs) {
  ZRMVideoEngine::resetProcessStateForTest();
  TestKit kit;
  kit.registerWithOption("", "", "", dir_);
  EXPECT_TRUE(hxtest::waitUntil(
      [] { return ZRMVideoEngine::decodeSupport(1) != 0 && ZRMVideoEngine::encodeSupport(1) != 0; }, 20000))
      << "H.264 through the FFmpeg decoder and encoder";
}

TEST_F(HXKitTest, RegistrationWithEmptyAppIdIsTheDemoApp) {
  TestKit kit;
  kit.registerWithOption("", "", "", dir_);
  EXPECT_EQ(kit.appID(), "demo");
  EXPECT_EQ(kit.isUsingDemoAppID(), 1);
  EXPECT_TRUE(kit.getLoginManager());
  EXPECT_NE(kit.manager()->callQueue(), nullptr);

  // Not logged in: the manager comes back with a warning, once per call.
  hxtest::LogCapture log;
  EXPECT_EQ(kit.getCallManager(), std::static_pointer_cast<ZRMCallManagerProtocol>(kit.manager()));
  kit.getCallManager();
  EXPECT_EQ(log.count("User hasn't login. Please login first"), 2u);
}

TEST_F(HXKitTest, SecondRegistrationKeepsTheFirst) {
  TestKit kit;
  kit.registerWithOption("first-app", "k1", "dev", dir_);
  ASSERT_EQ(kit.appID(), "first-app");
  auto queue = kit.manager()->callQueue();
  hxtest::LogCapture log;
  kit.registerWithOption("second-app", "k2", "prod", dir_);
  EXPECT_EQ(kit.appID(), "first-app");
  EXPECT_EQ(kit.isUsingDemoAppID(), 0);
  EXPECT_TRUE(log.contains("ZRMSdwan has already registered, cannot register again!"));
  EXPECT_EQ(kit.manager()->callQueue(), queue) << "the call queue is kept";
}

TEST_F(HXKitTest, UIApplicationRules) {
  TestKit kit;
  auto early = std::make_shared<ZRMUIApplication>();
  kit.setUIApplication(early);
  EXPECT_EQ(kit.getUIApplication(), early);
  kit.registerWithOption("", "", "", dir_);
  auto installed = kit.getUIApplication();
  ASSERT_TRUE(installed);
  EXPECT_NE(installed, early) << "registration installs its own proxy";

  auto host = std::make_shared<ZRMUIApplication>();
  kit.setUIApplication(host);
  EXPECT_EQ(kit.getUIApplication(), host);

  hxtest::LogCapture log;
  EXPECT_EQ(thrownText([&] { kit.setUIApplication(nullptr); }), HXKit::kNullUIApplicationText);
  EXPECT_TRUE(log.contains("Cannot set uiApplication to nullptr"));
  EXPECT_EQ(kit.getUIApplication(), host) << "a refused proxy leaves the stored one";
}

TEST_F(HXKitTest, EveryLivePushRequestMakesANewManager) {
  TestKit kit;
  EXPECT_TRUE(std::dynamic_pointer_cast<LiveMuexer>(kit.getLivePushMgr())) << "the library's own live push";
  HXKit* boundTo = nullptr;
  setQorLiveMgrMaker([&boundTo](HXKit* k) {
    boundTo = k;
    return std::make_shared<hxtest::RecordingLiveRoomMgr>();
  });
  auto first = kit.getLivePushMgr();
  auto second = kit.getLivePushMgr();
  setQorLiveMgrMaker(nullptr);
  EXPECT_TRUE(std::dynamic_pointer_cast<LiveMuexer>(kit.getLivePushMgr()));
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_NE(first, second);
  EXPECT_EQ(boundTo, &kit);
  EXPECT_EQ(first.use_count(), 1) << "only the last manager stays in the facade";
  EXPECT_EQ(second.use_count(), 1);
}

TEST_F(HXKitTest, LoginDirectRefusesARidThatIsNoNumber) {
  TestKit kit;
  kit.registerWithOption("", "", "", dir_);
  for (const char* rid : {"", "12x", "99999999999999999999"}) {
    std::atomic<int> code{1};
    kit.loginDirect(5, rid, [&code](int32_t c) { code = c; });
    EXPECT_EQ(code.load(), kZRMLoginNoReply) << rid;
  }
}

// The facade's destructor releases the call manager, the transport and the
// engines (nothing else holds them).
TEST_F(HXKitTest, DestructionReleasesEverything) {
  std::weak_ptr<ZRMCallManager> cm;
  std::weak_ptr<ZRMSdwan> sdwan;
  std::weak_ptr<ZRMAudioEngine> audio;
  std::weak_ptr<ZRMDataEngine> data;
  {
    auto kit = std::make_unique<TestKit>();
    kit->registerWithOption("release-app", "", "", dir_);
    cm = kit->manager();
    sdwan = kit->transport();
    audio = kit->manager()->getAudioEngine();
    data = kit->manager()->getDataEngine();
  }
  // The transport stays published process-wide until it is closed; the
  // facade closes it, which publishes a fresh one.
  ASSERT_TRUE(hxtest::waitUntil([&] { return cm.expired() && audio.expired() && data.expired(); }, 10000));
  ASSERT_TRUE(hxtest::waitUntil([&] { return sdwan.expired(); }, 10000));
}

class Board : public ZRMAbstractWhiteboard {
 public:
  explicit Board(int32_t id) { wbid = id; }
  void receiveCommand(std::shared_ptr<ZRMWhiteboardCommand>) override {}
};

TEST_F(HXKitTest, WhiteboardRegistersThroughTheKit) {
  TestKit kit;
  auto board = std::make_shared<Board>(4);
  board->registerWhiteboard(nullptr);
  EXPECT_FALSE(board->registered);
  EXPECT_EQ(thrownText([&] { board->registerWhiteboard(&kit); }), HXKit::kNotRegisteredText);
  EXPECT_FALSE(board->registered);

  kit.registerWithOption("", "", "", dir_);
  auto engine = kit.manager()->getDataEngine();
  board->registerWhiteboard(&kit);
  EXPECT_TRUE(board->registered);
  EXPECT_EQ(board->kit, &kit);
  EXPECT_EQ(engine->whiteboardOf(4), board);

  board->unRegisterWhiteboard();
  EXPECT_FALSE(board->registered);
  EXPECT_EQ(board->kit, nullptr);
  EXPECT_EQ(engine->whiteboardOf(4), nullptr);
  board->unRegisterWhiteboard();  // twice: nothing
}

}  // namespace
