// Output size of an outgoing stream from the captured size and the bitrate:
// the ladder with its hysteresis, the small-change rule and the halving
// stage, walked as sequences of calls since each result feeds the next.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/video_engine_fake.h"
#include "zrmkit/video/ZRMVideoEncodeOutputSizeAdjuster.h"
#include "support/vtable_slot.h"

namespace {

struct Step {
  int width, height, bitrate;
  int expectW, expectH;
};

struct Scenario {
  const char* name;
  bool halve;
  bool ladder;
  std::vector<Step> steps;
};

const Scenario kScenarios[] = {
    // 16:9 720p: rungs 1 and 2 are passed, rung 3 is taken and keeps 720.
    {"720p at 900k keeps its size", false, true, {{1280, 720, 900000, 1280, 720}}},
    // Down to rung 2, held there by the upper bitrate, up again at 650k.
    {"720p steps down and holds with hysteresis",
     false,
     true,
     {{1280, 720, 450000, 640, 360}, {1280, 720, 600000, 640, 360}, {1280, 720, 650000, 1280, 720}}},
    // A stream at 720 falls to 360 only below the lower bitrate of rung 2.
    {"720p from full size falls only below the lower bitrate",
     false,
     true,
     {{1280, 720, 1600000, 1280, 720}, {1280, 720, 600000, 1280, 720}, {1280, 720, 499999, 640, 360}}},
    {"portrait 720p keeps its orientation", false, true, {{720, 1280, 450000, 360, 640}}},
    // Short side below 600: only rung 1.
    {"480p uses only the lowest rung",
     false,
     true,
     {{640, 480, 30000, 320, 240},
      {640, 480, 50000, 320, 240},
      {640, 480, 64000, 640, 480},
      {640, 480, 500000, 640, 480}}},
    {"4:3 with rung 2 at 480", false, true, {{1440, 1080, 550000, 640, 480}}},
    // 960x720 keeps more than 70 % of 1024x768.
    {"a small reduction is ignored", false, true, {{1024, 768, 900000, 1024, 768}}},
    {"1080p at 900k drops to 720p", false, true, {{1920, 1080, 900000, 1280, 720}}},
    {"1080p at 1.5M stays", false, true, {{1920, 1080, 1500000, 1920, 1080}}},
    // 1366x768 at 30k has target 240: the long side 426.875 becomes 432.
    {"ladder sizes are rounded up to multiples of 8", false, true, {{1366, 768, 30000, 432, 240}}},
    {"without the ladder the input size stays", false, false, {{1280, 720, 30000, 1280, 720}}},
    {"halving 1080p gives 720p and holds it",
     true,
     true,
     {{1920, 1080, 3000000, 1280, 720}, {1920, 1080, 3000000, 1280, 720}}},
    {"halving 1920x1088 gives 720p", true, true, {{1920, 1088, 3000000, 1280, 720}}},
    {"halving portrait 1080p gives portrait 720p", true, true, {{1080, 1920, 3000000, 720, 1280}}},
    {"halving keeps a ladder result already at 720p", true, true, {{1920, 1080, 900000, 1280, 720}}},
    {"halving 720p gives 360p that does not grow back",
     true,
     true,
     {{1280, 720, 3000000, 640, 360}, {1280, 720, 3000000, 640, 360}}},
    {"half sizes are rounded up to multiples of 8", true, false, {{1366, 768, 3000000, 688, 384}}},
    {"halving leaves a smaller ladder result", true, true, {{1280, 720, 450000, 640, 360}}},
    {"an empty picture passes through", true, true, {{0, 0, 3000000, 0, 0}}},
};

TEST(OutputSizeAdjuster, ScenariosFollowTheLadderAndHalving) {
  for (const Scenario& sc : kScenarios) {
    SCOPED_TRACE(sc.name);
    auto adj = DefVideoOutputSizeAdjuster::create(false);
    adj->setHalveLargeInput(sc.halve);
    adj->setBitrateLadderEnabled(sc.ladder);
    int n = 0;
    for (const Step& st : sc.steps) {
      SCOPED_TRACE("step " + std::to_string(n++));
      const HXVideoSize got = adj->calculateCurrSize(st.width, st.height, st.bitrate, 30, 15);
      EXPECT_EQ(got.width, st.expectW);
      EXPECT_EQ(got.height, st.expectH);
      EXPECT_EQ(adj->getLastSize(), got) << "the result is the last size";
    }
  }
}

TEST(OutputSizeAdjuster, PutBackSizeSteersTheHysteresis) {
  auto adj = DefVideoOutputSizeAdjuster::create(true);
  EXPECT_EQ(adj->calculateCurrSize(1280, 720, 450000, 30, 30), (HXVideoSize{640, 360}));
  // The session could not switch the encoder and restores the old size: the
  // stream is above rung 2 again, so 600k no longer holds it there.
  adj->setLastSize(1280, 720);
  EXPECT_EQ(adj->calculateCurrSize(1280, 720, 600000, 30, 30), (HXVideoSize{1280, 720}));
}

TEST(OutputSizeAdjuster, DefaultsAndEngineReference) {
  DefVideoOutputSizeAdjuster adj(false);
  EXPECT_TRUE(adj.isBitrateLadderEnabled());
  EXPECT_FALSE(adj.isHalveLargeInput());
  EXPECT_EQ(adj.getLastSize(), (HXVideoSize{0, 0}));
  EXPECT_EQ(adj.getVideoEngine(), nullptr);

  auto engine = std::make_shared<hxtest::RecordingVideoEngine>();
  adj.setVideoEngine(engine);
  EXPECT_EQ(adj.getVideoEngine(), engine);
  DefVideoOutputSizeAdjuster copy(adj);
  EXPECT_EQ(copy.getVideoEngine(), engine) << "copies keep the engine";
  engine.reset();
  EXPECT_EQ(adj.getVideoEngine(), nullptr) << "the adjuster does not keep the engine alive";
}

TEST(OutputSizeAdjuster, LogsChangesAndIgnoredReductions) {
  hxtest::LogCapture logs;
  auto adj = DefVideoOutputSizeAdjuster::create(false);
  adj->calculateCurrSize(1280, 720, 450000, 30, 30);
  EXPECT_TRUE(logs.contains("to size changing to: 640*360. image:1280*720, last:0*0"));
  logs.clear();
  adj->calculateCurrSize(1280, 720, 450000, 30, 30);
  EXPECT_FALSE(logs.contains("to size changing to")) << "same size again is not a change";

  adj->calculateCurrSize(1024, 768, 900000, 30, 30);
  EXPECT_TRUE(logs.contains("tosize 960*720 change too small from origin:1024*768. ignore."));
}

TEST(OutputSizeAdjuster, RungTablesByAspectAndShortSide) {
  int count = 0;
  const DefVideoOutputSizeAdjuster::Rung* r = DefVideoOutputSizeAdjuster::rungsFor(true, 720, &count);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(r[1].shortSide, 360);
  r = DefVideoOutputSizeAdjuster::rungsFor(false, 599, &count);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(r[0].shortSide, 240);
  EXPECT_EQ(r[0].upper, 64000);
  r = DefVideoOutputSizeAdjuster::rungsFor(false, 600, &count);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(r[1].shortSide, 480);
  EXPECT_EQ(r[1].lower, 600000);
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__aarch64__))
using hxtest::slotOf;

TEST(OutputSizeAdjuster, OperationsKeepTheirOrder) {
  using A = ZRMVideoEncodeOutputSizeAdjuster;
  EXPECT_EQ(slotOf(&A::setVideoEngine), 0);
  EXPECT_EQ(slotOf(&A::getLastSize), 1);
  EXPECT_EQ(slotOf(&A::calculateCurrSize), 2);
  EXPECT_EQ(slotOf(&A::setLastSize), 3);
  EXPECT_EQ(slotOf(&A::setHalveLargeInput), 4);
  EXPECT_EQ(slotOf(&A::setBitrateLadderEnabled), 5);
}
#endif

}  // namespace
