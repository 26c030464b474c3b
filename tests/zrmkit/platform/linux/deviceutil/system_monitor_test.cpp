#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/wait.h"
#include "zrmkit/platform/linux/deviceutil/SystemMonitor.h"

extern char** environ;

namespace {

class Recorder : public SystemMonitor::DevicesChangedObserver {
 public:
  void OnDevicesChange(SystemMonitor::DeviceType type) override {
    std::lock_guard<std::mutex> g(mu);
    types.push_back(type);
    if (onChange) onChange();
  }
  std::vector<int> seen() {
    std::lock_guard<std::mutex> g(mu);
    return types;
  }
  std::mutex mu;
  std::vector<int> types;
  std::function<void()> onChange;
};

// The observer bookkeeping, driven through the platform entry.
TEST(SystemMonitor, ObserversAreHeldWeaklyAndCalledOncePerChange) {
  auto monitor = SystemMonitor::Create();
  auto a = std::make_shared<Recorder>();
  auto b = std::make_shared<Recorder>();
  auto gone = std::make_shared<Recorder>();
  monitor->AddDevicesChangedObserver(a);
  monitor->AddDevicesChangedObserver(a);
  monitor->AddDevicesChangedObserver(b);
  monitor->AddDevicesChangedObserver(gone);
  gone.reset();  // destroyed without being removed: skipped

  monitor->ProcessDevicesChanged(SystemMonitor::kDeviceVideo);
  EXPECT_EQ(a->seen(), std::vector<int>{2});
  EXPECT_EQ(b->seen(), std::vector<int>{2});

  monitor->RemoveDevicesChangedObserver(b);
  monitor->ProcessDevicesChanged(SystemMonitor::kDeviceAll);
  EXPECT_EQ(a->seen(), (std::vector<int>{2, 0}));
  EXPECT_EQ(b->seen(), std::vector<int>{2});

  // An observer may remove itself (or others) while being called.
  a->onChange = [&] { monitor->RemoveDevicesChangedObserver(a); };
  monitor->ProcessDevicesChanged(SystemMonitor::kDeviceDisplay);
  monitor->ProcessDevicesChanged(SystemMonitor::kDeviceAudio);
  EXPECT_EQ(a->seen(), (std::vector<int>{2, 0, 3}));
}

// A private X server for the monitor's display connection.
class XvfbServer {
 public:
  XvfbServer() {
    for (int n = 90 + static_cast<int>(getpid() % 100); n < 400 && pid_ <= 0; n += 7) {
      if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
          std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock"))
        continue;
      display_ = ":" + std::to_string(n);
      std::vector<std::string> args = {"Xvfb", display_, "-screen", "0", "640x480x24", "-nolisten", "tcp"};
      std::vector<char*> argv;
      for (auto& s : args) argv.push_back(s.data());
      argv.push_back(nullptr);
      if (posix_spawnp(&pid_, "Xvfb", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
      if (pid_ > 0 && !hxtest::waitUntil([&] { return std::filesystem::exists("/tmp/.X11-unix/X" +
                                                                               std::to_string(n)); },
                                         10000)) {
        stop();
      }
    }
  }
  ~XvfbServer() { stop(); }
  bool running() const { return pid_ > 0; }
  const std::string& display() const { return display_; }

 private:
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid_ = -1;
  std::string display_;
};

TEST(SystemMonitor, WatchesWithOrWithoutAnXDisplay) {
  const char* old = std::getenv("DISPLAY");
  const std::string saved = old ? old : "";
  {
    hxtest::LogCapture logs;
    unsetenv("DISPLAY");
    auto monitor = SystemMonitor::Create();
    EXPECT_TRUE(logs.contains("XOpenDisplay failed: display changes will not be reported"));
    // Still reports what the platform part hands it.
    auto r = std::make_shared<Recorder>();
    monitor->AddDevicesChangedObserver(r);
    monitor->ProcessDevicesChanged(SystemMonitor::kDeviceAudio);
    EXPECT_EQ(r->seen(), std::vector<int>{1});
  }
  XvfbServer x;
  if (x.running()) {
    hxtest::LogCapture logs;
    setenv("DISPLAY", x.display().c_str(), 1);
    auto monitor = SystemMonitor::Create();
    EXPECT_FALSE(logs.contains("display changes will not be reported"));
    monitor.reset();  // the watching thread ends
  }
  if (old) {
    setenv("DISPLAY", saved.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
}

}  // namespace
