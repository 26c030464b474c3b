#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include "ffmpeg_native/FFmpegEncoderFamily.h"
#include "support/log_capture.h"
#include "support/video_fixture.h"

namespace {

struct CtxDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using Ctx = std::unique_ptr<AVCodecContext, CtxDeleter>;

Ctx makeContext(const char* encoder, int64_t bitRate = 1000000, int64_t maxRate = 1500000) {
  const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
  if (codec == nullptr) return nullptr;
  Ctx c(avcodec_alloc_context3(codec));
  c->width = 640;
  c->height = 360;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->time_base = AVRational{1, 1000};
  c->framerate = AVRational{30, 1};
  c->bit_rate = bitRate;
  c->rc_max_rate = maxRate;
  c->thread_count = 1;
  return c;
}

std::string optString(AVCodecContext* c, const char* name) {
  uint8_t* v = nullptr;
  if (av_opt_get(c->priv_data, name, 0, &v) < 0 || v == nullptr) return "<unset>";
  std::string s(reinterpret_cast<char*>(v));
  av_free(v);
  return s;
}

int64_t optInt(AVCodecContext* c, const char* name) {
  int64_t v = -12345;
  av_opt_get_int(c->priv_data, name, 0, &v);
  return v;
}

double optDouble(AVCodecContext* c, const char* name) {
  double v = -12345;
  av_opt_get_double(c->priv_data, name, 0, &v);
  return v;
}

// ---------------------------------------------------------------------------
// Software options, read back from opened encoders

struct SwCase {
  int method, content;
  double wantCrf;  // libx264's default is -1
  int64_t wantNalHrd;
};

class SoftwareOptions : public ::testing::TestWithParam<SwCase> {};

TEST_P(SoftwareOptions, X264OpensWithTheFamilyOptions) {
  const auto c = GetParam();
  Ctx ctx = makeContext("libx264", 800000, 1200000);
  ASSERT_TRUE(ctx);
  ASSERT_TRUE(pre_open_encoder_hw(ctx.get(), EncoderType_Software, c.method, c.content));
  ASSERT_EQ(avcodec_open2(ctx.get(), ctx->codec, nullptr), 0);
  EXPECT_EQ(optString(ctx.get(), "preset"), "superfast");
  EXPECT_EQ(optString(ctx.get(), "tune"), "psnr");
  EXPECT_EQ(optInt(ctx.get(), "forced-idr"), 1);
  EXPECT_EQ(optString(ctx.get(), "profile"), "high");
  EXPECT_EQ(optInt(ctx.get(), "rc-lookahead"), 0);
  EXPECT_EQ(optString(ctx.get(), "x264-params"), "sync-lookahead=0");
  EXPECT_DOUBLE_EQ(optDouble(ctx.get(), "crf"), c.wantCrf);
  EXPECT_EQ(optInt(ctx.get(), "nal-hrd"), c.wantNalHrd);
  EXPECT_NE(ctx->flags & AV_CODEC_FLAG_PSNR, 0);
  EXPECT_EQ(ctx->max_b_frames, 0);
  EXPECT_EQ(ctx->me_subpel_quality, 4);
  if (c.method == 1) {
    EXPECT_EQ(ctx->rc_min_rate, 800000);
    EXPECT_EQ(ctx->rc_max_rate, 800000);
  } else if (c.method == 2) {
    EXPECT_EQ(ctx->bit_rate, 0);
    EXPECT_EQ(ctx->rc_max_rate, 0);
  } else {
    EXPECT_EQ(ctx->rc_max_rate, 1200000);
  }
  hxtest::LogCapture logs;
  post_open_encoder(ctx.get(), EncoderType_Software, c.method, c.content);
  EXPECT_TRUE(logs.contains("rc method: " + std::to_string(c.method) + ", video content: " +
                            std::to_string(c.content)));
}

INSTANTIATE_TEST_SUITE_P(MethodsAndContent, SoftwareOptions,
                         ::testing::Values(SwCase{0, 0, -1, -1}, SwCase{0, 1, -1, -1}, SwCase{1, 0, -1, 2},
                                           SwCase{1, 1, -1, 2}, SwCase{2, 0, 20, -1}, SwCase{2, 1, 16, -1}),
                         [](const auto& info) {
                           return "Method" + std::to_string(info.param.method) + "Content" +
                                  std::to_string(info.param.content);
                         });

TEST(SoftwareOptions, X265GetsThePresetAndNoLookAhead) {
  Ctx ctx = makeContext("libx265");
  ASSERT_TRUE(ctx);
  const int64_t br = ctx->bit_rate;
  ASSERT_TRUE(pre_open_encoder_hw(ctx.get(), EncoderType_Software, 2, 1));
  EXPECT_EQ(optString(ctx.get(), "preset"), "superfast");
  EXPECT_EQ(optString(ctx.get(), "tune"), "");
  EXPECT_EQ(optString(ctx.get(), "x265-params"), "rc-lookahead=0:cutree=0");
  EXPECT_DOUBLE_EQ(optDouble(ctx.get(), "crf"), -1);
  EXPECT_EQ(ctx->bit_rate, br);
  EXPECT_EQ(ctx->flags & AV_CODEC_FLAG_PSNR, 0);
}

// Frames x264 takes in before it gives out the first one, opened as the
// video encoder opens it (two frame threads, no B-frames): every frame held
// is a frame interval of latency in a call. Two at most: the second
// thread's, and the one whose duration variable-frame-rate input waits for.
TEST(SoftwareOptions, X264HoldsAtMostTwoFrames) {
  for (int method : {0, 1, 2}) {
    SCOPED_TRACE(method);
    Ctx ctx = makeContext("libx264");
    ASSERT_TRUE(ctx);
    ctx->thread_count = 2;
    ctx->max_b_frames = 0;
    ctx->gop_size = 150;
    ASSERT_TRUE(pre_open_encoder_hw(ctx.get(), EncoderType_Software, method, 0));
    ASSERT_EQ(avcodec_open2(ctx.get(), ctx->codec, nullptr), 0);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    int held = -1;
    for (int i = 0; i < 12 && held < 0; ++i) {
      auto bytes = hxtest::makePatternBytes(640, 360, AV_PIX_FMT_YUV420P, i);
      frame->format = AV_PIX_FMT_YUV420P;
      frame->width = 640;
      frame->height = 360;
      av_image_fill_arrays(frame->data, frame->linesize, bytes.data(), AV_PIX_FMT_YUV420P, 640, 360, 1);
      frame->pts = 33 * i;
      ASSERT_EQ(avcodec_send_frame(ctx.get(), frame), 0);
      if (avcodec_receive_packet(ctx.get(), packet) == 0) held = i;
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    EXPECT_GE(held, 0);
    EXPECT_LE(held, 2);
  }
}

// ---------------------------------------------------------------------------
// Hardware families: options land in the (unopened) contexts of FFmpeg's
// NVENC and QSV encoders

TEST(HardwareOptions, NvencTables) {
  struct Row {
    int method, content;
    int64_t preset, cbr, rc, strictGop, lookahead, qp;
    int qmin, qmax, bufferSize;
    int64_t bitRate;
  };
  const Row rows[] = {
      {0, 0, 1, 0, -1, 1, 0, -1, 16, 28, 3000000, 1000000},
      {0, 1, 1, 0, -1, 1, 0, -1, 12, 28, 3000000, 1000000},
      {1, 0, -12345, 1, 16, 1, 4, -1, 16, 28, 0, 1000000},
      {2, 1, -12345, 0, 0, 0, 4, 18, -1, -1, 0, 0},
      {2, 0, -12345, 0, 0, 0, 4, 24, -1, -1, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "method " << r.method << " content " << r.content);
    Ctx ctx = makeContext("h264_nvenc");
    if (!ctx) GTEST_SKIP() << "no h264_nvenc in this FFmpeg";
    const int64_t defaultPreset = optInt(ctx.get(), "preset");
    ctx->qmin = ctx->qmax = -1;
    ctx->rc_buffer_size = 0;
    ASSERT_TRUE(pre_open_encoder_hw(ctx.get(), EncoderType_NVENC, r.method, r.content));
    EXPECT_EQ(optInt(ctx.get(), "preset"), r.preset == -12345 ? defaultPreset : r.preset);
    EXPECT_EQ(optInt(ctx.get(), "cbr"), r.cbr);
    EXPECT_EQ(optInt(ctx.get(), "rc"), r.rc);
    EXPECT_EQ(optInt(ctx.get(), "strict_gop"), r.strictGop);
    EXPECT_EQ(optInt(ctx.get(), "rc-lookahead"), r.lookahead);
    EXPECT_EQ(optInt(ctx.get(), "qp"), r.qp);
    EXPECT_EQ(optInt(ctx.get(), "forced-idr"), 1);
    EXPECT_EQ(optInt(ctx.get(), "aq-strength"), 15);
    EXPECT_EQ(ctx->qmin, r.qmin);
    EXPECT_EQ(ctx->qmax, r.qmax);
    EXPECT_EQ(ctx->rc_buffer_size, r.bufferSize);
    EXPECT_EQ(ctx->bit_rate, r.bitRate);
  }
}

TEST(HardwareOptions, QsvRates) {
  struct Row {
    const char* encoder;
    int method, content;
    int64_t bitRate, maxRate;
    int64_t wantBitRate, wantMaxRate;
    int wantQuality;
    int64_t wantForcedIdr;
  };
  const Row rows[] = {
      {"h264_qsv", 0, 1, 1000000, 1500000, 1400000, 0, 0, 1},
      {"h264_qsv", 0, 1, 1000000, 900000, 1000000, 0, 0, 1},
      {"h264_qsv", 0, 0, 1000000, 1500000, 1000000, 0, 0, 1},
      {"h264_qsv", 1, 0, 1000000, 1500000, 1000000, 1000000, 0, 1},
      {"h264_qsv", 2, 1, 1000000, 1500000, 0, 0, 16, 1},
      {"hevc_qsv", 0, 1, 1000000, 1500000, 1000000, 1500000, 0, 0},
      {"hevc_qsv", 2, 0, 1000000, 1500000, 0, 0, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.encoder << " method " << r.method << " content " << r.content);
    Ctx ctx = makeContext(r.encoder, r.bitRate, r.maxRate);
    if (!ctx) GTEST_SKIP() << "no " << r.encoder << " in this FFmpeg";
    ctx->global_quality = 0;
    ASSERT_TRUE(pre_open_encoder_hw(ctx.get(), EncoderType_QSV, r.method, r.content));
    EXPECT_EQ(ctx->bit_rate, r.wantBitRate);
    EXPECT_EQ(ctx->rc_max_rate, r.wantMaxRate);
    EXPECT_EQ(ctx->global_quality, r.wantQuality);
    if (std::string(r.encoder) == "h264_qsv") { EXPECT_EQ(optInt(ctx.get(), "forced_idr"), r.wantForcedIdr); }
    EXPECT_EQ(optInt(ctx.get(), "pic_timing_sei"), 0);
  }
  EXPECT_FALSE(pre_open_encoder_hw(nullptr, EncoderType_QSV, 0, 0));
}

TEST(HardwareOptions, AmfUnknownMethodSetsNothing) {
  Ctx ctx = makeContext("libx264");
  ctx->qmin = 3;
  ctx->refs = 1;
  EXPECT_FALSE(pre_open_encoder_hw(ctx.get(), EncoderType_AMF, 5, 0));
  EXPECT_EQ(ctx->qmin, 3);
  EXPECT_EQ(ctx->refs, 1);
  // The methods it knows change the context even without AMF's private
  // options (this FFmpeg has no AMF encoder).
  EXPECT_TRUE(pre_open_encoder_hw(ctx.get(), EncoderType_AMF, 1, 1));
  EXPECT_EQ(ctx->qmin, 12);
  EXPECT_EQ(ctx->qmax, 32);
  EXPECT_EQ(ctx->rc_max_rate, 0);
  EXPECT_EQ(ctx->refs, 4);
}

TEST(HardwareOptions, UnsupportedFamiliesAreRefusedWithAWarning) {
  for (EncoderType t : {EncoderType_VideoToolbox, EncoderType_LibVPX, EncoderType_Unsupported}) {
    Ctx ctx = makeContext("libx264");
    hxtest::LogCapture logs;
    EXPECT_FALSE(pre_open_encoder_hw(ctx.get(), t, 0, 0)) << t;
    EXPECT_TRUE(logs.contains("unsupported pre-open : libx264")) << t;
    EXPECT_EQ(optString(ctx.get(), "preset"), "medium");
  }
}

// ---------------------------------------------------------------------------
// Live changes

TEST(LiveChange, HardwareFamiliesRefuseWithoutAKnownPrivateLayout) {
  struct Row {
    const char* encoder;
    EncoderType type;
    const char* wantLog;
  };
  const Row rows[] = {{"h264_nvenc", EncoderType_NVENC, "compatible: 0"},
                      {"h264_qsv", EncoderType_QSV, "incompatible version!"},
                      {"libx264", EncoderType_AMF, "invalid - context"},
                      {"libx264", EncoderType_VideoToolbox, "unsupported encoder to change config:libx264"},
                      {"libx264", EncoderType_Unsupported, "unsupported encoder to change config:libx264"}};
  for (const Row& r : rows) {
    Ctx ctx = makeContext(r.encoder);
    if (!ctx) continue;
    hxtest::LogCapture logs;
    EXPECT_FALSE(change_encoder_config_hw(nullptr, ctx.get(), r.type)) << r.encoder;
    EXPECT_TRUE(logs.contains(r.wantLog)) << r.encoder;
  }
  Ctx sw = makeContext("libx264");
  EXPECT_TRUE(change_encoder_config_hw(nullptr, sw.get(), EncoderType_Software));
}

// A running libx264 encoder follows a halved bit rate without a reopen.
TEST(LiveChange, X264BitrateFollowsAHalvedTarget) {
  constexpr int kW = 320, kH = 240, kFps = 30, kSeconds = 3;
  Ctx ctx = makeContext("libx264", 600000, 600000);
  ctx->width = kW;
  ctx->height = kH;
  ctx->time_base = AVRational{1, kFps};
  ctx->gop_size = kFps * 2;
  ctx->rc_buffer_size = 600000;
  ASSERT_TRUE(pre_open_encoder_hw(ctx.get(), EncoderType_Software, RateControlMethod_VBR, 0));
  ASSERT_EQ(avcodec_open2(ctx.get(), ctx->codec, nullptr), 0);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = kW;
  frame->height = kH;
  av_frame_get_buffer(frame, 0);
  uint32_t noise = 12345;
  int64_t pts = 0;
  // Moving pictures with light noise: the encoder spends its whole budget at
  // either rate without reaching its quality limits.
  int index = 0;
  auto encodeSeconds = [&](int seconds) {
    int64_t bytes = 0;
    for (int i = 0; i < seconds * kFps; ++i) {
      AVFrame* pattern = hxtest::makePatternFrame(kW, kH, AV_PIX_FMT_YUV420P, index++);
      av_frame_make_writable(frame);
      for (int p = 0; p < 3; ++p) {
        const int h = p == 0 ? kH : kH / 2;
        const int w = p == 0 ? kW : kW / 2;
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const int v = pattern->data[p][y * pattern->linesize[p] + x] + static_cast<int>(noise >> 28) - 8;
            frame->data[p][y * frame->linesize[p] + x] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
          }
        }
      }
      av_frame_free(&pattern);
      frame->pts = pts++;
      EXPECT_EQ(avcodec_send_frame(ctx.get(), frame), 0);
      while (avcodec_receive_packet(ctx.get(), pkt) == 0) {
        bytes += pkt->size;
        av_packet_unref(pkt);
      }
    }
    return bytes * 8 / seconds;
  };
  encodeSeconds(1);  // settle
  const int64_t before = encodeSeconds(kSeconds);
  ctx->bit_rate = 300000;
  ctx->rc_max_rate = 300000;
  ctx->rc_buffer_size = 300000;
  EXPECT_TRUE(change_encoder_config_hw(nullptr, ctx.get(), EncoderType_Software));
  encodeSeconds(1);  // the rate buffer drains
  const int64_t after = encodeSeconds(kSeconds);
  EXPECT_NEAR(static_cast<double>(before), 600000.0, 600000.0 * 0.25);
  EXPECT_NEAR(static_cast<double>(after), 300000.0, 300000.0 * 0.25);
  avcodec_send_frame(ctx.get(), nullptr);
  while (avcodec_receive_packet(ctx.get(), pkt) == 0) av_packet_unref(pkt);
  av_frame_free(&frame);
  av_packet_free(&pkt);
}

