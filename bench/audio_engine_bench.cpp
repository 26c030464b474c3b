// Audio engine: playback buffer build time with 1/5/20/50 senders, the
// capture step per 10 ms buffer (echo canceller and noise suppression on),
// and mouth-to-ear latency of a two-engine call, over an in-memory transport
// and through two real transport sessions on the loopback turn relay (jitter
// buffer included, no device delay).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "zrmkit/audio/HXAudioDeviceC.h"
#include "zrmkit/audio/ZRMAudioEngine.h"
#include "zrmkit/audio/audio_signals.h"
#include "zrmkit/call/ZRMCallAudioLink.h"
#include "zrmsdwan/transport/session_support.h"

namespace {

class LoopTransport : public ZRMAudioEngineTransport {
 public:
  explicit LoopTransport(int64_t uid) : uid(uid) {}
  int sendAudioData(const shared_const_buffer& payload, const shared_const_buffer& context, uint16_t seqid) override {
    if (auto p = peer.lock()) p->didReceiveAudioData(payload, context, static_cast<int16_t>(seqid), uid);
    return 1;
  }
  int32_t suggestedBitrate() override { return 0; }
  int32_t suggestedAudioBitrate() override { return 130; }
  void setAudioMuted(bool) override {}
  Participants activeParticipants() const override { return participants; }
  int64_t localUid() const override { return uid; }
  int64_t uid;
  Participants participants;
  std::weak_ptr<ZRMAudioEngine> peer;
};

std::shared_ptr<ZRMAudioEngine> startedEngine(std::shared_ptr<LoopTransport> t) {
  auto e = ZRMAudioEngine::init();
  static const HXAudioDeviceCImpl* noop = getNoopImpl();  // asked once: each call rewrites the table
  e->setHXAudioDeviceCImpl(noop);
  e->setTransportSession(t);
  e->Start();
  return e;
}

}  // namespace

