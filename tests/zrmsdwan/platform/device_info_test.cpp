#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/clock_seam.h"
#include "support/fake_fs_root.h"
#include "support/https_fixture.h"
#include "support/test_paths.h"
#include "support/x_fixture/x_fixture.h"
#include "zrmsdwan/http/ZRMHttpClient.h"
#include "zrmsdwan/platform/ZRMDeviceInfo.h"

namespace {

using namespace std::chrono_literals;

using FakeFs = hxtest::FakeFsRoot;

TEST(DeviceInfoCpu, MachineLoadIsSampledOncePerSecondFromStatDeltas) {
  hxtest::ScopedTestClock clock;
  FakeFs fs;
  ZRMDeviceInfo info;
  // busy = user+nice+system+irq+softirq+steal, idle = idle+iowait
  fs.write("/proc/stat", "cpu  100 0 100 700 100 0 0 0 0 0\ncpu0 1 2 3 4\n");
  const uint64_t before = ZRMDeviceInfo::totalCpuSampleCount();
  EXPECT_FLOAT_EQ(info.cached_total_cpu_usage(), 20.f);  // since boot: 200 of 1000
  fs.write("/proc/stat", "cpu  400 0 400 800 200 0 0 0 0 0\n");
  clock.advance(300);
  EXPECT_FLOAT_EQ(info.cached_total_cpu_usage(), 20.f);  // still fresh: no new sample
  EXPECT_EQ(ZRMDeviceInfo::totalCpuSampleCount(), before + 1);
  clock.advance(800);
  EXPECT_FLOAT_EQ(info.cached_total_cpu_usage(), 75.f);  // 600 busy of 800
  EXPECT_EQ(ZRMDeviceInfo::totalCpuSampleCount(), before + 2);
}

TEST(DeviceInfoCpu, UnreadableProcGivesMinusOneNotAnException) {
  hxtest::ScopedTestClock clock;
  FakeFs fs;  // empty: no /proc files at all
  ZRMDeviceInfo info;
  EXPECT_FLOAT_EQ(info.cached_total_cpu_usage(), -1.f);
  EXPECT_FLOAT_EQ(info.cached_cpu_usage(), -1.f);
  EXPECT_FLOAT_EQ(info.mem_usage(), -1.f);
  std::vector<std::string> gpus{"stale"};
  info.get_gpu_info(gpus);
  EXPECT_TRUE(gpus.empty());
  // Garbage instead of numbers is treated the same way.
  fs.write("/proc/stat", "cpu  x y z\n");
  fs.write("/proc/self/stat", "123 (a) b) R 1 2 3\n");
  clock.advance(2000);
  EXPECT_FLOAT_EQ(info.cached_total_cpu_usage(), -1.f);
  EXPECT_FLOAT_EQ(info.cached_cpu_usage(), -1.f);
}

// Wall time comes from the frozen clock and CPU time is spent on purpose, so
// the figures do not depend on how busy the machine is.
TEST(DeviceInfoCpu, RealLoadsStayInRangeAndProcessLoadRisesWhenBusy) {
  hxtest::ScopedTestClock clock(hxtest::ScopedTestClock::Frozen);
  ZRMDeviceInfo::setFsRootForTest("");
  ZRMDeviceInfo info;
  info.cached_cpu_usage();
  clock.advance(600);
  const float idle = info.cached_cpu_usage();

  // 300 ms of CPU in a 600 ms window: half a core.
  auto cpuMs = [] {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  };
  const int64_t from = cpuMs();
  const auto giveUp = std::chrono::steady_clock::now() + 30s;
  volatile uint64_t x = 0;
  while (cpuMs() - from < 300 && std::chrono::steady_clock::now() < giveUp) x = x + 1;
  ASSERT_GE(cpuMs() - from, 300);
  clock.advance(600);
  const float loaded = info.cached_cpu_usage();
  const float total = info.cached_total_cpu_usage();
  for (float v : {idle, loaded, total}) {
    EXPECT_GE(v, 0.f);
    EXPECT_LE(v, 100.f);
  }
  EXPECT_GT(loaded, idle);
  // Half a core less one clock tick of rounding, spread over every core.
  EXPECT_GT(loaded, 100.f / static_cast<float>(info.cpu_core_number()) / 4.f);
}

TEST(DeviceInfoGpu, SoftwareFramebuffersAreDroppedOnlyBesideARealGpu) {
  struct Row {
    std::vector<std::pair<std::string, std::string>> cards;  // entry, driver
    std::vector<std::string> expected;
  };
  const Row rows[] = {
      {{{"card0", "simpledrm"}}, {"simpledrm (0x1:0x2)"}},
      {{{"card0", "simpledrm"}, {"card1", "amdgpu"}, {"card1-HDMI-A-1", "x"}}, {"amdgpu (0x1:0x2)"}},
      {{{"card1", "i915"}, {"card0", "nouveau"}}, {"nouveau (0x1:0x2)", "i915 (0x1:0x2)"}},
      {{}, {}},
  };
  for (const Row& row : rows) {
    FakeFs fs;
    for (const auto& c : row.cards) {
      fs.write("/sys/class/drm/" + c.first + "/device/uevent", "DRIVER=" + c.second + "\nPCI_ID=1:2\n");
      fs.write("/sys/class/drm/" + c.first + "/device/vendor", "0x1\n");
      fs.write("/sys/class/drm/" + c.first + "/device/device", "0x2\n");
    }
    std::vector<std::string> gpus;
    ZRMDeviceInfo().get_gpu_info(gpus);
    EXPECT_EQ(gpus, row.expected);
  }
}

TEST(DeviceInfoAdapters, LoopbackAndLinkLocalAdaptersAreLeftOut) {
  using QorVision::NetAdapter;
  const std::vector<NetAdapter> adapters = {
      {"lo", {"127.0.0.1"}},
      {"eth0", {"192.168.1.20", "10.0.0.2"}},
      {"wlan0", {"169.254.3.4", "192.168.7.7"}},  // first address decides
      {"eth1", {"", "10.1.1.1"}},                 // empty texts are skipped
      {"tun0", {}},
      {"br0", {"172.16.0.1"}},
      {"br0", {"172.16.0.9"}},  // a later adapter of the same name wins
  };
  const auto m = QorVision::pickAdapterAddresses(adapters);
  const std::unordered_map<std::string, std::string> expected = {
      {"eth0", "192.168.1.20"}, {"eth1", "10.1.1.1"}, {"br0", "172.16.0.9"}};
  EXPECT_EQ(m, expected);
  // On this machine: never loopback.
  for (const auto& kv : QorVision::getIpOfAllNetworkInterface()) EXPECT_NE(kv.second.rfind("127.0.0.1", 0), 0u);
}

TEST(DeviceInfoStatic, OsAndVersionAnswersAreStable) {
  ZRMDeviceInfo info;
  EXPECT_EQ(info.get_os_name(), info.get_os_name());
  EXPECT_FALSE(info.get_os_name().empty());
  EXPECT_FALSE(info.get_os_version().empty());
#if defined(__x86_64__) || defined(__aarch64__)
  EXPECT_EQ(info.get_os_bit(), 64);
#endif
  EXPECT_GE(info.cpu_core_number(), 1);
  EXPECT_EQ(info.get_sdk_version(), "1.5.505.0708");
  uint64_t avail = 0, total = 0;
  info.get_memory_info(avail, total);
  EXPECT_GT(total, 0u);
  EXPECT_LE(avail, total);
  EXPECT_GT(info.mem_usage(), 0.f);
}

TEST(DeviceInfoScreen, SizeOfTheXScreenOrZeroWithoutADisplay) {
  const char* old = std::getenv("DISPLAY");
  const std::string saved = old ? old : "";
  unsetenv("DISPLAY");
  EXPECT_EQ(ZRMDeviceInfo().get_screen_resolution(), "0*0");
  {
    hxtest::XServer x({2560, 1440, true, false});
    if (!x.running()) {
      if (!saved.empty()) setenv("DISPLAY", saved.c_str(), 1);
      GTEST_SKIP() << "Xvfb could not start";
    }
    setenv("DISPLAY", x.display().c_str(), 1);
    EXPECT_EQ(ZRMDeviceInfo().get_screen_resolution(), "2560*1440");
  }
  if (saved.empty()) unsetenv("DISPLAY");
  else setenv("DISPLAY", saved.c_str(), 1);
}

TEST(DeviceInfoPublicIp, OnlyAnIpv4LiteralFromTheVerifiedEchoServiceIsAccepted) {
  hxtest::HttpsServer echo;
  std::string answer;
  std::mutex m;
  echo.on("GET", "/ip", [&](const auto&) {
    std::lock_guard<std::mutex> l(m);
    return hxtest::ScriptedReply{200, answer, "text/plain", ""};
  });
  ZRMDeviceInfo::setIpEchoServer(hxtest::HttpsServer::host(), echo.port());
  // Build the process-wide trust store first: under sanitizers and load its
  // first build can take longer than the lookup's 2 s read limit.
  ASSERT_TRUE(ZRMHttpClient::shared());
  struct Row {
    const char* body;
    const char* expected;
  };
  for (const Row& row : {Row{"198.51.100.7\n", "198.51.100.7"}, Row{"203.0.113.9", "203.0.113.9"},
                         Row{"<html>hi</html>", ""}, Row{"198.51.100.7; rm -rf /\n", ""}, Row{"::1\n", ""},
                         Row{"", ""}}) {
    SCOPED_TRACE(row.body);
    {
      std::lock_guard<std::mutex> l(m);
      answer = row.body;
    }
    EXPECT_EQ(ZRMDeviceInfo().get_ip_info(), row.expected);
  }
  // A server the client does not trust is never asked.
  hxtest::HttpsServer untrusted(hxtest::HttpsServer::Cert::kOtherCa);
  untrusted.on("GET", "/ip", [](const auto&) { return hxtest::ScriptedReply{200, "198.51.100.7", "text/plain", ""}; });
  ZRMDeviceInfo::setIpEchoServer(hxtest::HttpsServer::host(), untrusted.port());
  testing::internal::CaptureStdout();
  EXPECT_EQ(ZRMDeviceInfo().get_ip_info(), "");
  testing::internal::GetCapturedStdout();
  ZRMDeviceInfo::setIpEchoServer(hxtest::HttpsServer::host(), hxtest::closedLoopbackPort());
  testing::internal::CaptureStdout();
  EXPECT_EQ(ZRMDeviceInfo().get_ip_info(), "");
  testing::internal::GetCapturedStdout();
}

}  // namespace
