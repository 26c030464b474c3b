#include <SDL2/SDL_audio.h>
#include <gtest/gtest.h>

#include "ffmpeg_native/audio/AudioCapturePaths.h"

namespace {

// 48 kHz; the period has run `elapsedMs` and delivered `periodMs` of real
// audio before this 20 ms frame, so the sample diff is elapsed - period - 20.
FakeFillInput input(int64_t gapUs, int64_t sampleDiffMs, int64_t gDiffMs, int skipped = 0) {
  FakeFillInput in;
  in.gapUs = gapUs;
  in.rate = 48000;
  in.frameSamples = 960;
  in.periodSamples = 48 * 1000;
  in.elapsedMs = 1000 + 20 + sampleDiffMs;
  in.gDiffMs = gDiffMs;
  in.inputSkippedCnt = skipped;
  return in;
}

}  // namespace

TEST(FakeFillTest, GapsAreFilledByTheRules) {
  struct Case {
    const char* what;
    FakeFillInput in;
    int initialValue;
    int fillMs;
    FakeFillSkip skip;
    bool logged;
  };
  const Case cases[] = {
      {"35 ms gap, 40 ms missing: fill the missing 40", input(35000, 40, 0), 30, 40, FakeFillSkip::None, false},
      {"8 ms gap follows the sample diff (12 ms)", input(8000, 12, 0), 0, 12, FakeFillSkip::None, false},
      {"8 ms gap, 4 ms missing: too short", input(8000, 4, 0), 0, 0, FakeFillSkip::TooShort, false},
      {"15 ms gap rounds down to 10, then the gap wins", input(15000, 0, 0), 10, 15, FakeFillSkip::None, false},
      {"gap much larger than the missing samples", input(95000, 20, 0), 90, 20, FakeFillSkip::None, false},
      {"nothing missing in the period", input(35000, -5, 0), 30, 0, FakeFillSkip::SampleDiffNegative, false},
      {"recording ahead of playing", input(35000, 40, -61), 30, 0, FakeFillSkip::GSizeTooSmall, true},
      {"recording ahead, small gap: not logged", input(15000, 40, -61), 10, 0, FakeFillSkip::GSizeTooSmall, false},
      {"gap over 300 ms", input(310000, 400, 0), 310, 0, FakeFillSkip::GapTooLarge, false},
      {"playing far ahead rounds 15 up to 20", input(15000, 12, 101), 10, 20, FakeFillSkip::None, false},
      {"playing far ahead rounds 25 up to 30", input(25000, 25, 101), 20, 30, FakeFillSkip::None, false},
      // After a skipped round, gaps of 20 ms or more are filled as they are.
      {"skipped round: 45 ms gap fills 40", input(45000, 0, 0, 1), 40, 40, FakeFillSkip::None, false},
      {"skipped round: 500 ms is still filled", input(509999, 0, 0, 1), 500, 500, FakeFillSkip::None, false},
      {"skipped round: over 500 ms", input(510000, 0, 0, 1), 510, 0, FakeFillSkip::SkippedGapTooLarge, true},
      {"skipped round: recording far ahead", input(45000, 0, -81, 1), 40, 0, FakeFillSkip::SkippedGSizeOrSampleDiff,
       true},
      {"skipped round: period over-delivered", input(45000, -21, 0, 1), 40, 0,
       FakeFillSkip::SkippedGSizeOrSampleDiff, true},
  };
  for (const auto& c : cases) {
    const FakeFillDecision d = decideFakeFill(c.in);
    EXPECT_EQ(d.initialValueMs, c.initialValue) << c.what;
    EXPECT_EQ(d.fillMs, c.fillMs) << c.what;
    EXPECT_EQ(d.skip, c.skip) << c.what;
    EXPECT_EQ(d.logSkip, c.logged) << c.what;
  }
}

TEST(OpenOrderTest, SlowOrFailedSideDecidesTheOrder) {
  // random 3 is divisible by 3, random 4 is not.
  struct Case {
    const char* what;
    AudioOpenHistory h;
    uint32_t random;
    bool outputFirst;
  };
  auto h = [](int64_t in, int64_t out, bool inFail, bool outFail, bool lastOut) {
    AudioOpenHistory x;
    x.lastInputMs = in;
    x.lastOutputMs = out;
    x.lastInputFailed = inFail;
    x.lastOutputFailed = outFail;
    x.lastOrderOutputFirst = lastOut;
    return x;
  };
  const Case cases[] = {
      {"first open", h(0, 0, false, false, true), 3, true},
      {"speaker failed last time", h(0, 9000, true, true, false), 3, true},
      {"microphone failed last time", h(0, 0, true, false, true), 4, false},
      {"both quick", h(200, 300, false, false, true), 3, true},
      {"slow microphone after input first: alternate", h(4000, 100, false, false, false), 3, true},
      {"slow microphone after output first: 2 in 3 output first", h(4000, 100, false, false, true), 4, true},
      {"slow microphone after output first: 1 in 3 input first", h(4000, 100, false, false, true), 3, false},
      {"slow speaker after output first: alternate", h(100, 4000, false, false, true), 4, false},
      {"slow speaker after input first: 1 in 3 output first", h(100, 4000, false, false, false), 3, true},
      {"slow speaker after input first: 2 in 3 input first", h(100, 4000, false, false, false), 4, false},
      {"both slow, speaker slower", h(3500, 4000, false, false, true), 4, false},
      {"both slow, microphone slower", h(4000, 3500, false, false, false), 4, true},
  };
  for (const auto& c : cases) EXPECT_EQ(chooseOutputFirst(c.h, c.random), c.outputFirst) << c.what;
}

TEST(GrantedSpecTest, OnlyLittleEndianS16WithAKnownLayoutIsPlayed) {
  struct Case {
    int freq, channels;
    uint16_t format;
    GrantedSpec expected;
  };
  const Case cases[] = {
      {48000, 1, AUDIO_S16LSB, GrantedSpec::Direct},
      {44100, 1, AUDIO_S16LSB, GrantedSpec::NeedsResampler},
      {48000, 2, AUDIO_S16LSB, GrantedSpec::NeedsResampler},
      {48000, 6, AUDIO_S16LSB, GrantedSpec::NeedsResampler},
      {48000, 1, AUDIO_F32LSB, GrantedSpec::BadFormat},
      {48000, 1, AUDIO_S16MSB, GrantedSpec::BadFormat},
      {48000, 0, AUDIO_S16LSB, GrantedSpec::BadChannels},
  };
  for (const auto& c : cases)
    EXPECT_EQ(checkGrantedSpec(48000, 1, c.freq, c.channels, c.format), c.expected)
        << c.freq << " Hz, " << c.channels << " ch, format " << c.format;
}
