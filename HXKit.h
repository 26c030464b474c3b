#pragma once
// The library's entry object for the host program.
//
//   HXKit kit;                                   // transport, engines, call manager
//   kit.registerWithOption(appId, appKey, "", "/data/dir/");
//   kit.setUIApplication(ui);                    // after registration
//   kit.loginDirect(uid, rid, [](int32_t code) { ... });
//   auto cm = kit.getCallManager();              // then calls
//
// The facade owns the call manager, which owns the transport and the audio,
// video and data engines. It keeps no lock of its own: every operation copies
// the call manager pointer first, and only the constructors write it.
// Before registration the guarded operations throw the text itself, a
// const char* ("Please call HXKit::registerWithOption before any other member
// function"): hosts catch it as such.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zrmsdwan/utils/hx_export.h"

class ZRMSdwan;
class ZRMLoginManager;
class ZRMCallManager;
class ZRMCallManagerProtocol;
class ZRMUIApplication;
class QorLiveRoomMgr;
class ZRMAudioEngine;
class ZRMVideoEngine;
class ZRMAudioDeviceVolumeDelegate;
class ZRMExternalAudioFilter;
class ZRMTestSpeakerDelegate;
struct ZRMDeviceId;

class HX_EXPORT HXKit {
 public:
  static constexpr const char* kNotRegisteredText =
      "Please call HXKit::registerWithOption before any other member function";
  static constexpr const char* kNullUIApplicationText = "UIApplication to set should not be nullptr";

  using CallManagerFactory = std::function<std::shared_ptr<ZRMCallManagerProtocol>()>;

  HXKit();
  // Keeps what the factory returns as the call manager (it must be a
  // ZRMCallManager with its transport and engines); installs nothing.
  explicit HXKit(const CallManagerFactory& factory);
  virtual ~HXKit();
  HXKit(const HXKit&) = delete;
  HXKit& operator=(const HXKit&) = delete;

  virtual std::shared_ptr<ZRMLoginManager> getLoginManager() const;
  // Warns (but returns the manager) while the user has not logged in.
  virtual std::shared_ptr<ZRMCallManagerProtocol> getCallManager() const;
  // A new live-room manager bound to this facade on every call; the last one
  // is kept. Empty when this build has no live push.
  virtual std::shared_ptr<QorLiveRoomMgr> getLivePushMgr();
  // Registration installs its own proxy: set the host's after it.
  virtual void setUIApplication(std::shared_ptr<ZRMUIApplication> app);
  virtual std::shared_ptr<ZRMUIApplication> getUIApplication() const;
  virtual void setLoginDebug(bool) {}
  virtual std::string sdkVersion() const { return "0.1.0"; }
  virtual std::string appID() const;
  // dataDir ends with a path separator; it holds the log, the relay
  // archives, the debug configuration and the device selection file.
  virtual void registerWithOption(std::string appId, std::string appKey, std::string env, std::string dataDir);
  // Logs in with the uid as the account id; the callback gets the result.
  virtual void loginDirect(int64_t uid, std::string rid, std::function<void(int32_t)> callback);
  virtual int32_t isUsingDemoAppID() const;
  virtual std::string recentLogs() const { return std::string(); }
  virtual void clearLogs() {}
  virtual void enableConsoleLog() {}
  // Re-enumerates microphones and speakers.
  virtual void updateDeviceInfo();
  // Cameras made from now on deliver frames in this pixel format (-1: the
  // camera's own); cameras already open keep theirs.
  virtual void setForceVideoCaptureOutputPixelFormat(int format);

  // --- cameras (the video engine's capture; empty results before it exists) ---
  virtual bool selectCamera(const ZRMDeviceId& device);
  // Reselects the camera the capture reports as selected; false when it is
  // no longer listed.
  virtual bool selectDefaultCamera();
  virtual std::vector<ZRMDeviceId> getCameraList();
  virtual ZRMDeviceId getSelectedCamera();
  // Opens the preview and switches the camera on; false without a video
  // engine or when the preview fails.
  virtual bool setCameraOn();
  virtual void setCameraOff();
  virtual bool getCameraOn();

  // --- speakers (the call's audio device; empty results before it exists) ---
  // An empty id: false. The "default" pseudo device follows the system default.
  virtual bool selectSpeaker(const ZRMDeviceId& device);
  virtual bool selectDefaultSpeaker();
  virtual std::vector<ZRMDeviceId> getSpeakerList();
  virtual ZRMDeviceId getSelectedSpeaker();
  virtual bool isDefaultSpeaker();
  virtual bool setSpeakerOn();
  virtual void setSpeakerOff();
  virtual bool getSpeakerOn() { return false; }
  virtual float getSpeakerVolume();
  virtual void setSpeakerVolume(float volume);
  // Plays the raw PCM file through the speaker, metering each frame; the
  // delegate hears when the file ends. False when the file cannot be read.
  virtual bool testSpeakerStart(const std::string& pcmFile, std::shared_ptr<ZRMAudioDeviceVolumeDelegate> volume,
                                std::shared_ptr<ZRMTestSpeakerDelegate> finished);
  virtual void testSpeakerFinish();

  // --- microphones ---
  virtual bool selectMicrophone(const ZRMDeviceId& device);
  // The selected microphone when it is still listed; true otherwise too.
  virtual bool selectDefaultMicrophone();
  virtual std::vector<ZRMDeviceId> getMicrophoneList();
  virtual ZRMDeviceId getSelectedMicrophone();
  virtual bool setMicrophoneOn(std::shared_ptr<ZRMAudioDeviceVolumeDelegate> volume);
  virtual void setMicrophoneOff();
  virtual bool getMicrophoneOn();
  virtual float getMicrophoneVolume();
  virtual void setMicrophoneVolume(float volume);

  // --- statistics of a call with video; -1 otherwise ---
  virtual int32_t avgRTT();
  virtual int32_t bandwidthDown();
  virtual int32_t bandwidthUp();
  virtual int32_t averageLossRateDown();

  // Uploads the file to the log endpoint; the callback gets the HTTP status.
  virtual void uploadLog(const std::string& path, std::function<void(int)> callback);
  // Rebuilds the signalling socket once registered.
  virtual void onResumeApplication();

  bool checkAudioPlugin() { return true; }
  void cleanAudioPlugin() {}
  void setExternalAudioFilter(std::weak_ptr<ZRMExternalAudioFilter> filter);
  std::weak_ptr<ZRMExternalAudioFilter> getExternalAudioFilter();
  void setScreenShareOpened(bool opened, uint64_t uid);

  // The seven relays used while no relay list was fetched or archived.
  static std::vector<std::string> builtInDefaultRelays();

 protected:
  // Over the given transport; the caller's pointer is empty on return.
  explicit HXKit(std::shared_ptr<ZRMSdwan>& sdwan);
  // Throws kNotRegisteredText unless the transport has an app id.
  void requireRegistered() const;
  std::shared_ptr<ZRMCallManager> manager() const;
  std::shared_ptr<ZRMSdwan> transport() const;
  std::shared_ptr<ZRMAudioEngine> audioEngine() const;
  std::shared_ptr<ZRMVideoEngine> videoEngine() const;
  // Name and id "default": follow the system default device.
  static bool isDefaultDevice(const ZRMDeviceId& device);
  static ZRMDeviceId makeDefaultDevice();

 private:
  void build(std::shared_ptr<ZRMSdwan> sdwan);

  std::shared_ptr<ZRMCallManagerProtocol> callManager;
  std::shared_ptr<QorLiveRoomMgr> livePushMgr;  // atomic load/store
};
