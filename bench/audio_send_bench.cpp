// Send path: one 10 ms capture buffer through the send session without
// filters; one frame through the jitter buffer.
#include <benchmark/benchmark.h>

#include "zrmkit/audio/ZRMAudioSessionOut.h"
#include "zrmkit/audio/ZRMJitterBuffer.h"
#include "zrmkit/audio/audio_signals.h"

namespace {
class NullDelegate : public ZRMAudioSessionOutDelegate {
 public:
  int outputAudioData(shared_const_buffer, std::shared_ptr<ZRMAudioFrameContext>, short) override { return 1; }
  void reportAudioVolumeOfSelf(int) override {}
};
}  // namespace

static void BM_SendSession10msNoFilters(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const int frame = rate / 100;
  auto out = ZRMAudioSessionOut::init(rate, 10);
  out->setDelegate(std::make_shared<NullDelegate>());
  const auto speech = audiotest::speechLike(rate, frame * 200);
  auto ctx = std::make_shared<ZRMAudioFrameContext>();
  ctx->setFlag(ZRMAudioFrameMs10);
  int f = 0;
  int64_t ts = 1'700'000'000'000;
  out->setClockForTest([&ts] { return ts; });
  for (auto _ : state) {
    HXAudioBuffer buf;
    buf.data = const_cast<int16_t*>(speech.data() + frame * f);
    buf.size = frame * 2;
    buf.timestamp = ts;
    benchmark::DoNotOptimize(out->processNewAudioCaptureData(buf, ctx));
    ts += 10;
    f = (f + 1) % 200;
  }
}
BENCHMARK(BM_SendSession10msNoFilters)->Arg(16000)->Arg(48000);

static void BM_JitterBufferPutGet(benchmark::State& state) {
  ZRMJitterBuffer jb;
  uint16_t id = 1;
  auto payload = shared_const_buffer(std::vector<uint8_t>(60, 1));
  for (int i = 0; i < 3; ++i) {
    auto f = std::make_shared<ZRMBufferFrame>();
    f->seqid = id++;
    f->payload = payload;
    jb.putFrame(f);
  }
  for (auto _ : state) {
    auto f = std::make_shared<ZRMBufferFrame>();
    f->seqid = id++;
    f->payload = payload;
    jb.putFrame(f);
    benchmark::DoNotOptimize(jb.getFrame());
  }
}
BENCHMARK(BM_JitterBufferPutGet);
