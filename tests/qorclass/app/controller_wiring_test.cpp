// The central controller as the meeting point of the others: a signal one
// controller emits reaches the one it is meant for, with the effect the user
// sees (an upload handed to the media library, a profile request and the
// new name, a device-switch event at the server), and window titles.
#include <gtest/gtest.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "qorclass/QLAppController.h"
#include "qorclass/account/QLAccount.h"
#include "qorclass/account/QLLoginManager.h"
#include "qorclass/api/api_test_support.h"
#include "qorclass/classmanagecontrol/QLClassManCtlController.h"
#include "qorclass/classmanagecontrol/QLClassroomSession.h"
#include "qorclass/log/QLHttpLog.h"
#include "qorclass/mgrs/QLBackendTimeTaskMgr.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "qorclass/settings/QLBrandConfig.h"
#include "qorclass/settings/QLSettings.h"
#include "qorclass/utils/DeviceManager.h"
#include "qorclass/utils/QLAppServices.h"
#include "qorclass/viewmodels/ClassViewModel.h"
#include "support/call_manager_fake.h"

namespace ctlwiring {

const std::string kProfilesPath = "/edu_appserver/userprofile/getUserProfiles";

// Signed in, as far as the log uploader asks.
class SignedIn : public QLAppServices {
 public:
  int loginResult() const override { return QLAppServices::ManualLoginSuccess; }
  void refreshSdkToken() override {}
  void kickOut(const QString&, const QString&, const QString&, qint64) override {}
  void reportClientCrashEvent(const QString&, qint64) override {}
  void checkCpuUsage() override {}
};

// A controller with a signed-in uploader whose media library counts the
// uploads it is handed and answers each at once.
class ControllerWiring : public ::testing::Test {
 protected:
  void SetUp() override {
    apitest::freshCase();
    apitest::server().script("POST", apitest::kClientReport, apitest::ok());
    QLCallMgr::destroyInstance();
    // A media library that answers for its call manager (a class's end
    // leaves the call).
    QLCallMgr::setKitFactory([cm = cm_] { return std::unique_ptr<HXKit>(new hxtest::RecordingKit(cm)); });
    QLBackendTimeTaskMgr::destroyInstance();
    // A client log for the zip.
    QDir().mkpath(QLCache::appDataPath + "/log");
    QFile log(QLCache::appDataPath + "/log/" + QCoreApplication::applicationName() + "App_1.log");
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.write("a line\n");
    log.close();
    uploads_ = std::make_shared<std::atomic<int>>(0);
  }
  void TearDown() override {
    ctl_.reset();
    QLAppServices::set(nullptr);
    QLHttpLog::setLibrary(nullptr, nullptr);
    QLBackendTimeTaskMgr::destroyInstance();
    DeviceManager::destroyInstance();
    QLCallMgr::destroyInstance();
    QLCallMgr::setKitFactory(nullptr);
  }
  void make(int startupType = QLEnum::StartupManual) {
    ctl_ = std::make_unique<QLAppController>(startupType);
    QLAppServices::set(std::make_shared<SignedIn>());
    // After the media library's holder, which installs its own.
    auto count = uploads_;
    QLHttpLog::setLibrary(
        [count](const std::string&, std::function<void(int)> done) {
          ++*count;
          done(200);
          return true;
        },
        [] { return qint64{0}; });
  }
  bool waitUploads(int n) {
    return qortest::waitFor([&] { return uploads_->load() >= n && !ctl_->httpLog()->isRunning(); });
  }

