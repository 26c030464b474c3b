#include "platform/log4z/log4z.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/test_paths.h"

namespace {

// One started logger writing into a fresh folder; the file is read back
// after a flush.
class Log4zFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = hxtest::makeTempDir("log4z");
    auto* m = ILog4zManager::getInstance();
    m->stop();
    m->setLoggerPath(0, dir_);
    m->setLoggerName(0, "unit");
    m->setLoggerLevel(0, LOG_LEVEL_DEBUG);
    m->start();
  }
  void TearDown() override { ILog4zManager::getInstance()->stop(); }
  std::string content() {
    ILog4zManager::getInstance()->flush();
    return hxtest::readFile(dir_ + "/unit.log");
  }
  std::string dir_;
};

TEST_F(Log4zFile, LinesCarryLevelTextAndSourceLevelsBelowTheSettingAreDropped) {
  EXPECT_EQ(ILog4zManager::getInstance()->loggerFilePath(0), dir_ + "/unit.log");
  LOGFMTT("trace line %d", 1);
  LOGFMTD("[%s] debug line", "Cls::fn");
  LOGFMTW("warn line");
  LOGFMTF("fatal line");
  const std::string c = content();
  EXPECT_EQ(c.find("trace line"), std::string::npos);
  EXPECT_NE(c.find("DEBUG"), std::string::npos);
  EXPECT_NE(c.find("[Cls::fn] debug line [log4z_test.cpp:"), std::string::npos);
  EXPECT_NE(c.find("WARN  ["), std::string::npos);
  EXPECT_NE(c.find("FATAL"), std::string::npos);
}

TEST_F(Log4zFile, LongMessageIsCutAtTheRecordSize) {
  const std::string big(9000, 'x');
  LOGFMTI("%s", big.c_str());
  LOGFMTI("after");
  const std::string c = content();
  const size_t first = c.find('x');
  const size_t last = c.rfind('x');
  ASSERT_NE(first, std::string::npos);
  // Stamp + message fill exactly the record (8191 characters and the zero).
  const size_t lineStart = c.rfind('\n', first) == std::string::npos ? 0 : c.rfind('\n', first) + 1;
  EXPECT_EQ(last + 1 - lineStart, LOG4Z_LOG_BUF_SIZE - 1);
  EXPECT_NE(c.find("after"), std::string::npos);
}

TEST_F(Log4zFile, ThreadsWritingAtOnceLoseNoLine) {
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) LOGFMTI("t%d-line-%d;", t, i);
    });
  for (auto& t : ts) t.join();
  const std::string c = content();
  size_t n = 0;
  for (size_t p = c.find("-line-"); p != std::string::npos; p = c.find("-line-", p + 1)) ++n;
  EXPECT_EQ(n, static_cast<size_t>(kThreads * kLines));
  // Per thread the order is kept.
  EXPECT_LT(c.find("t3-line-10;"), c.find("t3-line-11;"));
}

TEST(Log4zStopped, RecordsPushedWhileStoppedAreDropped) {
  auto* m = ILog4zManager::getInstance();
  m->stop();
  LOGFMTE("nobody writes this");
  m->flush();
  EXPECT_EQ(m->loggerFilePath(0), "");
}

}  // namespace
