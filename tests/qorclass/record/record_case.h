#pragma once
// The recording tests' case: the central controller against the loopback
// application server, with recording stand-ins of the media library's
// recorder, share participant, live push and call manager installed in the
// recording environment. Cases with real components replace some of them.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <nlohmann/json.hpp>

#include "livebroadcast/livebroadcast/QorLiveRoomMgr.h"
#include "qorbasekits/utils/QLClock.h"
#include "qorclass/QLAppController.h"
#include "qorclass/api/api_test_support.h"
#include "qorclass/classmanagecontrol/QLClassManCtlController.h"
#include "qorclass/classmanagecontrol/QLClassroomSession.h"
#include "qorclass/classmanagecontrol/QLUserDataItem.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "qorclass/record/QLRecordController.h"
#include "qorclass/record/QLRecordDelegate.h"
#include "qorclass/record/QLRecordEnv.h"
#include "qorclass/record/QLScreenShareController.h"
#include "qorclass/record/record_fakes.h"
#include "qorclass/settings/QLEnvironmentSwitchConfiguration.h"
#include "qorclass/settings/QLSettings.h"
#include "qorclass/account/QLLoginManager.h"
#include "support/live_manager_fake.h"

using apitest::server;

namespace rectest {

using nlohmann::json;

constexpr int64_t kRecSession = 5001;
constexpr int64_t kRecMe = 1001;
const std::string kRecState = "/edu_appserver/classroom/state/5001";
const std::string kRecMyRecord = "/edu_appserver/classroom/members/5001/1001";
const std::string kShareScreen = "/edu_appserver/classroom/shareScreen";
const std::string kRecordState = "/edu_appserver/classroom/record";

struct RecordedDelegate : QLRecordDelegate {
  std::vector<std::string> calls;
  void recordStarted(uint64_t) override { calls.push_back("started"); }
  void recordEnded(uint64_t) override { calls.push_back("ended"); }
};

class RecordCase : public ::testing::Test {
 public:
  void SetUp() override {
    // Reading the stored settings picks an environment: before the case's own.
    QLSettings::instance()->environmentConfig();
    apitest::freshCase();
    QLCallMgr::destroyInstance();
    cm_ = std::make_shared<rectest::VideoCallManager>();
    login_ = std::make_shared<rectest::SignedInLogin>();
    QLCallMgr::setKitFactory([cm = cm_, login = login_] {
      return std::unique_ptr<HXKit>(new rectest::SignedInKit(cm, login));
    });
    live_ = std::make_shared<hxtest::RecordingLiveRoomMgr>();
    setQorLiveMgrMaker([this](HXKit* kit) { return liveMgrFor(kit); });
    participantCm_ = std::make_shared<rectest::VideoCallManager>();

    QLRecordEnv env;
    env.mainClassWinId = [] { return 11; };
    env.shareScreenWinId = [] { return 22; };
    env.mainClassWinScreenId = [](const std::vector<int>& ids, const std::vector<std::string>&) {
      return ids.size() > 1 ? ids[1] : -1;
    };
    env.mainClassWindowTitle = [] { return QStringLiteral("Class"); };
    env.shareScreenWindowTitle = [] { return QStringLiteral("Share"); };
    env.getScreens = [](std::vector<int>& ids, std::vector<std::string>& names) {
      ids = {0, 3};
      names = {"a", "b"};
      return true;
    };
    env.makeScreenRecorder = [this] {
      participant_ = std::make_shared<rectest::FakeParticipant>(participantUid_);
      return participant_;
    };
    env.makeRecorder = [this](std::shared_ptr<ZRMCallManagerProtocol>) {
      recorders_.push_back(std::make_shared<rectest::FakeRecorder>());
      return recorders_.back();
    };
    env.participantCallManager = [this](ScreenRecorderProtocol&) {
      return participantHasCm_ ? std::static_pointer_cast<ZRMCallManagerProtocol>(participantCm_) : nullptr;
    };
    env.setExternalAudioFilter = [this](std::weak_ptr<ZRMExternalAudioFilter>) { mainLog_.add("filter"); };
    env.setScreenShareOpened = [this](bool on, uint64_t uid) {
      mainLog_.add("shareOpened " + std::to_string(on ? 1 : 0) + " " + std::to_string(uid));
    };
    env.monitorRunning = [this] { return monitorRunning_; };
    env.startMonitor = [this](const QString&, const QString& title, int n) {
      monitorRunning_ = true;
      mainLog_.add("monitor start " + title.toStdString() + " " + std::to_string(n));
    };
    env.monitorSelectWindow = [this](int id) { mainLog_.add("monitor window " + std::to_string(id)); };
    env.monitorSelectScreen = [this](int id) { mainLog_.add("monitor screen " + std::to_string(id)); };
    env.stopMonitor = [this] { mainLog_.add("monitor stop"); };
    QLRecordEnv::set(env);

    QLSettings::instance()->setStorageFolder(QString::fromStdString(hxtest::makeTempDir("rec-storage")));
    storage_ = QLSettings::instance()->storageFolder();
    QLAccount::instance()->setUid(kRecMe);
    server().script("POST", apitest::kClientReport, apitest::ok());
    server().script("GET", "/edu_appserver/userprofile/getUserProfiles", apitest::ok(R"({"data":[]})"));
    server().script("POST", "/edu_appserver/classroom/device", apitest::ok());
    server().script("POST", kRecordState, apitest::ok());
    app_ = std::make_unique<QLAppController>(QLEnum::StartupManual);
    QLAppController::Hooks h;
    h.showToast = [this](const QString& t) { toasts_ << t; };
    // The test drives the call itself: no devices asked after the class data.
    h.classDataPrepared = [] {};
    app_->setHooks(h);
    app_->bindShareScreenMute(QLSettings::instance()->environmentConfig());
    cc_ = app_->classManCtlController();
    rec_ = app_->recordController();
    share_ = app_->screenShareController();
    auto s = app_->getClassroomSession();
    s->setSessionId(kRecSession);
    s->setTeacherUid(kRecMe);
    s->setLiveRoomId("room-9");
    s->setShareBitrate(1200);
  }
  // The live push the controller is given (a recording one here).
  virtual std::shared_ptr<QorLiveRoomMgr> liveMgrFor(HXKit*) { return live_; }
  void TearDown() override {
    app_.reset();
    QLCallMgr::destroyInstance();
    QLCallMgr::setKitFactory(nullptr);
    setQorLiveMgrMaker(nullptr);
    QLRecordEnv::set(QLRecordEnv());
    QLClock::unfreeze();
  }

