#include "qorclass/utils/QLSystemInfo.h"

#include "qorclass/utils/QLPlatformUtils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/test_paths.h"

namespace {

TEST(SystemInfo, MemoryFromMeminfo) {
  const std::string dir = hxtest::makeTempDir("meminfo");
  struct Case {
    const char* name;
    const char* text;
    uint64_t avail, total;
  };
  const uint64_t GiB = 1ULL << 30;
  const Case cases[] = {
      {"8 GiB, 3 free", "MemTotal:        8388608 kB\nMemFree:    1000 kB\nMemAvailable:    3145728 kB\n", 3 * GiB, 8 * GiB},
      {"garbage leaves the zeroes", "MemTotal: lots\nnothing here\n", 0, 0},
      {"empty", "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = dir + "/meminfo";
    std::ofstream(p) << c.text;
    uint64_t avail = 0, total = 0;
    getPhysicalMemory(avail, total, QString::fromStdString(p));
    EXPECT_EQ(avail, c.avail);
    EXPECT_EQ(total, c.total);
  }
  uint64_t avail = 0, total = 0;
  getPhysicalMemory(avail, total, QString::fromStdString(dir + "/missing"));
  EXPECT_EQ(total, 0u);
  // This machine's own figures.
  getPhysicalMemory(avail, total);
  EXPECT_GT(total, 0u);
  EXPECT_LE(avail, total);
  std::filesystem::remove_all(dir);
}

TEST(SystemInfo, DeviceModelIsUtf8OfTheModel) {
  EXPECT_EQ(getDeviceModelString(), getDeviceModel().toUtf8().toStdString());
}

}  // namespace
