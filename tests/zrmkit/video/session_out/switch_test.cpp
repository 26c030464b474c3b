#include <gtest/gtest.h>

#include "session_support.h"
#include "support/log_capture.h"

namespace {

using namespace outtest;

bool switchesDone() {
  return hxtest::waitUntil([] { return ZRMVideoSessionOut::runningSwitchTasks() == 0; }, 20000);
}

// A session running 1280x720 on encoder 1; new encoders become ready only
// when a test says so.
class SessionOutSwitch : public SessionOutTest {
 protected:
  void SetUp() override {
    SessionOutTest::SetUp();
    adjuster = std::make_shared<ScriptedAdjuster>();
    session->setOutputSizeAdjuster(adjuster);
    session->setVideoCodecCategory(VideoCodecCategory_H264);
    push(1, 2000);  // 1280x720 is set on the running encoder
    FakeEncoders::get().newReadyOnPrepare = false;
  }
  std::shared_ptr<FakeEncoderImpl> nth(size_t i) { return FakeEncoders::get().at(i - 1); }
  // Lets encoder i become ready and waits for its switch-on.
  void switchOn(size_t i) {
    ASSERT_TRUE(nth(i));
    nth(i)->ready = true;
    ASSERT_TRUE(switchesDone());
    ASSERT_EQ(fake(), nth(i).get());
  }

