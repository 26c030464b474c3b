#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "support/random_seam.h"
#include "zrmsdwan/utils/ZRMCrypto.h"
#include "zrmsdwan/utils/ZRMScramble.h"
#include "zrmsdwan/utils/ZRMUtils.h"

namespace {

// Inverse of zrmscramble::xorshiftStep, so a test can choose the value the
// next nextRandom() returns.
uint32_t undoShl(uint32_t y, int k) {
  uint32_t x = y;
  for (int i = 0; i < 32 / k + 1; ++i) x = y ^ (x << k);
  return x;
}
uint32_t undoShr(uint32_t y, int k) {
  uint32_t x = y;
  for (int i = 0; i < 32 / k + 1; ++i) x = y ^ (x >> k);
  return x;
}
uint32_t stateBefore(uint32_t value) { return undoShl(undoShr(undoShl(value, 5), 17), 13); }

// The plain modular form of the scramble, written independently of the
// run-based loop in the header.
std::vector<uint8_t> referenceScramble(uint16_t seed, const std::vector<uint8_t>& in) {
  std::vector<uint8_t> out{static_cast<uint8_t>(seed >> 8), static_cast<uint8_t>(seed & 0xff)};
  for (size_t i = 0; i < in.size(); ++i) out.push_back(in[i] ^ zrmscramble::kPad[(seed + i) % 8192]);
  return out;
}

std::vector<uint8_t> bytesOf(const shared_const_buffer& b) { return std::vector<uint8_t>(b.begin(), b.end()); }

}  // namespace

TEST(Scramble, PadIsTheWireConstant) {
  const std::string pad(reinterpret_cast<const char*>(zrmscramble::kPad), zrmscramble::kPadSize);
  EXPECT_EQ(sha256Hex(pad), zrmscramble::kPadSha256);
}

TEST(Scramble, GeneratorIsXorshiftOverOneStateWord) {
  EXPECT_EQ(stateBefore(zrmscramble::xorshiftStep(0xdeadbeefu)), 0xdeadbeefu);
  ZRMUtils::setRandomStateForTest(1);
  // x=1: x^=x<<13 -> 0x2001; x^=x>>17 -> 0x2001; x^=x<<5 -> 0x42021.
  EXPECT_EQ(nextRandom(), 0x42021u);
  EXPECT_EQ(nextRandom(), zrmscramble::xorshiftStep(0x42021u));
}

TEST(Scramble, SeededSourceMakesSeedRandomRepeatable) {
  std::vector<uint32_t> runs[2];
  for (auto& run : runs) {
    hxtest::ScopedRandomSeed seed(7);
    for (int i = 0; i < 4; ++i) run.push_back(nextRandom());
  }
  EXPECT_EQ(runs[0], runs[1]);
  for (uint32_t v : runs[0]) EXPECT_NE(v, 0u);
}

// Random lengths over the whole 16-bit range, each with the seed placed a few
// bytes before the end of the pad so the pad index wraps inside the data.
TEST(Scramble, RoundTripWithSeedNearPadEnd) {
  std::mt19937 rng(12345);
  std::uniform_int_distribution<size_t> lenDist(0, 65535);
  std::vector<size_t> lengths{0, 1, 2, 8191, 8192, 8193, 65535};
  for (int i = 0; i < 40; ++i) lengths.push_back(lenDist(rng));
  for (size_t n : lengths) {
    std::vector<uint8_t> plain(n);
    for (auto& b : plain) b = static_cast<uint8_t>(rng());
    const uint16_t wantSeed = static_cast<uint16_t>(8192 * (1 + rng() % 8) - 1 - rng() % 4);
    // seed = (n + nextRandom()) mod 2^16: choose the generator's next value.
    const uint32_t next = (static_cast<uint32_t>(rng()) & 0xffff0000u) | static_cast<uint16_t>(wantSeed - n) | 0x10000u;
    ZRMUtils::setRandomStateForTest(stateBefore(next));

    const shared_const_buffer scrambled = obfuscateData(shared_const_buffer(plain));
    ASSERT_EQ(scrambled.size(), n + 2) << n;
    EXPECT_EQ(bytesOf(scrambled), referenceScramble(wantSeed, plain)) << "n=" << n << " seed=" << wantSeed;
    EXPECT_EQ(bytesOf(deobfuscateData(scrambled)), plain) << n;
  }
}

TEST(Scramble, ShortInputs) {
  const shared_const_buffer none = obfuscateData(shared_const_buffer::EMPTY);
  ASSERT_EQ(none.size(), 2u);
  EXPECT_TRUE(deobfuscateData(none).empty());

  const uint8_t one = 0x55;
  EXPECT_TRUE(deobfuscateData(shared_const_buffer(&one, 1)).empty());
  EXPECT_TRUE(deobfuscateData(shared_const_buffer::EMPTY).empty());
  EXPECT_TRUE(deobfuscateData(shared_const_buffer()).empty());
}

// Only the view in use is scrambled, not the whole shared vector behind it.
TEST(Scramble, UsesTheViewOfASharedBuffer) {
  std::vector<uint8_t> whole(100);
  for (size_t i = 0; i < whole.size(); ++i) whole[i] = static_cast<uint8_t>(i);
  const shared_const_buffer view = shared_const_buffer(whole).slice(10, 20);
  const shared_const_buffer scrambled = obfuscateData(view);
  ASSERT_EQ(scrambled.size(), 22u);
  EXPECT_EQ(deobfuscateData(scrambled), view);
  // and unscrambling a view of a larger datagram reads that view only
  std::vector<uint8_t> framed{0xaa, 0xbb};
  framed.insert(framed.end(), scrambled.begin(), scrambled.end());
  EXPECT_EQ(deobfuscateData(shared_const_buffer(framed).slice(2)), view);
}

TEST(Scramble, ConcurrentDrawsNeverReachZero) {
  seedRandom();
  std::vector<std::thread> threads;
  std::atomic<int> zeros{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&zeros] {
      for (int i = 0; i < 20000; ++i)
        if (nextRandom() == 0) zeros.fetch_add(1);
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(zeros.load(), 0);
}
