#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "support/log_capture.h"
#include "zrmsdwan/utils/HXGZip.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Compressible text of a few KB: inflates to more than 4x its deflated size,
// so the output block has to grow.
Bytes sampleText() {
  std::string s;
  for (int i = 0; i < 400; ++i) s += "relay " + std::to_string(i % 37) + " ready; turn info ok\n";
  return Bytes(s.begin(), s.end());
}

// Deflate with zlib directly: windowBits 31 gzip, 15 zlib, -15 raw.
Bytes deflateRef(const Bytes& in, int windowBits, int level = Z_DEFAULT_COMPRESSION) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes out(deflateBound(&zs, in.size()) + 32);
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

Bytes bytesOf(const HXGZip::Block& b) { return b.first ? Bytes(b.first.get(), b.first.get() + b.second) : Bytes(); }

enum Kind { kGzip, kZlib, kRaw };
int windowBitsOf(Kind k) { return k == kGzip ? 31 : k == kZlib ? 15 : -15; }
HXGZip::Block inflateAs(bool raw, const Bytes& in, size_t cap) {
  return raw ? HXGZip::rawUnzip(in.data(), in.size(), cap) : HXGZip::unzip(in.data(), in.size(), cap);
}

constexpr size_t kCap = 1 << 20;

}  // namespace

TEST(HXGZip, InflatesEachStreamKindWithItsFunction) {
  const Bytes plain = sampleText();
  struct Row {
    Kind kind;
    bool raw;
    bool ok;
  } rows[] = {
      {kGzip, false, true}, {kZlib, false, true}, {kRaw, true, true},
      {kRaw, false, false},   // raw data have no header
      {kGzip, true, false},   // a header is not raw deflate
  };
  for (const auto& r : rows) {
    const Bytes packed = deflateRef(plain, windowBitsOf(r.kind));
    ASSERT_LT(packed.size() * 4, plain.size());
    testing::internal::CaptureStdout();
    const HXGZip::Block out = inflateAs(r.raw, packed, kCap);
    const std::string printed = hxtest::capturedStdout();
    if (r.ok) {
      EXPECT_EQ(bytesOf(out), plain) << r.kind;
      EXPECT_EQ(printed, "");
    } else {
      EXPECT_EQ(out.first, nullptr) << r.kind;
      EXPECT_EQ(out.second, 0u);
      EXPECT_NE(printed.find("HXGZip: unzip end by status:"), std::string::npos) << printed;
    }
  }
}

TEST(HXGZip, TruncatedOrCorruptStreamYieldsNothing) {
  const Bytes plain = sampleText();
  struct Row {
    Kind kind;
    size_t cutTo;  // bytes kept; SIZE_MAX keeps all and corrupts byte 0
  } rows[] = {{kGzip, 40}, {kZlib, 40}, {kRaw, 40}, {kGzip, 0}, {kZlib, 1}, {kGzip, SIZE_MAX}, {kZlib, SIZE_MAX}};
  for (const auto& r : rows) {
    Bytes packed = deflateRef(plain, windowBitsOf(r.kind));
    if (r.cutTo == SIZE_MAX)
      packed[0] ^= 0x5a;
    else
      packed.resize(r.cutTo ? r.cutTo : packed.size() - 1);  // 0: only the last trailer byte is missing
    testing::internal::CaptureStdout();
    const HXGZip::Block out = inflateAs(r.kind == kRaw, packed, kCap);
    const std::string printed = hxtest::capturedStdout();
    EXPECT_EQ(out.first, nullptr) << r.kind << " " << r.cutTo;
    EXPECT_EQ(out.second, 0u);
    EXPECT_NE(printed.find("HXGZip: unzip end by status:"), std::string::npos) << printed;
  }
}

