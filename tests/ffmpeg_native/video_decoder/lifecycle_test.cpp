// Queueing, parallel decoders, hardware fallback and a bounded destroy.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/decoder_fixture.h"
#include "support/log_capture.h"
#include "support/wait.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

using namespace dectest;

namespace {

class DecoderQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StreamSpec spec;
    spec.frames = 40;
    spec.gop = 100;
    stream = encodeStream(spec);
    ASSERT_EQ(stream.size(), 40u);
    ASSERT_TRUE(stream[0].key);
    ASSERT_FALSE(stream[1].key);
  }
  std::vector<Packet> pFrames(size_t from, size_t count) const {
    return std::vector<Packet>(stream.begin() + from, stream.begin() + from + count);
  }
  decode_thread_pool pool{4};
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
  std::vector<Packet> stream;
};

}  // namespace

// With more than 30 frames waiting, a key frame is preceded by a task that
// drops the context: the frames ahead of it still decode on the old one,
// the key frame opens a new one (and announces its format again).
TEST_F(DecoderQueueTest, KeyFrameBehindALongQueueInvalidatesAhead) {
  hxtest::LogCapture log;
  auto dec = makeDecoder(&pool, delegate);
  delegate->setBlock(true);
  feed(*dec, {stream[0]});
  ASSERT_TRUE(delegate->waitBlocked(20000));
  feed(*dec, pFrames(1, 32));
  feed(*dec, {stream[0]});
  delegate->setBlock(false);
  ASSERT_TRUE(waitIdle(*dec));
  EXPECT_EQ(delegate->pictureCount(), 34u);
  EXPECT_EQ(delegate->formats().size(), 2u);
  EXPECT_EQ(log.count("created decoder libx264"), 0u);
  EXPECT_EQ(log.count("created decoder h264 for uid:7"), 2u);
}

// A flood past the cap: memory stays bounded, the old context goes, the
// sender is asked for a key frame once, and P-frames wait for that key frame.
TEST_F(DecoderQueueTest, FloodPastTheCapDropsAndAsksForAKeyFrame) {
  hxtest::LogCapture log;
  auto dec = makeDecoder(&pool, delegate);
  auto* impl = static_cast<FFmpegVideoDecoderImpl*>(dec->impl());
  delegate->setBlock(true);
  feed(*dec, {stream[0]});
  ASSERT_TRUE(delegate->waitBlocked(20000));
  for (int round = 0; round < 5; ++round) feed(*dec, pFrames(1, 39));
  EXPECT_LE(impl->pendingTasks(), FFmpegVideoDecoderImpl::kMaxPendingTasks + 1);
  EXPECT_TRUE(log.contains("video decode queue full"));
  EXPECT_LT(log.count("video decode queue full"), 10u);  // sampled
  delegate->setBlock(false);
  ASSERT_TRUE(waitIdle(*dec));
  EXPECT_EQ(delegate->needIFrameCount(), 1);
  const size_t before = delegate->pictureCount();
  EXPECT_LE(before, size_t(FFmpegVideoDecoderImpl::kMaxPendingTasks));
  feed(*dec, pFrames(1, 5));  // still waiting for a key frame
  ASSERT_TRUE(waitIdle(*dec));
  EXPECT_EQ(delegate->pictureCount(), before);
  feed(*dec, pFrames(0, 5));
  ASSERT_TRUE(waitIdle(*dec));
  EXPECT_EQ(delegate->pictureCount(), before + 5);
  EXPECT_EQ(delegate->needIFrameCount(), 1);
}

TEST_F(DecoderQueueTest, StoppedOrWithoutDelegateFramesAreDropped) {
  hxtest::LogCapture log;
  auto dec = makeDecoder(&pool, nullptr);
  feed(*dec, pFrames(0, 3));
  EXPECT_EQ(log.count("no video decoder delegate set. skip decode"), 3u);
  dec->setDelegate(delegate);
  dec->setStop(true);
  feed(*dec, pFrames(0, 3));
  ASSERT_TRUE(waitIdle(*dec));
  EXPECT_EQ(delegate->pictureCount(), 0u);
  EXPECT_EQ(dec->lastAvgFrameTimeCost(), -1);
  EXPECT_EQ(dec->detailTimeCost(), "");
  dec->setStop(false);
  feed(*dec, pFrames(0, 3));
  ASSERT_TRUE(waitIdle(*dec));
  EXPECT_EQ(delegate->pictureCount(), 3u);
  EXPECT_EQ(dec->isHardwareAccelerated(), VideoDecoderHardwareAccelerated_None);
}

