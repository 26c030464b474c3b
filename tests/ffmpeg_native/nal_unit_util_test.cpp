#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

#include "ffmpeg_native/NALUnitUtil.h"
#include "support/decoder_fixture.h"
#include "support/log_capture.h"
#include "support/video_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes lenPrefix(uint32_t n) {
  return {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
          static_cast<uint8_t>(n)};
}

Bytes prefixed(const Bytes& unit) { return cat({lenPrefix(static_cast<uint32_t>(unit.size())), unit}); }

const Bytes kSC4 = {0, 0, 0, 1};
const Bytes kSC3 = {0, 0, 1};
// Small hand-made units: only the header byte matters to the walk.
const Bytes kSps264 = {0x67, 0x42, 0xc0, 0x1e, 0x8c};
const Bytes kPps264 = {0x68, 0xce, 0x3c, 0x80};
const Bytes kIdr264 = {0x65, 0x88, 0x84, 0x00, 0x33};
const Bytes kSei264 = {0x06, 0x05, 0x01, 0x80};
const Bytes kAud264 = {0x09, 0xf0};
const Bytes kVps265 = {0x40, 0x01, 0x0c, 0x01};
const Bytes kSps265 = {0x42, 0x01, 0x01, 0x01, 0x60};
const Bytes kPps265 = {0x44, 0x01, 0xc1, 0x72};
const Bytes kIdr265 = {0x26, 0x01, 0xaf, 0x06};
const Bytes kAud265 = {0x46, 0x01, 0x50};

Bytes bytesOf(const shared_const_buffer& b) { return Bytes(b.begin(), b.end()); }

// ---------------------------------------------------------------------------
// Key frames made by the real encoders

struct RealCodec {
  const char* encoder;
  bool isH264;
};

class RealKeyFrame : public ::testing::TestWithParam<RealCodec> {};

TEST_P(RealKeyFrame, LengthPrefixedFrameSplitsIntoParameterSetsAndGetsStartCodes) {
  const RealCodec c = GetParam();
  const Bytes annexB = hxtest::encodeKeyFrame(c.encoder, 320, 240);
  ASSERT_FALSE(annexB.empty()) << c.encoder;
  const auto units = hxtest::splitAnnexB(annexB);
  const Bytes ios = hxtest::annexBToLengthPrefixed(annexB);

  // Expected parameter sets and csd0 straight from the encoder's own units.
  Bytes vps, sps, pps, csd0;
  size_t setsEnd = 0;  // units up to and including the last parameter set
  for (size_t i = 0; i < units.size(); ++i) {
    const uint8_t h = annexB[units[i].offset];
    const int t = c.isH264 ? (h & 0x1f) : ((h >> 1) & 0x3f);
    Bytes* slot = nullptr;
    if (c.isH264 ? t == 7 : t == 33) slot = &sps;
    if (c.isH264 ? t == 8 : t == 34) slot = &pps;
    if (!c.isH264 && t == 32) slot = &vps;
    if (slot == nullptr) continue;
    slot->assign(annexB.begin() + static_cast<long>(units[i].offset),
                 annexB.begin() + static_cast<long>(units[i].offset + units[i].size));
    setsEnd = i + 1;
  }
  for (size_t i = 0; i < setsEnd; ++i) {
    csd0.insert(csd0.end(), kSC4.begin(), kSC4.end());
    csd0.insert(csd0.end(), annexB.begin() + static_cast<long>(units[i].offset),
                annexB.begin() + static_cast<long>(units[i].offset + units[i].size));
  }
  ASSERT_FALSE(sps.empty());
  ASSERT_FALSE(pps.empty());

  shared_const_buffer frame{Bytes(ios)};
  const NALUnitSplitInfo r = NALUnitUtil::splitInfoFromIFrame(frame);
  EXPECT_EQ(r.isH264, c.isH264);
  EXPECT_TRUE(r.isIOS);
  EXPECT_EQ(bytesOf(r.sps), sps);
  EXPECT_EQ(bytesOf(r.pps), pps);
  EXPECT_EQ(bytesOf(r.vps), vps);
  EXPECT_EQ(bytesOf(r.csd0), csd0);
  EXPECT_TRUE(r.frame.empty());

  // The walked prefixes are start codes now; the picture units keep theirs.
  const Bytes after = bytesOf(frame);
  EXPECT_EQ(Bytes(after.begin(), after.begin() + static_cast<long>(csd0.size())), csd0);
  EXPECT_EQ(Bytes(after.begin() + static_cast<long>(csd0.size()), after.end()),
            Bytes(ios.begin() + static_cast<long>(csd0.size()), ios.end()));

  // The csd0 of the length-prefixed frame equals that of the encoder's own
  // start-code frame: the decoder compares them byte for byte to spot a
  // format change, whichever form the sender used.
  const NALUnitSplitInfo fromStartCodes = NALUnitUtil::splitInfoFromIFrame(shared_const_buffer(annexB));
  EXPECT_FALSE(fromStartCodes.isIOS);
  EXPECT_EQ(fromStartCodes.csd0, r.csd0);
  EXPECT_EQ(fromStartCodes.sps, r.sps);
  EXPECT_EQ(fromStartCodes.pps, r.pps);
}

