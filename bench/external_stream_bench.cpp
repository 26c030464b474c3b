// External audio stream: one 10 ms block of 44.1 kHz stereo host audio
// appended (resampled to 48 kHz mono into the ring) and the matching 10 ms
// taken out by the playback side.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "ffmpeg_native/audio/FFMpegExternalAudioStream.h"
#include "zrmkit/audio/HXExternalAudioStream.h"

namespace {

void BM_ExternalStreamAppendGet10ms(benchmark::State& state) {
  HXExternalAudioStream stream(48000, 44100, 2, FFMpegExternalAudioStreamImplFactory);
  std::vector<int16_t> in(441 * 2);
  for (size_t i = 0; i < in.size() / 2; ++i)
    in[2 * i] = in[2 * i + 1] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / 44100));
  std::vector<char> out(960);
  const auto* data = reinterpret_cast<const uint8_t*>(in.data());
  const auto len = static_cast<unsigned>(in.size() * 2);
  // Prime the resampler's delay so every round can take a full block.
  stream.append(data, len);
  stream.append(data, len);
  for (auto _ : state) {
    if (!stream.append(data, len)) state.SkipWithError("append refused");
    benchmark::DoNotOptimize(stream.getData(out.data(), 960));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExternalStreamAppendGet10ms);

}  // namespace
