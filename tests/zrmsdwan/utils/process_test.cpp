#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"
#include "zrmsdwan/utils/ZRMUtils.h"

namespace {

std::string systemName(pthread_t t) {
  char buf[32] = {0};
  EXPECT_EQ(pthread_getname_np(t, buf, sizeof buf), 0);
  return buf;
}

// A thread that stays alive until released, so its name can be read.
class ParkedThread {
 public:
  template <class F>
  explicit ParkedThread(F body)
      : thread_([this, body] {
          body();
          tid_.set_value(static_cast<uint32_t>(syscall(SYS_gettid)));
          release_.get_future().wait_for(std::chrono::seconds(10));
        }) {
    tidFuture_ = tid_.get_future();
    EXPECT_EQ(tidFuture_.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  ~ParkedThread() {
    release_.set_value();
    thread_.join();
  }
  std::thread& thread() { return thread_; }
  uint32_t tid() { return tidFuture_.get(); }

 private:
  std::promise<uint32_t> tid_;
  std::future<uint32_t> tidFuture_;
  std::promise<void> release_;
  std::thread thread_;
};

}  // namespace

TEST(ThreadName, SystemNameIsTheFirst15CharactersAndTheFullNameIsKept) {
  struct Row {
    std::string name;
    std::string system;
  } rows[] = {
      {"QorVSNDispatch_0", "QorVSNDispatch_"},
      {"QorVSNUdp_s789_0", "QorVSNUdp_s789_"},
      {"QorVSNSignal_67_0", "QorVSNSignal_67"},
      {"QorVSNHttp_0", "QorVSNHttp_0"},
      {"fifteen_chars_x", "fifteen_chars_x"},
  };
  for (const auto& r : rows) {
    // the calling thread names itself
    ParkedThread self([&r] { EXPECT_TRUE(ZRMUtils::nameThread(r.name)); });
    EXPECT_EQ(systemName(self.thread().native_handle()), r.system) << r.name;
    EXPECT_EQ(ZRMUtils::threadName(self.thread().native_handle()), r.name);

    // another thread is named through its thread object
    ParkedThread other([] {});
    EXPECT_TRUE(ZRMUtils::nameThread(r.name, &other.thread()));
    EXPECT_EQ(systemName(other.thread().native_handle()), r.system) << r.name;
    EXPECT_EQ(ZRMUtils::threadName(other.thread().native_handle()), r.name);
  }
}

TEST(ThreadName, ThreadsWithTheSameShortNameKeepTheirFullNames) {
  ParkedThread a([] { ZRMUtils::nameThread("QorVSNDispatch_0"); });
  ParkedThread b([] { ZRMUtils::nameThread("QorVSNDispatch_1"); });
  EXPECT_EQ(systemName(a.thread().native_handle()), systemName(b.thread().native_handle()));
  EXPECT_EQ(ZRMUtils::threadName(a.thread().native_handle()), "QorVSNDispatch_0");
  EXPECT_EQ(ZRMUtils::threadName(b.thread().native_handle()), "QorVSNDispatch_1");
}

TEST(ThreadName, RenamedElsewhereReportsTheSystemName) {
  ParkedThread t([] {
    ZRMUtils::nameThread("QorVSNSignal_67_0");
    pthread_setname_np(pthread_self(), "worker");
  });
  EXPECT_EQ(ZRMUtils::threadName(t.thread().native_handle()), "worker");
}

TEST(ThreadName, SetThreadNameNamesOnlyTheCallingThread) {
  ParkedThread other([] { pthread_setname_np(pthread_self(), "untouched"); });
  ParkedThread self([] {
    ZRMUtils::SetThreadName(static_cast<uint32_t>(syscall(SYS_gettid)), "QorVSNUdp_s789_0");
  });
  ZRMUtils::SetThreadName(other.tid(), "QorVSNOther_0");
  EXPECT_EQ(systemName(other.thread().native_handle()), "untouched");
  EXPECT_EQ(systemName(self.thread().native_handle()), "QorVSNUdp_s789_");
  EXPECT_EQ(ZRMUtils::threadName(self.thread().native_handle()), "QorVSNUdp_s789_0");
}

TEST(ThreadName, ThreadThatIsNotRunningIsLoggedNotNamed) {
  hxtest::LogCapture cap;
  std::thread idle;
  EXPECT_TRUE(ZRMUtils::nameThread("QorVSNIdle_0", &idle));
  EXPECT_TRUE(cap.contains("QorVSNIdle_0"));
}

TEST(ProcessName, FileNameWithoutItsLastExtension) {
  struct Row {
    const char* path;
    const char* name;
  } rows[] = {
      {"/opt/dir/app.beta.exe", "app.beta"},
      {"/usr/bin/noext", "noext"},
      {"/a.b/c", "c"},
      {"rel/x.y", "x"},
      {"plain", "plain"},
  };
  for (const auto& r : rows) EXPECT_EQ(ZRMUtils::processNameFromPath(r.path), r.name) << r.path;
  EXPECT_EQ(processName(), "t_zrmsdwan_utils");
}

TEST(SafeStoi, ResultCodesAndOutValues) {
  struct Row {
    const char* text;
    int base;
    int rc;
    int value;
    size_t pos;
  } rows[] = {
      {"5000", 10, 0, 5000, 4},
      {"  -7x", 10, 0, -7, 4},
      {"ff", 16, 0, 255, 2},
      {"0x1A", 16, 0, 26, 4},
      {"2147483647", 10, 0, 2147483647, 10},
      {"abc", 10, -1, 0, 0},
      {"", 10, -1, 0, 0},
      {":5000", 10, -1, 0, 0},
      {"2147483648", 10, -2, 0, 0},
      {"-2147483649", 10, -2, 0, 0},
      {"99999999999999999999", 10, -2, 0, 0},
  };
  for (const auto& r : rows) {
    int out = 12345;
    size_t pos = 999;
    EXPECT_EQ(safeStoi(r.text, out, &pos, r.base), r.rc) << r.text;
    EXPECT_EQ(out, r.rc == 0 ? r.value : 12345) << r.text;
    EXPECT_EQ(pos, r.rc == 0 ? r.pos : 999u) << r.text;
  }
  int out = 0;
  EXPECT_EQ(safeStoi("443", out), 0);
  EXPECT_EQ(out, 443);
}

TEST(SplitString, GetlineSemantics) {
  struct Row {
    const char* text;
    std::vector<std::string> parts;
  } rows[] = {
      {"10.1.2.3:5000", {"10.1.2.3", "5000"}},
      {"a::b", {"a", "", "b"}},
      {"a:", {"a"}},
      {":a", {"", "a"}},
      {"::", {"", ""}},
      {"", {}},
      {"abc", {"abc"}},
  };
  for (const auto& r : rows) EXPECT_EQ(splitString(r.text, ':'), r.parts) << r.text;
}

TEST(CpuFeature, AgreesWithTheCompilersProbe) {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  struct Row {
    int kind;
    int expected;
  } rows[] = {
      {ZRMCpu::kSSE2, __builtin_cpu_supports("sse2") ? 1 : 0},
      {ZRMCpu::kSSE3, __builtin_cpu_supports("sse3") ? 1 : 0},
      {ZRMCpu::kSSSE3, __builtin_cpu_supports("ssse3") ? 1 : 0},
      {ZRMCpu::kAVX, __builtin_cpu_supports("avx") ? 1 : 0},
      {ZRMCpu::kAVX2, __builtin_cpu_supports("avx2") ? 1 : 0},
      {-1, 0},
      {5, 0},
  };
  for (const auto& r : rows) EXPECT_EQ(cpuFeatureSupported(r.kind), r.expected) << r.kind;
#else
  EXPECT_EQ(cpuFeatureSupported(ZRMCpu::kSSE2), 0);
#endif
}
