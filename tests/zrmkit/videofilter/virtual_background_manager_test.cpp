// The manager's settings, refusals, ring, drop rule and statistics, with a
// receiver that can hold the worker inside a delivery.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/clock_seam.h"
#include "support/log_capture.h"
#include "support/test_paths.h"
#include "support/wait.h"
#include "vb_fixture.h"
#include "zrmkit/video/ZRMVideoFrameContext.h"
#include "zrmkit/videofilter/VirtualBackgroundManager.h"

namespace {

using namespace vbtest;

class Receiver : public VirtualBackgroundManagerDelete {
 public:
  struct Got {
    std::shared_ptr<HXVideoImageBuffer> frame;
    std::shared_ptr<ZRMVideoFrameContext> context;
    std::thread::id thread;
  };

  void OnVirtualBackgroundVideoData(std::shared_ptr<HXVideoImageBuffer> frame,
                                    std::shared_ptr<ZRMVideoFrameContext> context) override {
    std::unique_lock<std::mutex> l(mu);
    got.push_back(Got{frame, context, std::this_thread::get_id()});
    cv.notify_all();
    if (holdFirst && got.size() == 1) cv.wait_for(l, std::chrono::seconds(10), [&] { return released; });
  }
  void OnVirtualBackgroundError(int, const std::string&) override {}

  void release() {
    std::lock_guard<std::mutex> g(mu);
    released = true;
    cv.notify_all();
  }
  size_t count() {
    std::lock_guard<std::mutex> g(mu);
    return got.size();
  }
  bool waitCount(size_t n) {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, std::chrono::seconds(10), [&] { return got.size() >= n; });
  }
  std::vector<Got> all() {
    std::lock_guard<std::mutex> g(mu);
    return got;
  }

  bool holdFirst = false;

 private:
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  std::vector<Got> got;
};

class VirtualBackgroundManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = hxtest::makeTempDir("vbmanager");
    bluePath = dir + "/blue.bmp";
    ASSERT_TRUE(writeBmp(bluePath, 32, 24, kBlue));
    frame = makeFrame(makeScene(320, 240, Scene{false, false, false}));
    mgr = VirtualBackgroundManager::Create();
  }
  void TearDown() override {
    receiver.release();
    mgr.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // Algorithm 1 with the blue image.
  void configure() {
    ASSERT_TRUE(mgr->SetAlgorithm(static_cast<VirtualBackgroundAlgorithm>(1)));
    ASSERT_TRUE(mgr->SetBackground(bluePath));
  }
  static std::shared_ptr<ZRMVideoFrameContext> ctx() { return std::make_shared<ZRMVideoFrameContext>(); }

  std::string dir, bluePath;
  std::shared_ptr<HXVideoImageBuffer> frame;
  Receiver receiver;
  std::unique_ptr<VirtualBackgroundManager> mgr;
};

TEST_F(VirtualBackgroundManagerTest, DefaultsAndSettingsSurviveStopAndStart) {
  std::vector<double> lo, up;
  mgr->GetColorRange(lo, up);
  EXPECT_EQ(lo, (std::vector<double>{33, 21, 26, 255}));
  EXPECT_EQ(up, (std::vector<double>{95, 255, 255, 0}));
  EXPECT_TRUE(mgr->IsAsync());
  EXPECT_FALSE(mgr->IsRunning());
  EXPECT_EQ(static_cast<int>(mgr->GetAlgorithm()), 0);
  EXPECT_EQ(mgr->GetBackground(), "");

  EXPECT_FALSE(mgr->SetColorRange({1, 2, 3}, {4, 5, 6})) << "three values per bound";
  mgr->GetColorRange(lo, up);
  EXPECT_EQ(lo[0], 33) << "the old range stays";
  EXPECT_TRUE(mgr->SetColorRange({10, 20, 30, 0}, {40, 250, 250, 0}));
  EXPECT_FALSE(mgr->SetBackground(""));
  configure();
  ASSERT_TRUE(mgr->Start(&receiver));
  mgr->Stop();
  mgr->GetColorRange(lo, up);
  EXPECT_EQ(lo, (std::vector<double>{10, 20, 30, 0}));
  EXPECT_EQ(mgr->GetBackground(), bluePath);
  EXPECT_EQ(static_cast<int>(mgr->GetAlgorithm()), 1);
}

