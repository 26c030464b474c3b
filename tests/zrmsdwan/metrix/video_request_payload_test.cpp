#include <gtest/gtest.h>

#include "zrmsdwan/metrix/VideoRequestPayload.h"

TEST(VideoRequestPayload, GoldenBytes) {
  std::vector<uint8_t> out;
  hxvideoreq::appendList(out, hxvideoreq::kMainList, {0x0102030405060708ull, 42});
  hxvideoreq::appendList(out, hxvideoreq::kThumbList, {0xFFFFFFFFFFFFFFFEull});
  hxvideoreq::appendList(out, hxvideoreq::kAudioList, {});
  const std::vector<uint8_t> golden = {
      0x00, 0x10, 0x01,                                // list 1: 16 bytes
      0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  //   uid 0x0102030405060708
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2A,  //   uid 42
      0x00, 0x08, 0x02,                                // list 2: 8 bytes
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE,  //   uid 2^64 - 2
      0x00, 0x00, 0x03,                                // list 3: empty
  };
  EXPECT_EQ(out, golden);
}

TEST(VideoRequestPayload, EmptyListsStillWritten) {
  std::vector<uint8_t> out;
  hxvideoreq::appendList(out, hxvideoreq::kMainList, {});
  hxvideoreq::appendList(out, hxvideoreq::kThumbList, {});
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 1, 0, 0, 2}));
}

// The threshold wraps for 2..13 participants (6k - 80 is negative and read
// unsigned), so the repeat factors are asked for one other participant or for
// 14 and more only.
TEST(VideoRequestPayload, AudioRepeatThresholdByParticipantCount) {
  const struct {
    int32_t bandwidth;
    int32_t k;
    bool allowed;
  } cases[] = {
      {5000, 0, false}, {46, 1, false},   {47, 1, true},     {100000, 2, false}, {100000, 5, false},
      {100000, 13, false}, {120, 14, false}, {121, 14, true}, {122, 15, false},  {123, 15, true},
      {-5, 1, false},  {200, 40, true},   {152, 40, false},  {153, 40, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hxvideoreq::audioRepeatAllowed(c.bandwidth, c.k), c.allowed) << c.bandwidth << " k=" << c.k;
  }
}