TEST_P(RealKeyFrame, StartCodeFrameIsReadWithoutChangingIt) {
  const RealCodec c = GetParam();
  const Bytes annexB = hxtest::encodeKeyFrame(c.encoder, 320, 240);
  ASSERT_FALSE(annexB.empty());
  shared_const_buffer frame{Bytes(annexB)};
  const NALUnitSplitInfo a = NALUnitUtil::getFromAndroidCSD0(frame);
  const NALUnitSplitInfo b = NALUnitUtil::splitInfoFromIFrame(frame);
  EXPECT_EQ(bytesOf(frame), annexB);
  EXPECT_EQ(a.isH264, c.isH264);
  EXPECT_FALSE(a.sps.empty());
  EXPECT_FALSE(a.pps.empty());
  EXPECT_EQ(a.vps.empty(), c.isH264);
  EXPECT_EQ(a.csd0, b.csd0);
  EXPECT_EQ(NALUnitUtil::splitInfoFromIFrame(frame).csd0, b.csd0);  // twice: same csd0
  // csd0 is a prefix of the frame that ends with the last parameter set.
  ASSERT_LE(a.csd0.size(), annexB.size());
  EXPECT_EQ(bytesOf(a.csd0), Bytes(annexB.begin(), annexB.begin() + static_cast<long>(a.csd0.size())));
  const Bytes tail = Bytes(a.csd0.end() - a.pps.size(), a.csd0.end());
  EXPECT_EQ(tail, bytesOf(a.pps));
}

INSTANTIATE_TEST_SUITE_P(Encoders, RealKeyFrame,
                         ::testing::Values(RealCodec{"libx264", true}, RealCodec{"libx265", false}),
                         [](const auto& info) { return std::string(info.param.encoder); });

// ---------------------------------------------------------------------------
// Key frames of the FFmpeg-made streams in tests/data, in every form a sender
// may use. Start-code frames are read as they are; a length-prefixed frame
// gets start codes only when its whole chain of lengths checks out.

struct FormCase {
  dectest::FrameForm form;
  bool isIOS;
  bool rewritten;  // the walked prefixes became start codes
};

