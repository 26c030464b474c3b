// The facade's device, statistics and log operations: thin entries to the
// call manager's audio engine, its audio device and the call's session.
#include <memory>
#include <string>
#include <vector>

#include "HXKit.h"
#include "ffmpeg_native/FFmpegVideoCaptureForceFormat.h"
#include "ffmpeg_native/ZRMDeviceId.h"
#include "ffmpeg_native/audio/NativeAudioManager.h"
#include "zrmkit/audio/HXAudioDevice.h"
#include "zrmkit/audio/ZRMAudioEngine.h"
#include "zrmkit/audio/ZRMLocalPcmAudioGraphDelegate.h"
#include "zrmkit/call/ZRMCallManager.h"
#include "zrmkit/video/ZRMVideoCapture.h"
#include "zrmkit/video/ZRMVideoEngine.h"
#include "zrmsdwan/ZRMSdwan.h"
#include "zrmsdwan/ZRMTransportSession.h"
#include "zrmsdwan/http/ZRMHttpApi.h"
#include "zrmsdwan/utils/fn_log.h"

namespace {

const char* trueFalse(bool v) { return v ? "true" : "false"; }

// A direction's endpoints as an open audio device lists them (its list
// comes from the same manager), pseudo entry first.
template <class Manager>
std::vector<ZRMDeviceId> endpointList() {
  auto manager = Manager::getInstance();
  manager->updateDeviceInfoList();
  std::vector<ZRMDeviceId> out;
  for (const auto& entry : manager->getDeviceInfoList()) out.push_back(entry->deviceId);
  return out;
}

}  // namespace

std::shared_ptr<ZRMAudioEngine> HXKit::audioEngine() const {
  auto cm = manager();
  return cm ? cm->getAudioEngine() : nullptr;
}

bool HXKit::isDefaultDevice(const ZRMDeviceId& device) { return device.id == "default" && device.name == "default"; }

ZRMDeviceId HXKit::makeDefaultDevice() {
  ZRMDeviceId d;
  d.name = "default";
  d.id = "default";
  return d;
}

void HXKit::updateDeviceInfo() {
  HXLOGI("begin_update_device_info.\n");
  requireRegistered();
  NativeMicrophoneManager::getInstance()->updateDeviceInfoList();
  NativeSpeakerManager::getInstance()->updateDeviceInfoList();
  auto cm = manager();
  auto audio = cm ? cm->getAudioEngine() : nullptr;
  auto video = cm ? cm->getVideoEngine() : nullptr;
  if (audio && video) {
    audio->setDelegate(cm);
    video->setAudioEngine(audio);
  }
  HXLOGI("end_update_device_info.\n");
}

std::shared_ptr<ZRMVideoEngine> HXKit::videoEngine() const {
  auto cm = manager();
  return cm ? cm->getVideoEngine() : nullptr;
}

void HXKit::setForceVideoCaptureOutputPixelFormat(int format) { FFmpegVideoCaptureSetForceOutputPixelFormat(format); }

// ---------------------------------------------------------------- cameras

bool HXKit::selectCamera(const ZRMDeviceId& device) {
  HXLOGI("begin_select_camera.\n");
  requireRegistered();
  auto video = videoEngine();
  if (!video) {
    HXLOGW("select_camera::no_engine.\n");
    return false;
  }
  const bool res = video->setCameraId(device);
  HXLOGI("end_select_camera::res:%s, name:%s, id:%s\n", trueFalse(res), device.name.c_str(), device.id.c_str());
  return res;
}

bool HXKit::selectDefaultCamera() {
  HXLOGI("begin_select_default_camera.\n");
  requireRegistered();
  const ZRMDeviceId selected = getSelectedCamera();
  for (const auto& cam : getCameraList()) {
    if (cam.name == selected.name && cam.id == selected.id) {
      HXLOGI("select_default_camera::name:%s, id:%s\n", selected.name.c_str(), selected.id.c_str());
      return selectCamera(selected);
    }
  }
  HXLOGW("select_default_camera::can_not_find_default_camera.\n");
  HXLOGI("end_select_default_camera::false.\n");
  return false;
}

std::vector<ZRMDeviceId> HXKit::getCameraList() {
  HXLOGI("begin_get_camera_list.\n");
  requireRegistered();
  auto video = videoEngine();
  auto capture = video ? video->getDevice() : nullptr;
  if (!capture) {
    HXLOGW("get_camera_list::no_engine_or_device.\n");
    return {};
  }
  auto list = capture->getCameraList();
  HXLOGI("end_get_camera_list::%d.\n", static_cast<int>(list.size()));
  return list;
}

