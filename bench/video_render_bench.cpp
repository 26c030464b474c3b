// Cost of the video play-out buffer per frame: one frame put and one loop
// step taking it (with lip sync against a fixed audio position), and the
// jump to the newest key frame over a backlog of a given length.
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

#include "support/clock_seam.h"
#include "zrmkit/audio/ZRMAudioEngine.h"
#include "zrmkit/video/ZRMVideoRender.h"

namespace {

class Audio : public ZRMAudioEngine {
 public:
  static std::shared_ptr<Audio> make() { return std::shared_ptr<Audio>(new Audio()); }
  int16_t getCurrentPlayingSeqidOf(int64_t) override { return 97; }
  int getAudioFrameMsOf(int64_t) override { return 20; }
  void setVideoDelayExtra(int, int64_t) override {}

 private:
  Audio() = default;
};

class Sink : public ZRMVideoRenderDelegate {
 public:
  void readyToRenderVideoFrame(std::shared_ptr<ZRMRenderFrame>) override { ++released; }
  bool isLastFrameDecoded() const override { return true; }
  void reportSkipFrameNumber(int) override {}
  int64_t released = 0;
};

std::shared_ptr<ZRMRenderFrame> makeFrame(uint16_t seq, uint16_t ms, bool key) {
  auto ctx = std::make_shared<ZRMVideoFrameContext>();
  if (key) ctx->setFlag(1);
  ctx->msStamp = ms;
  ctx->audioSeqStamp = 100;
  return std::make_shared<ZRMRenderFrame>(shared_const_buffer(std::vector<uint8_t>(1000, 0)), ctx, seq);
}

void BM_PutAndPlayOneFrame(benchmark::State& state) {
  hxtest::ScopedTestClock clock(hxtest::ScopedTestClock::Frozen);
  auto sink = std::make_shared<Sink>();
  auto render = std::make_shared<ZRMVideoRender>(sink, 7, Audio::make());
  int64_t delay = 0;
  std::function<void()> next;
  render->setStepSchedulerForTest([&](int64_t d, std::function<void()> t) {
    delay = d;
    next = std::move(t);
  });
  uint16_t seq = 1;
  render->putFrame(makeFrame(seq, static_cast<uint16_t>(33 * seq), true));
  render->renderSchedule();
  for (auto _ : state) {
    ++seq;
    render->putFrame(makeFrame(seq, static_cast<uint16_t>(33 * seq), false));
    auto task = std::move(next);
    clock.advance(delay);
    task();
  }
  state.SetItemsProcessed(sink->released);
}
BENCHMARK(BM_PutAndPlayOneFrame);

void BM_DeleteToIFrame(benchmark::State& state) {
  hxtest::ScopedTestClock clock(hxtest::ScopedTestClock::Frozen);
  const int backlog = static_cast<int>(state.range(0));
  auto sink = std::make_shared<Sink>();
  for (auto _ : state) {
    state.PauseTiming();
    auto render = std::make_shared<ZRMVideoRender>(sink, 7, nullptr);
    for (int i = 0; i < backlog; ++i) render->putFrame(makeFrame(static_cast<uint16_t>(i + 1), 0, i == backlog - 1));
    state.ResumeTiming();
    benchmark::DoNotOptimize(render->deleteToIFrame());
    state.PauseTiming();
    render.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_DeleteToIFrame)->Arg(16)->Arg(64)->Arg(256);

}  // namespace
