#include "zrmkit/audio/ZRMAudioSessionOut.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "audio_signals.h"
#include "support/log_capture.h"

namespace {

constexpr int64_t kNow = 1'700'000'000'000;

// Filter that records its calls (into a shared trace) and may overwrite the
// frame with a constant.
class RecordingFilter : public ZRMAudioFilterProtocol {
 public:
  RecordingFilter(std::string name, ZRMAudioFilterType type, std::vector<std::string>* trace, bool skipMuted = false)
      : ZRMAudioFilterProtocol(48000, skipMuted), name(std::move(name)), type(type), trace(trace) {}
  ZRMAudioFilterType filterType() override { return type; }
  void filterAudio(char* pcm, int bytes, int) override {
    trace->push_back(name);
    if (fill) {
      auto* s = reinterpret_cast<int16_t*>(pcm);
      for (int i = 0; i < bytes / 2; ++i) s[i] = *fill;
    }
  }
  void filterAudio(char* pcm, int bytes, int flags, int64_t ts) override {
    timestamps.push_back(ts);
    filterAudio(pcm, bytes, flags);
  }
  float voiceProbability() override { return probability; }

  std::string name;
  ZRMAudioFilterType type;
  std::vector<std::string>* trace;
  std::vector<int64_t> timestamps;
  std::optional<int16_t> fill;
  float probability = 1.0f;
};

struct Sent {
  size_t bytes;
  short seqid;
  int volume;
};

class RecordingDelegate : public ZRMAudioSessionOutDelegate {
 public:
  int outputAudioData(shared_const_buffer payload, std::shared_ptr<ZRMAudioFrameContext> ctx, short seqid) override {
    sent.push_back({payload.size(), seqid, ctx->getvolume()});
    return 1;
  }
  void reportAudioVolumeOfSelf(int level) override { levels.push_back(level); }
  std::vector<Sent> sent;
  std::vector<int> levels;
};

class RecordingTap : public ZRMAudioRecorderDelegate {
 public:
  void onRecordedAudio(const shared_const_buffer& pcm) override {
    const auto* s = reinterpret_cast<const int16_t*>(pcm.data());
    frames.emplace_back(s, s + pcm.size() / 2);
  }
  std::vector<std::vector<int16_t>> frames;
};

class SessionOutTest : public ::testing::Test {
 protected:
  void SetUp() override { make(48000, 20); }

  void make(int rate, int ms) {
    out = ZRMAudioSessionOut::init(rate, ms);
    out->setDelegate(delegate);
    out->setRecorderTap(tap);
    out->setClockForTest([this] { return now; });
  }

  // Feeds samples as one capture buffer stamped `ts` (0: the clock's now).
  bool feed(std::vector<int16_t> pcm, int64_t ts = -1, uint8_t duration = ZRMAudioFrameMs20) {
    HXAudioBuffer buf;
    buf.data = pcm.data();
    buf.size = static_cast<int32_t>(pcm.size() * 2);
    buf.timestamp = ts < 0 ? now : ts;
    auto ctx = std::make_shared<ZRMAudioFrameContext>();
    ctx->setFlag(duration);
    const bool ok = out->processNewAudioCaptureData(buf, ctx);
    now += static_cast<int64_t>(pcm.size()) * 1000 / 48000;
    return ok;
  }