  // The class with the user in a role, through the controller's own join.
  void joinAs(int role) {
    server().script("GET", kRecState, apitest::ok(R"({"courseName":"Math","teacher":1001})"));
    server().script("GET", kRecMyRecord,
                    apitest::ok(R"({"roleType":)" + std::to_string(role) + R"(,"nickname":"Me","brush":true})"));
    QSignalSpy prepared(cc_, &QLClassManCtlController::classDataPrepared);
    app_->setIsJoining(true);
    app_->setJoiningClassFlowStatus(QLEnum::JoiningStarted);
    cc_->joinClass();
    const bool ok = qortest::waitFor([&] { return prepared.count() == 1; });
    if (!ok)
      for (const auto& r : server().requests()) fprintf(stderr, "REQ %s %s\n", r.method.c_str(), r.path.c_str());
    ASSERT_TRUE(ok);
    ASSERT_NE(cc_->currentUserDataItem(), nullptr);
  }
  std::vector<json> bodies(const std::string& path) {
    std::vector<json> out;
    for (const auto& r : server().requestsFor(path)) out.push_back(json::parse(r.body, nullptr, false));
    return out;
  }
  // Grants the authority (or not) and asks for it.
  void grant(const std::string& response, int status = 200) {
    server().script("POST", kShareScreen, status == 200 ? apitest::ok(response) : apitest::reply(200, apitest::envelope(status)));
  }
  size_t releases() {
    size_t n = 0;
    for (const auto& b : bodies(kShareScreen)) n += b.value("control", -1) == 0 ? 1 : 0;
    return n;
  }
  bool waitRelease(size_t n) {
    return qortest::waitFor([&] { return releases() >= n; });
  }
  std::shared_ptr<rectest::FakeRecorder> lastRecorder() { return recorders_.empty() ? nullptr : recorders_.back(); }
  ZRMCustomSignal banSignal(const json& info, int64_t session = kRecSession) {
    ZRMCustomSignal s;
    s.sessionId = session;
    s.fromUid = 1000;
    s.option = std::make_shared<json>(json{{"event", 9}});
    s.info = std::make_shared<json>(info);
    return s;
  }

  std::shared_ptr<rectest::VideoCallManager> cm_;
  std::shared_ptr<rectest::VideoCallManager> participantCm_;
  std::shared_ptr<rectest::SignedInLogin> login_;
  std::shared_ptr<hxtest::RecordingLiveRoomMgr> live_;
  std::shared_ptr<rectest::FakeParticipant> participant_;
  std::vector<std::shared_ptr<rectest::FakeRecorder>> recorders_;
  int64_t participantUid_ = 8090001;
  bool participantHasCm_ = true;
  bool monitorRunning_ = false;
  rectest::CallLog mainLog_;
  QString storage_;
  std::unique_ptr<QLAppController> app_;
  QLClassManCtlController* cc_ = nullptr;
  QLRecordController* rec_ = nullptr;
  QLScreenShareController* share_ = nullptr;
  QStringList toasts_;
};

}  // namespace rectest
