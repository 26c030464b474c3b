// The central controller's join flow against the loopback application
// server: which request each input sends, the server's refusals, the
// plan-class retries on the timer seam, the session filled from the reply,
// device preparation, the kicked statuses and the logout predicate.
#include "qorclass/QLAppController.h"
#include "qorclass/classmanagecontrol/QLClassConnectionState.h"
#include "qorclass/classmanagecontrol/QLClassManCtlController.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QThread>
#include <QUrlQuery>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>

#include "HXKit.h"
#include "qorclass/api/api_test_support.h"
#include "qorclass/classmanagecontrol/QLClassroomSession.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "qorclass/utils/QLSafeUrl.h"
#include "qorclass/utils/QLTimers.h"
#include "qorclass/utils/QLUrlProtocolController.h"
#include "support/qt/client_log.h"

using apitest::server;
using nlohmann::json;

namespace {

// A facade without the library's engines and without a call manager.
class BareKit : public HXKit {
 public:
  BareKit() : HXKit(CallManagerFactory{}) {}
  std::shared_ptr<ZRMCallManagerProtocol> getCallManager() const override { return nullptr; }
};

// A facade without a call manager whose device worker waits at the call
// manager until the test opens the gate (the GUI thread never waits).
class GatedKit : public HXKit {
 public:
  struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false, open = false;
  };
  explicit GatedKit(std::shared_ptr<Gate> gate) : HXKit(CallManagerFactory{}), gate_(std::move(gate)) {}
  std::shared_ptr<ZRMCallManagerProtocol> getCallManager() const override {
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
      std::unique_lock<std::mutex> lock(gate_->mutex);
      gate_->entered = true;
      gate_->cv.notify_all();
      gate_->cv.wait_for(lock, std::chrono::seconds(30), [&] { return gate_->open; });
    }
    return nullptr;
  }

 private:
  std::shared_ptr<Gate> gate_;
};

const std::string kJoinByNum = "/edu_appserver/classroom/joinByNum";
const std::string kJoinUrl = "/edu_appserver/classroom/joinUrl";
const std::string kPlan = "/edu_appserver/classroom/joinPlanClass";
const std::string kCreate = "/edu_appserver/classroom/create";

struct Kick {
  QString param, ip, device;
  qint64 time = -1;
};

class JoinFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    apitest::freshCase();
    QLCallMgr::destroyInstance();
    QLCallMgr::setKitFactory([] { return std::unique_ptr<HXKit>(new BareKit()); });
    server().script("POST", apitest::kClientReport, apitest::ok());
    QLTimers::setScheduler([this](int ms, QObject*, QLTimers::Task task) { timers_.push_back({ms, std::move(task)}); });
    makeController(QLEnum::StartupManual);
  }
  void TearDown() override {
    ctl_.reset();
    QLTimers::setScheduler(nullptr);
    QLCallMgr::destroyInstance();
    QLCallMgr::setKitFactory(nullptr);
  }
  void makeController(int startupType) {
    ctl_.reset();
    ctl_ = std::make_unique<QLAppController>(startupType);
    QLAppController::Hooks h;
    h.joinClass = [this] { ++joinClassCalls_; };
    h.setVideoOutputConfig = [this](const QString& r, int b, const QString& d) { video_ = {r, b, d}; };
    h.sdkLogout = [this] { ++sdkLogouts_; };
    h.kickOut = [this](const QString& p, const QString& ip, const QString& dev, qint64 t) { kicks_.push_back({p, ip, dev, t}); };
    h.showToast = [this](const QString& t) { toasts_ << t; };
    h.requestQuitWhenStartupCalled = [this](int r, const QString& t) { quits_.push_back({r, t}); };
    h.quitApp = [this] { ++appQuits_; };
    ctl_->setHooks(h);
    QObject::connect(ctl_.get(), &QLAppController::joinTrialClassResult, [this](int s) { trialResults_.push_back(s); });
    QObject::connect(ctl_.get(), &QLAppController::joinClassFlowResult,
                     [this](int r, const QString& m) { results_.push_back({r, m}); });
  }
  bool waitIdle() {
    return qortest::waitFor([&] { return !ctl_->isJoining() && ctl_->joiningClassFlowStatus() == QLEnum::JoiningIdle; });
  }
  std::unique_ptr<QLAppController> ctl_;
  std::deque<std::pair<int, QLTimers::Task>> timers_;
  int joinClassCalls_ = 0, sdkLogouts_ = 0, appQuits_ = 0;
  std::tuple<QString, int, QString> video_{"unset", -2, "unset"};
  std::vector<Kick> kicks_;
  QStringList toasts_;
  std::vector<std::pair<int, QString>> quits_;
  std::vector<int> trialResults_;
  std::vector<std::pair<int, QString>> results_;
};

