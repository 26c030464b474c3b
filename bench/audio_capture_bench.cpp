// Audio capture pacing: the real device capturing a headless microphone
// (FFmpeg lavfi sine) for a number of seconds, optionally beside busy
// processes that load every core. Reports the mean capture period, the p99
// and maximum lateness of a buffer against its 20 ms slot, and the process
// CPU time per capture round. The delay benchmark captures from a private
// PulseAudio's fixed-rate source for five minutes (and from a headless
// microphone with 480-sample packets for one), after 20 s of settling, and
// reports the samples per second and how far the capture lags the clock at
// the start, at the end and at most.
//
// The drift benchmark captures from a headless microphone whose clock runs
// fast or slow against the wall clock by a given number of ppm (a real one
// was measured at +75 ppm), and reports the delay against that microphone's
// clock above its floor (p99, maximum, and over the last 5 s) and the samples
// delivered beyond or short of what the microphone made.
//
//   audio_capture_bench --benchmark_filter=CapturePeriod   (30 s idle, 30 s loaded)
//   audio_capture_bench --benchmark_filter=CaptureDelay    (5 min PulseAudio, 1 min lavfi)
//   audio_capture_bench --benchmark_filter=CaptureDrift    (+-200 ppm 15 min, +-2000 ppm 2 min)
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ffmpeg_native/audio/AudioEndpoints.h"
#include "ffmpeg_native/audio/FFmpegAudioDevice.h"
#include "ffmpeg_native/audio/dev_conf.h"
#include "ffmpeg_native/audio/device_support.h"
#include "support/pulse_fixture.h"
#include "zrmkit/audio/HXAudioDevice.h"
#include "process_cpu.h"

