// Starting a program that outlives the client: arguments arrive as given,
// the child runs in its own session and is reaped when it ends, a missing
// program is reported, and starts made while other threads allocate never
// hang the caller.
#include "qorbasekits/utils/QLDetachedProcess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/test_paths.h"
#include "support/wait.h"

namespace {

// A script that writes its session id and then its arguments, one a line.
QString writeRecorder(const std::string& dir, const std::string& out) {
  const std::string path = dir + "/recorder";
  std::ofstream(path) << "#!/bin/sh\n"
                      << "(set -- $(cat /proc/$$/stat); echo \"$6\") > '" << out << ".tmp'\n"
                      << "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << out << ".tmp'; done\n"
                      << "mv '" << out << ".tmp' '" << out << "'\n";
  chmod(path.c_str(), 0700);
  return QString::fromStdString(path);
}

// Allocates at the end of a call chain that the bits of path pick, one of
// 2^depth distinct chains, so the allocator records stacks it has not seen.
__attribute__((noinline)) void allocateVia(unsigned path, int depth);
__attribute__((noinline)) void leftStep(unsigned path, int depth) { allocateVia(path >> 1, depth - 1); }
__attribute__((noinline)) void rightStep(unsigned path, int depth) { allocateVia(path >> 1, depth - 1); }
void allocateVia(unsigned path, int depth) {
  if (depth == 0) {
    auto block = std::make_unique<char[]>(64 + (path & 0xff));
    block[0] = static_cast<char>(path);
    asm volatile("" : : "r"(block.get()) : "memory");
    return;
  }
  if (path & 1) leftStep(path, depth);
  else rightStep(path, depth);
}

bool gone(qint64 pid) { return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

TEST(DetachedProcess, ArgumentsArriveUnchangedInTheChildsOwnSession) {
  const std::string dir = hxtest::makeTempDir("detached");
  const std::string out = dir + "/out.txt";
  const QStringList args = {"-plain", "two words", "quote\"and'apostrophe", "$HOME;`id`", ""};
  qint64 pid = 0;
  ASSERT_TRUE(QLDetachedProcess::start(writeRecorder(dir, out), args, &pid));
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(hxtest::waitUntil([&] { return QFile::exists(QString::fromStdString(out)); }, 20000));
  QFile f(QString::fromStdString(out));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_EQ(lines.takeFirst(), QString::number(pid));  // session leader
  ASSERT_EQ(lines.takeLast(), QString());               // the final newline
  EXPECT_EQ(lines, args);
  // Reaped once it ended: no zombie keeps the pid.
  EXPECT_TRUE(hxtest::waitUntil([&] { return gone(pid); }, 20000));
}

TEST(DetachedProcess, MissingOrUnusableProgramIsReported) {
  const std::string dir = hxtest::makeTempDir("detached");
  std::ofstream(dir + "/not-executable") << "#!/bin/sh\n";
  const QString rows[] = {QString::fromStdString(dir + "/none"), QString::fromStdString(dir + "/not-executable"),
                          QString::fromStdString(dir), QStringLiteral("no-such-program-anywhere-on-path"),
                          QString()};
  for (const QString& program : rows) {
    SCOPED_TRACE(program.toStdString());
    qint64 pid = -7;
    EXPECT_FALSE(QLDetachedProcess::start(program, {"x"}, &pid));
    EXPECT_EQ(pid, -7);
  }
  // A bare name is looked up on PATH.
  EXPECT_TRUE(QLDetachedProcess::start(QStringLiteral("true"), {}));
}

// Other threads allocate all the time, large blocks included, as the
// client's media threads do; every start still returns promptly and every
// child ends and is reaped.
TEST(DetachedProcess, StartsWhileOtherThreadsAllocateNeverHang) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> churn;
  for (int t = 0; t < 4; ++t) {
    churn.emplace_back([&stop, t] {
      size_t n = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        // Bursts of small blocks overflow the thread's free lists, which
        // then go back to the shared ones under the allocator's locks.
        std::vector<std::unique_ptr<char[]>> burst(2000);
        for (size_t i = 0; i < burst.size(); ++i) burst[i] = std::make_unique<char[]>(1 + (i + n) % 96);
        burst.clear();
        auto big = std::make_unique<char[]>((t + 1) * 300000 + (n % 4096));
        big[0] = static_cast<char>(n);
        allocateVia(static_cast<unsigned>(n++ * 2654435761u + t), 24);
        (void)QString::number(n).toLocal8Bit();
      }
    });
  }
  std::vector<qint64> pids;
  bool allReturned = true;
  for (int i = 0; i < 60 && allReturned; ++i) {
    // Started from a thread of its own, so a hung start fails the test
    // instead of stalling it.
    auto result = std::make_shared<std::promise<qint64>>();
    auto started = result->get_future();
    std::thread([result] {
      qint64 pid = 0;
      result->set_value(QLDetachedProcess::start(QStringLiteral("/bin/true"), {QStringLiteral("x")}, &pid) ? pid : 0);
    }).detach();
    if (started.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      allReturned = false;
      ADD_FAILURE() << "start " << i << " did not return";
      break;
    }
    pids.push_back(started.get());
  }
  stop = true;
  for (auto& t : churn) t.join();
  ASSERT_TRUE(allReturned);
  for (qint64 pid : pids) {
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(hxtest::waitUntil([&] { return gone(pid); }, 20000)) << pid;
  }
}

}  // namespace
