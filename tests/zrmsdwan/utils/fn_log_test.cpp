// The facade starts the engine once per process, so every test here needs a
// process in which nothing has logged yet; ctest runs each test alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/fnlog/fn_log_engine.h"
#include "support/log_capture.h"
#include "support/test_paths.h"
#include "zrmsdwan/utils/fn_log.h"

namespace {

using hxtest::readFile;

bool fileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string logFile(const std::string& dir, const std::string& suffix = "") {
  return dir + "/" + FNLog::processName() + suffix + ".log";
}

int logInfo(const char* fmt, const std::string& arg) {
  return fn_log_print(0, 2, 0, __FILE__, static_cast<int>(sizeof(__FILE__) - 1), __LINE__, "LogTest::run", 12, 255u,
                      fmt, arg.c_str());
}

class FreshLog : public testing::Test {
 protected:
  void SetUp() override {
    if (FNLog::defaultLogger().state() != FNLog::STATE_UNINIT) {
      GTEST_SKIP() << "the logging engine already started in this process; run this test alone (ctest does)";
    }
    dir_ = hxtest::makeTempDir("fnlog");
  }
  void TearDown() override {
    if (!oldCwd_.empty()) {
      EXPECT_EQ(chdir(oldCwd_.c_str()), 0);
    }
  }
  void enterTempDir() {
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    oldCwd_ = buf;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  std::string dir_;
  std::string oldCwd_;
};

}  // namespace

TEST_F(FreshLog, MessageShapesBecomeTheRightRecordsInTheFile) {
  ASSERT_TRUE(set_fn_log_path_pre(dir_));
  g_fn_log_stdout_level = 5;  // keep the console quiet
  hxtest::LogCapture log;

  std::string digits32000(32000, '0');
  for (size_t i = 0; i < digits32000.size(); ++i) digits32000[i] = static_cast<char>('0' + (i * 7 + i / 13) % 10);
  std::string newlineAt1000(2000, 'n');
  newlineAt1000[1000] = '\n';
  std::string spaceAt1200(2000, 's');
  spaceAt1200[1200] = ' ';
  std::string spaceAt5(1500, 'e');
  spaceAt5[5] = ' ';
  const std::string cont = "(.LOG.CONT.)";

  struct Row {
    const char* name;
    std::string message;
    std::vector<std::string> records;
  };
  std::vector<Row> rows = {
      {"1449 chars", std::string(1449, 'a'), {std::string(1449, 'a')}},
      {"1450 without a space", std::string(1450, 'b'), {std::string(1450, 'b'), cont}},
      {"3000 without a space",
       std::string(3000, 'c'),
       {std::string(1450, 'c'), cont + std::string(1450, 'c'), cont + std::string(100, 'c')}},
      {"two trailing newlines", "hello\n\n", {"hello\n"}},
      {"newline keeps with the head", newlineAt1000, {newlineAt1000.substr(0, 1001), cont + newlineAt1000.substr(1001)}},
      {"space begins the next piece", spaceAt1200, {spaceAt1200.substr(0, 1200), cont + spaceAt1200.substr(1200)}},
      {"space before index 8 is ignored", spaceAt5, {spaceAt5.substr(0, 1450), cont + spaceAt5.substr(1450)}},
  };
  {
    Row whole{"exactly 32000", digits32000, {}};
    for (size_t pos = 0; pos < digits32000.size(); pos += 1450)
      whole.records.push_back((pos ? cont : "") + digits32000.substr(pos, 1450));
    rows.push_back(whole);
  }

  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    log.clear();
    EXPECT_EQ(logInfo("%s", r.message), 1);
    std::vector<std::string> texts;
    for (const auto& rec : log.records()) {
      EXPECT_EQ(rec.priority, 2);
      EXPECT_EQ(rec.func, "LogTest::run");
      texts.push_back(rec.text);
    }
    EXPECT_EQ(texts, r.records);
  }

  // The file holds every record once, in order: head first, then its pieces.
  FNLog::defaultLogger().flushFiles();
  const std::string file = readFile(logFile(dir_));
  size_t at = 0;
  for (const auto& r : rows) {
    for (const auto& rec : r.records) {
      const size_t found = file.find("[LogTest::run] " + rec + "\n", at);
      ASSERT_NE(found, std::string::npos) << r.name << ": record of " << rec.size() << " chars missing or out of order";
      at = found + rec.size();
    }
  }
  EXPECT_TRUE(readFile(logFile(dir_, "_error")).empty()) << "info records stay out of the error file";
}

