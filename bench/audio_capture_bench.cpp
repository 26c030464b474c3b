// Audio capture pacing: the real device capturing a headless microphone
// (FFmpeg lavfi sine) for a number of seconds, optionally beside busy
// processes that load every core. Reports the mean capture period, the p99
// and maximum lateness of a buffer against its 20 ms slot, and the process
// CPU time per capture round.
//
//   audio_capture_bench --benchmark_filter=Capture   (30 s idle, 30 s loaded)
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "ffmpeg_native/audio/AudioEndpoints.h"
#include "ffmpeg_native/audio/FFmpegAudioDevice.h"
#include "ffmpeg_native/audio/dev_conf.h"
#include "zrmkit/audio/HXAudioDevice.h"

namespace {

using Clock = std::chrono::steady_clock;

class Recorder : public ZRMAudioGraphDelegate {
 public:
  void onNewAudioRecordingData(HXAudioBuffer&) override {
    std::lock_guard<std::mutex> lock(m);
    at.push_back(Clock::now());
  }
  unsigned onRequestAudioPlaybackData(HXAudioBuffer& b, HXAudioBuffer*) override {
    return static_cast<unsigned>(b.size);
  }
  void onAudioDeviceRestart() override {}
  std::mutex m;
  std::vector<Clock::time_point> at;
};

class NoEndpoints : public AudioEndpointEnumerator {
 public:
  bool enumerate(bool, std::vector<ZRMDeviceId>&) override { return true; }
  ZRMDeviceId defaultEndpoint(bool) override { return ZRMDeviceId(); }
};

double cpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

void BM_CapturePeriod(benchmark::State& state) {
  const int seconds = static_cast<int>(state.range(0));
  const bool loaded = state.range(1) != 0;
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  set_dev_conf_dir("/tmp");
  setAudioEndpointEnumerator(std::make_shared<NoEndpoints>());
  ffmepg_audio_device_impl::setInputOverrideForTest("lavfi",
                                                    "sine=frequency=440:sample_rate=48000:samples_per_frame=960");
  for (auto _ : state) {
    std::vector<pid_t> loaders;
    if (loaded) {
      const unsigned n = std::max(1u, std::thread::hardware_concurrency());
      for (unsigned i = 0; i < n; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
          volatile unsigned long x = 0;
          for (;;) x = x + 1;
        }
        loaders.push_back(pid);
      }
    }
    const HXAudioDeviceCImpl table = getFFMpegHXAudioDeviceCImpl();
    auto rec = std::make_shared<Recorder>();
    auto dev = HXAudioDevice::init(&table);
    dev->setDelegate(rec);
    if (!dev->Create(48000)) {
      state.SkipWithError("device did not open");
      break;
    }
    const double cpu0 = cpuSeconds();
    dev->Start();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    dev->Stop();
    const double cpu = cpuSeconds() - cpu0;
    for (pid_t pid : loaders) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    std::vector<Clock::time_point> at;
    {
      std::lock_guard<std::mutex> lock(rec->m);
      at = rec->at;
    }
    if (at.size() < 3) {
      state.SkipWithError("too few buffers");
      break;
    }
    // Lateness of buffer i against slot i of a 20 ms grid anchored at the first.
    std::vector<double> late;
    for (size_t i = 0; i < at.size(); ++i) {
      const double ms = std::chrono::duration<double, std::milli>(at[i] - at[0]).count();
      late.push_back(ms - 20.0 * static_cast<double>(i));
    }
    const double span = std::chrono::duration<double, std::milli>(at.back() - at.front()).count();
    std::sort(late.begin(), late.end());
    state.counters["period_mean_ms"] = span / static_cast<double>(at.size() - 1);
    state.counters["late_p99_ms"] = late[std::min(late.size() - 1, late.size() * 99 / 100)];
    state.counters["late_max_ms"] = late.back();
    state.counters["cpu_us_per_round"] = cpu * 1e6 / static_cast<double>(at.size());
    state.counters["rounds"] = static_cast<double>(at.size());
  }
  ffmepg_audio_device_impl::setInputOverrideForTest("", "");
}
BENCHMARK(BM_CapturePeriod)->Args({30, 0})->Args({30, 1})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
