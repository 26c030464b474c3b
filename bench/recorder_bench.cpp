// The local recording of the Xvfb screen (a window moving across it) at
// 1280x720 and 1920x1080, 24 fps, the minimum bitrates: process CPU per
// second and the file's size per minute, beside ffmpeg's own x11grab with
// libx264 at the same size, rate, bitrate and GOP.
//   build/bench/bench/recorder_bench
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "screenrecorder/recorder/recordermanager.h"
#include "screenrecorder/screen/desktopconfigurationmonitor.h"
#include "screenrecorder/video/screen_fakes.h"
#include "support/test_paths.h"
#include "support/x_fixture/x_fixture.h"
#include "zrmsdwan/utils/ZRMDispatch.h"

namespace {

constexpr int kSeconds = 20;

double processCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double childrenCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Size {
  int width, height, bitrate;
};
// The recorder's presets 0 and 6 and their minimum bitrates.
Size sizeOf(int preset) { return preset == 6 ? Size{1920, 1080, 2097152} : Size{1280, 720, 1048576}; }

// A window moving across the screen while it lives.
class Mover {
 public:
  Mover() : window_(windows_.open("moving", {0, 100, 600, 400}, 0xE0A020)) {
    windows_.setRootBackground(0x306090);
    thread_ = std::thread([this] {
      int x = 0;
      while (moving_.load()) {
        x = (x + 37) % 1300;
        windows_.move(window_, x, 100 + x / 4);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
      }
    });
  }
  ~Mover() {
    moving_ = false;
    thread_.join();
  }

 private:
  hxtest::XWindows windows_;
  Window window_;
  std::atomic<bool> moving_{true};
  std::thread thread_;
};

void BM_RecorderManager(benchmark::State& state) {
  hxtest::XServer::Shared();
  DesktopConfigurationMonitor::Instance();
  ZRMDispatch::sharedInst.init(2);
  const int preset = static_cast<int>(state.range(0));
  const Size size = sizeOf(preset);
  for (auto _ : state) {
    Mover mover;
    auto m = std::make_shared<RecorderManager>(nullptr);  // no call: pictures only
    m->setDetectorFactoryForTest([] {
      return std::make_shared<screentest::FixedDetector>(
          std::vector<ScreenRecordParameter>{screentest::tested(1920, 1080, 24, 2097152)});
    });
    const std::string path = hxtest::makeTempDir("recbench") + "/rec.mp4";
    m->option(1.0f, 0, 24, preset, 1);
    const double cpu0 = processCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    m->start(path, "");
    std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
    m->stop();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["cpu_ms_per_s"] = (processCpuSeconds() - cpu0) * 1000.0 / wall;
    std::error_code ec;
    const double bytes = static_cast<double>(std::filesystem::file_size(path, ec));
    state.counters["MiB_per_min"] = ec ? 0 : bytes / kSeconds * 60.0 / 1048576.0;
    state.counters["width"] = size.width;
  }
}
BENCHMARK(BM_RecorderManager)->Arg(0)->Arg(6)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_FfmpegX11grab(benchmark::State& state) {
  auto& x = hxtest::XServer::Shared();
  const Size size = sizeOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    Mover mover;
    const std::string path = hxtest::makeTempDir("x11grab") + "/rec.mp4";
    const std::string cmd =
        "ffmpeg -loglevel error -y -f x11grab -framerate 24 -video_size 1920x1080 -i " + x.display() +
        " -t " + std::to_string(kSeconds) + " -vf scale=" + std::to_string(size.width) + ":" +
        std::to_string(size.height) + " -pix_fmt yuv420p -c:v libx264 -b:v " + std::to_string(size.bitrate) +
        " -maxrate " + std::to_string(2 * size.bitrate) + " -bufsize " + std::to_string(2 * size.bitrate) +
        " -g 192 " + path;
    const double cpu0 = childrenCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("ffmpeg x11grab failed");
      return;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["cpu_ms_per_s"] = (childrenCpuSeconds() - cpu0) * 1000.0 / wall;
    std::error_code ec;
    const double bytes = static_cast<double>(std::filesystem::file_size(path, ec));
    state.counters["MiB_per_min"] = ec ? 0 : bytes / kSeconds * 60.0 / 1048576.0;
    state.counters["width"] = size.width;
  }
}
BENCHMARK(BM_FfmpegX11grab)->Arg(0)->Arg(6)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
