#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log_capture.h"
#include "zrmsdwan/utils/ZRMCrypto.h"

TEST(Hex, BinToHexIsLowerCaseWithLeadingZeros) {
  const std::vector<uint8_t> two{0x0f, 0xa0};
  EXPECT_EQ(binToHex(two), "0fa0");
  EXPECT_EQ(binToHex(two.data(), two.size()), "0fa0");
  EXPECT_EQ(binToHex(std::vector<uint8_t>{}), "");
  EXPECT_EQ(binToHex(nullptr, 0), "");

  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  const std::string hex = binToHex(all);
  ASSERT_EQ(hex.size(), 512u);
  EXPECT_EQ(hex.substr(0, 8), "00010203");
  EXPECT_EQ(hex.substr(504), "fcfdfeff");
  const shared_const_buffer back = hexToBin(shared_const_buffer(hex));
  EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.end()), all);
}

TEST(Hex, HexToBinTable) {
  struct Row {
    const char* hex;
    std::vector<uint8_t> bytes;
    bool oddLine;
  } rows[] = {
      {"", {}, false},
      {"0A", {0x0a}, false},
      {"0a", {0x0a}, false},
      {"0a0", {0x0a}, true},   // odd: last character ignored
      {"1", {}, true},
      {"g1", {0x01}, false},   // a non-digit contributes nothing and does not shift
      {"1g", {0x01}, false},
      {"zz", {0x00}, false},
      {"ABcdEf", {0xab, 0xcd, 0xef}, false},
      {"ff00", {0xff, 0x00}, false},
  };
  for (const auto& r : rows) {
    testing::internal::CaptureStdout();
    const shared_const_buffer out = hexToBin(shared_const_buffer(std::string(r.hex)));
    const std::string printed = hxtest::capturedStdout();
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()), r.bytes) << r.hex;
    const std::string line = "hex to bin error " + std::to_string(strlen(r.hex)) + "\n";
    EXPECT_EQ(printed, r.oddLine ? line : std::string()) << r.hex;
  }
}
