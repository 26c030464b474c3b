// The screen video engine: output settings from the screen and the tested
// settings, the bitrate cap, the codec choice with its debug switch, what a
// shared Xvfb screen becomes once encoded, and the engine's end.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "ffmpeg_native/FFmpegVideoEncoderImpl.h"
#include "screen_fakes.h"
#include "support/log_capture.h"
#include "support/test_paths.h"
#include "support/wait.h"
#include "support/x_fixture/x_fixture.h"
#include "support/yuv_color.h"
#include "zrmsdwan/utils/HXDebugConfig.h"
#include "zrmsdwan/utils/ZRMDispatch.h"

namespace {

using namespace screentest;

void drainMainQueue() {
  std::promise<void> done;
  ZRMDispatch::sharedInst.asyncOnMainQueue([&] { done.set_value(); });
  done.get_future().wait();
}

class ScreenEngine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ZRMDispatch::sharedInst.init(2); }
  void SetUp() override {
    dir = hxtest::makeTempDir("screenengine") + "/";
    HXDebugConfig::instance().resetForTest();
  }
  void TearDown() override {
    for (auto& e : engines) e->Stop();
    engines.clear();
    drainMainQueue();
    HXDebugConfig::instance().resetForTest();
    std::filesystem::remove_all(dir);
  }
  std::shared_ptr<ProbeEngine> make(int w, int h, std::vector<ScreenRecordParameter> results) {
    auto e = std::make_shared<ProbeEngine>(fakeScreen(w, h, &screen), std::make_shared<FixedDetector>(results));
    engines.push_back(e);
    return e;
  }
  // The debug file with the given text (nullptr: none), loaded.
  void debugFile(const char* text) {
    HXDebugConfig::instance().resetForTest();
    std::filesystem::remove(dir + "debugconfig.json");
    if (text) std::ofstream(dir + "debugconfig.json") << text;
    HXDebugConfig::instance().Load(dir);
  }

  std::string dir;
  FakeScreenSession* screen = nullptr;
  std::vector<std::shared_ptr<ProbeEngine>> engines;
};

