#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "render_fakes.h"
#include "support/log_capture.h"
#include "support/random_seam.h"
#include "support/wait.h"
#include "zrmkit/callquality/ZRMCallQuality.h"
#include "zrmsdwan/utils/ZRMDispatch.h"

using vintest::FakeAudio;
using vintest::FakeRenderDelegate;
using vintest::frame;
using vintest::RenderStepper;

namespace {

class VideoRender : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ZRMDispatch::sharedInst.init(2); }
};

// --- lip sync -------------------------------------------------------------------

struct LipSyncCase {
  const char* name;
  bool withAudio;
  int16_t playing;
  uint16_t stamp;
  int buffered;
  bool held;
};

TEST_F(VideoRender, VideoAheadOfAudioIsHeldWhileTheBufferIsShort) {
  const LipSyncCase cases[] = {
      {"one ahead, 3 buffered", true, 100, 104, 3, true},
      {"one ahead, 6 buffered", true, 100, 104, 6, false},
      {"in step", true, 100, 103, 1, false},
      {"no audio session (never moving), 5 buffered", true, 0, 50, 5, false},
      {"no audio session (never moving), 1 buffered", true, 0, 50, 1, false},
      {"audio sequence wrapped", true, 2, 65534, 1, false},
      {"no audio engine", false, 0, 50, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto delegate = std::make_shared<FakeRenderDelegate>();
    auto audio = FakeAudio::make();
    audio->playing = c.playing;
    RenderStepper s(delegate, c.withAudio ? audio : nullptr);
    for (int i = 0; i < c.buffered; ++i) s.render->putFrame(frame(static_cast<uint16_t>(i + 1), 1000, c.stamp));

    const int64_t delay = s.first();
    if (c.held) {
      EXPECT_EQ(delay, 10);
      EXPECT_EQ(s.render->queuedFrameCount(), static_cast<size_t>(c.buffered));
      EXPECT_EQ(s.render->frameLogAt(1) & ZRMVideoRender::kLogHeldAhead, ZRMVideoRender::kLogHeldAhead);
      s.run();
      EXPECT_TRUE(delegate->released().empty());
    } else {
      EXPECT_EQ(s.render->queuedFrameCount(), static_cast<size_t>(c.buffered - 1));
      EXPECT_EQ(s.render->frameLogAt(1) & ZRMVideoRender::kLogHeldAhead, 0);
      s.run();
      EXPECT_EQ(delegate->releasedSequences(), std::vector<uint16_t>{1});
    }
  }
}

// The sender's audio clock stops (its audio no longer arrives): frames
// stamped ahead of it are held while it is fresh, and played at the sender's
// pace once it has not moved for 300 ms.
TEST_F(VideoRender, AStoppedAudioClockIsNoLongerFollowed) {
  auto delegate = std::make_shared<FakeRenderDelegate>();
  auto audio = FakeAudio::make();
  audio->playing = 100;
  RenderStepper s(delegate, audio);
  for (uint16_t i = 1; i <= 3; ++i) s.render->putFrame(frame(i, static_cast<uint16_t>(1000 + 33 * i), 110));
  EXPECT_EQ(s.first(), 10);  // held: the clock moved (0 -> 100) just now
  int64_t waited = 0;
  while (delegate->released().empty() && waited < 1000) {
    s.run();
    waited += 10;
  }
  EXPECT_EQ(delegate->releasedSequences(), std::vector<uint16_t>{1});
  EXPECT_GE(waited, 300);
  EXPECT_LE(waited, 330);
  // Without a clock the next frame is taken at once, to go at the sender's
  // spacing.
  EXPECT_EQ(s.render->queuedFrameCount(), 1u);
  // A moving clock is followed again at once: frame 3 is ahead of it.
  audio->playing = 101;
  s.run();
  EXPECT_EQ(delegate->releasedSequences(), (std::vector<uint16_t>{1, 2}));
  EXPECT_EQ(s.render->queuedFrameCount(), 1u);
  EXPECT_EQ(s.render->frameLogAt(3) & ZRMVideoRender::kLogHeldAhead, ZRMVideoRender::kLogHeldAhead);
}

// Without the sender's audio clock (no audio engine, or a clock that never
// moves) a backlog still drains: the frames buffered behind the one taken
// shorten its wait, by at most 8 ms a frame.
TEST_F(VideoRender, WithoutAnAudioClockABacklogDrainsFasterThanTheSenderSpacing) {
  for (const bool withEngine : {false, true}) {
    SCOPED_TRACE(withEngine);
    auto delegate = std::make_shared<FakeRenderDelegate>();
    RenderStepper s(delegate, withEngine ? FakeAudio::make() : nullptr);
    for (uint16_t i = 1; i <= 12; ++i) s.render->putFrame(frame(i, static_cast<uint16_t>(1000 + 33 * i), 0));
    s.first();
    s.run();  // the first frame: spacing against nothing
    int64_t elapsed = 0;
    std::vector<int64_t> delays;
    for (int i = 0; i < 100 && delegate->released().size() < 12; ++i) {
      delays.push_back(s.nextDelay);
      elapsed += s.nextDelay;
      s.run();
    }
    ASSERT_EQ(delegate->released().size(), 12u);
    // At the sender's spacing the 11 frames would take 11 x 32 ms.
    EXPECT_LT(elapsed, 11 * 32 - 40);
    EXPECT_GE(elapsed, 11 * (32 - 8));
    EXPECT_EQ(delays.back(), 32);  // nothing buffered behind the last one
  }
}

// --- pacing -----------------------------------------------------------------------

struct PacingCase {
  const char* name;
  int spacing;     // B's capture stamp minus A's
  int idleSteps;   // 10 ms steps between A's release and B's step
  int64_t extraMs; // more silence before B's step
  int delta;       // lip-sync delta of B
  int audioMs;
  int alsoBuffered;  // frames queued behind B
  int64_t delay;
  int lateness;
  std::vector<int> delayExtras;
};

// Frame A (stamp 1000) is played first; B follows after the given pause and
// the delay the loop chooses after taking B is checked.
TEST_F(VideoRender, DelayFollowsTheSenderSpacingMinusLatenessAndLag) {
  const PacingCase cases[] = {
      {"66 ms spacing, 10 ms after the release", 66, 1, 0, 0, 10, 0, 55, 0, {}},
      {"capture stamp jumps back", -30, 1, 0, 0, 10, 0, 0, 0, {}},
      {"spacing capped at 200", 500, 0, 0, 0, 10, 0, 199, 0, {}},
      {"lag 600 ms: 8 ms shorter, audio waits 12 more", 66, 0, 0, 30, 20, 2, 57, 0, {12}},
      {"lag with one frame buffered shortens by 1", 66, 0, 0, 30, 20, 0, 64, 0, {12}},
      {"late frame adds to the lateness", 33, 10, 0, 12, 10, 2, 0, 67, {}},
      {"40 s of silence: implausible delay becomes 33", 66, 1, 39990, 0, 10, 0, 33, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto delegate = std::make_shared<FakeRenderDelegate>();
    auto audio = FakeAudio::make();
    audio->playing = 97;  // A in step with the audio
    RenderStepper s(delegate, audio);
    s.render->putFrame(frame(1, 1000, 100));
    ASSERT_EQ(s.first(), 199);  // first frame: spacing against nothing, capped

    auto putB = [&] {
      audio->playing = static_cast<int16_t>(97 + c.delta);
      audio->frameMs = c.audioMs;
      s.render->putFrame(frame(2, static_cast<uint16_t>(1000 + c.spacing), 100));
      for (int i = 0; i < c.alsoBuffered; ++i) s.render->putFrame(frame(static_cast<uint16_t>(3 + i), 1100, 100));
    };
    int64_t delay;
    if (c.idleSteps == 0) {
      putB();
      delay = s.run();  // releases A and takes B at once
    } else {
      s.run();  // releases A; nothing else queued
      for (int i = 1; i < c.idleSteps; ++i) s.run();
      putB();
      delay = s.run(c.extraMs);
    }
    EXPECT_EQ(delegate->releasedSequences(), std::vector<uint16_t>{1});
    EXPECT_EQ(s.render->lastPlayedSequence(), 2);
    EXPECT_EQ(delay, c.delay);
    EXPECT_EQ(s.render->accumulatedLateness(), c.lateness);
    std::vector<int> extras;
    for (auto& e : audio->delayExtras()) {
      extras.push_back(e.first);
      EXPECT_EQ(e.second, 7);
    }
    EXPECT_EQ(extras, c.delayExtras);
  }
}

TEST_F(VideoRender, WaitsForTheDecoderBeforeTakingTheNextFrame) {
  auto delegate = std::make_shared<FakeRenderDelegate>();
  delegate->decoded = false;
  RenderStepper s(delegate, nullptr);
  s.render->putFrame(frame(1, 1000));
  EXPECT_EQ(s.first(), 3);
  EXPECT_EQ(s.run(), 3);
  EXPECT_EQ(s.render->queuedFrameCount(), 1u);
  delegate->decoded = true;
  s.run();
  EXPECT_EQ(s.render->queuedFrameCount(), 0u);
  s.run();
  EXPECT_EQ(delegate->releasedSequences(), std::vector<uint16_t>{1});
}

TEST_F(VideoRender, WithoutDelegateTheQueueDrainsSlowlyToNobody) {
  hxtest::ScopedRandomSeed seed(11);
  hxtest::LogCapture logs;
  RenderStepper s(nullptr, nullptr);
  for (uint16_t i = 1; i <= 8; ++i) s.render->putFrame(frame(i, static_cast<uint16_t>(1000 + 33 * i)));
  size_t before = s.render->queuedFrameCount();
  int64_t delay = s.first();
  int steps = 1;
  while (s.render->queuedFrameCount() > 0 && steps < 400) {
    // A step that takes nothing waits 20 ms.
    if (s.render->queuedFrameCount() == before) {
      EXPECT_EQ(delay, 20);
    }
    before = s.render->queuedFrameCount();
    delay = s.run();
    ++steps;
  }
  EXPECT_EQ(s.render->queuedFrameCount(), 0u);
  EXPECT_GT(steps, 8);  // most steps take nothing
  EXPECT_TRUE(logs.contains("fake render in background: no-delegate. 7"));
}

// --- catching up ------------------------------------------------------------------

struct JumpCase {
  const char* name;
  int buffered;
  std::set<int> keyPositions;
  bool result;
  std::vector<int> remainingPositions;  // original positions left, in order
  int skipped;
};

TEST_F(VideoRender, DeleteToIFrameKeepsFrontAndTheFrameBeforeTheNewestKeyFrame) {
  auto range = [](int from, int to) {
    std::vector<int> v;
    for (int i = from; i <= to; ++i) v.push_back(i);
    return v;
  };
  std::vector<int> kept45 = {0};
  for (int i : range(29, 44)) kept45.push_back(i);
  const JumpCase cases[] = {
      {"key at 30 of 45", 45, {30}, true, kept45, 29},
      {"newest key wins", 45, {10, 30}, true, kept45, 29},
      {"key at 2: nothing removed, one reported", 5, {2}, true, range(0, 4), 1},
      {"key only at 1", 5, {1}, false, range(0, 4), 0},
      {"key only at the front", 5, {0}, false, range(0, 4), 0},
      {"no key", 5, {}, false, range(0, 4), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto delegate = std::make_shared<FakeRenderDelegate>();
    RenderStepper s(delegate, nullptr);
    for (int i = 0; i < c.buffered; ++i) {
      s.render->putFrame(frame(static_cast<uint16_t>(i + 1), 1000, 0, c.keyPositions.count(i) > 0));
    }
    EXPECT_EQ(s.render->deleteToIFrame(), c.result);
    EXPECT_EQ(delegate->skipped.load(), c.skipped);
    EXPECT_EQ(s.render->accumulatedLateness(), -35 * c.skipped);
    EXPECT_EQ(s.render->queuedFrameCount(), c.remainingPositions.size());
    // Taking the frames one by one shows which stayed (no audio: no hold).
    std::vector<int> order;
    s.first();
    for (size_t i = 0; i < c.remainingPositions.size(); ++i) s.run();
    for (uint16_t seq : delegate->releasedSequences()) order.push_back(seq - 1);
    EXPECT_EQ(order, c.remainingPositions);
    // Called from outside the loop: no frame is hidden.
    for (auto& f : delegate->released()) EXPECT_EQ(f->context->flagNotRenderToScreen(), 0);
  }
}

TEST_F(VideoRender, LoopJumpsToTheKeyFrameAndHidesTheFrameBeforeIt) {
  hxtest::LogCapture logs;
  auto delegate = std::make_shared<FakeRenderDelegate>();
  auto audio = FakeAudio::make();
  audio->frameMs = 20;
  audio->playing = 100 + 77;  // delta 80: lag 1600 ms
  RenderStepper s(delegate, audio);
  for (int i = 0; i < 45; ++i) {
    s.render->putFrame(frame(static_cast<uint16_t>(i + 1), static_cast<uint16_t>(1000 + 33 * i), 100, i == 30));
  }
  EXPECT_EQ(s.first(), 0);
  EXPECT_TRUE(logs.contains("视频累积过多删除帧30 of 45. user:7"));
  EXPECT_EQ(delegate->skipped.load(), 29);
  EXPECT_EQ(s.render->queuedFrameCount(), 16u);  // positions 29..44
  EXPECT_EQ(audio->delayExtras().at(0).first, 20);

  s.run();  // releases the front and takes the frame before the key frame
  s.run();
  s.run();
  auto released = delegate->released();
  ASSERT_EQ(released.size(), 3u);
  EXPECT_EQ(released[0]->sequence, 1);
  EXPECT_EQ(released[0]->context->flagNotRenderToScreen(), 0);
  EXPECT_EQ(released[1]->sequence, 30);
  EXPECT_EQ(released[1]->context->flagNotRenderToScreen(), 1);
  EXPECT_EQ(released[2]->sequence, 31);
  EXPECT_EQ(released[2]->context->flagNotRenderToScreen(), 0);
  EXPECT_TRUE(logs.contains("视频滞后不渲染"));
}

TEST_F(VideoRender, ModerateBacklogPlaysWithoutWaitingAndHidesNothingWithoutLateness) {
  auto delegate = std::make_shared<FakeRenderDelegate>();
  auto audio = FakeAudio::make();
  audio->frameMs = 20;
  audio->playing = 100 + 77;
  RenderStepper s(delegate, audio);
  for (int i = 0; i < 20; ++i) s.render->putFrame(frame(static_cast<uint16_t>(i + 1), 1000 + 33 * i, 100));
  EXPECT_EQ(s.first(), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(s.run(), 0);
  for (auto& f : delegate->released()) EXPECT_EQ(f->context->flagNotRenderToScreen(), 0);
  EXPECT_EQ(delegate->skipped.load(), 0);
}

// --- stutter and frame log ----------------------------------------------------------

TEST_F(VideoRender, StallLongerThan150MsIsReportedOnceAStampIsKnown) {
  hxtest::LogCapture logs;
  auto quality = std::make_shared<ZRMCallQuality>();
  quality->invalidateVideoCatonParam(std::make_shared<const std::set<int64_t>>(std::set<int64_t>{7}), 1);
  auto delegate = std::make_shared<FakeRenderDelegate>();
  RenderStepper s(delegate, nullptr);
  s.render->setCallQuality(quality);

  // First frame after 500 ms: a stall is seen but there is no previous stamp.
  s.clock.advance(500);
  s.render->putFrame(frame(1, 10));
  s.first();
  EXPECT_TRUE(logs.contains("[video]caton interval:490"));
  s.run();
  // Next frame 33 ms later by its stamp but 300 ms later here.
  s.render->putFrame(frame(2, 43));
  s.run(290);
  EXPECT_TRUE(logs.contains("[video]caton interval:267"));
  EXPECT_TRUE(logs.waitFor("caton_total_duration:267", 5000));
  EXPECT_FALSE(logs.contains("caton_total_duration:490"));
}

TEST_F(VideoRender, FrameLogRecordsKeyHoldAndFastPlayPerSequence) {
  hxtest::LogCapture logs;
  {
    auto delegate = std::make_shared<FakeRenderDelegate>();
    auto audio = FakeAudio::make();
    audio->playing = 97;
    RenderStepper s(delegate, audio);
    for (uint16_t seq : {1, 2, 3, 5}) s.render->putFrame(frame(seq, 1000 + 33 * seq, 100, seq == 1));
    s.first();               // takes 1
    audio->playing = 96;     // 2 is one ahead
    s.run();                 // releases 1, holds 2
    audio->playing = 97;
    s.run();                 // takes 2
    audio->playing = 97 + 25;
    s.run();                 // releases 2, takes 3 at fast-play level 3
    audio->playing = 97;
    s.run();                 // releases 3, takes 5
    int first = -1;
    EXPECT_EQ(s.render->frameLogText(&first), "<I>1-130");
    EXPECT_EQ(first, 1);
  }
  EXPECT_TRUE(logs.contains("VideoLog of 7 (1-5):\n<I>1-130"));
}

TEST_F(VideoRender, FrameLogStartsOverOnceTheSequenceWraps) {
  RenderStepper s(nullptr, nullptr);
  s.render->putFrame(frame(500, 0, 0, true));
  s.render->putFrame(frame(65501, 0, 0, true));  // sequence 1 not logged yet: nothing cleared
  EXPECT_EQ(s.render->frameLogAt(500), ZRMVideoRender::kLogKeyFrame);
  s.render->putFrame(frame(1, 0, 0, true));
  s.render->putFrame(frame(65502, 0));
  EXPECT_EQ(s.render->frameLogAt(1), 0);
  EXPECT_EQ(s.render->frameLogAt(500), 0);
  EXPECT_EQ(s.render->frameLogAt(65501), 0);
  s.render->putFrame(frame(65503, 0, 0, true));
  EXPECT_EQ(s.render->frameLogAt(65503), ZRMVideoRender::kLogKeyFrame);
}

TEST_F(VideoRender, FrameWithoutContextIsRefused) {
  hxtest::LogCapture logs;
  RenderStepper s(nullptr, nullptr);
  s.render->putFrame(nullptr);
  s.render->putFrame(std::make_shared<ZRMRenderFrame>(shared_const_buffer(), nullptr, 3));
  EXPECT_EQ(s.render->queuedFrameCount(), 0u);
  EXPECT_EQ(logs.count("frame without context"), 2u);
}

// --- bounded queue -------------------------------------------------------------------

// A sender the play-out cannot keep up with (or a receiver that does not play)
// must not grow the queue without limit: past the bound only a key frame is
// taken, and it replaces the backlog.
struct BoundCase {
  const char* name;
  size_t frameBytes;
  size_t fitting;  // frames that fit before the bound
};

TEST_F(VideoRender, FullQueueTakesOnlyAKeyFrameWhichReplacesTheBacklog) {
  const BoundCase cases[] = {
      {"frame count", 4, ZRMVideoRender::kMaxQueuedFrames},
      {"bytes", 4u << 20, ZRMVideoRender::kMaxQueuedBytes / (4u << 20)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hxtest::LogCapture logs;
    auto delegate = std::make_shared<FakeRenderDelegate>();
    RenderStepper s(delegate, nullptr);
    auto sized = [&](uint16_t seq, bool key) {
      auto f = frame(seq, static_cast<uint16_t>(33 * seq), 0, key);
      f->data = shared_const_buffer(std::vector<uint8_t>(c.frameBytes, 0));
      return f;
    };
    uint16_t seq = 1;
    for (size_t i = 0; i < c.fitting + 50; ++i, ++seq) s.render->putFrame(sized(seq, seq == 1));
    EXPECT_EQ(s.render->queuedFrameCount(), c.fitting);
    EXPECT_LE(s.render->queuedByteCount(), ZRMVideoRender::kMaxQueuedBytes);
    EXPECT_EQ(delegate->skipped.load(), 50);
    EXPECT_EQ(logs.count("dropping frames until the next key frame"), 1u);

    // A key frame starts over; what follows it is taken again.
    const uint16_t key = seq++;
    s.render->putFrame(sized(key, true));
    s.render->putFrame(sized(seq, false));
    EXPECT_EQ(s.render->queuedFrameCount(), 2u);
    EXPECT_EQ(s.render->queuedByteCount(), 2 * c.frameBytes);
    EXPECT_EQ(delegate->skipped.load(), 50 + static_cast<int>(c.fitting));
    s.first();
    s.run();
    s.run();
    EXPECT_EQ(delegate->releasedSequences(), (std::vector<uint16_t>{key, seq}));
    EXPECT_EQ(s.render->queuedByteCount(), 0u);
  }
}

TEST_F(VideoRender, AfterAnOverflowFramesWaitForTheNextKeyFrameEvenWhenThereIsRoom) {
  auto delegate = std::make_shared<FakeRenderDelegate>();
  RenderStepper s(delegate, nullptr);
  uint16_t seq = 1;
  for (size_t i = 0; i <= ZRMVideoRender::kMaxQueuedFrames; ++i, ++seq) s.render->putFrame(frame(seq, 0, 0, seq == 1));
  EXPECT_EQ(delegate->skipped.load(), 1);
  // The loop frees room, but the next frame depends on the dropped one.
  s.first();
  s.run();
  ASSERT_EQ(s.render->queuedFrameCount(), ZRMVideoRender::kMaxQueuedFrames - 2);
  s.render->putFrame(frame(seq++, 0));
  EXPECT_EQ(s.render->queuedFrameCount(), ZRMVideoRender::kMaxQueuedFrames - 2);
  EXPECT_EQ(delegate->skipped.load(), 2);
  // Below the bound a key frame joins the queue behind the intact backlog.
  s.render->putFrame(frame(seq++, 0, 0, true));
  s.render->putFrame(frame(seq++, 0));
  EXPECT_EQ(s.render->queuedFrameCount(), ZRMVideoRender::kMaxQueuedFrames);
  EXPECT_EQ(delegate->skipped.load(), 2);
}

TEST_F(VideoRender, ConcurrentPutJumpAndPlayKeepOrderAndByteCount) {
  auto delegate = std::make_shared<FakeRenderDelegate>();
  auto render = std::make_shared<ZRMVideoRender>(delegate, 9, nullptr);
  render->start(1);
  constexpr int kFrames = 1500;
  std::atomic<bool> done{false};
  // The decoder side asks for a jump now and then, as a failing decoder does.
  std::thread decoder([&] {
    for (int i = 0; i < 2000 && !done.load(); ++i) {
      render->deleteToIFrame();
      std::this_thread::yield();
    }
  });
  // The last frame is a key frame: whatever was dropped before it, it is
  // taken and played last.
  for (int i = 1; i <= kFrames; ++i) {
    render->putFrame(frame(static_cast<uint16_t>(i), 0, 0, i % 50 == 1 || i == kFrames));
  }
  done = true;
  decoder.join();
  ASSERT_TRUE(hxtest::waitUntil(
      [&] {
        const auto r = delegate->releasedSequences();
        return !r.empty() && r.back() == kFrames;
      },
      20000));
  EXPECT_EQ(render->queuedFrameCount(), 0u);
  EXPECT_EQ(render->queuedByteCount(), 0u);
  const auto released = delegate->releasedSequences();
  for (size_t i = 1; i < released.size(); ++i) ASSERT_LT(released[i - 1], released[i]) << "at " << i;
}

// --- the loop on the render's own queue -----------------------------------------------

TEST_F(VideoRender, LoopOnItsQueueReleasesFramesInOrderAndEndsWithTheRender) {
  hxtest::LogCapture logs;
  auto delegate = std::make_shared<FakeRenderDelegate>();
  auto render = std::make_shared<ZRMVideoRender>(delegate, 9, nullptr);
  for (uint16_t i = 1; i <= 10; ++i) render->putFrame(frame(i, static_cast<uint16_t>(1000 + 20 * i), 0, i == 1));
  render->start(1);
  ASSERT_TRUE(hxtest::waitUntil([&] { return delegate->released().size() == 10; }, 20000));
  std::vector<uint16_t> expected;
  for (uint16_t i = 1; i <= 10; ++i) expected.push_back(i);
  EXPECT_EQ(delegate->releasedSequences(), expected);
  std::weak_ptr<ZRMVideoRender> weak = render;
  render.reset();
  ASSERT_TRUE(hxtest::waitUntil([&] { return weak.expired(); }, 5000));
  EXPECT_TRUE(logs.waitFor("VideoLog of 9 (1-10):", 5000));
}

}  // namespace