TEST_F(FreshLog, FirstCallWithoutPrefixWritesToCurrentDirAndLocksThePrefix) {
  enterTempDir();
  testing::internal::CaptureStdout();
  EXPECT_EQ(logInfo("first line %s", "ok"), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, testing::HasSubstr(" g_fn_log_stdout_level is 0. Using info as default.\n"));
  EXPECT_EQ(g_fn_log_stdout_level, 3);
  EXPECT_FALSE(set_fn_log_path_pre(dir_ + "/later"));
  FNLog::defaultLogger().flushFiles();
  EXPECT_THAT(readFile(logFile(".")), testing::HasSubstr("first line ok\n"));
}

TEST_F(FreshLog, PrefixKeepsTheFirstValueAndUsesForwardSlashes) {
  ASSERT_TRUE(set_fn_log_path_pre(dir_ + "\\sub"));
  EXPECT_FALSE(set_fn_log_path_pre(dir_ + "/other"));
  g_fn_log_stdout_level = 5;
  EXPECT_EQ(logInfo("in %s", "sub"), 1);
  FNLog::defaultLogger().flushFiles();
  EXPECT_THAT(readFile(logFile(dir_ + "/sub")), testing::HasSubstr("in sub\n"));
  EXPECT_FALSE(fileExists(logFile(dir_ + "/other")));
}

