// Converting a captured desktop image into an output frame in system memory:
// crop, scale with borders and BGRA to I420, per frame, for the two common
// share sizes. libyuv's box scaler and converter run the same job as the
// reference. Pin to two cores to compare with the 33 ms (30 fps) and 83 ms
// (12 fps) frame budgets:
//   taskset -c 2-3 build/release/bench/screen_processor_bench
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <vector>

#include "screenrecorder/screen/desktopconfigurationmonitor.h"
#include "screenrecorder/screen/videoprocessor.h"

namespace {

std::vector<uint8_t> desktopImage(int w, int h) {
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
  return px;
}

void BM_ScreenProcessorMemory(benchmark::State& state) {
  const HXVideoSize src{static_cast<int>(state.range(0)), static_cast<int>(state.range(1))};
  const HXVideoSize dst{static_cast<int>(state.range(2)), static_cast<int>(state.range(3))};
  const auto image = desktopImage(src.width, src.height);
  VideoProcessorGDI processor;
  processor.Initialize(28, 0, src, dst);
  for (auto _ : state) {
    auto frame = processor.Process(image.data(), src.width * 4, DesktopRect(0, 0, src.width, src.height));
    benchmark::DoNotOptimize(frame);
  }
}

void BM_ScreenProcessorLibyuvReference(benchmark::State& state) {
  const HXVideoSize src{static_cast<int>(state.range(0)), static_cast<int>(state.range(1))};
  const HXVideoSize dst{static_cast<int>(state.range(2)), static_cast<int>(state.range(3))};
  const auto image = desktopImage(src.width, src.height);
  const DesktopRect fit = FitRect(src, dst);
  std::vector<uint8_t> canvas(static_cast<size_t>(dst.width) * dst.height * 4, 0);
  std::vector<uint8_t> i420(static_cast<size_t>(dst.width) * dst.height * 3 / 2);
  uint8_t* y = i420.data();
  uint8_t* u = y + dst.width * dst.height;
  uint8_t* v = u + (dst.width / 2) * (dst.height / 2);
  for (auto _ : state) {
    libyuv::ARGBScale(image.data(), src.width * 4, src.width, src.height,
                      canvas.data() + (static_cast<size_t>(fit.top()) * dst.width + fit.left()) * 4, dst.width * 4,
                      fit.width(), fit.height(), libyuv::kFilterBox);
    libyuv::ARGBToI420(canvas.data(), dst.width * 4, y, dst.width, u, dst.width / 2, v, dst.width / 2, dst.width,
                       dst.height);
    benchmark::DoNotOptimize(i420.data());
  }
}

}  // namespace

BENCHMARK(BM_ScreenProcessorMemory)
    ->Args({1920, 1080, 1280, 720})
    ->Args({3840, 2160, 1920, 1088})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ScreenProcessorLibyuvReference)
    ->Args({1920, 1080, 1280, 720})
    ->Args({3840, 2160, 1920, 1088})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
