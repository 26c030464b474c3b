#pragma once
// Receiver of default-device changes (see AudioDeviceMonitor). The audio
// device reopens itself when the endpoint it follows changes.
#include <memory>

class AudioDeviceNotification {
 public:
  // Endpoint arrival and removal; nothing sends these.
  virtual void onDeviceAdded(std::shared_ptr<void> a, std::shared_ptr<void> b) {
    (void)a;
    (void)b;
  }
  virtual void onDeviceRemoved(std::shared_ptr<void> a, std::shared_ptr<void> b) {
    (void)a;
    (void)b;
  }
  virtual void onDefaultInputChange() = 0;
  virtual void onDefaultOutputChange() = 0;
  virtual ~AudioDeviceNotification() = default;
};
