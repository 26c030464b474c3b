#include <gtest/gtest.h>

#include "ffmpeg_native/FFmpegVideoDecoderImpl.h"
#include "session_fakes.h"
#include "support/clock_seam.h"
#include "support/decoder_fixture.h"
#include "support/log_capture.h"
#include "support/wait.h"
#include "zrmsdwan/utils/ZRMDispatch.h"

using vintest::context;
using vintest::FakeEngine;
using vintest::fakeOf;
using vintest::payload;

namespace {

class VideoSessionIn : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ZRMDispatch::sharedInst.init(2); }

  void SetUp() override { base = ZRMVideoSessionIn::activeDecoderCount(); }

  std::shared_ptr<ZRMVideoSessionIn> make(uint64_t uid = 7) {
    auto s = ZRMVideoSessionIn::initWithFrom(uid, ZRMVideoDecoder::init(vintest::fakeDecoderFactory), nullptr,
                                             nullptr);
    s->setDelegate(engine);
    sessions.push_back(s);
    return s;
  }

  void TearDown() override {
    // The decoder and render links are shared: a session goes away once the
    // background handling has cut them.
    std::vector<std::weak_ptr<ZRMVideoSessionIn>> weak;
    for (auto& s : sessions) {
      s->handleEnterBackground();
      weak.push_back(s);
    }
    sessions.clear();
    for (auto& w : weak) EXPECT_TRUE(hxtest::waitUntil([&] { return w.expired(); }, 5000));
    EXPECT_EQ(ZRMVideoSessionIn::activeDecoderCount(), base);
  }

  int count() const { return ZRMVideoSessionIn::activeDecoderCount() - base; }

  int base = 0;
  std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
  std::vector<std::shared_ptr<ZRMVideoSessionIn>> sessions;
};

// --- receiving ----------------------------------------------------------------------

TEST_F(VideoSessionIn, FramesOfAnotherSenderOrWithoutBytesAreDropped) {
  hxtest::LogCapture logs;
  hxtest::ScopedTestClock clock(hxtest::ScopedTestClock::Frozen);
  auto s = make(7);
  s->processReceiveVideoData(payload(), context(true), 1, 99);
  EXPECT_TRUE(logs.contains("incorrect from:99"));
  s->processReceiveVideoData(shared_const_buffer(), context(true), 2, 7);
  s->processReceiveVideoData(payload(), nullptr, 3, 7);
  EXPECT_EQ(s->getRender()->queuedFrameCount(), 0u);
  EXPECT_EQ(count(), 0);
  s->processReceiveVideoData(payload(), context(true), 4, 7);
  EXPECT_EQ(s->getRender()->queuedFrameCount(), 1u);
  EXPECT_EQ(s->getMetrix()->bitrate.currentValue(), 100);
}

TEST_F(VideoSessionIn, FirstFrameMakesTheDecoderActiveOnce) {
  hxtest::LogCapture logs;
  hxtest::ScopedTestClock clock(hxtest::ScopedTestClock::Frozen);
  auto a = make(7);
  auto b = make(8);
  a->processReceiveVideoData(payload(), context(true), 1, 7);
  a->processReceiveVideoData(payload(), context(false), 2, 7);
  EXPECT_EQ(count(), 1);
  b->processReceiveVideoData(payload(), context(true), 1, 8);
  EXPECT_EQ(count(), 2);
  EXPECT_EQ(logs.count("adding decoder cnt for user:7."), 1u);
  EXPECT_TRUE(logs.contains("adding decoder cnt for user:8. " + std::to_string(base + 2)));
}

// --- invalidation ---------------------------------------------------------------------

struct InvalidationCase {
  const char* name;
  int64_t silenceMs;
  bool reset;
};

