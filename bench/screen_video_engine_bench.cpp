// The screen video engine on a private Xvfb: the process CPU (capture,
// conversion and libx264) and the frame rate achieved at 1920x1088 with the
// capture at 12 and 24 fps while a window moves across the screen; and the
// adjuster's cost per frame, which should be negligible beside the encode.
//   taskset -c 2-3 build/release/bench/screen_video_engine_bench
#include <benchmark/benchmark.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ffmpeg_native/FFmpegVideoEncoderImpl.h"
#include "screenrecorder/screen/desktopconfigurationmonitor.h"
#include "screenrecorder/video/screen_fakes.h"
#include "support/x_fixture/x_fixture.h"
#include "zrmsdwan/utils/ZRMDispatch.h"

namespace {

using namespace screentest;

double processCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void BM_ScreenEngine1088(benchmark::State& state) {
  hxtest::XServer::Shared();
  DesktopConfigurationMonitor::Instance();
  ZRMDispatch::sharedInst.init(2);
  const int fps = static_cast<int>(state.range(0));
  const int seconds = static_cast<int>(state.range(1));
  for (auto _ : state) {
    hxtest::XWindows windows;
    windows.setRootBackground(0x306090);
    const Window w = windows.open("moving", {0, 100, 600, 400}, 0xE0A020);
    auto realScreen = [](ZRMVideoCaptureInternalDelegate* consumer) { return createScreenCaptureImpl(consumer); };
    auto engine = std::make_shared<ProbeEngine>(realScreen, std::make_shared<DetectorImpl>());
    engine->setEncoderImplFac(FFmpegVideoEncoderImplFactory);
    engine->setVideoCodecCategory(VideoCodecCategory_H264);
    auto figures = std::make_shared<FakeConditions>();
    figures->set({0.5, 3000, 100, 4000, 0, 0});
    engine->setSendConditionsForTest(figures);
    engine->StartPreview();
    engine->setVideoFramerate(fps);
    engine->mainAdjuster()->setCaptureFrameRate(fps);
    engine->Start();

    std::atomic<bool> moving{true};
    std::thread mover([&] {
      int x = 0;
      while (moving.load()) {
        x = (x + 37) % 1300;
        windows.move(w, x, 100 + x / 4);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
      }
    });
    const size_t p0 = engine->packetCount();
    const double cpu0 = processCpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double cpu = processCpuSeconds() - cpu0;
    const size_t frames = engine->packetCount() - p0;
    moving = false;
    mover.join();
    engine->Stop();
    state.counters["cpu_percent"] = cpu * 100.0 / seconds;
    state.counters["fps_out"] = static_cast<double>(frames) / seconds;
  }
}

void BM_AdjusterPerFrame(benchmark::State& state) {
  ZRMDispatch::sharedInst.init(2);
  FakeScreenSession* screen = nullptr;
  auto engine = std::make_shared<ProbeEngine>(fakeScreen(1920, 1080, &screen),
                                              std::make_shared<FixedDetector>(std::vector<ScreenRecordParameter>{}));
  engine->StartPreview();
  auto figures = std::make_shared<FakeConditions>();
  figures->set({0.8, 900, 100, 1200, 100, 0});
  engine->setSendConditionsForTest(figures);
  engine->Start();
  auto adjuster = engine->mainAdjuster();
  adjuster->setCaptureFrameRate(24);
  int64_t n = 0;
  for (auto _ : state) benchmark::DoNotOptimize(adjuster->onNewVideoCaptureDataCheckFrameRate(++n % 48 == 0, false));
  engine->Stop();
}

}  // namespace

BENCHMARK(BM_ScreenEngine1088)->Args({12, 20})->Args({24, 20})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_AdjusterPerFrame);
