#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "nanorq.h"
#include "rq_code.h"
#include "rq_gf.h"
#include "rq_tables.h"
#include "support/test_paths.h"

#ifdef HALVORAN_HAVE_LCRQ
extern "C" {
#include <lcrq.h>
}
#endif

using namespace nanorq_detail;

namespace {

using Bytes = std::vector<uint8_t>;

std::string dataFile(const std::string& name) { return hxtest::testDataDir() + "/rfc6330/" + name; }

struct Sums {
  uint32_t count = 0, sum = 0, x = 0;
  void add(uint32_t v) {
    ++count;
    sum += v;
    x ^= v;
  }
  bool operator==(const Sums& o) const { return count == o.count && sum == o.sum && x == o.x; }
};

std::ostream& operator<<(std::ostream& os, const Sums& s) {
  return os << "{" << s.count << " " << s.sum << " " << s.x << "}";
}

std::map<std::string, Sums> readChecksums() {
  std::map<std::string, Sums> out;
  std::ifstream in(dataFile("checksums.txt"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    std::string name;
    Sums s;
    ls >> name >> s.count >> s.sum >> s.x;
    out[name] = s;
  }
  return out;
}

std::vector<uint32_t> readNumbers(const std::string& file, bool skipHeader) {
  std::ifstream in(dataFile(file));
  std::string line;
  if (skipHeader) std::getline(in, line);
  std::vector<uint32_t> v;
  uint64_t n;
  while (in >> n) v.push_back(static_cast<uint32_t>(n));
  return v;
}

Bytes pattern(size_t n, uint32_t mul = 31, uint32_t add = 7) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * mul + add) % 256);
  return b;
}

struct EncoderDeleter {
  void operator()(nanorq_encoder* e) const { nanorq_encoder_free(e); }
};
struct DecoderDeleter {
  void operator()(nanorq_decoder* d) const { nanorq_decoder_free(d); }
};
using EncoderPtr = std::unique_ptr<nanorq_encoder, EncoderDeleter>;
using DecoderPtr = std::unique_ptr<nanorq_decoder, DecoderDeleter>;

EncoderPtr makeEncoder(const Bytes& data, uint16_t t, uint32_t maxK = 32) {
  return EncoderPtr(nanorq_encoder_new(data.data(), data.size(), t, maxK, 1, 1));
}

Bytes symbol(nanorq_encoder* enc, unsigned sbn, uint32_t esi, uint16_t t) {
  Bytes s(t, 0xEE);
  EXPECT_EQ(nanorq_encode(enc, s.data(), sbn, esi), t) << "sbn " << sbn << " esi " << esi;
  return s;
}

std::string hex(const Bytes& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

// Restores the level in force before the test.
struct LevelGuard {
  int saved = nanorq_level();
  ~LevelGuard() { nanorq_init(saved); }
};

}  // namespace

// ---------------------------------------------------------------------------
// Tables
// ---------------------------------------------------------------------------

TEST(NanorqTables, MatchPublishedChecksumsAndDataFiles) {
  auto sums = readChecksums();
  ASSERT_FALSE(sums.empty()) << "checksums.txt not found under " << hxtest::testDataDir();

  const uint32_t* v[4] = {kV0, kV1, kV2, kV3};
  for (int t = 0; t < 4; ++t) {
    const std::string name = "V" + std::to_string(t) + ".txt";
    Sums s;
    for (int i = 0; i < 256; ++i) s.add(v[t][i]);
    EXPECT_EQ(s, sums[name]) << name;
    EXPECT_EQ(std::vector<uint32_t>(v[t], v[t] + 256), readNumbers(name, false)) << name;
  }

  Sums deg, degF;
  std::vector<uint32_t> degFile;
  for (uint32_t d = 0; d < 31; ++d) {
    deg.add(d);
    deg.add(kDegree[d]);
    degF.add(kDegree[d]);
    degFile.push_back(d);
    degFile.push_back(kDegree[d]);
  }
  EXPECT_EQ(deg, sums["degree.txt"]);
  EXPECT_EQ(degF, sums["degree.txt:f"]);
  EXPECT_EQ(degFile, readNumbers("degree.txt", false));

  Sums all, kp, j, s, h, w;
  std::vector<uint32_t> rowsFile;
  for (const SystematicRow& r : kSystematicRows) {
    for (uint32_t n : {r.kPrime, r.j, r.s, r.h, r.w}) {
      all.add(n);
      rowsFile.push_back(n);
    }
    kp.add(r.kPrime);
    j.add(r.j);
    s.add(r.s);
    h.add(r.h);
    w.add(r.w);
  }
  EXPECT_EQ(all, sums["systematic-indices.txt"]);
  EXPECT_EQ(kp, sums["systematic-indices.txt:K'"]);
  EXPECT_EQ(j, sums["systematic-indices.txt:J"]);
  EXPECT_EQ(s, sums["systematic-indices.txt:S"]);
  EXPECT_EQ(h, sums["systematic-indices.txt:H"]);
  EXPECT_EQ(w, sums["systematic-indices.txt:W"]);
  EXPECT_EQ(rowsFile, readNumbers("systematic-indices.txt", true));
}