TEST_F(ScreenEngine, OutputSettingsFromTheScreenAndTheTestedList) {
  struct Case {
    const char* label;
    int w, h;
    std::vector<ScreenRecordParameter> tested;
    HXVideoSize output;
    int fps;
    unsigned bitrate;   // engine average, bit/s
    int mainWanted;     // kbit/s
    int thumbWanted;
  };
  const std::vector<Case> cases = {
      // The regulated size is in the list: its entry, searched from the end.
      {"2560x1440 listed",
       2560, 1440,
       {tested(1280, 720, 12, 1024000), tested(2560, 1440, 12, 3317760), tested(2560, 1440, 24, 3317760),
        tested(1280, 720, 24, 1024000)},
       {2560, 1440}, 24, 3317760, 3317, 2211},
      // 1920x1088 is not listed: the last entry, then regulated again, and
      // both adjusters take the bitrate of the regulated size.
      {"1920x1080 last entry",
       1920, 1080,
       {tested(1280, 720, 12, 1024000), tested(1920, 1080, 24, 2073600)},
       {1920, 1088}, 24, 2073600, 2088, 2088},
      // No tested settings: the regulated size, the engine's rate and bitrate.
      {"1366x768 nothing tested", 1366, 768, {}, {1376, 768}, 30, 500000, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto engine = make(c.w, c.h, c.tested);
    hxtest::LogCapture log;
    ASSERT_TRUE(engine->StartPreview());
    EXPECT_EQ(engine->mainOutputSize(), c.output);
    EXPECT_EQ(screen->targetSize(), c.output) << "the capture is asked for the output size";
    EXPECT_EQ(engine->getVideoFramerate(), c.fps);
    EXPECT_EQ(engine->getVideoAverageBitrate(), c.bitrate);
    EXPECT_EQ(engine->mainAdjuster()->wanttedBitrateKbps(), c.mainWanted);
    EXPECT_EQ(engine->thumbAdjuster()->wanttedBitrateKbps(), c.thumbWanted);
    EXPECT_EQ(engine->mainAdjuster()->captureFrameRate(), c.tested.empty() ? 30 : c.fps);
    EXPECT_TRUE(screen->running.load());
    EXPECT_EQ(log.count("tested size " + std::to_string(c.tested.size())), 1u);
    EXPECT_TRUE(engine->StartPreview()) << "a second preview changes nothing";
    EXPECT_EQ(log.count("tested size"), 1u);
  }
}

TEST_F(ScreenEngine, BitrateCapIsScaledForLargeOutputsOnceTheSizeIsKnown) {
  struct Case {
    int w, h;
    unsigned after;
  };
  for (const Case& c : {Case{2560, 1440, 2400}, Case{1920, 1080, 1500}}) {
    SCOPED_TRACE(c.w);
    auto engine = make(c.w, c.h, {tested(c.w, c.h, 24, bitrateForVideoSize(c.w, c.h))});
    ASSERT_TRUE(engine->setVideoMaxAvergeBitrate(1500));
    EXPECT_EQ(engine->getVideoMaxAvergeBitrate(), 1500u) << "no output size yet";
    ASSERT_TRUE(engine->StartPreview());
    EXPECT_EQ(engine->getVideoMaxAvergeBitrate(), c.after);
    // A later request is scaled against the known size at once.
    ASSERT_TRUE(engine->setVideoMaxAvergeBitrate(1000));
    EXPECT_EQ(engine->getVideoMaxAvergeBitrate(), c.after == 2400 ? 1600u : 1000u);
  }
}

TEST_F(ScreenEngine, CodecCategoryAndTheTryH265Switch) {
  struct Case {
    const char* label;
    const char* file;  // nullptr: no debug file
    int wantCategory;
    bool tried;
  };
  const std::vector<Case> cases = {
      {"no file", nullptr, 1, false},
      {"switch on", R"({"screenshare.tryh265": true})", 0, true},
      {"switch off", R"({"screenshare.tryh265": false})", 1, false},
      {"wrong type", R"({"screenshare.tryh265": "yes"})", 1, false},
      {"not JSON", "screenshare.tryh265 = true", 1, false},
      {"not an object", "[true]", 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    debugFile(c.file);
    auto engine = make(1920, 1080, {});
    hxtest::LogCapture log;
    // A category other than H.264 goes straight to the base and makes the
    // base's decision that category.
    engine->setVideoCodecCategory(VideoCodecCategory_H265);
    EXPECT_EQ(engine->getVideoCodecCategory(), VideoCodecCategory_H265);
    engine->setVideoCodecCategory(VideoCodecCategory_H264);
    EXPECT_EQ(static_cast<int>(engine->getVideoCodecCategory()), c.wantCategory);
    EXPECT_EQ(log.contains("try265. m_nVideoCodec:2, ret:2"), c.tried);
    EXPECT_EQ(log.count("set video codec category to "), 2u);
  }
  // H.264 when it already is H.264: the base is not asked again.
  debugFile(nullptr);
  auto engine = make(1920, 1080, {});
  hxtest::LogCapture log;
  engine->setVideoCodecCategory(VideoCodecCategory_H264);
  EXPECT_TRUE(engine->setVideoCodecCategory(VideoCodecCategory_H264));
  EXPECT_EQ(log.count("set video codec category to 1"), 1u);
}

TEST_F(ScreenEngine, TryH265SwitchMakesSessionsChooseTheirCodec) {
  debugFile(R"({"screenshare.tryh265": true})");
  auto on = make(1920, 1080, {});
  ASSERT_TRUE(on->StartPreview());
  EXPECT_TRUE(on->mainSession()->isAutoVideoCodec());
  EXPECT_TRUE(on->thumbSession()->isAutoVideoCodec());
  debugFile(nullptr);
  auto off = make(1920, 1080, {});
  ASSERT_TRUE(off->StartPreview());
  EXPECT_FALSE(off->mainSession()->isAutoVideoCodec());
}

TEST_F(ScreenEngine, EmptyScreenGivesNoFramesAndStopEndsTheEngine) {
  auto engine = make(0, 0, {});
  engine->setSendConditionsForTest(std::make_shared<FakeConditions>());
  ASSERT_TRUE(engine->Start());
  EXPECT_EQ(engine->mainOutputSize(), (HXVideoSize{0, 0}));
  EXPECT_FALSE(screen->running.load());
  screen->push();
  EXPECT_EQ(engine->packetCount(), 0u);

  engine->Stop();
  EXPECT_FALSE(engine->getDevice());
  EXPECT_FALSE(engine->mainSession());
  EXPECT_FALSE(engine->mainAdjuster());
  EXPECT_FALSE(engine->SelectScreen(0));
  EXPECT_FALSE(engine->SelectWindow(1));
  EXPECT_FALSE(engine->setWindowTitle(""));
  EXPECT_FALSE(engine->SetExcludeWindows({}));
  engine->Stop();  // twice: nothing more
}

// A decoded picture of the shared screen.
struct Decoded {
  int width = 0, height = 0, frames = 0;
  std::vector<uint8_t> y, u, v;
  bool rgbAt(int x, int yy, int& r, int& g, int& b) const {
    if (x < 0 || yy < 0 || x >= width || yy >= height) return false;
    const size_t c = static_cast<size_t>((yy / 2) * (width / 2) + x / 2);
    hxtest::yuvToRgb(y[static_cast<size_t>(yy * width + x)], u[c], v[c], r, g, b);
    return true;
  }
};

Decoded decodeH264(const std::vector<std::vector<uint8_t>>& packets) {
  Decoded out;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (!ctx || avcodec_open2(ctx, codec, nullptr) < 0) return out;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto drain = [&] {
    while (avcodec_receive_frame(ctx, frame) == 0) {
      ++out.frames;
      out.width = frame->width;
      out.height = frame->height;
      if (frame->format != AV_PIX_FMT_YUV420P) continue;
      out.y.resize(static_cast<size_t>(frame->width * frame->height));
      out.u.resize(static_cast<size_t>(frame->width / 2 * (frame->height / 2)));
      out.v.resize(out.u.size());
      for (int r = 0; r < frame->height; ++r) {
        std::copy_n(frame->data[0] + r * frame->linesize[0], frame->width, out.y.data() + r * frame->width);
      }
      for (int r = 0; r < frame->height / 2; ++r) {
        std::copy_n(frame->data[1] + r * frame->linesize[1], frame->width / 2, out.u.data() + r * (frame->width / 2));
        std::copy_n(frame->data[2] + r * frame->linesize[2], frame->width / 2, out.v.data() + r * (frame->width / 2));
      }
    }
  };
  for (const auto& p : packets) {
    av_new_packet(pkt, static_cast<int>(p.size()));
    std::copy(p.begin(), p.end(), pkt->data);
    if (avcodec_send_packet(ctx, pkt) == 0) drain();
    av_packet_unref(pkt);
  }
  avcodec_send_packet(ctx, nullptr);
  drain();
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  return out;
}

// The primary Xvfb screen (1920x1080) with a green window, shared through
// libx264: the decoded stream is 1920x1088 with green where the window is.
TEST_F(ScreenEngine, SharedXvfbScreenDecodesWithTheWindowsColour) {
  ASSERT_TRUE(hxtest::XServer::Shared().running());
  hxtest::XWindows windows;
  windows.setRootBackground(0x306090);
  windows.open("shared-green", {300, 200, 400, 300}, 0x00FF00);

  auto realScreen = [](ZRMVideoCaptureInternalDelegate* consumer) { return createScreenCaptureImpl(consumer); };
  auto engine = std::make_shared<ProbeEngine>(realScreen, std::make_shared<DetectorImpl>());
  engines.push_back(engine);
  engine->setEncoderImplFac(FFmpegVideoEncoderImplFactory);
  engine->setVideoCodecCategory(VideoCodecCategory_H264);
  auto figures = std::make_shared<FakeConditions>();
  figures->set({0.5, 3000, 100, 4000, 0, 0});
  engine->setSendConditionsForTest(figures);
  ASSERT_TRUE(engine->Start());
  EXPECT_EQ(engine->mainOutputSize(), (HXVideoSize{1920, 1088}));
  EXPECT_EQ(engine->mainSession()->getVideoContentType(), VideoContentType_Detail);
  ASSERT_TRUE(hxtest::waitUntil([&] { return engine->packetCount() >= 8; }, 60000));
  engine->Stop();
  EXPECT_FALSE(engine->SelectScreen(0)) << "after Stop the engine has no capture";

  std::vector<std::vector<uint8_t>> packets;
  {
    std::lock_guard<std::mutex> g(engine->mu);
    packets = engine->packets;
    ASSERT_FALSE(engine->keys.empty());
    EXPECT_TRUE(engine->keys.front()) << "the stream opens with a key frame";
  }
  const Decoded d = decodeH264(packets);
  ASSERT_GE(d.frames, 1);
  EXPECT_EQ(d.width, 1920);
  EXPECT_EQ(d.height, 1088);
  int r = 0, g = 0, b = 0;
  ASSERT_TRUE(d.rgbAt(500, 354, r, g, b));
  EXPECT_GT(g, 200) << r << "," << g << "," << b;
  EXPECT_LT(r, 60);
  EXPECT_LT(b, 60);
  ASSERT_TRUE(d.rgbAt(1500, 800, r, g, b));
  EXPECT_NEAR(r, 0x30, 24) << "the background beside the window";
  EXPECT_NEAR(b, 0x90, 24);
}

// Stopping and releasing a running engine while frames are being captured
// and encoded (the sanitizers watch the threads that still finish them).
TEST_F(ScreenEngine, StoppedAndReleasedWithFramesInFlight) {
  ASSERT_TRUE(hxtest::XServer::Shared().running());
  for (int round = 0; round < 2; ++round) {
    auto realScreen = [](ZRMVideoCaptureInternalDelegate* consumer) { return createScreenCaptureImpl(consumer); };
    auto engine = std::make_shared<ProbeEngine>(realScreen, std::make_shared<DetectorImpl>());
    engine->setEncoderImplFac(FFmpegVideoEncoderImplFactory);
    auto figures = std::make_shared<FakeConditions>();
    figures->set({0.5, 3000, 100, 4000, 0, 0});
    engine->setSendConditionsForTest(figures);
    ASSERT_TRUE(engine->Start());
    ASSERT_TRUE(hxtest::waitUntil([&] { return engine->packetCount() >= 2; }, 60000));
    std::weak_ptr<ProbeEngine> weak = engine;
    if (round == 0) {
      engine->Stop();
      engine.reset();
    } else {
      // Stop from another thread while this one lets go of the engine.
      std::thread t([e = engine] { e->Stop(); });
      engine.reset();
      t.join();
    }
    EXPECT_TRUE(hxtest::waitUntil([&] { return weak.expired(); }, 30000)) << "nothing keeps a stopped engine";
  }
  drainMainQueue();
}

}  // namespace
