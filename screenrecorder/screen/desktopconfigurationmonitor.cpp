#include "screenrecorder/screen/desktopconfigurationmonitor.h"

#include "zrmsdwan/utils/fn_log.h"

DesktopConfigurationMonitor& DesktopConfigurationMonitor::Instance() {
  static DesktopConfigurationMonitor monitor;
  return monitor;
}

DesktopConfigurationMonitor::DesktopConfigurationMonitor() {
  {
    std::lock_guard<std::mutex> g(lock_);
    system_monitor_ = SystemMonitor::Create();
    if (system_monitor_) {
      observer_ = std::make_shared<DeviceObserver>(this);
      system_monitor_->AddDevicesChangedObserver(observer_);
    }
  }
  Refresh();
}

DesktopConfigurationMonitor::~DesktopConfigurationMonitor() {
  // Stops the monitor's thread before the observer and the layout go.
  std::unique_ptr<SystemMonitor> monitor;
  {
    std::lock_guard<std::mutex> g(lock_);
    monitor = std::move(system_monitor_);
  }
  monitor.reset();
}

DesktopConfiguration DesktopConfigurationMonitor::GetCurrent() {
  std::lock_guard<std::mutex> g(lock_);
  return current_;
}

void DesktopConfigurationMonitor::Refresh() {
  // Read outside the lock so that look-ups never wait for the X server.
  DesktopConfiguration config = DesktopConfiguration::GetCurrent();
  std::lock_guard<std::mutex> g(lock_);
  current_ = std::move(config);
}

void DesktopConfigurationMonitor::DeviceObserver::OnDevicesChange(SystemMonitor::DeviceType type) {
  HXLOGI("device type: %d", static_cast<int>(type));
  if (type == SystemMonitor::kDeviceDisplay) monitor_->Refresh();
}

DesktopRect FitRect(const HXVideoSize& source, const HXVideoSize& dest) {
  const int w = source.width;
  const int h = source.height;
  const int W = dest.width;
  const int H = dest.height;
  if (w <= 0 || h <= 0 || W <= 0 || H <= 0) return {};
  if (static_cast<float>(w) / static_cast<float>(h) > static_cast<float>(W) / static_cast<float>(H)) {
    const int hh = static_cast<int>(static_cast<int64_t>(W) * h / w);
    const int top = (H - hh) / 2;
    return {0, top, W, top + hh};
  }
  const int ww = static_cast<int>(static_cast<int64_t>(H) * w / h);
  const int left = (W - ww) / 2;
  return {left, 0, left + ww, H};
}

void BlendBGRA(uint8_t* dest, int destStride, const uint8_t* src, int srcStride, const HXVideoSize& size) {
  if (!dest || !src) return;
  for (int y = 0; y < size.height; ++y) {
    uint8_t* d = dest + static_cast<ptrdiff_t>(y) * destStride;
    const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcStride;
    for (int x = 0; x < size.width; ++x, d += 4, s += 4) {
      const unsigned a = s[3];
      if (a == 0) continue;
      if (a == 255) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = s[3];
        continue;
      }
      for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>(d[c] * (255 - a) / 255 + s[c]);
    }
  }
}