TEST(NanorqTables, OctetFieldAnchors) {
  const OctetTables& o = octets();
  const uint8_t exp0[10] = {1, 2, 4, 8, 16, 32, 64, 128, 29, 58};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(o.exp[i], exp0[i]) << i;
  EXPECT_EQ(o.exp[255], 1);
  const uint8_t log1[8] = {0, 1, 25, 2, 50, 26, 198, 3};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(o.log[i + 1], log1[i]) << i + 1;
  // Every non-zero element has an inverse, and products agree with the
  // nibble tables used by the vector code.
  for (int a = 1; a < 256; ++a) {
    EXPECT_EQ(gfMul(static_cast<uint8_t>(a), gfDiv(1, static_cast<uint8_t>(a))), 1) << a;
    for (int b = 0; b < 256; b += 17) {
      EXPECT_EQ(gfMul(static_cast<uint8_t>(a), static_cast<uint8_t>(b)),
                o.nibbleLo[a][b & 15] ^ o.nibbleHi[a][b >> 4]);
    }
  }
}

TEST(NanorqTables, SystematicRowLookup) {
  struct Row {
    uint32_t k, kPrime;
  } rows[] = {{1, 10}, {10, 10}, {11, 12}, {17, 18}, {21, 26}, {31, 32}, {32, 32}, {56403, 56403}};
  for (const auto& r : rows) {
    const SystematicRow* row = systematicRowFor(r.k);
    ASSERT_NE(row, nullptr) << r.k;
    EXPECT_EQ(row->kPrime, r.kPrime) << r.k;
  }
  EXPECT_EQ(systematicRowFor(56404), nullptr);
}

// ---------------------------------------------------------------------------
// Code construction
// ---------------------------------------------------------------------------

// For every block size, the systematic symbols reproduce the sources: the
// coefficient vector of ISI i < K is the unit vector e_i.
TEST(NanorqCode, SystematicSymbolsAreTheSources) {
  for (uint32_t k = 1; k <= 32; ++k) {
    const BlockCode* code = blockCodeFor(k);
    ASSERT_NE(code, nullptr) << k;
    EXPECT_EQ(code, blockCodeFor(k)) << "built once and shared";
    uint8_t coef[32];
    for (uint32_t i = 0; i < k; ++i) {
      code->sourceCoefficients(i, k, coef);
      for (uint32_t c = 0; c < k; ++c) ASSERT_EQ(coef[c], c == i ? 1 : 0) << "K " << k << " isi " << i;
    }
  }
  EXPECT_EQ(blockCodeFor(0), nullptr);
  EXPECT_EQ(blockCodeFor(33), nullptr);
}

// ---------------------------------------------------------------------------
// Cross-check vectors
// ---------------------------------------------------------------------------