  std::shared_ptr<ScriptedAdjuster> adjuster;
};

// A shrink hands over to a second encoder: the old one keeps encoding until
// the new one is switched on and its first frame arrives; nothing is lost or
// delivered twice, and the numbering runs on.
TEST_F(SessionOutSwitch, ShrinkHandsOverWithoutGap) {
  hxtest::LogCapture logs;
  adjuster->next = HXVideoSize{640, 360};
  push(2, 2000);
  ASSERT_EQ(FakeEncoders::get().count(), 2u);
  EXPECT_TRUE(session->isSwitchingOutputSizeTo({640, 360}));
  EXPECT_EQ(nth(2)->getPreparedSize(), (HXVideoSize{640, 360}));
  EXPECT_EQ(nth(2)->category.load(), VideoCodecCategory_H264);
  EXPECT_EQ(nth(2)->averageBitrate.load(), 2000000u);
  EXPECT_EQ(nth(2)->encoded.load(), 0);
  switchOn(2);
  EXPECT_FALSE(session->isSwitchingOutputSizeTo({640, 360}));
  EXPECT_EQ(nth(1)->flushed.load(), 1);
  EXPECT_TRUE(logs.contains("starting switch video size 42 main from 1280*720 to 640*360 with codec unknown"));
  EXPECT_TRUE(logs.contains("ScaleOut 42 main video size from 1280*720 to 640*360 takes 0."));
  EXPECT_EQ(session->getLastShrinkTimeMs(), ZRMClock::nowMs());

  push(3, 2000);
  EXPECT_EQ(nth(1)->encoded.load(), 3);
  EXPECT_EQ(nth(2)->encoded.load(), 3);
  EXPECT_TRUE(nth(1)->stopped.load());
  EXPECT_EQ(session->getEncoder()->getDelegate(), session);  // the temporary delegate is gone
  auto format = session->getLastOutputFormat();
  ASSERT_TRUE(format);
  EXPECT_EQ(format->width, 640);
  const auto outs = delegate->outs();
  ASSERT_EQ(outs.size(), 6u);
  for (size_t i = 0; i < outs.size(); ++i) {
    EXPECT_EQ(outs[i].data[0], i < 3 ? 1 : 2) << i;
    EXPECT_EQ(static_cast<uint16_t>(outs[i].sequence - outs[0].sequence), i) << i;
  }
}

TEST_F(SessionOutSwitch, NewerSwitchOvertakesAnOlderOne) {
  hxtest::LogCapture logs;
  ASSERT_TRUE(session->startSwitchOutputSizeTo({1280, 720}, {960, 540}, HXPixelFormat_YUV420P));
  ASSERT_TRUE(session->startSwitchOutputSizeTo({1280, 720}, {640, 360}, HXPixelFormat_YUV420P));
  ASSERT_EQ(FakeEncoders::get().count(), 3u);
  // The first switch's thread notices on its next check and ends.
  EXPECT_TRUE(logs.waitFor("is not me:", 20000));
  EXPECT_TRUE(hxtest::waitUntil([] { return ZRMVideoSessionOut::runningSwitchTasks() == 1; }, 20000));
  EXPECT_TRUE(FakeEncoders::get().isDestroyed(nth(2)));
  switchOn(3);
  EXPECT_EQ(nth(3)->getPreparedSize(), (HXVideoSize{640, 360}));
  push(1, 2000);
  EXPECT_EQ(delegate->outs().back().data[0], 3);
}

TEST_F(SessionOutSwitch, ShrinksAreSpacedByTwoSeconds) {
  struct Step {
    int advanceMs;
    HXVideoSize from, to;
    bool wantOk;
  };
  const Step steps[] = {{0, {1280, 720}, {640, 360}, true},
                        {1500, {640, 360}, {320, 180}, false},
                        {1000, {640, 360}, {320, 180}, true},
                        {100, {320, 180}, {640, 360}, true}};
  size_t made = 1;
  for (const Step& s : steps) {
    clock.advance(s.advanceMs);
    EXPECT_EQ(session->startSwitchOutputSizeTo(s.from, s.to, HXPixelFormat_YUV420P), s.wantOk) << s.to.width;
    if (!s.wantOk) {
      EXPECT_EQ(FakeEncoders::get().count(), made);
      continue;
    }
    switchOn(++made);
    push(1, 2000);  // the first frame completes the hand-over
    EXPECT_EQ(session->getEncoder()->getDelegate(), session);
  }
}

TEST_F(SessionOutSwitch, SizeRequestBeforeFirstFrameOfNewEncoderIsRefused) {
  hxtest::LogCapture logs;
  ASSERT_TRUE(session->startSwitchOutputSizeTo({1280, 720}, {640, 360}, HXPixelFormat_YUV420P));
  switchOn(2);
  EXPECT_FALSE(session->startSwitchOutputSizeTo({640, 360}, {960, 540}, HXPixelFormat_YUV420P));
  EXPECT_TRUE(logs.contains("Cannot switch output size when new created videoEncoder hasn't encoded first frame."));
  EXPECT_TRUE(logs.contains("42, main. last size:640*360"));
  EXPECT_EQ(FakeEncoders::get().count(), 2u);

  // Through the frame path the adjuster's size is put back.
  adjuster->setLastSize(640, 360);
  adjuster->next = HXVideoSize{960, 540};
  clock.advance(3000);
  session->suggestedBitrate = 2000;
  session->processNewVideoCaptureData(blankFrame(100), std::make_shared<ZRMVideoFrameContext>());
  EXPECT_EQ(adjuster->getLastSize(), (HXVideoSize{640, 360}));
  EXPECT_EQ(FakeEncoders::get().count(), 2u);
}

TEST_F(SessionOutSwitch, SameSizeRequestStartsNothing) {
  hxtest::LogCapture logs;
  ASSERT_TRUE(session->startSwitchOutputSizeTo({1280, 720}, {640, 360}, HXPixelFormat_YUV420P));
  EXPECT_TRUE(session->startSwitchOutputSizeTo({1280, 720}, {640, 360}, HXPixelFormat_YUV420P));
  EXPECT_TRUE(logs.contains("should not call startSwitchOutputSizeTo with same size in current switching encoder. "
                            "640*360"));
  EXPECT_EQ(FakeEncoders::get().count(), 2u);
  switchOn(2);
}

TEST_F(SessionOutSwitch, CodecRequests) {
  hxtest::LogCapture logs;
  nth(1)->ready = true;
  // Not in automatic mode: only the running codec may be asked for.
  EXPECT_FALSE(session->startSwitchCodecTo(VideoCodecCategory_H265));
  EXPECT_TRUE(logs.contains("Bad parameter: switch codec only allowed in AUTO_CODEC mode. But want to :265, current:264."));
  EXPECT_EQ(FakeEncoders::get().count(), 1u);

  session->setVideoCodecCategory(VideoCodecCategory_Auto);
  nth(1)->category = VideoCodecCategory_H264;
  EXPECT_TRUE(session->startSwitchCodecTo(VideoCodecCategory_H265));
  EXPECT_EQ(session->getRequestedCodec(), VideoCodecCategory_H265);
  EXPECT_TRUE(session->startSwitchCodecTo(VideoCodecCategory_H265));  // already under way
  EXPECT_EQ(FakeEncoders::get().count(), 2u);
  EXPECT_EQ(nth(2)->category.load(), VideoCodecCategory_H265);
  EXPECT_EQ(nth(2)->getPreparedSize(), (HXVideoSize{1280, 720}));
  switchOn(2);
  EXPECT_EQ(session->getRequestedCodec(), -1);
  EXPECT_EQ(session->getUsedVideoCodecCategory(), VideoCodecCategory_H265);
  EXPECT_EQ(session->getVideoCodecCategory(), VideoCodecCategory_Auto);
}

TEST_F(SessionOutSwitch, CodecOfAnEncoderNotYetOpenIsSetDirectly) {
  session->setVideoCodecCategory(VideoCodecCategory_Auto);
  EXPECT_TRUE(session->startSwitchCodecTo(VideoCodecCategory_H265));
  EXPECT_EQ(nth(1)->category.load(), VideoCodecCategory_H265);
  EXPECT_EQ(FakeEncoders::get().count(), 1u);
}

TEST_F(SessionOutSwitch, CodecSwitchNeedsASize) {
  hxtest::LogCapture logs;
  // No adjuster and nothing encoded yet: no size to build the encoder for.
  auto fresh = ZRMVideoSessionOut::init(&FakeEncoders::factory);
  fresh->setUid(42);
  fresh->setVideoCodecCategory(VideoCodecCategory_Auto);
  auto* f = fakeOf(fresh->getEncoder());
  f->category = VideoCodecCategory_H264;
  f->ready = true;
  EXPECT_FALSE(fresh->startSwitchCodecTo(VideoCodecCategory_H265));
  EXPECT_TRUE(logs.contains("Cannot get curr video size and to video size. 42, main"));
  fresh->handleEnterBackground();
}

TEST_F(SessionOutSwitch, BackgroundDropsThePendingSwitch) {
  hxtest::LogCapture logs;
  ASSERT_TRUE(session->startSwitchOutputSizeTo({1280, 720}, {640, 360}, HXPixelFormat_YUV420P));
  auto pending = session->getSwitchingEncoder();
  ASSERT_TRUE(pending);
  session->handleEnterBackground();
  EXPECT_EQ(session->getSwitchingEncoder(), nullptr);
  EXPECT_EQ(pending->getDelegate(), nullptr);
  EXPECT_TRUE(switchesDone());
  EXPECT_TRUE(logs.contains("is not me:"));
  EXPECT_EQ(fake(), nth(1).get());
}

TEST_F(SessionOutSwitch, FrameOfANewEncoderBeforeSwitchOnIsDropped) {
  hxtest::LogCapture logs;
  ASSERT_TRUE(session->startSwitchOutputSizeTo({1280, 720}, {640, 360}, HXPixelFormat_YUV420P));
  auto pending = session->getSwitchingEncoder();
  nth(2)->encode(blankFrame(7), std::make_shared<ZRMVideoFrameContext>());
  EXPECT_TRUE(logs.contains("A tmp delegate hasn't switched on should not received encoded frame.42."));
  EXPECT_EQ(pending->getDelegate(), nullptr);
  EXPECT_EQ(delegate->count(), 1u);  // only the set-up frame
  session->handleEnterBackground();
}

}  // namespace
