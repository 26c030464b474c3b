#pragma once
// Process-wide endpoint lists of microphones and speakers. Each list starts
// with a pseudo entry meaning "follow the system default"; selecting it puts
// the manager in default mode, selecting a real endpoint stores it in
// dev_conf. A stored endpoint that is gone falls back to the system default
// and the file is rewritten with the pseudo values.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ffmpeg_native/ZRMDeviceId.h"

// Pseudo entry values.
constexpr const char* kPseudoDeviceName = "DEFAULT_DEVICE";
constexpr const char* kPseudoMicNameUtf8 = "default_mic_device";
constexpr const char* kPseudoSpeakerNameUtf8 = "default_speaker_device";
constexpr const char* kPseudoDeviceId = "zrmkit-99";

struct NativeAudioEndpointInfo {
  int index = -1;  // -1 for the pseudo entry, else the system position
  ZRMDeviceId deviceId;
  std::vector<int> list1;  // unused by audio endpoints
  std::vector<int> list2;
};

struct NativeMicrophoneInfo : NativeAudioEndpointInfo {
  std::string testToString() const { return "MIC Name: " + deviceId.name + ", ID: " + deviceId.id; }
};
struct NativeSpeakerInfo : NativeAudioEndpointInfo {
  std::string testToString() const { return "SPK Name: " + deviceId.name + ", ID: " + deviceId.id; }
};

// Shared behaviour of both managers; capture selects the direction.
template <class Info, bool Capture>
class NativeAudioEndpointManager {
 public:
  using InfoPtr = std::shared_ptr<Info>;

  // Reads dev_conf: when both slots of the direction are set, default mode
  // follows whether the stored id is the pseudo id. The list stays empty
  // until updateDeviceInfoList.
  NativeAudioEndpointManager();

  std::vector<InfoPtr> getDeviceInfoList() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return list_;
  }
  void updateDeviceInfoList();
  bool defaultMode() const { return defaultMode_.load(); }

  // api: the caller shows the pseudo entry to the user (it is answered in
  // default mode); otherwise the caller needs a real endpoint to open.
  InfoPtr getSelectedDevice(bool api);
  void selectDevice(const InfoPtr& info);

  // The direction's endpoints, pseudo entry first (does not touch the list).
  std::vector<InfoPtr> enumerate() const;
  // The endpoint to use now; falls back to the system default (default mode,
  // pseudo values written to dev_conf) when none is stored or it is gone.
  ZRMDeviceId resolveSelectedDevice();

 private:
  void selectById(const std::string& id);

  // The device's threads and the facade both reach the process-wide
  // managers, so the list is swapped and copied under a lock.
  mutable std::mutex mutex_;
  std::vector<InfoPtr> list_;  // guarded by mutex_
  unsigned char flag_ = 0;     // passed to the enumeration, not used by it
  std::atomic<bool> defaultMode_{true};
};

class NativeMicrophoneManager : public NativeAudioEndpointManager<NativeMicrophoneInfo, true> {
 public:
  static std::shared_ptr<NativeMicrophoneManager> getInstance();
};

class NativeSpeakerManager : public NativeAudioEndpointManager<NativeSpeakerInfo, false> {
 public:
  static std::shared_ptr<NativeSpeakerManager> getInstance();
};

// The system default endpoint of the direction (logs its name).
ZRMDeviceId getDefaultEndpoint(bool capture);