  std::shared_ptr<hxtest::RecordingCallManager> cm_ = std::make_shared<hxtest::RecordingCallManager>();
  std::unique_ptr<QLAppController> ctl_;
  std::shared_ptr<std::atomic<int>> uploads_;
};

// The ticker's ten-minute request becomes an upload of the logs; ticks
// before it upload nothing.
TEST_F(ControllerWiring, BackgroundTickerUploadsTheLogsEveryTenMinutes) {
  make();
  QLBackendTimeTaskMgr* ticker = QLBackendTimeTaskMgr::instance();
  for (int i = 0; i < 600; ++i) ticker->countTimeout();
  qortest::drainEvents();
  EXPECT_EQ(uploads_->load(), 0);
  ticker->countTimeout();
  ASSERT_TRUE(waitUploads(1));
  for (int i = 0; i < 601; ++i) ticker->countTimeout();
  ASSERT_TRUE(waitUploads(2));
  qortest::drainEvents();
  EXPECT_EQ(uploads_->load(), 2);
}

// The end of a class uploads the logs; a third-account client instead
// stops its ticker, which then asks for nothing more.
TEST_F(ControllerWiring, CourseEndUploadsOrStopsTheTickerByStartType) {
  make(QLEnum::StartupManual);
  emit ctl_->classManCtlController()->courseEnd("5001", 3);
  ASSERT_TRUE(waitUploads(1));
  EXPECT_NE(QLBackendTimeTaskMgr::instance(), nullptr);

  ctl_.reset();
  make(QLEnum::StartupCalledThirdAccount);
  QPointer<QLBackendTimeTaskMgr> ticker = QLBackendTimeTaskMgr::instance();
  const int before = uploads_->load();
  emit ctl_->classManCtlController()->courseEnd("5001", 3);
  EXPECT_TRUE(ticker.isNull());
  qortest::drainEvents();
  EXPECT_EQ(uploads_->load(), before);
}

// The class window's close asks for the logs through the view model.
TEST_F(ControllerWiring, ClassViewModelCloseUploadsTheLogs) {
  make();
  emit ctl_->classViewModel()->uploadlogWithCloseClass();
  ASSERT_TRUE(waitUploads(1));
  // Gone with the controller: the view model outlives it and asks no more.
  std::shared_ptr<ClassViewModel> vm = ctl_->classViewModel();
  ctl_.reset();
  emit vm->uploadlogWithCloseClass();
  qortest::drainEvents();
  EXPECT_EQ(uploads_->load(), 1);
}

// The call manager and the app-command registry hold the class view model
// while they call it on their threads: when such a thread lets go last, the
// view model still goes on the GUI thread (destroyed on another, its
// running clock timer would stay registered and fire at freed memory).
TEST_F(ControllerWiring, ClassViewModelLetGoLastOnALibraryThreadGoesOnTheGuiThread) {
  make();
  std::shared_ptr<ClassViewModel> held = ctl_->classViewModel();
  QThread* destroyedOn = nullptr;
  QObject::connect(held.get(), &QObject::destroyed, [&destroyedOn] { destroyedOn = QThread::currentThread(); });
  // A deletion handed over from another thread runs in the GUI thread's
  // event loop, as in the client.
  QEventLoop loop;
  QObject::connect(held.get(), &QObject::destroyed, &loop, &QEventLoop::quit);
  QTimer::singleShot(5000, &loop, &QEventLoop::quit);
  ctl_.reset();
  std::thread library([h = std::move(held)]() mutable { h.reset(); });
  library.join();
  if (!destroyedOn) loop.exec();
  ASSERT_NE(destroyedOn, nullptr);
  EXPECT_EQ(destroyedOn, QThread::currentThread());
}

// A member renamed in class: the account's own profile is read again and
// its name taken.
TEST_F(ControllerWiring, RenamedMemberRefreshesTheOwnProfile) {
  QLAccount::instance()->setUid(4242);
  apitest::server().script("GET", kProfilesPath,
                           apitest::reply(200, apitest::envelope(200, R"({"data":[{"nickname":"Renamed"}]})")));
  make();
  emit ctl_->classManCtlController()->memberNicknameModified("7");
  ASSERT_TRUE(apitest::waitArrived(kProfilesPath, 1));
  EXPECT_EQ(apitest::server().requestsFor(kProfilesPath).front().query, "uids=4242");
  ASSERT_TRUE(qortest::waitFor([&] { return ctl_->getLoginManager()->nickname() == "Renamed"; }));
  EXPECT_EQ(QLAccount::instance()->nickname(), "Renamed");
}

// Each device switch the device manager reports becomes the client event
// 6002 with the device and the outcome.
TEST_F(ControllerWiring, DeviceSwitchesBecomeClientEvents) {
  DeviceManager* devices = DeviceManager::instance();
  make();
  emit devices->cameraSwitched("Cam A", "cam-1", true);
  emit devices->microphoneSwitched("Mic B", "mic-2", false);
  emit devices->speakerSwitched("Spk C", "spk-3", true);
  ASSERT_TRUE(apitest::waitArrived(apitest::kClientReport, 3));
  std::vector<std::string> messages;
  for (const auto& r : apitest::server().requestsFor(apitest::kClientReport)) {
    const auto body = apitest::bodyOf(r);
    if (body.is_object() && body.value("eventId", 0) == 6002) messages.push_back(body.value("message", ""));
  }
  // The reports travel on a pool of senders: their order is not kept.
  std::sort(messages.begin(), messages.end());
  EXPECT_EQ(messages, (std::vector<std::string>{"switch camera deviceName: Cam A, deviceID: cam-1, success: 1",
                                                "switch microphone deviceName: Mic B, deviceID: mic-2, success: 0",
                                                "switch speaker deviceName: Spk C, deviceID: spk-3, success: 1"}));
}

// The class data of a join goes on, without any window, to the devices and
// the call (states 3 and 4, the call joined); class data outside a join
// asks for neither.
TEST_F(ControllerWiring, ClassDataOfAJoinPreparesTheDevicesAndJoinsTheCall) {
  QLAccount::instance()->setUid(1001);
  apitest::server().script("GET", "/edu_appserver/classroom/state/5001",
                           apitest::ok(R"({"courseName":"Maths","teacher":1000})"));
  apitest::server().script("GET", "/edu_appserver/classroom/members/5001/1001",
                           apitest::ok(R"({"roleType":2,"nickname":"Me"})"));
  apitest::server().script("GET", kProfilesPath, apitest::ok(R"({"data":[{"url":"https://t/a.png"}]})"));
  make();
  QLClassManCtlController* cc = ctl_->classManCtlController();
  auto session = ctl_->getClassroomSession();
  session->setSessionId(5001);
  session->setTeacherUid(1000);
  // The device worker reports its state from its own thread.
  std::mutex statesMu;
  std::vector<int> states;
  QObject::connect(ctl_.get(), &QLAppController::joiningClassFlowStatusChanged,
                   [&statesMu, &states](QLEnum::JoiningClassFlowState st) {
                     std::lock_guard<std::mutex> g(statesMu);
                     states.push_back(static_cast<int>(st));
                   });
  auto seen = [&statesMu, &states] {
    std::lock_guard<std::mutex> g(statesMu);
    return states;
  };

  emit cc->classDataPrepared();
  qortest::drainEvents();
  EXPECT_TRUE(seen().empty());
  EXPECT_EQ(cm_->count("join 5001"), 0u);

  ctl_->setIsJoining(true);
  ctl_->setJoiningClassFlowStatus(QLEnum::JoiningStarted);
  cc->joinClass();
  ASSERT_TRUE(qortest::waitFor([&] { return cm_->count("join 5001") == 1; }));
  qortest::drainEvents();
  EXPECT_EQ(seen(), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(ctl_->joiningClassFlowStatus(), QLEnum::JoiningJoinSession);
  EXPECT_EQ(cm_->count("join 5001"), 1u);
}

TEST_F(ControllerWiring, WindowTitlesNameTheProduct) {
  make();
  const QString product = QLSettings::instance()->brand()->product();
  ASSERT_FALSE(product.isEmpty());
  EXPECT_EQ(ctl_->property("mainClassWindowTitle").toString(), "MainClass-" + product);
  EXPECT_EQ(ctl_->property("shareScreenWindowTitle").toString(), "ShareScreen-" + product);
}

}  // namespace ctlwiring