ZRMDeviceId HXKit::getSelectedCamera() {
  HXLOGI("begin_get_select_camera.\n");
  requireRegistered();
  auto video = videoEngine();
  auto capture = video ? video->getDevice() : nullptr;
  if (!capture) {
    HXLOGW("get_select_camera::no_engine_or_device.\n");
    return {};
  }
  ZRMDeviceId d = capture->getCameraId();
  HXLOGI("end_get_select_camera::name:%s, id:%s\n", d.name.c_str(), d.id.c_str());
  return d;
}

bool HXKit::setCameraOn() {
  HXLOGI("begin_set_camera_on.\n");
  requireRegistered();
  auto video = videoEngine();
  if (!video) {
    HXLOGW("set_camera_on::no_engine.\n");
    HXLOGI("end_set_camera_on.\n");
    return false;
  }
  if (!video->StartPreview()) {
    HXLOGW("set_camera_on::StartPreview::fail.\n");
    return false;
  }
  // Outside a video call the engine has no receiver for its frames, and the
  // preview (the call manager's delegates, the settings' camera test among
  // them) would stay black: the call manager takes them until a call sets
  // or clears the receiver itself.
  if (!video->delegate()) {
    if (auto cm = manager()) video->setDelegate(std::static_pointer_cast<ZRMVideoEngineDelegate>(cm));
  }
  return video->setCameraOn(1);
}

void HXKit::setCameraOff() {
  HXLOGI("begin_set_camera_off.\n");
  requireRegistered();
  auto video = videoEngine();
  if (!video) {
    HXLOGW("set_camera_on::no_engine.\n");
  } else {
    video->setCameraOn(0);
    video->Stop();
  }
  HXLOGI("end_set_camera_off.\n");
}

bool HXKit::getCameraOn() {
  HXLOGI("begin_get_camera_on.\n");
  requireRegistered();
  auto video = videoEngine();
  const bool on = video && video->isCameraOn() != 0;
  HXLOGI("end_get_camera_on::%s\n", trueFalse(on));
  return on;
}

// ---------------------------------------------------------------- speakers

bool HXKit::selectSpeaker(const ZRMDeviceId& device) {
  if (device.id.empty()) return false;
  HXLOGI("begin_select_speaker.\n");
  requireRegistered();
  if (isDefaultDevice(device)) {
    HXLOGI("select_speaker::goto_select_default_speaker.\n");
    return selectDefaultSpeaker();
  }
  auto audio = audioEngine();
  auto dev = audio ? audio->getDevice() : nullptr;
  if (!dev) {
    HXLOGW("select_speaker::no_engine_or_device.\n");
    return false;
  }
  dev->setSpeaker(device);
  HXLOGI("end_select_speaker::name:%s, id:%s\n", device.name.c_str(), device.id.c_str());
  return true;
}

bool HXKit::selectDefaultSpeaker() {
  HXLOGI("begin_select_default_speaker.\n");
  requireRegistered();
  auto audio = audioEngine();
  auto dev = audio ? audio->getDevice() : nullptr;
  if (!dev) {
    HXLOGW("select_default_speaker::no_engine_or_device.\n");
    return true;
  }
  dev->setDefaultSpeaker();
  HXLOGI("end_select_default_speaker: true.\n");
  return true;
}

std::vector<ZRMDeviceId> HXKit::getSpeakerList() {
  HXLOGI("begin_get_speaker_list.\n");
  requireRegistered();
  auto audio = audioEngine();
  auto dev = audio ? audio->getDevice() : nullptr;
  if (!dev) {
    // No device open: the system's own list, as an open device gives it.
    HXLOGI("get_speaker_list::no_device, from the endpoint list.\n");
    return endpointList<NativeSpeakerManager>();
  }
  auto list = dev->getSpeakerList();
  HXLOGI("end_get_speaker_list: %u.\n", static_cast<unsigned>(list.size()));
  return list;
}

ZRMDeviceId HXKit::getSelectedSpeaker() {
  HXLOGI("begin_get_selected_speaker.\n");
  requireRegistered();
  auto audio = audioEngine();
  auto dev = audio ? audio->getDevice() : nullptr;
  if (!dev) {
    HXLOGW("get_selected_speaker::no_engine_or_device.\n");
    return {};
  }
  ZRMDeviceId d = dev->getSpeaker();
  HXLOGI("end_get_selected_speaker::name:%s, id:%s\n", d.name.c_str(), d.id.c_str());
  return d;
}

bool HXKit::isDefaultSpeaker() {
  HXLOGI("begin_is_default_speaker.\n");
  requireRegistered();
  auto audio = audioEngine();
  auto dev = audio ? audio->getDevice() : nullptr;
  if (!dev) {
    HXLOGW("is_default_speaker::no_engine_or_device.\n");
    return false;
  }
  const bool v = dev->isDefaultSpeaker();
  HXLOGI("end_is_default_speaker: %s.\n", trueFalse(v));
  return v;
}

