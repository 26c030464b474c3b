#include "zrmkit/audio/ZRMAudioFilterAEC3.h"

#include <gtest/gtest.h>
#include <webrtc_aec.h>

#include <atomic>
#include <thread>

#include "audio_signals.h"
#include "support/log_capture.h"
#include "support/random_seam.h"
#include "support/wait.h"
#include "zrmkit/audio/ZRMAudioLatency.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/ZRMDispatch.h"

namespace {

constexpr int kRate = 48000;
constexpr int kChunk = 480;

char* bytesOf(std::vector<int16_t>& v, size_t sample = 0) { return reinterpret_cast<char*>(v.data() + sample); }

// Far end of a call, its echo in the microphone (40 ms later, -6 dB), and the
// canceller fed with the far end as reference, aligned by timestamps.
TEST(EchoCanceller, RemovesAnAlignedEchoAfterTwoSeconds) {
  const int seconds = 4;
  auto far = audiotest::speechLike(kRate, kRate * seconds, 11);
  std::vector<int16_t> mic(far.size(), 0);
  const size_t delay = kRate * 40 / 1000;
  for (size_t i = delay; i < far.size(); ++i) mic[i] = static_cast<int16_t>(far[i - delay] / 2);
  std::vector<int16_t> out = mic;

  ZRMAudioFilterAEC3 aec(kRate);
  const int64_t t0 = 1'700'000'000'000;
  for (size_t f = 0; f + 960 <= far.size(); f += 960) {
    const int64_t ts = t0 + static_cast<int64_t>(f) * 1000 / kRate;
    aec.putReferenceAudio(bytesOf(far, f), 1920, ts);
    aec.filterAudio(bytesOf(out, f), 1920, 0, ts);
  }
  std::vector<int16_t> micTail(mic.begin() + 2 * kRate, mic.end());
  std::vector<int16_t> outTail(out.begin() + 2 * kRate, out.end());
  const double erle = audiotest::rmsDb(micTail) - audiotest::rmsDb(outTail);
  EXPECT_GE(erle, 15.0) << "echo return loss enhancement " << erle << " dB";
  RecordProperty("erle_db", std::to_string(erle));
}

// Echo delays up to a quarter second, as loudspeaker and microphone paths
// with long device buffers give. The devices report their latencies (the few
// ms of air between speaker and microphone go unreported), the canceller is
// told the resulting delay and removes at least 20 dB of echo after two
// seconds: with a bare echo, in a room with a reverberant tail, across a
// second of double talk, and with captured frames stamped later than the
// reference they are paired with.
TEST(EchoCanceller, RemovesEchoOfEveryDelayTheDevicesReport) {
  struct Case {
    int delayMs;
    bool roomTail;
    bool doubleTalk;
    int captureAfterRefMs;  // capture timestamp minus reference timestamp
  };
  const Case cases[] = {
      {40, false, false, 0},  {120, false, false, 0}, {160, false, false, 0}, {200, false, false, 0},
      {250, false, false, 0}, {40, true, false, 0},   {120, true, false, 0},  {160, true, false, 0},
      {200, true, false, 0},  {250, true, false, 0},  {40, true, true, 0},    {160, true, true, 0},
      {200, true, true, 0},   {250, true, true, 0},   {200, false, false, 20}, {160, true, false, -20},
  };
  const int seconds = 8;
  auto far = audiotest::speechLike(kRate, kRate * seconds, 11);
  const auto talker = audiotest::speechLike(kRate, kRate * seconds, 23);
  const size_t dtFrom = 4 * kRate, dtTo = 5 * kRate;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.delayMs << " ms" << (c.roomTail ? ", room tail" : "")
                                      << (c.doubleTalk ? ", double talk" : "") << ", capture stamped "
                                      << c.captureAfterRefMs << " ms after reference");
    const auto echo = audiotest::echoOf(far, kRate, c.delayMs, 0.5, c.roomTail);
    std::vector<int16_t> out = echo;
    if (c.doubleTalk)
      for (size_t i = dtFrom; i < dtTo; ++i)
        out[i] = static_cast<int16_t>(std::clamp(echo[i] + talker[i], -32768, 32767));
    hxtest::LogCapture logs;
    ZRMAudioLatency::setPlaybackMs(20);
    ZRMAudioLatency::setCaptureMs(c.delayMs + c.captureAfterRefMs - 20 - 5);
    {
      ZRMAudioFilterAEC3 aec(kRate);
      const int64_t t0 = 1'700'000'000'000;
      for (size_t f = 0; f + 960 <= far.size(); f += 960) {
        const int64_t ts = t0 + static_cast<int64_t>(f) * 1000 / kRate;
        aec.putReferenceAudio(bytesOf(far, f), 1920, ts);
        aec.filterAudio(bytesOf(out, f), 1920, 0, ts + c.captureAfterRefMs);
      }
    }
    ZRMAudioLatency::setPlaybackMs(0);
    ZRMAudioLatency::setCaptureMs(0);
    const size_t from = 2 * kRate, end = far.size();
    if (c.doubleTalk) {
      EXPECT_GE(audiotest::erleDb(echo, out, from, dtFrom), 20.0);
      // Lock is kept through the double talk.
      EXPECT_GE(audiotest::erleDb(echo, out, dtTo + kRate / 2, end), 20.0);
    } else {
      EXPECT_GE(audiotest::erleDb(echo, out, from, end), 20.0);
    }
    // A right figure is followed: the delay estimator, watching, agrees.
    EXPECT_FALSE(logs.contains("echo delay estimate disagrees"));
  }
}

