// Host copy of a decoded 1080p NV12 surface (1920x1080 in a 2048-byte pitch,
// 1088 surface rows): plane completion, ring storage and the black-frame
// check. Frames are released at once (the ring recycles) or held for a while
// (the ring allocates anew instead of overwriting a held frame).
#include <benchmark/benchmark.h>

#include <deque>
#include <vector>

#include "host_only_surface_decoder.h"

namespace {

void hostCopy1080p(benchmark::State& state) {
  const size_t held = static_cast<size_t>(state.range(0));
  AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
  benchsupport::HostOnlySurfaceDecoder va(ctx);
  const int pitch = 2048, rows = 1088;
  std::vector<uint8_t> surface(static_cast<size_t>(pitch) * rows * 3 / 2, 128);
  std::deque<std::shared_ptr<HXVideoImageBuffer>> keep;
  for (auto _ : state) {
    uint8_t* planes[3] = {surface.data(), nullptr, nullptr};
    int pitches[3] = {pitch, 0, 0};
    auto img =
        va.copyToFrame(nullptr, HXVideoSize{1920, 1080}, HXPixelFormatEx::Format_NV12, rows, planes, pitches, false);
    benchmark::DoNotOptimize(img);
    if (held > 0) {
      keep.push_back(std::move(img));
      if (keep.size() > held) keep.pop_front();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * pitch * 1080 * 3 / 2);
  keep.clear();
  avcodec_free_context(&ctx);
}
BENCHMARK(hostCopy1080p)->Arg(0)->Arg(3)->ArgName("held");

}  // namespace
