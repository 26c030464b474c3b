#include "ffmpeg_native/audio/AudioDeviceMonitor.h"

#include "ffmpeg_native/audio/AudioDeviceNotification.h"

struct AudioDeviceMonitor::Listener {};

AudioDeviceMonitor& AudioDeviceMonitor::instance() {
  static AudioDeviceMonitor monitor;
  return monitor;
}

AudioDeviceMonitor::AudioDeviceMonitor() = default;

AudioDeviceMonitor::~AudioDeviceMonitor() { setDefaultDeviceCallback(nullptr); }

void AudioDeviceMonitor::setDefaultDeviceCallback(Callback cb) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  callback_ = cb ? std::make_shared<Callback>(std::move(cb)) : nullptr;
}

void AudioDeviceMonitor::notifyDefaultDeviceChanged(bool capture) {
  // Called under the lock, so a device clearing the callback in its
  // destructor never races a delivery to it.
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (callback_) (*callback_)(capture);
}

AudioDeviceNotificationManager::AudioDeviceNotificationManager(AudioDeviceNotification* target) : target_(target) {
  AudioDeviceMonitor::instance().setDefaultDeviceCallback(
      [this](bool capture) { dispatchDefaultDeviceChange(capture); });
}

void AudioDeviceNotificationManager::dispatchDefaultDeviceChange(bool isCapture) {
  if (!enabled_.load()) return;
  if (isCapture)
    target_->onDefaultInputChange();
  else
    target_->onDefaultOutputChange();
}
