// Video decoder throughput: ms per frame by codec and size (with the cost of
// each stage as the decoder measures it), several decoders sharing one pool,
// the queue under a frame flood, and the decoder side by side with the ffmpeg
// CLI decoding the same 900-frame file on one thread.
//
//   video_decoder_bench --benchmark_filter=VersusFfmpeg
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "support/decoder_fixture.h"
#include "support/test_paths.h"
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

// Keeps the last two pictures, as a renderer does (the one on screen and the
// one to paint next), and lets older ones go.
class HoldingDelegate : public ZRMVideoDecoderDelegate {
 public:
  void decodeOutput(std::shared_ptr<HXVideoImageBuffer> image, std::shared_ptr<ZRMVideoFrameContext>) override {
    pictures.fetch_add(1, std::memory_order_relaxed);
    held_[next_++ % 2] = std::move(image);
  }
  void onVideoFormatChange(std::shared_ptr<ZRMVideoFormat>) override {}
  void decodeFailedNeedIFrame() override {}
  std::atomic<int> pictures{0};

 private:
  std::shared_ptr<HXVideoImageBuffer> held_[2];  // decoder's strand only
  unsigned next_ = 0;
};

struct VersusCase {
  const char* name;
  const char* encoderArgs;
  bool h265;
  int width, height;
};
const VersusCase kVersus[] = {
    {"h264_720p", "-c:v libx264 -preset veryfast -b:v 2500k", false, 1280, 720},
    {"h264_1080p", "-c:v libx264 -preset veryfast -b:v 5000k", false, 1920, 1080},
    {"h265_720p", "-c:v libx265 -preset ultrafast -b:v 1500k -x265-params log-level=error", true, 1280, 720},
    {"h265_1080p", "-c:v libx265 -preset ultrafast -b:v 3000k -x265-params log-level=error", true, 1920, 1080},
};
constexpr int kVersusFrames = 900;

double secondsOf(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The same file decoded by `ffmpeg -threads 1 ... -f null -` and by the
// decoder (fed frame by frame as the receiver does, a few frames ahead,
// forced to the decoder's own format so no conversion runs, its pictures
// taken by a receiver that keeps the last two), in alternating
// rounds; medians of five. speed_vs_ffmpeg above 1 means the decoder is the
// faster. The file is made once with the ffmpeg CLI (B-frames as the
// encoder's preset has them) and kept in the temp folder.
void BM_DecoderVersusFfmpeg(benchmark::State& state) {
  const VersusCase& c = kVersus[state.range(0)];
  state.SetLabel(c.name);
  const char* tmp = std::getenv("TMPDIR");
  const std::string file = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/halvoran_versus_" + c.name +
                           (c.h265 ? ".265" : ".264");
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || st.st_size == 0) {
    const std::string make = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" +
                             std::to_string(c.width) + "x" + std::to_string(c.height) + ":rate=30 -frames:v " +
                             std::to_string(kVersusFrames) + " -pix_fmt yuv420p " + c.encoderArgs + " -f " +
                             (c.h265 ? "hevc '" : "h264 '") + file + "'";
    if (std::system(make.c_str()) != 0) {
      state.SkipWithError("ffmpeg could not make the stream");
      return;
    }
  }
  const auto packets = parseStreamBytes(hxtest::readFile(file), c.h265);
  if (packets.size() != static_cast<size_t>(kVersusFrames)) {
    state.SkipWithError("stream did not parse into its frames");
    return;
  }
  const std::string reference = "ffmpeg -hide_banner -loglevel error -threads 1 -i '" + file + "' -f null -";
  ScopedForcedFormats forced({AV_PIX_FMT_YUV420P});
  decode_thread_pool pool;
  std::vector<double> ffmpegS, oursS;
  int pictures = 0;
  using S = HXCodecCostTimeMetrix;
  double stageAvg[S::StageCount] = {0};
  for (auto _ : state) {
    for (int round = 0; round < 5; ++round) {
      ffmpegS.push_back(secondsOf([&] {
        if (std::system(reference.c_str()) != 0) state.SkipWithError("ffmpeg failed");
      }));
      auto delegate = std::make_shared<HoldingDelegate>();
      auto dec = makeDecoder(&pool, delegate);
      auto* impl = static_cast<FFmpegVideoDecoderImpl*>(dec->impl());
      std::vector<shared_const_buffer> frames;
      frames.reserve(packets.size());
      for (const auto& p : packets) frames.emplace_back(std::vector<uint8_t>(p.bytes));
      oursS.push_back(secondsOf([&] {
        // Short sleeps, not a spin: a spinning feeder on the decoding
        // core's sibling slows the decoder down by a tenth.
        auto waitBelow = [&](int n) {
          while (impl->pendingTasks() >= n) std::this_thread::sleep_for(std::chrono::microseconds(200));
        };
        for (size_t i = 0; i < frames.size(); ++i) {
          waitBelow(3);
          dec->decode(frames[i], frameContext(packets[i].key));
        }
        waitBelow(1);
        dec->invalidate();
        waitBelow(1);
      }));
      pictures = delegate->pictures.load();
      const auto& m = impl->costMetrix();
      for (int s = 0; s < S::StageCount; ++s) stageAvg[s] = m.stage(static_cast<S::Stage>(s)).history().avg;
    }
  }
  state.counters["ffmpeg_s"] = median(ffmpegS);
  state.counters["decoder_s"] = median(oursS);
  state.counters["speed_vs_ffmpeg"] = median(ffmpegS) / median(oursS);
  state.counters["pictures"] = pictures;
  const char* names[S::StageCount] = {"send_ms", "recv_ms", "conv_ms", "copy_ms", "callback_ms", "total_ms", "create_ms"};
  for (int s = 0; s < S::StageCount; ++s) state.counters[names[s]] = stageAvg[s];
}
BENCHMARK(BM_DecoderVersusFfmpeg)->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
