// One monitor picture tick: grab a frame and write the picture and its
// thumbnail as JPEG, at 1920x1080 and 3840x2160. The tick runs on the
// dispatcher's serial queue, whose slow-task line is 100 ms.
//   build/bench/bench/monitor_tick_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ffmpeg_native/HXVideoImageBuffer.h"
#include "screenrecorder/monitor/screenhandlerimpl.h"
#include "screenrecorder/monitor/screenmonitormanager.h"
#include "screenrecorder/screen/screencaptureimpl.h"
#include "support/test_paths.h"

namespace {

// A capture session handing out one BGRA picture with some detail in it.
class PictureSession : public ZRMScreenCaptureImpl {
 public:
  PictureSession(int w, int h) : w_(w), h_(h), pixels_(static_cast<size_t>(w) * h * 4) {
    for (size_t i = 0; i < pixels_.size(); ++i) pixels_[i] = static_cast<uint8_t>((i * 7) ^ (i >> 9));
  }
  bool setWindowTitle(const std::string&) override { return false; }
  bool SetExcludeWindows(const std::vector<WindowHandle>&) override { return true; }
  bool SelectWindow(WindowHandle) override { return true; }
  bool SelectScreen(int) override { return true; }
  bool setCaptureOption(int) override { return true; }
  std::pair<int, int> setCaptureVideoSize(int w, int h) override { return {w, h}; }
  bool setOutputPixelFormat(const HXPixelFormat*) override { return true; }
  bool setCaptureFrameRate(int) override { return true; }
  std::pair<int, int> getCaptureVideoSize() override { return {w_, h_}; }
  int getCaptureFrameRate() override { return 1; }
  bool startCaptureSession() override { return true; }
  void stopCaptureSession() override {}
  bool isCaptureSessionCreated() override { return created_; }
  bool createCaptureSession() override { return created_ = true; }
  void destroyCaptureSession() override { created_ = false; }
  bool Grab(std::shared_ptr<HXVideoImageBuffer>& out) override {
    auto frame = std::make_shared<FFMpegVideoImageBuffer>(std::vector<uint8_t>(pixels_));
    frame->setImageSize(w_, h_);
    frame->setPixelFormat(HXPixelFormat_BGRA);
    out = frame;
    return true;
  }

 private:
  int w_, h_;
  std::vector<uint8_t> pixels_;
  bool created_ = false;
};

void BM_MonitorTick(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  ScreenHandlerImpl::setSessionFactory([w, h] { return std::make_shared<PictureSession>(w, h); });
  const std::string dir = hxtest::makeTempDir("monitorbench");
  auto handler = MonitorHandler::getMonitorHandler("bench " + std::to_string(w), w, h);
  int n = 0;
  for (auto _ : state) {
    const bool ok = handler->takePicture(dir + "/monitor" + std::to_string(n + 1) + ".jpg",
                                         dir + "/thumb_monitor" + std::to_string(n) + ".jpg");
    if (!ok) state.SkipWithError("picture failed");
    n += 2;
  }
  state.counters["ms_per_tick"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  handler->releaseScreenHandler();
  ScreenHandlerImpl::setSessionFactory(nullptr);
  if (std::system(("rm -rf '" + dir + "'").c_str()) != 0) {
  }
}
BENCHMARK(BM_MonitorTick)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
