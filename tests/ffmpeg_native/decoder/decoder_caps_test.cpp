#include "ffmpeg_native/FFmpegVideoDecoderCaps.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/log_capture.h"

extern "C" {
#include <libavutil/hwcontext.h>
}

namespace {

using namespace hxdec;

// The forced list is process-wide: every test leaves it empty.
class ForcedList : public ::testing::Test {
 protected:
  void TearDown() override { setForceOutputPixelFormat(nullptr, 0); }
  // Negotiates against a real H.264 context.
  AVPixelFormat negotiate(std::vector<AVPixelFormat> offered) {
    offered.push_back(AV_PIX_FMT_NONE);
    AVCodecContext* ctx = avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264));
    const AVPixelFormat f = select_accept_decoder_fmt(ctx, offered.data());
    avcodec_free_context(&ctx);
    return f;
  }
};

TEST_F(ForcedList, KeepsAtMost24AndCountZeroEmptiesIt) {
  std::vector<int32_t> thirty;
  for (int i = 0; i < 30; ++i) thirty.push_back(i);
  setForceOutputPixelFormat(thirty.data(), 30);
  EXPECT_EQ(forceOutputPixelFormats(), std::vector<int32_t>(thirty.begin(), thirty.begin() + 24));
  const int32_t two[] = {23, 0};
  setForceOutputPixelFormat(two, 2);
  EXPECT_EQ(forceOutputPixelFormats(), (std::vector<int32_t>{23, 0})) << "a shorter list ends where it ends";
  setForceOutputPixelFormat(two, 0);
  EXPECT_TRUE(forceOutputPixelFormats().empty());
}

TEST_F(ForcedList, Negotiation) {
  const AVPixelFormat yuv = AV_PIX_FMT_YUV420P, nv12 = AV_PIX_FMT_NV12, yuvj = AV_PIX_FMT_YUVJ420P;
  struct Case {
    const char* name;
    std::vector<int32_t> forced;
    std::vector<AVPixelFormat> offered;
    AVPixelFormat expected;
    const char* line;
  };
  const Case cases[] = {
      // FFmpeg's own choice is the last software format offered.
      {"empty list: FFmpeg's choice", {}, {nv12, yuv}, yuv, "no force output fmt set. using default decoder output fmt"},
      {"the forced order wins over the offered order", {yuv, nv12}, {nv12, yuv}, yuv,
       "find matching decoder fmt as force ouput fmt idx 0: 0"},
      {"a later forced entry", {yuvj, nv12}, {yuv, nv12}, nv12, "find matching decoder fmt as force ouput fmt idx 1: 23"},
      {"no match: FFmpeg's choice", {yuvj}, {yuv, nv12}, nv12,
       "cannot find match force output fmt set in size 1. using default decoder output fmt. first decoder fmt "
       "given:0"},
  };
  for (const auto& c : cases) {
    hxtest::LogCapture logs;
    setForceOutputPixelFormat(c.forced.data(), static_cast<int32_t>(c.forced.size()));
    EXPECT_EQ(negotiate(c.offered), c.expected) << c.name;
    EXPECT_TRUE(logs.contains(c.line)) << c.name;
  }
}

// A machine described by hand: which decoders exist, their hardware
// configurations, which open and which hardware devices are present.
class FakeMachine : public HXDecoderLookup {
 public:
  FakeMachine() { setDecoderLookupForTest(this); resetCodecSupportCacheForTest(); }
  ~FakeMachine() override {
    setDecoderLookupForTest(nullptr);
    resetCodecSupportCacheForTest();
  }
  AVCodec& add(AVCodecID id, const char* name) {
    AVCodec& c = codecs_[name];
    c = AVCodec{};
    c.name = name;
    c.long_name = name;
    c.type = AVMEDIA_TYPE_VIDEO;
    c.id = id;
    opens_.insert(name);
    return c;
  }
  void addHwConfig(const char* name, AVHWDeviceType type) {
    AVCodecHWConfig cfg{};
    cfg.pix_fmt = AV_PIX_FMT_VAAPI;
    cfg.methods = AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX;
    cfg.device_type = type;
    configs_[name].push_back(cfg);
  }
  void failsToOpen(const char* name) { opens_.erase(name); }
  void devicePresent(AVHWDeviceType t) { devices_.insert(t); }
  int openCalls = 0;

  const AVCodec* findDecoder(AVCodecID id) override {
    for (auto& kv : codecs_) {
      if (kv.second.id == id) return &kv.second;
    }
    return nullptr;
  }
  const AVCodec* findDecoderByName(const char* name) override {
    auto it = codecs_.find(name);
    return it == codecs_.end() ? nullptr : &it->second;
  }
  const AVCodecHWConfig* hwConfig(const AVCodec* codec, int index) override {
    auto it = configs_.find(codec->name);
    if (it == configs_.end() || index < 0 || index >= static_cast<int>(it->second.size())) return nullptr;
    return &it->second[static_cast<size_t>(index)];
  }
  bool opens(const AVCodec* codec) override {
    ++openCalls;
    return opens_.count(codec->name) > 0;
  }
  bool deviceOpens(AVHWDeviceType type) override { return devices_.count(type) > 0; }

 private:
  std::map<std::string, AVCodec> codecs_;
  std::map<std::string, std::vector<AVCodecHWConfig>> configs_;
  std::set<std::string> opens_;
  std::set<AVHWDeviceType> devices_;
};

