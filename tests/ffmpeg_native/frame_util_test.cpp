#include <gtest/gtest.h>

#include <vector>

#include "ffmpeg_native/FFmpegFrameUtil.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

TEST(FrameUtilTest, AudioFrameHasOnePlanePerChannel) {
  AVFrame* f = alloc_audio_frame(AV_SAMPLE_FMT_FLTP, AV_CH_LAYOUT_STEREO, 48000, 1024);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->ch_layout.nb_channels, 2);
  EXPECT_EQ(f->sample_rate, 48000);
  EXPECT_EQ(f->nb_samples, 1024);
  ASSERT_NE(f->data[0], nullptr);
  ASSERT_NE(f->data[1], nullptr);
  EXPECT_GE(f->linesize[0], 4096);  // 1024 floats per plane
  EXPECT_GE(f->buf[1] ? f->buf[1]->size : f->buf[0]->size, 4096u);
  av_frame_free(&f);
  // A layout mask FFmpeg cannot take gives nothing.
  EXPECT_EQ(alloc_audio_frame(AV_SAMPLE_FMT_S16, 0, 48000, 1024), nullptr);
}

TEST(FrameUtilTest, VideoFrameAsksTheEncoderForNothing) {
  EXPECT_EQ(alloc_video_frame(nullptr, AV_PIX_FMT_YUV420P, 32), nullptr);
  AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
  ASSERT_NE(ctx, nullptr);
  ctx->width = 1280;
  ctx->height = 720;
  AVFrame* f = alloc_video_frame(ctx, AV_PIX_FMT_YUV420P, 32);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->width, 1280);
  EXPECT_EQ(f->height, 720);
  EXPECT_EQ(f->key_frame, 0);
  EXPECT_EQ(f->pict_type, AV_PICTURE_TYPE_NONE);
  EXPECT_TRUE(av_frame_is_writable(f));
  av_frame_free(&f);
  avcodec_free_context(&ctx);
}

TEST(FrameUtilTest, BindingNeedsABufferOfTheWholePicture) {
  AVFrame* f = av_frame_alloc();
  f->format = AV_PIX_FMT_YUV420P;
  f->width = 1280;
  f->height = 720;
  std::vector<uint8_t> buf(1382400);  // 1280 x 720 x 1.5
  struct Case {
    uint8_t* buffer;
    int size;
    bool ok;
  };
  const Case cases[] = {
      {buf.data(), 1382399, false}, {buf.data(), 0, false}, {nullptr, 1382400, false}, {buf.data(), 1382400, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(fill_video_frame_from_buffer(f, c.buffer, c.size), c.ok) << c.size;
    if (!c.ok) {
      EXPECT_EQ(f->data[0], nullptr) << "frame touched by a failed bind";
    }
  }
  // Tightly packed planes inside the caller's buffer.
  EXPECT_EQ(f->data[0], buf.data());
  EXPECT_EQ(f->data[1], buf.data() + 1280 * 720);
  EXPECT_EQ(f->data[2], buf.data() + 1280 * 720 + 640 * 360);
  EXPECT_EQ(f->linesize[0], 1280);
  EXPECT_EQ(f->linesize[1], 640);
  EXPECT_FALSE(fill_video_frame_from_buffer(nullptr, buf.data(), 1382400));
  av_frame_free(&f);
  EXPECT_EQ(get_camera_permission_type(), 3);
}