TEST_F(VirtualBackgroundManagerTest, PushIsRefusedUntilAFilterCanRun) {
  EXPECT_FALSE(mgr->Start(nullptr));
  // Running without algorithm or image.
  ASSERT_TRUE(mgr->Start(&receiver));
  EXPECT_FALSE(mgr->PushFrame(frame, ctx())) << "algorithm 0";
  ASSERT_TRUE(mgr->SetAlgorithm(static_cast<VirtualBackgroundAlgorithm>(1)));
  EXPECT_FALSE(mgr->PushFrame(frame, ctx())) << "no background path";
  ASSERT_TRUE(mgr->SetBackground(bluePath));
  EXPECT_FALSE(mgr->PushFrame(nullptr, ctx()));
  EXPECT_FALSE(mgr->PushFrame(frame, nullptr));
  EXPECT_TRUE(mgr->PushFrame(frame, ctx()));
  ASSERT_TRUE(receiver.waitCount(1));
  mgr->Stop();
  EXPECT_FALSE(mgr->PushFrame(frame, ctx())) << "stopped";
}

TEST_F(VirtualBackgroundManagerTest, FramesAreFilteredOnTheWorkerInOrder) {
  configure();
  ASSERT_TRUE(mgr->Start(&receiver));
  std::vector<std::shared_ptr<ZRMVideoFrameContext>> sent;
  for (size_t i = 0; i < 3; ++i) {
    sent.push_back(ctx());
    ASSERT_TRUE(mgr->PushFrame(frame, sent.back()));
    ASSERT_TRUE(receiver.waitCount(i + 1));
  }
  const auto got = receiver.all();
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].context, sent[i]);
    EXPECT_NE(got[i].frame, frame) << "a filtered copy";
    EXPECT_NE(got[i].thread, std::this_thread::get_id());
    EXPECT_TRUE(colourAt(toBgr(got[i].frame), 0.5, 0.5, kBlue));
  }
}

TEST_F(VirtualBackgroundManagerTest, SynchronousModeFiltersInTheCallersThread) {
  configure();
  mgr->SetAsync(false);
  ASSERT_TRUE(mgr->Start(&receiver));
  ASSERT_TRUE(mgr->PushFrame(frame, ctx()));
  ASSERT_EQ(receiver.count(), 1u) << "delivered before the push returns";
  EXPECT_EQ(receiver.all()[0].thread, std::this_thread::get_id());
}

TEST_F(VirtualBackgroundManagerTest, FullRingRefusesAndBacklogDropsTwo) {
  configure();
  receiver.holdFirst = true;
  ASSERT_TRUE(mgr->Start(&receiver));
  auto first = ctx();
  ASSERT_TRUE(mgr->PushFrame(frame, first));
  ASSERT_TRUE(receiver.waitCount(1)) << "the worker is now held in the first delivery";

  // A push does not wait for the frame in the filter; 7 wait, the 8th is refused.
  std::vector<std::shared_ptr<ZRMVideoFrameContext>> waiting;
  for (int i = 0; i < 7; ++i) {
    waiting.push_back(ctx());
    ASSERT_TRUE(mgr->PushFrame(frame, waiting.back())) << i;
  }
  EXPECT_FALSE(mgr->PushFrame(frame, ctx()));

  hxtest::LogCapture logs;
  receiver.release();
  // Taking the 1st of 7 leaves 6: two dropped; taking the 4th leaves 3.
  ASSERT_TRUE(receiver.waitCount(6));
  EXPECT_TRUE(logs.contains("process speed maybe slow, drop 2 frame - this: "));
  EXPECT_TRUE(logs.contains("queue size: 6"));
  const auto got = receiver.all();
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0].context, first);
  EXPECT_EQ(got[1].context, waiting[0]);
  EXPECT_EQ(got[2].context, waiting[3]) << "the two oldest waiting were dropped";
  EXPECT_EQ(got[5].context, waiting[6]);
}