bool HXKit::setSpeakerOn() {
  HXLOGI("begin_set_speaker_on.\n");
  requireRegistered();
  auto audio = audioEngine();
  if (!audio) {
    HXLOGW("set_speaker_on::no_audio_engine.\n");
    HXLOGI("end_set_speaker_on.\n");
    return false;
  }
  const bool prepared = audio->PrepareAudioSession();
  if (!prepared) {
    auto dev = audio->getDevice();
    if (!dev || !dev->Create(false, "", audio->getAudioSampleRate())) {
      HXLOGI("end_set_speaker_on.\n");
      return false;
    }
  }
  audio->setSpeaker(1);
  audio->setMute(0);
  HXLOGI("end_set_speaker_on successed.\n");
  return true;
}

void HXKit::setSpeakerOff() {
  HXLOGI("begin_set_speaker_off.\n");
  requireRegistered();
  auto audio = audioEngine();
  if (!audio) {
    HXLOGW("set_speaker_off::no_audio_engine.\n");
    return;
  }
  audio->setSpeaker(0);
  audio->setMute(1);
  audio->CloseAudioSession();
  HXLOGI("end_set_speaker_off.\n");
}

float HXKit::getSpeakerVolume() {
  HXLOGW("no implement");
  return 0.0f;
}

void HXKit::setSpeakerVolume(float) { HXLOGW("no implement"); }

bool HXKit::testSpeakerStart(const std::string& pcmFile, std::shared_ptr<ZRMAudioDeviceVolumeDelegate> volume,
                             std::shared_ptr<ZRMTestSpeakerDelegate> finished) {
  HXLOGI("begin_test_speaker_start.\n");
  requireRegistered();
  auto audio = audioEngine();
  if (!audio) {
    HXLOGW("test_speaker_start::no_audio_engine.\n");
    HXLOGI("end_test_speaker_start.\n");
    return false;
  }
  audio->PrepareAudioSession();
  audio->setSpeaker(1);
  audio->setMute(0);
  auto dev = audio->getDevice();
  if (!dev) {
    HXLOGW("test_speaker_start::no_audio_device.\n");
    HXLOGI("end_test_speaker_start.\n");
    return false;
  }
  auto player = std::make_shared<ZRMLocalPcmAudioGraphDelegate>(pcmFile, std::move(volume), std::move(finished));
  if (!player->open()) {
    HXLOGW("test_speaker_start::no_pcm_file: %s\n", pcmFile.c_str());
    HXLOGI("end_test_speaker_start.\n");
    return false;
  }
  // Playing is switched on before the device starts asking for data.
  player->start();
  dev->setDelegate(player);
  dev->Start();
  HXLOGI("end_test_speaker_start successed.\n");
  return true;
}

void HXKit::testSpeakerFinish() {
  HXLOGI("begin_test_speaker_finish.\n");
  requireRegistered();
  auto audio = audioEngine();
  if (!audio) {
    HXLOGW("test_speaker_finish::no_audio_engine.\n");
    return;
  }
  auto dev = audio->getDevice();
  if (!dev) {
    HXLOGW("test_speaker_finish::no_audio_device.\n");
    return;
  }
  // Only a test's player is ended. Without one the device is the engine's
  // (a call's sound, a recording's tap): stopping it there would silence
  // the call, as the settings window's device tests do when they end in a
  // class.
  if (!std::dynamic_pointer_cast<ZRMLocalPcmAudioGraphDelegate>(dev->delegate())) {
    HXLOGW("test_speaker_finish::no_delegate.\n");
    HXLOGI("end_test_speaker_finish.\n");
    return;
  }
  // Stopped first: no playback request runs in the player once it goes.
  dev->Stop();
  // The device goes back to the engine; a call's sound plays on.
  dev->setDelegate(audio);
  if (audio->isStarted()) dev->Start();
  HXLOGI("end_test_speaker_finish.\n");
}

// ------------------------------------------------------------- microphones

bool HXKit::selectMicrophone(const ZRMDeviceId& device) {
  if (device.id.empty()) return false;
  requireRegistered();
  auto audio = audioEngine();
  auto dev = audio ? audio->getDevice() : nullptr;
  if (dev) dev->setMicrophone(device);
  return true;
}

bool HXKit::selectDefaultMicrophone() {
  const ZRMDeviceId selected = getSelectedMicrophone();
  for (const auto& d : getMicrophoneList()) {
    if (d.name == selected.name && d.id == selected.id) return selectMicrophone(selected);
  }
  return true;
}

