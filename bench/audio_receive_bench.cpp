// Filters per 10 ms chunk at 48 kHz, and one receive request (20 ms) with FEC
// recovery and fast play in the mix.
#include <benchmark/benchmark.h>

#include "zrmkit/audio/ZRMAudioFilterAEC3.h"
#include "zrmkit/audio/ZRMAudioFilterRnnoise.h"
#include "zrmkit/audio/ZRMAudioSessionIn.h"
#include "zrmkit/audio/audio_signals.h"

static void BM_EchoCancel10ms48k(benchmark::State& state) {
  ZRMAudioFilterAEC3 aec(48000);
  auto far = audiotest::speechLike(48000, 48000, 2);
  auto mic = audiotest::whiteNoise(48000, 500, 3);
  size_t f = 0;
  int64_t ts = 1'700'000'000'000;
  for (auto _ : state) {
    aec.putReferenceAudio(reinterpret_cast<const char*>(far.data() + f), 960, ts);
    std::vector<int16_t> chunk(mic.begin() + static_cast<ptrdiff_t>(f), mic.begin() + static_cast<ptrdiff_t>(f) + 480);
    aec.filterAudio(reinterpret_cast<char*>(chunk.data()), 960, 0, ts);
    f = (f + 480) % (48000 - 480);
    ts += 10;
  }
}
BENCHMARK(BM_EchoCancel10ms48k);

static void BM_NoiseSuppress10ms48k(benchmark::State& state) {
  ZRMAudioFilterRnnoise ns(48000);
  auto noise = audiotest::whiteNoise(48000, 1800, 3);
  size_t f = 0;
  for (auto _ : state) {
    std::vector<int16_t> chunk(noise.begin() + static_cast<ptrdiff_t>(f),
                               noise.begin() + static_cast<ptrdiff_t>(f) + 480);
    ns.filterAudio(reinterpret_cast<char*>(chunk.data()), 960);
    f = (f + 480) % (48000 - 480);
  }
}
BENCHMARK(BM_NoiseSuppress10ms48k);

// Every 7th frame lost (FEC), a backlog of 30 frames at the start (fast play).
static void BM_ReceiveRequest20msFecFastPlay(benchmark::State& state) {
  auto enc = ZRMOpus::initWithSampleRate(48000, 20);
  const auto pcm = audiotest::speechLike(48000, 960 * 200, 5);
  std::vector<shared_const_buffer> payloads;
  for (int i = 0; i < 200; ++i) {
    std::vector<uint8_t> p(960);
    const int n = enc->encode(pcm.data() + 960 * i, p.data(), 960);
    p.resize(static_cast<size_t>(std::max(n, 0)));
    payloads.emplace_back(std::move(p));
  }
  auto ctx = std::make_shared<ZRMAudioFrameContext>();
  ctx->setVolume(15);
  auto in = ZRMAudioSessionIn::init(48000, 20, 42, nullptr);
  uint16_t id = 1;
  for (int i = 0; i < 30; ++i, ++id) in->processReceiveAudioData(payloads[id % 200], ctx, static_cast<short>(id), 42);
  for (auto _ : state) {
    if (id % 7 != 0) in->processReceiveAudioData(payloads[id % 200], ctx, static_cast<short>(id), 42);
    ++id;
    benchmark::DoNotOptimize(in->requestDataOfSize(1920, 0));
  }
}
BENCHMARK(BM_ReceiveRequest20msFecFastPlay);