TEST(DecoderParallel, EightDecodersShareThePool) {
  ScopedForcedFormats forced({AV_PIX_FMT_YUV420P});
  decode_thread_pool pool{4};
  StreamSpec spec;
  spec.frames = 12;
  auto stream = encodeStream(spec);
  ASSERT_EQ(stream.size(), 12u);
  constexpr int kDecoders = 8;
  std::vector<std::shared_ptr<RecordingDelegate>> delegates;
  std::vector<std::shared_ptr<ZRMVideoDecoder>> decoders;
  for (int i = 0; i < kDecoders; ++i) {
    delegates.push_back(std::make_shared<RecordingDelegate>());
    decoders.push_back(makeDecoder(&pool, delegates.back(), 100 + i));
  }
  std::vector<std::thread> feeders;
  for (int i = 0; i < kDecoders; ++i) feeders.emplace_back([&, i] { feed(*decoders[i], stream, i % 2 == 1); });
  for (auto& t : feeders) t.join();
  for (auto& d : decoders) ASSERT_TRUE(waitIdle(*d));
  EXPECT_EQ(pool.liveDecoders(), kDecoders);
  const auto reference = delegates[0]->pictures();
  ASSERT_EQ(reference.size(), stream.size());
  for (int i = 1; i < kDecoders; ++i) {
    auto pics = delegates[i]->pictures();
    ASSERT_EQ(pics.size(), reference.size()) << i;
    for (size_t k = 0; k < pics.size(); ++k) EXPECT_TRUE(pics[k].bytes == reference[k].bytes) << i << "/" << k;
  }
  decoders.clear();
  EXPECT_EQ(pool.liveDecoders(), 0);
  EXPECT_TRUE(pool.waitUntilIdle(20000));
}

// A delegate that does not return: destroy gives up waiting after five
// one-second waits, and the decoder is deleted once the task has finished.
TEST(DecoderDestroy, BlockedDelegateDefersTheDeletion) {
  decode_thread_pool pool{2};
  StreamSpec spec;
  spec.frames = 2;
  auto stream = encodeStream(spec);
  ASSERT_FALSE(stream.empty());
  auto d = std::make_shared<RecordingDelegate>();
  hxtest::LogCapture log;
  auto dec = makeDecoder(&pool, d);
  d->setBlock(true);
  feed(*dec, stream);
  ASSERT_TRUE(d->waitBlocked(20000));
  dec.reset();  // the facade destroys its decoder
  EXPECT_TRUE(log.contains("HANG... too long to wait Video decoder last task to finish.",
                           "FFmpegVideoDecoderImpl::waitFinish"));
  EXPECT_TRUE(log.contains("thread destroy - "));
  EXPECT_FALSE(log.contains("normal destroy"));
  EXPECT_EQ(pool.liveDecoders(), 1);  // not deleted yet: the task still runs
  d->setBlock(false);
  EXPECT_TRUE(hxtest::waitUntil([&] { return pool.liveDecoders() == 0; }, 20000));
  EXPECT_TRUE(log.waitFor("decoder of user 7 costtime history", 20000));
  // The second frame was queued behind the blocked one and is delivered
  // without a facade to ask: the delegate got only the first picture.
  EXPECT_EQ(d->pictureCount(), 1u);
}

TEST(DecoderDestroy, IdleDecoderIsDeletedAtOnce) {
  decode_thread_pool pool{2};
  hxtest::LogCapture log;
  auto dec = makeDecoder(&pool, std::make_shared<RecordingDelegate>());
  dec.reset();
  EXPECT_TRUE(log.contains("normal destroy - "));
  EXPECT_FALSE(log.contains("HANG"));
}

// Hardware output asked for without any surface-interop builder: both kinds
// refuse with their line and the stream decodes in software.
TEST(DecoderHardware, WithoutBuildersFallsBackToSoftware) {
  decode_thread_pool pool{2};
  StreamSpec spec;
  spec.frames = 3;
  auto stream = encodeStream(spec);
  ASSERT_FALSE(stream.empty());
  setSupportHardwareSurfaceOutput(true);
  auto d = std::make_shared<RecordingDelegate>();
  hxtest::LogCapture log;
  auto dec = makeDecoder(&pool, d);
  feed(*dec, stream);
  ASSERT_TRUE(waitIdle(*dec));
  setSupportHardwareSurfaceOutput(false);
  EXPECT_TRUE(log.contains("No d3d11 interop creator registered. Cannot create d3d11 hw surface decoder."));
  EXPECT_TRUE(log.contains("No d3d9 interop creator registered. Cannot create d3d9 hw surface decoder."));
  EXPECT_TRUE(log.contains("should not happen: curr idx 2 of try is invalid."));
  EXPECT_EQ(d->pictureCount(), stream.size());
  EXPECT_EQ(dec->isHardwareAccelerated(), VideoDecoderHardwareAccelerated_None);
}
