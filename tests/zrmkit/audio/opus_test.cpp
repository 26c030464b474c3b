#include "zrmkit/audio/ZRMOpus.h"

#include <gtest/gtest.h>

#include <vector>

#include "audio_signals.h"
#include "support/log_capture.h"

namespace {

struct Config {
  int rate;
  int ms;
};

class OpusRoundTrip : public ::testing::TestWithParam<Config> {};

// A steady 1 kHz tone survives encoding and decoding at every frame length.
TEST_P(OpusRoundTrip, ToneKeepsItsShape) {
  const Config c = GetParam();
  auto opus = ZRMOpus::initWithSampleRate(c.rate, c.ms);
  ASSERT_TRUE(opus);
  const int frame = c.rate * c.ms / 1000;
  const int frames = 400 / c.ms;
  const auto in = audiotest::tone(c.rate, 1000, 8000, frame * frames);
  std::vector<int16_t> out;
  std::vector<uint8_t> payload(static_cast<size_t>(frame));
  std::vector<int16_t> pcm(static_cast<size_t>(frame));
  for (int f = 0; f < frames; ++f) {
    const int n = opus->encode(in.data() + f * frame, payload.data(), frame);
    ASSERT_GT(n, 0);
    ASSERT_LE(n, frame);
    ASSERT_EQ(opus->decode(payload.data(), pcm.data(), n), frame);
    out.insert(out.end(), pcm.begin(), pcm.end());
  }
  // Skip the first 100 ms (codec start-up); search the codec delay.
  const size_t from = static_cast<size_t>(c.rate / 10);
  const int maxDelay = c.rate / 100;
  EXPECT_GT(audiotest::snrDb(in, out, from, in.size() - static_cast<size_t>(maxDelay), maxDelay), 12.0)
      << c.rate << " Hz, " << c.ms << " ms";
}

INSTANTIATE_TEST_SUITE_P(Lengths, OpusRoundTrip,
                         ::testing::Values(Config{48000, 5}, Config{48000, 10}, Config{48000, 20}, Config{48000, 40},
                                           Config{16000, 5}, Config{16000, 10}, Config{16000, 20},
                                           Config{16000, 40}),
                         [](const auto& info) {
                           return std::to_string(info.param.rate) + "Hz" + std::to_string(info.param.ms) + "ms";
                         });

// A frame lost on the way is rebuilt from the next frame's redundancy more
// faithfully than by concealment.
TEST(Opus, FecRecoversALostFrameBetterThanConcealment) {
  const int rate = 16000, frame = 320, frames = 60, lost = 40;
  auto enc = ZRMOpus::initWithSampleRate(rate, 20);
  const auto in = audiotest::speechLike(rate, frame * frames);
  std::vector<std::vector<uint8_t>> packets;
  for (int f = 0; f < frames; ++f) {
    std::vector<uint8_t> p(static_cast<size_t>(frame));
    const int n = enc->encode(in.data() + f * frame, p.data(), frame);
    ASSERT_GT(n, 0);
    p.resize(static_cast<size_t>(n));
    packets.push_back(p);
  }
  auto ref = ZRMOpus::initWithSampleRate(rate, 20);
  auto fec = ZRMOpus::initWithSampleRate(rate, 20);
  auto plc = ZRMOpus::initWithSampleRate(rate, 20);
  std::vector<int16_t> r(frame), a(frame), b(frame);
  for (int f = 0; f < lost; ++f) {
    auto& p = packets[f];
    const int n = static_cast<int>(p.size());
    ASSERT_EQ(ref->decode(p.data(), r.data(), n), frame);
    ASSERT_EQ(fec->decode(p.data(), a.data(), n), frame);
    ASSERT_EQ(plc->decode(p.data(), b.data(), n), frame);
  }
  auto& next = packets[lost + 1];
  ASSERT_EQ(ref->decode(packets[lost].data(), r.data(), static_cast<int>(packets[lost].size())), frame);
  ASSERT_EQ(fec->decodeWithFEC(next.data(), a.data(), static_cast<int>(next.size())), frame);
  ASSERT_EQ(plc->decode(nullptr, b.data(), 0), frame);
  double errFec = 0, errPlc = 0;
  for (int i = 0; i < frame; ++i) {
    errFec += (r[i] - a[i]) * static_cast<double>(r[i] - a[i]);
    errPlc += (r[i] - b[i]) * static_cast<double>(r[i] - b[i]);
  }
  EXPECT_LT(errFec * 2, errPlc) << "fec " << errFec << " plc " << errPlc;
}

// Silence goes out as payloads of at most 3 bytes, apart from the codec's
// comfort-noise refresh every 400 ms.
TEST(Opus, DtxSilenceIsAtMostThreeBytes) {
  for (int rate : {16000, 48000}) {
    auto opus = ZRMOpus::initWithSampleRate(rate, 20);
    const int frame = rate / 50;
    std::vector<int16_t> zeros(static_cast<size_t>(frame), 0);
    std::vector<uint8_t> p(static_cast<size_t>(frame));
    int small = 0;
    for (int f = 0; f < 100; ++f) {
      const int n = opus->encode(zeros.data(), p.data(), frame);
      ASSERT_GE(n, 0);
      if (f >= 20 && n <= 3) ++small;
    }
    EXPECT_GE(small, 80 - 80 / 20) << rate;
  }
}

TEST(Opus, BitrateFollowsQualityAtTheNextEncode) {
  struct Case {
    int rate, quality, bitrate;
  } cases[] = {{48000, 3, 79200}, {48000, 10, 180000}, {16000, 3, 26400}, {48000, 12, 180000}, {48000, -1, 36000}};
  for (const auto& c : cases) {
    auto opus = ZRMOpus::initWithSampleRate(c.rate, 20);
    std::vector<int16_t> pcm(static_cast<size_t>(c.rate / 50), 0);
    std::vector<uint8_t> p(pcm.size());
    ASSERT_GE(opus->encode(pcm.data(), p.data(), static_cast<int>(pcm.size())), 0);
    opus->setAudioQuality(c.quality);
    EXPECT_EQ(opus->encoderBitrate(), ZRMOpus::bitrateFor(3, c.rate));  // not applied yet
    ASSERT_GE(opus->encode(pcm.data(), p.data(), static_cast<int>(pcm.size())), 0);
    EXPECT_EQ(opus->encoderBitrate(), c.bitrate) << c.rate << " q" << c.quality;
    EXPECT_EQ(opus->encoderPacketLossPercent(), 10);
  }
}

TEST(Opus, QualityIsClamped) {
  auto opus = ZRMOpus::initWithSampleRate(48000, 10);
  opus->setAudioQuality(12);
  EXPECT_EQ(opus->getAudioQuality(), 10);
  opus->setAudioQuality(-1);
  EXPECT_EQ(opus->getAudioQuality(), 0);
}

TEST(Opus, RefusalsAndBadLengths) {
  hxtest::LogCapture logs;
  EXPECT_FALSE(ZRMOpus::initWithSampleRate(44100, 15));
  EXPECT_TRUE(logs.contains("error parameter: sampleRate:44100 frameMs:15"));

  auto badRate = ZRMOpus::initWithSampleRate(44100, 10);
  ASSERT_TRUE(badRate);
  std::vector<int16_t> pcm(441, 0);
  std::vector<uint8_t> p(441);
  EXPECT_EQ(badRate->encode(pcm.data(), p.data(), 441), 0);
  EXPECT_TRUE(logs.contains("failed to create an opus encoder"));
  EXPECT_EQ(badRate->decode(p.data(), pcm.data(), 3), 0);
  EXPECT_TRUE(logs.contains("failed to create an opus decoder"));

  auto badLength = ZRMOpus::initWithSampleRate(48000, 15);
  ASSERT_TRUE(badLength);
  EXPECT_TRUE(logs.contains("error frameMs:15"));
  EXPECT_EQ(badLength->getEncodeFrameSamples(), 0);
  EXPECT_EQ(badLength->getDecodeFrameSamples(), 0);
  EXPECT_EQ(badLength->setFrameMs(15), 0);
  EXPECT_EQ(badLength->setFrameMs(40), 1);
  EXPECT_EQ(badLength->getEncodeFrameSamples(), 1920);
  EXPECT_EQ(badLength->getFrameMs(), 40);
}

TEST(Opus, FrameLengthChangesBetweenFramesOnOneEncoder) {
  auto opus = ZRMOpus::initWithSampleRate(48000, 20);
  const auto in = audiotest::tone(48000, 1000, 8000, 960);
  std::vector<uint8_t> p(960);
  std::vector<int16_t> out(960);
  int n = opus->encode(in.data(), p.data(), 960);
  ASSERT_GT(n, 0);
  EXPECT_EQ(opus->decode(p.data(), out.data(), n), 960);
  ASSERT_EQ(opus->setFrameMs(10), 1);
  n = opus->encode(in.data(), p.data(), 480);
  ASSERT_GT(n, 0);
  EXPECT_LE(n, 480);
  EXPECT_EQ(opus->decode(p.data(), out.data(), n), 480);
  EXPECT_EQ(opus->decode(nullptr, out.data(), 0), 480);  // concealment of one frame
}

}  // namespace