TEST(NanorqVectors, AllCasesMatchByteForByte) {
  std::ifstream in(dataFile("vectors.txt"));
  ASSERT_TRUE(in.good());
  std::string line;
  int cases = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream hs(line);
    uint32_t t, k, f;
    hs >> t >> k >> f;
    ASSERT_EQ(f, t * k);
    const Bytes data = pattern(f);
    auto enc = makeEncoder(data, static_cast<uint16_t>(t));
    ASSERT_NE(enc, nullptr);
    ASSERT_EQ(nanorq_blocks(enc.get()), 1u);
    ASSERT_EQ(nanorq_block_symbols(enc.get(), 0), k);
    for (uint32_t n = 0; n < k + 4; ++n) {
      ASSERT_TRUE(std::getline(in, line));
      std::istringstream ls(line);
      uint32_t esi;
      std::string expected;
      ls >> esi >> expected;
      ASSERT_EQ(esi, n);
      EXPECT_EQ(hex(symbol(enc.get(), 0, esi, static_cast<uint16_t>(t))), expected)
          << "T " << t << " K " << k << " ESI " << esi;
    }
    ++cases;
  }
  EXPECT_EQ(cases, 15);
}

#ifdef HALVORAN_HAVE_LCRQ
// Single blocks with T a multiple of 4 (what liblcrq supports): the same
// repair symbols, including a partial last symbol and high ESIs.
TEST(NanorqVectors, RepairSymbolsMatchLiblcrq) {
  struct Case {
    uint32_t f;
    uint16_t t;
  } cases[] = {{1, 4}, {84, 84}, {320, 84}, {1000, 64}, {5000, 1024}, {6144, 1024}, {32 * 256, 256}, {31 * 100 - 3, 100}};
  for (const auto& c : cases) {
    const Bytes data = pattern(c.f, 73, 11);
    auto enc = makeEncoder(data, c.t);
    ASSERT_NE(enc, nullptr);
    ASSERT_EQ(nanorq_blocks(enc.get()), 1u);
    const uint32_t k = nanorq_block_symbols(enc.get(), 0);

    Bytes copy = data;
    rq_t* rq = rq_init(c.f, c.t);
    ASSERT_NE(rq, nullptr);
    ASSERT_EQ(rq_encode(rq, copy.data(), copy.size()), 0);
    std::vector<uint32_t> esis;
    for (uint32_t e = k; e < k + 40; ++e) esis.push_back(e);
    esis.push_back(1000);
    esis.push_back(65535);
    for (uint32_t esi : esis) {
      Bytes theirs(c.t);
      rq_pid_t pid = 0;
      pid = rq_pidsetesi(pid, esi);
      rq_symbol(rq, &pid, theirs.data(), 0);
      EXPECT_EQ(hex(symbol(enc.get(), 0, esi, c.t)), hex(theirs)) << "F " << c.f << " T " << c.t << " ESI " << esi;
    }
    rq_free(rq);
  }
}
#endif

// ---------------------------------------------------------------------------
// Vector code
// ---------------------------------------------------------------------------

// Every level this processor has gives the bytes of the portable code, for
// lengths that exercise the wide, narrow and tail loops.
TEST(NanorqKernels, EveryLevelGivesThePortableBytes) {
  std::mt19937 rng(7);
  const size_t lens[] = {1, 15, 16, 33, 84, 127, 128, 300, 1024, 1500};
  const size_t counts[] = {1, 2, 5, 32, 70};
  for (size_t len : lens) {
    for (size_t n : counts) {
      std::vector<Bytes> srcs(n, Bytes(len));
      std::vector<const uint8_t*> ptrs;
      Bytes coef(n);
      for (size_t i = 0; i < n; ++i) {
        for (auto& b : srcs[i]) b = static_cast<uint8_t>(rng());
        ptrs.push_back(srcs[i].data());
        coef[i] = static_cast<uint8_t>(i % 3 == 0 ? i % 2 : rng());  // zeros and ones too
      }
      Bytes want(len);
      combineAt(-2, want.data(), ptrs.data(), coef.data(), n, len);
      // Spot-check the portable code against the field definition.
      uint8_t b0 = 0;
      for (size_t i = 0; i < n; ++i) b0 ^= gfMul(coef[i], srcs[i][0]);
      ASSERT_EQ(want[0], b0);
      for (int level : {-1, 0, 1}) {
        if (!nanorq_cpu_supports(level)) continue;
        Bytes got(len, 0xAA);
        combineAt(level, got.data(), ptrs.data(), coef.data(), n, len);
        ASSERT_EQ(got, want) << "level " << level << " len " << len << " n " << n;
      }
    }
  }
}

