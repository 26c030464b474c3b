#pragma once
// Fakes around the incoming video session: a decoder implementation that
// records what the session asks of it, and an engine-side delegate that
// records delivered images and key-frame requests.
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "ffmpeg_native/HXVideoImageBuffer.h"
#include "zrmkit/video/ZRMVideoDecoder.h"
#include "zrmkit/video/ZRMVideoSessionIn.h"

namespace vintest {

class FakeDecoderImpl : public ZRMVideoDecoderImpl {
 public:
  explicit FakeDecoderImpl(ZRMVideoDecoder*) {}

  void decode(shared_const_buffer frame, std::shared_ptr<ZRMVideoFrameContext> context) override {
    std::lock_guard<std::mutex> g(lock_);
    decoded_.push_back(context);
    (void)frame;
  }
  void invalidate() override { invalidates.fetch_add(1); }
  void setStop(bool stop) override {
    std::lock_guard<std::mutex> g(lock_);
    stops_.push_back(stop);
  }
  bool isLastFrameDecoded() override { return true; }
  std::string detailTimeCost() override { return "decode cost"; }
  int32_t lastAvgFrameTimeCost() override { return avgCost.load(); }
  ZRMPublicIndicator getCodecCostTimeMetrix() override { return ZRMPublicIndicator(); }
  VideoCodecSupport queryCodecSupport(VideoCodecCategory) override { return VideoCodecSupport{}; }
  VideoDecoderHardwareAcceleratedLevel isHardwareAccelerated() override { return VideoDecoderHardwareAccelerated_None; }
  void destroy() override { delete this; }

  size_t decodeCount() {
    std::lock_guard<std::mutex> g(lock_);
    return decoded_.size();
  }
  std::vector<bool> stops() {
    std::lock_guard<std::mutex> g(lock_);
    return stops_;
  }

  std::atomic<int> invalidates{0};
  std::atomic<int32_t> avgCost{-1};

 private:
  std::mutex lock_;
  std::vector<std::shared_ptr<ZRMVideoFrameContext>> decoded_;
  std::vector<bool> stops_;
};

inline void* fakeDecoderFactory(ZRMVideoDecoder* owner) { return new FakeDecoderImpl(owner); }

inline FakeDecoderImpl* fakeOf(const std::shared_ptr<ZRMVideoSessionIn>& s) {
  return static_cast<FakeDecoderImpl*>(s->getDecoder()->impl());
}

class FakeEngine : public ZRMVideoSessionInDelegate {
 public:
  struct Delivery {
    std::shared_ptr<HXVideoImageBuffer> image;
    std::shared_ptr<ZRMVideoFrameContext> context;
    uint64_t uid;
  };
  void receiveVideoFrame(std::shared_ptr<HXVideoImageBuffer> image, std::shared_ptr<ZRMVideoFrameContext> context,
                         uint64_t uid) override {
    std::lock_guard<std::mutex> g(lock_);
    deliveries_.push_back({std::move(image), std::move(context), uid});
  }
  void askForIFrame(int64_t uid) override {
    {
      std::lock_guard<std::mutex> g(lock_);
      requests_.push_back(uid);
    }
    if (onAsk) onAsk(uid);
  }

  std::vector<Delivery> deliveries() {
    std::lock_guard<std::mutex> g(lock_);
    return deliveries_;
  }
  std::vector<int64_t> requests() {
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
  }

  // The sender's answer to a key-frame request; set before frames flow.
  std::function<void(int64_t)> onAsk;

 private:
  std::mutex lock_;
  std::vector<Delivery> deliveries_;
  std::vector<int64_t> requests_;
};

inline std::shared_ptr<ZRMVideoFrameContext> context(bool key, uint16_t msStamp = 0, uint16_t flags = 0) {
  auto c = std::make_shared<ZRMVideoFrameContext>();
  if (key) c->setFlag(1);
  if (flags != 0) c->setFlag(flags);
  c->msStamp = msStamp;
  return c;
}

inline shared_const_buffer payload(size_t n = 100) { return shared_const_buffer(std::vector<uint8_t>(n, 0x42)); }

inline std::shared_ptr<HXVideoImageBuffer> image(int w, int h) {
  auto b = std::make_shared<FFMpegVideoImageBuffer>(std::vector<uint8_t>(static_cast<size_t>(w * h * 3 / 2), 0));
  b->setImageSize(w, h);
  return b;
}

}  // namespace vintest
