#include "zrmkit/audio/ZRMAudioFilterRnnoise.h"

#include <gtest/gtest.h>

#include "audio_signals.h"
#include "support/log_capture.h"

namespace {

constexpr int kNoiseRate = 48000;

std::vector<int16_t> run(ZRMAudioFilterRnnoise& ns, std::vector<int16_t> in, int frame = 960) {
  for (size_t f = 0; f + static_cast<size_t>(frame) <= in.size(); f += static_cast<size_t>(frame)) {
    ns.filterAudio(reinterpret_cast<char*>(in.data() + f), 2 * frame);
  }
  return in;
}

// White noise at -30 dBFS (uniform, rms 1036).
std::vector<int16_t> noise(int seconds) { return audiotest::whiteNoise(kNoiseRate * seconds, 1795, 21); }

TEST(NoiseSuppression, StrongestLevelLowersStationaryNoise) {
  ZRMAudioFilterRnnoise ns(kNoiseRate);
  const auto in = noise(3);
  const auto out = run(ns, in);
  const double drop = audiotest::rmsDb(in, kNoiseRate) - audiotest::rmsDb(out, kNoiseRate);
  EXPECT_GE(drop, 10.0) << drop << " dB";
}

TEST(NoiseSuppression, LevelZeroPassesAudioWithProbabilityOne) {
  ZRMAudioFilterRnnoise ns(kNoiseRate);
  ns.setLevel(0);
  const auto in = noise(1);
  EXPECT_EQ(run(ns, in), in);
  EXPECT_EQ(ns.getVadProbability(), 1.0f);
  EXPECT_EQ(ns.voiceProbability(), 1.0f);
}

TEST(NoiseSuppression, SpeechBurstsScoreAboveNoise) {
  ZRMAudioFilterRnnoise ns(kNoiseRate);
  auto bg = noise(2);
  run(ns, bg);  // learn the noise
  double noiseProb = 0;
  auto more = audiotest::whiteNoise(kNoiseRate, 1795, 22);
  for (size_t f = 0; f + 960 <= more.size(); f += 960) {
    ns.filterAudio(reinterpret_cast<char*>(more.data() + f), 1920);
    noiseProb += ns.getVadProbability();
  }
  noiseProb /= static_cast<double>(more.size() / 960);
  auto speech = audiotest::speechLike(kNoiseRate, kNoiseRate, 4);
  for (size_t i = 0; i < speech.size(); ++i) speech[i] = static_cast<int16_t>(speech[i] / 2 + more[i] / 2);
  double speechProb = 0;
  for (size_t f = 0; f + 960 <= speech.size(); f += 960) {
    ns.filterAudio(reinterpret_cast<char*>(speech.data() + f), 1920);
    speechProb += ns.getVadProbability();
  }
  speechProb /= static_cast<double>(speech.size() / 960);
  EXPECT_GT(speechProb, noiseProb + 0.2) << "speech " << speechProb << " noise " << noiseProb;
}

TEST(NoiseSuppression, LevelsOutsideTheRangeChangeNothing) {
  ZRMAudioFilterRnnoise ns(kNoiseRate);
  ns.setLevel(2);
  for (int bad : {4, -1, 100}) {
    ns.setLevel(bad);
    EXPECT_EQ(ns.getLevel(), 2);
  }
}

TEST(NoiseSuppression, LevelOneAttenuatesAtMostAbout20Db) {
  ZRMAudioFilterRnnoise one(kNoiseRate), three(kNoiseRate);
  one.setLevel(1);
  const auto in = noise(3);
  const double drop1 = audiotest::rmsDb(in, kNoiseRate) - audiotest::rmsDb(run(one, in), kNoiseRate);
  const double drop3 = audiotest::rmsDb(in, kNoiseRate) - audiotest::rmsDb(run(three, in), kNoiseRate);
  EXPECT_LE(drop1, 22.0);
  EXPECT_GT(drop3, drop1);
}

TEST(NoiseSuppression, FrameOfTheWrongSizeIsLeftAndLogged) {
  hxtest::LogCapture logs;
  ZRMAudioFilterRnnoise ns(kNoiseRate);
  const auto in = noise(1);
  std::vector<int16_t> frame(in.begin(), in.begin() + 700);
  auto copy = frame;
  ns.filterAudio(reinterpret_cast<char*>(copy.data()), 1400);
  EXPECT_EQ(copy, frame);
  EXPECT_TRUE(logs.contains("filter rnnoise 不能处理的size：1400"));
  EXPECT_TRUE(ns.skipsWhileMuted());
  EXPECT_EQ(ns.filterType(), ZRMAudioFilterTypeRnnoise);
}

}  // namespace
