#pragma once
// Shared by the audio device tests: an endpoint list with nothing in it, the
// real device table whose created object's header the test keeps, and a
// headless microphone whose clock runs off the wall clock.
#include <atomic>
#include <cstdint>
#include <string>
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

// An FFmpeg lavfi input for a microphone whose sample clock runs `ppm` parts
// per million fast (negative: slow) against the wall clock: 20 ms packets of
// a 440 Hz tone, mono S16 at 48 kHz, each handed over when its last sample is
// due by that clock and stamped, as PulseAudio stamps them, with the wall
// time of its first sample, or `stampAheadMs` later (a server's latency
// estimate can put it ahead, so fresh packets look younger than zero). Audio
// not read in time queues up as it would in the sound server.
inline std::string driftingMicrophone(int ppm, int stampAheadMs = 0) {
  const int64_t per = 1000000 + ppm;
  return "sine=frequency=440:sample_rate=48000:samples_per_frame=960,asettb=1/1000000,"
         "asetpts=PTS*1000000/" +
         std::to_string(per) + ",arealtime,asetpts=PTS+RTCSTART-" + std::to_string(20000 - stampAheadMs * 1000);
}

}  // namespace devtest
