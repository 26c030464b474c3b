// System-sound capture on a private PulseAudio: process CPU per second of
// capture at 48 kHz with the loopback alone and with loopback, microphone and
// both filters (noise suppression and echo cancellation).
//   build/bench/bench/system_sound_bench
#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "screenrecorder/platform/linux/audio/icaptureaudio.h"
#include "support/pulse_fixture.h"

namespace {

double processCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void BM_SystemSoundCpu(benchmark::State& state) {
  hxtest::PrivatePulseServer pulse;
  std::string why;
  if (!pulse.start(&why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  const bool both = state.range(0) != 0;
  const int seconds = 10;
  for (auto _ : state) {
    auto cap = createCaptureAudio();
    std::atomic<long> bytes{0};
    cap->setCapturedCallback([&](char*, int n) { bytes += n; });
    if (both) {
      cap->setCaptureDefaultAll();
    } else {
      cap->setCaptureDefault(false);
    }
    cap->setOutputFormat(48000, 1);
    const double cpu0 = processCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    cap->start();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    cap->stop();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["cpu_ms_per_s"] = (processCpuSeconds() - cpu0) * 1000.0 / wall;
    state.counters["audio_s"] = static_cast<double>(bytes.load()) / (48000 * 2);
  }
}
BENCHMARK(BM_SystemSoundCpu)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
