#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/test_paths.h"
#include "zrmkit/DebugConfig.h"
#include "zrmsdwan/utils/HXDebugConfig.h"

namespace {

class DebugConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = hxtest::makeTempDir("debugconfig") + "/"; }
  void TearDown() override { std::filesystem::remove_all(dir); }
  void write(const char* text) {
    if (text) {
      std::ofstream(dir + "debugconfig.json") << text;
    } else {
      std::filesystem::remove(dir + "debugconfig.json");
    }
  }
  std::string dir;
};

TEST_F(DebugConfigTest, FilesThatCountAsAbsent) {
  struct Case {
    const char* label;
    const char* text;  // nullptr: no file
    bool loads;
    const char* errorLine;
  };
  const std::vector<Case> cases = {
      {"no file", nullptr, false, nullptr},
      {"array", "[true, 1]", false, nullptr},
      {"malformed", R"({"DebugDecoderFile": tru)", false, "load config file error - "},
      {"empty file", "", false, "load config file error - "},
      {"object", R"({"DebugDecoderFile": true})", true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write(c.text);
    hxtest::LogCapture logs;
    DebugConfig kit;
    EXPECT_EQ(kit.Load(dir), c.loads);
    EXPECT_EQ(kit.GetBool("DebugDecoderFile"), c.loads);
    EXPECT_EQ(HXDebugConfig::instance().Load(dir), c.loads);
    if (c.errorLine) {
      EXPECT_EQ(logs.count(c.errorLine), 2u);
    }
  }
  // No directory: no file access at all.
  DebugConfig none;
  EXPECT_FALSE(none.Load(""));
}

TEST_F(DebugConfigTest, TypedReads) {
  const nlohmann::json config = nlohmann::json::parse(R"({
    "flag": true, "off": false, "one": 1, "big": 5000000000, "neg": -3, "real": 2.9,
    "text": "7", "list": [1], "obj": {}, "nil": null })");
  struct Case {
    const char* key;
    bool asBool;
    int64_t asNumber;
    bool boolWarns;
    bool numberWarns;
  };
  const std::vector<Case> cases = {
      {"flag", true, 1, false, false},   {"off", false, 0, false, false},  {"one", false, 1, true, false},
      {"big", false, 5000000000, true, false}, {"neg", false, -3, true, false}, {"real", false, 2, true, false},
      {"text", false, 0, true, true},    {"list", false, 0, true, true},   {"obj", false, 0, true, true},
      {"nil", false, 0, true, true},     {"missing", false, 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    hxtest::LogCapture logs;
    EXPECT_EQ(hxdebugconfig::readBool(config, c.key), c.asBool);
    EXPECT_EQ(logs.contains("type must be boolean"), c.boolWarns);
    EXPECT_EQ(hxdebugconfig::readNumber(config, c.key), c.asNumber);
    EXPECT_EQ(logs.contains("type must be number"), c.numberWarns);
  }
  EXPECT_FALSE(hxdebugconfig::readBool(nlohmann::json::array(), "flag"));
  EXPECT_EQ(hxdebugconfig::readNumber(nlohmann::json(), "one"), 0);
}

// A file nested far deeper than any configuration needs is refused before it
// is parsed (it would exhaust the stack of whatever walks it), by both readers.
TEST_F(DebugConfigTest, DeeplyNestedFileIsRefused) {
  const size_t depth = 200000;
  const std::string deep = "{\"a\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
  write(deep.c_str());
  hxtest::LogCapture logs;
  DebugConfig kit;
  EXPECT_FALSE(kit.Load(dir));
  HXDebugConfig& cfg = HXDebugConfig::instance();
  cfg.resetForTest();
  EXPECT_FALSE(cfg.Load(dir));
  EXPECT_EQ(logs.count("load config file error - nested deeper than"), 2u);
  // Up to the limit the file loads.
  write(("{\"a\":" + std::string(63, '[') + std::string(63, ']') + ", \"DebugDecoderFile\": true}").c_str());
  EXPECT_TRUE(kit.Load(dir));
  EXPECT_TRUE(kit.GetBool("DebugDecoderFile"));
  cfg.resetForTest();
}

// Numbers that do not fit the 64-bit reader are a bad field read as 0, never
// converted (a double such as 1e300 has no int64_t value).
TEST_F(DebugConfigTest, NumbersOutOfRangeReadAsZero) {
  const nlohmann::json config = nlohmann::json::parse(
      R"({"huge": 1e300, "tiny": -1e300, "unsigned": 18446744073709551615, "edge": 9223372036854775807})");
  const std::pair<const char*, int64_t> cases[] = {{"huge", 0}, {"tiny", 0}, {"unsigned", 0}, {"edge", INT64_MAX}};
  for (const auto& [key, value] : cases) {
    SCOPED_TRACE(key);
    hxtest::LogCapture logs;
    EXPECT_EQ(hxdebugconfig::readNumber(config, key), value);
    EXPECT_EQ(logs.contains("bad field"), value == 0);
  }
}

// The transport's reader reads the file again only when its time or size
// changed: not on every use (a garbage file was re-read at every screen-share
// start), and a new file is seen without a restart.
TEST_F(DebugConfigTest, TransportReaderReadsTheFileOncePerChange) {
  namespace fs = std::filesystem;
  HXDebugConfig& cfg = HXDebugConfig::instance();
  cfg.resetForTest();
  const std::string path = dir + "debugconfig.json";
  const auto t0 = fs::file_time_type::clock::now() - std::chrono::hours(1);
  write(R"({"metrix_print_layout_info": 2})");
  fs::last_write_time(path, t0);
  ASSERT_TRUE(cfg.Load(dir));
  EXPECT_EQ(cfg.getNumber("metrix_print_layout_info"), 2);
  // Same time and size: not read again.
  write(R"({"metrix_print_layout_info": 5})");
  fs::last_write_time(path, t0);
  EXPECT_EQ(cfg.getNumber("metrix_print_layout_info"), 2);
  // A new time: read again.
  fs::last_write_time(path, t0 + std::chrono::seconds(1));
  EXPECT_EQ(cfg.getNumber("metrix_print_layout_info"), 5);
  // A file that does not parse is read once, however often the switches are.
  write(R"({"metrix_print_layout_info": )");
  fs::last_write_time(path, t0 + std::chrono::seconds(2));
  {
    hxtest::LogCapture logs;
    for (int i = 0; i < 20; ++i) {
      EXPECT_EQ(cfg.getNumber("metrix_print_layout_info"), 0);
      EXPECT_FALSE(cfg.getBool("screenshare.tryh265"));
    }
    EXPECT_EQ(logs.count("load config file error - "), 1u);
  }
  // Removed: every switch off.
  write(nullptr);
  EXPECT_EQ(cfg.getNumber("metrix_print_layout_info"), 0);
  cfg.resetForTest();
}

// A file larger than the switches ever need is refused unread by both
// readers; up to the bound it loads.
TEST_F(DebugConfigTest, OversizedFileIsRefusedUnread) {
  HXDebugConfig& cfg = HXDebugConfig::instance();
  const std::string head = R"({"DebugDecoderFile": true})";
  struct Case {
    const char* label;
    uintmax_t size;
    bool loads;
  } cases[] = {
      {"at the bound", HXDebugConfig::kMaxFileBytes, true},
      {"one byte more", HXDebugConfig::kMaxFileBytes + 1, false},
      {"100 MB", 100u * 1024 * 1024, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    {
      std::ofstream out(dir + "debugconfig.json", std::ios::binary | std::ios::trunc);
      out << head;
      // Trailing white space keeps the text valid JSON of the wanted size;
      // the 100 MB file is sparse.
      if (c.size > 16u * 1024 * 1024) {
        out.seekp(static_cast<std::streamoff>(c.size - 1));
        out.put(' ');
      } else {
        out << std::string(static_cast<size_t>(c.size) - head.size(), ' ');
      }
    }
    hxtest::LogCapture logs;
    DebugConfig kit;
    EXPECT_EQ(kit.Load(dir), c.loads);
    EXPECT_EQ(kit.GetBool("DebugDecoderFile"), c.loads);
    cfg.resetForTest();
    EXPECT_EQ(cfg.Load(dir), c.loads);
    EXPECT_EQ(cfg.getBool("DebugDecoderFile"), c.loads);
    EXPECT_EQ(logs.count("debug config file too large"), c.loads ? 0u : 2u);
  }
  cfg.resetForTest();
}

}  // namespace
