#pragma once
// The audio device of the screen-share participant: it records the
// computer's sound (the default playback device in loopback, mono at the
// device's rate) instead of a microphone, and keeps a 20 ms stream of
// silence going to its owner whenever no captured sound arrives (muted,
// before the capture has started, after it failed). It is reached through
// the device function table; only nine entries are filled.
//
//   engine->setHXAudioDeviceCImpl(getScreenRecordAudioDeviceCImpl());
//
// Threads: the engine's control thread (table entries), the capture loop
// (captured blocks, started and error reports), the silence thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "screenrecorder/platform/linux/audio/icaptureaudio.h"
#include "zrmkit/audio/HXAudioDeviceC.h"

class ScreenRecordAudioDevice {
 public:
  // Bytes of one silence block: 20 ms of 16-bit mono at 48000 Hz.
  static constexpr int kSilenceBytes = 1920;

  ScreenRecordAudioDevice();
  ~ScreenRecordAudioDevice();
  ScreenRecordAudioDevice(const ScreenRecordAudioDevice&) = delete;
  ScreenRecordAudioDevice& operator=(const ScreenRecordAudioDevice&) = delete;

  HXAudioDeviceC* header();
  static ScreenRecordAudioDevice* fromHeader(HXAudioDeviceC* header);

  // Table entries.
  bool openDevice(int sampleRate, const char* name);
  void start(void* owner);
  void stop();
  bool isRunning() const { return running_.load(); }
  void setVolume(int volume) { volume_ = volume; }

  // Process-wide counters: bytes handed to owners (silence included) and
  // reference bytes the engines received.
  static uint64_t capturedBytes();
  static uint64_t referenceBytes();
  static void addReferenceBytes(uint64_t n);

  // --- test seams ---
  // Makes the loopback capture (null: the PulseAudio one).
  static void setCaptureFactory(std::function<std::unique_ptr<ICaptureAudio>()> factory);
  // Sleeps one silence round of ms milliseconds; must return promptly once
  // stop reads true (null: a real sleep).
  static void setRoundSleeper(std::function<void(int ms, const std::atomic<bool>& stop)> sleeper);

 private:
  void openInputDev(int sampleRate);
  void onStarted();
  void onCapturedBuffer(char* data, int length);
  void silenceThread();
  void sleepRound();

  // The C object: the header first, so that a header's address is the
  // object's, then the device it belongs to.
  struct Object {
    HXAudioDeviceC header;
    ScreenRecordAudioDevice* device;
  };
  std::unique_ptr<Object> object_;
  std::atomic<bool> running_{false};
  std::atomic<bool> threadStop_{false};
  std::atomic<void*> owner_{nullptr};
  std::atomic<bool> inputOpen_{false};
  std::unique_ptr<ICaptureAudio> capture_;  // control thread
  std::atomic<int64_t> lastCaptureMs_{0};   // server-synchronised clock
  std::atomic<int> volume_{0};
  std::atomic<int> sampleRate_{48000};
  std::mutex deliverLock_;  // serialises deliveries to the owner
  std::mutex sleepLock_;
  std::condition_variable sleepCv_;
  std::thread silence_;
};

// The device function table of the screen-share participant.
HX_EXPORT const HXAudioDeviceCImpl* getScreenRecordAudioDeviceCImpl();