TEST_F(JoinFlow, InputsChooseTheRequest) {
  server().script("POST", kJoinByNum, apitest::reply(200, apitest::envelope(709)));
  server().script("GET", kJoinUrl, apitest::reply(200, apitest::envelope(2006)));
  struct Case {
    const char* input;
    std::string path;  // "" when nothing may be sent
    std::string query;
  };
  const Case cases[] = {
      {"123456", kJoinByNum, "classroomNum=123456"},
      {"ab 12", kJoinUrl, "joinCode=ab%2012"},
      {"12-34", "", ""},
      {"", "", ""},
      {"99999999999999999999", "", ""},  // no 64-bit number
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    server().reset();
    server().script("POST", kJoinByNum, apitest::reply(200, apitest::envelope(709)));
    server().script("GET", kJoinUrl, apitest::reply(200, apitest::envelope(2006)));
    server().script("POST", apitest::kClientReport, apitest::ok());
    ctl_->requestJoinClassByNum(c.input);
    if (c.path.empty()) {
      EXPECT_FALSE(ctl_->isJoining());
      qortest::drainEvents();
      EXPECT_EQ(server().countFor(kJoinByNum) + server().countFor(kJoinUrl), 0u);
      continue;
    }
    EXPECT_TRUE(ctl_->isJoining());
    // Busy: a second call sends nothing.
    ctl_->requestJoinClassByNum(c.input);
    ASSERT_TRUE(waitIdle());
    const auto got = server().requestsFor(c.path);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].query, c.query);
  }
  EXPECT_EQ(toasts_, QStringList{QLAppController::tr("教室已关闭")});
  ASSERT_EQ(results_.size(), 2u);
  EXPECT_EQ(results_[0].first, QLEnum::JoiningRetUnknow);
  EXPECT_EQ(results_[0].second, "joining class flow failed: classroom joinByNum api back failed");
  EXPECT_EQ(ctl_->joiningClassFlowError(), 2006);
  EXPECT_EQ(trialResults_, std::vector<int>{709});  // the join code gives none
}

TEST_F(JoinFlow, PlanClass927RetriesTwiceThenFailsAndTheNextJoinCountsAgain) {
  server().script("POST", kPlan, apitest::reply(200, apitest::envelope(927)));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const size_t before = server().countFor(kPlan);
    ctl_->requestJoinPlanClass("77");
    for (int i = 1; i <= 2; ++i) {
      ASSERT_TRUE(qortest::waitFor([&] { return !timers_.empty(); }));
      EXPECT_EQ(timers_.front().first, 2500);
      auto task = std::move(timers_.front().second);
      timers_.pop_front();
      EXPECT_EQ(server().countFor(kPlan), before + i);
      task();
    }
    ASSERT_TRUE(qortest::waitFor([&] { return trialResults_.size() == static_cast<size_t>(round + 1); }));
    EXPECT_EQ(server().countFor(kPlan), before + 3);
    EXPECT_EQ(trialResults_.back(), 927);
    EXPECT_EQ(ctl_->joiningClassFlowError(), 927);
    EXPECT_TRUE(timers_.empty());
    EXPECT_EQ(apitest::bodyOf(server().requestsFor(kPlan).back()), json({{"classroomNum", 77}}));
  }
}