TEST_F(VideoSessionIn, InvalidationResetsTheDecoderOnlyAfterASecondOfSilence) {
  const InvalidationCase cases[] = {
      {"frames flowing", 500, false},
      {"exactly one second", 1000, false},
      {"just over a second", 1001, true},
      {"silent stream", 1500, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hxtest::LogCapture logs;
    hxtest::ScopedTestClock clock(hxtest::ScopedTestClock::Frozen);
    auto s = make();
    s->processReceiveVideoData(payload(), context(true), 1, 7);
    clock.advance(c.silenceMs);
    s->invalidDecoder();
    auto* fake = fakeOf(s);
    if (c.reset) {
      EXPECT_EQ(count(), 0);
      EXPECT_EQ(fake->invalidates.load(), 1);
      EXPECT_EQ(fake->stops(), (std::vector<bool>{true, false}));
      EXPECT_TRUE(s->getMetrix()->isStopped());
      EXPECT_EQ(s->getDecodeLoad(), -1);
      EXPECT_TRUE(logs.contains("decrease decoder cnt for user:7 by invalid decoder " + std::to_string(base)));
    } else {
      EXPECT_EQ(count(), 1);
      EXPECT_EQ(fake->invalidates.load(), 0);
      EXPECT_TRUE(logs.contains("debug : received invalid decoder but ignored."));
    }
    s->handleEnterBackground();
  }
}

TEST_F(VideoSessionIn, FramesRightAfterAnInvalidationAreDroppedThenTheDecoderCountsAgain) {
  hxtest::LogCapture logs;
  hxtest::ScopedTestClock clock(hxtest::ScopedTestClock::Frozen);
  auto s = make();
  s->processReceiveVideoData(payload(), context(true), 1, 7);
  const size_t queued = s->getRender()->queuedFrameCount();
  clock.advance(1500);
  s->invalidDecoder();
  ASSERT_EQ(count(), 0);

  clock.advance(59);
  s->processReceiveVideoData(payload(), context(false), 2, 7);
  EXPECT_TRUE(logs.contains("drop incoming frame when we invalid decoder for user 7"));
  EXPECT_EQ(count(), 0);
  EXPECT_LE(s->getRender()->queuedFrameCount(), queued);

  clock.advance(2);
  s->processReceiveVideoData(payload(), context(true), 3, 7);
  EXPECT_EQ(count(), 1);
  EXPECT_FALSE(s->getMetrix()->isStopped());

  // A second report with nothing received since the reset leaves the count.
  clock.advance(1500);
  s->invalidDecoder();
  EXPECT_EQ(count(), 0);
  s->invalidDecoder();
  EXPECT_EQ(count(), 0);
}

// Values counted while the metrics are stopped (a decode that finishes after
// the invalidation, a skip report) open a window; the next accepted frame
// must still count the decoder as active again.
TEST_F(VideoSessionIn, ALateDecodeAfterAnInvalidationDoesNotHideTheDecoderFromTheCount) {
  hxtest::ScopedTestClock clock(hxtest::ScopedTestClock::Frozen);
  auto s = make();
  s->processReceiveVideoData(payload(), context(true), 1, 7);
  ASSERT_EQ(count(), 1);
  clock.advance(1500);
  s->invalidDecoder();
  ASSERT_EQ(count(), 0);

  s->decodeOutput(vintest::image(64, 48), context(false, 33));
  s->reportSkipFrameNumber(1);
  clock.advance(61);
  s->processReceiveVideoData(payload(), context(true), 2, 7);
  EXPECT_EQ(count(), 1);
  s->processReceiveVideoData(payload(), context(false), 3, 7);
  EXPECT_EQ(count(), 1);
}

TEST_F(VideoSessionIn, InvalidationBeforeAnyFrameOnlyStopsTheMetrics) {
  hxtest::ScopedTestClock clock(hxtest::ScopedTestClock::Frozen);
  auto s = make();
  s->invalidDecoder();
  EXPECT_TRUE(s->getMetrix()->isStopped());
  EXPECT_EQ(fakeOf(s)->invalidates.load(), 0);
  s->processReceiveVideoData(payload(), context(true), 1, 7);
  EXPECT_FALSE(s->getMetrix()->isStopped());
  EXPECT_EQ(count(), 1);
}

// --- background ---------------------------------------------------------------------------

TEST_F(VideoSessionIn, BackgroundForegroundCyclesLeaveTheDecoderCountUnchanged) {
  hxtest::LogCapture logs;
  hxtest::ScopedTestClock clock(hxtest::ScopedTestClock::Frozen);
  auto s = make();
  s->processReceiveVideoData(payload(), context(true), 1, 7);
  ASSERT_EQ(count(), 1);
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE(cycle);
    s->handleEnterBackground();
    EXPECT_EQ(count(), 0);
    s->handleEnterBackground();  // twice: never below
    EXPECT_EQ(count(), 0);
    EXPECT_FALSE(s->getDecoder()->getDelegate());
    EXPECT_FALSE(s->getRender()->getDelegate());
    EXPECT_EQ(s->getDecodeLoad(), -1);
    s->handleEnterForeground();
    EXPECT_EQ(count(), 1);
    s->processReceiveVideoData(payload(), context(false), static_cast<uint16_t>(2 + cycle), 7);
    EXPECT_EQ(count(), 1);
  }
  EXPECT_TRUE(logs.contains("decrease decoder cnt for user:7. " + std::to_string(base)));
  EXPECT_TRUE(logs.contains("VideoSessionIn of 7 use cnt is:"));
  EXPECT_EQ(fakeOf(s)->stops(),
            (std::vector<bool>{true, true, false, true, true, false, true, true, false}));
}

