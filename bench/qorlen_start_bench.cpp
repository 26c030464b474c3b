// What a user waits for: the client program from its application object to
// the splash's first frame (cold: a new home, warm: the same home again),
// the memory it holds then, and a crash written by the crash child against
// gdb's full core of the same program. Runs the program (a test-hook build)
// on the display of tests/support/with-xvfb:
//   tests/support/with-xvfb build/rel/bench/qorlen_start_bench
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string makeHome() {
  char tmpl[] = "/tmp/qorlen-bench-XXXXXX";
  const char* d = mkdtemp(tmpl);
  return d ? d : "/tmp";
}

std::string readText(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

bool exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

long long fileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

double rssMb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}

pid_t spawn(const std::string& home, const std::vector<std::string>& env) {
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    freopen("/dev/null", "w", stderr);
    execl(QORLEN_PROGRAM, QORLEN_PROGRAM, static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// Bounded wait for a file.
bool waitFile(const std::string& path, int maxMs = 120000) {
  for (int i = 0; i < maxMs / 5; ++i) {
    if (exists(path) && fileSize(path) > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

void stopClient(pid_t pid, const std::string& home) {
  std::ofstream(home + "/quit").put('x');
  int st = 0;
  for (int i = 0; i < 6000; ++i) {
    if (waitpid(pid, &st, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &st, 0);
}

// One start: microseconds from the application object to the splash's first
// frame, and the resident memory then.
bool startOnce(const std::string& home, double& us, double& mb) {
  const std::string frame = home + "/first_frame";
  unlink(frame.c_str());
  const pid_t pid = spawn(home, {"QORLEN_TEST_FIRST_FRAME_FILE=" + frame, "QORLEN_TEST_QUIT_FILE=" + home + "/quit"});
  unlink((home + "/quit").c_str());
  const bool ok = waitFile(frame);
  if (ok) {
    us = std::atof(readText(frame).c_str());
    // Settled memory of the started client.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    mb = rssMb(pid);
  }
  stopClient(pid, home);
  return ok;
}

void BM_StartToFirstSplashFrame(benchmark::State& state) {
  const bool warm = state.range(0) != 0;
  std::string home = makeHome();
  double us = 0, mb = 0;
  if (warm && !startOnce(home, us, mb)) state.SkipWithError("no first frame");
  double totalMb = 0;
  int n = 0;
  for (auto _ : state) {
    if (!warm) home = makeHome();
    if (!startOnce(home, us, mb)) {
      state.SkipWithError("no first frame");
      break;
    }
    state.SetIterationTime(us / 1e6);
    totalMb += mb;
    ++n;
  }
  if (n) state.counters["rss_MB"] = totalMb / n;
}
BENCHMARK(BM_StartToFirstSplashFrame)->ArgName("warm")->Arg(0)->Arg(1)->UseManualTime()->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// A crash written by the crash child: from the fault to the finished dump
// file, and its size.
void BM_CrashToDump(benchmark::State& state) {
  for (auto _ : state) {
    const std::string home = makeHome();
    const std::string stamp = home + "/crash_stamp";
    const pid_t pid = spawn(home, {"QORLEN_TEST_CRASH_AFTER_MS=2000", "QORLEN_TEST_CRASH_STAMP_FILE=" + stamp});
    int st = 0;
    waitpid(pid, &st, 0);
    const std::string dumpDir = home + "/.local/share";
    // The dump: the one *.dmp under the data folder.
    std::string dump;
    FILE* p = popen(("find '" + dumpDir + "' -name '*.dmp'").c_str(), "r");
    char line[4096];
    if (p && fgets(line, sizeof(line), p)) {
      dump = line;
      while (!dump.empty() && dump.back() == '\n') dump.pop_back();
    }
    if (p) pclose(p);
    if (dump.empty() || !exists(stamp)) {
      state.SkipWithError("no dump");
      break;
    }
    struct stat ds {};
    stat(dump.c_str(), &ds);
    const double doneMs = ds.st_mtim.tv_sec * 1000.0 + ds.st_mtim.tv_nsec / 1e6;
    state.SetIterationTime((doneMs - std::atof(readText(stamp).c_str())) / 1000.0);
    state.counters["dump_KB"] = static_cast<double>(ds.st_size) / 1024.0;
  }
}
BENCHMARK(BM_CrashToDump)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// gdb's full core of the same started program.
void BM_GdbFullCore(benchmark::State& state) {
  for (auto _ : state) {
    const std::string home = makeHome();
    const std::string frame = home + "/first_frame";
    const pid_t pid = spawn(home, {"QORLEN_TEST_FIRST_FRAME_FILE=" + frame, "QORLEN_TEST_QUIT_FILE=" + home + "/quit"});
    if (!waitFile(frame)) {
      state.SkipWithError("no first frame");
      stopClient(pid, home);
      break;
    }
    const std::string core = home + "/gcore";
    const auto t0 = std::chrono::steady_clock::now();
    const std::string cmd = "gdb -batch -nx -p " + std::to_string(pid) + " -ex 'gcore " + core + "' >/dev/null 2>&1";
    const int rc = std::system(cmd.c_str());
    const auto t1 = std::chrono::steady_clock::now();
    stopClient(pid, home);
    long long size = fileSize(core + "." + std::to_string(pid));
    if (size < 0) size = fileSize(core);
    if (rc != 0 || size < 0) {
      state.SkipWithError("gcore failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    state.counters["core_KB"] = static_cast<double>(size) / 1024.0;
    unlink(core.c_str());
  }
}
BENCHMARK(BM_GdbFullCore)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
