// The push of a live room. Until the capture and encoding pipeline exists a
// start is refused and a stop reports that nothing was pushing.
#include "livebroadcast/livebroadcast/livemuexer.h"
#include "zrmsdwan/utils/fn_log.h"

void LiveMuexer::StartPushStream(int preset) {
  HXLOGI("StartPushStream called,videoRreset %d\n", preset);
  applyPreset(preset);
  if (auto cb = callback()) cb->StartCallback(867);
}

void LiveMuexer::StopPushStream() {
  HXLOGI("StopPushStream call");
  if (auto cb = callback()) cb->StopCallback(621);
}

void LiveMuexer::SwitchPushAudioType(int type) { pushAudioType_.store(type); }

bool LiveMuexer::isPushing() { return false; }