TEST_F(VideoSessionIn, ReleasedFrameWhileStoppedIsNotDecoded) {
  hxtest::LogCapture logs;
  hxtest::ScopedTestClock clock(hxtest::ScopedTestClock::Frozen);
  auto s = make();
  auto f = std::make_shared<ZRMRenderFrame>(payload(), context(true), 1);
  s->readyToRenderVideoFrame(f);
  EXPECT_EQ(fakeOf(s)->decodeCount(), 1u);
  EXPECT_EQ(s->getMetrix()->codecIn.currentValue(), 1);
  s->handleEnterBackground();
  s->readyToRenderVideoFrame(f);
  EXPECT_EQ(fakeOf(s)->decodeCount(), 1u);
  EXPECT_TRUE(logs.contains("decoder metrix is stopped for uid 7, drop frame."));
}

// --- decoded images and repair --------------------------------------------------------------

TEST_F(VideoSessionIn, DecodedImagesGoToTheEngineUnlessMarkedNotToRender) {
  hxtest::ScopedTestClock clock(hxtest::ScopedTestClock::Frozen);
  auto s = make();
  s->decodeOutput(vintest::image(64, 48), context(false, 33));
  s->decodeOutput(vintest::image(64, 48), context(false, 66, 128));
  auto got = engine->deliveries();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].uid, 7u);
  EXPECT_EQ(got[0].context->msStamp, 33);
  EXPECT_EQ(got[0].image->getImageSize().width, 64);
  const auto& m = *s->getMetrix();
  EXPECT_EQ(m.codecOut.currentValue(), 2);
  EXPECT_EQ(m.render.currentValue(), 1);
  EXPECT_EQ(m.skip.currentValue(), 1);
  EXPECT_NE(s->lastOutputTimeMs(), 0);
}

TEST_F(VideoSessionIn, DecoderFailureJumpsToABufferedKeyFrameOrAsksTheSender) {
  hxtest::ScopedTestClock clock(hxtest::ScopedTestClock::Frozen);  // the play-out loop stays put
  auto withKey = make(7);
  for (uint16_t i = 1; i <= 4; ++i) withKey->processReceiveVideoData(payload(), context(i == 4), i, 7);
  withKey->decodeFailedNeedIFrame();
  EXPECT_TRUE(engine->requests().empty());
  EXPECT_EQ(withKey->getRender()->queuedFrameCount(), 3u);
  EXPECT_EQ(withKey->getMetrix()->skip.currentValue(), 2);

  auto without = make(8);
  for (uint16_t i = 1; i <= 4; ++i) without->processReceiveVideoData(payload(), context(i == 1), i, 8);
  without->decodeFailedNeedIFrame();
  EXPECT_EQ(engine->requests(), std::vector<int64_t>{8});
  EXPECT_EQ(without->getRender()->queuedFrameCount(), 4u);
}

// --- load and report --------------------------------------------------------------------

struct LoadCase {
  int lateness;
  int avgMs;
  int load;
};

TEST(VideoSessionInLoad, DecodeLoadScalesTheLatenessStepByTheDecodeTime) {
  const LoadCase cases[] = {
      {0, -1, 99},    {60, 10, 36},   {450, 80, 400}, {-20, -1, 100}, {50, 36, 100},  {51, 33, 120},
      {99, 39, 120},  {100, 20, 81},  {149, 40, 135}, {150, -1, 145}, {199, -1, 145}, {200, -1, 180},
      {399, -1, 180}, {400, -1, 200}, {599, -1, 200}, {600, -1, 250}, {600, 0, 0},    {600, 80, 500},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZRMVideoSessionIn::decodeLoadFor(c.lateness, c.avgMs), c.load) << c.lateness << " ms late, " << c.avgMs
                                                                             << " ms per frame";
  }
}

TEST_F(VideoSessionIn, DecodeLoadIsKnownOnlyWhileTheDecoderRuns) {
  hxtest::ScopedTestClock clock(hxtest::ScopedTestClock::Frozen);
  auto s = make();
  fakeOf(s)->avgCost = 10;
  EXPECT_EQ(s->getDecodeLoad(), 30);  // no lateness: 99 x 10/33
  s->handleEnterBackground();
  EXPECT_EQ(s->getDecodeLoad(), -1);
  s->handleEnterForeground();
  EXPECT_EQ(s->getDecodeLoad(), 30);
}

