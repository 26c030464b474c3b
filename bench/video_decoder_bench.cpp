// Video decoder throughput: ms per frame by codec and size (with the cost of
// each stage as the decoder measures it), several decoders sharing one pool,
// and the queue under a frame flood.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/decoder_fixture.h"
#include "support/wait.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

using namespace dectest;

namespace {

const std::vector<Packet>& streamFor(const char* encoder, int width, int height) {
  static std::map<std::string, std::vector<Packet>> cache;
  const std::string key = std::string(encoder) + std::to_string(width) + "x" + std::to_string(height);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  StreamSpec spec;
  spec.encoder = encoder;
  spec.width = width;
  spec.height = height;
  spec.frames = 30;
  spec.gop = 30;
  return cache[key] = encodeStream(spec);
}

// Wall-clock ms per frame, and the average of every stage as the decoder
// measures it (whole milliseconds a sample, so short stages average below 1).
void decodeStream(benchmark::State& state, const char* encoder, int width, int height) {
  ScopedForcedFormats forced({AV_PIX_FMT_YUV420P});
  const auto& stream = streamFor(encoder, width, height);
  if (stream.empty()) {
    state.SkipWithError("encoder missing");
    return;
  }
  decode_thread_pool pool;
  auto delegate = std::make_shared<RecordingDelegate>();
  using S = HXCodecCostTimeMetrix;
  double stageAvg[S::StageCount] = {0};
  for (auto _ : state) {
    auto dec = makeDecoder(&pool, delegate);
    feed(*dec, stream);
    waitIdle(*dec, 60000);
    const auto& m = static_cast<FFmpegVideoDecoderImpl*>(dec->impl())->costMetrix();
    for (int s = 0; s < S::StageCount; ++s) stageAvg[s] = m.stage(static_cast<S::Stage>(s)).history().avg;
  }
  const double frames = double(state.iterations()) * double(stream.size());
  state.counters["ms_per_frame"] = benchmark::Counter(frames / 1000.0, benchmark::Counter::kIsRate |
                                                                           benchmark::Counter::kInvert);
  const char* names[S::StageCount] = {"send_ms", "recv_ms", "conv_ms", "copy_ms", "callback_ms", "total_ms", "create_ms"};
  for (int s = 0; s < S::StageCount; ++s) state.counters[names[s]] = stageAvg[s];
  state.SetItemsProcessed(static_cast<int64_t>(frames));
}

void BM_DecodeH264_720p(benchmark::State& s) { decodeStream(s, "libx264", 1280, 720); }
void BM_DecodeH264_1080p(benchmark::State& s) { decodeStream(s, "libx264", 1920, 1080); }
void BM_DecodeH265_720p(benchmark::State& s) { decodeStream(s, "libx265", 1280, 720); }
void BM_DecodeH265_1080p(benchmark::State& s) { decodeStream(s, "libx265", 1920, 1080); }
BENCHMARK(BM_DecodeH264_720p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeH264_1080p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeH265_720p)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeH265_1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

// N decoders, one 720p H.264 stream each, on a pool of the machine's size.
void BM_ParallelDecoders(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const auto& stream = streamFor("libx264", 1280, 720);
  decode_thread_pool pool;
  for (auto _ : state) {
    std::vector<std::shared_ptr<ZRMVideoDecoder>> decs;
    for (int i = 0; i < n; ++i) decs.push_back(makeDecoder(&pool, std::make_shared<RecordingDelegate>(), i));
    for (auto& d : decs) feed(*d, stream);
    for (auto& d : decs) waitIdle(*d, 120000);
  }
  state.SetItemsProcessed(state.iterations() * n * static_cast<int64_t>(stream.size()));
  state.counters["pool_threads"] = decode_thread_pool::threadCountFor(std::thread::hardware_concurrency());
}
BENCHMARK(BM_ParallelDecoders)->Arg(1)->Arg(4)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

// A flood of 1000 frames while the receiver is stuck: the queue stays at
// its cap; reports the pending tasks at the end of the flood.
void BM_FloodQueue(benchmark::State& state) {
  const auto& stream = streamFor("libx264", 1280, 720);
  decode_thread_pool pool;
  int pendingAtEnd = 0;
  for (auto _ : state) {
    auto delegate = std::make_shared<RecordingDelegate>();
    auto dec = makeDecoder(&pool, delegate);
    delegate->setBlock(true);
    feed(*dec, {stream[0]});
    delegate->waitBlocked(60000);
    for (int i = 0; i < 1000; ++i) feed(*dec, {stream[1 + i % (stream.size() - 1)]});
    pendingAtEnd = static_cast<FFmpegVideoDecoderImpl*>(dec->impl())->pendingTasks();
    delegate->setBlock(false);
    waitIdle(*dec, 60000);
  }
  state.counters["pending_at_end"] = pendingAtEnd;
}
BENCHMARK(BM_FloodQueue)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