std::vector<int> answers() {
  std::vector<int> out;
  for (int c = 0; c <= 6; ++c) out.push_back(queryCodecSupport(static_cast<VideoCodecCategory>(c)));
  return out;
}

TEST(CodecSupport, CategoriesOnDescribedMachines) {
  struct Case {
    const char* name;
    void (*describe)(FakeMachine&);
    std::vector<int> expected;  // categories 0..6
  };
  const Case cases[] = {
      {"software H.264 and H.265, VP8 and VP9, no AV1",
       [](FakeMachine& m) {
         m.add(AV_CODEC_ID_H264, "h264");
         m.add(AV_CODEC_ID_HEVC, "hevc");
         m.add(AV_CODEC_ID_VP8, "vp8");
         m.add(AV_CODEC_ID_VP9, "vp9");
       },
       {1, 1, 0, 1, 1, 0, 0}},
      {"hardware configurations but no device present: software",
       [](FakeMachine& m) {
         m.add(AV_CODEC_ID_H264, "h264");
         m.addHwConfig("h264", AV_HWDEVICE_TYPE_VAAPI);
         m.add(AV_CODEC_ID_HEVC, "hevc");
         m.addHwConfig("hevc", AV_HWDEVICE_TYPE_VAAPI);
       },
       {1, 1, 0, 0, 0, 0, 0}},
      {"a VAAPI device that opens: hardware",
       [](FakeMachine& m) {
         m.add(AV_CODEC_ID_H264, "h264");
         m.addHwConfig("h264", AV_HWDEVICE_TYPE_VDPAU);
         m.addHwConfig("h264", AV_HWDEVICE_TYPE_VAAPI);
         m.add(AV_CODEC_ID_HEVC, "hevc");
         m.addHwConfig("hevc", AV_HWDEVICE_TYPE_VAAPI);
         m.add(AV_CODEC_ID_VP9, "vp9");
         m.addHwConfig("vp9", AV_HWDEVICE_TYPE_VAAPI);
         m.devicePresent(AV_HWDEVICE_TYPE_VAAPI);
       },
       {3, 3, 3, 0, 3, 0, 0}},
      {"no H.264 decoder: H.265 counts as software",
       [](FakeMachine& m) { m.add(AV_CODEC_ID_HEVC, "hevc"); },
       {0, 0, 1, 0, 0, 0, 0}},
      {"a VP9 decoder that does not open, an AV1 decoder that does",
       [](FakeMachine& m) {
         m.add(AV_CODEC_ID_H264, "h264");
         m.add(AV_CODEC_ID_VP9, "vp9");
         m.failsToOpen("vp9");
         m.add(AV_CODEC_ID_AV1, "libdav1d");
       },
       {1, 1, 0, 0, 0, 1, 0}},
      {"a hardware wrapper decoder found by name that opens",
       [](FakeMachine& m) {
         m.add(AV_CODEC_ID_H264, "h264");
         m.add(AV_CODEC_ID_HEVC, "hevc_amf").capabilities = AV_CODEC_CAP_HARDWARE;
       },
       {1, 1, 3, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    FakeMachine m;
    c.describe(m);
    EXPECT_EQ(answers(), c.expected) << c.name;
  }
}

TEST(CodecSupport, H264IsLookedUpOnceAndVp9AtEveryCall) {
  FakeMachine m;
  m.add(AV_CODEC_ID_H264, "h264");
  m.add(AV_CODEC_ID_VP9, "vp9");
  EXPECT_EQ(queryCodecSupport(VideoCodecCategory_H264), VideoCodecSupport_Software);
  m.devicePresent(AV_HWDEVICE_TYPE_VAAPI);
  m.addHwConfig("h264", AV_HWDEVICE_TYPE_VAAPI);
  EXPECT_EQ(queryCodecSupport(VideoCodecCategory_H264), VideoCodecSupport_Software) << "cached";
  const int before = m.openCalls;
  EXPECT_EQ(queryCodecSupport(VideoCodecCategory_VP9), VideoCodecSupport_Software);
  EXPECT_EQ(queryCodecSupport(VideoCodecCategory_VP9), VideoCodecSupport_Software);
  EXPECT_EQ(m.openCalls, before + 2);
}

// This machine: Debian's FFmpeg has hardware configurations for H.264, but
// they count only when a device of theirs opens here.
TEST(CodecSupport, ThisMachineAnswersHardwareOnlyWithADevice) {
  resetCodecSupportCacheForTest();
  const AVCodec* h264 = avcodec_find_decoder(AV_CODEC_ID_H264);
  ASSERT_TRUE(h264);
  bool device = false;
  for (int i = 0; const AVCodecHWConfig* cfg = avcodec_get_hw_config(h264, i); ++i) {
    AVBufferRef* ref = nullptr;
    if ((cfg->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX) &&
        av_hwdevice_ctx_create(&ref, cfg->device_type, nullptr, nullptr, 0) >= 0) {
      device = true;
    }
    av_buffer_unref(&ref);
  }
  EXPECT_EQ(queryCodecSupport(VideoCodecCategory_H264), device ? VideoCodecSupport_Both : VideoCodecSupport_Software);
  resetCodecSupportCacheForTest();
}

}  // namespace
