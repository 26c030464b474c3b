// Virtual background per camera frame: the whole filter (I420 in, key-colour
// composition, I420 out) at 720p and 1080p, and the two conversions alone.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "zrmkit/videofilter/OpenCVImageUtil.h"
#include "zrmkit/videofilter/VirtualBackground.h"
#include "zrmkit/videofilter/vb_fixture.h"

namespace {

std::string backgroundFile() {
  static const std::string path = [] {
    const std::string p = (std::filesystem::temp_directory_path() / "halvoran_vb_bench.bmp").string();
    vbtest::writeBmp(p, 1280, 720, vbtest::kBlue);
    return p;
  }();
  return path;
}

void BM_VirtualBackgroundFrame(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0));
  const int h = static_cast<int>(state.range(1));
  ClassicalVirtualBackground filter;
  filter.setColorRange(cv::Scalar(33, 21, 26, 0), cv::Scalar(95, 255, 255, 0));
  if (!filter.loadBackground(backgroundFile())) {
    state.SkipWithError("background image not readable");
    return;
  }
  auto frame = vbtest::makeFrame(vbtest::makeScene(w, h, vbtest::Scene{true, true, true}));
  for (auto _ : state) {
    auto out = filter.Process(frame);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("frames");
}
BENCHMARK(BM_VirtualBackgroundFrame)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

void BM_I420ToBgrAndBack(benchmark::State& state) {
  auto frame = vbtest::makeFrame(vbtest::makeScene(1280, 720, vbtest::Scene{}));
  for (auto _ : state) {
    cv::UMat bgr;
    opencv::ImageBufferToUMat(frame, bgr);
    std::shared_ptr<HXVideoImageBuffer> out;
    opencv::UMatToImageBuffer(bgr, HXPixelFormat_YUV420P, 0, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_I420ToBgrAndBack)->Unit(benchmark::kMillisecond);

}  // namespace
