// The output size rule, the frame-rate ladder and the bandwidth-following
// adjuster driven frame by frame against transport figures a table sets.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "screen_fakes.h"
#include "support/log_capture.h"
#include "zrmkit/video/HXCodecMetrix.h"
#include "zrmsdwan/utils/ZRMDispatch.h"

namespace {

using namespace screentest;
using Engine = ScreenRecorderVideoEngine;

TEST(ScreenOutputSize, RegulatedSizes) {
  struct Case {
    int w, h, ow, oh;
  };
  const std::vector<Case> cases = {
      {1920, 1080, 1920, 1088}, {2560, 1440, 2560, 1440}, {2880, 1800, 1440, 912}, {3840, 2160, 1920, 1088},
      {7680, 4320, 960, 544},   {1366, 768, 1376, 768},   {2048, 2048, 1024, 1024}, {2047, 2800, 1024, 1408},
      {4096, 1000, 1024, 256},  {0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const HXVideoSize s = Engine::regulateVideoSize(c.w, c.h);
    EXPECT_EQ(s.width, c.ow);
    EXPECT_EQ(s.height, c.oh);
  }
}

TEST(ScreenOutputSize, FrameRateLadder) {
  struct Case {
    int fps;
    std::vector<int> rates;
  };
  const std::vector<Case> cases = {
      {30, {2, 3, 4, 6, 10, 15, 17, 19, 21, 23, 25, 27}},
      {12, {2, 3, 4, 6, 8, 10}},
      {25, {2, 3, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22}},
      {24, {2, 3, 4, 6, 8, 12, 14, 16, 18, 20, 22}},
      {4, {2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fps);
    EXPECT_EQ(VideoOutputAdjuster::acceptedRatesFor(c.fps), c.rates);
  }
}

// One engine on a fake 1920x1080 screen (output 1920x1088) whose adjusters
// read figures the test sets.
class AdjusterSim : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ZRMDispatch::sharedInst.init(2); }
  void SetUp() override {
    engine = std::make_shared<ProbeEngine>(fakeScreen(1920, 1080, &screen),
                                           std::make_shared<FixedDetector>(std::vector<ScreenRecordParameter>{}));
    ASSERT_TRUE(engine->StartPreview());
    engine->setSendConditionsForTest(conditions);
    ASSERT_TRUE(engine->Start());
  }
  void TearDown() override {
    if (!engine) return;
    engine->Stop();
    engine.reset();
    std::promise<void> done;
    ZRMDispatch::sharedInst.asyncOnMainQueue([&] { done.set_value(); });
    done.get_future().wait();
  }

  // Runs frames through one stream's adjuster as its session does (a frame
  // let through counts as given to the encoder); true per frame let through.
  std::vector<bool> run(bool thumb, int frames, int keyEvery = 0) {
    auto adjuster = thumb ? engine->thumbAdjuster() : engine->mainAdjuster();
    auto session = thumb ? engine->thumbSession() : engine->mainSession();
    std::vector<bool> passed;
    for (int i = 0; i < frames; ++i) {
      const bool key = keyEvery > 0 && i % keyEvery == 0;
      const bool p = adjuster->onNewVideoCaptureDataCheckFrameRate(key, thumb);
      if (p) session->getMetrix()->codecIn.add(1);
      passed.push_back(p);
    }
    return passed;
  }
  // A new engine for the next row of a table.
  void fresh() {
    TearDown();
    SetUp();
  }
  static int count(const std::vector<bool>& v) {
    int n = 0;
    for (bool b : v) n += b ? 1 : 0;
    return n;
  }

  FakeScreenSession* screen = nullptr;
  std::shared_ptr<FakeConditions> conditions = std::make_shared<FakeConditions>();
  std::shared_ptr<ProbeEngine> engine;
};

TEST_F(AdjusterSim, BitrateAndFrameRateTable) {
  struct Case {
    const char* label;
    Figures f;
    unsigned cap;   // 0: none
    int wanted;     // kbit/s
    int startKbps;  // session's average bitrate before the run
    int wantKbps;   // after 300 frames
    int wantRate;   // accepted frame rate after
    int minPass, maxPass;
  };
  const std::vector<Case> cases = {
      // 300 kbit/s where 1566 are wanted: 6 fps, each frame boosted x4.
      {"boost below the wanted rate", {0.5, 300, 40, 400, 0, 0}, 0, 1566, 500, 1200, 6, 60, 62},
      // 100 kbit/s: 2 fps and the boost stops at x5.8.
      {"boost at most 5.8", {0.5, 100, 40, 150, 0, 0}, 0, 1566, 500, 580, 2, 20, 22},
      // Far too little for a huge wanted rate: x5.8 would pass 4096.
      {"boost at most 4096", {0.5, 1000, 40, 2000, 0, 0}, 0, 30000, 500, 4096, 2, 20, 22},
      // Plenty: all 30 fps at the suggestion.
      {"enough for everything", {0.5, 2000, 100, 2500, 0, 0}, 0, 1566, 500, 2000, 30, 300, 300},
      // Unused permit far above main + thumb: x1.2.
      {"spare permit multiplies", {0.5, 1000, 100, 5000, 0, 0}, 0, 100, 500, 1200, 30, 300, 300},
      // Sending above the permit: the suggestion divided by the ratio.
      {"ratio 2 halves", {2.0, 2000, 100, 1000, 0, 0}, 0, 100, 500, 1000, 27, 269, 271},
      {"cap", {0.5, 2000, 100, 2500, 0, 0}, 800, 100, 500, 800, 30, 300, 300},
      // A 4 % change is not applied, a 6 % one is.
      {"4 % kept", {0.5, 1040, 100, 1100, 0, 0}, 0, 100, 1000, 1000, 30, 300, 300},
      {"6 % applied", {0.5, 1060, 100, 1100, 0, 0}, 0, 100, 1000, 1060, 30, 300, 300},
      // Repair excess: above 40 the first rate at or above a third, above 20 half.
      {"excess 41", {0.5, 2000, 100, 2500, 0, 41}, 0, 1566, 500, 2000, 10, 99, 102},
      {"excess 21", {0.5, 2000, 100, 2500, 0, 21}, 0, 1566, 500, 2000, 15, 149, 152},
      {"excess 20", {0.5, 2000, 100, 2500, 0, 20}, 0, 1566, 500, 2000, 30, 300, 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fresh();
    conditions->set(c.f);
    if (c.cap) engine->setVideoMaxAvergeBitrate(c.cap);
    auto adjuster = engine->mainAdjuster();
    adjuster->setCaptureFrameRate(30);
    adjuster->setWanttedBitrateKbps(c.wanted);
    engine->mainSession()->setAverageBitrate(static_cast<unsigned>(c.startKbps) * 1000u);
    const auto passed = run(false, 300);
    EXPECT_EQ(static_cast<int>(engine->mainSession()->getAverageBitrate() / 1000), c.wantKbps);
    EXPECT_EQ(adjuster->acceptedFrameRate(), c.wantRate);
    EXPECT_GE(count(passed), c.minPass);
    EXPECT_LE(count(passed), c.maxPass);
  }
}

TEST_F(AdjusterSim, DecimationPattern) {
  struct Case {
    int excess;
    int every;  // after the first frame, one in `every` passes
  };
  for (const Case& c : {Case{21, 2}, Case{41, 3}}) {
    SCOPED_TRACE(c.excess);
    fresh();
    conditions->set({0.5, 2000, 100, 2500, 0, c.excess});
    engine->mainAdjuster()->setCaptureFrameRate(30);
    const auto passed = run(false, 61);
    EXPECT_TRUE(passed[0]) << "nothing has gone out yet: the first frame passes";
    std::vector<int> at;
    for (int i = 1; i < 61; ++i) {
      if (passed[i]) at.push_back(i);
    }
    ASSERT_EQ(at.size(), static_cast<size_t>(60 / c.every));
    for (size_t k = 1; k < at.size(); ++k) EXPECT_EQ(at[k] - at[k - 1], c.every) << "pass " << k;
  }
}

// The participant's frame rate set while it shares (its call manager's
// setVideoFramerate): the capture delivers that rate and the main stream's
// adjuster counts the frames it lets through against it. Over a window of
// captured frames: all of them on a good network; under heavy repairs half
// of 12 (a count against the previous 30 would pass one in 3, 4 fps); a
// third of 24.
TEST_F(AdjusterSim, FrameRateSetWhileSharingIsWhatTheAdjusterCounts) {
  struct Case {
    const char* name;
    int fps;
    int excess;
    int every;  // after the first frame, one in `every` passes
  };
  const Case cases[] = {
      {"12 fps, good network", 12, 0, 1},
      {"12 fps, repairs above 40", 12, 41, 2},
      {"24 fps, repairs above 40", 24, 41, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    conditions->set({0.5, 3000, 100, 4000, 0, c.excess});
    ASSERT_EQ(engine->mainAdjuster()->captureFrameRate(), 30);
    engine->setVideoFramerate(c.fps);
    EXPECT_EQ(screen->getCaptureFrameRate(), c.fps);
    EXPECT_EQ(engine->getVideoFramerate(), c.fps);
    EXPECT_EQ(engine->mainAdjuster()->captureFrameRate(), c.fps);
    const auto passed = run(false, 61);
    EXPECT_TRUE(passed[0]);
    std::vector<int> at;
    for (int i = 1; i < 61; ++i) {
      if (passed[i]) at.push_back(i);
    }
    ASSERT_EQ(at.size(), static_cast<size_t>(60 / c.every));
    for (size_t k = 1; k < at.size(); ++k) EXPECT_EQ(at[k] - at[k - 1], c.every) << "pass " << k;
  }
  // A rate the capture refuses leaves the adjuster as it was.
  engine->setVideoFramerate(0);
  EXPECT_EQ(engine->mainAdjuster()->captureFrameRate(), 24);
}

TEST_F(AdjusterSim, SendRatioAboveThreeDropsEverythingKeyFramesToo) {
  hxtest::LogCapture log;
  engine->mainAdjuster()->setCaptureFrameRate(30);
  conditions->set({3.1, 2000, 100, 700, 300, 0});
  const auto dropped = run(false, 30, 5);
  EXPECT_EQ(count(dropped), 0);
  EXPECT_EQ(log.count("maxPermitBitrateExceeded 700,but 2400 in the second, video frame not send."), 30u);

  // At exactly 3 a low suggestion leaves 2 fps, but every key frame passes.
  conditions->set({3.0, 100, 10, 700, 300, 0});
  const auto passed = run(false, 60, 10);
  for (int i = 0; i < 60; i += 10) EXPECT_TRUE(passed[i]) << "key frame " << i;
  EXPECT_LE(count(passed), 6 + 5);
  EXPECT_GE(count(passed), 6);
}

TEST_F(AdjusterSim, ThumbnailAtMostHalfTheCaptureRate) {
  conditions->set({0.5, 2000, 2000, 5000, 0, 0});
  auto thumb = engine->thumbAdjuster();
  thumb->setCaptureFrameRate(30);
  const auto passed = run(true, 300);
  EXPECT_EQ(thumb->acceptedFrameRate(), 15);
  EXPECT_NEAR(count(passed), 150, 1);

  // At 12 fps capture the half rule does not apply.
  thumb->setCaptureFrameRate(12);
  run(true, 10);
  EXPECT_EQ(thumb->acceptedFrameRate(), 12);
}

TEST_F(AdjusterSim, NoTransportDropsEveryFrameAndWrongSessionKindThrows) {
  engine->setSendConditionsForTest(nullptr);
  EXPECT_EQ(count(run(false, 30, 1)), 0);

  auto plain = ZRMVideoSessionOut::init(nullptr);
  HXVideoSize size{16, 16};
  try {
    VideoOutputAdjuster::create(plain, engine, &size);
    ADD_FAILURE() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "session out should be a valid ScreenRecord session out");
  }
  plain->handleEnterBackground();
}

}  // namespace