TEST(HXGZip, OutputLimit) {
  const Bytes zeros(4 << 20, 0);  // 4 MiB of zeros deflate to a few KB
  const Bytes bomb = deflateRef(zeros, 31);
  const Bytes plain = sampleText();
  const Bytes packed = deflateRef(plain, -15);
  struct Row {
    const Bytes* in;
    bool raw;
    size_t cap;
    bool ok;
  } rows[] = {
      {&bomb, false, 64 * 1024, false},
      {&packed, true, plain.size(), true},       // exactly at the limit
      {&packed, true, plain.size() - 1, false},  // one byte over
      {&packed, true, 0, false},
  };
  for (const auto& r : rows) {
    testing::internal::CaptureStdout();
    const HXGZip::Block out = inflateAs(r.raw, *r.in, r.cap);
    const std::string printed = hxtest::capturedStdout();
    if (r.ok) {
      EXPECT_EQ(out.second, plain.size());
    } else {
      EXPECT_EQ(out.first, nullptr) << r.cap;
      EXPECT_EQ(printed, "HXGZip: unzip output over limit " + std::to_string(r.cap) + "\n");
    }
  }
}

TEST(HXGZip, EmptyInputAndEmptyStream) {
  testing::internal::CaptureStdout();
  const HXGZip::Block none = HXGZip::unzip("", 0, kCap);
  EXPECT_EQ(HXGZip::rawUnzip(nullptr, 0, kCap).first, nullptr);
  EXPECT_EQ(hxtest::capturedStdout(), "");
  EXPECT_EQ(none.first, nullptr);

  const Bytes emptyGzip = deflateRef(Bytes(), 31);
  const HXGZip::Block out = HXGZip::unzip(emptyGzip.data(), emptyGzip.size(), kCap);
  EXPECT_NE(out.first, nullptr);  // success with nothing inside
  EXPECT_EQ(out.second, 0u);
}

TEST(HXGZip, RawZipLevelFromQuality) {
  const Bytes plain = sampleText();
  struct Row {
    float quality;
    int level;
  } rows[] = {{0.5f, 5}, {-1.0f, Z_DEFAULT_COMPRESSION}, {0.0f, 0}, {1.0f, 9}, {0.1f, 1}};
  for (const auto& r : rows) {
    Bytes out(plain.size() * 2);
    const size_t n = HXGZip::rawZip(r.quality, plain.data(), plain.size(), out.data(), out.size());
    out.resize(n);
    EXPECT_EQ(out, deflateRef(plain, -15, r.level)) << r.quality;
    EXPECT_EQ(bytesOf(HXGZip::rawUnzip(out.data(), out.size(), kCap)), plain) << r.quality;
  }
  // level 0 (stored) and level 9 differ, so the table tells levels apart
  EXPECT_NE(deflateRef(plain, -15, 0), deflateRef(plain, -15, 9));
}

TEST(HXGZip, RawZipFailures) {
  const Bytes plain = sampleText();
  // One deflate call completes only with some room to spare (zlib sizes it
  // by deflateBound); a cut-off stream must never count as success.
  const size_t full = deflateRef(plain, -15, 5).size();
  Bytes out(plain.size() * 2);
  struct Row {
    float quality;
    const uint8_t* data;
    size_t len;
    uint8_t* out;
    size_t cap;
    size_t expected;
    const char* printed;
  } rows[] = {
      {0.5f, plain.data(), plain.size(), out.data(), out.size(), full, ""},
      {0.5f, plain.data(), plain.size(), out.data(), full - 1, 0, "HXGZip: zip output does not fit"},
      {0.5f, plain.data(), plain.size(), out.data(), 8, 0, "HXGZip: zip output does not fit"},
      {2.0f, plain.data(), plain.size(), out.data(), full, 0, "HXGZip: def init2 failed\n"},
      {0.5f, plain.data(), 0, out.data(), full, 0, ""},
      {0.5f, plain.data(), plain.size(), nullptr, full, 0, ""},
  };
  for (const auto& r : rows) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(HXGZip::rawZip(r.quality, r.data, r.len, r.out, r.cap), r.expected) << r.cap;
    const std::string printed = hxtest::capturedStdout();
    if (*r.printed)
      EXPECT_EQ(printed.rfind(r.printed, 0), 0u) << printed;
    else
      EXPECT_EQ(printed, "");
  }
}
