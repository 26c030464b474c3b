// The central controller's class schedule and web-tool avatar: with no
// running class the trial classroom asks for the proposed settings (code
// 1000) and its answer reaches QML as Reason_Create; a settings request that
// fails on the network is the application's toast; an avatar a tool page
// uploaded becomes the account's.
#include <gtest/gtest.h>

#include <QQmlProperty>
#include <QSignalSpy>
#include <nlohmann/json.hpp>
#include <qqml.h>

#include "qorclass/QLAppController.h"
#include "qorclass/account/QLLoginManager.h"
#include "qorclass/api/api_test_support.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "qorclass/schedule/QLClassScheduleMgr.h"
#include "qorclass/settings/QLSettings.h"
#include "qorclass/viewmodels/WebNativeProtocolViewModel.h"

namespace schedwiring {

const std::string kExistAlive = "/edu_appserver/classroom/existAliveSession";
const std::string kSetting = "/edu_appserver/classroom/findUserSetting";

class ScheduleWiring : public ::testing::Test {
 protected:
  void SetUp() override {
    apitest::freshCase();
    apitest::server().script("POST", apitest::kClientReport, apitest::ok());
    // The toasts are compared in Chinese, whatever an earlier case chose.
    QLSettings::instance()->setAutoLanguage(false);
    QLSettings::instance()->setLanguageType(0);
    QLCallMgr::destroyInstance();
    ctl_ = std::make_unique<QLAppController>(QLEnum::StartupManual);
    QLAppController::Hooks h;
    h.showToast = [this](const QString& t) { toasts_ << t; };
    ctl_->setHooks(h);
  }
  void TearDown() override {
    ctl_.reset();
    QLCallMgr::destroyInstance();
  }
  std::unique_ptr<QLAppController> ctl_;
  QStringList toasts_;
};

TEST_F(ScheduleWiring, TrialClassroomWithoutRunningClassAsksProposedSettings) {
  // QML reaches the manager through the controller's property (the type
  // registered as the application does).
  qmlRegisterUncreatableType<QLClassScheduleMgr>("QLAppController", 1, 0, "QLClassScheduleMgr", QString());
  auto* mgr = qvariant_cast<QLClassScheduleMgr*>(QQmlProperty::read(ctl_.get(), "classScheduleMgr"));
  ASSERT_NE(mgr, nullptr);
  EXPECT_EQ(mgr, ctl_->classScheduleMgr());
  EXPECT_EQ(mgr->parent(), ctl_.get());

  QSignalSpy answered(mgr, &QLClassScheduleMgr::classSettingsAndAbilityResponded);
  apitest::server().script("GET", kExistAlive, apitest::ok("false"));
  apitest::server().script(
      "POST", kSetting,
      apitest::ok(R"({"setting":{"scene":"1","music":"1","screen":"0","resolutionType":"RESOLUTION_1080P",)"
                  R"("follow":1,"noLimit":0,"duration":3600000},"permission":{"resolutionType":["RESOLUTION_480P"]}})"));
  ctl_->requestCreateTrialClassroom();
  ASSERT_TRUE(qortest::waitFor([&] { return answered.size() == 1; }));
  EXPECT_EQ(answered[0][0].toInt(), int(QLClassScheduleMgr::Reason_Create));
  auto sent = apitest::server().requestsFor(kSetting);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(apitest::bodyOf(sent[0]), (nlohmann::json{{"qkcTypeCode", 1000}}));
  EXPECT_EQ(mgr->defaultClassSettings()->optimizeType(), int(QLClassScheduleMgr::OptimizedMusic));
  EXPECT_EQ(mgr->classAbilityResolution(), QList<int>{QLClassScheduleMgr::Resolution_480p});

  // A running class creates the default classroom instead: no settings.
  apitest::server().script("GET", kExistAlive, apitest::ok("true"));
  apitest::server().script("POST", "/edu_appserver/classroom/create", apitest::reply(500, "{}"));
  ctl_->requestCreateTrialClassroom();
  ASSERT_TRUE(apitest::waitArrived("/edu_appserver/classroom/create", 1));
  EXPECT_EQ(apitest::server().countFor(kSetting), 1u);
}

TEST_F(ScheduleWiring, NetworkFailureOfSettingsIsTheApplicationToast) {
  qortest::AppReply broken;
  broken.status = 502;  // no usable reply: status 0
  apitest::server().script("POST", kSetting, broken);
  ctl_->classScheduleMgr()->requestScheduledClassConfig(QLClassScheduleMgr::Reason_Booking);
  ASSERT_TRUE(qortest::waitFor([&] { return !toasts_.isEmpty(); }));
  EXPECT_EQ(toasts_, QStringList{QString::fromUtf8("网络异常,请稍后重试")});
}

TEST_F(ScheduleWiring, ToolPageAvatarBecomesTheAccountAvatar) {
  auto login = ctl_->getLoginManager();
  QSignalSpy changed(login.get(), &QLLoginManager::avatarUrlChanged);
  emit ctl_->getWebNativeProtocolViewModel()->qrcodeAvatarUploaded("https://cdn.example/avatar/qr-7.png");
  EXPECT_EQ(login->avatarUrl(), "https://cdn.example/avatar/qr-7.png");
  EXPECT_EQ(changed.size(), 1);
}

}  // namespace schedwiring