TEST(NalSplitForms, KeyFrameIsRewrittenOnlyWhenItsLengthChainChecksOut) {
  using dectest::FrameForm;
  const FormCase forms[] = {
      {FrameForm::kStartCode4, false, false},
      {FrameForm::kStartCode3, false, false},
      {FrameForm::kLengthPrefixed, true, true},
      {FrameForm::kOverrunByOne, true, false},
  };
  for (const bool h265 : {false, true}) {
    const auto packets = dectest::parseStreamFile(h265 ? "video/testsrc_h265.265" : "video/testsrc_h264.264", h265);
    ASSERT_FALSE(packets.empty());
    ASSERT_TRUE(packets[0].key);
    // Reference: the parameter sets as the 4-byte start-code form gives them.
    const auto ref = NALUnitUtil::splitInfoFromIFrame(
        shared_const_buffer(dectest::reform(packets[0].bytes, FrameForm::kStartCode4)));
    ASSERT_FALSE(ref.sps.empty());
    ASSERT_FALSE(ref.pps.empty());
    ASSERT_EQ(ref.vps.empty(), !h265);
    for (const FormCase& c : forms) {
      SCOPED_TRACE(testing::Message() << (h265 ? "H.265" : "H.264") << " form " << static_cast<int>(c.form));
      const Bytes in = dectest::reform(packets[0].bytes, c.form);
      shared_const_buffer frame{Bytes(in)};
      const auto r = NALUnitUtil::splitInfoFromIFrame(frame);
      EXPECT_EQ(r.isH264, !h265);
      EXPECT_EQ(r.isIOS, c.isIOS);
      EXPECT_EQ(r.sps, ref.sps);
      EXPECT_EQ(r.pps, ref.pps);
      EXPECT_EQ(r.vps, ref.vps);
      const Bytes after = bytesOf(frame);
      if (!c.rewritten) {
        EXPECT_EQ(after, in);
        continue;
      }
      // The parameter sets now carry start codes; csd0 is that head.
      ASSERT_LE(r.csd0.size(), after.size());
      EXPECT_EQ(Bytes(after.begin(), after.begin() + static_cast<long>(r.csd0.size())), bytesOf(r.csd0));
      EXPECT_EQ(Bytes(after.begin(), after.begin() + 4), kSC4);
    }
  }
}

