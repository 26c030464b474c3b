#pragma once
// The process-wide display layout, read once and again after every display
// change the system monitor reports; screen rectangle look-ups copy it.
// Also the two image helpers screen capture and the video processors share.
#include <cstdint>
#include <memory>
#include <mutex>

#include "ffmpeg_native/HXVideoImageBuffer.h"
#include "screenrecorder/platform/linux/screen/desktopconfiguration.h"
#include "zrmkit/platform/linux/deviceutil/SystemMonitor.h"

class DesktopConfigurationMonitor {
 public:
  // Created on first use (thread-safe), lives until process exit.
  static DesktopConfigurationMonitor& Instance();

  DesktopConfiguration GetCurrent();
  void Refresh();

  class DeviceObserver : public SystemMonitor::DevicesChangedObserver {
   public:
    explicit DeviceObserver(DesktopConfigurationMonitor* monitor) : monitor_(monitor) {}
    // Type 3 (display) reads the layout again; other types only log.
    void OnDevicesChange(SystemMonitor::DeviceType type) override;

   private:
    DesktopConfigurationMonitor* monitor_;
  };

  ~DesktopConfigurationMonitor();

 private:
  DesktopConfigurationMonitor();

  std::mutex lock_;
  std::unique_ptr<SystemMonitor> system_monitor_;  // lock_ (set once in the constructor)
  std::shared_ptr<DeviceObserver> observer_;       // lock_
  DesktopConfiguration current_;                   // lock_
};

// Where a source of the first size lies inside the second when scaled to fit
// with its aspect ratio kept, centred.
DesktopRect FitRect(const HXVideoSize& source, const HXVideoSize& dest);

// Draws premultiplied BGRA over BGRA: alpha 0 keeps the destination pixel,
// 255 copies the source pixel, anything between blends the colours and keeps
// the destination's alpha.
void BlendBGRA(uint8_t* dest, int destStride, const uint8_t* src, int srcStride, const HXVideoSize& size);
