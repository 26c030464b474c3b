// Screen capture on a private Xvfb: reading the root through shared memory
// against XGetImage, the reuse ratio of the fast capturer on a still screen
// at 30 fps (the library clock stepped 33 ms a grab), the fast capturer on a
// screen that changes between every two grabs (a window moved), and the general
// capturer composing a screen without one window covered by 1, 4 and 16
// others.
//   taskset -c 2-3 build/release/bench/screen_capture_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "screenrecorder/platform/linux/screen/screencapturedx.h"
#include "screenrecorder/platform/linux/screen/screencapturegdi.h"
#include "screenrecorder/platform/linux/screen/xconnection.h"
#include "screenrecorder/platform/linux/screen/ximage.h"
#include "screenrecorder/screen/desktopconfigurationmonitor.h"
#include "support/clock_seam.h"
#include "support/x_fixture/x_fixture.h"

namespace {

struct Entry {
  int width;
  int height;
  std::unique_ptr<hxtest::XServer> server;
};

// One server per root size, kept for the whole run.
hxtest::XServer& serverOf(int width, int height) {
  static std::vector<std::unique_ptr<Entry>> servers;
  for (auto& s : servers) {
    if (s->width == width && s->height == height) return *s->server;
  }
  hxtest::XServer::Options options;
  options.width = width;
  options.height = height;
  options.twoMonitors = false;
  servers.push_back(std::make_unique<Entry>(Entry{width, height, std::make_unique<hxtest::XServer>(options)}));
  return *servers.back()->server;
}

void BM_RootGrab(benchmark::State& state) {
  const bool shm = state.range(0) != 0;
  const int w = static_cast<int>(state.range(1));
  const int h = static_cast<int>(state.range(2));
  auto& server = serverOf(w, h);
  XConnection conn(server.display().c_str());
  XRootGrabber grabber(&conn, shm);
  BgraImage image;
  std::lock_guard<std::mutex> g(conn.mutex());
  for (auto _ : state) {
    if (!grabber.Grab(DesktopRect(0, 0, w, h), image)) state.SkipWithError("grab failed");
  }
  state.SetLabel(grabber.shm() ? "XShmGetImage" : "XGetImage");
}

// Arg 0: a still screen; 1: a window moved before every grab, so that each
// one reads the root again.
void BM_FastCapturer(benchmark::State& state) {
  const bool changing = state.range(0) != 0;
  hxtest::XServer::Shared();
  DesktopConfigurationMonitor::Instance();
  hxtest::ScopedTestClock clock(hxtest::ScopedTestClock::Frozen);
  hxtest::XWindows x;
  const Window moving = changing ? x.open("moving", {100, 100, 300, 200}, 0xFF0000) : 0;
  ScreenSource screen;
  screen.InitializeFromScreen(0);
  screen.target_size = HXVideoSize{1280, 720};
  screen.frame_rate = 30;
  ScreenCaptureDX fast;
  fast.Create(screen);
  std::shared_ptr<HXVideoImageBuffer> frame;
  int i = 0;
  for (auto _ : state) {
    if (changing) x.move(moving, 100 + (i++ % 2) * 50, 100);
    clock.advance(33);
    if (!fast.Grab(screen, frame)) state.SkipWithError("grab failed");
  }
  const auto stats = fast.stats();
  state.counters["reuse_ratio"] =
      static_cast<double>(stats.reused) / static_cast<double>(std::max<int64_t>(stats.reused + stats.captured, 1));
  if (changing) x.close(moving);
}

void BM_GeneralCapturerCompose(benchmark::State& state) {
  hxtest::XServer::Shared();
  DesktopConfigurationMonitor::Instance();
  hxtest::XWindows x;
  const Window excluded = x.open("excluded", {400, 300, 600, 400}, 0x0000FF);
  std::vector<Window> covering;
  const int n = static_cast<int>(state.range(0));
  // Windows under the excluded one, side by side across its area.
  for (int i = 0; i < n; ++i) {
    covering.push_back(x.open("under", {400 + i * 600 / n, 300, 600 / n + 1, 400}, 0x00FF00 + i));
  }
  x.raise(excluded);
  ScreenSource screen;
  screen.InitializeFromScreen(0);
  screen.target_size = screen.origin_size;
  screen.output_format = HXPixelFormat_BGRA;
  screen.frame_rate = 1000;  // no reuse: every grab composes
  ScreenCaptureGDI general;
  general.Create(screen);
  general.SetExcludeWindows({excluded});
  std::shared_ptr<HXVideoImageBuffer> frame;
  for (auto _ : state) {
    if (!general.Grab(screen, frame)) state.SkipWithError("grab failed");
  }
  for (Window w : covering) x.close(w);
  x.close(excluded);
}

}  // namespace

BENCHMARK(BM_RootGrab)
    ->Args({1, 1920, 1080})
    ->Args({0, 1920, 1080})
    ->Args({1, 3840, 2160})
    ->Args({0, 3840, 2160})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FastCapturer)->Arg(0)->Arg(1)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GeneralCapturerCompose)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();
