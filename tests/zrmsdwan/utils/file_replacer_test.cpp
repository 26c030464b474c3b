#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/test_paths.h"
#include "zrmsdwan/utils/ZRMFileReplacer.h"

namespace {

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    closedir(d);
  }
  return out;
}

void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

}  // namespace

TEST(FileReplacer, CommitReplacesTheWholeFileWithOwnerOnlyAccess) {
  for (bool sync : {false, true}) {
    SCOPED_TRACE(sync);
    const std::string dir = hxtest::makeTempDir("replace");
    const std::string path = dir + "/a.bin";
    put(path, "old contents, longer than the new ones");
    {
      ZRMFileReplacer file(path);
      ASSERT_TRUE(file.created());
      // Until the commit the target is the old file.
      EXPECT_EQ(hxtest::readFile(path), "old contents, longer than the new ones");
      const std::string text("new\0bytes", 9);
      ASSERT_TRUE(file.commit(text.data(), text.size(), sync));
      EXPECT_EQ(file.error(), 0);
      EXPECT_EQ(hxtest::readFile(path), text);
    }
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"a.bin"});
  }
}

// Whatever step fails, the target keeps its old contents and no temporary
// file is left behind.
TEST(FileReplacer, FailuresLeaveTheTargetAndNoTemporaryFile) {
  const std::string dir = hxtest::makeTempDir("replacefail");

  // The directory does not exist: nothing is created.
  ZRMFileReplacer missing(dir + "/none/a.bin");
  EXPECT_FALSE(missing.created());
  EXPECT_EQ(missing.error(), ENOENT);
  EXPECT_FALSE(missing.commit("x", 1, false));

  // The target is a non-empty directory: the rename fails.
  const std::string target = dir + "/target";
  ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
  put(target + "/inside", "kept");
  {
    ZRMFileReplacer file(target);
    ASSERT_TRUE(file.created());
    EXPECT_FALSE(file.commit("new", 3, true));
    EXPECT_NE(file.error(), 0);
  }
  EXPECT_EQ(hxtest::readFile(target + "/inside"), "kept");

  // Dropped without a commit.
  { ZRMFileReplacer file(dir + "/unused"); ASSERT_TRUE(file.created()); }

  EXPECT_EQ(namesIn(dir), std::vector<std::string>{"target"});
}
