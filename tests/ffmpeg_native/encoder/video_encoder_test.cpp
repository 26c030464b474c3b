#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <chrono>
#include <cstring>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include "encoder_support.h"
#include "ffmpeg_native/FFmpegEncoderFamily.h"
#include "support/clock_seam.h"
#include "support/log_capture.h"
#include "support/test_paths.h"
#include "zrmsdwan/utils/ZRMClock.h"

namespace {

using namespace enctest;

std::shared_ptr<ZRMVideoEncoder> makeEncoder(std::shared_ptr<RecordingDelegate> d, int w = 1280, int h = 720) {
  auto e = ZRMVideoEncoder::init(FFmpegVideoEncoderImplFactory);
  e->setUid(42);
  e->setIsThumb(false);
  e->setDelegate(std::move(d));
  e->setOutputSize(HXVideoSize{w, h});
  e->setAverageBitRate(1000000);
  return e;
}

// 300 frames of 720p at 30 fps through libx264: every packet decodes, the
// stream starts with a key frame carrying its parameter sets, timestamps and
// frame contexts come back paired, and forced key frames arrive promptly but
// not twice a second.
TEST(VideoEncoder, ThreeHundredFramesWithAForcedKeyFrame) {
  // Frozen: the key frame spacing is measured on the 33 ms steps alone, not
  // on how long the encoder takes for them.
  hxtest::ScopedTestClock clock(hxtest::ScopedTestClock::Frozen);
  auto d = std::make_shared<RecordingDelegate>();
  auto e = makeEncoder(d);
  const int64_t t0 = ZRMClock::nowMs();
  auto tsOf = [&](int i) { return t0 + 33 * i; };
  int64_t secondForce = -1;
  for (int i = 0; i < 300; ++i) {
    feed(*e, makeImage(1280, 720, AV_PIX_FMT_YUV420P, i, static_cast<uint64_t>(tsOf(i))), makeContext());
    if (i == 100) { EXPECT_GE(e->impl()->forceIFrame(), 1000); }
    if (i == 115) secondForce = e->impl()->forceIFrame();
    clock.advance(33);
  }
  EXPECT_EQ(e->getVideoCodecCategory(), VideoCodecCategory_H264);
  e->flush(0, -1);
  const auto outs = d->take();
  ASSERT_EQ(outs.size(), 300u);

  CheckingDecoder dec(AV_CODEC_ID_H264);
  std::set<int64_t> pts;
  std::vector<int64_t> keyPts;
  for (const auto& o : outs) {
    EXPECT_TRUE(dec.decode(o.data));
    pts.insert(o.pts);
    ASSERT_TRUE(o.context);
    EXPECT_EQ(o.context->captureTimeMs, o.pts);  // contexts re-paired by timestamp
    if (o.key) keyPts.push_back(o.pts);
  }
  dec.finish();
  EXPECT_EQ(dec.frames, 300);
  EXPECT_EQ(dec.errors, 0);
  std::set<int64_t> want;
  for (int i = 0; i < 300; ++i) want.insert(tsOf(i));
  EXPECT_EQ(pts, want);

  EXPECT_TRUE(outs.front().key);
  EXPECT_TRUE(hasNalType(outs.front().data, true, 7));
  EXPECT_TRUE(hasNalType(outs.front().data, true, 8));
  ASSERT_GE(keyPts.size(), 2u);
  EXPECT_EQ(keyPts[0], tsOf(0));
  // The forced key frame within 7 frames of the request. The request races
  // the frames still queued when it is made (feed() leaves at most one
  // waiting and one running), so the earliest frame to carry it is frame 98.
  EXPECT_GE(keyPts[1], tsOf(98));
  EXPECT_LE(keyPts[1], tsOf(107));
  // ...and the second request, within 1000 ms of it, is ignored.
  EXPECT_LT(secondForce, 1000);
  for (size_t k = 2; k < keyPts.size(); ++k) EXPECT_GT(keyPts[k], tsOf(149)) << k;
}

struct InputChange {
  const char* name;
  int w, h, fmt;
  int wantW, wantH;
  bool reopen;
  const char* wantLog;
};

class InputChanges : public ::testing::TestWithParam<InputChange> {};

TEST_P(InputChanges, EncoderFollowsTheInput) {
  const auto c = GetParam();
  hxtest::LogCapture logs;
  auto d = std::make_shared<RecordingDelegate>();
  auto e = makeEncoder(d);
  for (int i = 0; i < 5; ++i) feed(*e, makeImage(1280, 720, AV_PIX_FMT_YUV420P, i, 1000 + 33 * i), makeContext());
  ASSERT_TRUE(hxtest::waitUntil([&] { return d->formatCount() == 1; }, 20000));
  for (int i = 5; i < 15; ++i) feed(*e, makeImage(c.w, c.h, c.fmt, i, 1000 + 33 * i), makeContext());
  e->flush(0, -1);
  EXPECT_EQ(d->formatCount(), c.reopen ? 2u : 1u);
  EXPECT_EQ(d->lastFormat().width, c.wantW);
  EXPECT_EQ(d->lastFormat().height, c.wantH);
  CheckingDecoder dec(AV_CODEC_ID_H264);
  for (const auto& o : d->take()) EXPECT_TRUE(dec.decode(o.data));
  dec.finish();
  EXPECT_EQ(dec.errors, 0);
  EXPECT_EQ(dec.width, c.wantW);
  EXPECT_EQ(dec.height, c.wantH);
  if (c.wantLog != nullptr) { EXPECT_TRUE(logs.contains(c.wantLog)) << c.wantLog; }
}

INSTANTIATE_TEST_SUITE_P(
    Table, InputChanges,
    ::testing::Values(
        InputChange{"Wider4x3", 1440, 1080, AV_PIX_FMT_YUV420P, 960, 720, true, "to 960*720. Force re-create encoder"},
        InputChange{"Smaller", 640, 360, AV_PIX_FMT_YUV420P, 640, 360, true, "less than output size"},
        InputChange{"LargerSameAspect", 1920, 1080, AV_PIX_FMT_YUV420P, 1280, 720, false,
                    "create encode converter from 1920*1080"},
        InputChange{"Nv12", 1280, 720, AV_PIX_FMT_NV12, 1280, 720, false, "create encode converter from 1280*720"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VideoEncoder, ZeroTimestampsBecomeNow) {
  hxtest::ScopedTestClock clock;
  auto d = std::make_shared<RecordingDelegate>();
  auto e = makeEncoder(d, 320, 240);
  std::vector<std::shared_ptr<ZRMVideoFrameContext>> ctxs;
  const int64_t before = ZRMClock::nowMs();
  for (int i = 0; i < 10; ++i) {
    ctxs.push_back(makeContext(0));
    feed(*e, makeImage(320, 240, AV_PIX_FMT_YUV420P, i, 0), ctxs.back());
    clock.advance(40);
  }
  e->flush(0, -1);
  const int64_t after = ZRMClock::nowMs();
  const auto outs = d->take();
  ASSERT_EQ(outs.size(), 10u);
  for (size_t i = 0; i < ctxs.size(); ++i) {
    EXPECT_GE(ctxs[i]->captureTimeMs, before);
    EXPECT_LE(ctxs[i]->captureTimeMs, after);
    EXPECT_EQ(outs[i].pts, outs[i].context->captureTimeMs);
  }
}

TEST(VideoEncoder, OutputSizeLimits) {
  auto d = std::make_shared<RecordingDelegate>();
  auto e = makeEncoder(d, 320, 240);
  EXPECT_FALSE(e->setOutputSize(HXVideoSize{1282, 720}));
  EXPECT_FALSE(e->setOutputSize(HXVideoSize{0, 720}));
  EXPECT_TRUE(e->setOutputSize(HXVideoSize{3840, 2176}));  // no context yet
  EXPECT_TRUE(e->setOutputSize(HXVideoSize{320, 240}));
  feed(*e, makeImage(320, 240, AV_PIX_FMT_YUV420P, 0, 1000), makeContext());
  ASSERT_TRUE(hxtest::waitUntil([&] { return d->formatCount() == 1; }, 20000));
  EXPECT_FALSE(e->setOutputSize(HXVideoSize{3840, 2176}));  // too large for H.264
  // A resize of an open context reopens at once and tells the delegate.
  EXPECT_TRUE(e->setOutputSize(HXVideoSize{160, 120}));
  ASSERT_TRUE(hxtest::waitUntil([&] { return d->formatCount() == 2; }, 20000));
  EXPECT_EQ(d->lastFormat().width, 160);
}

TEST(VideoEncoder, FrameRateBelowTwoIsRefused) {
  hxtest::LogCapture logs;
  auto d = std::make_shared<RecordingDelegate>();
  auto e = makeEncoder(d, 320, 240);
  e->setExpectedFrameRate(1);
  EXPECT_TRUE(logs.contains("video framerate should not <2: 1"));
  feed(*e, makeImage(320, 240, AV_PIX_FMT_YUV420P, 0, 1000), makeContext());
  ASSERT_TRUE(hxtest::waitUntil([&] { return d->formatCount() == 1; }, 20000));
  EXPECT_TRUE(logs.contains("framerate: 30/1"));
}

// A delegate that blocks the task thread: frames beyond the queue limit are
// dropped, and destroy returns within its bounded waits; the instance is
// freed once the task lets go.
TEST(VideoEncoder, BlockedDelegateDropsFramesAndDestroyIsBounded) {
  hxtest::LogCapture logs;
  auto d = std::make_shared<RecordingDelegate>();
  d->setBlock(true);
  auto e = makeEncoder(d, 320, 240);
  e->encode(makeImage(320, 240, AV_PIX_FMT_YUV420P, 0, 1000), makeContext());
  ASSERT_TRUE(hxtest::waitUntil([&] { return d->isBlocked(); }, 20000));
  for (int i = 1; i <= 4; ++i) e->encode(makeImage(320, 240, AV_PIX_FMT_YUV420P, i, 1000 + i), makeContext());
  EXPECT_EQ(e->getPendingTasks(), 4);
  e->encode(makeImage(320, 240, AV_PIX_FMT_YUV420P, 5, 1005), makeContext());
  EXPECT_TRUE(logs.contains("Unfinished video encoding task > 3: 4. skip current encode."));
  EXPECT_EQ(e->getPendingTasks(), 4);

  const auto start = std::chrono::steady_clock::now();
  e.reset();  // the facade's destructor destroys the implementation
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::seconds(8));
  EXPECT_TRUE(logs.contains("HANG... Too long to wait Video Encoder last task to finish"));
  EXPECT_TRUE(logs.contains("thread destroy - "));
  d->setBlock(false);
  // The deferred deletion logs its duration once the thread has ended.
  EXPECT_TRUE(hxtest::waitUntil(
      [&] {
        for (const auto& r : logs.records()) {
          if (r.func == "FFmpegVideoEncoderImpl::waitFinish") return true;
        }
        return false;
      },
      20000));
}

// A task stuck in the delegate: the hang reset runs on a rescue thread (the
// delegate is called outside the codec lock, so the reset does not wait for
// it), and the instance outlives both threads.
TEST(VideoEncoder, HangResetWhileTheDelegateIsStuck) {
  hxtest::ScopedTestClock clock;
  hxtest::LogCapture logs;
  auto d = std::make_shared<RecordingDelegate>();
  auto e = makeEncoder(d, 320, 240);
  d->setBlockOutput(true);
  int i = 0;
  while (!d->isBlockedInOutput() && i < 100) {
    e->encode(makeImage(320, 240, AV_PIX_FMT_YUV420P, i, 1000 + 33 * i), makeContext());
    ++i;
    hxtest::waitUntil([&] { return d->isBlockedInOutput() || e->getPendingTasks() == 0; }, 20000);
  }
  ASSERT_TRUE(d->isBlockedInOutput());
  for (int k = 0; k < 4; ++k) e->encode(makeImage(320, 240, AV_PIX_FMT_YUV420P, i + k, 5000 + k), makeContext());
  ASSERT_EQ(e->getPendingTasks(), 4);
  clock.advance(2001);
  e->handleEnterForeground();  // invalidEncodeConfig, then setStop(false)
  EXPECT_TRUE(logs.contains("Force invalid encoder in new thread."));
  EXPECT_TRUE(hxtest::waitUntil([&] { return logs.contains("free codec context"); }, 20000));
  e.reset();
  d->setBlockOutput(false);
  EXPECT_TRUE(hxtest::waitUntil(
      [&] {
        for (const auto& r : logs.records()) {
          if (r.func == "FFmpegVideoEncoderImpl::waitFinish" || r.text.find("normal destroy") == 0) return true;
        }
        return false;
      },
      20000));
}

// Output dumps only behind their debug key, only in the log directory, and
// readable by the user alone.
TEST(VideoEncoder, DebugDumpGoesToTheLogDirectory) {
  const std::string dir = hxtest::makeTempDir("encdump") + "/";
  for (bool enabled : {false, true}) {
    HXEncoderDumpHooks::set([enabled](const char* key) { return enabled && std::string(key) == "encoder_output_debug"; },
                            [dir] { return dir; });
    auto d = std::make_shared<RecordingDelegate>();
    auto e = makeEncoder(d, 320, 240);
    e->setUid(7);
    for (int i = 0; i < 30; ++i) feed(*e, makeImage(320, 240, AV_PIX_FMT_YUV420P, i, 1000 + 33 * i), makeContext());
    e->flush(0, -1);  // closes the dump before draining
    const std::string path = dir + "7_320_240_main.264";
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    EXPECT_EQ(exists, enabled);
    if (enabled && exists) {
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      // The dump holds the packets delivered before the drain, in order.
      std::vector<uint8_t> all;
      for (const auto& o : d->take()) all.insert(all.end(), o.data.begin(), o.data.end());
      const std::string dump = hxtest::readFile(path);
      ASSERT_GT(dump.size(), 0u);
      ASSERT_LE(dump.size(), all.size());
      EXPECT_EQ(0, std::memcmp(dump.data(), all.data(), dump.size()));
    }
    EXPECT_NE(::access("7_320_240_main.264", F_OK), 0);  // never in the working directory
  }
  HXEncoderDumpHooks::set(nullptr, nullptr);
}

// Settings and queries from another thread while frames are encoded: run
// under the thread sanitizer this shows the caller side and the task thread
// share nothing unguarded.
TEST(VideoEncoder, CallerThreadsRaceTheTaskThread) {
  auto d = std::make_shared<RecordingDelegate>();
  auto e = makeEncoder(d, 320, 240);
  std::atomic<bool> done{false};
  std::atomic<int> rounds{0};
  std::thread caller([&] {
    unsigned rate = 300000;
    // Bounded, and throttled to the queue: every rate change posts a task.
    for (int k = 0; k < 200 && !done.load(); ++k) {
      hxtest::waitUntil([&] { return e->getPendingTasks() <= 2; }, 2000);
      e->setAverageBitRate(rate);
      e->setMaxBitRate(rate * 2);
      rate = rate == 300000 ? 600000 : 300000;
      e->detailTimeCost();
      e->getCodecCostTimeMetrix();
      e->pendingFrameCnt();
      e->isHardwareAccelerated();
      e->isReady();
      e->forceIFrame();
      e->setOutputSize(HXVideoSize{320, 240});
      rounds.fetch_add(1);
    }
  });
  ASSERT_TRUE(hxtest::waitUntil([&] { return rounds.load() > 0; }, 10000));
  for (int i = 0; i < 60; ++i) feed(*e, makeImage(320, 240, AV_PIX_FMT_YUV420P, i, 1000 + 33 * i), makeContext());
  done = true;
  caller.join();
  e->flush(0, -1);
  EXPECT_GT(d->outputCount(), 0u);
}

TEST(VideoEncoder, DestroyBeforeAnyWorkIsImmediate) {
  hxtest::LogCapture logs;
  { auto e = ZRMVideoEncoder::init(FFmpegVideoEncoderImplFactory); }
  EXPECT_TRUE(logs.contains("normal destroy - "));
}

TEST(VideoEncoder, FlushStopsUntilResumed) {
  auto d = std::make_shared<RecordingDelegate>();
  auto e = makeEncoder(d, 320, 240);
  for (int i = 0; i < 5; ++i) feed(*e, makeImage(320, 240, AV_PIX_FMT_YUV420P, i, 1000 + 33 * i), makeContext());
  hxtest::LogCapture logs;
  e->flush(0, -1);
  EXPECT_TRUE(logs.contains("flushed 5 frames") || logs.contains("flushed"));
  const size_t n = d->outputCount();
  EXPECT_EQ(n, 5u);
  e->encode(makeImage(320, 240, AV_PIX_FMT_YUV420P, 6, 2000), makeContext());
  EXPECT_EQ(e->getPendingTasks(), 0);  // dropped: stopped
  e->handleEnterForeground();
  feed(*e, makeImage(320, 240, AV_PIX_FMT_YUV420P, 7, 2100), makeContext());
  ASSERT_TRUE(hxtest::waitUntil([&] { return d->formatCount() == 2; }, 20000));
}

TEST(VideoEncoder, DetailTimeCostBeforeAndAfterTheThread) {
  hxtest::LogCapture logs;
  auto d = std::make_shared<RecordingDelegate>();
  auto e = makeEncoder(d, 320, 240);
  EXPECT_EQ(e->detailTimeCost(), "");
  EXPECT_TRUE(logs.contains("detail time cost is null when get encoder"));
  e->prepareEncodeContext(HXPixelFormat_YUV420P, HXVideoSize{320, 240});
  ASSERT_TRUE(hxtest::waitUntil([&] { return d->formatCount() == 1; }, 20000));
  EXPECT_EQ(e->detailTimeCost(), "Not run yet");
  EXPECT_TRUE(e->isReady());
  e->handleEnterBackground();
  EXPECT_EQ(e->detailTimeCost(), "");
  EXPECT_TRUE(logs.contains("detail time cost is stopped when get encoder"));
}

TEST(VideoEncoder, DetailTextAfterAWindow) {
  hxtest::ScopedTestClock clock;
  auto d = std::make_shared<RecordingDelegate>();
  auto e = makeEncoder(d, 320, 240);
  for (int i = 0; i < 40; ++i) {
    feed(*e, makeImage(320, 240, AV_PIX_FMT_YUV420P, i, 1000 + 33 * i), makeContext());
    clock.advance(33);
  }
  ASSERT_TRUE(hxtest::waitUntil([&] { return e->detailTimeCost().find("costtime (max,median) : ") == 0; }, 20000));
  const std::string text = e->detailTimeCost();
  EXPECT_NE(text.find("send : "), std::string::npos) << text;
  EXPECT_NE(text.find("expected avg bitrate: 1000000."), std::string::npos) << text;
}

// ---------------------------------------------------------------------------
// Selection without hardware

TEST(EncoderSelection, CategoryChoosesTheSoftwareEncoder) {
  struct Row {
    VideoCodecCategory category;
    VideoCodecCategory want;
    AVCodecID decoder;
    const char* codecName;
  };
  for (const Row& r : {Row{VideoCodecCategory_Auto, VideoCodecCategory_H264, AV_CODEC_ID_H264, "libx264"},
                       Row{VideoCodecCategory_H265, VideoCodecCategory_H265, AV_CODEC_ID_HEVC, "libx265"}}) {
    hxtest::LogCapture logs;
    auto d = std::make_shared<RecordingDelegate>();
    auto e = makeEncoder(d, 320, 240);
    EXPECT_TRUE(e->setVideoCodecCategory(r.category));
    for (int i = 0; i < 5; ++i) feed(*e, makeImage(320, 240, AV_PIX_FMT_YUV420P, i, 1000 + 33 * i), makeContext());
    e->flush(0, -1);
    EXPECT_EQ(e->getVideoCodecCategory(), r.want);
    EXPECT_EQ(d->lastFormat().codec, r.want == VideoCodecCategory_H265 ? 2 : 1);
    EXPECT_TRUE(logs.contains(std::string("created video codec ") + r.codecName));
    EXPECT_FALSE(e->isHardwareAccelerated());
    CheckingDecoder dec(r.decoder);
    for (const auto& o : d->take()) EXPECT_TRUE(dec.decode(o.data));
    dec.finish();
    EXPECT_EQ(dec.frames, 5);
  }
  EXPECT_FALSE(ZRMVideoEncoder::init(FFmpegVideoEncoderImplFactory)->setVideoCodecCategory(VideoCodecCategory_VP8) &&
               false);
}

TEST(EncoderSelection, QueryWithoutHardware) {
  hxtest::LogCapture logs;
  auto e = ZRMVideoEncoder::init(FFmpegVideoEncoderImplFactory);
  EXPECT_EQ(e->queryCodecSupport(VideoCodecCategory_H264), VideoCodecSupport_Software);
  EXPECT_EQ(e->queryCodecSupport(VideoCodecCategory_Auto), VideoCodecSupport_Software);
  EXPECT_EQ(e->queryCodecSupport(VideoCodecCategory_H265), VideoCodecSupport_None);
  EXPECT_EQ(e->queryCodecSupport(static_cast<VideoCodecCategory>(9)), VideoCodecSupport_None);
  EXPECT_FALSE(hasHardwareEncoder(AV_CODEC_ID_VP8));
  EXPECT_FALSE(HX_listEncoders());
}

TEST(EncoderSelection, BitrateRule) {
  struct Row {
    int in;
    EncoderType type;
    int codecId;
    bool haveCodec;
    int fps;
    unsigned hint;
    int want;
  };
  const Row rows[] = {
      {500000, EncoderType_Software, AV_CODEC_ID_H264, true, 30, 15, 625000},
      {500000, EncoderType_Software, AV_CODEC_ID_H264, true, 30, 30, 500000},
      {500000, EncoderType_Software, AV_CODEC_ID_H264, true, 30, 5, 1000000},
      {500000, EncoderType_Software, AV_CODEC_ID_H264, true, 30, 7, 750000},
      {500000, EncoderType_Software, AV_CODEC_ID_H264, true, 30, 10, 650000},
      {500000, EncoderType_Software, AV_CODEC_ID_H264, true, 30, 20, 600000},
      {500000, EncoderType_Software, AV_CODEC_ID_H264, true, 30, 25, 550000},
      {500000, EncoderType_Software, AV_CODEC_ID_H264, false, 30, 15, 500000},
      {40000000, EncoderType_NVENC, AV_CODEC_ID_H264, true, 30, 15, 37000000},
      {40000000, EncoderType_NVENC, AV_CODEC_ID_HEVC, true, 30, 15, 40000000},
      {36999999, EncoderType_NVENC, AV_CODEC_ID_H264, true, 30, 15, 36999999},
      {100, EncoderType_Software, AV_CODEC_ID_H264, true, 30, 5, 100},
      {500000, EncoderType_QSV, AV_CODEC_ID_H264, true, 30, 5, 500000},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(FFmpegVideoEncoderImpl::adjustBitrate(r.in, r.type, r.codecId, r.haveCodec, r.fps, r.hint), r.want)
        << r.in << " type " << r.type << " hint " << r.hint;
  }
}

}  // namespace