  int64_t now = kNow;
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
  std::shared_ptr<RecordingTap> tap = std::make_shared<RecordingTap>();
  std::shared_ptr<ZRMAudioSessionOut> out;
};

bool allZero(const std::vector<int16_t>& v) {
  return std::all_of(v.begin(), v.end(), [](int16_t s) { return s == 0; });
}

TEST_F(SessionOutTest, FirstHalfSecondIsSilence) {
  const auto speech = audiotest::speechLike(48000, 960 * 30);
  for (int f = 0; f < 30; ++f) feed(std::vector<int16_t>(speech.begin() + 960 * f, speech.begin() + 960 * (f + 1)));
  ASSERT_EQ(tap->frames.size(), 30u);
  for (int f = 0; f < 25; ++f) EXPECT_TRUE(allZero(tap->frames[f])) << f;  // up to and including 500 ms
  EXPECT_FALSE(allZero(tap->frames[25]));
  ASSERT_EQ(delegate->sent.size(), 30u);
  EXPECT_EQ(delegate->sent[0].seqid, 1);
  EXPECT_EQ(delegate->sent[29].seqid, 30);
  EXPECT_EQ(out->getSentDurationMs(), 600);
}

TEST_F(SessionOutTest, ShortBufferWaitsForTheNext) {
  feed(std::vector<int16_t>(500, 100));
  EXPECT_TRUE(delegate->sent.empty());
  feed(std::vector<int16_t>(500, 100));
  EXPECT_EQ(delegate->sent.size(), 1u);
  feed(std::vector<int16_t>(960 * 3 - 40, 100));
  EXPECT_EQ(delegate->sent.size(), 4u);
}

TEST_F(SessionOutTest, FrameLengthFollowsTheContext) {
  feed(std::vector<int16_t>(960, 0), -1, ZRMAudioFrameMs10);
  EXPECT_EQ(delegate->sent.size(), 2u);
  feed(std::vector<int16_t>(960, 0), -1, ZRMAudioFrameMs5);
  EXPECT_EQ(delegate->sent.size(), 6u);
  EXPECT_EQ(out->getSentDurationMs(), 40);
}

TEST_F(SessionOutTest, EchoCancellerRunsFirstAndOthersInOrderOfAddition) {
  std::vector<std::string> trace;
  auto ns = std::make_shared<RecordingFilter>("ns", ZRMAudioFilterTypeRnnoise, &trace, true);
  auto other = std::make_shared<RecordingFilter>("other", static_cast<ZRMAudioFilterType>(7), &trace);
  auto aec = std::make_shared<RecordingFilter>("aec", ZRMAudioFilterTypeAEC, &trace);
  out->addFilter(ns);
  out->addFilter(other);
  out->addFilter(aec);
  feed(std::vector<int16_t>(960, 0));
  EXPECT_EQ(trace, (std::vector<std::string>{"aec", "ns", "other"}));
  EXPECT_EQ(out->hasFilter(other), 1);
  auto other2 = std::make_shared<RecordingFilter>("other2", static_cast<ZRMAudioFilterType>(7), &trace);
  EXPECT_TRUE(out->replaceFilter(other, other2));
  EXPECT_FALSE(out->replaceFilter(other, other2));
  out->removeFilter(ns);
  trace.clear();
  feed(std::vector<int16_t>(960, 0));
  EXPECT_EQ(trace, (std::vector<std::string>{"aec", "other2"}));
}

TEST_F(SessionOutTest, MuteSkipsNoiseSuppressionButRunsTheEchoCanceller) {
  std::vector<std::string> trace;
  auto ns = std::make_shared<RecordingFilter>("ns", ZRMAudioFilterTypeRnnoise, &trace, true);
  auto aec = std::make_shared<RecordingFilter>("aec", ZRMAudioFilterTypeAEC, &trace);
  ns->fill = 3000;
  out->addFilter(aec);
  out->addFilter(ns);
  for (int f = 0; f < 40; ++f) feed(std::vector<int16_t>(960, 0));  // past the start-up silence
  ASSERT_GT(out->getSmoothedSpeechProbability(), 0.5f);
  EXPECT_EQ(out->isVadActive(), 1);
  out->setMuted(true);
  trace.clear();
  feed(std::vector<int16_t>(960, 0));
  EXPECT_EQ(trace, std::vector<std::string>{"aec"});
  EXPECT_TRUE(allZero(tap->frames.back()));
  EXPECT_EQ(out->getSmoothedSpeechProbability(), 0.0f);
}

TEST_F(SessionOutTest, VoiceActivityFollowsTheNoiseFiltersProbability) {
  std::vector<std::string> trace;
  auto ns = std::make_shared<RecordingFilter>("ns", ZRMAudioFilterTypeRnnoise, &trace, true);
  out->addFilter(ns);
  for (int f = 0; f < 26; ++f) feed(std::vector<int16_t>(960, 0));
  EXPECT_EQ(out->isVadActive(), 1);  // one frame of probability 1 lifts the smoothed value to 0.5
  ns->probability = 0;
  int frames = 0;
  while (out->isVadActive() == 1 && frames < 1000) {
    feed(std::vector<int16_t>(960, 0));
    ++frames;
  }
  // Decay by 60/61 per 20 ms frame from 0.5 to below 0.1: about 98 frames.
  EXPECT_GT(frames, 90);
  EXPECT_LT(frames, 105);
}

TEST_F(SessionOutTest, LevelIsStampedFromTheFramesMeanAmplitude) {
  std::vector<std::string> trace;
  auto aec = std::make_shared<RecordingFilter>("aec", ZRMAudioFilterTypeAEC, &trace);
  out->addFilter(aec);
  for (int f = 0; f < 25; ++f) feed(std::vector<int16_t>(960, 0));
  for (int16_t a : {9, 1199, 1200, -1200}) {
    feed(std::vector<int16_t>(960, a));
  }
  ASSERT_EQ(delegate->sent.size(), 29u);
  EXPECT_EQ(delegate->sent[25].volume, 0);
  EXPECT_EQ(delegate->sent[26].volume, 14);
  EXPECT_EQ(delegate->sent[27].volume, 15);
  EXPECT_EQ(delegate->sent[28].volume, 15);
  const std::pair<int, int> table[] = {{0, 0}, {9, 0}, {10, 1}, {1199, 14}, {1200, 15}, {5000, 15}};
  for (const auto& [a, level] : table) EXPECT_EQ(ZRMAudioSessionOut::levelOf(a), level) << a;
}

TEST_F(SessionOutTest, SelfVolumeIsReportedEvery200Ms) {
  for (int f = 0; f < 40; ++f) feed(std::vector<int16_t>(960, 500));
  EXPECT_EQ(delegate->levels.size(), 4u);
  out = nullptr;
  make(48000, 10);
  for (int f = 0; f < 40; ++f) feed(std::vector<int16_t>(480, 500), -1, ZRMAudioFrameMs10);
  EXPECT_EQ(delegate->levels.size(), 4u + 2u);
}

struct TsCase {
  const char* name;
  int64_t previous;  // offset of a first buffer from now, or none
  bool hasPrevious;
  int64_t offset;  // of the buffer under test; or an absolute 0
  bool zero;
  int64_t expectOffset;
  bool result;
  const char* logPiece;  // expected line, or nullptr for no warning
};

class SessionOutTimestamps : public SessionOutTest, public ::testing::WithParamInterface<TsCase> {};

TEST_P(SessionOutTimestamps, AreCheckedAndRepaired) {
  const TsCase& c = GetParam();
  std::vector<std::string> trace;
  auto aec = std::make_shared<RecordingFilter>("aec", ZRMAudioFilterTypeAEC, &trace);
  out->addFilter(aec);
  if (c.hasPrevious) {
    feed(std::vector<int16_t>(960, 0), now + c.previous);
  }
  hxtest::LogCapture logs;
  const int64_t at = now;
  EXPECT_EQ(feed(std::vector<int16_t>(960, 0), c.zero ? 0 : at + c.offset), c.result);
  ASSERT_FALSE(aec->timestamps.empty());
  EXPECT_EQ(aec->timestamps.back() - at, c.expectOffset);
  if (c.logPiece) {
    EXPECT_TRUE(logs.contains(c.logPiece));
  } else {
    EXPECT_FALSE(logs.contains("AEC:"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SessionOutTimestamps,
    ::testing::Values(
        TsCase{"Future60", 0, false, 60, false, 40, true, "input audio timestamp > curr timestamp +40 (60ms)"},
        TsCase{"Future30", 0, false, 30, false, 30, true, "input audio timestamp > curr timestamp +20 (30ms)"},
        TsCase{"ZeroAfterEarlierBuffers", 0, true, 0, true, 0, true, nullptr},
        TsCase{"ZeroFirst", 0, false, 0, true, 0, true, nullptr},
        TsCase{"FarPastWithoutPrevious", 0, false, -1000, false, -1000, false, "curr timestamp - 800 (1000ms)"},
        TsCase{"ContinuesThePrevious", 0, true, 0, false, 0, true, nullptr},
        TsCase{"JumpBackContinuesFromThePrevious", 0, true, -300, false, 0, true, "wrong timestamp due to last"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionOutTest, SequenceIdWrapsThroughZero) {
  make(16000, 5);
  out->setMuted(true);  // zeros encode fast
  std::vector<short> ids;
  const int frames = 65537;
  std::vector<int16_t> block(80 * 1024, 0);
  int fed = 0;
  while (fed < frames) {
    const int n = std::min(1024, frames - fed);
    block.resize(static_cast<size_t>(80 * n));
    feed(block, -1, ZRMAudioFrameMs5);
    fed += n;
  }
  ASSERT_EQ(delegate->sent.size(), static_cast<size_t>(frames));
  EXPECT_EQ(static_cast<uint16_t>(delegate->sent[65534].seqid), 65535);
  EXPECT_EQ(delegate->sent[65535].seqid, 0);
  EXPECT_EQ(delegate->sent[65536].seqid, 1);
  EXPECT_EQ(out->getCurrentSeqid(), 1);
}

TEST_F(SessionOutTest, MusicModeReplacesTheEncoder) {
  out->setAudioQuality(8);
  EXPECT_FALSE(out->isMusicMode());
  out->setMusicMode(true);
  EXPECT_TRUE(out->isMusicMode());
  EXPECT_EQ(out->getAudioQuality(), 3);  // a new wrapper starts at the default
  feed(std::vector<int16_t>(960, 0));
  EXPECT_EQ(delegate->sent.size(), 1u);
  out->setMusicMode(true);
  EXPECT_TRUE(out->isMusicMode());
}

}  // namespace
