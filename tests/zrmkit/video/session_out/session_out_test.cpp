#include <gtest/gtest.h>

#include <set>

#include "session_support.h"
#include "support/log_capture.h"
#include "support/random_seam.h"
#include "zrmkit/audio/ZRMAudioEngine.h"

namespace {

using namespace outtest;

struct LadderRow {
  const char* name;
  int suggest;
  int streamCount;
  int excess;
  bool thumb;
  int wantTarget;
  int wantSuggest;
};

class SessionOutLadder : public SessionOutTest, public ::testing::WithParamInterface<LadderRow> {};

TEST_P(SessionOutLadder, TargetFrameRateAndFloor) {
  const LadderRow r = GetParam();
  session->setStreamIndex(r.thumb ? 1 : 0);
  session->streamCount = r.streamCount;
  session->repairRateExcess = r.excess;
  push(1, r.suggest);
  EXPECT_EQ(session->getTargetFrameRate(), r.wantTarget);
  EXPECT_EQ(session->suggestedBitrate.load(), r.wantSuggest);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SessionOutLadder,
    ::testing::Values(LadderRow{"Zero", 0, 1, 0, false, 30, 0}, LadderRow{"Negative", -5, 1, 0, false, 30, -5},
                      LadderRow{"Five", 5, 1, 0, false, 2, 24}, LadderRow{"Fifteen", 15, 1, 0, false, 3, 24},
                      LadderRow{"Twenty", 20, 1, 0, false, 3, 24}, LadderRow{"Thirty", 30, 1, 0, false, 5, 40},
                      LadderRow{"Fifty", 50, 1, 0, false, 7, 50}, LadderRow{"Eighty", 80, 1, 0, false, 10, 80},
                      LadderRow{"OneStream120", 120, 1, 0, false, 10, 120},
                      LadderRow{"TwoStreams120", 120, 2, 0, false, 15, 120},
                      LadderRow{"TwoHundred", 200, 1, 0, false, 15, 200},
                      LadderRow{"ThreeHundred", 300, 1, 0, false, 30, 300},
                      LadderRow{"Excess45", 300, 1, 45, false, 10, 300},
                      LadderRow{"Excess41At200", 200, 1, 41, false, 10, 200},
                      LadderRow{"Excess25", 300, 1, 25, false, 15, 300},
                      LadderRow{"Excess20", 300, 1, 20, false, 30, 300},
                      LadderRow{"Thumb", 300, 1, 0, true, 15, 300}),
    [](const ::testing::TestParamInfo<LadderRow>& i) { return std::string(i.param.name); });

TEST_F(SessionOutTest, LowSuggestionEncodesEveryTenthFrame) {
  push(61, 15);
  // The first frame goes through (nothing encoded yet), then every tenth.
  std::vector<uint64_t> want;
  for (uint64_t t = 0; t <= 60; t += 10) want.push_back(t);
  EXPECT_EQ(fake()->getInputs(), want);
  EXPECT_EQ(delegate->count(), want.size());
  EXPECT_EQ(fake()->averageBitrate.load(), 24000u);
}

TEST_F(SessionOutTest, SilentEncoderGetsEveryFrameUntilOutputResumes) {
  fake()->holdOutput = true;
  tick();  // a second with nothing encoded
  push(12, 15);
  EXPECT_EQ(fake()->encoded.load(), 12);
  fake()->holdOutput = false;
  push(1, 15);  // output resumes with this frame
  push(9, 15);
  EXPECT_EQ(fake()->encoded.load(), 13);
  push(1, 15);
  EXPECT_EQ(fake()->encoded.load(), 14);
}

TEST_F(SessionOutTest, EncoderBitrateFollowsSuggestionBeyondFivePercent) {
  struct Row {
    int suggest;
    unsigned wantAverage;
    unsigned wantHint;
  };
  // Previous average 500000: 10000 off stays, 30000 off is set with the
  // target frame rate recorded; a zero suggestion leaves everything.
  const Row rows[] = {{510, 500000, 30}, {530, 530000, 30}, {200, 200000, 15}, {0, 200000, 15}};
  session->setAverageBitrate(500000);
  session->getEncoder()->setActualFilteredInFrameRateHint(30);
  hxtest::LogCapture logs;
  for (const Row& r : rows) {
    push(2, r.suggest);  // at 15 fps every second frame is encoded
    EXPECT_EQ(session->getAverageBitrate(), r.wantAverage) << r.suggest;
    EXPECT_EQ(fake()->averageBitrate.load(), r.wantAverage) << r.suggest;
    EXPECT_EQ(session->getEncoder()->getActualFilteredInFrameRateHint(), r.wantHint) << r.suggest;
  }
  EXPECT_TRUE(logs.contains("incorrect suggestedBitrate 0 <= 0"));
}

TEST_F(SessionOutTest, SlowEncoderCapsMainStreamAtFifteen) {
  struct Row {
    int in, out;
    int want;
  };
  const Row rows[] = {{20, 8, 15}, {20, 10, 30}, {5, 1, 30}, {6, 2, 15}};
  for (const Row& r : rows) {
    auto m = session->getMetrix();
    m->reset();  // drops what the previous row's frame counted
    m->codecIn.add(r.in);
    m->codecOut.add(r.out);
    tick();
    push(1, 300);
    EXPECT_EQ(session->getTargetFrameRate(), r.want) << r.in << "/" << r.out;
  }
}

TEST_F(SessionOutTest, EncodedFramesAreNumberedAndWrap) {
  std::set<uint16_t> starts;
  for (int i = 0; i < 20; ++i) {
    auto s = ZRMVideoSessionOut::init(nullptr);
    EXPECT_LT(s->getFrameSequence(), 1000);
    starts.insert(s->getFrameSequence());
    s->handleEnterBackground();
  }
  EXPECT_GT(starts.size(), 1u);

  session->setStreamIndex(1);
  session->setFrameSequenceForTest(65533);
  push(5, 300);  // the thumbnail runs at 15 fps: frames 1, 3 and 5 are encoded
  const auto outs = delegate->outs();
  ASSERT_EQ(outs.size(), 3u);
  EXPECT_EQ(static_cast<uint16_t>(outs[0].sequence), 65534);
  EXPECT_EQ(static_cast<uint16_t>(outs[1].sequence), 65535);
  EXPECT_EQ(outs[2].sequence, 0);
  for (const auto& o : outs) EXPECT_EQ(o.isThumb, 1);
  EXPECT_EQ(outs[2].data[0], fake()->id());
}

class FixedSeqAudio : public ZRMAudioEngine {
 public:
  int16_t getCurrentRecordingSeqid() override { return 777; }
};

TEST_F(SessionOutTest, AudioSequenceStampedOnlyWithAudioEngine) {
  auto ctx = std::make_shared<ZRMVideoFrameContext>();
  ctx->audioSeqStamp = 5;
  session->suggestedBitrate = 300;
  session->processNewVideoCaptureData(blankFrame(1), ctx);
  session->SetAudioEngine(std::make_shared<FixedSeqAudio>());
  push(1, 300);
  EXPECT_EQ(fake()->getStamps(), (std::vector<uint16_t>{5, 777}));
}

TEST_F(SessionOutTest, BitrateOverflowRate) {
  EXPECT_EQ(session->bitrateOverflowRate(), -1.0f);
  session->setAverageBitrate(500000);
  session->getMetrix()->bitrate.add(125000);
  tick();
  EXPECT_FLOAT_EQ(session->bitrateOverflowRate(), 2.0f);
}

struct KeyRow {
  const char* name;
  bool autoCodec;
  VideoCodecCategory running;
  int asked;
  bool wantSwitch;
};

class SessionOutKeyFrames : public SessionOutTest, public ::testing::WithParamInterface<KeyRow> {};

TEST_P(SessionOutKeyFrames, ForceOrDowngrade) {
  const KeyRow r = GetParam();
  session->setVideoCodecCategory(r.autoCodec ? VideoCodecCategory_Auto : r.running);
  fake()->category = r.running;
  fake()->ready = true;
  session->prepareEncoder(HXPixelFormat_YUV420P, HXVideoSize{640, 360});
  push(1, 300);
  hxtest::LogCapture logs;
  session->forceIFrame(9, r.asked);
  auto* first = fake();
  if (r.wantSwitch) {
    EXPECT_EQ(first->forced.load(), 0);
    EXPECT_TRUE(logs.contains("try downgrade encoder 42 main for user 9 from 265 to 264"));
    ASSERT_TRUE(hxtest::waitUntil([] { return ZRMVideoSessionOut::runningSwitchTasks() == 0; }, 20000));
    ASSERT_EQ(FakeEncoders::get().count(), 2u);
    EXPECT_EQ(fake()->id(), 2);
    EXPECT_EQ(fake()->category.load(), VideoCodecCategory_H264);
    EXPECT_EQ(fake()->getPreparedSize(), (HXVideoSize{640, 360}));
    EXPECT_EQ(session->getRequestedCodec(), -1);
  } else {
    EXPECT_EQ(first->forced.load(), 1);
    EXPECT_FALSE(logs.contains("try downgrade"));
    EXPECT_EQ(FakeEncoders::get().count(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SessionOutKeyFrames,
                         ::testing::Values(KeyRow{"AutoH265AskedH264", true, VideoCodecCategory_H265, 1, true},
                                           KeyRow{"AutoH264AskedH264", true, VideoCodecCategory_H264, 1, false},
                                           KeyRow{"AutoH265NoCapacity", true, VideoCodecCategory_H265, -1, false},
                                           KeyRow{"AutoH265AskedH265", true, VideoCodecCategory_H265, 2, false},
                                           KeyRow{"FixedH265AskedH264", false, VideoCodecCategory_H265, 1, false}),
                         [](const ::testing::TestParamInfo<KeyRow>& i) { return std::string(i.param.name); });

TEST_F(SessionOutTest, CodecCategoryAutomaticFlag) {
  fake()->category = VideoCodecCategory_H264;
  EXPECT_TRUE(session->setVideoCodecCategory(VideoCodecCategory_Auto));
  EXPECT_TRUE(session->isAutoVideoCodec());
  fake()->category = VideoCodecCategory_H265;
  EXPECT_EQ(session->getVideoCodecCategory(), VideoCodecCategory_Auto);
  EXPECT_EQ(session->getUsedVideoCodecCategory(), VideoCodecCategory_H265);
  EXPECT_TRUE(session->setVideoCodecCategory(VideoCodecCategory_H264));
  EXPECT_FALSE(session->isAutoVideoCodec());
  EXPECT_EQ(session->getVideoCodecCategory(), VideoCodecCategory_H264);
}

TEST_F(SessionOutTest, PrepareEncoderKeepsTheSmallerOfAdjusterAndGivenSize) {
  struct Row {
    HXVideoSize adjuster, given, wantPrepared, wantAdjuster;
  };
  const Row rows[] = {{{0, 0}, {1280, 720}, {1280, 720}, {0, 0}},
                      {{640, 360}, {1280, 720}, {640, 360}, {640, 360}},
                      {{1280, 720}, {640, 360}, {640, 360}, {640, 360}}};
  for (const Row& r : rows) {
    auto adjuster = std::make_shared<ScriptedAdjuster>();
    adjuster->setLastSize(r.adjuster.width, r.adjuster.height);
    session->setOutputSizeAdjuster(adjuster);
    session->prepareEncoder(HXPixelFormat_YUV420P, r.given);
    EXPECT_EQ(fake()->getPreparedSize(), r.wantPrepared) << r.given.width;
    EXPECT_EQ(adjuster->getLastSize(), r.wantAdjuster) << r.given.width;
  }
}

TEST_F(SessionOutTest, FirstSizeIsSetOnTheRunningEncoder) {
  auto adjuster = std::make_shared<ScriptedAdjuster>();
  session->setOutputSizeAdjuster(adjuster);
  push(1, 2000);
  EXPECT_EQ(fake()->getOutputSize(), (HXVideoSize{1280, 720}));
  EXPECT_EQ(fake()->setOutputSizeCalls.load(), 1);
  EXPECT_EQ(adjuster->lastBitrate, 2000000);
  EXPECT_EQ(FakeEncoders::get().count(), 1u);
  push(3, 2000);  // same size: nothing more
  EXPECT_EQ(fake()->setOutputSizeCalls.load(), 1);
}

TEST_F(SessionOutTest, ThumbnailHalvesLargeInputs) {
  struct Row {
    int w, h;
    bool want;
  };
  const Row rows[] = {{1280, 720, true}, {640, 360, false}, {1920, 1080, true}};
  session->setStreamIndex(1);
  auto adjuster = std::make_shared<ScriptedAdjuster>();
  session->setOutputSizeAdjuster(adjuster);
  for (const Row& r : rows) {
    adjuster->next = HXVideoSize{r.w, r.h};
    push(2, 300, r.w, r.h);  // the thumbnail runs at 15 fps: one of the two is encoded
    EXPECT_EQ(adjuster->halve, r.want) << r.w;
  }
}

class SessionOutHalfSize : public SessionOutTest {
 protected:
  void SetUp() override {
    SessionOutTest::SetUp();
    engine = std::make_shared<GpuEngine>();
    adjuster = std::make_shared<ScriptedAdjuster>();
    adjuster->setVideoEngine(engine);
    session->setOutputSizeAdjuster(adjuster);
  }
  void second(int camera, int in, int out) {
    auto m = session->getMetrix();
    if (camera > 0) m->camera.add(camera);
    if (in > 0) m->codecIn.add(in);
    if (out > 0) m->codecOut.add(out);
    tick();
  }
  std::shared_ptr<GpuEngine> engine;
  std::shared_ptr<ScriptedAdjuster> adjuster;
};

TEST_F(SessionOutHalfSize, SetUnderGpuLoadAndClearedWhenTheEncoderKeepsUp) {
  hxtest::LogCapture logs;
  adjuster->setLastSize(640, 360);
  engine->setGpuHigh(true);
  second(30, 10, 9);  // 0.9: keeps up even under GPU load
  EXPECT_FALSE(session->isHalfSize());
  second(30, 10, 8);  // 0.8 under GPU load
  EXPECT_TRUE(session->isHalfSize());
  EXPECT_TRUE(adjuster->halve);
  EXPECT_TRUE(logs.contains("set half size hint to encoder 42 main as encoder is too slow. gpuloadhigh:1"));
  second(30, 10, 10);  // keeps up, but the GPU is still loaded
  EXPECT_TRUE(session->isHalfSize());
  engine->setGpuHigh(false);
  second(30, 10, 10);
  EXPECT_FALSE(session->isHalfSize());
  EXPECT_FALSE(adjuster->halve);
  EXPECT_TRUE(logs.contains("Set half size hint to false as encoder 42 main works well"));
}

TEST_F(SessionOutHalfSize, NeedsCameraFramesAndStaysSetAtLargeSize) {
  engine->setGpuHigh(true);
  second(0, 10, 2);  // no camera value: no decision
  EXPECT_FALSE(session->isHalfSize());
  adjuster->setLastSize(1280, 720);
  second(30, 15, 10);
  EXPECT_TRUE(session->isHalfSize());
  engine->setGpuHigh(false);
  second(30, 10, 10);  // still above 230400 pixels: the hint stays
  EXPECT_TRUE(session->isHalfSize());
  EXPECT_TRUE(adjuster->halve);
}

TEST_F(SessionOutHalfSize, SmallThumbnailOnlyFlags) {
  session->setStreamIndex(1);
  adjuster->setLastSize(640, 360);
  engine->setGpuHigh(true);
  second(30, 10, 3);
  EXPECT_TRUE(session->isHalfSize());
  EXPECT_FALSE(adjuster->halve);
}

TEST_F(SessionOutHalfSize, WithoutGpuLoadOneSlowSecondInFive) {
  hxtest::ScopedRandomSeed seed(7);
  adjuster->setLastSize(1280, 720);
  int seconds = 0;
  while (!session->isHalfSize() && seconds < 200) {
    second(30, 10, 3);
    ++seconds;
  }
  EXPECT_TRUE(session->isHalfSize());
  EXPECT_TRUE(adjuster->halve);
  // A second without the engine never clears it.
  adjuster->setVideoEngine(nullptr);
  second(30, 10, 10);
  EXPECT_TRUE(session->isHalfSize());
}

TEST_F(SessionOutTest, BackgroundCutsTheEncoderAndForegroundRestoresIt) {
  push(1, 300);
  hxtest::LogCapture logs;
  session->handleEnterBackground();
  EXPECT_EQ(session->getEncoder()->getDelegate(), nullptr);
  EXPECT_TRUE(fake()->stopped.load());
  EXPECT_TRUE(session->getMetrix()->isStopped());
  EXPECT_EQ(session->getMetrix()->camera.lastValue(), 0);
  EXPECT_TRUE(logs.contains("VideoSessionOut use cnt is: "));
  push(1, 300);
  EXPECT_EQ(delegate->count(), 1u);

  session->handleEnterForeground();
  EXPECT_EQ(session->getEncoder()->getDelegate(), session);
  EXPECT_FALSE(fake()->stopped.load());
  EXPECT_FALSE(session->getMetrix()->isStopped());
  EXPECT_EQ(fake()->invalidated.load(), 1);
  push(1, 300);
  EXPECT_EQ(delegate->count(), 2u);
}

TEST_F(SessionOutTest, PerSecondReportAndHistoryLines) {
  hxtest::LogCapture logs;
  push(30, 300);
  tick();
  EXPECT_TRUE(logs.contains("video from me 42 main camera: 30, encode in: 30, out: 30, skip:0, bitrate:1440. "
                            "size:0*0 in 1. fake"))
      << (logs.records().empty() ? "" : logs.records().back().text);
  for (int second = 0; second < 5; ++second) {  // enough samples for the running median
    push(30, 300);
    tick();
  }
  session->handleEnterBackground();
  session.reset();
  EXPECT_TRUE(logs.contains("video of me 42 main encode history (min,max,avg,median): camera: 30,30,30.0,30.0; in : "
                            "30,30,30.0,30.0; out : 30,30,30.0,30.0; bitrate: 1440,1440,1440.0,1440.0;"));
  session = ZRMVideoSessionOut::init(&FakeEncoders::factory);
}

}  // namespace
