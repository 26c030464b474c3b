#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "screenrecorder/platform/linux/screen/imagefile.h"
#include "support/log_capture.h"
#include "support/test_paths.h"
#include "support/video_fixture.h"

namespace {

TEST(SaveImageFile, ContainerBySuffixScaledToTheTarget) {
  const std::string dir = hxtest::makeTempDir("imagefile");
  // 200x100: left half red, right half blue.
  std::vector<uint8_t> px(200 * 100 * 4);
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 200; ++x) {
      uint8_t* p = &px[(y * 200 + x) * 4];
      p[0] = x < 100 ? 0 : 255;
      p[2] = x < 100 ? 255 : 0;
      p[3] = 255;
    }
  }
  struct Case {
    const char* name;
    bool png;
  };
  const Case cases[] = {{"a.PNG", true}, {"b.png", true}, {"c.jpg", false}, {"d.bmp", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name;
    ASSERT_TRUE(SaveImageFile(path, {100, 50}, {200, 100}, px.data()));
    const std::string head = hxtest::readFile(path).substr(0, 4);
    EXPECT_EQ(head, c.png ? std::string("\x89PNG") : std::string("\xFF\xD8\xFF", 3) + head[3]);
    const hxtest::RgbImage d = hxtest::decodeImageFile(path, c.png ? AV_CODEC_ID_PNG : AV_CODEC_ID_MJPEG);
    ASSERT_EQ(d.width, 100);
    ASSERT_EQ(d.height, 50);
    const int tolerance = c.png ? 0 : 12;
    const uint8_t* left = &d.rgb[(25 * 100 + 20) * 3];
    const uint8_t* right = &d.rgb[(25 * 100 + 80) * 3];
    EXPECT_NEAR(left[0], 255, tolerance);
    EXPECT_NEAR(left[2], 0, tolerance);
    EXPECT_NEAR(right[0], 0, tolerance);
    EXPECT_NEAR(right[2], 255, tolerance);
  }
}

TEST(SaveImageFile, RefusesBadInput) {
  const std::string dir = hxtest::makeTempDir("imagefile-bad");
  hxtest::LogCapture logs;
  std::vector<uint8_t> px(16 * 16 * 4, 255);
  const std::string cwdFile = "a.pn";
  EXPECT_FALSE(SaveImageFile(cwdFile, {16, 16}, {16, 16}, px.data()));
  EXPECT_FALSE(std::filesystem::exists(cwdFile));
  EXPECT_FALSE(SaveImageFile(dir + "/x.png", {0, 16}, {16, 16}, px.data()));
  EXPECT_FALSE(SaveImageFile(dir + "/x.png", {16, 16}, {-16, 16}, px.data()));
  EXPECT_FALSE(SaveImageFile(dir + "/x.png", {16, 16}, {16, 16}, nullptr));
  EXPECT_FALSE(SaveImage(dir + "/x.png", {16, 16}, {16, 16}, px.data(), 64, ImageContainer_Png, 0));
  EXPECT_TRUE(logs.contains("Cannot supprot pixel foramt"));
  EXPECT_FALSE(SaveImageFile(dir + "/missing/folder/x.png", {16, 16}, {16, 16}, px.data()));
  EXPECT_TRUE(logs.contains("CreateStream failed"));
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  std::filesystem::remove_all(dir);
}

}  // namespace
