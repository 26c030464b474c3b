// Damaged input: the decoder survives it, gives the stream up after repeated
// send failures, and recovers at the next good key frame.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "support/decoder_fixture.h"
#include "support/log_capture.h"
#include "support/video_fixture.h"
#include "support/wait.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

using namespace dectest;

namespace {

struct Frame {
  std::vector<uint8_t> bytes;
  bool key;
};
using Damage = std::function<std::vector<Frame>(const std::vector<Packet>&, std::mt19937&)>;

std::vector<Frame> annexB(const std::vector<Packet>& s) {
  std::vector<Frame> out;
  for (const auto& p : s) out.push_back(Frame{p.bytes, p.key});
  return out;
}

std::vector<Frame> prefixed(const std::vector<Packet>& s) {
  std::vector<Frame> out;
  for (const auto& p : s) out.push_back(Frame{toLengthPrefixed(p.bytes), p.key});
  return out;
}

struct DamageCase {
  const char* name;
  Damage damage;
};

const DamageCase kDamage[] = {
    {"bit flips in P-frames",
     [](const std::vector<Packet>& s, std::mt19937& rng) {
       auto f = annexB(s);
       for (auto& x : f) {
         if (x.key || x.bytes.size() < 8) continue;
         for (int i = 0; i < 8; ++i) x.bytes[5 + rng() % (x.bytes.size() - 5)] ^= uint8_t(1u << (rng() % 8));
       }
       return f;
     }},
    {"bit flips in the key frame",
     [](const std::vector<Packet>& s, std::mt19937& rng) {
       auto f = annexB(s);
       for (int i = 0; i < 16; ++i) f[0].bytes[4 + rng() % (f[0].bytes.size() - 4)] ^= uint8_t(1u << (rng() % 8));
       return f;
     }},
    {"truncated frames",
     [](const std::vector<Packet>& s, std::mt19937&) {
       auto f = annexB(s);
       for (auto& x : f) x.bytes.resize(x.bytes.size() / 2);
       return f;
     }},
    {"garbage marked as key frames",
     [](const std::vector<Packet>& s, std::mt19937& rng) {
       std::vector<Frame> f;
       for (size_t i = 0; i < s.size(); ++i) {
         std::vector<uint8_t> g(64 + rng() % 512);
         for (auto& b : g) b = uint8_t(rng());
         f.push_back(Frame{g, i % 2 == 0});
       }
       return f;
     }},
    {"tiny frames",
     [](const std::vector<Packet>& s, std::mt19937&) {
       auto f = annexB(s);
       f.push_back(Frame{{}, false});
       f.push_back(Frame{{0}, false});
       f.push_back(Frame{{0, 0, 1}, true});
       f.push_back(Frame{{0, 0, 0, 1}, true});
       f.push_back(Frame{{0, 0, 0, 5, 0x65}, false});
       return f;
     }},
    {"huge length fields",
     [](const std::vector<Packet>& s, std::mt19937&) {
       auto f = prefixed(s);
       for (auto& x : f) {
         // The last unit claims far more bytes than the frame has.
         auto units = hxtest::splitAnnexB(s[&x - &f[0]].bytes);
         size_t pos = 0;
         for (size_t u = 0; u + 1 < units.size(); ++u) pos += 4 + units[u].size;
         x.bytes[pos] = 0xff, x.bytes[pos + 1] = 0xff, x.bytes[pos + 2] = 0xff, x.bytes[pos + 3] = 0xf0;
       }
       return f;
     }},
    {"length-prefixed frames cut inside a unit",
     [](const std::vector<Packet>& s, std::mt19937&) {
       auto f = prefixed(s);
       for (auto& x : f) x.bytes.resize(x.bytes.size() - 3);
       return f;
     }},
};

}  // namespace

class CorruptionTest : public ::testing::TestWithParam<const char*> {
 protected:
  decode_thread_pool pool{4};
};

// Every kind of damage, then a clean stream: nothing crashes (ASan watches)
// and the clean stream's pictures come out right.
TEST_P(CorruptionTest, SurvivesDamageAndRecoversAtTheNextKeyFrame) {
  ScopedForcedFormats forced({AV_PIX_FMT_YUV420P});
  StreamSpec spec;
  spec.encoder = GetParam();
  spec.frames = 6;
  spec.slices = 2;
  auto clean = encodeStream(spec);
  if (clean.empty()) GTEST_SKIP() << spec.encoder << " missing";
  std::mt19937 rng(1234);
  for (const auto& c : kDamage) {
    SCOPED_TRACE(c.name);
    auto d = std::make_shared<RecordingDelegate>();
    auto dec = makeDecoder(&pool, d);
    for (int round = 0; round < 2; ++round) {
      for (const auto& f : c.damage(clean, rng)) dec->decode(shared_const_buffer(f.bytes), frameContext(f.key));
    }
    ASSERT_TRUE(waitIdle(*dec));
    const size_t before = d->pictureCount();
    feed(*dec, clean);
    ASSERT_TRUE(waitIdle(*dec));
    auto pics = d->pictures();
    ASSERT_EQ(pics.size(), before + clean.size());
    const auto& last = pics.back();
    ASSERT_EQ(last.bytes.size(), size_t(spec.width) * spec.height * 3 / 2);
    auto src = hxtest::makePatternBytes(spec.width, spec.height, AV_PIX_FMT_YUV420P, spec.frames - 1);
    EXPECT_GT(psnr(src.data(), last.bytes.data(), last.bytes.size()), 35.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, CorruptionTest, ::testing::Values("libx264", "libx265"),
                         [](const auto& info) { return std::string(info.param); });

// Frames the decoder refuses outright: more than five of them give the
// stream up once (the sender is asked for a key frame); frames after that
// wait for the key frame, which decodes again.
TEST(CorruptionGiveUp, MoreThanFiveSendFailuresAskForAKeyFrame) {
  decode_thread_pool pool{2};
  StreamSpec spec;
  spec.frames = 3;
  auto clean = encodeStream(spec);
  ASSERT_FALSE(clean.empty());
  const std::vector<std::vector<uint8_t>> refused = {
      {0, 0, 0, 1, 0x41, 0xC1, 0x08, 0x80, 0, 0, 0x11},  // slice of a missing PPS
      {0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF},               // forbidden bit set
      {0x12, 0x34, 0x56},                                 // no start code at all
  };
  for (const auto& bad : refused) {
    struct Step {
      int badFrames;
      int needIFrame;
    };
    for (const Step step : {Step{5, 0}, Step{6, 1}, Step{12, 1}}) {
      SCOPED_TRACE(step.badFrames);
      auto d = std::make_shared<RecordingDelegate>();
      hxtest::LogCapture log;
      auto dec = makeDecoder(&pool, d);
      feed(*dec, clean);
      for (int i = 0; i < step.badFrames; ++i) dec->decode(shared_const_buffer(bad), frameContext(false));
      ASSERT_TRUE(waitIdle(*dec));
      EXPECT_EQ(d->needIFrameCount(), step.needIFrame);
      EXPECT_EQ(log.count("Error submitting the video packet"), size_t(std::min(step.badFrames, 6)));
      EXPECT_EQ(log.contains("too many decode failure, invalid decoder. 7"), step.needIFrame == 1);
      feed(*dec, clean);
      ASSERT_TRUE(waitIdle(*dec));
      EXPECT_EQ(d->pictureCount(), 2 * clean.size());
    }
  }
}