static void BM_PlaybackBuild10ms(benchmark::State& state) {
  ZRMDispatch::sharedInst.init(2);
  const int senders = static_cast<int>(state.range(0));
  // range(1) = 1: every sender speaks (all decode); 0: five speak, the
  // others send quiet frames and fall below the mix threshold.
  const bool allLoud = state.range(1) != 0;
  auto t = std::make_shared<LoopTransport>(1);
  auto m = std::make_shared<std::unordered_map<int64_t, int32_t>>();
  for (int s = 0; s <= senders; ++s) (*m)[s + 1] = 1;
  t->participants = m;
  auto e = startedEngine(t);
  e->setActiveParticipants(m);
  auto enc = ZRMOpus::initWithSampleRate(48000, 10);
  const auto speech = audiotest::speechLike(48000, 480 * 100, 3);
  std::vector<shared_const_buffer> payloads;
  for (int i = 0; i < 100; ++i) {
    std::vector<uint8_t> p(480);
    p.resize(static_cast<size_t>(std::max(enc->encode(speech.data() + 480 * i, p.data(), 480), 0)));
    payloads.emplace_back(std::move(p));
  }
  ZRMAudioFrameContext ctx;
  ctx.setFlag(ZRMAudioFrameMs10);
  ctx.setVolume(12);
  const auto loudCtx = ctx.toData();
  ctx.setVolume(1);
  const auto quietCtx = ctx.toData();
  auto ctxOf = [&](int s) { return allLoud || s <= 6 ? loudCtx : quietCtx; };
  std::vector<int16_t> out(480);
  std::vector<double> us;
  uint16_t id = 1;
  for (int k = 0; k < 5; ++k, ++id) {
    for (int s = 2; s <= senders + 1; ++s) e->didReceiveAudioData(payloads[id % 100], ctxOf(s), static_cast<int16_t>(id), s);
  }
  for (auto _ : state) {
    state.PauseTiming();
    for (int s = 2; s <= senders + 1; ++s) e->didReceiveAudioData(payloads[id % 100], ctxOf(s), static_cast<int16_t>(id), s);
    ++id;
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    HXAudioBuffer b;
    b.data = out.data();
    b.size = 960;
    e->onRequestAudioPlaybackData(b, nullptr);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  if (!us.empty()) state.counters["p99_us"] = us[static_cast<size_t>(us.size() * 0.99)];
  e->Stop();
}
BENCHMARK(BM_PlaybackBuild10ms)->ArgsProduct({{1, 5, 20, 50}, {1, 0}});

// The floor under the playback build: one 10 ms Opus decode for each of n
// senders, each with its own decoder as the receive sessions have.
static void BM_OpusDecodeFloor10ms(benchmark::State& state) {
  const int senders = static_cast<int>(state.range(0));
  auto enc = ZRMOpus::initWithSampleRate(48000, 10);
  const auto speech = audiotest::speechLike(48000, 480 * 100, 3);
  std::vector<std::vector<uint8_t>> payloads;
  for (int i = 0; i < 100; ++i) {
    std::vector<uint8_t> p(480);
    p.resize(static_cast<size_t>(std::max(enc->encode(speech.data() + 480 * i, p.data(), 480), 0)));
    payloads.push_back(std::move(p));
  }
  std::vector<std::shared_ptr<ZRMOpus>> decoders;
  for (int s = 0; s < senders; ++s) decoders.push_back(ZRMOpus::initWithSampleRate(48000, 10));
  std::vector<int16_t> pcm(480);
  std::vector<double> us;
  size_t f = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const auto& p = payloads[f++ % payloads.size()];
    for (auto& d : decoders) benchmark::DoNotOptimize(d->decode(p.data(), pcm.data(), static_cast<int>(p.size())));
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  if (!us.empty()) state.counters["p99_us"] = us[static_cast<size_t>(us.size() * 0.99)];
}
BENCHMARK(BM_OpusDecodeFloor10ms)->Arg(50);

static void BM_CaptureStep10ms(benchmark::State& state) {
  ZRMDispatch::sharedInst.init(2);
  auto t = std::make_shared<LoopTransport>(1);
  auto e = startedEngine(t);
  auto pcm = audiotest::speechLike(48000, 480 * 200, 4);
  int64_t ts = ZRMClock::nowMs();
  size_t f = 0;
  for (auto _ : state) {
    HXAudioBuffer b;
    b.data = pcm.data() + 480 * f;
    b.size = 960;
    b.timestamp = ts;
    e->onNewAudioRecordingData(b);
    ts += 10;
    f = (f + 1) % 200;
  }
  e->Stop();
}
BENCHMARK(BM_CaptureStep10ms);

// A burst of tone after silence: cycles of 10 ms between its capture and its
// first appearance in the peer's playback.
static void BM_MouthToEarLatency(benchmark::State& state) {
  ZRMDispatch::sharedInst.init(2);
  double latencyMs = 0;
  for (auto _ : state) {
    auto ta = std::make_shared<LoopTransport>(1), tb = std::make_shared<LoopTransport>(2);
    auto m = std::make_shared<std::unordered_map<int64_t, int32_t>>();
    (*m)[1] = 1;
    (*m)[2] = 1;
    ta->participants = tb->participants = m;
    auto a = startedEngine(ta), b = startedEngine(tb);
    HXDefAudioFilterConfig cfg;
    cfg.denoiseLevel = -1;
    a->setDefaultAudioFilterConfig(cfg);
    ta->peer = b;
    const auto tone = audiotest::tone(48000, 1000, 10000, 480 * 400);
    std::vector<int16_t> silence(480, 0), out(480);
    int64_t ts = ZRMClock::nowMs();
    const int burstAt = 150;
    int heardAt = -1;
    for (int i = 0; i < 400 && heardAt < 0; ++i, ts += 10) {
      HXAudioBuffer c;
      c.data = i >= burstAt ? const_cast<int16_t*>(tone.data() + 480 * i) : silence.data();
      c.size = 960;
      c.timestamp = ts;
      a->onNewAudioRecordingData(c);
      HXAudioBuffer p;
      p.data = out.data();
      p.size = 960;
      b->onRequestAudioPlaybackData(p, nullptr);
      if (i >= burstAt && audiotest::goertzel(out.data(), 480, 48000, 1000) > 1e5) heardAt = i;
    }
    latencyMs = heardAt < 0 ? -1 : (heardAt - burstAt) * 10.0;
    a->Stop();
    b->Stop();
  }
  state.counters["latency_ms"] = latencyMs;
}
BENCHMARK(BM_MouthToEarLatency)->Iterations(3)->Unit(benchmark::kMillisecond);

// Mouth-to-ear through the loopback turn relay: engines on two real transport
// sessions linked as the call layer links them, driven like two devices (one
// 10 ms buffer each way per 10 ms of wall time). Each iteration plays a burst
// of tone into A after a second of silence and counts the 10 ms buffers until
// B plays it. range(0): percent of datagrams the relay drops.
static void BM_MouthToEarLatencyRelay(benchmark::State& state) {
  ZRMDispatch::sharedInst.init(2);
  static const HXAudioDeviceCImpl* noop = getNoopImpl();  // asked once: each call rewrites the table
  constexpr int64_t kA = 101, kB = 202;
  hxtest::TurnRelay relay(2041);
  stest::IoThreads io;
  stest::Peer pa(kA, {relay.address()}, io.io);
  stest::Peer pb(kB, {relay.address()}, io.io);
  if (!pa.registered() || !pb.registered()) {
    state.SkipWithError("the sessions did not register at the relay");
    return;
  }
  hxtest::LoopbackRelay::Faults faults;
  faults.drop = static_cast<double>(state.range(0)) / 100;
  relay.relay().setFaults(faults);
  auto link = [&](stest::Peer& peer) {
    auto e = ZRMAudioEngine::init();
    e->setHXAudioDeviceCImpl(noop);
    HXDefAudioFilterConfig cfg;
    cfg.denoiseLevel = -1;  // a steady tone would be learnt as noise
    e->setDefaultAudioFilterConfig(cfg);
    peer.session->setActiveParticipants(stest::participants({kA, kB}));
    auto l = std::make_shared<ZRMCallAudioLink>(peer.session, e);
    peer.session->setAudioDelegate(l);
    e->setTransportSession(l);
    e->Start();
    return e;
  };
  auto a = link(pa), b = link(pb);

  const auto tone = audiotest::tone(48000, 1000, 10000, 480 * 100);  // a second, whole periods
  std::vector<int16_t> silence(480, 0), out(480);
  auto next = std::chrono::steady_clock::now();
  // One buffer each way; true when B's playback carries the tone.
  auto step = [&](const int16_t* mic) {
    const int64_t ts = ZRMClock::nowMs();
    for (auto [e, pcm] : {std::make_pair(a.get(), mic), std::make_pair(b.get(), static_cast<const int16_t*>(silence.data()))}) {
      HXAudioBuffer c;
      c.data = const_cast<int16_t*>(pcm);
      c.size = 960;
      c.timestamp = ts;
      e->onNewAudioRecordingData(c);
    }
    HXAudioBuffer p;
    p.data = out.data();
    p.size = 960;
    a->onRequestAudioPlaybackData(p, nullptr);
    b->onRequestAudioPlaybackData(p, nullptr);
    next += std::chrono::milliseconds(10);
    std::this_thread::sleep_until(next);
    return audiotest::goertzel(out.data(), 480, 48000, 1000) > 1e5;
  };
  std::vector<double> ms;
  int missed = 0;
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) step(silence.data());
    int heardAt = -1;
    for (int i = 0; i < 100 && heardAt < 0; ++i) {
      if (step(tone.data() + 480 * i)) heardAt = i;
    }
    if (heardAt < 0) ++missed;
    else ms.push_back(heardAt * 10.0);
  }
  a->Stop();
  b->Stop();
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double v : ms) sum += v;
  state.counters["latency_ms"] = ms.empty() ? -1 : sum / static_cast<double>(ms.size());
  state.counters["latency_min_ms"] = ms.empty() ? -1 : ms.front();
  state.counters["latency_max_ms"] = ms.empty() ? -1 : ms.back();
  state.counters["missed"] = missed;
}
BENCHMARK(BM_MouthToEarLatencyRelay)->Arg(0)->Arg(10)->Iterations(8)->Unit(benchmark::kMillisecond);