// The devices report less than the whole echo path (a sound server's buffer
// and device latency unreported: 30 ms reported where the echo comes
// 160-250 ms late), or more than it. The canceller's own delay estimate is
// the check: once it disagrees steadily with the figure, the estimate leads
// (and is logged), and the echo is removed all the same.
TEST(EchoCanceller, FollowsItsOwnEstimateWhenTheReportedDelayIsWrong) {
  struct Case {
    int delayMs;     // true echo delay
    int reportedMs;  // playback + capture latency the devices report
    bool roomTail;
  };
  const Case cases[] = {
      {160, 30, false}, {200, 30, false}, {250, 30, true}, {60, 200, false},
  };
  const int seconds = 26;
  auto far = audiotest::speechLike(kRate, kRate * seconds, 11);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.delayMs << " ms echo, " << c.reportedMs << " ms reported");
    const auto echo = audiotest::echoOf(far, kRate, c.delayMs, 0.5, c.roomTail);
    std::vector<int16_t> out = echo;
    hxtest::LogCapture logs;
    ZRMAudioLatency::setPlaybackMs(20);
    ZRMAudioLatency::setCaptureMs(c.reportedMs - 20);
    {
      ZRMAudioFilterAEC3 aec(kRate);
      const int64_t t0 = 1'700'000'000'000;
      for (size_t f = 0; f + 960 <= far.size(); f += 960) {
        const int64_t ts = t0 + static_cast<int64_t>(f) * 1000 / kRate;
        aec.putReferenceAudio(bytesOf(far, f), 1920, ts);
        aec.filterAudio(bytesOf(out, f), 1920, 0, ts);
      }
    }
    ZRMAudioLatency::setPlaybackMs(0);
    ZRMAudioLatency::setCaptureMs(0);
    // The estimator needs some seconds of far end before it moves the
    // alignment.
    EXPECT_GE(audiotest::erleDb(echo, out, 16 * kRate, far.size()), 20.0);
    EXPECT_TRUE(logs.contains("AEC: echo delay estimate disagrees with the reported latency"));
  }
}

TEST(EchoCanceller, StarvedReferenceUsesZerosAndLogsEveryChunk) {
  hxtest::LogCapture logs;
  auto mic = audiotest::speechLike(kRate, 960, 3);
  auto viaFilter = mic;
  ZRMAudioFilterAEC3 aec(kRate);
  aec.filterAudio(bytesOf(viaFilter), 1920, 0, 0);
  EXPECT_EQ(logs.count("reference ring buffer out of data. left:0"), 2u);

  // The same two chunks straight through the library with a zero reference.
  const int state = webrtc_aec_state_init(kRate, 1, 0, 0);
  std::vector<int16_t> zeros(kChunk, 0), direct(960);
  webrtc_aec_cancel(state, mic.data(), zeros.data(), direct.data());
  webrtc_aec_cancel(state, mic.data() + kChunk, zeros.data(), direct.data() + kChunk);
  webrtc_aec_state_destroy(state);
  EXPECT_EQ(viaFilter, direct);
}