TEST_F(FreshLog, SpecialCharactersInThePrefixAreReportedAndTheStartGoesOn) {
  ASSERT_TRUE(set_fn_log_path_pre(dir_ + "/a#b"));
  g_fn_log_stdout_level = 5;
  testing::internal::CaptureStdout();
  EXPECT_EQ(logInfo("%s", "still logged"), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string warn = "th char # in log path " + dir_ + "/a#b is special char. Log init may be failed";
  EXPECT_THAT(out, testing::HasSubstr(warn));
  EXPECT_EQ(out.find(warn), out.rfind(warn)) << "one warning per special character";
  FNLog::defaultLogger().flushFiles();
  EXPECT_THAT(readFile(logFile(dir_ + "/a")), testing::HasSubstr("still logged\n"));
}

TEST_F(FreshLog, DebugIsDroppedAtTheDefaultLevel) {
  ASSERT_TRUE(set_fn_log_path_pre(dir_));
  hxtest::LogCapture log;
  EXPECT_EQ(fn_log_print(0, 1, 0, "f.cpp", 5, 1, "A::b", 4, 255u, "debug %d", 1), 1);
  EXPECT_EQ(fn_log_print(0, 2, 0, "f.cpp", 5, 1, "A::b", 4, 255u, "info %d", 2), 1);
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_EQ(log.records()[0].text, "info 2");
}

TEST_F(FreshLog, DebugPassesAtTraceLevel) {
  ASSERT_TRUE(set_fn_log_path_pre(dir_));
  g_fn_log_stdout_level = 1;
  hxtest::LogCapture log;
  testing::internal::CaptureStdout();
  EXPECT_EQ(fn_log_print(0, 1, 0, "f.cpp", 5, 1, "A::b", 4, 255u, "debug %d", 1), 1);
  FNLog::defaultLogger().flushFiles();
  const std::string screen = testing::internal::GetCapturedStdout();
  EXPECT_EQ(log.count("debug 1"), 1u);
  EXPECT_THAT(screen, testing::HasSubstr("debug 1"));
  // The full log file starts at info.
  EXPECT_THAT(readFile(logFile(dir_)), testing::Not(testing::HasSubstr("debug 1")));
}

TEST_F(FreshLog, EmptyFormatWritesAnEmptyRecordAndFlushes) {
  ASSERT_TRUE(set_fn_log_path_pre(dir_));
  g_fn_log_stdout_level = 5;
  hxtest::LogCapture log;
  EXPECT_EQ(logInfo("before %s", "flush"), 1);
  const char* empty = "";
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
  EXPECT_EQ(fn_log_print(0, 2, 0, "f.cpp", 5, 1, "A::b", 4, 255u, empty), 1);
#pragma GCC diagnostic pop
  // No engine flush here: the empty format itself wrote the earlier line out.
  EXPECT_THAT(readFile(logFile(dir_)), testing::HasSubstr("before flush\n"));
  ASSERT_EQ(log.records().size(), 2u);
  EXPECT_EQ(log.records()[1].text, "");
}

TEST_F(FreshLog, FormattingFailureIsARecordAndReturnsZero) {
  ASSERT_TRUE(set_fn_log_path_pre(dir_));
  g_fn_log_stdout_level = 5;
  hxtest::LogCapture log;
  // A wide character that the C locale cannot convert makes vsnprintf fail.
  const wchar_t bad[] = {static_cast<wchar_t>(0x4e2d), 0};
  EXPECT_EQ(fn_log_print(0, 3, 0, "f.cpp", 5, 1, "A::b", 4, 255u, "%ls", bad), 0);
  ASSERT_EQ(log.records().size(), 1u);
  EXPECT_EQ(log.records()[0].text, "message to log is too long. format len: 3 format return:-1");
  EXPECT_EQ(fn_log_print(0, 3, 0, "f.cpp", 5, 1, "A::b", 4, 255u, nullptr), 0);
}

TEST_F(FreshLog, UnusableDirectoryFallsBackToTheDefaultConfiguration) {
  enterTempDir();
  // A directory below a regular file cannot be created.
  { std::ofstream(dir_ + "/plainfile") << "x"; }
  ASSERT_TRUE(set_fn_log_path_pre(dir_ + "/plainfile/logs"));
  g_fn_log_stdout_level = 5;
  testing::internal::CaptureStdout();
  EXPECT_EQ(logInfo("%s", "after fallback"), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, testing::HasSubstr(" failed to init logger. Using default config.\n"));
  FNLog::defaultLogger().flushFiles();
  EXPECT_THAT(readFile(logFile(".")), testing::HasSubstr("after fallback\n"));
}

TEST_F(FreshLog, EightThreadsLoggingFirstStartTheEngineOnceAndLoseNothing) {
  ASSERT_TRUE(set_fn_log_path_pre(dir_));
  g_fn_log_stdout_level = 5;
  hxtest::LogCapture log;
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::atomic<int> ready{0};
  testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ++ready;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (ready.load() < kThreads && std::chrono::steady_clock::now() < until) {
      }
      for (int i = 0; i < kLines; ++i) {
        fn_log_print(0, 2, 0, "f.cpp", 5, 1, "Race::run", 9, 255u, "race t%d line %d end", t, i);
      }
    });
  }
  for (auto& th : threads) th.join();
  FNLog::defaultLogger().flushFiles();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, testing::Not(testing::HasSubstr("parse and start error")));
  EXPECT_THAT(out, testing::Not(testing::HasSubstr("failed to init logger")));
  EXPECT_EQ(log.count("race t"), static_cast<size_t>(kThreads * kLines));
  const std::string file = readFile(logFile(dir_));
  for (int t = 0; t < kThreads; ++t) {
    size_t at = 0;
    for (int i = 0; i < kLines; ++i) {
      const std::string line = "race t" + std::to_string(t) + " line " + std::to_string(i) + " end\n";
      const size_t found = file.find(line, at);
      ASSERT_NE(found, std::string::npos) << line << " missing or out of its thread's order";
      at = found;
    }
  }
}

TEST_F(FreshLog, LinesLoggedWhileTheProcessExitsReachTheFile) {
  ASSERT_TRUE(set_fn_log_path_pre(dir_));
  g_fn_log_stdout_level = 5;
  fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Registered before the engine starts, so it runs after the engine's own
    // exit handler, like the destructor of a static object built early.
    std::atexit([] {
      for (int i = 0; i < 2000; ++i) HXLOGI("late line %d at exit", i);
    });
    HXLOGI("first line");
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  const std::string file = readFile(logFile(dir_));
  EXPECT_THAT(file, testing::HasSubstr("first line\n"));
  for (int i : {0, 1000, 1999}) EXPECT_THAT(file, testing::HasSubstr("late line " + std::to_string(i) + " at exit\n"));
}
