#pragma once
// Shared by the audio device tests: an endpoint list with nothing in it, and
// the real device table whose created object's header the test keeps.
#include <atomic>
#include <vector>

#include "ffmpeg_native/audio/AudioEndpoints.h"
#include "ffmpeg_native/audio/FFmpegAudioDevice.h"
#include "zrmkit/audio/HXAudioDevice.h"

namespace devtest {

class NoEndpoints : public AudioEndpointEnumerator {
 public:
  bool enumerate(bool, std::vector<ZRMDeviceId>&) override { return true; }
  ZRMDeviceId defaultEndpoint(bool) override { return ZRMDeviceId(); }
};

inline HXAudioDeviceCImpl g_real;
inline std::atomic<HXAudioDeviceC*> g_header{nullptr};
inline HXAudioDeviceC* keepHeader(void* owner) {
  HXAudioDeviceC* h = g_real.createObject(owner);
  g_header.store(h);
  return h;
}

}  // namespace devtest
