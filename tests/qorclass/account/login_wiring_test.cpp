// The central controller's login manager: registered with the library's
// login manager, the kicked statuses and the log upload's requests reach it,
// and its logout waits for the last log upload (3000 ms on the timer seam).
#include <gtest/gtest.h>

#include <QDateTime>
#include <deque>
#include <nlohmann/json.hpp>
#include <thread>

#include "qorclass/QLAppController.h"
#include "qorclass/account/QLLoginManager.h"
#include "qorclass/account/login_test_support.h"
#include "qorclass/api/api_test_support.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "qorclass/utils/QLAppServices.h"
#include "qorclass/utils/QLTimers.h"

using apitest::server;
using nlohmann::json;

namespace {

class LoginWiring : public ::testing::Test {
 protected:
  void SetUp() override {
    apitest::freshCase();
    server().script("POST", apitest::kClientReport, apitest::ok());
    QLTimers::setScheduler([this](int ms, QObject*, QLTimers::Task task) { timers_.push_back({ms, std::move(task)}); });
    QLCallMgr::destroyInstance();
    auto sdk = sdk_;
    QLCallMgr::setKitFactory([sdk] {
      auto kit = std::make_unique<logintest::RecordingKit>();
      kit->sdk = sdk;
      return std::unique_ptr<HXKit>(std::move(kit));
    });
    ctl_ = std::make_unique<QLAppController>(QLEnum::StartupManual);
    login_ = ctl_->getLoginManager();
    sig_ = std::make_unique<logintest::Signals>(login_.get());
  }
  void TearDown() override {
    sig_.reset();
    login_.reset();
    ctl_.reset();
    QLTimers::setScheduler(nullptr);
    QLCallMgr::destroyInstance();
    QLCallMgr::setKitFactory(nullptr);
  }
  std::shared_ptr<logintest::RecordingSdkLogin> sdk_ = std::make_shared<logintest::RecordingSdkLogin>();
  std::unique_ptr<QLAppController> ctl_;
  std::shared_ptr<QLLoginManager> login_;
  std::unique_ptr<logintest::Signals> sig_;
  std::deque<std::pair<int, QLTimers::Task>> timers_;
};

TEST_F(LoginWiring, ListenerKickedStatusesAndLogUploadRequests) {
  ASSERT_TRUE(login_);
  EXPECT_EQ(sdk_->delegateCount(), 1u);
  // The library's notices reach the controller's manager.
  sdk_->fire([](ZRMLoginManagerDelegate& d) { d.onLogin(7); });
  ASSERT_TRUE(qortest::waitFor([&] { return sig_->resped.size() == 1; }));

  // 871 with its message: the manager's kick with the parsed values.
  QLAccount::writeLoginRecord({{"uid", "5"}});
  ctl_->handleServerKicked(871, json{{"responseHeader", {{"status", 871}, {"msg", "ip:1.2.3.4,deviceName:PC-9,kickTime:1700000000000"}}}});
  ASSERT_EQ(sig_->kicked.size(), 1u);
  EXPECT_EQ(sig_->kicked[0].value(0), "1.2.3.4");
  EXPECT_EQ(sig_->kicked[0].value(1), "PC-9");
  EXPECT_EQ(sig_->kicked[0].value(2), QDateTime::fromSecsSinceEpoch(1700000000).toString("yyyy-MM-dd hh:mm:ss"));
  EXPECT_EQ(sdk_->logouts(), std::vector<bool>{true});

  // 867 logs the library out only when it is signed in.
  ctl_->handleServerKicked(867, json::object());
  EXPECT_EQ(sdk_->logouts().size(), 1u);
  sdk_->setAccount(5, "t", true);
  ctl_->handleServerKicked(867, json::object());
  EXPECT_EQ(sdk_->logouts().size(), 2u);

  // The log upload's view, from a thread of its own.
  auto services = QLAppServices::get();
  ASSERT_TRUE(services);
  EXPECT_EQ(services->loginResult(), static_cast<int>(login_->loginResult()));
  std::thread([services] { services->refreshSdkToken(); }).join();
  ASSERT_TRUE(qortest::waitFor([&] { return sdk_->refreshes() == 1; }));
  EXPECT_EQ(login_->loginType(), QLLoginManager::LoginAuto);
}

TEST_F(LoginWiring, LogoutWaitsForTheLastLogUpload) {
  sdk_->answerLogouts = true;
  login_->logout(false);
  EXPECT_EQ(sig_->aboutToLogout, 1);
  ASSERT_EQ(timers_.size(), 1u);
  EXPECT_EQ(timers_.front().first, 500);
  auto tick = [this] {
    auto task = std::move(timers_.front().second);
    timers_.pop_front();
    task();
  };
  tick();
  EXPECT_TRUE(sdk_->logouts().empty());
  // The custom upload answered: the next tick logs out.
  ctl_->handleUploadResponse(200);
  tick();
  EXPECT_EQ(sdk_->logouts(), std::vector<bool>{true});
  ASSERT_TRUE(qortest::waitFor([&] { return sig_->logouted == 1; }));
  // The logout's success clears the flag for the next logout.
  EXPECT_FALSE(ctl_->logoutMayProceed());
}

}  // namespace