TEST(NanorqKernels, InitRefusesUnsupportedLevelAndKeepsCurrent) {
  LevelGuard guard;
  ASSERT_TRUE(nanorq_init(-2));
  EXPECT_EQ(nanorq_level(), -2);
  for (int level : {-1, 0, 1}) {
    const bool ok = nanorq_init(level);
    EXPECT_EQ(ok, nanorq_cpu_supports(level));
    if (ok) {
      EXPECT_EQ(nanorq_level(), level);
    }
  }
}

TEST(NanorqKernels, EncoderOutputIsTheSameAtEveryLevel) {
  LevelGuard guard;
  const Bytes data = pattern(60 * 1024 + 17, 151, 3);
  std::vector<Bytes> want;
  ASSERT_TRUE(nanorq_init(-2));
  {
    auto enc = makeEncoder(data, 1024);
    for (unsigned b = 0; b < nanorq_blocks(enc.get()); ++b)
      for (uint32_t e = 0; e < 100; ++e) want.push_back(symbol(enc.get(), b, e, 1024));
  }
  for (int level : {-1, 0, 1}) {
    if (!nanorq_init(level)) continue;
    auto enc = makeEncoder(data, 1024);
    size_t i = 0;
    for (unsigned b = 0; b < nanorq_blocks(enc.get()); ++b)
      for (uint32_t e = 0; e < 100; ++e) ASSERT_EQ(symbol(enc.get(), b, e, 1024), want[i++]) << level;
  }
}

// ---------------------------------------------------------------------------
// Encoder and decoder parameters
// ---------------------------------------------------------------------------

TEST(NanorqEncoder, RefusesOutOfRangeParameters) {
  const Bytes data(1 << 16, 1);
  struct Row {
    const char* what;
    uint64_t f;
    uint16_t t;
    uint32_t maxK;
    uint16_t n;
    uint8_t al;
  } rows[] = {
      {"F 0", 0, 16, 32, 1, 1},
      {"T 0", 100, 0, 32, 1, 1},
      {"F 2^24", 1u << 24, 4096, 32, 1, 1},
      {"max symbols 0", 100, 16, 0, 1, 1},
      {"max symbols 33", 100, 16, 33, 1, 1},
      {"two sub-blocks", 100, 16, 32, 2, 1},
      {"alignment 4", 100, 16, 32, 1, 4},
      {"257 blocks", 257 * 32, 1, 32, 1, 1},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(nanorq_encoder_new(data.data(), r.f, r.t, r.maxK, r.n, r.al), nullptr) << r.what;
  }
  EXPECT_EQ(nanorq_encoder_new(nullptr, 10, 4, 32, 1, 1), nullptr);
  // 256 blocks of 32 symbols is the largest object of T = 1.
  EncoderPtr ok(nanorq_encoder_new(data.data(), 256 * 32, 1, 32, 1, 1));
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(nanorq_blocks(ok.get()), 256u);
}

TEST(NanorqEncoder, PartitionsLikeTheStandardAndPadsTheLastSymbol) {
  struct Row {
    uint32_t f;
    uint16_t t;
    std::vector<unsigned> blocks;
  } rows[] = {
      {1, 1, {1}},
      {5000, 1024, {5}},
      {33 * 100, 100, {17, 16}},
      {32 * 100, 100, {32}},
      {100 * 10 - 1, 10, {25, 25, 25, 25}},
      {70 * 8, 8, {24, 23, 23}},
  };
  for (const auto& r : rows) {
    const Bytes data = pattern(r.f);
    auto enc = makeEncoder(data, r.t);
    ASSERT_NE(enc, nullptr) << r.f;
    ASSERT_EQ(nanorq_blocks(enc.get()), r.blocks.size()) << r.f;
    size_t at = 0;
    for (unsigned b = 0; b < r.blocks.size(); ++b) {
      EXPECT_EQ(nanorq_block_symbols(enc.get(), b), r.blocks[b]) << r.f << " block " << b;
      for (uint32_t e = 0; e < r.blocks[b]; ++e, at += r.t) {
        Bytes want(r.t, 0);
        std::copy(data.begin() + at, data.begin() + std::min<size_t>(at + r.t, r.f), want.begin());
        EXPECT_EQ(symbol(enc.get(), b, e, r.t), want);
      }
    }
    EXPECT_EQ(nanorq_block_symbols(enc.get(), static_cast<unsigned>(r.blocks.size())), 0u);
    Bytes out(r.t);
    EXPECT_EQ(nanorq_encode(enc.get(), out.data(), static_cast<unsigned>(r.blocks.size()), 0), 0u);
    EXPECT_EQ(nanorq_encode(enc.get(), out.data(), 0, 1u << 24), 0u);
  }
}

