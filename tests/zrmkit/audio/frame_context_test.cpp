#include "zrmkit/audio/ZRMAudioFrameContext.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/log_capture.h"

namespace {

shared_const_buffer wire(std::vector<uint8_t> b) { return shared_const_buffer(std::move(b)); }

// Byte forms from the wire layout: flags byte (bit 7 extension, bits 5-4
// duration), then a big-endian word whose low 4 bits are the level.
TEST(AudioFrameContext, WireTable) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool ok;
    int ms;  // 5/10/20/40
    int volume;
    int ext;
  } cases[] = {
      {{0x90, 0x00, 0x0A}, true, 10, 10, 1},
      {{0x80, 0x00, 0x0F}, true, 20, 15, 1},
      {{0xB0, 0xFF, 0xF3}, true, 5, 3, 1},  // unused bits of the word ignored
      {{0xA0, 0x00, 0x00}, true, 40, 0, 1},
      {{0x20}, true, 40, -1, 0},
      {{0x10, 0x05}, true, 10, -1, 0},  // trailing byte ignored without extension
      {{0x80, 0x05}, false, 0, 0, 0},
      {{0x80}, false, 0, 0, 0},
      {{0x80, 0x00, 0x00, 0x00}, false, 0, 0, 0},
      {{}, false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto ctx = ZRMAudioFrameContext::initWithData(wire(c.bytes));
    ASSERT_EQ(static_cast<bool>(ctx), c.ok) << c.bytes.size();
    if (!c.ok) continue;
    EXPECT_EQ(ctx->isFrameMs5(), c.ms == 5);
    EXPECT_EQ(ctx->isFrameMs10(), c.ms == 10);
    EXPECT_EQ(ctx->isFrameMs20(), c.ms == 20);
    EXPECT_EQ(ctx->isFrameMs40(), c.ms == 40);
    EXPECT_EQ(ctx->getvolume(), c.volume);
    EXPECT_EQ(ctx->hasExtContext(), c.ext);
  }
}

TEST(AudioFrameContext, RoundTripAndNewContext) {
  auto ctx = ZRMAudioFrameContext::initWithData(wire({0x90, 0x00, 0x0A}));
  ASSERT_TRUE(ctx);
  EXPECT_EQ(ctx->toData(), wire({0x90, 0x00, 0x0A}));
  EXPECT_EQ(ZRMAudioFrameContext().toData(), wire({0x80, 0x00, 0x00}));
}

TEST(AudioFrameContext, BadSizesAreLogged) {
  hxtest::LogCapture logs;
  EXPECT_FALSE(ZRMAudioFrameContext::initWithData(wire({0x80, 0x05})));
  EXPECT_FALSE(ZRMAudioFrameContext::initWithData(shared_const_buffer()));
  EXPECT_EQ(logs.count("audio context data size 2 is not correct."), 1u);
  EXPECT_EQ(logs.count("audio context data size 0 is not correct."), 1u);
}

TEST(AudioFrameContext, DurationFlagReplacesTheOldDuration) {
  ZRMAudioFrameContext ctx;
  ctx.setFlag(ZRMAudioFrameMs10);
  ctx.setFlag(ZRMAudioFrameMs40);
  EXPECT_TRUE(ctx.isFrameMs40());
  EXPECT_EQ(ctx.toData()[0], 0xA0);
  ctx.setFlag(ZRMAudioFrameMs5);
  EXPECT_TRUE(ctx.isFrameMs5());
  ctx.setFlag(0x01);  // not a duration: ORed in
  EXPECT_EQ(ctx.toData()[0], 0xB1);
}

TEST(AudioFrameContext, VolumeOutsideTheRangeChangesNothing) {
  hxtest::LogCapture logs;
  ZRMAudioFrameContext ctx;
  ctx.setVolume(9);
  for (int bad : {16, -1, 100}) ctx.setVolume(bad);
  EXPECT_EQ(ctx.getvolume(), 9);
  EXPECT_EQ(logs.count("incorrect volume value, should between 0-15"), 3u);
  ctx.setVolume(15);
  EXPECT_EQ(ctx.toData(), wire({0x80, 0x00, 0x0F}));
}

}  // namespace
