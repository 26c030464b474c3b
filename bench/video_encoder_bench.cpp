// FFmpeg video encoder (libx264 superfast, 2 threads): frames per second and
// per-stage costs at 720p and 1080p, frames fed in the codec's format (direct)
// and in BGRA (scaled and converted); and the latency from the first frame
// to the first packet, opening included.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "ffmpeg_native/FFmpegVideoEncoderImpl.h"
#include "support/log_capture.h"
#include "support/video_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

class CountingDelegate : public ZRMVideoEncoderDelegate {
 public:
  void encodeOutput(shared_const_buffer, std::shared_ptr<ZRMVideoFrameContext>, int64_t, int64_t) override {
    if (packets.fetch_add(1) == 0) firstAt = Clock::now();
  }
  void onVideoFormatChange(std::shared_ptr<ZRMVideoFormat>) override {}
  std::atomic<int> packets{0};
  Clock::time_point firstAt;
};

std::vector<std::shared_ptr<FFMpegVideoImageBuffer>> makeFrames(int w, int h, int fmt, int n) {
  std::vector<std::shared_ptr<FFMpegVideoImageBuffer>> v;
  for (int i = 0; i < n; ++i) {
    auto img = std::make_shared<FFMpegVideoImageBuffer>(hxtest::makePatternBytes(w, h, fmt, i));
    img->setImageSize(w, h);
    img->setPixelFormat(static_cast<HXPixelFormat>(fmt));
    v.push_back(img);
  }
  return v;
}

// "send: a,b,avg,median; " out of the encoder's lifetime summary line.
double stageAvg(const std::string& line, const char* stage) {
  const std::string key = std::string(stage) + ": ";
  const size_t p = line.find(key);
  if (p == std::string::npos) return -1;
  int mn = 0, mx = 0;
  double avg = -1, med = -1;
  std::sscanf(line.c_str() + p + key.size(), "%d,%d,%lf,%lf", &mn, &mx, &avg, &med);
  return avg;
}

// range(0): height (720 or 1080); range(1): 0 direct (YUV420P), 1 BGRA input.
void BM_EncodeStream(benchmark::State& state) {
  const int h = static_cast<int>(state.range(0));
  const int w = h * 16 / 9;
  const bool convert = state.range(1) == 1;
  const int fmt = convert ? AV_PIX_FMT_BGRA : AV_PIX_FMT_YUV420P;
  constexpr int kFrames = 60;
  const auto frames = makeFrames(w, h, fmt, 8);
  double frameSum = 0, sendAvg = 0, recvAvg = 0, totalAvg = 0, prepAvg = 0;
  int runs = 0;
  for (auto _ : state) {
    hxtest::LogCapture logs;
    auto d = std::make_shared<CountingDelegate>();
    auto e = ZRMVideoEncoder::init(FFmpegVideoEncoderImplFactory);
    e->setDelegate(d);
    e->setIsThumb(false);
    e->setOutputSize(HXVideoSize{w, h});
    e->setAverageBitRate(h >= 1080 ? 3000000 : 1500000);
    e->SetMaxDelayTasks(1000);
    const auto start = Clock::now();
    for (int i = 0; i < kFrames; ++i) {
      auto img = frames[static_cast<size_t>(i) % frames.size()];
      img->setTs(static_cast<uint64_t>(1000 + 33 * i));
      e->encode(img, std::make_shared<ZRMVideoFrameContext>());
    }
    // flush() drains an open context: wait until every frame reached it.
    while (e->getPendingTasks() > 0 || !e->isReady()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    e->flush(0, -1);
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    frameSum += d->packets.load() / secs;
    e.reset();
    // The lifetime summary is written when the instance is deleted.
    logs.waitFor("costtime history", 5000);
    for (const auto& r : logs.records()) {
      if (r.text.find("costtime history") == std::string::npos) continue;
      sendAvg += stageAvg(r.text, "send");
      recvAvg += stageAvg(r.text, "recv");
      totalAvg += stageAvg(r.text, "total");
      prepAvg += stageAvg(r.text, convert ? "conv" : "copy");
    }
    ++runs;
  }
  state.counters["fps"] = frameSum / runs;
  state.counters["prep_ms"] = prepAvg / runs;
  state.counters["send_ms"] = sendAvg / runs;
  state.counters["recv_ms"] = recvAvg / runs;
  state.counters["total_ms"] = totalAvg / runs;
}
BENCHMARK(BM_EncodeStream)
    ->Args({720, 0})
    ->Args({720, 1})
    ->Args({1080, 0})
    ->Args({1080, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// From the first encode() (the codec opens on it) to the first packet out,
// frames fed every 33 ms.
void BM_FirstFrameToPacket(benchmark::State& state) {
  const int h = static_cast<int>(state.range(0));
  const int w = h * 16 / 9;
  const auto frames = makeFrames(w, h, AV_PIX_FMT_YUV420P, 4);
  double msSum = 0;
  int runs = 0;
  for (auto _ : state) {
    auto d = std::make_shared<CountingDelegate>();
    auto e = ZRMVideoEncoder::init(FFmpegVideoEncoderImplFactory);
    e->setDelegate(d);
    e->setOutputSize(HXVideoSize{w, h});
    const auto start = Clock::now();
    for (int i = 0; i < 100 && d->packets.load() == 0; ++i) {
      auto img = frames[static_cast<size_t>(i) % frames.size()];
      img->setTs(static_cast<uint64_t>(1000 + 33 * i));
      e->encode(img, std::make_shared<ZRMVideoFrameContext>());
      std::this_thread::sleep_until(start + std::chrono::milliseconds(33 * (i + 1)));
    }
    msSum += std::chrono::duration<double, std::milli>(d->firstAt - start).count();
    ++runs;
  }
  state.counters["first_packet_ms"] = msSum / runs;
}
BENCHMARK(BM_FirstFrameToPacket)->Arg(720)->Arg(1080)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
