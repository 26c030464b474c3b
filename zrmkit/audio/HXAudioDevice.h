#pragma once
// Library-side facade of one audio device. It owns one implementation object
// made through the installed C function table (HXAudioDeviceC.h), converts
// the C records to ZRMDeviceId / HXAudioBuffer and forwards the device's
// callbacks to one consumer, normally the audio engine.
//
//   auto dev = HXAudioDevice::init();      // installed table (no-op if none)
//   dev->setDelegate(engine);
//   if (dev->Create(48000)) dev->Start();
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ffmpeg_native/ZRMDeviceId.h"
#include "zrmkit/audio/HXAudioDeviceC.h"
#include "zrmsdwan/utils/hx_export.h"

// One block of 16-bit mono PCM as the consumer sees it.
struct HXAudioBuffer {
  int32_t channels = 1;
  void* data = nullptr;
  int32_t size = 0;        // bytes
  int64_t timestamp = 0;   // ms since 1970
};

// Consumer of a device's callbacks. Called on the device's own threads.
class ZRMAudioGraphDelegate {
 public:
  // One captured buffer.
  virtual void onNewAudioRecordingData(HXAudioBuffer& buffer) = 0;
  // Fill buffer.data with up to buffer.size bytes of playback audio; returns
  // the bytes written.
  virtual unsigned onRequestAudioPlaybackData(HXAudioBuffer& buffer, HXAudioBuffer* copy) = 0;
  // The device was reopened.
  virtual void onAudioDeviceRestart() = 0;
  virtual ~ZRMAudioGraphDelegate() = default;
};

// Reported by a device through its header; no caller acts on the value.
enum AudioDevicePlaybackDataRequestMode : int32_t {
  AudioDevicePlaybackDataRequestModePull = 0,
  AudioDevicePlaybackDataRequestModePush = 1,
};

// Record conversions shared by the facade and the device implementations.
// A null string reads as empty; an empty string is written as null; strings
// already in the record are freed before it is written.
ZRMDeviceId deviceIdFromRecord(const HXAudioDeviceRecord& record);
void deviceIdToRecord(const ZRMDeviceId& id, HXAudioDeviceRecord& record);
// Frees the three strings, nulls them and clears isDefault.
void clearDeviceRecord(HXAudioDeviceRecord& record);

class HX_EXPORT HXAudioDevice {
 public:
  // A null table gives init(); otherwise a device on that table. Such a
  // table may leave entries null (a device that only records): the facade
  // skips them, answering empty, 0 or false.
  static std::shared_ptr<HXAudioDevice> init(const HXAudioDeviceCImpl* table);
  // A device on the installed table; installs the no-op table first when
  // none has been installed.
  static std::shared_ptr<HXAudioDevice> init();
  ~HXAudioDevice();
  HXAudioDevice(const HXAudioDevice&) = delete;
  HXAudioDevice& operator=(const HXAudioDevice&) = delete;

  // Opens input and output once; a second call answers whether the rate
  // matches the open rate without reopening.
  bool Create(int sampleRate);
  // Opens one direction by device name (empty: the selected device).
  bool Create(bool input, const std::string& name, int sampleRate);
  void Start();
  void Stop();
  int isRunning();

  bool sendAudioPlaybackDataToDevice(HXAudioBuffer& buffer);

  ZRMDeviceId getMicrophone();
  ZRMDeviceId getSpeaker();
  std::vector<ZRMDeviceId> getMicrophoneList();
  std::vector<ZRMDeviceId> getSpeakerList();
  // Select, then restart the device (skipped when the table has no restart).
  void setMicrophone(const ZRMDeviceId& device);
  void setSpeaker(const ZRMDeviceId& device);
  void setDefaultSpeaker() { followDefaultSpeaker_ = true; }
  bool isDefaultSpeaker() const { return followDefaultSpeaker_; }

  int getMicrophoneVolume();
  int getSpeakerVolume();
  void setMicrophoneVolume(int volume);
  void setSpeakerVolume(int volume);
  void updateDeviceInfo();

  AudioDevicePlaybackDataRequestMode getPlaybackDataMode() const;
  int sampleRate() const { return sampleRate_; }

  // The consumer of the device's callbacks (may be empty).
  void setDelegate(std::shared_ptr<ZRMAudioGraphDelegate> delegate);
  std::shared_ptr<ZRMAudioGraphDelegate> delegate() const;

  static float GetCPULoad() { return -1.0f; }
  static float GetMaxCPULoad() { return -1.0f; }

 private:
  explicit HXAudioDevice(const HXAudioDeviceCImpl* table);
  explicit HXAudioDevice(const HXAudioDeviceCImpl& snapshot);  // keeps its own copy
  void initSelf(const HXAudioDeviceCImpl* table);
  void destroySelf();
  void installCallbacks();

  static void onRecording(void* owner, HXAudioBufferC buffer);
  static unsigned onPlayback(void* owner, HXAudioBufferC buffer);
  static void onRestart(void* owner);

  int32_t sampleRate_ = 48000;
  HXAudioDeviceCImpl ownTable_{};  // copy of the installed table (init())
  std::shared_ptr<ZRMAudioGraphDelegate> consumer_;  // swapped atomically
  HXAudioDeviceC* header_ = nullptr;
  std::atomic<bool> created_{false};
  bool followDefaultSpeaker_ = false;
};
