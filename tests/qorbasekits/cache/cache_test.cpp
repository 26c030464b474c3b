#include "qorbasekits/cache/QLCache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>

#include "support/test_paths.h"

namespace {

// A fresh data folder and environment per test.
class Cache : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = QString::fromStdString(hxtest::makeTempDir("cache")) + "/data";
    QLCache::appDataPath = root_;
    QLCache::appEnv = "prod";
  }
  void TearDown() override {
    QLCache::appDataPath.clear();
    QLCache::appEnv.clear();
  }
  static QByteArray read(const QString& p) {
    QFile f(p);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
  }
  static void write(const QString& p, const QByteArray& d) {
    QFile f(p);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(d);
  }
  static int mode(const QString& p) {
    struct stat st {};
    ::stat(QFile::encodeName(p).constData(), &st);
    return st.st_mode & 0777;
  }
  QString root_;
};

TEST_F(Cache, FolderFollowsTheEnvironment) {
  struct Case {
    const char* env;
    const char* sub;
  } cases[] = {{"prod", ""}, {"dev", "/dev_"}, {"Prod", "/dev_"}, {"", "/dev_"}};
  for (const auto& c : cases) {
    QLCache::appEnv = c.env;
    { QLCache cache("login.json"); cache.insertLoginCache({{"user", c.env}}); }
    const QString path = root_ + c.sub + "/login.json";
    EXPECT_TRUE(QFileInfo::exists(path)) << c.env;
    EXPECT_TRUE(QLCache::checkFileValid("login.json")) << c.env;
    EXPECT_EQ(mode(path), 0600) << c.env;
    EXPECT_EQ(mode(root_ + c.sub), 0700) << c.env;
    QLCache::deleteCacheFile("login.json");
    EXPECT_FALSE(QLCache::checkFileValid("login.json")) << c.env;
  }
}

TEST_F(Cache, RecordsReplaceQueryAndSurviveReopening) {
  {
    QLCache cache("login.json");
    cache.insertLoginCache({{"user", "u1"}, {"token", "t1"}});
    cache.insertLoginCache({{"user", "u2"}});  // replaces: token is gone
    cache.insertMultipleRecordToCache({{"a", {{"k", "1"}}}, {"b", {{"k", "2"}}}});
    cache.deleteOneRecordFromCache("b");
  }
  EXPECT_EQ(read(root_ + "/login.json"), R"({"QORLE_LOGIN":{"user":"u2"},"a":{"k":"1"}})");
  QLCache again("login.json");
  QMap<QString, QString> login{{"token", "callers"}, {"other", "kept"}};
  again.queryLoginCache(login);
  EXPECT_EQ(login.value("user"), "u2");
  EXPECT_EQ(login.value("token"), "callers");
  EXPECT_EQ(login.value("other"), "kept");
  QMap<QString, QString> absent{{"x", "y"}};
  again.queryOneRecordFromCache("nope", absent);
  EXPECT_EQ(absent, (QMap<QString, QString>{{"x", "y"}}));
  QMap<QString, QMap<QString, QString>> all{{"mine", {}}};
  again.queryAllRecordFromCache(all);
  EXPECT_EQ(all.keys(), (QStringList{"QORLE_LOGIN", "a", "mine"}));
}

TEST_F(Cache, HandWrittenAndBrokenFiles) {
  QLCache::appEnv = "prod";
  { QLCache first("c.json"); }  // creates the folder and an empty file
  struct Case {
    const char* name;
    QByteArray content;
    const char* key;
    const char* expect;
  } cases[] = {
      {"number", R"({"r":{"n":5,"b":true,"s":"x"}})", "n", "5"},
      {"bool", R"({"r":{"n":5,"b":true,"s":"x"}})", "b", "true"},
      {"not utf-8", "{\"r\":{\"s\":\"a\xff" "b\"}}", "s", "a\xEF\xBF\xBD" "b"},
      {"corrupt", "{\"r\":{\"s\":", "s", ""},
      {"empty", "", "s", ""},
      {"array", "[1,2]", "s", ""},
      {"a record twice", R"({"r":{"s":"x"},"r":{"s":"y"}})", "s", ""},
  };
  for (const auto& c : cases) {
    write(root_ + "/c.json", c.content);
    QLCache cache("c.json");
    QMap<QString, QString> out;
    cache.queryOneRecordFromCache("r", out);
    EXPECT_EQ(out.value(c.key).toUtf8(), QByteArray(c.expect)) << c.name;
    // The next write replaces whatever was there with valid JSON.
    cache.insertOneRecordToCache("w", {{"k", "v"}});
    EXPECT_TRUE(read(root_ + "/c.json").contains(R"("w":{"k":"v"})")) << c.name;
  }
}

TEST_F(Cache, NoDataFolderMeansNoFiles) {
  QLCache::appDataPath.clear();
  QLCache cache("login.json");
  cache.insertLoginCache({{"user", "u"}});
  QMap<QString, QString> out;
  cache.queryLoginCache(out);
  EXPECT_EQ(out.value("user"), "u");  // kept in memory only
  EXPECT_FALSE(QFileInfo::exists("/dev_/login.json"));
}

TEST_F(Cache, UnwritableFolderFailsSilently) {
  // A plain file where the folder should be: nothing can be created there.
  write(root_ + "_file", "x");
  QLCache::appDataPath = root_ + "_file";
  QLCache cache("login.json");
  cache.insertLoginCache({{"user", "u"}});
  EXPECT_FALSE(QLCache::checkFileValid("login.json"));
}

}  // namespace
