#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/fnlog/fn_log_engine.h"
#include "support/log_capture.h"
#include "support/test_paths.h"

namespace {

using hxtest::readFile;

long long fileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string l; std::getline(ss, l);) out.push_back(l);
  return out;
}

// One channel with one file device and no record prefix unless asked.
std::string fileConfig(const std::string& dir, const char* sync, const char* extra = "") {
  return std::string(" - channel: 0\n    sync: ") + sync +
         "\n    - device: 0\n        disable: false\n        out_type: file\n        priority: trace\n        path: " + dir +
         "\n        file: app\n" + extra;
}

void record(FNLog::Logger& logger, int priority, const std::string& text, unsigned prefix = 0) {
  FNLog::LogStream s(logger, 0, priority, 0, "dir/src.cpp", 11, 7, "A::b", 4, prefix);
  s.write(text.data(), text.size());
}

}  // namespace

TEST(FnLogEngine, BadConfigurationIsRefusedWithTheReason) {
  const struct {
    const char* name;
    std::string text;
    const char* reason;
  } rows[] = {
      {"empty", "  # only a comment\n", "no channel defined"},
      {"unknown device key", " - channel: 0\n  - device: 0\n    colour: red\n", "line 3: unknown device key \"colour\""},
      {"bad priority", " - channel: 0\n  - device: 0\n    priority: $STDOUTLEVEL\n", "bad priority"},
      {"device outside channel", " - device: 0\n", "device outside a channel"},
      {"channel out of range", " - channel: 9\n", "bad channel index"},
      {"no colon", " - channel: 0\n  sync async\n", "line 2: expected"},
      {"bad limit", " - channel: 0\n  - device: 0\n    limit_size: lots\n", "bad limit_size"},
      {"twice", " - channel: 0\n - channel: 0\n", "defined twice"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    FNLog::Logger logger;
    std::string error;
    EXPECT_NE(logger.start(r.text, &error), 0);
    EXPECT_THAT(error, testing::HasSubstr(r.reason));
    EXPECT_EQ(logger.state(), FNLog::STATE_UNINIT);
    EXPECT_FALSE(logger.hasShm());
    FNLog::LogStream s(logger, 0, 2, 0, "f", 1, 1, "f", 1, 255u);
    EXPECT_FALSE(s.active());
  }
}

TEST(FnLogEngine, SecondStartIsRefused) {
  const std::string dir = hxtest::makeTempDir("fnlog_engine");
  FNLog::Logger logger;
  ASSERT_EQ(logger.start(fileConfig(dir, "async")), 0);
  EXPECT_EQ(logger.state(), FNLog::STATE_RUNNING);
  EXPECT_TRUE(logger.hasShm());
  testing::internal::CaptureStdout();
  EXPECT_NE(logger.start(fileConfig(dir, "sync")), 0);
  EXPECT_EQ(hxtest::capturedStdout(), "parse and start error. state:<1> not uninit:<0>.\n");
}

TEST(FnLogEngine, RecordsKeepTheOrderReservedAtOpenAndTheirSizeLimit) {
  for (const char* sync : {"sync", "async"}) {
    SCOPED_TRACE(sync);
    const std::string dir = hxtest::makeTempDir("fnlog_engine");
    {
      FNLog::Logger logger;
      ASSERT_EQ(logger.start(fileConfig(dir, sync)), 0);
      {
        FNLog::LogStream head(logger, 0, 2, 0, "f", 1, 1, "f", 1, 0);
        head.write("head", 4);
        record(logger, 2, "second");
        record(logger, 2, "third");
      }  // the head closes last but was opened first
      record(logger, 2, std::string(3000, 'x'));
      record(logger, 2, "after", FNLog::PREFIX_ALL);
    }
    const auto got = lines(readFile(dir + "/app.log"));
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0], "head");
    EXPECT_EQ(got[1], "second");
    EXPECT_EQ(got[2], "third");
    EXPECT_EQ(got[3], std::string(FNLog::kRecordSize, 'x')) << "content past the record size is dropped";
    EXPECT_THAT(got[4], testing::MatchesRegex(R"(\[[-0-9]+ [:0-9]+\.[0-9]{3}\]\[INFO\]\[[0-9]+\]\[src\.cpp:7\]\[A::b\] after)"));
  }
}