TEST_F(VideoSessionIn, SecondReportNamesSizeCodecAndHardwareMode) {
  hxtest::LogCapture logs;
  hxtest::ScopedTestClock clock(hxtest::ScopedTestClock::Frozen);
  auto s = make();
  s->onVideoFormatChange(std::make_shared<ZRMVideoFormat>(ZRMVideoFormat::H264, 320, 240, nullptr));
  s->processReceiveVideoData(payload(), context(true), 1, 7);
  clock.advance(1000);
  ASSERT_TRUE(logs.waitFor("video from 7 decode in:", 10000));
  EXPECT_TRUE(logs.contains("size:320*240 in 1. hw:none. decode cost"));
}

TEST_F(VideoSessionIn, EndOfSessionLineShowsZerosForItemsThatNeverRan) {
  hxtest::LogCapture logs;
  auto s = ZRMVideoSessionIn::initWithFrom(9, ZRMVideoDecoder::init(vintest::fakeDecoderFactory), nullptr, nullptr);
  std::weak_ptr<ZRMVideoSessionIn> weak = s;
  s->handleEnterBackground();
  s.reset();
  ASSERT_TRUE(hxtest::waitUntil([&] { return weak.expired(); }, 5000));
  EXPECT_TRUE(logs.contains("video from 9 decode history (min,max,avg,median): in : 0,0,0.0,0.0; out : 0,0,0.0,0.0;"));
}

// --- end to end with the FFmpeg decoder ----------------------------------------------------

TEST(VideoSessionInEndToEnd, LostFramesPlayOnInOrderAndABrokenStreamIsRepairedByAKeyFrame) {
  ZRMDispatch::sharedInst.init(2);
  hxtest::LogCapture logs;
  const int base = ZRMVideoSessionIn::activeDecoderCount();
  dectest::StreamSpec first;
  first.frames = 20;
  first.gop = 60;
  auto stream = dectest::encodeStream(first);
  if (stream.empty()) GTEST_SKIP() << "libx264 missing";
  dectest::StreamSpec later = first;
  later.frames = 10;
  later.firstIndex = 40;
  auto repair = dectest::encodeStream(later);
  ASSERT_TRUE(repair.at(0).key);

  auto engine = std::make_shared<FakeEngine>();
  auto session = ZRMVideoSessionIn::initWithFrom(7, ZRMVideoDecoder::init(FFmpegVideoDecoderImplFactory), nullptr,
                                                 nullptr);
  session->setDelegate(engine);
  std::atomic<uint16_t> seq{0};
  std::atomic<uint16_t> ms{1000};
  auto send = [&](const std::vector<uint8_t>& bytes, bool key) {
    session->processReceiveVideoData(shared_const_buffer(bytes), context(key, ms.fetch_add(33)), seq.fetch_add(1), 7);
  };
  std::atomic<bool> answered{false};
  engine->onAsk = [&](int64_t) {
    if (answered.exchange(true)) return;
    for (const auto& p : repair) send(p.bytes, p.key);
  };

  // Two P-frames lost on the way: the rest still decode, in order.
  for (size_t i = 0; i < stream.size(); ++i) {
    if (i != 6 && i != 7) send(stream[i].bytes, stream[i].key);
  }
  ASSERT_TRUE(hxtest::waitUntil([&] { return engine->deliveries().size() >= 18; }, 20000));
  EXPECT_TRUE(engine->requests().empty());

  // A burst the decoder refuses: it gives the stream up, nothing buffered can
  // repair it, so the sender is asked and its key frame restarts the pictures.
  const std::vector<uint8_t> refused = {0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF};
  for (int i = 0; i < 8; ++i) send(refused, false);
  ASSERT_TRUE(hxtest::waitUntil([&] { return engine->deliveries().size() >= 28; }, 20000));
  EXPECT_EQ(engine->requests(), std::vector<int64_t>{7});

  auto got = engine->deliveries();
  EXPECT_EQ(got.size(), 28u);
  for (size_t i = 1; i < got.size(); ++i) EXPECT_LT(got[i - 1].context->msStamp, got[i].context->msStamp);
  EXPECT_EQ(got.back().image->getImageSize().width, 320);
  EXPECT_EQ(ZRMVideoSessionIn::activeDecoderCount(), base + 1);

  std::weak_ptr<ZRMVideoSessionIn> weak = session;
  session->handleEnterBackground();
  session.reset();
  ASSERT_TRUE(hxtest::waitUntil([&] { return weak.expired(); }, 10000));
  EXPECT_EQ(ZRMVideoSessionIn::activeDecoderCount(), base);
  EXPECT_TRUE(logs.waitFor("video from 7 decode history (min,max,avg,median):", 5000));
}

}  // namespace
