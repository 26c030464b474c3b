#include <gtest/gtest.h>

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "ffmpeg_native/FFmpegLogBridge.h"
#include "support/log_capture.h"

namespace {

class LogBridge : public ::testing::Test {
 protected:
  void SetUp() override { installFFmpegLogBridge(); }
  void TearDown() override {
    av_log_set_callback(av_log_default_callback);
    setFFmpegProbing(false);
  }
  AVCodecContext* context(const char* encoder) {
    const AVCodec* c = avcodec_find_encoder_by_name(encoder);
    return avcodec_alloc_context3(c);
  }
  std::string bridged() {
    std::string all;
    for (const auto& r : logs.records()) {
      if (r.func == "ffmpeg_log_handle") all += r.text;
    }
    return all;
  }
  hxtest::LogCapture logs;
};

TEST_F(LogBridge, ErrorsArePrefixedWithTheirContext) {
  AVCodecContext* ctx = context("libx264");
  av_log(ctx, AV_LOG_ERROR, "broken %d\n", 7);
  char want[128];
  // The message as FFmpeg formatted it; the log drops the final newline.
  std::snprintf(want, sizeof want, "[libx264 @ %p] [16] broken 7", static_cast<void*>(ctx));
  EXPECT_EQ(bridged(), want);
  logs.clear();
  av_log(nullptr, AV_LOG_FATAL, "no context\n");
  EXPECT_EQ(bridged(), "[8] no context");
  avcodec_free_context(&ctx);
}

TEST_F(LogBridge, DroppedMessages) {
  AVCodecContext* x264 = context("libx264");
  AVCodecContext* mjpeg = context("mjpeg");
  struct Row {
    const char* what;
    void* ctx;
    int level;
    const char* text;
    bool probing;
  };
  const Row rows[] = {{"warning", x264, AV_LOG_WARNING, "careful\n", false},
                      {"info", x264, AV_LOG_INFO, "hello\n", false},
                      {"mjpeg context", mjpeg, AV_LOG_ERROR, "bad marker\n", false},
                      {"APP fields", x264, AV_LOG_ERROR, "unable to decode APP fields: x\n", false},
                      {"probing", x264, AV_LOG_ERROR, "trial open failed\n", true}};
  for (const Row& r : rows) {
    logs.clear();
    setFFmpegProbing(r.probing);
    av_log(r.ctx, r.level, "%s", r.text);
    EXPECT_EQ(bridged(), "") << r.what;
  }
  setFFmpegProbing(false);
  EXPECT_FALSE(isLogContextAllowed("mjpeg"));
  EXPECT_TRUE(isLogContextAllowed("h264"));
  avcodec_free_context(&x264);
  avcodec_free_context(&mjpeg);
}

}  // namespace
