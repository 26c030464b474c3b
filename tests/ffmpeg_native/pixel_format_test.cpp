#include <gtest/gtest.h>

#include <algorithm>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "ffmpeg_native/HXPixelFormat.h"
#include "support/log_capture.h"

namespace {

using PF = HXPixelFormatEx::PixelFormat;
PF own(int v) { return static_cast<PF>(v); }

// FFmpeg -> own, by FFmpeg's names (the numbers moved between FFmpeg 4 and 5).
struct FromFFmpeg {
  AVPixelFormat ff;
  int wantOwn;
};

class FormatFromFFmpeg : public ::testing::TestWithParam<FromFFmpeg> {};

TEST_P(FormatFromFFmpeg, FirstMatchingRowWins) {
  const auto c = GetParam();
  const HXPixelFormatEx f(static_cast<int>(c.ff));
  EXPECT_EQ(f.pixelFormat(), own(c.wantOwn)) << av_get_pix_fmt_name(c.ff);
  EXPECT_EQ(f.pixelFormatFFmpeg(), static_cast<int>(c.ff));
  EXPECT_EQ(HXPixelFormatEx::pixelFormatFromFFmpeg(c.ff), own(c.wantOwn));
}

INSTANTIATE_TEST_SUITE_P(
    Table, FormatFromFFmpeg,
    ::testing::Values(FromFFmpeg{AV_PIX_FMT_YUV420P, 15}, FromFFmpeg{AV_PIX_FMT_YUVJ420P, 15},
                      FromFFmpeg{AV_PIX_FMT_UYVY422, 19}, FromFFmpeg{AV_PIX_FMT_RGBA, 3},
                      FromFFmpeg{AV_PIX_FMT_BGRA, 1}, FromFFmpeg{AV_PIX_FMT_RGB48LE, 63},
                      FromFFmpeg{AV_PIX_FMT_BGR48LE, 66}, FromFFmpeg{AV_PIX_FMT_XYZ12LE, 75},
                      FromFFmpeg{AV_PIX_FMT_RGBA64LE, 69}, FromFFmpeg{AV_PIX_FMT_BGRA64LE, 72},
                      FromFFmpeg{AV_PIX_FMT_YUV420P10LE, 35}, FromFFmpeg{AV_PIX_FMT_NV12, 23},
                      FromFFmpeg{AV_PIX_FMT_YVYU422, 22}, FromFFmpeg{AV_PIX_FMT_MONOWHITE, -1},
                      FromFFmpeg{AV_PIX_FMT_P010LE, -1}),
    [](const auto& info) { return std::string(av_get_pix_fmt_name(info.param.ff)); });

struct ToFFmpeg {
  int own;
  AVPixelFormat wantFF;
};

class FormatToFFmpeg : public ::testing::TestWithParam<ToFFmpeg> {};

TEST_P(FormatToFFmpeg, OwnValueMapsToFFmpegByName) {
  const auto c = GetParam();
  EXPECT_EQ(HXPixelFormatEx(own(c.own)).pixelFormatFFmpeg(), static_cast<int>(c.wantFF));
  EXPECT_EQ(HXPixelFormatEx::pixelFormatToFFmpeg(own(c.own)), static_cast<int>(c.wantFF));
}

INSTANTIATE_TEST_SUITE_P(Table, FormatToFFmpeg,
                         ::testing::Values(ToFFmpeg{15, AV_PIX_FMT_YUV420P}, ToFFmpeg{18, AV_PIX_FMT_YUV420P},
                                           ToFFmpeg{4, AV_PIX_FMT_BGRA}, ToFFmpeg{74, AV_PIX_FMT_BGRA},
                                           ToFFmpeg{20, AV_PIX_FMT_UYVY422}, ToFFmpeg{77, AV_PIX_FMT_XYZ12BE},
                                           ToFFmpeg{47, AV_PIX_FMT_YUV420P9BE}, ToFFmpeg{44, AV_PIX_FMT_NONE},
                                           ToFFmpeg{12, AV_PIX_FMT_NONE}, ToFFmpeg{-1, AV_PIX_FMT_NONE}),
                         [](const auto& info) {
                           return "Own" + std::to_string(info.param.own < 0 ? 1000 : info.param.own);
                         });

TEST(PixelFormatEx, OwnValueWithoutFFmpegCounterpartStaysValidWithNoLayout) {
  hxtest::LogCapture logs;
  const HXPixelFormatEx f(HXPixelFormatEx::Format_P016);
  EXPECT_TRUE(f.isValid());
  EXPECT_EQ(f.pixelFormatFFmpeg(), -1);
  EXPECT_EQ(f.planeCount(), 0);
  EXPECT_EQ(f.channels(), 0);
  EXPECT_EQ(f.flags(), 0);
  EXPECT_TRUE(logs.contains("Invalid pixel format"));
}

TEST(PixelFormatEx, FFmpegFormatOutsideTheTableIsInvalidButKeepsItsLayout) {
  const HXPixelFormatEx f(static_cast<int>(AV_PIX_FMT_MONOWHITE));
  EXPECT_FALSE(f.isValid());
  EXPECT_EQ(f.planeCount(), 1);
  EXPECT_EQ(f.channels(), 1);
}

TEST(PixelFormatEx, DefaultIsInvalidAndWarns) {
  hxtest::LogCapture logs;
  const HXPixelFormatEx f;
  EXPECT_FALSE(f.isValid());
  EXPECT_EQ(f.pixelFormatFFmpeg(), -1);
  EXPECT_EQ(f.planeCount(), 0);
  EXPECT_EQ(logs.count("Invalid pixel format"), 1u);
}

TEST(PixelFormatEx, RgbFlagExceptForOwn74) {
  EXPECT_TRUE(HXPixelFormatEx(own(1)).isRGB());
  EXPECT_TRUE(HXPixelFormatEx(own(4)).isRGB());
  EXPECT_FALSE(HXPixelFormatEx(own(74)).isRGB());
  EXPECT_FALSE(HXPixelFormatEx(own(15)).isRGB());
}

TEST(PixelFormatEx, ChromaSizesRoundUp) {
  const HXPixelFormatEx yuv(own(15));
  EXPECT_EQ(yuv.chromaWidth(5), 3);
  EXPECT_EQ(yuv.chromaHeight(0), 0);
  EXPECT_EQ(yuv.chromaHeight(721), 361);
  EXPECT_EQ(yuv.width(5, 0), 5);
  EXPECT_EQ(yuv.width(5, 1), 3);
  const HXPixelFormatEx yuv444(own(13));
  EXPECT_EQ(yuv444.chromaWidth(5), 5);
  const HXPixelFormatEx nv12(own(23));
  EXPECT_EQ(nv12.planeCount(), 2);
  EXPECT_EQ(nv12.bytesPerLine(1280, 0), 1280);
  EXPECT_EQ(nv12.bytesPerLine(1280, 1), 1280);
  EXPECT_EQ(HXPixelFormatEx(own(1)).bytesPerLine(1280, 0), 5120);
}

TEST(PixelFormatEx, ComparisonsAndAssignment) {
  HXPixelFormatEx f(own(15));
  EXPECT_TRUE(f == HXPixelFormatEx(static_cast<int>(AV_PIX_FMT_YUVJ420P)));  // same own value
  EXPECT_TRUE(f == static_cast<int>(AV_PIX_FMT_YUV420P));
  EXPECT_TRUE(f == own(15));
  f = static_cast<int>(AV_PIX_FMT_NV12);
  EXPECT_EQ(f.pixelFormat(), own(23));
  EXPECT_EQ(f.planeCount(), 2);
  f = own(1);
  EXPECT_EQ(f.pixelFormatFFmpeg(), static_cast<int>(AV_PIX_FMT_BGRA));
  EXPECT_EQ(f.planeCount(), 1);
  const HXPixelFormatEx copy(f);
  EXPECT_EQ(copy.planeCount(), 1);
  EXPECT_EQ(copy.channels(), 4);
}

TEST(PixelFormatEx, SoftwareFormatListHasNoHardwareFormats) {
  const auto list = HXPixelFormatEx::pixelFormatsFFmpeg();
  EXPECT_NE(std::find(list.begin(), list.end(), AV_PIX_FMT_YUV420P), list.end());
  EXPECT_NE(std::find(list.begin(), list.end(), AV_PIX_FMT_NV12), list.end());
  EXPECT_EQ(std::find(list.begin(), list.end(), AV_PIX_FMT_D3D11), list.end());
  EXPECT_EQ(std::find(list.begin(), list.end(), AV_PIX_FMT_VAAPI), list.end());
  EXPECT_EQ(list, HXPixelFormatEx::pixelFormatsFFmpeg());
}

}  // namespace
