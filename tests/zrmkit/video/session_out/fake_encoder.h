#pragma once
// A scriptable encoder implementation for the outgoing-session tests. It
// "encodes" synchronously on the caller's thread: every accepted frame comes
// back at once as a 6-byte packet (encoder id, frame number) unless output is
// held back. Every instance the factory makes is listed in creation order.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zrmkit/video/ZRMVideoEncoder.h"
#include "zrmkit/video/ZRMVideoSessionOut.h"

namespace outtest {

class FakeEncoderImpl : public ZRMVideoEncoderImpl {
 public:
  explicit FakeEncoderImpl(ZRMVideoEncoder* facade, int id) : facade_(facade), id_(id) {}

  bool setOutputSize(int w, int h) override {
    std::lock_guard<std::mutex> g(lock);
    outputSize = HXVideoSize{w, h};
    ++setOutputSizeCalls;
    return true;
  }
  bool setMaxBitRate(unsigned b) override { return maxBitrate = b, true; }
  void setAverageBitRate(unsigned b) override {
    averageBitrate = b;
    ++averageBitrateCalls;
  }
  void setExpectedFrameRate(unsigned fps) override { expectedFps = fps; }
  void setGopSize(int frames) override { gop = frames; }
  VideoCodecCategory getVideoCodecCategory() override { return category.load(); }
  bool setVideoCodecCategory(VideoCodecCategory c) override {
    category = c;
    return true;
  }
  ZRMPublicIndicator getCodecCostTimeMetrix() override { return ZRMPublicIndicator(); }
  void encode(std::shared_ptr<HXVideoImageBuffer> image, std::shared_ptr<ZRMVideoFrameContext> context) override {
    if (stopped) return;
    const int n = ++encoded;
    {
      std::lock_guard<std::mutex> g(lock);
      inputs.push_back(image ? image->getTs() : 0);
      if (context) stamps.push_back(context->audioSeqStamp);
    }
    if (holdOutput) return;
    auto d = facade_->getDelegate();
    if (!d) return;
    if (!announced.exchange(true)) {
      const HXVideoSize size = getOutputSize();
      d->onVideoFormatChange(std::make_shared<ZRMVideoFormat>(category.load() == 0 ? 1 : category.load(), size.width,
                                                              size.height, facade_));
    }
    const uint8_t bytes[6] = {static_cast<uint8_t>(id_), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n), 0,
                              0, static_cast<uint8_t>(packetFill)};
    d->encodeOutput(shared_const_buffer(bytes, sizeof bytes), context, static_cast<int64_t>(n),
                    static_cast<int64_t>(n));
  }
  int64_t forceIFrame() override {
    ++forced;
    return 1000;
  }
  void invalidEncodeConfig() override { ++invalidated; }
  void setStop(bool s) override { stopped = s; }
  VideoCodecSupport queryCodecSupport(VideoCodecCategory) override { return VideoCodecSupport_Software; }
  bool isHardwareAccelerated() override { return false; }
  void prepareEncodeContext(HXPixelFormat, const HXVideoSize& size) override {
    {
      std::lock_guard<std::mutex> g(lock);
      preparedSize = size;
      outputSize = size;
    }
    ++prepared;
    if (readyOnPrepare) ready = true;
  }
  std::string detailTimeCost() override { return "fake"; }
  int pendingFrameCnt() override { return 0; }
  void flush(int, int) override { ++flushed; }
  bool isReady() override { return ready.load(); }
  bool setRateControlMethod(RateControlMethod) override { return true; }
  RateControlMethod getRateControlMethod() override { return RateControlMethod_VBR; }
  bool setVideoContentType(VideoContentType t) override { return contentType = t, true; }
  VideoContentType getVideoContentType() override { return contentType; }
  bool SetMaxDelayTasks(int) override { return true; }
  int getPendingTasks() override { return 0; }
  void destroy() override;

  HXVideoSize getOutputSize() {
    std::lock_guard<std::mutex> g(lock);
    return outputSize;
  }
  HXVideoSize getPreparedSize() {
    std::lock_guard<std::mutex> g(lock);
    return preparedSize;
  }
  std::vector<uint64_t> getInputs() {
    std::lock_guard<std::mutex> g(lock);
    return inputs;
  }
  std::vector<uint16_t> getStamps() {
    std::lock_guard<std::mutex> g(lock);
    return stamps;
  }
  int id() const { return id_; }