TEST(NanorqDecoder, RefusesOutOfRangeParametersAndSymbols) {
  struct Row {
    const char* what;
    uint64_t f;
    uint16_t t;
    uint16_t z;
  } bad[] = {
      {"F 0", 0, 16, 1},         {"T 0", 100, 0, 1},      {"Z 0", 100, 16, 0},
      {"Z above symbols", 32, 16, 3}, {"33 symbols in a block", 33, 1, 1}, {"F 2^24", 1u << 24, 65535, 256},
  };
  for (const auto& r : bad) EXPECT_EQ(nanorq_decoder_new(r.f, r.t, r.z, 1, 1), nullptr) << r.what;
  EXPECT_EQ(nanorq_decoder_new(100, 10, 1, 2, 1), nullptr);
  EXPECT_EQ(nanorq_decoder_new(100, 10, 1, 1, 4), nullptr);

  DecoderPtr dec(nanorq_decoder_new(100, 10, 2, 1, 1));
  ASSERT_NE(dec, nullptr);
  EXPECT_EQ(nanorq_transfer_length(dec.get()), 100u);
  EXPECT_EQ(nanorq_symbol_size(dec.get()), 10u);
  EXPECT_EQ(nanorq_decoder_blocks(dec.get()), 2u);
  const Bytes sym(10, 1), longer(11, 1);
  EXPECT_FALSE(nanorq_decoder_add_symbol(dec.get(), longer.data(), longer.size(), 0)) << "wrong length";
  EXPECT_FALSE(nanorq_decoder_add_symbol(dec.get(), sym.data(), 9, 0)) << "wrong length";
  EXPECT_FALSE(nanorq_decoder_add_symbol(dec.get(), sym.data(), sym.size(), 2u << 24)) << "no such block";
  EXPECT_TRUE(nanorq_decoder_add_symbol(dec.get(), sym.data(), sym.size(), (1u << 24) | 3));
  EXPECT_FALSE(nanorq_decoder_add_symbol(dec.get(), sym.data(), sym.size(), (1u << 24) | 3)) << "duplicate";
  EXPECT_TRUE(nanorq_decoder_add_symbol(dec.get(), sym.data(), sym.size(), (1u << 24) | 900));
  EXPECT_FALSE(nanorq_decoder_add_symbol(dec.get(), sym.data(), sym.size(), (1u << 24) | 900)) << "duplicate";
  Bytes out(99);
  EXPECT_FALSE(nanorq_repair_block(dec.get(), out.data(), out.size(), 1)) << "output shorter than F";
  out.resize(100);
  EXPECT_FALSE(nanorq_repair_block(dec.get(), out.data(), out.size(), 2)) << "no such block";
  EXPECT_FALSE(nanorq_repair_block(dec.get(), out.data(), out.size(), 1)) << "too few symbols";
}

// ---------------------------------------------------------------------------
// Decoding
// ---------------------------------------------------------------------------

namespace {

// Encodes a one-block object and returns whether the given ESIs decode it
// (and, if so, checks the bytes).
struct OneBlock {
  Bytes data;
  uint16_t t;
  uint32_t k;
  std::map<uint32_t, Bytes> symbols;

  OneBlock(uint32_t f, uint16_t t_, uint32_t maxEsi) : data(pattern(f, 97, 5)), t(t_) {
    auto enc = makeEncoder(data, t);
    k = nanorq_block_symbols(enc.get(), 0);
    for (uint32_t e = 0; e < maxEsi; ++e) symbols[e] = symbol(enc.get(), 0, e, t);
  }

  bool decodes(const std::vector<uint32_t>& esis) const {
    DecoderPtr dec(nanorq_decoder_new(data.size(), t, 1, 1, 1));
    for (uint32_t e : esis) EXPECT_TRUE(nanorq_decoder_add_symbol(dec.get(), symbols.at(e).data(), t, e));
    Bytes out(data.size(), 0x5A);
    if (!nanorq_repair_block(dec.get(), out.data(), out.size(), 0)) return false;
    EXPECT_EQ(out, data);
    return true;
  }
};

}  // namespace

