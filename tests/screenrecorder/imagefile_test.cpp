#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "screenrecorder/platform/linux/screen/imagefile.h"
#include "support/log_capture.h"
#include "support/test_paths.h"

namespace {

struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // RGB24
};

// Decodes a PNG or JPEG file with FFmpeg's own decoders.
Decoded decodeImage(const std::string& path, AVCodecID id) {
  Decoded out;
  const std::string bytes = hxtest::readFile(path);
  const AVCodec* codec = avcodec_find_decoder(id);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  if (avcodec_open2(ctx, codec, nullptr) == 0 && av_new_packet(pkt, static_cast<int>(bytes.size())) == 0) {
    std::copy(bytes.begin(), bytes.end(), pkt->data);
    if (avcodec_send_packet(ctx, pkt) == 0 && avcodec_receive_frame(ctx, frame) == 0) {
      out.width = frame->width;
      out.height = frame->height;
      out.rgb.resize(static_cast<size_t>(out.width) * out.height * 3);
      SwsContext* sws = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                       frame->width, frame->height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr,
                                       nullptr);
      uint8_t* dst[4] = {out.rgb.data()};
      int dstStride[4] = {out.width * 3};
      sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
      sws_freeContext(sws);
    }
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return out;
}

TEST(SaveImageFile, ContainerBySuffixScaledToTheTarget) {
  const std::string dir = hxtest::makeTempDir("imagefile");
  // 200x100: left half red, right half blue.
  std::vector<uint8_t> px(200 * 100 * 4);
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 200; ++x) {
      uint8_t* p = &px[(y * 200 + x) * 4];
      p[0] = x < 100 ? 0 : 255;
      p[2] = x < 100 ? 255 : 0;
      p[3] = 255;
    }
  }
  struct Case {
    const char* name;
    bool png;
  };
  const Case cases[] = {{"a.PNG", true}, {"b.png", true}, {"c.jpg", false}, {"d.bmp", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name;
    ASSERT_TRUE(SaveImageFile(path, {100, 50}, {200, 100}, px.data()));
    const std::string head = hxtest::readFile(path).substr(0, 4);
    EXPECT_EQ(head, c.png ? std::string("\x89PNG") : std::string("\xFF\xD8\xFF", 3) + head[3]);
    const Decoded d = decodeImage(path, c.png ? AV_CODEC_ID_PNG : AV_CODEC_ID_MJPEG);
    ASSERT_EQ(d.width, 100);
    ASSERT_EQ(d.height, 50);
    const int tolerance = c.png ? 0 : 12;
    const uint8_t* left = &d.rgb[(25 * 100 + 20) * 3];
    const uint8_t* right = &d.rgb[(25 * 100 + 80) * 3];
    EXPECT_NEAR(left[0], 255, tolerance);
    EXPECT_NEAR(left[2], 0, tolerance);
    EXPECT_NEAR(right[0], 0, tolerance);
    EXPECT_NEAR(right[2], 255, tolerance);
  }
}

TEST(SaveImageFile, RefusesBadInput) {
  const std::string dir = hxtest::makeTempDir("imagefile-bad");
  hxtest::LogCapture logs;
  std::vector<uint8_t> px(16 * 16 * 4, 255);
  const std::string cwdFile = "a.pn";
  EXPECT_FALSE(SaveImageFile(cwdFile, {16, 16}, {16, 16}, px.data()));
  EXPECT_FALSE(std::filesystem::exists(cwdFile));
  EXPECT_FALSE(SaveImageFile(dir + "/x.png", {0, 16}, {16, 16}, px.data()));
  EXPECT_FALSE(SaveImageFile(dir + "/x.png", {16, 16}, {-16, 16}, px.data()));
  EXPECT_FALSE(SaveImageFile(dir + "/x.png", {16, 16}, {16, 16}, nullptr));
  EXPECT_FALSE(SaveImage(dir + "/x.png", {16, 16}, {16, 16}, px.data(), 64, ImageContainer_Png, 0));
  EXPECT_TRUE(logs.contains("Cannot supprot pixel foramt"));
  EXPECT_FALSE(SaveImageFile(dir + "/missing/folder/x.png", {16, 16}, {16, 16}, px.data()));
  EXPECT_TRUE(logs.contains("CreateStream failed"));
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  std::filesystem::remove_all(dir);
}

}  // namespace
