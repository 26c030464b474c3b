#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "support/log_capture.h"
#include "support/test_paths.h"
#include "zrmsdwan/login/ZRMAccount.h"
#include "zrmsdwan/utils/ZRMUtils.h"

namespace {

ZRMAccount sample(int64_t uid = 900001) {
  ZRMAccount a(uid);
  a.rid = 4242;
  for (int i = 0; i < 32; ++i) a.ikey.push_back(static_cast<uint8_t>(0xA0 + i));
  a.token = std::string(40, 't');
  a.token[0] = 'T';
  a.countryCode = "86";
  a.activated = 1;
  return a;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeScrambled(const std::string& path, const std::vector<uint8_t>& record) {
  shared_const_buffer s = obfuscateData(shared_const_buffer(record));
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(s.data()), static_cast<long>(s.size()));
}

void setLe32(std::vector<uint8_t>& rec, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) rec[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

class AccountArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override { ZRMAccountArchive::clearRestoredForTest(); }
  void TearDown() override { ZRMAccountArchive::clearRestoredForTest(); }
  std::string dir_ = hxtest::makeTempDir("archive") + "/";
};

TEST_F(AccountArchiveTest, RoundTripKeepsEveryFieldInAUserOnlyFile) {
  hxtest::LogCapture logs;
  const ZRMAccount a = sample();
  ZRMAccountArchive arc(dir_);
  ASSERT_TRUE(arc.archive(a));
  EXPECT_EQ(ZRMAccountArchive::encodeRecord(a).size(), 110u);
  const std::string bytes = readAll(dir_ + "ZRMAccountArchive.txt");
  EXPECT_EQ(bytes.size(), 112u);
  struct stat st {};
  ASSERT_EQ(stat((dir_ + "ZRMAccountArchive.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ZRMAccount b;
  EXPECT_TRUE(ZRMAccountArchive(dir_).unArchive(b));
  EXPECT_EQ(b.uid, a.uid);
  EXPECT_EQ(b.rid, a.rid);
  EXPECT_EQ(b.ikey, a.ikey);
  EXPECT_EQ(b.token, a.token);
  EXPECT_EQ(b.countryCode, "86");
  EXPECT_EQ(b.reserved, 0u);
  EXPECT_EQ(b.activated, 1);
  for (const auto& r : logs.records()) EXPECT_EQ(r.text.find(a.token), std::string::npos) << r.text;
}

TEST_F(AccountArchiveTest, MissingDataDirectoryIsCreatedForTheUserOnly) {
  const std::string sub = dir_ + "data/";
  ASSERT_TRUE(ZRMAccountArchive(sub).archive(sample()));
  struct stat st {};
  ASSERT_EQ(stat(sub.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(AccountArchiveTest, OnlyTheFirstArchiveObjectOfAProcessRestoresAnAccount) {
  hxtest::LogCapture logs;
  ASSERT_TRUE(ZRMAccountArchive(dir_).archive(sample()));
  ZRMAccount first, second;
  ZRMAccountArchive a(dir_), b(dir_);
  EXPECT_TRUE(a.unArchive(first));
  EXPECT_EQ(first.uid, 900001);
  EXPECT_FALSE(b.unArchive(second));
  EXPECT_EQ(second.uid, 0);
  EXPECT_TRUE(logs.contains("[unArchive] token already unArchived!"));

  // Removing with a uid never restored deletes only the file.
  int64_t other = 5;
  b.removeAccount(other);
  EXPECT_EQ(other, 5);
  EXPECT_FALSE(std::ifstream(a.path()).good());
  // Removing with the restored uid takes it off the list.
  ASSERT_TRUE(a.archive(sample()));
  int64_t uid = first.uid;
  a.removeAccount(uid);
  EXPECT_EQ(uid, 0);
  ZRMAccount none;
  EXPECT_FALSE(a.unArchive(none));
  EXPECT_EQ(none.uid, 0);
  ASSERT_TRUE(a.archive(sample()));
  ZRMAccount again;
  EXPECT_TRUE(b.unArchive(again));
  EXPECT_EQ(again.uid, 900001);
}

TEST_F(AccountArchiveTest, ShortOrCorruptRecordsAreTreatedAsAbsent) {
  const std::vector<uint8_t> good = ZRMAccountArchive::encodeRecord(sample());
  const size_t kAt = 16, tAt = 20 + 32, cAt = tAt + 4 + 40;
  struct Row {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* logPiece;
  };
  auto patched = [&](size_t at, uint32_t v) {
    return [=](const std::string& p) {
      auto rec = good;
      setLe32(rec, at, v);
      writeScrambled(p, rec);
    };
  };
  auto cut = [&](size_t n) {
    return [=](const std::string& p) { writeScrambled(p, std::vector<uint8_t>(good.begin(), good.begin() + n)); };
  };
  const Row rows[] = {
      {"empty file", [](const std::string& p) { std::ofstream(p, std::ios::binary); }, "[unArchive] file len is zero!"},
      {"one byte", [](const std::string& p) { std::ofstream(p, std::ios::binary) << 'x'; }, ""},
      {"seed only", cut(0), ""},
      {"key length 2147483647", patched(kAt, 0x7fffffff), "impossible key len"},
      {"negative key length", patched(kAt, 0xffffffff), "wrong key len"},
      {"huge token length", patched(tAt, 0x7ffffff0), "impossible token len"},
      {"negative cc length", patched(cAt, 0x80000000), "wrong cc len"},
      {"token length past the end", patched(tAt, 100), "runs past the record end"},
      {"cut inside the uid", cut(5), ""},
      {"cut inside the token", cut(tAt + 4 + 10), "runs past the record end"},
      {"missing activated", cut(good.size() - 2), ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    hxtest::LogCapture logs;
    ZRMAccountArchive arc(dir_);
    row.make(arc.path());
    ZRMAccount acc(-1);
    acc.token = "keep";
    EXPECT_FALSE(arc.unArchive(acc));
    EXPECT_EQ(acc.uid, -1);
    EXPECT_EQ(acc.token, "keep");
    EXPECT_TRUE(acc.ikey.empty());
    if (*row.logPiece) {
      EXPECT_TRUE(logs.contains(row.logPiece));
    }
  }
  // None of the failed reads put the uid on the list.
  ASSERT_TRUE(ZRMAccountArchive(dir_).archive(sample()));
  ZRMAccount acc;
  EXPECT_TRUE(ZRMAccountArchive(dir_).unArchive(acc));
  EXPECT_EQ(acc.uid, 900001);
}

TEST_F(AccountArchiveTest, TokenStopsAtAZeroByte) {
  ZRMAccount a = sample();
  a.token = std::string("abc\0def", 7);
  a.countryCode = std::string("8\0", 2);
  ASSERT_TRUE(ZRMAccountArchive(dir_).archive(a));
  ZRMAccount b;
  ASSERT_TRUE(ZRMAccountArchive(dir_).unArchive(b));
  EXPECT_EQ(b.token, "abc");
  EXPECT_EQ(b.countryCode, "8");
}

}  // namespace
