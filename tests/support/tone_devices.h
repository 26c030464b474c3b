#pragma once
// An audio device table for facades in a test: each device's microphone
// captures a sine tone and its speakers pull what the engine plays, one 10 ms
// buffer each way every 10 ms on a thread of the device's own (as a sound
// card does). The n-th device made captures frequencies[n % count], so two
// facades made one after the other send two tones told apart by frequency.
//
//   hxtest::FacadeCall call(20, hxtest::toneDeviceTable({440, 660}));
#include <cstddef>
#include <cstdint>
#include <vector>

#include "zrmkit/audio/HXAudioDeviceC.h"

namespace hxtest {

// Installs the frequencies (and restarts the count) for devices made from
// now on; the table stays valid for the process.
const HXAudioDeviceCImpl* toneDeviceTable(const std::vector<double>& frequencies, int amplitude = 8000);

// Devices that never open, as on a machine without a sound server: every
// microphone and speaker fails to be created.
const HXAudioDeviceCImpl* noAudioDeviceTable();

// What each live tone device played last: up to `samples` of its newest
// playback (at its rate), one entry per device.
std::vector<std::vector<int16_t>> toneDevicesPlayed(size_t samples);

}  // namespace hxtest
