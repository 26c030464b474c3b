// Audio building blocks: pitch search, Opus per frame, statistics posting.
#include <benchmark/benchmark.h>

#include <future>
#include <set>

#include "zrmkit/audio/ZRMOpus.h"
#include "zrmkit/audio/ZRMRingBuffer.h"
#include "zrmkit/callquality/ZRMCallQuality.h"
#include "zrmkit/audio/audio_signals.h"

// Worst case: loud noise passes every pre-check less often than a tone but
// never ends the period comparison early; 48 kHz with 20 ms frames.
static void BM_FindPitchLoudNoise48k20ms(benchmark::State& state) {
  ZRMRingBuffer ring;
  ring.setSampleRate(48000);
  const auto noise = audiotest::whiteNoise(960 * 2, 30000);
  for (auto _ : state) {
    ring.clean();
    ring.putFrame(reinterpret_cast<const char*>(noise.data()), 1920);
    ring.putFrame(reinterpret_cast<const char*>(noise.data()) + 1920, 1920);
    benchmark::DoNotOptimize(ring.findPitch(6));
  }
}
BENCHMARK(BM_FindPitchLoudNoise48k20ms);

static void BM_FindPitchTone48k10ms(benchmark::State& state) {
  ZRMRingBuffer ring;
  ring.setSampleRate(48000);
  const auto pcm = audiotest::tone(48000, 200, 20000, 960 * 2);
  for (auto _ : state) {
    ring.clean();
    ring.putFrame(reinterpret_cast<const char*>(pcm.data()), 1920);
    ring.putFrame(reinterpret_cast<const char*>(pcm.data()) + 1920, 1920);
    benchmark::DoNotOptimize(ring.findPitch(3));
  }
}
BENCHMARK(BM_FindPitchTone48k10ms);

// One 10 ms frame encoded and decoded, speech-like input.
static void BM_OpusEncodeDecode10ms(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const int frame = rate / 100;
  auto enc = ZRMOpus::initWithSampleRate(rate, 10);
  auto dec = ZRMOpus::initWithSampleRate(rate, 10);
  const auto in = audiotest::speechLike(rate, frame * 100);
  std::vector<uint8_t> payload(static_cast<size_t>(frame));
  std::vector<int16_t> out(static_cast<size_t>(frame));
  int f = 0;
  for (auto _ : state) {
    const int n = enc->encode(in.data() + frame * f, payload.data(), frame);
    benchmark::DoNotOptimize(dec->decode(payload.data(), out.data(), n));
    f = (f + 1) % 100;
  }
}
BENCHMARK(BM_OpusEncodeDecode10ms)->Arg(16000)->Arg(48000);

// Cost of one statistics post from a media thread, and the queue keeping up:
// 50 senders x 100 posts per second is 5000 posts in one second of a call.
static void BM_CallQualityPost50Senders(benchmark::State& state) {
  ZRMDispatch::sharedInst.init(2);
  auto cq = std::make_shared<ZRMCallQuality>();
  auto members = std::make_shared<std::set<int64_t>>();
  for (int64_t id = 1; id <= 50; ++id) members->insert(id);
  cq->invalidateVideoCatonParam(members, 0);
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) {
      for (int64_t id = 1; id <= 50; ++id) cq->reportAudioCatonDuration(id, 20, 1 + (i & 1));
    }
    std::promise<void> done;
    ZRMDispatch::sharedInst.asyncOnQueue(cq->queue, [&] { done.set_value(); });
    done.get_future().wait();
  }
  state.SetItemsProcessed(state.iterations() * 5000);
  cq->stop();
}
BENCHMARK(BM_CallQualityPost50Senders)->Unit(benchmark::kMillisecond);
