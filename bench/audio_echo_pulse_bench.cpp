// Echo reduction by echo delay through the real audio device on a private
// PulseAudio: a speaker-only device plays a speech-like far end into the
// server's null sink, a microphone-only device records that sink's monitor
// (the echo, digitally exact), and the send chain's echo canceller gets the
// far end as the audio engine gives it (reference stamped at the playback
// request, captured frames stamped by the device) and the latency the
// devices report. The speaker's stream is given extra output latency with
// PULSE_LATENCY_MSEC (its target fill in the server; the stream runs below
// it on average), so the echo comes some 50-250 ms late.
// Counters: the echo delay measured from the signals (cross-correlation of
// far end and microphone on the stamps' time line), the latency the devices
// reported, and the echo reduction (dB) from 4 s to the end and in the worst
// second after 4 s.
//
//   audio_echo_pulse_bench --benchmark_filter=EchoOnPulse
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ffmpeg_native/audio/AudioEndpoints.h"
#include "ffmpeg_native/audio/FFmpegAudioDevice.h"
#include "ffmpeg_native/audio/dev_conf.h"
#include "support/pulse_fixture.h"
#include "support/test_paths.h"
#include "zrmkit/audio/HXAudioDevice.h"
#include "zrmkit/audio/ZRMAudioFilterAEC3.h"
#include "zrmkit/audio/ZRMAudioLatency.h"
#include "zrmkit/audio/audio_signals.h"
#include "zrmsdwan/utils/ZRMClock.h"

namespace {

constexpr int kRate = 48000;
constexpr int kFrame = 960;  // the send chain's 20 ms frames
constexpr int kSeconds = 20;

// Plays the far end and keeps it, stamped as the engine stamps it.
class Speaker : public ZRMAudioGraphDelegate {
 public:
  Speaker(std::vector<int16_t> far, ZRMAudioFilterAEC3* aec) : far_(std::move(far)), aec_(aec) {}
  void onNewAudioRecordingData(HXAudioBuffer&) override {}
  unsigned onRequestAudioPlaybackData(HXAudioBuffer& b, HXAudioBuffer*) override {
    auto* p = static_cast<int16_t*>(b.data);
    const int n = b.size / 2;
    std::lock_guard<std::mutex> g(m);
    for (int i = 0; i < n; ++i) p[i] = pos_ < far_.size() ? far_[pos_++] : 0;
    const int64_t ts = ZRMClock::nowMs();
    if (firstTs < 0) firstTs = ts;
    played.insert(played.end(), p, p + n);
    aec_->putReferenceAudio(static_cast<const char*>(b.data), b.size, ts);
    return static_cast<unsigned>(b.size);
  }
  void onAudioDeviceRestart() override {}
  std::mutex m;
  std::vector<int16_t> played;
  int64_t firstTs = -1;

 private:
  std::vector<int16_t> far_;
  size_t pos_ = 0;
  ZRMAudioFilterAEC3* aec_;
};

// Records the echo and runs it through the canceller in 20 ms frames.
class Microphone : public ZRMAudioGraphDelegate {
 public:
  explicit Microphone(ZRMAudioFilterAEC3* aec) : aec_(aec) {}
  void onNewAudioRecordingData(HXAudioBuffer& b) override {
    const auto* p = static_cast<const int16_t*>(b.data);
    std::lock_guard<std::mutex> g(m);
    if (firstTs < 0) firstTs = b.timestamp;
    pending_.insert(pending_.end(), p, p + b.size / 2);
    while (pending_.size() >= kFrame) {
      std::vector<int16_t> frame(pending_.begin(), pending_.begin() + kFrame);
      pending_.erase(pending_.begin(), pending_.begin() + kFrame);
      raw.insert(raw.end(), frame.begin(), frame.end());
      const int64_t ts = firstTs + static_cast<int64_t>(filtered.size()) * 1000 / kRate;
      aec_->filterAudio(reinterpret_cast<char*>(frame.data()), kFrame * 2, 0, ts);
      filtered.insert(filtered.end(), frame.begin(), frame.end());
    }
  }
  unsigned onRequestAudioPlaybackData(HXAudioBuffer& b, HXAudioBuffer*) override {
    return static_cast<unsigned>(b.size);
  }
  void onAudioDeviceRestart() override {}
  std::mutex m;
  std::vector<int16_t> raw, filtered;
  int64_t firstTs = -1;