TEST(EchoCanceller, FrameOfTheWrongSizePassesUntouched) {
  hxtest::LogCapture logs;
  ZRMAudioFilterAEC3 aec(kRate);
  auto mic = audiotest::speechLike(kRate, 500, 3);
  auto copy = mic;
  aec.filterAudio(bytesOf(copy), 1000, 0, 0);
  EXPECT_EQ(copy, mic);
  EXPECT_TRUE(logs.contains("filter AEC3 不能处理的size：1000.sample:500, cnt:480,frames:1"));
}

TEST(EchoCanceller, ReferenceTimestampAdvancesPerChunk) {
  ZRMAudioFilterAEC3 aec(kRate);
  std::vector<int16_t> ref(kRate * 30 / 1000, 100);
  aec.putReferenceAudio(bytesOf(ref), static_cast<int>(ref.size() * 2), 0);  // 30 ms, no time
  std::vector<int16_t> more(960, 100);
  const int64_t T = 1'700'000'000'000;
  aec.putReferenceAudio(bytesOf(more), 1920, T);
  EXPECT_EQ(aec.getReferenceTimestamp(), T - 30);  // the first stamp counts back over what is queued
  std::vector<int16_t> mic(960, 0);
  aec.filterAudio(bytesOf(mic), 1920, 0, T - 30);  // one 20 ms frame: two chunks
  EXPECT_EQ(aec.getReferenceTimestamp(), T - 10);
}

TEST(EchoCanceller, FullReferenceDropsTwiceTheNewBuffer) {
  hxtest::LogCapture logs;
  ZRMAudioFilterAEC3 aec(kRate);
  ASSERT_EQ(aec.referenceCapacity(), 76800);
  std::vector<int16_t> chunk(960, 7);  // 20 ms
  for (int i = 0; i < 45; ++i) aec.putReferenceAudio(bytesOf(chunk), 1920, 0);  // 900 ms offered
  EXPECT_TRUE(logs.contains("AEC3 reference buffer full:74880, put:1920. pick 3840 first."));
  EXPECT_LT(aec.referenceBytes(), 76800);
  EXPECT_GT(aec.referenceBytes(), 76800 - 4 * 1920);
}

// Capture 150 ms after the reference: "much larger" is logged every time, and
// one time in sixteen (random seam) the reference is emptied.
TEST(EchoCanceller, LateCaptureLogsAndSometimesResets) {
  hxtest::LogCapture logs;
  hxtest::ScopedRandomSeed seed(5);
  ZRMAudioFilterAEC3 aec(kRate);
  const int64_t T = 1'700'000'000'000;
  std::vector<int16_t> ref(960, 10), mic(960, 0);
  int resets = 0;
  for (int i = 0; i < 160; ++i) {
    aec.putReferenceAudio(bytesOf(ref), 1920, 0);
    aec.putReferenceAudio(bytesOf(ref), 1920, 0);
    if (aec.getReferenceTimestamp() == 0) aec.putReferenceAudio(bytesOf(ref), 1920, T);
    const int64_t refTs = aec.getReferenceTimestamp();
    aec.filterAudio(bytesOf(mic), 1920, 0, refTs + 150);
    if (aec.getReferenceTimestamp() == 0) ++resets;
  }
  EXPECT_EQ(logs.count("AEC: input time is much larger (150 ms) than ref time."), 160u);
  EXPECT_GT(resets, 2);
  EXPECT_LT(resets, 30);
}

TEST(EchoCanceller, AgcSwitchWhileFramesFlow) {
  ZRMDispatch::sharedInst.init(2);
  hxtest::LogCapture logs;
  auto aec = std::make_shared<ZRMAudioFilterAEC3>(kRate);
  std::atomic<bool> stop{false};
  std::atomic<int> frames{0};
  std::thread capture([&] {
    auto mic = audiotest::speechLike(kRate, 960, 9);
    std::vector<int16_t> ref(960, 50);
    while (!stop) {
      aec->putReferenceAudio(bytesOf(ref), 1920, 0);
      auto copy = mic;
      aec->filterAudio(bytesOf(copy), 1920, 0, 0);
      ++frames;
    }
  });
  for (int i = 0; i < 20; ++i) {
    const int before = frames;
    aec->enableAgc(i % 2 == 0);
    ASSERT_TRUE(hxtest::waitUntil([&] { return frames > before + 2; }, 20000));
  }
  stop = true;
  capture.join();
  EXPECT_EQ(logs.count("enable agc2"), 10u);
  EXPECT_EQ(logs.count("disable agc2"), 10u);
  aec->setFixGain(2.0f);
  EXPECT_TRUE(logs.contains("set agc fix gain to 2.000000"));
}

}  // namespace