std::vector<ZRMDeviceId> HXKit::getMicrophoneList() {
  HXLOGI("begin_get_mic_list.\n");
  requireRegistered();
  auto audio = audioEngine();
  auto dev = audio ? audio->getDevice() : nullptr;
  if (!dev) {
    HXLOGI("get_mic_list::no_device, from the endpoint list.\n");
    return endpointList<NativeMicrophoneManager>();
  }
  auto list = dev->getMicrophoneList();
  HXLOGI("end_get_mic_list: %u.\n", static_cast<unsigned>(list.size()));
  return list;
}

ZRMDeviceId HXKit::getSelectedMicrophone() {
  HXLOGI("begin_get_selected_mic.\n");
  requireRegistered();
  auto audio = audioEngine();
  auto dev = audio ? audio->getDevice() : nullptr;
  if (!dev) {
    HXLOGW("get_selected_mic::no_engine_or_device.\n");
    return {};
  }
  ZRMDeviceId d = dev->getMicrophone();
  HXLOGI("end_get_selected_mic::name:%s, id:%s\n", d.name.c_str(), d.id.c_str());
  return d;
}

bool HXKit::setMicrophoneOn(std::shared_ptr<ZRMAudioDeviceVolumeDelegate> volume) {
  HXLOGI("begin_set_mic_on.\n");
  requireRegistered();
  auto audio = audioEngine();
  if (!audio) {
    HXLOGW("set_mic_on::no_audio_engine.\n");
    HXLOGI("end_set_mic_on.\n");
    return false;
  }
  const bool prepared = audio->PrepareAudioSession();
  audio->setMicrophoneMeter(std::move(volume));
  auto dev = audio->getDevice();
  if (!dev || (!prepared && !dev->Create(true, "", audio->getAudioSampleRate()))) {
    HXLOGI("end_set_mic_on.\n");
    return false;
  }
  // Takes the device back from a speaker test that may still own it.
  dev->setDelegate(std::static_pointer_cast<ZRMAudioGraphDelegate>(audio));
  dev->Start();
  audio->setSpeaker(1);
  audio->setMute(0);
  HXLOGI("end_set_mic_on successed.\n");
  return true;
}

void HXKit::setMicrophoneOff() {
  HXLOGI("off");
  requireRegistered();
  if (auto audio = audioEngine()) audio->CloseAudioSession();
}

bool HXKit::getMicrophoneOn() {
  requireRegistered();
  return false;
}

float HXKit::getMicrophoneVolume() {
  HXLOGW("no implement");
  return 0.0f;
}

void HXKit::setMicrophoneVolume(float) { HXLOGW("no implement"); }

// -------------------------------------------------------------- statistics

namespace {

// The call's session as the video engine holds it (calls with video only).
std::shared_ptr<ZRMTransportSession> videoSessionOf(const std::shared_ptr<ZRMCallManager>& cm) {
  auto video = cm ? cm->getVideoEngine() : nullptr;
  return video ? video->getTransportSession() : nullptr;
}

}  // namespace

int32_t HXKit::avgRTT() {
  auto s = videoSessionOf(manager());
  return s ? s->avgRTT() : -1;
}

int32_t HXKit::bandwidthDown() {
  auto s = videoSessionOf(manager());
  return s ? s->bandwidthDown() : -1;
}

int32_t HXKit::bandwidthUp() {
  auto s = videoSessionOf(manager());
  return s ? s->bandwidthUp() : -1;
}

int32_t HXKit::averageLossRateDown() {
  auto s = videoSessionOf(manager());
  return s ? s->lossRateDown() : -1;
}

// ---------------------------------------------------------------- log, misc

void HXKit::uploadLog(const std::string& path, std::function<void(int)> callback) {
  requireRegistered();
  auto login = getLoginManager();
  auto sdwan = transport();
  if (!login || !sdwan || !sdwan->httpApi) {
    HXLOGW("upload log: no login manager or server API");
    return;
  }
  sdwan->httpApi->uploadLog(login->account(), path,
                            [callback](std::shared_ptr<nlohmann::json>, int32_t status, ZRMApiBody, int32_t) {
                              if (callback) callback(status);
                            });
}

void HXKit::setExternalAudioFilter(std::weak_ptr<ZRMExternalAudioFilter> filter) {
  requireRegistered();
  if (auto audio = audioEngine()) audio->setExternalAudioFilter(std::move(filter));
}

std::weak_ptr<ZRMExternalAudioFilter> HXKit::getExternalAudioFilter() {
  requireRegistered();
  auto audio = audioEngine();
  if (!audio) return {};
  return std::static_pointer_cast<ZRMExternalAudioFilter>(audio);
}

void HXKit::setScreenShareOpened(bool opened, uint64_t uid) {
  requireRegistered();
  if (auto audio = audioEngine()) audio->setScreenShareOpened(opened, uid);
}
