#include "zrmkit/audio/ZRMRingBuffer.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <vector>

#include "audio_signals.h"

namespace {

std::vector<char> bytes(int n, char first = 1) {
  std::vector<char> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[i] = static_cast<char>(first + i);
  return v;
}

const char* raw(const std::vector<int16_t>& pcm) { return reinterpret_cast<const char*>(pcm.data()); }

TEST(RingBuffer, PutDataKeepsOneByteFree) {
  struct Case {
    int capacity, queued, put;
    bool ok;
  } cases[] = {{10, 0, 9, true}, {10, 0, 10, false}, {10, 5, 4, true}, {10, 5, 5, false}, {0, 0, 9, true},
               {-3, 0, 10, false}};
  for (const auto& c : cases) {
    ZRMRingBuffer ring(c.capacity);
    ASSERT_TRUE(ring.putData(bytes(c.queued).data(), c.queued));
    EXPECT_EQ(ring.putData(bytes(c.put).data(), c.put), c.ok) << c.capacity << " " << c.queued << "+" << c.put;
    EXPECT_EQ(ring.availableDataSize(), c.queued + (c.ok ? c.put : 0));
  }
}

TEST(RingBuffer, PutFrameWithoutRoomDropsTheOldestBytesFirst) {
  ZRMRingBuffer ring(10);
  ASSERT_TRUE(ring.putData(bytes(7, 1).data(), 7));  // 3 bytes free
  ring.putFrame(bytes(5, 50).data(), 5);
  std::vector<char> out(7);
  ASSERT_EQ(ring.getData(out.data(), 7), 1);
  EXPECT_EQ(out, (std::vector<char>{6, 7, 50, 51, 52, 53, 54}));
}

TEST(RingBuffer, FrameLargerThanQueuedDataNeverOvertakesTheWriter) {
  ZRMRingBuffer ring(10);
  ASSERT_TRUE(ring.putData(bytes(2).data(), 2));
  ring.putFrame(bytes(9, 20).data(), 9);  // needs 9, 8 free
  EXPECT_EQ(ring.availableDataSize(), 9);
  std::vector<char> out(9);
  ASSERT_EQ(ring.getData(out.data(), 9), 1);
  EXPECT_EQ(out, bytes(9, 20));
}

TEST(RingBuffer, GetDataOneByteShortCopiesNothingButGetFrameCopies) {
  ZRMRingBuffer ring(256);
  ASSERT_TRUE(ring.putData(bytes(99).data(), 99));
  std::vector<char> out(100, 'x');
  EXPECT_EQ(ring.getData(out.data(), 100), 0);
  EXPECT_EQ(out, std::vector<char>(100, 'x'));
  EXPECT_EQ(ring.availableDataSize(), 99);
  EXPECT_EQ(ring.getFrame(out.data(), 99), 1);
  EXPECT_EQ(out[98], 99);
  EXPECT_EQ(ring.availableDataSize(), 0);
}

// Random transfers against a plain queue: every byte comes out once and in
// order across many wraps.
TEST(RingBuffer, RandomTransfersKeepByteOrderAcrossWraps) {
  std::mt19937 rng(3);
  ZRMRingBuffer ring(101);
  std::deque<char> model;
  char next = 0;
  for (int step = 0; step < 20000; ++step) {
    const int n = static_cast<int>(rng() % 60);
    switch (rng() % 3) {
      case 0: {
        auto data = bytes(n, next);
        const bool ok = ring.putData(data.data(), n);
        ASSERT_EQ(ok, n < 101 - static_cast<int>(model.size()));
        if (ok) {
          model.insert(model.end(), data.begin(), data.end());
          next = static_cast<char>(next + n);
        }
        break;
      }
      case 1: {
        if (n > 50) break;
        auto data = bytes(n, next);
        ring.putFrame(data.data(), n);
        if (n >= 101 - static_cast<int>(model.size())) model.erase(model.begin(), model.begin() + n);
        model.insert(model.end(), data.begin(), data.end());
        next = static_cast<char>(next + n);
        break;
      }
      default: {
        std::vector<char> out(static_cast<size_t>(n));
        const int got = ring.getData(out.data(), n);
        ASSERT_EQ(got, n <= static_cast<int>(model.size()) ? 1 : 0);
        if (got) {
          ASSERT_TRUE(std::equal(out.begin(), out.end(), model.begin()));
          model.erase(model.begin(), model.begin() + n);
        }
      }
    }
    ASSERT_EQ(ring.availableDataSize(), static_cast<int>(model.size()));
  }
}

// --- pitch -------------------------------------------------------------------

struct PitchCase {
  const char* name;
  int rate;
  int frameMs;
  int frames;  // frames put before the analysis
  double hz;   // 0: digital silence
  double amplitude;
  int expect;
};

class RingPitch : public ::testing::TestWithParam<PitchCase> {};

TEST_P(RingPitch, FindsOnePeriodOfTheNewestAudio) {
  const PitchCase& c = GetParam();
  ZRMRingBuffer ring;
  ring.setSampleRate(c.rate);
  const int frameSamples = c.rate * c.frameMs / 1000;
  const auto pcm = audiotest::tone(c.rate, c.hz, c.hz > 0 ? c.amplitude : 0, frameSamples * c.frames);
  for (int f = 0; f < c.frames; ++f) ring.putFrame(raw(pcm) + 2 * f * frameSamples, 2 * frameSamples);
  EXPECT_EQ(ring.findPitch(0), c.expect);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RingPitch,
    ::testing::Values(PitchCase{"Silence48k10ms", 48000, 10, 3, 0, 0, 96},
                      PitchCase{"Loud200Hz48k10ms", 48000, 10, 3, 200, 20000, 480},
                      PitchCase{"Loud200Hz48k20ms", 48000, 20, 2, 200, 20000, 480},
                      PitchCase{"Loud200Hz16k10ms", 16000, 10, 3, 200, 20000, 160},
                      PitchCase{"Silence16k10ms", 16000, 10, 3, 0, 0, 32},
                      PitchCase{"UnderTwentyMsWritten", 48000, 10, 1, 200, 20000, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RingBufferPitch, TinyOrUnsetWindowsAnswerZero) {
  ZRMRingBuffer unset;
  const auto pcm = audiotest::tone(48000, 200, 20000, 2000);
  ASSERT_TRUE(unset.putData(raw(pcm), 4000));
  EXPECT_EQ(unset.findPitch(3), 0);  // no rate, no frame: a window of 0 samples

  ZRMRingBuffer tiny;
  tiny.setSampleRate(48000);
  ASSERT_TRUE(tiny.putData(raw(pcm), 3984));
  tiny.putFrame(raw(pcm), 16);  // 8-sample frames: 16-sample window
  EXPECT_EQ(tiny.findPitch(3), 0);
  tiny.putFrame(raw(pcm), 8);  // 4-sample frames
  EXPECT_EQ(tiny.findPitch(3), 0);
}

TEST(RingBufferPitch, FastPlayForgetsTheNewestPeriodOnly) {
  ZRMRingBuffer ring;
  ring.setSampleRate(48000);
  const auto pcm = audiotest::tone(48000, 200, 20000, 960 * 3);
  for (int f = 0; f < 3; ++f) ring.putFrame(raw(pcm) + 1920 * f, 1920);
  EXPECT_EQ(ring.tryFastPlay(2), 480);
  EXPECT_EQ(ring.availableDataSize(), 3 * 1920 - 480);
  std::vector<int16_t> out(960 * 3 - 240);
  ASSERT_EQ(ring.getData(reinterpret_cast<char*>(out.data()), 2 * static_cast<int>(out.size())), 1);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), pcm.begin()));
}

TEST(RingBufferPitch, FastPlayNeverForgetsAudioAlreadyRead) {
  ZRMRingBuffer ring;
  ring.setSampleRate(48000);
  const auto pcm = audiotest::tone(48000, 200, 20000, 960 * 3);
  for (int f = 0; f < 3; ++f) ring.putFrame(raw(pcm) + 1920 * f, 1920);
  std::vector<char> out(3 * 1920 - 100);
  ASSERT_EQ(ring.getData(out.data(), static_cast<int>(out.size())), 1);  // 100 bytes left
  EXPECT_EQ(ring.tryFastPlay(2), 0);
  EXPECT_EQ(ring.availableDataSize(), 100);
}

}  // namespace