namespace {

using Clock = std::chrono::steady_clock;

class Recorder : public ZRMAudioGraphDelegate {
 public:
  void onNewAudioRecordingData(HXAudioBuffer& b) override {
    std::lock_guard<std::mutex> lock(m);
    at.push_back(Clock::now());
    samples.push_back(b.size / 2);
    stamps.push_back(b.timestamp);
    // The headless microphones play a 440 Hz tone, whose every sample
    // follows from the two before it: a sample lost or made up breaks it.
    const auto* p = static_cast<const int16_t*>(b.data);
    for (int i = 0; i < b.size / 2; ++i) {
      const double x = p[i];
      if (have >= 2 && std::abs(x - (kTwoCos * x1 - x2)) > 24) ++toneBreaks;
      x2 = x1;
      x1 = x;
      if (have < 2) ++have;
    }
  }
  unsigned onRequestAudioPlaybackData(HXAudioBuffer& b, HXAudioBuffer*) override {
    return static_cast<unsigned>(b.size);
  }
  void onAudioDeviceRestart() override {}
  std::mutex m;
  std::vector<Clock::time_point> at;
  std::vector<int> samples;
  std::vector<int64_t> stamps;  // wall ms at which each packet was read
  static constexpr double kTwoCos = 1.9966836;  // 2 cos(2 pi 440 / 48000)
  double x1 = 0, x2 = 0;
  int have = 0;
  int64_t toneBreaks = 0;
};

class NoEndpoints : public AudioEndpointEnumerator {
 public:
  bool enumerate(bool, std::vector<ZRMDeviceId>&) override { return true; }
  ZRMDeviceId defaultEndpoint(bool) override { return ZRMDeviceId(); }
};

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
    const double cpu0 = benchsupport::processCpuSeconds();
    dev->Start();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    dev->Stop();
    const double cpu = benchsupport::processCpuSeconds() - cpu0;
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

void BM_CaptureDelay(benchmark::State& state) {
  const bool pulseSource = state.range(0) == 0;
  const int seconds = static_cast<int>(state.range(1));
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  set_dev_conf_dir("/tmp");
  hxtest::PrivatePulseServer pulse;
  if (pulseSource) {
    std::string why;
    if (!pulse.start(&why)) {
      state.SkipWithError(("no PulseAudio: " + why).c_str());
      return;
    }
    setAudioEndpointEnumerator(nullptr);
  } else {
    setAudioEndpointEnumerator(std::make_shared<NoEndpoints>());
    ffmepg_audio_device_impl::setInputOverrideForTest("lavfi",
                                                      "sine=frequency=440:sample_rate=48000:samples_per_frame=480");
  }
  for (auto _ : state) {
    const HXAudioDeviceCImpl table = getFFMpegHXAudioDeviceCImpl();
    auto rec = std::make_shared<Recorder>();
    auto dev = HXAudioDevice::init(&table);
    dev->setDelegate(rec);
    if (!dev->Create(true, "", 48000)) {
      state.SkipWithError("device did not open");
      break;
    }
    dev->Start();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    dev->Stop();
    std::vector<Clock::time_point> at;
    std::vector<int> samples;
    {
      std::lock_guard<std::mutex> lock(rec->m);
      at = rec->at;
      samples = rec->samples;
    }
    // From the first callback after 20 s of settling. The lag is the time
    // elapsed since then less the audio delivered since; a stall of the
    // process (this machine may be loaded) makes it jump, and the capture
    // then catches up. Reported: the rate, the lag over the first and the
    // last 5 s, and its 99th percentile and maximum, all above the lowest lag
    // seen (the capture's own latency is not visible here).
    size_t first = 0;
    while (first < at.size() && at[first] - at.front() < std::chrono::seconds(20)) ++first;
    if (first + 3 >= at.size()) {
      state.SkipWithError("too few buffers");
      break;
    }
    int64_t delivered = 0;
    const double span = std::chrono::duration<double>(at.back() - at[first]).count();
    std::vector<double> lag;
    std::vector<double> when;
    for (size_t i = first + 1; i < at.size(); ++i) {
      delivered += samples[i];
      const double t = std::chrono::duration<double>(at[i] - at[first]).count();
      lag.push_back(t * 1000 - static_cast<double>(delivered) / 48.0);
      when.push_back(t);
    }
    const double floorMs = *std::min_element(lag.begin(), lag.end());
    double startSum = 0, endSum = 0;
    int startN = 0, endN = 0;
    for (size_t i = 0; i < lag.size(); ++i) {
      if (when[i] < 5) {
        startSum += lag[i] - floorMs;
        ++startN;
      }
      if (when[i] > span - 5) {
        endSum += lag[i] - floorMs;
        ++endN;
      }
    }
    std::vector<double> sorted = lag;
    std::sort(sorted.begin(), sorted.end());
    state.counters["samples_per_s"] = static_cast<double>(delivered) / span;
    state.counters["lag_first5s_ms"] = startN ? startSum / startN : 0;
    state.counters["lag_last5s_ms"] = endN ? endSum / endN : 0;
    state.counters["lag_p99_ms"] = sorted[sorted.size() * 99 / 100] - floorMs;
    state.counters["lag_max_ms"] = sorted.back() - floorMs;
  }
  ffmepg_audio_device_impl::setInputOverrideForTest("", "");
  setAudioEndpointEnumerator(nullptr);
  state.SetLabel(pulseSource ? "PulseAudio fixed-rate source" : "lavfi, 480-sample packets");
}
BENCHMARK(BM_CaptureDelay)->Args({0, 320})->Args({1, 80})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_CaptureDrift(benchmark::State& state) {
  const int ppm = static_cast<int>(state.range(0));
  const int seconds = static_cast<int>(state.range(1));
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  set_dev_conf_dir("/tmp");
  setAudioEndpointEnumerator(std::make_shared<NoEndpoints>());
  ffmepg_audio_device_impl::setInputOverrideForTest("lavfi", devtest::driftingMicrophone(ppm));
  for (auto _ : state) {
    const HXAudioDeviceCImpl table = getFFMpegHXAudioDeviceCImpl();
    auto rec = std::make_shared<Recorder>();
    auto dev = HXAudioDevice::init(&table);
    dev->setDelegate(rec);
    const int skipped = ffmepg_audio_device_impl::inputSkippedCount();
    if (!dev->Create(48000)) {
      state.SkipWithError("device did not open");
      break;
    }
    dev->Start();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    dev->Stop();
    std::vector<Clock::time_point> at;
    std::vector<int> samples;
    std::vector<int64_t> stamps;
    {
      std::lock_guard<std::mutex> lock(rec->m);
      at = rec->at;
      samples = rec->samples;
      stamps = rec->stamps;
    }
    // From the first callback after 2 s. The lag is the time elapsed since
    // then less the audio delivered since, at the microphone's own rate; it
    // is taken when each buffer arrived and, without the hand-over, when its
    // packet was read (read_*).
    size_t first = 0;
    while (first < at.size() && at[first] - at.front() < std::chrono::seconds(2)) ++first;
    if (first + 3 >= at.size()) {
      state.SkipWithError("too few buffers");
      break;
    }
    const double samplesPerMs = 48.0 * (1e6 + ppm) / 1e6;
    int64_t delivered = 0;
    const double span = std::chrono::duration<double>(at.back() - at[first]).count();
    std::vector<double> lag;
    std::vector<double> readLag;
    std::vector<double> when;
    for (size_t i = first + 1; i < at.size(); ++i) {
      delivered += samples[i];
      const double t = std::chrono::duration<double>(at[i] - at[first]).count();
      lag.push_back(t * 1000 - static_cast<double>(delivered) / samplesPerMs);
      readLag.push_back(static_cast<double>(stamps[i] - stamps[first]) - static_cast<double>(delivered) / samplesPerMs);
      when.push_back(t);
    }
    std::sort(readLag.begin(), readLag.end());
    state.counters["read_lag_p99_ms"] = readLag[readLag.size() * 99 / 100] - readLag.front();
    state.counters["read_lag_max_ms"] = readLag.back() - readLag.front();
    std::vector<double> sorted = lag;
    std::sort(sorted.begin(), sorted.end());
    const double floorMs = sorted.front();
    double endSum = 0;
    int endN = 0;
    for (size_t i = 0; i < lag.size(); ++i) {
      if (when[i] > span - 5) {
        endSum += lag[i] - floorMs;
        ++endN;
      }
    }
    state.counters["floor_ms"] = floorMs;
    state.counters["lag_p99_ms"] = sorted[sorted.size() * 99 / 100] - floorMs;
    state.counters["lag_max_ms"] = sorted.back() - floorMs;
    state.counters["lag_last5s_ms"] = endN ? endSum / endN : 0;
    {
      std::lock_guard<std::mutex> lock(rec->m);
      state.counters["tone_breaks"] = static_cast<double>(rec->toneBreaks);
    }
    state.counters["rounds_skipped"] = ffmepg_audio_device_impl::inputSkippedCount() - skipped;
  }
  ffmepg_audio_device_impl::setInputOverrideForTest("", "");
  setAudioEndpointEnumerator(nullptr);
  state.SetLabel(std::to_string(ppm) + " ppm");
}
BENCHMARK(BM_CaptureDrift)
    ->Args({200, 900})
    ->Args({-200, 900})
    ->Args({2000, 120})
    ->Args({-2000, 120})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