TEST(FnLogEngine, DevicesFilterByPriorityAndFilesAreNamedAfterTheProcess) {
  const std::string dir = hxtest::makeTempDir("fnlog_engine");
  const std::string text = " - channel: 0\n    sync: async\n"
                           "    - device: 0\n        out_type: file\n        priority: info\n        path: " +
                           dir + "\n        file: $PNAME\n        rollback: 4\n        limit_size: 100 m #only M\n" +
                           "    - device: 1\n        out_type: file\n        priority: warn\n        path: " + dir +
                           "/\n        file: $PNAME_error\n" +
                           "    - device: 2\n        disable: true\n        out_type: file\n        path: " + dir +
                           "\n        file: off\n";
  {
    FNLog::Logger logger;
    ASSERT_EQ(logger.start(text), 0);
    EXPECT_EQ(logger.devicePath(0, 0), dir + "/" + FNLog::processName() + ".log");
    const char* names[] = {"trace", "debug", "info", "warn", "error", "alarm", "fatal"};
    for (int p = FNLog::PRIORITY_TRACE; p <= FNLog::PRIORITY_FATAL; ++p) record(logger, p, names[p]);
  }
  EXPECT_EQ(lines(readFile(dir + "/" + FNLog::processName() + ".log")),
            (std::vector<std::string>{"info", "warn", "error", "alarm", "fatal"}));
  EXPECT_EQ(lines(readFile(dir + "/" + FNLog::processName() + "_error.log")),
            (std::vector<std::string>{"warn", "error", "alarm", "fatal"}));
  EXPECT_EQ(fileSize(dir + "/off.log"), -1);
}

TEST(FnLogEngine, FilesRotateAtTheLimitKeepingRollbackCopies) {
  const std::string dir = hxtest::makeTempDir("fnlog_engine");
  {
    FNLog::Logger logger;
    ASSERT_EQ(logger.start(fileConfig(dir, "async", "        rollback: 2\n        limit_size: 1 m\n")), 0);
    const std::string text(999, 'r');
    for (int i = 0; i < 3500; ++i) record(logger, 2, text);  // 3.5 MB
  }
  for (const char* f : {"/app.log", "/app.1.log", "/app.2.log"}) {
    EXPECT_GT(fileSize(dir + f), 0) << f;
    EXPECT_LE(fileSize(dir + f), 1024 * 1024) << f;
  }
  EXPECT_EQ(fileSize(dir + "/app.3.log"), -1);
}

TEST(FnLogEngine, ManyThreadsLoseNoRecordAndKeepEachThreadsOrder) {
  const std::string dir = hxtest::makeTempDir("fnlog_engine");
  constexpr int kThreads = 4;
  constexpr int kRecords = 3000;
  {
    FNLog::Logger logger;
    ASSERT_EQ(logger.start(fileConfig(dir, "async")), 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kRecords; ++i) record(logger, 2, std::to_string(t) + " " + std::to_string(i));
      });
    }
    for (auto& th : threads) th.join();
  }
  std::vector<int> next(kThreads, 0);
  int total = 0;
  for (const auto& l : lines(readFile(dir + "/app.log"))) {
    const int t = l[0] - '0';
    ASSERT_TRUE(t >= 0 && t < kThreads) << l;
    ASSERT_EQ(l.substr(2), std::to_string(next[static_cast<size_t>(t)])) << "thread " << t;
    ++next[static_cast<size_t>(t)];
    ++total;
  }
  EXPECT_EQ(total, kThreads * kRecords);
}

TEST(FnLogEngine, AfterExitBeginsRecordsAreWrittenAndFlushedAtOnce) {
  const std::string dir = hxtest::makeTempDir("fnlog_engine");
  FNLog::Logger logger;
  ASSERT_EQ(logger.start(fileConfig(dir, "async")), 0);
  record(logger, 2, "queued before exit");
  logger.beginExit();
  EXPECT_EQ(readFile(dir + "/app.log"), "queued before exit\n");
  record(logger, 2, "logged during exit");
  EXPECT_EQ(readFile(dir + "/app.log"), "queued before exit\nlogged during exit\n");
}
