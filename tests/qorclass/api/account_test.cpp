// The account record and the login record it is restored from.
#include "qorclass/account/QLAccount.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "api_test_support.h"

namespace {

class Account : public ::testing::Test {
 protected:
  void SetUp() override {
    QLCache::appEnv = "dev";
    QLCache::appDataPath = QString::fromStdString(hxtest::makeTempDir("account"));
    QLAccount::reset();
  }
};

TEST_F(Account, RestoredFromTheLoginRecord) {
  struct Case {
    const char* name;
    bool file;
    QMap<QString, QString> record;
    qint64 uid;
    bool hasNick;
    const char* nickname;
    const char* url;
    const char* phone;
    const char* countryCode;
  };
  const Case cases[] = {
      {"no file", false, {}, 0, false, "", "", "", ""},
      {"full record", true,
       {{"uid", "9007199254740993"}, {"hasNick", "1"}, {"nickname", "Ann"}, {"url", "qrc:/a.png"}, {"phone", "138"},
        {"countryCode", "86"}},
       9007199254740993, true, "Ann", "qrc:/a.png", "138", "86"},
      {"hasNick 2", true, {{"uid", "5"}, {"hasNick", "2"}}, 5, true, "", "", "", ""},
      {"hasNick 0", true, {{"uid", "5"}, {"hasNick", "0"}}, 5, false, "", "", "", ""},
      {"hasNick text", true, {{"uid", "5"}, {"hasNick", "x"}}, 5, false, "", "", "", ""},
      {"uid text", true, {{"uid", "abc"}}, 0, false, "", "", "", ""},
      {"no phone", true, {{"uid", "5"}, {"hasNick", "1"}}, 5, true, "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QLAccount::deleteLoginRecord();
    if (c.file) QLAccount::writeLoginRecord(c.record);
    EXPECT_EQ(QLAccount::hasLoginRecord(), c.file);
    const auto a = QLAccount::load();
    EXPECT_EQ(a->uid(), c.uid);
    EXPECT_EQ(a->hasNick(), c.hasNick);
    EXPECT_EQ(a->nickname(), c.nickname);
    EXPECT_EQ(a->avatarUrl(), c.url);
    EXPECT_EQ(a->phone(), c.phone);
    EXPECT_EQ(a->countryCode(), c.countryCode);
    EXPECT_EQ(a->token(), "");
  }
}

TEST_F(Account, AmendingKeepsTheOtherKeysAndDeletingRemovesTheFile) {
  QLAccount::writeLoginRecord({{"uid", "5"}, {"hasNick", "1"}, {"phone", "138"}, {"countryCode", "86"}, {"url", "u"}});
  QLAccount::amendLoginRecord({{"nickname", "Bo"}});
  const QMap<QString, QString> expected{{"uid", "5"},         {"hasNick", "1"}, {"phone", "138"},
                                        {"countryCode", "86"}, {"url", "u"},     {"nickname", "Bo"}};
  EXPECT_EQ(QLAccount::readLoginRecord(), expected);
  QLAccount::deleteLoginRecord();
  EXPECT_FALSE(QLAccount::hasLoginRecord());
}

TEST_F(Account, ResetLeavesEarlierHoldersTheirRecord) {
  auto before = QLAccount::instance();
  before->setUid(42);
  before->setToken("t");
  EXPECT_EQ(QLAccount::instance(), before);
  QLAccount::reset();
  EXPECT_EQ(before->uid(), 42);
  EXPECT_EQ(before->token(), "t");
  EXPECT_EQ(QLAccount::instance()->uid(), 0);
  EXPECT_NE(QLAccount::instance(), before);
}

// Four threads read the record (as the HTTP workers do for their headers
// and reports) while this thread resets and refills it.
TEST_F(Account, ReadersRaceResetsSafely) {
  std::atomic<bool> stop{false};
  std::atomic<long> reads{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const auto a = QLAccount::instance();
        const std::string token = a->token();
        const std::string phone = a->countryCode() + a->phone();
        if (a->uid() < 0 || token.size() > 16 || phone.size() > 32) ADD_FAILURE();
        ++reads;
      }
    });
  }
  for (int i = 0; i < 10000; ++i) {
    QLAccount::reset();
    auto a = QLAccount::instance();
    a->setUid(i);
    a->setToken("token-" + std::to_string(i));
    a->setPhone("138");
    a->setCountryCode("86");
    a->setNickname("n");
  }
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_GT(reads.load(), 0);
}

}  // namespace
