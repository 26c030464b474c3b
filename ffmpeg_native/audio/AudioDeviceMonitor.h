#pragma once
// Default-device change monitoring. AudioDeviceMonitor is the one
// process-wide listener of system endpoint notifications; it calls its
// default-device callback with true for a capture endpoint and false for a
// render endpoint. Each audio device owns an AudioDeviceNotificationManager
// that installs itself as that callback (the most recently constructed
// device wins) and forwards changes to its device while enabled.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class AudioDeviceNotification;

class AudioDeviceMonitor {
 public:
  using Callback = std::function<void(bool capture)>;
  static AudioDeviceMonitor& instance();

  void setDefaultDeviceCallback(Callback cb);
  // Delivers one default-device change to the callback, if any.
  void notifyDefaultDeviceChanged(bool capture);
  // Whether the system listener is connected.
  bool listening() const { return listening_.load(); }

  ~AudioDeviceMonitor();
  AudioDeviceMonitor(const AudioDeviceMonitor&) = delete;
  AudioDeviceMonitor& operator=(const AudioDeviceMonitor&) = delete;

 private:
  AudioDeviceMonitor();
  struct Listener;
  std::recursive_mutex mutex_;
  std::shared_ptr<Callback> callback_;  // guarded by mutex_
  std::atomic<bool> listening_{false};
  std::unique_ptr<Listener> listener_;
};

class AudioDeviceNotificationManager {
 public:
  explicit AudioDeviceNotificationManager(AudioDeviceNotification* target);
  void enable() { enabled_.store(true); }
  void disable() { enabled_.store(false); }
  bool enabled() const { return enabled_.load(); }
  void dispatchDefaultDeviceChange(bool isCapture);

 private:
  AudioDeviceNotification* target_;
  std::atomic<bool> enabled_{false};
};