TEST(NanorqDecoder, RebuildsFromSourcesRepairsOrMixes) {
  for (uint32_t f : {1u, 84u, 320u, 5000u, 9000u, 32u * 300u}) {
    const uint16_t t = f < 100 ? 4 : 300;
    OneBlock b(f, t, 200);
    std::vector<uint32_t> sources, repairsOnly, mixed;
    for (uint32_t e = 0; e < b.k; ++e) sources.push_back(e);
    for (uint32_t e = b.k; e < 2 * b.k + 2; ++e) repairsOnly.push_back(e);
    for (uint32_t e = 0; e < b.k; ++e) mixed.push_back(e % 2 ? e : b.k + 50 + e);
    mixed.push_back(b.k + 1);
    mixed.push_back(b.k + 2);
    EXPECT_TRUE(b.decodes(sources)) << f;
    EXPECT_TRUE(b.decodes(repairsOnly)) << f;
    EXPECT_TRUE(b.decodes(mixed)) << f;
    std::vector<uint32_t> few(sources.begin(), sources.end() - 1);
    EXPECT_FALSE(b.decodes(few)) << f;
  }
}

// K symbols chosen at random decode with high probability (not always); two
// more always suffice in practice. Fixed seed, bounded number of draws.
TEST(NanorqDecoder, RandomSetsOfKAndKPlusTwoSymbols) {
  std::mt19937 rng(20240611);
  int drawsK = 0, okK = 0;
  for (uint32_t k : {4u, 6u, 10u, 17u, 30u, 32u}) {
    OneBlock b(k * 16, 16, 3 * k + 20);
    std::vector<uint32_t> pool;
    for (uint32_t e = 0; e < 3 * k + 20; ++e) pool.push_back(e);
    for (int draw = 0; draw < 150; ++draw) {
      std::shuffle(pool.begin(), pool.end(), rng);
      std::vector<uint32_t> kset(pool.begin(), pool.begin() + k);
      ++drawsK;
      okK += b.decodes(kset) ? 1 : 0;
      std::vector<uint32_t> k2(pool.begin(), pool.begin() + k + 2);
      EXPECT_TRUE(b.decodes(k2)) << "K " << k << " draw " << draw;
    }
  }
  EXPECT_GE(okK * 100, drawsK * 98) << okK << " of " << drawsK;
}

TEST(NanorqDecoder, RebuildsEveryBlockOfAMultiBlockObject) {
  const Bytes data = pattern(60 * 1024 + 5, 13, 1);
  auto enc = makeEncoder(data, 1024);
  ASSERT_EQ(nanorq_blocks(enc.get()), 2u);
  DecoderPtr dec(nanorq_decoder_new(data.size(), 1024, 2, 1, 1));
  std::vector<Bytes> held;  // the decoder keeps references
  held.reserve(64);
  for (unsigned b = 0; b < 2; ++b) {
    const uint32_t k = nanorq_block_symbols(enc.get(), b);
    // Drop every fifth source, replace each by a repair.
    for (uint32_t e = 0; e < k; ++e) {
      const uint32_t esi = e % 5 == 0 ? k + e : e;
      held.push_back(symbol(enc.get(), b, esi, 1024));
      ASSERT_TRUE(nanorq_decoder_add_symbol(dec.get(), held.back().data(), 1024, (b << 24) | esi));
    }
  }
  Bytes out(data.size());
  for (unsigned b = 0; b < 2; ++b) ASSERT_TRUE(nanorq_repair_block(dec.get(), out.data(), out.size(), b)) << b;
  EXPECT_EQ(out, data);
}

// Many repair symbols switch the encoder to intermediate symbols; the bytes
// must not change.
TEST(NanorqEncoder, LongRepairRunsGiveTheSameSymbols) {
  const Bytes data = pattern(32 * 64, 5, 9);
  auto longRun = makeEncoder(data, 64);
  for (uint32_t e = 32; e < 400; ++e) {
    Bytes s = symbol(longRun.get(), 0, e, 64);
    auto one = makeEncoder(data, 64);
    ASSERT_EQ(s, symbol(one.get(), 0, e, 64)) << e;
  }
}