TEST_F(JoinFlow, RefusalsStoreWhatTheServerNamed) {
  constexpr qint64 ms = 1767225600000;  // any instant
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::function<void(QLClassroomSession&)> check;
  };
  const Case cases[] = {
      {"717 opening time", R"({"responseHeader":{"status":717,"msg":")" + std::to_string(ms) + R"("}})", 717,
       [](QLClassroomSession& s) {
         EXPECT_EQ(s.extraParam("classBeginTime").toString(),
                   QDateTime::fromMSecsSinceEpoch(ms).toString("yyyy-MM-dd hh:mm:ss"));
       }},
      {"717 text that is no number", R"({"responseHeader":{"status":717,"msg":"soon"}})", 717,
       [](QLClassroomSession& s) { EXPECT_FALSE(s.extraParam("classBeginTime").isValid()); }},
      {"974 target session", R"({"responseHeader":{"status":974},"response":{"value":"9007199254740993"}})", 974,
       [](QLClassroomSession& s) { EXPECT_EQ(s.targetSessionId(), 9007199254740993); }},
      {"974 value of the wrong type", R"({"responseHeader":{"status":974},"response":{"value":12}})", 974,
       [](QLClassroomSession& s) { EXPECT_EQ(s.targetSessionId(), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server().script("POST", kJoinByNum, apitest::reply(200, c.body));
    ctl_->getClassroomSession()->reset();
    ctl_->requestJoinClassByNum("5");
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(ctl_->joiningClassFlowError(), c.status);
    c.check(*ctl_->getClassroomSession());
  }
  EXPECT_EQ(trialResults_, (std::vector<int>{717, 717, 974, 974}));
  EXPECT_EQ(joinClassCalls_, 0);
}

TEST_F(JoinFlow, ThirdAccountStartQuitsWithTheOpeningTime) {
  makeController(QLEnum::StartupCalledThirdAccount);
  server().script("POST", kPlan, apitest::reply(200, R"({"responseHeader":{"status":717,"msg":"1767225600000"}})"));
  ctl_->requestJoinPlanClass("5");
  ASSERT_TRUE(qortest::waitFor([&] { return trialResults_.size() == 1; }));
  ASSERT_EQ(quits_.size(), 1u);
  EXPECT_EQ(quits_[0].first, 717);
  EXPECT_TRUE(quits_[0].second.contains(QDateTime::fromMSecsSinceEpoch(1767225600000).toString("yyyy-MM-dd hh:mm:ss")));
}

TEST_F(JoinFlow, SessionFilledFromTheReply) {
  struct Case {
    const char* name;
    const char* response;
    std::function<void(QLClassroomSession&, const std::tuple<QString, int, QString>&)> check;
  };
  const Case cases[] = {
      {"defaults", R"({"sessionId":5,"lessonId":"L1"})",
       [](QLClassroomSession& s, const auto& video) {
         EXPECT_EQ(s.sessionId(), 5);
         EXPECT_EQ(s.lessonId(), "L1");
         EXPECT_EQ(s.shareBitrate(), 1000);
         EXPECT_EQ(s.maxBoardVideoNum(), 0);
         EXPECT_FALSE(s.hasAudit());
         EXPECT_EQ(std::get<1>(video), -1);
         EXPECT_EQ(std::get<0>(video), "");
         EXPECT_TRUE(s.isTrialClassroom());
       }},
      {"sessionId as text stops the filling", R"({"sessionId":"5","lessonId":"L1","shareBitrate":1})",
       [](QLClassroomSession& s, const auto&) {
         EXPECT_EQ(s.sessionId(), -1);
         EXPECT_EQ(s.lessonId(), "");
         EXPECT_EQ(s.shareBitrate(), 0);  // the reset value
       }},
      {"a later wrong type keeps the earlier keys", R"({"sessionId":5,"teacher":7,"lessonId":"L","shareBitrate":"x"})",
       [](QLClassroomSession& s, const auto&) {
         EXPECT_EQ(s.sessionId(), 5);
         EXPECT_EQ(s.teacherUid(), 7);
         EXPECT_EQ(s.lessonId(), "L");
         EXPECT_EQ(s.shareBitrate(), 0);
       }},
      {"tools filter",
       R"({"tools":[{"type":"cd","wids":[1,2]},{"type":"rp","wids":[]},{"type":"mq","wids":[3]},{"type":"zz","wids":[4]},5]})",
       [](QLClassroomSession& s, const auto&) {
         EXPECT_EQ(s.getGadgetRecoverCount(QLEnum::TT_COUTDOWN), 2);
         EXPECT_EQ(s.getGadgetRecoverCount(QLEnum::TT_RESPONDER), 0);
         EXPECT_EQ(s.getGadgetRecoverCount(QLEnum::TT_MULTICHOICE), 1);
         EXPECT_EQ(s.getGadgetRecoverWid(QLEnum::TT_COUTDOWN), 2);
       }},
      {"video settings and the rest", R"({"resolutionType":"RESOLUTION_720P","bitrate":900,"decodeMode":"hw","screenNumber":4,"shareBitrate":1500,"joinUrl":"https://j","showAudit":true,"audit":true,"sessionType":3,"auditMembers":[1]})",
       [](QLClassroomSession& s, const auto& video) {
         EXPECT_EQ(video, std::make_tuple(QString("RESOLUTION_720P"), 900, QString("hw")));
         EXPECT_EQ(s.maxBoardVideoNum(), 4);
         EXPECT_EQ(s.shareBitrate(), 1500);
         EXPECT_EQ(s.classroomUrl(), "https://j");
         EXPECT_TRUE(s.hasAudit());
         EXPECT_TRUE(s.auditSwitch());
         EXPECT_EQ(s.classroomType(), 3);
         ASSERT_TRUE(s.pendingAuditMembersData());
         EXPECT_EQ(*s.pendingAuditMembersData(), json::array({1}));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server().script("POST", kJoinByNum, apitest::ok(c.response));
    const int before = joinClassCalls_;
    ctl_->requestJoinClassByNum("5");
    ASSERT_TRUE(qortest::waitFor([&] { return joinClassCalls_ == before + 1; }));
    c.check(*ctl_->getClassroomSession(), video_);
    // The class control would go on from here; end the attempt for the next case.
    ctl_->finishJoinClassFlow(QLEnum::JoiningRetOk, QString(), QLEnum::JoiningErrorNoError);
  }
}

TEST_F(JoinFlow, ClassroomWithSettingsSendsItsResolutionText) {
  server().script("POST", kCreate, apitest::reply(200, apitest::envelope(500)));
  for (const auto& [type, text] : std::vector<std::pair<int, std::string>>{
           {0, "RESOLUTION_480P"}, {1, "RESOLUTION_720P"}, {2, "RESOLUTION_1080P"}, {5, "RESOLUTION_1080P"}}) {
    SCOPED_TRACE(type);
    const size_t before = server().countFor(kCreate);
    ctl_->requestCreateTrialClassroom(0, 1, 2, type, 7, "T", true);
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(server().countFor(kCreate), before + 1);
    EXPECT_EQ(apitest::bodyOf(server().requestsFor(kCreate).back())["resolutionType"], text);
  }
  EXPECT_EQ(ctl_->joiningClassFlowError(), QLEnum::JoiningErrorUnknow);
  EXPECT_EQ(toasts_.size(), 4);
}

// Whatever the devices, the join goes on to the call; what is missing is
// the join's error and the class window's notice.
TEST_F(JoinFlow, DevicesNeverStopTheJoinAndMissingOnesAreShown) {
  struct Case {
    bool in, out, video;
    int error;
    bool audioMissing, cameraMissing;
    bool notice;  // one sound direction missing is said too
  };
  const Case cases[] = {
      {true, true, true, QLEnum::JoiningErrorNoError, false, false, false},
      {false, true, true, QLEnum::JoiningErrorAudioInputDeviceInitFailed, false, false, true},
      {true, false, true, QLEnum::JoiningErrorAudioOutputDeviceInitFailed, false, false, true},
      {true, true, false, QLEnum::JoiningErrorVideoDeviceInitFailed, false, true, true},
      {false, false, true, QLEnum::JoiningErrorAudioInputDeviceInitFailed, true, false, true},
      {false, false, false, QLEnum::JoiningErrorAudioInputDeviceInitFailed, true, true, true},
  };
  QLClassConnectionState* state = ctl_->classManCtlController()->connectionState();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in << c.out << c.video);
    server().reset();
    server().script("POST", apitest::kClientReport, apitest::ok());
    ctl_->finishJoinClassFlow(QLEnum::JoiningRetOk, QString(), QLEnum::JoiningErrorNoError);
    results_.clear();
    emit ctl_->multiDevicePrepared(c.in, c.out, c.video);
    qortest::drainEvents();
    EXPECT_EQ(ctl_->joiningClassFlowError(), c.error);
    EXPECT_TRUE(results_.empty());
    EXPECT_EQ(ctl_->joiningClassFlowStatus(), QLEnum::JoiningJoinSession);
    EXPECT_EQ(state->audioDeviceMissing(), c.audioMissing);
    EXPECT_EQ(state->cameraMissing(), c.cameraMissing);
    EXPECT_EQ(state->deviceNoticeVisible(), c.notice);
    EXPECT_EQ(state->deviceNoticeText().isEmpty(), !c.notice);
  }
}

TEST_F(JoinFlow, NoCallManagerEndsTheAttempt) {
  server().script("POST", kJoinByNum, apitest::ok(R"({"sessionId":5})"));
  ctl_->requestJoinClassByNum("5");
  ASSERT_TRUE(qortest::waitFor([&] { return joinClassCalls_ == 1; }));
  ctl_->handleClassDataPrepared();
  ASSERT_TRUE(waitIdle());
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_[0].first, QLEnum::JoiningRetUnknow);
  ASSERT_TRUE(apitest::waitArrived(apitest::kClientReport, 1));
  // A later join is not refused.
  ctl_->requestJoinClassByNum("6");
  EXPECT_TRUE(ctl_->isJoining());
  ASSERT_TRUE(qortest::waitFor([&] { return joinClassCalls_ == 2; }));
}

TEST_F(JoinFlow, ControllerClosedWhileTheDevicesOpenDropsTheirResult) {
  auto gate = std::make_shared<GatedKit::Gate>();
  QLCallMgr::destroyInstance();
  QLCallMgr::setKitFactory([gate] { return std::unique_ptr<HXKit>(new GatedKit(gate)); });
  makeController(QLEnum::StartupManual);
  server().script("POST", kJoinByNum, apitest::ok(R"({"sessionId":5})"));
  ctl_->requestJoinClassByNum("5");
  ASSERT_TRUE(qortest::waitFor([&] { return joinClassCalls_ == 1; }));
  ctl_->handleClassDataPrepared();
  {
    std::unique_lock<std::mutex> lock(gate->mutex);
    ASSERT_TRUE(gate->cv.wait_for(lock, std::chrono::seconds(30), [&] { return gate->entered; }));
  }
  qortest::ClientLog log;
  // The application closes while the worker is still at the devices.
  ctl_.reset();
  {
    std::lock_guard<std::mutex> lock(gate->mutex);
    gate->open = true;
  }
  gate->cv.notify_all();
  EXPECT_TRUE(qortest::waitFor([&] {
    return log.texts("WARN").contains(
        "[QLAppController::prepareMultiDevices] devices prepared after the application controller closed: result "
        "dropped");
  }));
  qortest::drainEvents();
}

TEST_F(JoinFlow, KickedStatuses) {
  struct Case {
    const char* name;
    int status;
    const char* msg;
    int logouts;
    bool kicked;
    const char* ip;
    const char* device;
    qint64 time;
  };
  const Case cases[] = {
      {"871 with all three", 871, "ip:1.2.3.4,deviceName:PC-9,kickTime:42", 0, true, "1.2.3.4", "PC-9", 42},
      {"869", 869, "ip:1.2.3.4,deviceName:PC-9,kickTime:42", 0, true, "", "", 0},
      {"870", 870, "", 0, true, "", "", 0},
      {"867 logs the SDK out", 867, "ip:1,deviceName:2,kickTime:3", 1, false, "", "", 0},
      {"871 missing a key", 871, "ip:1.2.3.4,deviceName:PC-9", 0, true, "", "", 0},
      {"871 with fewer pieces", 871, "ip deviceName kickTime", 0, true, "", "", 0},
      {"871 pieces without colons", 871, "ip,deviceName,kickTime", 0, true, "", "", 0},
      {"871 with a text time", 871, "ip:a,deviceName:b,kickTime:soon", 0, true, "a", "b", 0},
      {"868 ignored", 868, "", 0, false, "", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kicks_.clear();
    sdkLogouts_ = 0;
    ctl_->handleServerKicked(c.status, json{{"responseHeader", {{"status", c.status}, {"msg", c.msg}}}});
    EXPECT_EQ(sdkLogouts_, c.logouts);
    ASSERT_EQ(kicks_.size(), c.kicked ? 1u : 0u);
    if (c.kicked) {
      EXPECT_EQ(kicks_[0].param, "sdk/kick");
      EXPECT_EQ(kicks_[0].ip, c.ip);
      EXPECT_EQ(kicks_[0].device, c.device);
      EXPECT_EQ(kicks_[0].time, c.time);
    }
  }
  // A msg of the wrong type kicks with empty values.
  kicks_.clear();
  ctl_->handleServerKicked(871, json{{"responseHeader", {{"msg", 5}}}});
  ASSERT_EQ(kicks_.size(), 1u);
  EXPECT_EQ(kicks_[0].ip, "");
  // Through the server client: a reply with 871 reaches the kick.
  kicks_.clear();
  server().script("GET", "/edu_appserver/classroom/existAliveSession",
                  apitest::reply(200, R"({"responseHeader":{"status":871,"msg":"ip:X,deviceName:Y,kickTime:42"}})"));
  ctl_->requestExistAliveClass();
  ASSERT_TRUE(qortest::waitFor([&] { return !kicks_.empty(); }));
  EXPECT_EQ(kicks_[0].ip, "X");
  EXPECT_EQ(kicks_[0].device, "Y");
  EXPECT_EQ(kicks_[0].time, 42);
}

TEST_F(JoinFlow, LogoutPredicateAndServerNames) {
  for (const auto& [status, ok] : std::vector<std::pair<int, bool>>{{0, true}, {200, true}, {500, false}, {-4, false}}) {
    ctl_->handleUploadResponse(status);
    EXPECT_EQ(ctl_->logoutMayProceed(), ok) << status;
  }
  ctl_->handleUploadResponse(200);
  ctl_->handleLogoutSuccess();
  EXPECT_FALSE(ctl_->logoutMayProceed());
  EXPECT_EQ(QLAppController::localServerName(QLEnum::StartupManual), "qorlenLocal.pc");
  EXPECT_EQ(QLAppController::localServerName(QLEnum::StartupCalledThirdAccount), "qorlenRemote.pc");
  EXPECT_EQ(QLAppController::localServerName(QLEnum::StartupCalledQorclass), "called.qorlen.local.pc");
}

TEST_F(JoinFlow, CalledClassLinks) {
  auto params = std::make_shared<QLUrlParamsData_t>();
  params->classroomNum = 4321;
  bool running = false;
  int loginResult = 0;
  QLAppController::Hooks h;
  h.linkParams = [params] { return params; };
  h.classroomIsRunning = [&running] { return running; };
  h.loginResult = [&loginResult] { return loginResult; };
  ctl_->setHooks(h);
  QStringList auto_;
  int urlComing = 0;
  QObject::connect(ctl_.get(), &QLAppController::joinClassByNumAutoRequired, [&](const QString& n) { auto_ << n; });
  QObject::connect(ctl_.get(), &QLAppController::joinClassUrlComing, [&] { ++urlComing; });
  ctl_->checkQorclassCalledParam();
  EXPECT_EQ(auto_, QStringList{"4321"});
  // Handed over while not signed in: nothing; signed in: join; in class: the link is spent.
  ctl_->requestJoinClassByParamsData(params);
  EXPECT_EQ(auto_.size(), 1);
  loginResult = 4;
  ctl_->requestJoinClassByParamsData(params);
  EXPECT_EQ(auto_.size(), 2);
  running = true;
  ctl_->requestJoinClassByParamsData(params);
  EXPECT_EQ(urlComing, 1);
  EXPECT_FALSE(params->valid);
  ctl_->checkQorclassCalledParam();
  ctl_->requestJoinClassByParamsData(params);
  EXPECT_EQ(auto_.size(), 2);
  ctl_->requestJoinClassByParamsData(nullptr);
  EXPECT_EQ(urlComing, 1);
}

TEST(SafeUrl, OnlyStrictHttpsWithAHostOpens) {
  struct Case {
    const char* url;
    bool strict;
    bool relaxed;
  };
  const Case cases[] = {
      {"https://example.com/update.exe", true, true},
      {"http://example.com/", false, true},
      {"mailto:help@example.com", false, true},
      {"file:///etc/passwd", false, false},
      {"javascript:alert(1)", false, false},
      {"https:///nohost", false, false},
      {"qorclass://app.qorclass?x=1", false, false},
      {"", false, false},
      {"https://exa mple.com", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QLSafeUrl::isOpenable(c.url), c.strict) << c.url;
    EXPECT_EQ(QLSafeUrl::isOpenable(c.url, true), c.relaxed) << c.url;
  }
}

}  // namespace
