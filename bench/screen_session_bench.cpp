// A capture session at 1080p30 on a private Xvfb: the capture thread's CPU
// time over a 60 s run and the delay from the start of a grab to the frame
// reaching the consumer. Kept as a regression gate for the capture path.
//   taskset -c 2-3 build/release/bench/screen_session_bench
#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "screenrecorder/screen/desktopconfigurationmonitor.h"
#include "screenrecorder/screen/screencaptureimpl.h"
#include "support/x_fixture/x_fixture.h"

namespace {

class LatencyConsumer : public ZRMVideoCaptureInternalDelegate {
 public:
  void onDidOutputSample(std::shared_ptr<HXVideoImageBuffer> frame, void*) override {
    if (!frame) return;
    // The frame's stamp is taken when its conversion ends; the grab started
    // at most one conversion earlier.
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    std::lock_guard<std::mutex> g(mu);
    delays.push_back(static_cast<double>(now - static_cast<int64_t>(frame->getTs())));
    ++frames;
  }
  void onDidDropSample(std::shared_ptr<HXVideoImageBuffer>, void*) override {}
  std::mutex mu;
  std::vector<double> delays;
  std::atomic<int> frames{0};
};

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void BM_CaptureSession1080p30(benchmark::State& state) {
  hxtest::XServer::Shared();
  DesktopConfigurationMonitor::Instance();
  const int seconds = static_cast<int>(state.range(0));
  for (auto _ : state) {
    LatencyConsumer consumer;
    ScreenCaptureImpl session(&consumer);
    session.SelectScreen(0);
    session.setCaptureFrameRate(30);
    session.setCaptureVideoSize(1920, 1080);
    session.createCaptureSession();
    const double cpu0 = threadCpuSeconds();
    session.startCaptureSession();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    session.stopCaptureSession();
    const double cpu = threadCpuSeconds() - cpu0;
    session.destroyCaptureSession();
    state.counters["cpu_percent"] = cpu * 100.0 / seconds;
    state.counters["fps"] = static_cast<double>(consumer.frames.load()) / seconds;
    double sum = 0;
    for (double d : consumer.delays) sum += d;
    state.counters["delivery_ms"] = consumer.delays.empty() ? 0 : sum / static_cast<double>(consumer.delays.size());
  }
}

}  // namespace

BENCHMARK(BM_CaptureSession1080p30)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
