#pragma once
// Tells observers that audio devices, cameras or displays changed.
//
//   auto monitor = SystemMonitor::Create();        // starts its own thread
//   monitor->AddDevicesChangedObserver(observer);  // held weakly
//
// On Linux the monitor's thread watches udev (sound cards, video4linux
// devices, any other device node) and XRandR screen changes of the X display.
// Observers are called on that thread.
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

#include "zrmsdwan/utils/hx_export.h"

class HX_EXPORT SystemMonitor {
 public:
  enum DeviceType : int32_t {
    kDeviceAll = 0,      // some device node was added or removed
    kDeviceAudio = 1,    // sound device
    kDeviceVideo = 2,    // camera (video4linux)
    kDeviceDisplay = 3,  // display configuration
  };

  class DevicesChangedObserver {
   public:
    virtual void OnDevicesChange(DeviceType type) = 0;
    virtual ~DevicesChangedObserver() = default;
  };

  // The platform monitor, already watching.
  static std::unique_ptr<SystemMonitor> Create();
  virtual ~SystemMonitor();

  // Adding the same observer twice keeps one entry.
  void AddDevicesChangedObserver(const std::shared_ptr<DevicesChangedObserver>& observer);
  void RemoveDevicesChangedObserver(const std::shared_ptr<DevicesChangedObserver>& observer);
  // Entry of the platform part (and of tests): reports a change.
  void ProcessDevicesChanged(DeviceType type);

 protected:
  SystemMonitor() = default;

 private:
  // Calls every living observer, outside the lock.
  void NotifyDevicesChanged(DeviceType type);

  std::mutex lock_;
  std::set<std::weak_ptr<DevicesChangedObserver>, std::owner_less<std::weak_ptr<DevicesChangedObserver>>>
      observers_;  // lock_
};
