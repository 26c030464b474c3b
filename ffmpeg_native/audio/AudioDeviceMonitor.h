#pragma once
// Default-device change monitoring. AudioDeviceMonitor is the one
// process-wide listener of the sound server's default endpoints (PulseAudio:
// a subscription to server changes, comparing the default sink and source).
// Each audio device owns an AudioDeviceNotificationManager that registers
// itself with the monitor; a change goes to the most recently registered
// manager, which forwards it to its device while enabled (started).
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class AudioDeviceNotification;
class AudioDeviceNotificationManager;

enum class AudioFlow { Render, Capture };
// Only console-role changes move the device.
enum class AudioRole { Console, Multimedia, Communications };

class AudioDeviceMonitor {
 public:
  static AudioDeviceMonitor& instance();
  ~AudioDeviceMonitor();
  AudioDeviceMonitor(const AudioDeviceMonitor&) = delete;
  AudioDeviceMonitor& operator=(const AudioDeviceMonitor&) = delete;

  // A default endpoint changed. Called by the listener; callable by tests.
  void OnDefaultDeviceChanged(AudioFlow flow, AudioRole role, const std::string& id);

  // Connects to the sound server when not connected (bounded wait). False
  // when it cannot: following the default stays inactive, without report.
  bool ensureListening();
  // Connected and holding the current defaults.
  bool listening() const;

  void registerManager(AudioDeviceNotificationManager* m);
  void unregisterManager(AudioDeviceNotificationManager* m);
  size_t registeredCount() const;

 private:
  AudioDeviceMonitor();
  struct Listener;

  // Each manager adds and removes only itself, so destroying an older device
  // never silences a newer one; deliveries run under this lock, so a manager
  // is never called after it has unregistered.
  mutable std::recursive_mutex mutex_;
  std::vector<AudioDeviceNotificationManager*> managers_;
  std::mutex listenerMutex_;
  std::unique_ptr<Listener> listener_;
};

class AudioDeviceNotificationManager {
 public:
  // Registers with the monitor (and makes sure it listens).
  explicit AudioDeviceNotificationManager(AudioDeviceNotification* target);
  ~AudioDeviceNotificationManager();
  AudioDeviceNotificationManager(const AudioDeviceNotificationManager&) = delete;
  AudioDeviceNotificationManager& operator=(const AudioDeviceNotificationManager&) = delete;

  void enable() { enabled_.store(true); }
  void disable() { enabled_.store(false); }
  bool enabled() const { return enabled_.load(); }
  // Leaves the monitor now (idempotent); the destructor does it too.
  void detach();
  void dispatchDefaultDeviceChange(bool isCapture);

 private:
  AudioDeviceNotification* target_;
  std::atomic<bool> enabled_{false};
  std::atomic<bool> registered_{false};
};
