#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/x_fixture/x_fixture.h"
#include "zrmkit/platform/linux/deviceutil/SystemMonitor.h"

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
  hxtest::XServer x({640, 480, true, false});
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
