#pragma once
// Fakes around the play-out buffer: an audio engine answering the per-sender
// queries from fields, a recording render delegate, and a stepper that runs
// the play-out loop by hand on the frozen test clock.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "support/clock_seam.h"
#include "zrmkit/audio/ZRMAudioEngine.h"
#include "zrmkit/video/ZRMVideoRender.h"

namespace vintest {

class FakeAudio : public ZRMAudioEngine {
 public:
  static std::shared_ptr<FakeAudio> make() { return std::shared_ptr<FakeAudio>(new FakeAudio()); }
  int16_t getCurrentPlayingSeqidOf(int64_t) override { return playing.load(); }
  int getAudioFrameMsOf(int64_t) override { return frameMs.load(); }
  void setVideoDelayExtra(int extra, int64_t uid) override {
    std::lock_guard<std::mutex> g(lock);
    extras.push_back({extra, uid});
  }
  std::vector<std::pair<int, int64_t>> delayExtras() {
    std::lock_guard<std::mutex> g(lock);
    return extras;
  }

  std::atomic<int16_t> playing{0};
  std::atomic<int> frameMs{10};

 private:
  FakeAudio() = default;
  std::mutex lock;
  std::vector<std::pair<int, int64_t>> extras;
};

class FakeRenderDelegate : public ZRMVideoRenderDelegate {
 public:
  void readyToRenderVideoFrame(std::shared_ptr<ZRMRenderFrame> frame) override {
    std::lock_guard<std::mutex> g(lock);
    frames.push_back(frame);
  }
  bool isLastFrameDecoded() const override { return decoded.load(); }
  void reportSkipFrameNumber(int n) override { skipped.fetch_add(n); }

  std::vector<std::shared_ptr<ZRMRenderFrame>> released() {
    std::lock_guard<std::mutex> g(lock);
    return frames;
  }
  std::vector<uint16_t> releasedSequences() {
    std::vector<uint16_t> s;
    for (auto& f : released()) s.push_back(f->sequence);
    return s;
  }

  std::atomic<bool> decoded{true};
  std::atomic<int> skipped{0};

 private:
  std::mutex lock;
  std::vector<std::shared_ptr<ZRMRenderFrame>> frames;
};

inline std::shared_ptr<ZRMRenderFrame> frame(uint16_t seq, uint16_t msStamp, uint16_t audioStamp = 0,
                                             bool key = false) {
  auto ctx = std::make_shared<ZRMVideoFrameContext>();
  if (key) ctx->setFlag(1);
  ctx->msStamp = msStamp;
  ctx->audioSeqStamp = audioStamp;
  return std::make_shared<ZRMRenderFrame>(shared_const_buffer(std::vector<uint8_t>{0, 0, 1, 0x65}), ctx, seq);
}

// Runs the play-out loop on the test thread: each step's task is kept and
// run by run(), which first moves the frozen clock by the step's delay.
class RenderStepper {
 public:
  RenderStepper(std::shared_ptr<ZRMVideoRenderDelegate> delegate, std::shared_ptr<ZRMAudioEngine> audio,
                uint64_t uid = 7)
      : clock(hxtest::ScopedTestClock::Frozen) {
    render = std::make_shared<ZRMVideoRender>(std::move(delegate), uid, std::move(audio));
    render->setStepSchedulerForTest([this](int64_t delay, std::function<void()> task) {
      nextDelay = delay;
      nextTask = std::move(task);
    });
  }

  // First step, as the session's initial schedule runs it.
  int64_t first() {
    render->renderSchedule();
    return nextDelay;
  }
  // Waits out the pending step (plus extraMs) and runs it; returns the delay
  // chosen by the step that follows.
  int64_t run(int64_t extraMs = 0) {
    auto task = std::move(nextTask);
    nextTask = nullptr;
    clock.advance(nextDelay + extraMs);
    task();
    return nextDelay;
  }

  hxtest::ScopedTestClock clock;
  std::shared_ptr<ZRMVideoRender> render;
  int64_t nextDelay = -1;
  std::function<void()> nextTask;
};

}  // namespace vintest