  std::atomic<bool> readyOnPrepare{true};
  std::atomic<bool> ready{false};
  std::atomic<bool> holdOutput{false};
  std::atomic<bool> stopped{false};
  std::atomic<bool> announced{false};
  std::atomic<VideoCodecCategory> category{VideoCodecCategory_Auto};
  std::atomic<unsigned> averageBitrate{0};
  std::atomic<int> averageBitrateCalls{0};
  std::atomic<unsigned> maxBitrate{0};
  std::atomic<unsigned> expectedFps{0};
  std::atomic<int> gop{0};
  std::atomic<int> encoded{0};
  std::atomic<int> forced{0};
  std::atomic<int> invalidated{0};
  std::atomic<int> prepared{0};
  std::atomic<int> flushed{0};
  std::atomic<int> setOutputSizeCalls{0};
  std::atomic<int> packetFill{0};
  std::atomic<VideoContentType> contentType{VideoContentType_Normal};

 private:
  ZRMVideoEncoder* facade_;
  const int id_;
  std::mutex lock;
  HXVideoSize outputSize, preparedSize;
  std::vector<uint64_t> inputs;
  std::vector<uint16_t> stamps;
};

// The instances made so far (including destroyed ones, which are kept
// alive here so that tests can read them afterwards).
class FakeEncoders {
 public:
  static FakeEncoders& get() {
    static FakeEncoders instance;
    return instance;
  }
  static void* factory(ZRMVideoEncoder* facade) {
    auto& self = get();
    std::lock_guard<std::mutex> g(self.lock_);
    auto impl = std::make_shared<FakeEncoderImpl>(facade, static_cast<int>(self.all_.size()) + 1);
    impl->category = self.initialCategory;
    impl->readyOnPrepare = self.newReadyOnPrepare.load();
    self.all_.push_back(impl);
    return impl.get();
  }
  void clear() {
    std::lock_guard<std::mutex> g(lock_);
    all_.clear();
    destroyed_.clear();
    initialCategory = VideoCodecCategory_Auto;
    newReadyOnPrepare = true;
  }
  size_t count() {
    std::lock_guard<std::mutex> g(lock_);
    return all_.size();
  }
  std::shared_ptr<FakeEncoderImpl> at(size_t i) {
    std::lock_guard<std::mutex> g(lock_);
    return i < all_.size() ? all_[i] : nullptr;
  }
  void markDestroyed(FakeEncoderImpl* impl) {
    std::lock_guard<std::mutex> g(lock_);
    destroyed_.push_back(impl);
  }
  bool isDestroyed(const std::shared_ptr<FakeEncoderImpl>& impl) {
    std::lock_guard<std::mutex> g(lock_);
    for (auto* p : destroyed_) {
      if (p == impl.get()) return true;
    }
    return false;
  }
  VideoCodecCategory initialCategory = VideoCodecCategory_Auto;
  // Whether encoders made from now on become ready when prepared.
  std::atomic<bool> newReadyOnPrepare{true};

 private:
  std::mutex lock_;
  std::vector<std::shared_ptr<FakeEncoderImpl>> all_;
  std::vector<FakeEncoderImpl*> destroyed_;
};

inline void FakeEncoderImpl::destroy() { FakeEncoders::get().markDestroyed(this); }

inline FakeEncoderImpl* fakeOf(const std::shared_ptr<ZRMVideoEncoder>& e) {
  return static_cast<FakeEncoderImpl*>(e->impl());
}

// One output frame as the engine sees it.
struct Out {
  std::vector<uint8_t> data;
  std::shared_ptr<ZRMVideoFrameContext> context;
  int16_t sequence;
  int isThumb;
};

class RecordingSessionDelegate : public ZRMVideoSessionOutDelegate {
 public:
  void outputVideoData(shared_const_buffer data, std::shared_ptr<ZRMVideoFrameContext> context, int16_t sequence,
                       int isThumb) override {
    std::lock_guard<std::mutex> g(lock_);
    outs_.push_back(Out{std::vector<uint8_t>(data.begin(), data.end()), std::move(context), sequence, isThumb});
  }
  std::vector<Out> outs() {
    std::lock_guard<std::mutex> g(lock_);
    return outs_;
  }
  size_t count() {
    std::lock_guard<std::mutex> g(lock_);
    return outs_.size();
  }

 private:
  std::mutex lock_;
  std::vector<Out> outs_;
};

}  // namespace outtest
