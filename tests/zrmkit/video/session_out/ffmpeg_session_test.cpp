// The session on the FFmpeg software encoder, its output decoded by the
// decoder facade.
#include <gtest/gtest.h>

#include "fake_encoder.h"
#include "ffmpeg_native/FFmpegVideoEncoderImpl.h"
#include "ffmpeg_native/decode_thread_pool.h"
#include "support/clock_seam.h"
#include "support/decoder_fixture.h"
#include "support/log_capture.h"
#include "support/video_fixture.h"
#include "support/wait.h"
#include "zrmkit/video/ZRMVideoEncodeOutputSizeAdjuster.h"
#include "zrmkit/video/ZRMVideoSessionOut.h"

namespace {

using namespace outtest;

std::shared_ptr<HXVideoImageBuffer> patternFrame(int index, uint64_t ts) {
  auto img = std::make_shared<FFMpegVideoImageBuffer>(hxtest::makePatternBytes(1280, 720, AV_PIX_FMT_YUV420P, index));
  img->setImageSize(1280, 720);
  img->setPixelFormat(HXPixelFormat_YUV420P);
  img->setTs(ts);
  return img;
}

class SessionOutFFmpeg : public ::testing::Test {
 protected:
  void SetUp() override {
    session = ZRMVideoSessionOut::init(FFmpegVideoEncoderImplFactory);
    delegate = std::make_shared<RecordingSessionDelegate>();
    session->setDelegate(delegate);
    session->setUid(42);
    session->setVideoCodecCategory(VideoCodecCategory_H264);
  }
  void TearDown() override {
    session->handleEnterBackground();
    EXPECT_TRUE(hxtest::waitUntil([] { return ZRMVideoSessionOut::runningSwitchTasks() == 0; }, 30000));
    session.reset();
  }
  // One frame at the suggestion, after the running encoder has room for it
  // (a full encoder queue would skip it).
  void feed(int index, int suggestKbps) {
    hxtest::waitUntil([&] { return session->getEncoder()->getPendingTasks() <= 1; }, 20000);
    session->suggestedBitrate = suggestKbps;
    auto ctx = std::make_shared<ZRMVideoFrameContext>();
    ctx->captureTimeMs = 1000 + 33 * index;
    session->processNewVideoCaptureData(patternFrame(index, 1000 + 33 * index), ctx);
    clock.advance(33);
  }
  // Decodes the delivered stream in order through the decoder facade.
  void decodeAll(dectest::RecordingDelegate& pictures) {
    decode_thread_pool pool{2};
    auto sink = std::shared_ptr<dectest::RecordingDelegate>(&pictures, [](dectest::RecordingDelegate*) {});
    auto decoder = dectest::makeDecoder(&pool, sink);
    for (const auto& o : delegate->outs()) {
      decoder->decode(shared_const_buffer(o.data.data(), o.data.size()), dectest::frameContext(o.context->isIFrame()));
      ASSERT_TRUE(dectest::waitIdle(*decoder));
    }
    decoder.reset();
  }

  hxtest::ScopedTestClock clock;
  std::shared_ptr<ZRMVideoSessionOut> session;
  std::shared_ptr<RecordingSessionDelegate> delegate;
};

TEST_F(SessionOutFFmpeg, EveryFrameEncodedNumberedAndDecodable) {
  for (int i = 0; i < 40; ++i) feed(i, 2000);
  session->getEncoder()->flush(0, -1);
  const auto outs = delegate->outs();
  ASSERT_EQ(outs.size(), 40u);
  EXPECT_TRUE(outs.front().context->isIFrame());
  for (size_t i = 0; i < outs.size(); ++i) {
    EXPECT_EQ(static_cast<uint16_t>(outs[i].sequence - outs[0].sequence), i);
    EXPECT_EQ(outs[i].context->captureTimeMs, 1000 + 33 * static_cast<int64_t>(i));
  }
  EXPECT_EQ(session->getEncoder()->getAverageBitRate(), 2000000u);
  dectest::RecordingDelegate pictures;
  decodeAll(pictures);
  EXPECT_EQ(pictures.pictureCount(), 40u);
  EXPECT_EQ(pictures.needIFrameCount(), 0);
}

// The bitrate drops mid-stream: the output-size adjuster asks for 640x360,
// a second encoder takes over, and the stream stays one decodable sequence
// with every frame in it.
TEST_F(SessionOutFFmpeg, SizeSwitchMidStreamKeepsTheStreamWhole) {
  auto adjuster = DefVideoOutputSizeAdjuster::create(false);
  session->setOutputSizeAdjuster(adjuster);
  hxtest::LogCapture logs;
  const int total = 90;
  for (int i = 0; i < total; ++i) feed(i, i < 30 ? 2000 : 450);
  ASSERT_TRUE(hxtest::waitUntil([] { return ZRMVideoSessionOut::runningSwitchTasks() == 0; }, 30000));
  session->getEncoder()->flush(0, -1);
  EXPECT_TRUE(logs.contains("ScaleOut 42 main video size from 1280*720 to 640*360"));

  const auto outs = delegate->outs();
  ASSERT_EQ(outs.size(), static_cast<size_t>(total));
  size_t firstSmall = 0;
  for (size_t i = 0; i < outs.size(); ++i) {
    EXPECT_EQ(static_cast<uint16_t>(outs[i].sequence - outs[0].sequence), i);
    EXPECT_EQ(outs[i].context->captureTimeMs, 1000 + 33 * static_cast<int64_t>(i)) << i;
  }
  dectest::RecordingDelegate pictures;
  decodeAll(pictures);
  const auto pics = pictures.pictures();
  ASSERT_EQ(pics.size(), static_cast<size_t>(total));
  EXPECT_EQ(pictures.needIFrameCount(), 0);
  for (size_t i = 0; i < pics.size(); ++i) {
    if (pics[i].width == 640) {
      firstSmall = i;
      break;
    }
  }
  ASSERT_GT(firstSmall, 30u);
  EXPECT_TRUE(outs[firstSmall].context->isIFrame());
  for (size_t i = 0; i < pics.size(); ++i) {
    EXPECT_EQ(pics[i].width, i < firstSmall ? 1280 : 640) << i;
  }
}

}  // namespace
