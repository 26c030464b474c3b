#pragma once
// Latencies the audio device reports, in ms: playback (from handing audio to
// the device to hearing it) and capture (from the microphone to the device
// handing the audio over). The echo canceller turns them into the delay of
// the echo behind its reference. Process-wide, like the device's play and
// record counters; 0 while unknown.
#include "zrmsdwan/utils/hx_export.h"

namespace ZRMAudioLatency {

HX_EXPORT void setPlaybackMs(int ms);
HX_EXPORT void setCaptureMs(int ms);
HX_EXPORT int playbackMs();
HX_EXPORT int captureMs();

}  // namespace ZRMAudioLatency
