#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ffmpeg_native/FFmpegFrameUtil.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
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

// What a decoded picture's colour description becomes once the decoder
// hands it on, possibly converted to another format.
TEST(FrameUtilTest, ColourSpaceOfADecodedPicture) {
  struct Case {
    const char* name;
    int space, range, source, output;
    HXColorMatrix matrix;
    HXColorRange drawnRange;
  };
  const Case cases[] = {
      {"BT.709 limited", AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P,
       HXColorMatrix_BT709, HXColorRange_Limited},
      {"SMPTE 170M", AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P,
       HXColorMatrix_BT601, HXColorRange_Limited},
      {"BT.470BG full", AVCOL_SPC_BT470BG, AVCOL_RANGE_JPEG, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P,
       HXColorMatrix_BT601, HXColorRange_Full},
      {"BT.2020", AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P,
       HXColorMatrix_BT2020, HXColorRange_Limited},
      {"nothing said", AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P,
       HXColorMatrix_Unspecified, HXColorRange_Unspecified},
      {"a matrix not drawn", AVCOL_SPC_YCGCO, AVCOL_RANGE_UNSPECIFIED, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P,
       HXColorMatrix_Unspecified, HXColorRange_Unspecified},
      {"JPEG format kept", AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_UNSPECIFIED, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ420P,
       HXColorMatrix_Unspecified, HXColorRange_Full},
      {"JPEG format converted", AVCOL_SPC_BT470BG, AVCOL_RANGE_JPEG, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUV420P,
       HXColorMatrix_BT601, HXColorRange_Limited},
      {"full range in a plain format converted", AVCOL_SPC_BT709, AVCOL_RANGE_JPEG, AV_PIX_FMT_NV12,
       AV_PIX_FMT_YUV420P, HXColorMatrix_BT709, HXColorRange_Full},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HXColorMatrix m = HXColorMatrix_BT2020;
    HXColorRange r = HXColorRange_Full;
    colorSpaceOfDecodedPicture(c.space, c.range, c.source, c.output, m, r);
    EXPECT_EQ(m, c.matrix);
    EXPECT_EQ(r, c.drawnRange);
  }
}

// The decoder's converter behaves as the table above assumes: from a JPEG
// format to a plain one it moves the levels into limited range; between
// plain formats it keeps them.
TEST(FrameUtilTest, ConverterMovesOnlyJpegLevels) {
  struct Case {
    AVPixelFormat source;
    int white;  // Y of a full-range white after the conversion
  };
  const Case cases[] = {{AV_PIX_FMT_YUVJ420P, 235}, {AV_PIX_FMT_YUV420P, 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const int w = 16, h = 16;
    std::vector<uint8_t> src(static_cast<size_t>(w) * h * 3 / 2, 128);
    std::fill(src.begin(), src.begin() + w * h, 255);
    std::vector<uint8_t> dst(src.size(), 0);
    SwsContext* sws = sws_getContext(w, h, c.source, w, h, AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr);
    ASSERT_NE(sws, nullptr);
    const uint8_t* sp[4] = {src.data(), src.data() + w * h, src.data() + w * h * 5 / 4, nullptr};
    uint8_t* dp[4] = {dst.data(), dst.data() + w * h, dst.data() + w * h * 5 / 4, nullptr};
    const int ss[4] = {w, w / 2, w / 2, 0};
    sws_scale(sws, sp, ss, 0, h, dp, ss);
    sws_freeContext(sws);
    EXPECT_NEAR(dst[w * h / 2 + w / 2], c.white, 1);
  }
}