// x264 keeps its VBV while it writes NAL HRD (constant bitrate): the change
// must be reported as not applied, so that the encoder reopens.
TEST(LiveChange, X264WithNalHrdAsksForAReopen) {
  Ctx ctx = makeContext("libx264", 600000, 600000);
  ctx->rc_buffer_size = 600000;
  ASSERT_TRUE(pre_open_encoder_hw(ctx.get(), EncoderType_Software, RateControlMethod_CBR, 0));
  ASSERT_EQ(avcodec_open2(ctx.get(), ctx->codec, nullptr), 0);
  ctx->bit_rate = 300000;
  hxtest::LogCapture logs;
  EXPECT_FALSE(change_encoder_config_hw(nullptr, ctx.get(), EncoderType_Software));
  EXPECT_TRUE(logs.contains("NAL HRD"));
  Ctx x265 = makeContext("libx265");
  EXPECT_TRUE(change_encoder_config_hw(nullptr, x265.get(), EncoderType_Software));
}

// ---------------------------------------------------------------------------
// Forced key frames and encoder records

TEST(ForcedKeyFrame, MarksTheFrameExceptOnQsv) {
  Ctx sw = makeContext("libx264");
  AVFrame* f = av_frame_alloc();
  for (EncoderType t : {EncoderType_Software, EncoderType_NVENC, EncoderType_AMF, EncoderType_VideoToolbox}) {
    f->key_frame = 0;
    f->pict_type = AV_PICTURE_TYPE_P;
    EXPECT_TRUE(force_encode_iframe(sw.get(), f, t)) << t;
    EXPECT_EQ(f->key_frame, 1);
    EXPECT_EQ(f->pict_type, AV_PICTURE_TYPE_I);
  }
  EXPECT_FALSE(force_encode_iframe(sw.get(), nullptr, EncoderType_Software));
  EXPECT_FALSE(force_encode_iframe(nullptr, f, EncoderType_Software));

  for (const char* name : {"hevc_qsv", "h264_qsv"}) {
    Ctx qsv = makeContext(name);
    if (!qsv) continue;
    f->key_frame = 1;
    f->pict_type = AV_PICTURE_TYPE_I;
    hxtest::LogCapture logs;
    EXPECT_FALSE(force_encode_iframe(qsv.get(), f, EncoderType_QSV)) << name;
    EXPECT_EQ(f->key_frame, 0) << name;
    EXPECT_EQ(f->pict_type, AV_PICTURE_TYPE_NONE) << name;
    EXPECT_EQ(logs.contains("incompatible version!"), std::string(name) == "h264_qsv");
  }
  av_frame_free(&f);
}

TEST(EncoderRecords, NamesAndAmf) {
  EXPECT_EQ(find_encoder_by_name(nullptr), nullptr);
  EXPECT_EQ(find_encoder_by_name("libx264"), avcodec_find_encoder_by_name("libx264"));
  EXPECT_EQ(find_encoder_by_name("h264_nvenc"), avcodec_find_encoder_by_name("h264_nvenc"));
  for (const char* amf : {"h264_amf", "hevc_amf", "h264_amf2", "amf"}) EXPECT_EQ(find_encoder_by_name(amf), nullptr);
  EXPECT_EQ(find_amf_hack_encoder("h264_amf"), find_amf_hack_encoder("h264_amf"));
  EXPECT_EQ(force_iframe_max_wait_count(nullptr, 0), 7);
}

}  // namespace
