// Echo reduction by echo delay: the send chain's echo canceller, fed as the
// audio engine feeds it (reference at playback time, the devices' reported
// latencies), beside the WebRTC audio processing module used directly and
// told the true delay, and beside that module in the configuration the
// canceller used to run (delay estimator on, delay reported as 0).
// Counters: echo reduction (dB) from 2 s to the end, and over the first
// second. Speech-like far end, echo at -6 dB, optionally a room tail.
//
//   audio_echo_bench --benchmark_filter=Echo
#include <benchmark/benchmark.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <cstring>
#include <memory>
#include <vector>

#include "zrmkit/audio/ZRMAudioFilterAEC3.h"
#include "zrmkit/audio/ZRMAudioLatency.h"
#include "zrmkit/audio/audio_signals.h"

namespace {

constexpr int kRate = 48000;
constexpr int kSeconds = 12;

enum Canceller { Filter = 0, DirectToldDelay = 1, DirectDelayAgnosticZero = 2 };

std::vector<int16_t> runFilter(std::vector<int16_t> far, const std::vector<int16_t>& mic, int delayMs) {
  std::vector<int16_t> out = mic;
  ZRMAudioLatency::setPlaybackMs(20);
  ZRMAudioLatency::setCaptureMs(delayMs - 20 - 5);  // the air path is not reported
  ZRMAudioFilterAEC3 aec(kRate);
  const int64_t t0 = 1'700'000'000'000;
  for (size_t f = 0; f + 960 <= far.size(); f += 960) {
    const int64_t ts = t0 + static_cast<int64_t>(f) * 1000 / kRate;
    aec.putReferenceAudio(reinterpret_cast<const char*>(far.data() + f), 1920, ts);
    aec.filterAudio(reinterpret_cast<char*>(out.data() + f), 1920, 0, ts);
  }
  ZRMAudioLatency::setPlaybackMs(0);
  ZRMAudioLatency::setCaptureMs(0);
  return out;
}

std::vector<int16_t> runDirect(const std::vector<int16_t>& far, const std::vector<int16_t>& mic, bool delayAgnostic,
                               int reportedMs) {
  webrtc::Config config;
  config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(delayAgnostic));
  config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(delayAgnostic));
  std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
  apm->high_pass_filter()->Enable(true);
  apm->echo_cancellation()->enable_drift_compensation(false);
  apm->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kHighSuppression);
  apm->echo_cancellation()->Enable(true);
  std::vector<int16_t> out(mic.size());
  webrtc::AudioFrame nearFrame, farFrame;
  for (size_t f = 0; f + 480 <= mic.size(); f += 480) {
    for (webrtc::AudioFrame* fr : {&nearFrame, &farFrame}) {
      fr->sample_rate_hz_ = kRate;
      fr->num_channels_ = 1;
      fr->samples_per_channel_ = 480;
    }
    std::memcpy(farFrame.data_, far.data() + f, 960);
    std::memcpy(nearFrame.data_, mic.data() + f, 960);
    apm->ProcessReverseStream(&farFrame);
    apm->set_stream_delay_ms(reportedMs);
    apm->ProcessStream(&nearFrame);
    std::memcpy(out.data() + f, nearFrame.data_, 960);
  }
  return out;
}

void BM_EchoReduction(benchmark::State& state) {
  const auto which = static_cast<Canceller>(state.range(0));
  const int delayMs = static_cast<int>(state.range(1));
  const bool roomTail = state.range(2) != 0;
  const auto far = audiotest::speechLike(kRate, kRate * kSeconds, 11);
  const auto mic = audiotest::echoOf(far, kRate, delayMs, 0.5, roomTail);
  std::vector<int16_t> out;
  for (auto _ : state) {
    switch (which) {
      case Filter:
        out = runFilter(far, mic, delayMs);
        break;
      case DirectToldDelay:
        out = runDirect(far, mic, false, delayMs);
        break;
      case DirectDelayAgnosticZero:
        out = runDirect(far, mic, true, 0);
        break;
    }
  }
  state.counters["erle_after_2s_db"] = audiotest::erleDb(mic, out, 2 * kRate, mic.size());
  state.counters["erle_first_s_db"] = audiotest::erleDb(mic, out, 0, kRate);
  double worst = 1e9;
  for (size_t s = 2; s < kSeconds; ++s)
    worst = std::min(worst, audiotest::erleDb(mic, out, s * kRate, (s + 1) * kRate));
  state.counters["erle_worst_s_after_2s_db"] = worst;
  state.SetLabel(which == Filter ? "filter" : which == DirectToldDelay ? "direct, told delay" : "direct, agnostic, 0");
}

void echoArgs(benchmark::internal::Benchmark* b) {
  for (int tail : {0, 1})
    for (int delay : {40, 120, 160, 200, 250})
      for (int which : {Filter, DirectToldDelay, DirectDelayAgnosticZero}) b->Args({which, delay, tail});
}
BENCHMARK(BM_EchoReduction)->Apply(echoArgs)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
