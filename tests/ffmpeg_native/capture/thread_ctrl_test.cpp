#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ffmpeg_native/capture/ZRMThreadCtrlModule.h"
#include "support/log_capture.h"
#include "support/wait.h"

namespace {

// A worker looping on the module whose iterations wait for the test to
// release them one at a time.
class GatedWorker {
 public:
  explicit GatedWorker(ZRMThreadCtrlModule& ctrl) : ctrl_(ctrl) {
    thread_ = std::thread([this] {
      while (ctrl_.checkThreadCtrl()) {
        std::unique_lock<std::mutex> lock(mutex_);
        ++entered_;
        cv_.notify_all();
        cv_.wait(lock, [this] { return released_ >= entered_; });
      }
      left_ = true;
    });
  }
  ~GatedWorker() {
    if (thread_.joinable()) {
      ctrl_.setJoin();
      releaseAll();
      thread_.join();
    }
  }
  void releaseOne() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++released_;
    cv_.notify_all();
  }
  void releaseAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = 1 << 30;
    cv_.notify_all();
  }
  int entered() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entered_;
  }
  void join() { thread_.join(); }
  bool left() const { return left_; }

 private:
  ZRMThreadCtrlModule& ctrl_;
  std::mutex mutex_;
  std::condition_variable cv_;
  int entered_ = 0;
  int released_ = 0;
  std::atomic<bool> left_{false};
  std::thread thread_;
};

TEST(ThreadCtrlModule, ConstructedControlIsAlsoTheInitialState) {
  EXPECT_EQ(ZRMThreadCtrlModule().getState(), ZRMTS_IDLE);
  EXPECT_EQ(ZRMThreadCtrlModule(ZRMTC_STOP).getState(), ZRMTS_IDLE);
  // Running before any worker has checked.
  EXPECT_EQ(ZRMThreadCtrlModule(ZRMTC_RUN).getState(), ZRMTS_RUNNING);
}

TEST(ThreadCtrlModule, ParkedWorkerIgnoresStopRunsOnRunAndLeavesOnJoin) {
  hxtest::LogCapture logs;
  ZRMThreadCtrlModule ctrl;
  GatedWorker worker(ctrl);
  ASSERT_TRUE(logs.waitFor("check STOP begin", 10000));

  // Stop while parked does not wake it.
  ctrl.setStop();
  ctrl.setRun();
  ASSERT_TRUE(hxtest::waitUntil([&] { return worker.entered() == 1; }, 10000));
  EXPECT_EQ(ctrl.getState(), ZRMTS_RUNNING);

  // Stop during an iteration: that iteration finishes, the next check parks.
  ctrl.setStop();
  worker.releaseOne();
  ASSERT_TRUE(hxtest::waitUntil([&] { return logs.count("check STOP begin") == 2; }, 10000));
  EXPECT_EQ(ctrl.getState(), ZRMTS_IDLE);

  ctrl.setJoin();
  worker.join();
  EXPECT_TRUE(worker.left());
  EXPECT_EQ(worker.entered(), 1);
  EXPECT_EQ(ctrl.getState(), ZRMTS_IDLE);
  EXPECT_TRUE(logs.contains("check STOP end: thread ctl is join/on: 2"));
}

TEST(ThreadCtrlModule, JoinWhileRunningEndsAtTheNextCheck) {
  ZRMThreadCtrlModule ctrl(ZRMTC_RUN);
  GatedWorker worker(ctrl);
  ASSERT_TRUE(hxtest::waitUntil([&] { return worker.entered() == 1; }, 10000));
  ctrl.setJoin();
  worker.releaseOne();
  worker.join();
  EXPECT_EQ(worker.entered(), 1);
  EXPECT_EQ(ctrl.getState(), ZRMTS_IDLE);
}

}  // namespace