 private:
  std::vector<int16_t> pending_;
  ZRMAudioFilterAEC3* aec_;
};

// Delay of the echo behind the far end on the stamps' time line, in ms: the
// lag that best lines up 1 ms energy envelopes of the two, over 2-12 s.
double measuredDelayMs(const std::vector<int16_t>& far, int64_t farTs, const std::vector<int16_t>& mic,
                       int64_t micTs) {
  auto envelope = [](const std::vector<int16_t>& v) {
    std::vector<double> e(v.size() / 48);
    for (size_t i = 0; i < e.size(); ++i) {
      double s = 0;
      for (size_t k = 0; k < 48; ++k) s += std::abs(static_cast<double>(v[i * 48 + k]));
      e[i] = s;
    }
    return e;
  };
  const auto ef = envelope(far);
  const auto em = envelope(mic);
  const int64_t offset = micTs - farTs;  // mic sample 0 is offset ms after far sample 0
  double best = -1;
  int bestLag = 0;
  for (int lag = 0; lag <= 500; ++lag) {
    double sum = 0;
    for (int64_t t = 2000; t < 12000; ++t) {
      const int64_t fi = t - lag;
      const int64_t mi = t - offset;
      if (fi < 0 || mi < 0 || fi >= static_cast<int64_t>(ef.size()) || mi >= static_cast<int64_t>(em.size())) continue;
      sum += ef[static_cast<size_t>(fi)] * em[static_cast<size_t>(mi)];
    }
    if (sum > best) {
      best = sum;
      bestLag = lag;
    }
  }
  return bestLag;
}

void BM_EchoOnPulse(benchmark::State& state) {
  const int extraMs = static_cast<int>(state.range(0));
  if (!hxtest::PrivatePulseServer::binaryAvailable()) {
    state.SkipWithError("pulseaudio binary missing");
    return;
  }
  hxtest::PrivatePulseServer pulse;
  std::string why;
  if (!pulse.start(&why)) {
    state.SkipWithError(("no PulseAudio: " + why).c_str());
    return;
  }
  setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
  set_dev_conf_dir(hxtest::makeTempDir("echopulse"));
  setAudioEndpointEnumerator(nullptr);
  ffmepg_audio_device_impl::setInputOverrideForTest("pulse", "hxtest_null.monitor");
  const auto far = audiotest::speechLike(kRate, kRate * kSeconds, 11);
  std::vector<int16_t> quieter(far.size());
  for (size_t i = 0; i < far.size(); ++i) quieter[i] = static_cast<int16_t>(far[i] / 2);
  for (auto _ : state) {
    ZRMAudioFilterAEC3 aec(kRate);
    const HXAudioDeviceCImpl table = getFFMpegHXAudioDeviceCImpl();
    auto speaker = std::make_shared<Speaker>(quieter, &aec);
    auto mic = std::make_shared<Microphone>(&aec);
    auto out = HXAudioDevice::init(&table);
    auto in = HXAudioDevice::init(&table);
    out->setDelegate(speaker);
    in->setDelegate(mic);
    // Only the speaker's stream gets the extra latency.
    setenv("PULSE_LATENCY_MSEC", std::to_string(extraMs).c_str(), 1);
    const bool speakerOpen = out->Create(false, "", kRate);
    unsetenv("PULSE_LATENCY_MSEC");
    if (!speakerOpen || !in->Create(true, "", kRate)) {
      state.SkipWithError("device did not open");
      break;
    }
    in->Start();
    out->Start();
    std::vector<int> reported;
    for (int s = 0; s < kSeconds + 1; ++s) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      if (s >= 4) reported.push_back(ZRMAudioLatency::playbackMs() + ZRMAudioLatency::captureMs());
    }
    out->Stop();
    in->Stop();
    std::vector<int16_t> played, raw, filtered;
    int64_t farTs, micTs;
    {
      std::lock_guard<std::mutex> g(speaker->m);
      played = speaker->played;
      farTs = speaker->firstTs;
    }
    {
      std::lock_guard<std::mutex> g(mic->m);
      raw = mic->raw;
      filtered = mic->filtered;
      micTs = mic->firstTs;
    }
    const size_t end = std::min(raw.size(), static_cast<size_t>(kRate) * kSeconds);
    if (end < static_cast<size_t>(kRate) * 12 || farTs < 0 || micTs < 0) {
      state.SkipWithError("too little audio");
      break;
    }
    std::sort(reported.begin(), reported.end());
    state.counters["echo_delay_ms"] = measuredDelayMs(played, farTs, raw, micTs);
    state.counters["reported_ms"] = reported.empty() ? -1 : reported[reported.size() / 2];
    state.counters["erle_after_4s_db"] = audiotest::erleDb(raw, filtered, 4 * kRate, end);
    double worst = 1e9;
    for (size_t s = 4; (s + 1) * kRate <= end; ++s)
      worst = std::min(worst, audiotest::erleDb(raw, filtered, s * kRate, (s + 1) * kRate));
    state.counters["erle_worst_s_after_4s_db"] = worst;
  }
  ffmepg_audio_device_impl::setInputOverrideForTest("", "");
  ZRMAudioLatency::setPlaybackMs(0);
  ZRMAudioLatency::setCaptureMs(0);
}
BENCHMARK(BM_EchoOnPulse)
    ->ArgName("extra_output_ms")
    ->Arg(40)
    ->Arg(80)
    ->Arg(120)
    ->Arg(160)
    ->Arg(200)
    ->Arg(250)
    ->Arg(320)
    ->Arg(400)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
