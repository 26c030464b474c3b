#include "screenrecorder/audio/screenrecorderaudioengine.h"

#include "screenrecorder/audio/screenrecordaudiodevice.h"
#include "zrmsdwan/utils/fn_log.h"

std::shared_ptr<ScreenRecorderAudioEngine> ScreenRecorderAudioEngine::create() {
  std::shared_ptr<ScreenRecorderAudioEngine> engine(new ScreenRecorderAudioEngine());
  // 48000 Hz and quality 3 as the call engine, with 20 ms frames.
  engine->setAudioPreferredMode(ZRMCallAudioPreferredMode20ms);
  return engine;
}

void ScreenRecorderAudioEngine::didReceiveAudioData(const shared_const_buffer&, const shared_const_buffer&, int16_t,
                                                    int64_t) {}

bool ScreenRecorderAudioEngine::PrepareAudioSession() {
  if (stopped) return false;
  return ZRMAudioEngine::PrepareAudioSession();
}

void ScreenRecorderAudioEngine::Start() {
  if (stopped) return;
  HXDefAudioFilterConfig config = getDefaultAudioFilterConfig();
  config.aecEnabled = false;
  config.agcEnabled = false;
  config.denoiseLevel = -1;
  setDefaultAudioFilterConfig(config);
  ZRMAudioEngine::Start();
  if (auto out = getSessionOut()) out->setMusicMode(true);
  // A mute asked for before the call (the participant starts muted) holds:
  // the computer's sound is not sent until it is unmuted.
  if (wantMuted.load()) setMute(1);
}

void ScreenRecorderAudioEngine::Stop() {
  stopped = true;
  ZRMAudioEngine::Stop();
}

void ScreenRecorderAudioEngine::setMute(int mute) {
  wantMuted.store(mute != 0);
  ZRMAudioEngine::setMute(mute);
  auto dev = getDevice();
  if (!dev) return;
  HXDefAudioFilterConfig config = getDefaultAudioFilterConfig();
  if (mute) {
    HXLOGI("mute on");
    config.aecEnabled = false;
    setDefaultAudioFilterConfig(config);
    dev->setMicrophoneVolume(0);
    dev->Stop();
  } else {
    HXLOGI("mute off");
    dev->setMicrophoneVolume(1);
    dev->Start();
    config.aecEnabled = true;
    setDefaultAudioFilterConfig(config);
  }
}

void ScreenRecorderAudioEngine::onRecvExternalPlaybackbuffer(char* data, int len) {
  auto dev = getDevice();
  if (!dev || !dev->isRunning()) return;
  ZRMAudioEngine::onRecvExternalPlaybackbuffer(data, len);
  ScreenRecordAudioDevice::addReferenceBytes(static_cast<uint64_t>(len > 0 ? len : 0));
}
