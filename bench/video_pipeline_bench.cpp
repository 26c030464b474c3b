// Whole video pipeline through two facades in a call on the loopback relay:
// camera (FFmpeg's test source, 1280x720 at 30 fps, paced in real time) ->
// capture and conversion -> H.264 encoding -> transport session -> relay ->
// transport session -> play-out buffer -> decoding -> the student's host.
// Reported per decoded 720p frame: glass-to-glass latency (from the engine
// taking the captured frame to the host getting the decoded picture, play-out
// scheduling included) as p50/p95/max, and the decoded frame rate.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "support/facade_call.h"
#include "support/lavfi_camera.h"
#include "support/wait.h"
#include "zrmkit/video/ZRMVideoFrameContext.h"
#include "zrmsdwan/utils/ZRMClock.h"

namespace {

// Latency of every decoded frame from its 16-bit capture stamp (one process,
// one clock).
class LatencyDelegate : public hxtest::RecordingCallDelegate {
 public:
  void onRemoteVideoFrame(std::shared_ptr<HXVideoImageBuffer> image,
                          std::shared_ptr<ZRMVideoFrameContext> context) override {
    if (!image || !context) return;
    const auto now = static_cast<uint16_t>(ZRMClock::nowMs() % 65536);
    const int latency = static_cast<uint16_t>(now - context->msStamp);
    std::lock_guard<std::mutex> g(mu_);
    if (image->getImageSize().height != 720) return;
    latencies_.push_back(latency);
  }
  std::vector<int> latencies() const {
    std::lock_guard<std::mutex> g(mu_);
    return latencies_;
  }
  size_t count() const {
    std::lock_guard<std::mutex> g(mu_);
    return latencies_.size();
  }

 private:
  mutable std::mutex mu_;
  std::vector<int> latencies_;
};

int percentile(std::vector<int> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

static void BM_VideoCall720pGlassToGlass(benchmark::State& state) {
  constexpr size_t kWarmFrames = 30;
  const size_t frames = static_cast<size_t>(state.range(0));
  hxtest::LavfiCamera camera(1280, 720, 30);
  hxtest::FacadeCall call(41);
  std::string error;
  auto& teacher = call.addHost(3101, error);
  auto& student = call.addHost(3102, error);
  if (!error.empty() || !call.join(616161, error, 30000, 2)) {
    state.SkipWithError(("call set-up failed: " + error).c_str());
    return;
  }
  (void)teacher;
  auto latency = std::make_shared<LatencyDelegate>();
  student.manager()->addDelegate(latency);
  // The first frames wait for the first key frame and a settled encoder.
  hxtest::waitUntil([&] { return latency->count() >= kWarmFrames; }, 30000);
  for (auto _ : state) {
    const size_t from = latency->count();
    const auto t0 = std::chrono::steady_clock::now();
    hxtest::waitUntil([&] { return latency->count() >= from + frames; }, 60000);
    const double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(sec);
    const auto all = latency->latencies();
    const std::vector<int> run(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
    state.counters["decoded_fps"] = static_cast<double>(run.size()) / sec;
    state.counters["g2g_p50_ms"] = percentile(run, 0.5);
    state.counters["g2g_p95_ms"] = percentile(run, 0.95);
    state.counters["g2g_max_ms"] = run.empty() ? -1 : *std::max_element(run.begin(), run.end());
    state.counters["frames"] = static_cast<double>(run.size());
  }
  call.destroyHost(teacher);
  call.destroyHost(student);
}
BENCHMARK(BM_VideoCall720pGlassToGlass)->Arg(150)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
