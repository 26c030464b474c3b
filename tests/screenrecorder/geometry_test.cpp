#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "screenrecorder/platform/linux/screen/desktoprect.h"
#include "screenrecorder/screen/desktopconfigurationmonitor.h"

namespace {

TEST(DesktopRect, Operations) {
  DesktopRect a(0, 0, 100, 100);
  a.IntersectWith(DesktopRect(200, 200, 300, 300));
  EXPECT_EQ(a, DesktopRect(0, 0, 0, 0));

  DesktopRect b(50, 40, 100, 100);
  b.IntersectWith(DesktopRect(0, 60, 80, 300));
  EXPECT_EQ(b, DesktopRect(50, 60, 80, 100));

  DesktopRect empty;
  empty.UnionWith(DesktopRect(10, 10, 20, 20));
  EXPECT_EQ(empty, DesktopRect(10, 10, 20, 20));
  DesktopRect c(0, 0, 10, 10);
  c.UnionWith(DesktopRect(5, 5, 5, 9));  // empty: no change
  EXPECT_EQ(c, DesktopRect(0, 0, 10, 10));
  c.UnionWith(DesktopRect(-5, 2, 3, 30));
  EXPECT_EQ(c, DesktopRect(-5, 0, 10, 30));

  EXPECT_TRUE(DesktopRect(0, 0, 10, 10).ContainsRect(DesktopRect(0, 0, 10, 10)));
  EXPECT_FALSE(DesktopRect(0, 0, 10, 10).ContainsRect(DesktopRect(1, 1, 11, 5)));

  DesktopRect d(1, 2, 3, 4);
  d.Translate(10, -2);
  EXPECT_EQ(d, DesktopRect(11, 0, 13, 2));

  EXPECT_EQ(DesktopRect(0, 0, 1920, 1080).ToString(), "(left: 0, right: 1920, top: 0, bottom: 1080)");
  EXPECT_TRUE(DesktopRect(5, 0, 5, 10).IsEmpty());
  EXPECT_TRUE(DesktopRect(0, 10, 5, 2).IsEmpty());
}

TEST(FitRect, PlacesTheSourceCentredWithItsAspect) {
  struct Case {
    HXVideoSize src, dst;
    DesktopRect want;
  };
  const Case cases[] = {
      {{1920, 1080}, {1280, 720}, {0, 0, 1280, 720}},
      {{1280, 1024}, {1280, 720}, {190, 0, 1090, 720}},
      {{1000, 200}, {640, 480}, {0, 176, 640, 304}},
      {{3840, 2160}, {1920, 1088}, {0, 4, 1920, 1084}},
      {{1080, 1920}, {1280, 720}, {437, 0, 842, 720}},
      {{0, 0}, {1280, 720}, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.src.width) + "x" + std::to_string(c.src.height));
    EXPECT_EQ(FitRect(c.src, c.dst), c.want) << FitRect(c.src, c.dst).ToString();
  }
}

TEST(BlendBGRA, AlphaZeroKeepsFullCopiesHalfBlends) {
  // One row of three pixels: source alpha 0, 255 and 128 (premultiplied).
  std::array<uint8_t, 12> dest = {200, 100, 50, 77, 200, 100, 50, 77, 200, 100, 50, 77};
  const std::array<uint8_t, 12> src = {9, 9, 9, 0, 1, 2, 3, 255, 64, 32, 16, 128};
  BlendBGRA(dest.data(), 12, src.data(), 12, HXVideoSize{3, 1});
  // 200 * 127 / 255 = 99, 100 * 127 / 255 = 49, 50 * 127 / 255 = 24.
  const std::array<uint8_t, 12> want = {200, 100, 50, 77, 1, 2, 3, 255, 99 + 64, 49 + 32, 24 + 16, 77};
  EXPECT_EQ(dest, want);

  // Rows advance by their own strides.
  std::array<uint8_t, 16> tall = {};
  const std::array<uint8_t, 8> dot = {7, 7, 7, 255, 8, 8, 8, 255};
  BlendBGRA(tall.data(), 8, dot.data(), 4, HXVideoSize{1, 2});
  EXPECT_EQ(tall[0], 7);
  EXPECT_EQ(tall[4], 0);
  EXPECT_EQ(tall[8], 8);
}

}  // namespace