TEST(NalSplit, LengthChainIsCheckedBeforeAnyRewrite) {
  struct Case {
    const char* name;
    Bytes frame;
  };
  const Case cases[] = {
      {"last length one byte too long", cat({prefixed(kSps264), prefixed(kPps264), lenPrefix(6), kIdr264})},
      {"last length one byte too short", cat({prefixed(kSps264), prefixed(kPps264), lenPrefix(4), kIdr264})},
      {"stray byte after the last unit", cat({prefixed(kSps264), prefixed(kPps264), prefixed(kIdr264), Bytes{0}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hxtest::LogCapture logs;
    shared_const_buffer frame{Bytes(c.frame)};
    const auto r = NALUnitUtil::splitInfoFromIFrame(frame);
    EXPECT_EQ(bytesOf(frame), c.frame);
    EXPECT_TRUE(logs.contains("frame left unchanged"));
    // The parameter sets are still read, and csd0 is in start-code form.
    EXPECT_EQ(bytesOf(r.sps), kSps264);
    EXPECT_EQ(bytesOf(r.pps), kPps264);
    EXPECT_EQ(bytesOf(r.csd0), cat({kSC4, kSps264, kSC4, kPps264}));
    EXPECT_TRUE(NALUnitUtil::lengthPrefixChain(frame.data(), frame.size()).empty());
  }
}

TEST(NalSplit, ThreeByteStartCodeWhoseBytesReadAsAFittingLength) {
  // 00 00 01 67 reads as a length of 0x167; make the frame long enough for
  // that length to fit, so that only the chain check tells the forms apart.
  Bytes sps = kSps264;
  sps.resize(0x167 + 40, 0x5a);
  const Bytes in = cat({kSC3, sps, kSC3, kPps264, kSC3, kIdr264});
  shared_const_buffer frame{Bytes(in)};
  const auto r = NALUnitUtil::splitInfoFromIFrame(frame);
  EXPECT_EQ(bytesOf(frame), in);
  EXPECT_TRUE(r.isH264);
  EXPECT_FALSE(r.isIOS);
  EXPECT_EQ(bytesOf(r.sps), sps);
  EXPECT_EQ(bytesOf(r.pps), kPps264);
}

TEST(NalSplit, LengthPrefixedFrameWhoseFirstLengthLooksLikeAStartCode) {
  // A first unit of 256..511 bytes has a length of 00 00 01 xx; its chain
  // checks out, so it is still read as length-prefixed.
  Bytes sei = kSei264;
  sei.resize(0x120, 0x11);
  const Bytes in = cat({prefixed(sei), prefixed(kSps264), prefixed(kPps264), prefixed(kIdr264)});
  ASSERT_EQ(Bytes(in.begin(), in.begin() + 3), kSC3);
  shared_const_buffer frame{Bytes(in)};
  const auto r = NALUnitUtil::splitInfoFromIFrame(frame);
  EXPECT_TRUE(r.isIOS);
  EXPECT_TRUE(r.isH264);
  EXPECT_EQ(bytesOf(r.sps), kSps264);
  EXPECT_EQ(bytesOf(r.pps), kPps264);
  EXPECT_EQ(bytesOf(frame), cat({kSC4, sei, kSC4, kSps264, kSC4, kPps264, prefixed(kIdr264)}));
}

// ---------------------------------------------------------------------------
// Hand-made frames

TEST(NalSplit, IosH264FrameStopsAtThePicture) {
  shared_const_buffer frame{cat({prefixed(kSps264), prefixed(kPps264), prefixed(kIdr264)})};
  const auto r = NALUnitUtil::splitInfoFromIFrame(frame);
  EXPECT_TRUE(r.isH264);
  EXPECT_TRUE(r.isIOS);
  EXPECT_EQ(bytesOf(r.sps), kSps264);
  EXPECT_EQ(bytesOf(r.pps), kPps264);
  EXPECT_EQ(bytesOf(r.csd0), cat({kSC4, kSps264, kSC4, kPps264}));
  // The IDR's prefix was not walked (the sets were complete before it).
  EXPECT_EQ(bytesOf(frame), cat({kSC4, kSps264, kSC4, kPps264, prefixed(kIdr264)}));
}

TEST(NalSplit, IosH264SeiAndAudAreSkipped) {
  shared_const_buffer frame{cat({prefixed(kAud264), prefixed(kSei264), prefixed(kSps264), prefixed(kPps264)})};
  const auto r = NALUnitUtil::splitInfoFromIFrame(frame);
  EXPECT_TRUE(r.isH264);
  EXPECT_EQ(bytesOf(r.sps), kSps264);
  EXPECT_EQ(bytesOf(r.pps), kPps264);
  EXPECT_EQ(bytesOf(r.csd0), cat({kSC4, kAud264, kSC4, kSei264, kSC4, kSps264, kSC4, kPps264}));
}

TEST(NalSplit, IosH265FrameKeepsAllThreeSets) {
  shared_const_buffer frame{cat({prefixed(kVps265), prefixed(kSps265), prefixed(kPps265), prefixed(kIdr265)})};
  const auto r = NALUnitUtil::splitInfoFromIFrame(frame);
  EXPECT_FALSE(r.isH264);
  EXPECT_TRUE(r.isIOS);
  EXPECT_EQ(bytesOf(r.vps), kVps265);
  EXPECT_EQ(bytesOf(r.sps), kSps265);
  EXPECT_EQ(bytesOf(r.pps), kPps265);
  EXPECT_EQ(bytesOf(r.csd0), cat({kSC4, kVps265, kSC4, kSps265, kSC4, kPps265}));
}

// The unit at the head decides the codec, in both forms: H.265's access unit
// delimiter (46 01) is no H.264 SEI (an H.264 SEI or delimiter has
// nal_ref_idc 0), and an H.264 SPS with nal_ref_idc 2 (47) is no H.265
// delimiter (its layer bit is set).
TEST(NalSplit, HeadUnitDecidesTheCodec) {
  const Bytes kSps264Ref2 = {0x47, 0x64, 0x00, 0x1f, 0xac};
  const Bytes kPps264Ref2 = {0x48, 0xee, 0x3c, 0xb0};
  const Bytes kIdrRadl265 = {0x26, 0x01, 0xaf, 0x06};
  struct Case {
    const char* name;
    std::vector<Bytes> units;
    bool isH264;
    Bytes vps, sps, pps;
  };
  const Case cases[] = {
      {"H.265 delimiter first", {kAud265, kVps265, kSps265, kPps265, kIdr265}, false, kVps265, kSps265, kPps265},
      {"H.265 without delimiter", {kVps265, kSps265, kPps265, kIdr265}, false, kVps265, kSps265, kPps265},
      {"H.264 delimiter first", {kAud264, kSps264, kPps264, kIdr264}, true, {}, kSps264, kPps264},
      {"H.264 SEI first", {kSei264, kSps264, kPps264, kIdr264}, true, {}, kSps264, kPps264},
      {"H.264 sets with nal_ref_idc 2", {kSps264Ref2, kPps264Ref2, kIdr264}, true, {}, kSps264Ref2, kPps264Ref2},
      {"H.265 picture without sets", {kIdrRadl265}, false, {}, {}, {}},
  };
  for (const Case& c : cases) {
    Bytes ios, annexB;
    for (const Bytes& u : c.units) {
      ios = cat({ios, prefixed(u)});
      annexB = cat({annexB, kSC4, u});
    }
    for (const bool lengthPrefixed : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.name << (lengthPrefixed ? ", length prefixes" : ", start codes"));
      hxtest::LogCapture logs;
      shared_const_buffer frame{lengthPrefixed ? ios : annexB};
      const auto r = NALUnitUtil::splitInfoFromIFrame(frame);
      EXPECT_EQ(r.isH264, c.isH264);
      EXPECT_EQ(bytesOf(r.vps), c.vps);
      EXPECT_EQ(bytesOf(r.sps), c.sps);
      EXPECT_EQ(bytesOf(r.pps), c.pps);
      EXPECT_EQ(logs.contains("sps missing in csd0"), c.sps.empty() && lengthPrefixed);
    }
  }
}

// Whether a key frame brings new parameter sets is decided on the sets
// themselves: neither the start codes' length, nor a delimiter or a trailing
// zero byte, nor the length-prefixed form count.
TEST(NalSplit, ParameterSetsCompareByPayload) {
  const Bytes h265 = cat({kSC4, kVps265, kSC4, kSps265, kSC4, kPps265, kSC4, kIdr265});
  Bytes otherSps = kSps265;
  otherSps.back() ^= 1;
  struct Case {
    const char* name;
    Bytes frame;
    bool same;
  };
  const Case cases[] = {
      {"identical", h265, true},
      {"3-byte start codes", cat({kSC3, kVps265, kSC3, kSps265, kSC3, kPps265, kSC3, kIdr265}), true},
      {"delimiter first", cat({kSC3, kAud265, kSC4, kVps265, kSC4, kSps265, kSC4, kPps265, kSC4, kIdr265}), true},
      {"trailing zero byte", cat({kSC4, kVps265, kSC4, kSps265, Bytes{0}, kSC4, kPps265, kSC4, kIdr265}), true},
      {"length prefixes",
       cat({prefixed(kVps265), prefixed(kSps265), prefixed(kPps265), prefixed(kIdr265)}), true},
      {"one SPS byte differs", cat({kSC4, kVps265, kSC4, otherSps, kSC4, kPps265, kSC4, kIdr265}), false},
      {"PPS missing", cat({kSC4, kVps265, kSC4, kSps265, kSC4, kIdr265}), false},
      {"H.264", cat({kSC4, kSps264, kSC4, kPps264, kSC4, kIdr264}), false},
  };
  const auto base = NALUnitUtil::splitInfoFromIFrame(shared_const_buffer(h265));
  for (const Case& c : cases) {
    const auto r = NALUnitUtil::splitInfoFromIFrame(shared_const_buffer(c.frame));
    EXPECT_EQ(NALUnitUtil::sameParameterSets(base, r), c.same) << c.name;
    EXPECT_EQ(NALUnitUtil::sameParameterSets(r, base), c.same) << c.name;
  }
}

TEST(NalSplit, StartCodeBlobStartingWithAudLeavesTheDelimiterOutOfCsd0) {
  const Bytes blob = cat({kSC4, kAud264, kSC4, kSps264, kSC3, kPps264, kSC3, kIdr264});
  const auto r = NALUnitUtil::getFromAndroidCSD0(shared_const_buffer(blob));
  EXPECT_TRUE(r.isH264);
  EXPECT_FALSE(r.isIOS);
  EXPECT_EQ(bytesOf(r.sps), kSps264);
  EXPECT_EQ(bytesOf(r.pps), kPps264);
  EXPECT_EQ(bytesOf(r.csd0), cat({kSC4, kSps264, kSC3, kPps264}));
}

TEST(NalSplit, TrailingStartCodeIsNotPartOfTheLastUnit) {
  const Bytes blob = cat({kSC4, kVps265, kSC4, kSps265, kSC4, kPps265, kSC3});
  const auto r = NALUnitUtil::getFromAndroidCSD0(shared_const_buffer(blob));
  EXPECT_EQ(bytesOf(r.pps), kPps265);
  EXPECT_EQ(bytesOf(r.csd0), cat({kSC4, kVps265, kSC4, kSps265, kSC4, kPps265}));
}

TEST(NalSplit, InputWithoutStartCodeGivesAnEmptyResult) {
  hxtest::LogCapture logs;
  const auto r = NALUnitUtil::getFromAndroidCSD0(shared_const_buffer(Bytes{0x12, 0x00, 0x00, 0x01, 0x67}));
  EXPECT_TRUE(r.csd0.empty());
  EXPECT_TRUE(r.sps.empty());
  EXPECT_TRUE(logs.contains("buffer isn't a nalu bytes"));
  EXPECT_TRUE(NALUnitUtil::splitInfoFromIFrame(shared_const_buffer()).csd0.empty());
}

// ---------------------------------------------------------------------------
// Damaged peer frames. Every input sits in a buffer of exactly its size so
// that a read past the end is caught by the address sanitizer.

struct Damaged {
  const char* name;
  Bytes frame;
  bool viaCsd0Reader;
  Bytes wantSps, wantPps;
  size_t wantCsd0Size;
};

class DamagedFrame : public ::testing::TestWithParam<Damaged> {};

TEST_P(DamagedFrame, WalkStopsInsideTheBuffer) {
  const Damaged& d = GetParam();
  hxtest::LogCapture logs;
  shared_const_buffer in{Bytes(d.frame)};
  const auto r = d.viaCsd0Reader ? NALUnitUtil::getFromAndroidCSD0(in) : NALUnitUtil::splitInfoFromIFrame(in);
  EXPECT_EQ(bytesOf(r.sps), d.wantSps);
  EXPECT_EQ(bytesOf(r.pps), d.wantPps);
  EXPECT_EQ(r.csd0.size(), d.wantCsd0Size);
  if (d.wantPps.empty() && !d.viaCsd0Reader) { EXPECT_TRUE(logs.contains("pps missing in csd0")); }
}

const Bytes kSpsP = prefixed(kSps264);
INSTANTIATE_TEST_SUITE_P(
    Truncations, DamagedFrame,
    ::testing::Values(
        Damaged{"LengthPastTheEnd", cat({kSpsP, lenPrefix(100), kPps264}), false, kSps264, {}, kSpsP.size()},
        Damaged{"HugeLength", cat({kSpsP, lenPrefix(0xffffffffu), kPps264}), false, kSps264, {}, kSpsP.size()},
        Damaged{"FirstLengthPastTheEnd", cat({lenPrefix(6), kSps264}), false, {}, {}, 0},
        Damaged{"OneTrailingByte", cat({kSpsP, Bytes{0x00}}), false, kSps264, {}, kSpsP.size()},
        Damaged{"TwoTrailingBytes", cat({kSpsP, Bytes{0x00, 0x00}}), false, kSps264, {}, kSpsP.size()},
        Damaged{"ThreeTrailingBytes", cat({kSpsP, Bytes{0x00, 0x00, 0x07}}), false, kSps264, {}, kSpsP.size()},
        Damaged{"ZeroLength", cat({kSpsP, lenPrefix(0), kPps264}), false, kSps264, {}, kSpsP.size()},
        Damaged{"LengthOnlyNoHeader", cat({kSpsP, lenPrefix(1)}), false, kSps264, {}, kSpsP.size()},
        Damaged{"Csd0StartCodeAtTheEnd", cat({kSC4, kSps264, kSC3}), true, kSps264, {}, 4 + kSps264.size()},
        Damaged{"Csd0LoneStartCode", Bytes{0, 0, 1}, true, {}, {}, 0},
        Damaged{"Csd0ShortGarbage", Bytes{0, 0}, true, {}, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NalSplit, TruncatedPrefixLeavesTheWholeFrameUntouched) {
  const Bytes in = cat({kSpsP, lenPrefix(100), kPps264});
  shared_const_buffer frame{Bytes(in)};
  NALUnitUtil::splitInfoFromIFrame(frame);
  EXPECT_EQ(bytesOf(frame), in);
}

}  // namespace
