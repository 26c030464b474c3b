// Drives one video play-out buffer with frames whose sequence numbers, capture
// stamps, audio stamps and flags come from the sender (the fuzzer), against
// an audio play-out position and clock steps also chosen by the fuzzer. The
// loop runs by hand on the frozen clock. Checks: only frames put are
// released, the queue holds no more than was put, every delay is within
// 0..1000 ms.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "zrmkit/audio/ZRMAudioEngine.h"
#include "zrmkit/video/ZRMVideoRender.h"
#include "zrmsdwan/utils/ZRMClock.h"

namespace {

class Audio : public ZRMAudioEngine {
 public:
  static std::shared_ptr<Audio> make() { return std::shared_ptr<Audio>(new Audio()); }
  int16_t getCurrentPlayingSeqidOf(int64_t) override { return playing; }
  int getAudioFrameMsOf(int64_t) override { return frameMs; }
  void setVideoDelayExtra(int extra, int64_t) override {
    if (extra < 0 || extra > 20) std::abort();
  }
  int16_t playing = 0;
  int frameMs = 10;

 private:
  Audio() = default;
};

class Sink : public ZRMVideoRenderDelegate {
 public:
  void readyToRenderVideoFrame(std::shared_ptr<ZRMRenderFrame> frame) override { released.push_back(frame.get()); }
  bool isLastFrameDecoded() const override { return decoded; }
  void reportSkipFrameNumber(int n) override {
    if (n <= 0) std::abort();
  }
  std::vector<const ZRMRenderFrame*> released;
  bool decoded = true;
};

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZRMClock::setTestMode(true);
  ZRMClock::freeze(true);
  {
    auto audio = Audio::make();
    auto sink = std::make_shared<Sink>();
    auto render = std::make_shared<ZRMVideoRender>(sink, 7, audio);
    int64_t nextDelay = 0;
    std::function<void()> next;
    render->setStepSchedulerForTest([&](int64_t d, std::function<void()> task) {
      if (d < 0 || d > 1000) std::abort();
      nextDelay = d;
      next = std::move(task);
    });
    std::set<const ZRMRenderFrame*> put;
    std::vector<std::shared_ptr<ZRMRenderFrame>> keep;
    bool started = false;
    size_t i = 0;
    while (i + 8 <= size && put.size() < 400) {
      const uint8_t* p = data + i;
      i += 8;
      const uint8_t op = p[0];
      if (op & 1) {
        auto ctx = std::make_shared<ZRMVideoFrameContext>();
        ctx->flags = be16(p + 1);
        ctx->msStamp = be16(p + 3);
        ctx->audioSeqStamp = be16(p + 5);
        auto f = std::make_shared<ZRMRenderFrame>(shared_const_buffer(), ctx, static_cast<uint16_t>(p[7] << 8 | op));
        put.insert(f.get());
        keep.push_back(f);
        render->putFrame(f);
      }
      if (op & 2) audio->playing = static_cast<int16_t>(be16(p + 5) ^ be16(p + 1));
      if (op & 4) audio->frameMs = 10 + (p[3] & 0x3F);
      sink->decoded = (op & 8) == 0 || (op & 0x40);
      if (op & 0x10) render->deleteToIFrame();
      if (op & 0x20) render->clearLastFrameStamp();
      // Run one step, after its delay plus a fuzzer-chosen lag.
      if (!started) {
        render->renderSchedule();
        started = true;
      } else if (next) {
        auto task = std::move(next);
        next = nullptr;
        ZRMClock::advance(nextDelay + (op & 0x80 ? p[4] * 4 : 0));
        task();
      }
      if (render->queuedFrameCount() > put.size()) std::abort();
    }
    for (const ZRMRenderFrame* f : sink->released) {
      if (put.count(f) == 0) std::abort();
    }
    (void)render->frameLogText();
  }
  ZRMClock::freeze(false);
  ZRMClock::setTestMode(false);
  ZRMClock::reset();
  return 0;
}