TEST_F(VirtualBackgroundManagerTest, BacklogOfFiveLogsTheWaitingCount) {
  configure();
  receiver.holdFirst = true;
  ASSERT_TRUE(mgr->Start(&receiver));
  ASSERT_TRUE(mgr->PushFrame(frame, ctx()));
  ASSERT_TRUE(receiver.waitCount(1));
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(mgr->PushFrame(frame, ctx()));
  hxtest::LogCapture logs;
  receiver.release();
  ASSERT_TRUE(receiver.waitCount(5));
  EXPECT_EQ(logs.count("process speed maybe slow, drop 2 frame"), 1u);
  EXPECT_TRUE(logs.contains("queue size: 5"));
}

TEST_F(VirtualBackgroundManagerTest, SettingsWhileRunningApplyToTheFilter) {
  configure();
  ASSERT_TRUE(mgr->Start(&receiver));
  EXPECT_TRUE(mgr->SetColorRange({33, 21, 26, 0}, {95, 255, 255, 0}));
  EXPECT_FALSE(mgr->SetBackground(dir + "/missing.bmp")) << "the image cannot be read";
  EXPECT_TRUE(mgr->SetBackground(bluePath));
  EXPECT_TRUE(mgr->SetAlgorithm(static_cast<VirtualBackgroundAlgorithm>(1))) << "same value";
  EXPECT_TRUE(mgr->SetAlgorithm(static_cast<VirtualBackgroundAlgorithm>(0)));
  EXPECT_FALSE(mgr->PushFrame(frame, ctx())) << "the filter is gone at once";
  EXPECT_FALSE(mgr->SetColorRange({33, 21, 26, 0}, {95, 255, 255, 0})) << "no filter to apply it to";
}

TEST_F(VirtualBackgroundManagerTest, ImageSetWhileStoppedIsReadAtStart) {
  ASSERT_TRUE(mgr->SetAlgorithm(static_cast<VirtualBackgroundAlgorithm>(1)));
  const std::string later = dir + "/later.bmp";
  EXPECT_TRUE(mgr->SetBackground(later)) << "not read while stopped";
  ASSERT_TRUE(writeBmp(later, 16, 16, kYellow));
  mgr->SetAsync(false);
  ASSERT_TRUE(mgr->Start(&receiver));
  ASSERT_TRUE(mgr->PushFrame(frame, ctx()));
  ASSERT_EQ(receiver.count(), 1u);
  EXPECT_TRUE(colourAt(toBgr(receiver.all()[0].frame), 0.5, 0.5, kYellow));
}

TEST_F(VirtualBackgroundManagerTest, StartTwiceKeepsTheFirstReceiverAndStopWhenStoppedIsSilent) {
  configure();
  Receiver other;
  hxtest::LogCapture logs;
  ASSERT_TRUE(mgr->Start(&receiver));
  EXPECT_TRUE(mgr->Start(&other));
  EXPECT_TRUE(mgr->IsRunning());
  mgr->SetAsync(false);
  ASSERT_TRUE(mgr->PushFrame(frame, ctx()));
  EXPECT_EQ(receiver.count(), 1u);
  EXPECT_EQ(other.count(), 0u);
  EXPECT_EQ(logs.count("this: ", "VirtualBackgroundManagerImpl::Start"), 1u);
  mgr->Stop();
  EXPECT_FALSE(mgr->IsRunning());
  mgr->Stop();
  EXPECT_EQ(logs.count("this: ", "VirtualBackgroundManagerImpl::Stop"), 1u);
}

TEST_F(VirtualBackgroundManagerTest, WorkerReportsAverageInputRateAtStop) {
  hxtest::ScopedTestClock clock(hxtest::ScopedTestClock::Frozen);
  configure();
  mgr->SetAsync(false);
  ASSERT_TRUE(mgr->Start(&receiver));
  ASSERT_TRUE(mgr->PushFrame(frame, ctx()));
  clock.advance(10000);
  for (int i = 1; i < 300; ++i) ASSERT_TRUE(mgr->PushFrame(frame, ctx()));
  hxtest::LogCapture logs;
  mgr->Stop();
  EXPECT_TRUE(logs.contains("average input fps: 30.00"));
  EXPECT_TRUE(logs.contains("algorithm: 1, background: " + bluePath));
}

}  // namespace
