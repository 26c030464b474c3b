#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "screenrecorder/platform/linux/screen/screenutils.h"
#include "support/test_paths.h"

namespace {

TEST(ScreenCaptureConfig, ReadsTheScreenCaptureSection) {
  const std::string dir = hxtest::makeTempDir("scconfig");
  SetScreenCaptureConfigDir(dir);
  const std::string path = dir + "/scconfig.ini";

  EXPECT_EQ(ReadCaptureType(), 0);  // no file

  struct Case {
    const char* text;
    int type;
    int processor;
  };
  const Case cases[] = {
      {"[ScreenCapture]\nType=2\nVideoProcessor=1\n", 2, 1},
      {"[ScreenCapture]\nType=abc\n", 0, 0},
      {"[screencapture]\r\n  type = 1 \r\n", 1, 0},
      {"[Other]\nType=2\n[ScreenCapture]\nVideoProcessor=-3\n", 0, -3},
      {"[ScreenCapture]\nType=\"5\"\n", 5, 0},
      {"", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::ofstream(path, std::ios::trunc) << c.text;
    EXPECT_EQ(ReadCaptureType(), c.type);
    EXPECT_EQ(ReadVideoProcessorType(), c.processor);
  }
  // Read again at every call: a changed file counts at once.
  std::ofstream(path, std::ios::trunc) << "[ScreenCapture]\nType=2\n";
  EXPECT_EQ(ReadCaptureType(), 2);
  std::filesystem::remove(path);
  EXPECT_EQ(ReadCaptureType(), 0);

  SetScreenCaptureConfigDir("");
  EXPECT_EQ(ReadCaptureType(), 0);  // nothing beside the test program
  std::filesystem::remove_all(dir);
}

}  // namespace
