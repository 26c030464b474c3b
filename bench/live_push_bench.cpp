// The live push of the Xvfb screen to a local RTMP server (nginx): process
// CPU per second of pushing at 1280x720 and 1920x1080, 24 fps, and the
// pictures the server received per second.
//   build/bench/bench/live_push_bench
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "livebroadcast/livebroadcast/livemuexer.h"
#include "screenrecorder/screen/desktopconfigurationmonitor.h"
#include "support/rtmp_fixture.h"
#include "support/wait.h"
#include "support/x_fixture/x_fixture.h"

namespace {

double processCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

class Quiet : public LiveCallback {
 public:
  void ConnectCallback(int) override {}
  void StartCallback(int c) override { started = c; }
  void PushErrorCallback(int) override {}
  void StopCallback(int) override { stopped = true; }
  void ReservedCallback(int) override {}
  std::atomic<int> started{-1};
  std::atomic<bool> stopped{false};
};

void BM_LivePushCpu(benchmark::State& state) {
  hxtest::XServer::Shared();
  DesktopConfigurationMonitor::Instance();
  hxtest::RtmpServer rtmp;
  std::string why;
  if (!rtmp.start(&why)) {
    state.SkipWithError(why.c_str());
    return;
  }
  const int preset = static_cast<int>(state.range(0));
  const int seconds = 15;
  int run = 0;
  for (auto _ : state) {
    const std::string stream = "bench" + std::to_string(preset) + "_" + std::to_string(run++);
    auto push = LiveMuexer::create(nullptr);
    auto cb = std::make_shared<Quiet>();
    push->setLiveCallback(cb);
    push->setPushUrl(rtmp.url(stream));
    push->setCaptureType(0);
    push->SwitchPushAudioType(2);
    const double cpu0 = processCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    push->StartPushStream(preset);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    push->StopPushStream();
    hxtest::waitUntil([&] { return cb->stopped.load(); }, 30000);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["cpu_ms_per_s"] = (processCpuSeconds() - cpu0) * 1000.0 / wall;
    hxtest::MediaInfo info;
    hxtest::waitUntil(
        [&] {
          const auto f = rtmp.recordings(stream);
          if (f.empty()) return false;
          info = hxtest::probeMedia(f.back());
          return info.find(true) != nullptr;
        },
        30000);
    if (const auto* v = info.find(true)) {
      state.counters["width"] = v->width;
      state.counters["server_fps"] = v->lastMs > v->firstMs ? (v->packets - 1) * 1000.0 / (v->lastMs - v->firstMs) : 0;
    }
  }
}
BENCHMARK(BM_LivePushCpu)->Arg(5)->Arg(6)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
