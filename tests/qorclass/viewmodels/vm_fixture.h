#pragma once
// A joined class for the view model's tests: the teacher 1000, a student
// 2001 and a drawing student 2002 on a real class controller, fed by the
// loopback application server and a recording call manager that keeps the
// app-command frames it is handed.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QThread>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "ffmpeg_native/HXVideoImageBuffer.h"
#include "qorbasekits/utils/QLClock.h"
#include "qorclass/account/QLAccount.h"
#include "qorclass/mgrs/QLCallMgr.h"
#include "qorclass/opengl/GlobalFramePool.h"
#include "qorclass/settings/QLSettings.h"
#include "qorclass/utils/QLWebNativeCaller.h"
#include "qorclass/utils/QLWebNativeProtocol.h"
#include "support/call_manager_fake.h"
#include "zrmkit/video/ZRMVideoFrameContext.h"
// After the call fixtures: Qt's "signals" keyword would rename their members.
#include "qorclass/QLAppController.h"
#include "qorclass/api/api_test_support.h"
#include "qorclass/classmanagecontrol/QLClassManCtlController.h"
#include "qorclass/classmanagecontrol/QLClassroomSession.h"
#include "qorclass/classmanagecontrol/QLUserDataItem.h"
#include "qorclass/viewmodels/ClassViewModel.h"

namespace vmtest {

using nlohmann::json;
using qortest::waitFor;

constexpr int64_t kSession = 7001;
constexpr int64_t kTeacher = 1000;
constexpr int64_t kStudent = 2001;  // no drawing rights
constexpr int64_t kDrawer = 2002;   // a student with drawing rights
constexpr quint64 kJoinMs = 1765000000000ull;

// A call manager that keeps the app-command frames it is handed.
class VmCallManager : public hxtest::RecordingCallManager {
 public:
  struct Frame {
    json msg;
    int64_t to;  // 0: the whole class
  };
  void sendCustomData(const std::vector<uint8_t>& d, int64_t uid) override { keep(d, uid); }
  void broadcastCustomData(const std::vector<uint8_t>& d) override { keep(d, 0); }
  std::vector<Frame> sent() const {
    std::lock_guard<std::mutex> g(fmu_);
    return frames_;
  }
  void clearSent() {
    std::lock_guard<std::mutex> g(fmu_);
    frames_.clear();
  }

 private:
  void keep(const std::vector<uint8_t>& d, int64_t to) {
    std::lock_guard<std::mutex> g(fmu_);
    frames_.push_back({json::parse(std::string(d.begin(), d.end()), nullptr, false), to});
  }
  mutable std::mutex fmu_;
  std::vector<Frame> frames_;
};

class DmaFrame : public FFMpegVideoImageBuffer {
 public:
  using FFMpegVideoImageBuffer::FFMpegVideoImageBuffer;
  bool isDMA() const override { return true; }
};

inline std::shared_ptr<HXVideoImageBuffer> vmFrame(int w, int h, bool dma = false) {
  std::vector<uint8_t> bytes(static_cast<size_t>(w * h * 3 / 2), 100);
  std::shared_ptr<FFMpegVideoImageBuffer> f =
      dma ? std::make_shared<DmaFrame>(std::move(bytes)) : std::make_shared<FFMpegVideoImageBuffer>(std::move(bytes));
  f->setImageSize(w, h);
  f->setPixelFormat(HXPixelFormat_YUV420P);
  return f;
}

inline std::shared_ptr<ZRMVideoFrameContext> vmContext(uint16_t flags = 0) {
  auto c = std::make_shared<ZRMVideoFrameContext>();
  c->flags = flags;
  return c;
}

// A joined class: the teacher, a student and a drawing student, with this
// client signed in as `self`.
class ClassVm : public ::testing::Test {
 protected:
  void join(int64_t self) {
    apitest::freshCase();
    QLCallMgr::destroyInstance();
    cm_ = std::make_shared<VmCallManager>();
    auto cm = cm_;
    QLCallMgr::setKitFactory([cm] { return std::unique_ptr<HXKit>(new hxtest::RecordingKit(cm)); });
    apitest::server().script("GET", "/edu_appserver/classroom/members/7001",
                             apitest::ok(R"({"teacher":{"uid":1000,"nickname":"T"},)"
                                         R"("members":[{"uid":2001,"nickname":"S"},)"
                                         R"({"uid":2002,"nickname":"D","brush":true}]})"));
    apitest::server().script("POST", apitest::kClientReport, apitest::ok());
    apitest::server().script("POST", "/edu_appserver/classroom/leave", apitest::ok());
    apitest::server().script("POST", "/edu_appserver/classroom/end", apitest::ok());
    apitest::server().script("GET", "/edu_appserver/classroom/existAliveSession", apitest::ok("false"));
    QLAccount::instance()->setUid(self);
    QLClock::freeze(kJoinMs);
    QLWebNativeProtocol::setServerOffsetSource([] { return uint64_t(0); });
    app_ = std::make_unique<QLAppController>(QLEnum::StartupManual);
    app_->getClassroomSession()->setSessionId(kSession);
    app_->getClassroomSession()->setTeacherUid(kTeacher);
    vm_ = app_->classViewModel();
    cc_ = app_->classManCtlController();
    cc_->addDelegateToCallManager();
    app_->addDelegatesToCallManager();
    std::vector<int64_t> uids{kTeacher, kStudent, kDrawer};
    cm_->callBack([&](ZRMCallManagerDelegate& d) { d.onMemberJoin(uids.data(), 3, kSession); });
    ASSERT_TRUE(waitFor([&] {
      auto* d = cc_->findStudentByUid("2002");
      return d && d->paintAuth() && cc_->teacherDataItem() && cc_->currentUserDataItem() &&
             !cc_->firstCourseMemberUidCopy().isEmpty();
    }));
    qortest::drainEvents();
  }
  void TearDown() override {
    vm_.reset();
    app_.reset();
    QLWebNativeCallerManager::destroyInstance();
    QLCallMgr::destroyInstance();
    QLCallMgr::setKitFactory(nullptr);
    QLClock::unfreeze();
    QLWebNativeProtocol::setServerOffsetSource(nullptr);
    QLSettings::instance()->setVideoInfoVisible(false);
  }
  // An app command as the registry hands it over, on a library thread.
  void receive(const std::string& text, int64_t sender) {
    std::thread t([&] { QLWebNativeCallerManager::instance()->dispatchProtocol(QString::fromStdString(text), sender); });
    t.join();
    qortest::drainEvents();
  }
  // A layout command in its envelope, sent at `st`.
  static std::string enveloped(json payload, int64_t sender, uint64_t st) {
    payload["remote"] = {{"uid", std::to_string(sender)}, {"st", st}};
    return payload.dump();
  }
  // Runs fn on a library thread (a delegate callback) and the GUI events.
  template <typename F>
  void onLibraryThread(F fn) {
    std::thread t(fn);
    t.join();
    qortest::drainEvents();
  }

  std::shared_ptr<VmCallManager> cm_;
  std::unique_ptr<QLAppController> app_;
  std::shared_ptr<ClassViewModel> vm_;
  QLClassManCtlController* cc_ = nullptr;
};

}  // namespace vmtest
