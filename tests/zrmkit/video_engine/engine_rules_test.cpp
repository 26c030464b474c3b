// The engine's decision rules: capture presets, CPU and GPU load levels,
// per-frame send bitrates, codec probe, decoder capacity and codec choice,
// the maximum capture size.
#include <gtest/gtest.h>

#include "codec_fakes.h"

#include <memory>
#include <string>

#include "support/clock_seam.h"
#include "support/log_capture.h"
#include "support/random_seam.h"
#include "support/video_engine_fake.h"
#include "zrmkit/video/ZRMVideoEngine.h"
#include "zrmsdwan/metrix/ZRMMetrixData.h"
#include "zrmsdwan/platform/ZRMDeviceInfo.h"

namespace {

using E = ZRMVideoEngine;

class FakeMachine : public ZRMDeviceInfo {
 public:
  FakeMachine(int cores, float cpu) : cores_(cores), cpu_(cpu) {}
  int cpu_core_number() override { return cores_; }
  float cached_total_cpu_usage() override { return cpu_; }

 private:
  int cores_;
  float cpu_;
};

// Process-wide engine values are reset around every test.
class EngineRules : public ::testing::Test {
 protected:
  void SetUp() override {
    E::resetProcessStateForTest();
    vetest::setSupport({}, {});
  }
  void TearDown() override {
    E::setDeviceInfoForTest(nullptr);
    E::resetProcessStateForTest();
  }
  void machine(int cores, float cpu) { E::setDeviceInfoForTest(std::make_shared<FakeMachine>(cores, cpu)); }
  // The recording engine carries the real engine's state; the rules are
  // called on the engine class itself.
  std::shared_ptr<hxtest::RecordingVideoEngine> engine = std::make_shared<hxtest::RecordingVideoEngine>();
};

TEST(EngineCapacityText, EveryEntryThenTheFlagWord) {
  struct Case {
    std::vector<std::pair<int, int>> entries;
    uint16_t flags;
    std::string text;
  };
  const Case cases[] = {
      {{}, 0, "-1; -1; -1; -1; -1; -1; -1; -1; f:0"},
      {{{1, 2}, {2, 1}}, 1, "1:2 2:1 -1; -1; -1; -1; -1; -1; f:1"},
      {{{1, 3}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}, 0xffff, "1:3 2:0 3:0 4:0 5:0 -1; -1; -1; f:-1"},
  };
  for (const auto& c : cases) {
    HXVideoDecoderCapacity cap;
    for (size_t i = 0; i < c.entries.size(); ++i) cap.entries[i] = {c.entries[i].first, c.entries[i].second};
    cap.flags = c.flags;
    EXPECT_EQ(cap.toString(), c.text);
  }
}

TEST(EnginePresets, CaptureSizeOfAPresetUnderTheMaximum) {
  struct Case {
    int preset;
    HXVideoSize max;
    HXVideoSize want;
  };
  const Case cases[] = {
      {7, {}, {3840, 2160}},          {6, {}, {1920, 1080}},         {5, {}, {1280, 720}},
      {4, {}, {848, 480}},            {1, {}, {320, 240}},           {2, {}, {1280, 720}},
      {0, {}, {1280, 720}},           {4, {640, 360}, {640, 360}},   {4, {360, 640}, {640, 360}},
      {4, {1920, 1080}, {848, 480}},  {6, {1280, 720}, {1280, 720}}, {6, {720, 1280}, {1280, 720}},
      {1, {1280, 720}, {320, 240}},   {4, {0, 720}, {848, 480}},     {6, {1920, 0}, {1920, 1080}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(E::presetCaptureSize(c.preset, c.max), c.want)
        << "preset " << c.preset << " max " << c.max.width << "x" << c.max.height;
  }
}

TEST(EnginePresets, PresetOfACaptureSize) {
  struct Case {
    HXVideoSize size;
    int preset;
  };
  const Case cases[] = {
      {{3840, 2160}, 7}, {{1080, 1920}, 6}, {{1280, 720}, 5}, {{864, 480}, 4}, {{854, 480}, 4},
      {{480, 848}, 4},   {{800, 480}, 0},   {{865, 480}, 0},  {{640, 480}, 0}, {{0, 0}, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(E::presetOfCaptureSize(c.size), c.preset) << c.size.width << "x" << c.size.height;
  }
}

TEST_F(EngineRules, CpuLevelRisesFastAndFallsSlowly) {
  hxtest::LogCapture log;
  EXPECT_EQ(E::stepHighLoadLevel(95.0, 1000), 7);
  EXPECT_FALSE(log.contains("CPU usage too high"));
  EXPECT_EQ(E::stepHighLoadLevel(95.0, 3000), 9);
  EXPECT_EQ(log.count("CPU usage too high. Will reduce capture video framerate."), 1u);
  // Falling waits 5000 ms after the last change.
  EXPECT_EQ(E::stepHighLoadLevel(20.0, 7999), 9);
  EXPECT_EQ(E::stepHighLoadLevel(20.0, 8000), 5);
  EXPECT_EQ(log.count("CPU usage level less than 8. Set video framerate to normal."), 1u);
  EXPECT_EQ(E::highLoadLevel(), 5);
  // Another fall only 5000 ms after that one.
  EXPECT_EQ(E::stepHighLoadLevel(0.0, 12000), 5);
  EXPECT_EQ(E::stepHighLoadLevel(0.0, 13000), 2);
  // Equal level: nothing changes.
  EXPECT_EQ(E::stepHighLoadLevel(16.0, 30000), 2);
}

TEST_F(EngineRules, GpuFlagSetsAbove150KeepsFrom80AndExpires) {
  hxtest::LogCapture log;
  engine->stepGpuLoad(200, 2, 1000);  // average 100
  EXPECT_FALSE(engine->isGpuLoadHigh());
  engine->stepGpuLoad(151, 1, 2000);
  EXPECT_TRUE(engine->isGpuLoadHigh());
  EXPECT_EQ(log.count("Gpu load is high. in video cnt:1, load sum:151. avg load:151 (of 100%)"), 1u);
  engine->stepGpuLoad(160, 2, 4000);  // 80 keeps it and renews the time
  EXPECT_TRUE(engine->isGpuLoadHigh());
  engine->stepGpuLoad(79, 1, 9000);
  EXPECT_TRUE(engine->isGpuLoadHigh()) << "exactly 5000 ms after the last high reading";
  engine->stepGpuLoad(79, 1, 9001);
  EXPECT_FALSE(engine->isGpuLoadHigh());
  EXPECT_TRUE(log.contains("Set gpu load high to false. n video cnt:1, load sum:79. avg load:79. Last real high "
                           "time:4000"));
  // Without incoming sessions a high flag decays too.
  engine->stepGpuLoad(151, 1, 10000);
  engine->stepGpuLoad(0, 0, 15001);
  EXPECT_FALSE(engine->isGpuLoadHigh());
  EXPECT_TRUE(log.contains("avg load:-1."));
}

TEST(EngineSendTargets, TransportRatioAndRepairRateShapeTheTargets) {
  hxtest::ScopedRandomSeed random(7);
  struct Case {
    const char* name;
    E::SendInputs in;
    bool send, thumbPaused, limited;
    int32_t main, thumb;
  };
  const Case cases[] = {
      {"within the permit", {1000, 200, 1.0, 300, 70, true, 1, 1}, true, false, false, 1000, 200},
      {"far above the permit", {1000, 200, 3.5, 300, 10, true, 1, 1}, false, false, false, 1000, 200},
      {"wide permit", {1000, 200, 1.5, 800, 20, true, 1, 1}, true, false, false, 666, 133},
      {"low repair", {1000, 200, 1.5, 400, 30, true, 1, 1}, true, false, false, 666, 133},
      // q = 40/60 + 1; the thumbnail fits in 60 % of the permit: both cut.
      // The thumbnail's 200 / 1.5 / 2 in single precision is 66.66666 and
      // divided by q gives 39.99999.
      {"thumbnail half", {1000, 200, 1.5, 400, 40, true, 1, 2}, true, false, true, 400, 39},
      // q = 70/30 + 1 = 3.33: q x 24 = 80 is below 320: thumbnail pause,
      // main divided by R, k = 1.
      {"thumbnail pause", {1000, 200, 1.5, 400, 70, true, 1, 1}, true, true, true, 666, 200},
      // No thumbnail session pauses the thumbnail stream as well.
      {"no thumbnail session", {1000, 200, 1.5, 400, 40, false, 1, 1}, true, true, true, 666, 200},
  };
  for (const auto& c : cases) {
    const auto out = E::sendTargets(c.in);
    EXPECT_EQ(out.send, c.send) << c.name;
    EXPECT_EQ(out.thumbPaused, c.thumbPaused) << c.name;
    EXPECT_EQ(out.limited, c.limited) << c.name;
    if (!out.send) continue;
    EXPECT_EQ(out.main, c.main) << c.name;
    EXPECT_EQ(out.thumb, c.thumb) << c.name;
  }
}

TEST(EngineSendTargets, MainHalfDropsAboutHalfTheFrames) {
  hxtest::ScopedRandomSeed random(11);
  // q = 3.33 and a main overflow of 5: q x 5 x 24 = 400 > 320.
  const E::SendInputs in{1000, 200, 1.5, 400, 70, true, 5, 1};
  int dropped = 0;
  for (int i = 0; i < 200; ++i) {
    const auto out = E::sendTargets(in);
    EXPECT_TRUE(out.thumbPaused);
    if (!out.send) {
      ++dropped;
      continue;
    }
    // 1000 / 1.5 / 5 / 3.333 = 40
    EXPECT_EQ(out.main, 40);
  }
  EXPECT_GT(dropped, 50);
  EXPECT_LT(dropped, 150);
}

TEST(EngineSendTargets, SmallOutputBoost) {
  struct Case {
    int32_t bitrate;
    float overflow;
    int32_t want;
  };
  const Case cases[] = {{100, 0.3f, 140}, {300, 0.3f, 300}, {100, 0.5f, 100}, {64, 0.3f, 64},
                        {255, 0.3f, 357}, {65, 0.02f, 91},  {100, 0.01f, 100}, {100, -1.0f, 100}};
  for (const auto& c : cases) EXPECT_EQ(E::smallOutputBoost(c.bitrate, c.overflow), c.want) << c.bitrate;
}

TEST_F(EngineRules, ForcedProbeRecordsSupportsAndCapsSoftwareH265) {
  hxtest::LogCapture log;
  // H.264: hardware both ways; H.265: software encoder only, hardware decoder.
  vetest::setSupport({0, 3, 1, 0, 0, 0}, {0, 2, 2, 1, 0, 0});
  engine->setEncoderImplFac(vetest::makeSupportOnlyEncoder);
  engine->setDecoderImplFac(vetest::makeSupportOnlyDecoder);

  engine->E::preCheckVideoAbilities(false);
  EXPECT_TRUE(E::abilitiesChecked());
  EXPECT_TRUE(E::hasHardwareH264Encoder());
  EXPECT_EQ(E::decodeSupport(1), 0) << "only a forced probe records the supports";

  engine->E::preCheckVideoAbilities(true);
  EXPECT_EQ(E::decodeSupport(1), 2);
  EXPECT_EQ(E::decodeSupport(2), 1) << "no hardware H.265 encoder: decode offered as software";
  EXPECT_EQ(E::decodeSupport(3), 1);
  EXPECT_EQ(E::encodeSupport(1), 3);
  EXPECT_TRUE(log.contains("video codec 264: de:hard; en:both"));
  EXPECT_TRUE(log.contains("video codec 265: de:soft; en:soft"));
  EXPECT_TRUE(log.contains("video codec av1: de:none; en:none"));

  machine(4, 20.0f);
  auto cap = engine->makeDecoderCapacity();
  EXPECT_EQ(cap->toString(), "1:2 2:1 3:1 4:0 5:0 -1; -1; -1; f:1");
  machine(2, 5.0f);
  EXPECT_EQ(engine->makeDecoderCapacity()->flags, 0) << "two cores never afford software H.265";
  machine(8, 50.0f);
  EXPECT_EQ(engine->makeDecoderCapacity()->flags, 0);
}

TEST_F(EngineRules, WithoutFactoriesNothingIsSupported) {
  engine->E::preCheckVideoAbilities(true);
  EXPECT_FALSE(E::hasHardwareH264Encoder());
  machine(2, 0.0f);
  EXPECT_EQ(engine->makeDecoderCapacity()->toString(), "1:0 2:0 3:0 4:0 5:0 -1; -1; -1; f:0");
  EXPECT_EQ(engine->E::decideVideoCodecForUser(5, nullptr), VideoCodecCategory_H264);
}

TEST_F(EngineRules, CodecForAReceiverFollowsItsH265Decoding) {
  vetest::setSupport({0, 3, 2, 0, 0, 0}, {0, 3, 2, 0, 0, 0});
  engine->setEncoderImplFac(vetest::makeSupportOnlyEncoder);
  engine->setDecoderImplFac(vetest::makeSupportOnlyDecoder);
  engine->E::preCheckVideoAbilities(true);
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> entries;
    uint16_t flags;
    VideoCodecCategory want;
  };
  const Case cases[] = {
      {"software H.265, cannot afford it", {{1, 2}, {2, 1}}, 0, VideoCodecCategory_H264},
      {"software H.265, can afford it", {{1, 2}, {2, 1}}, 1, VideoCodecCategory_H265},
      {"hardware H.265", {{1, 2}, {2, 2}}, 0, VideoCodecCategory_H265},
      {"both", {{2, 3}}, 0, VideoCodecCategory_H265},
      {"no H.265 entry", {{1, 3}}, 1, VideoCodecCategory_H264},
      {"H.265 after the list ended", {{1, 3}, {-1, 0}, {2, 3}}, 1, VideoCodecCategory_H264},
      {"last H.265 entry counts", {{2, 3}, {2, 0}}, 1, VideoCodecCategory_H264},
  };
  for (const auto& c : cases) {
    auto info = std::make_shared<HXMemberUIOfMeInfo>();
    for (size_t i = 0; i < c.entries.size(); ++i) {
      info->decoderCapacity.entries[i] = {c.entries[i].first, c.entries[i].second};
    }
    info->decoderCapacity.flags = c.flags;
    EXPECT_EQ(engine->E::decideVideoCodecForUser(9, info), c.want) << c.name;
  }
  EXPECT_EQ(engine->E::decideVideoCodecForUser(9, nullptr), VideoCodecCategory_H265) << "no info yet";
}

TEST_F(EngineRules, H265EncoderDecisionIsFixedAtTheFirstChoice) {
  // First decision without a hardware H.265 encoder.
  EXPECT_EQ(engine->E::decideVideoCodecForUser(9, nullptr), VideoCodecCategory_H264);
  vetest::setSupport({0, 3, 3, 0, 0, 0}, {0, 3, 3, 0, 0, 0});
  engine->setEncoderImplFac(vetest::makeSupportOnlyEncoder);
  engine->setDecoderImplFac(vetest::makeSupportOnlyDecoder);
  engine->E::preCheckVideoAbilities(true);
  EXPECT_EQ(engine->E::decideVideoCodecForUser(9, nullptr), VideoCodecCategory_H264);
}

TEST_F(EngineRules, MaximumCaptureSize) {
  machine(4, 10.0f);
  struct Case {
    HXVideoSize in;
    bool ok;
    HXVideoSize stored;
  };
  const Case cases[] = {
      {{864, 480}, true, {848, 480}},     {{480, 864}, true, {480, 848}},   {{640, 360}, true, {640, 360}},
      {{3840, 2160}, true, {3840, 2160}}, {{1920, 1080}, true, {1920, 1080}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(engine->E::SetMaxVideoSize(c.in), c.ok);
    EXPECT_EQ(engine->E::getMaxVideoSize(), c.stored) << c.in.width << "x" << c.in.height;
  }
  // Refused sizes keep the last one.
  EXPECT_FALSE(engine->E::SetMaxVideoSize({0, 720}));
  EXPECT_FALSE(engine->E::SetMaxVideoSize({1280, -1}));
  EXPECT_EQ(engine->E::getMaxVideoSize(), (HXVideoSize{1920, 1080}));
}

TEST_F(EngineRules, WeakComputerIsHeldTo720p) {
  hxtest::LogCapture log;
  machine(2, 10.0f);
  EXPECT_FALSE(engine->E::SetMaxVideoSize({3840, 2160}));
  EXPECT_EQ(engine->E::getMaxVideoSize(), (HXVideoSize{1280, 720}));
  EXPECT_TRUE(E::abilitiesChecked()) << "a large size runs the probe first";
  EXPECT_TRUE(log.contains("We get 2 core CPU and without hardware encoder"));
  // A hardware H.264 encoder lifts the limit.
  vetest::setSupport({0, 2, 0, 0, 0, 0}, {});
  engine->setEncoderImplFac(vetest::makeSupportOnlyEncoder);
  engine->E::preCheckVideoAbilities(true);
  EXPECT_TRUE(engine->E::SetMaxVideoSize({3840, 2160}));
  EXPECT_EQ(engine->E::getMaxVideoSize(), (HXVideoSize{3840, 2160}));
}

TEST_F(EngineRules, HostViewsAnswerThePositionRequest) {
  int16_t x = 11, y = 12, w = 13, h = 14;
  auto view = std::shared_ptr<ZRMGLView>(reinterpret_cast<ZRMGLView*>(0x1234), [](ZRMGLView*) {});
  EXPECT_FALSE(engine->E::requestUIInfoViewPos(nullptr, &x, &y, &w, &h, 42));
  engine->E::registerGLView(view, 42);
  EXPECT_TRUE(engine->E::requestUIInfoViewPos(nullptr, &x, &y, &w, &h, 42));
  EXPECT_EQ(x, 11);
  EXPECT_EQ(h, 14);
  engine->E::registerGLView(nullptr, 43);
  EXPECT_FALSE(engine->E::requestUIInfoViewPos(nullptr, &x, &y, &w, &h, 43)) << "an empty view counts as none";
  engine->E::unRegisterGLView(view, 42);
  EXPECT_FALSE(engine->E::requestUIInfoViewPos(nullptr, &x, &y, &w, &h, 42));
}

}  // namespace
