#include <gtest/gtest.h>

#include <vector>

#include "support/log_capture.h"
#include "zrmkit/video/ZRMVideoFrameContext.h"

namespace {

TEST(FrameContext, WireFormIsSixBigEndianBytes) {
  ZRMVideoFrameContext c;
  c.flags = 0x0019;
  c.audioSeqStamp = 0x1234;
  c.msStamp = 0xBEEF;
  c.captureTimeMs = 99;
  c.localSource = 1;
  const shared_const_buffer d = c.toData();
  EXPECT_EQ(std::vector<uint8_t>(d.begin(), d.end()), (std::vector<uint8_t>{0x00, 0x19, 0x12, 0x34, 0xBE, 0xEF}));
  const auto back = ZRMVideoFrameContext::initWithData(d);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->flags, 0x0019);
  EXPECT_EQ(back->audioSeqStamp, 0x1234);
  EXPECT_EQ(back->msStamp, 0xBEEF);
  EXPECT_EQ(back->captureTimeMs, 0);
  EXPECT_EQ(back->localSource, 0);
  EXPECT_EQ(back->isIFrame(), 1);
}

TEST(FrameContext, WrongLengthIsRefusedWithABoundedDump) {
  for (size_t n : {0u, 5u, 7u}) {
    hxtest::LogCapture logs;
    EXPECT_FALSE(ZRMVideoFrameContext::initWithData(shared_const_buffer(std::vector<uint8_t>(n, 0xab))));
    EXPECT_TRUE(logs.contains("video context data size " + std::to_string(n) + " is not correct"));
  }
  hxtest::LogCapture logs;
  EXPECT_FALSE(ZRMVideoFrameContext::initWithData(shared_const_buffer(std::vector<uint8_t>(10000, 0xab))));
  // Long lines arrive as several records; together they hold 6144 bytes.
  std::string all;
  for (const auto& r : logs.records()) all += r.text;
  size_t pairs = 0;
  for (size_t p = all.find("ab"); p != std::string::npos; p = all.find("ab", p + 2)) ++pairs;
  EXPECT_EQ(pairs, 6144u);
}

struct FlagCase {
  std::vector<uint16_t> set;
  int device, camera, iframe;
};

class SetFlag : public ::testing::TestWithParam<FlagCase> {};

TEST_P(SetFlag, OrientationGroupsReplaceTheirOldValue) {
  const auto c = GetParam();
  ZRMVideoFrameContext ctx;
  for (uint16_t v : c.set) ctx.setFlag(v);
  EXPECT_EQ(ctx.deviceOrientation(), c.device);
  EXPECT_EQ(ctx.cameraOrientation(), c.camera);
  EXPECT_EQ(ctx.isIFrame(), c.iframe);
}

INSTANTIATE_TEST_SUITE_P(Flags, SetFlag,
                         ::testing::Values(FlagCase{{16, 8}, 8, 0, 0}, FlagCase{{32, 64}, 0, 64, 0},
                                           FlagCase{{24, 96, 1}, 24, 96, 1}, FlagCase{{1, 24, 32, 128, 0}, 0, 32, 1}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST(FrameContext, SetFlagZeroKeepsOtherBitsAndClearsHighByte) {
  ZRMVideoFrameContext c;
  c.flags = 0xff00 | 0x80 | 0x60 | 0x18 | 0x7;
  c.setFlag(0);
  EXPECT_EQ(c.flags, 0x80 | 0x60 | 0x7);
}

}  // namespace
