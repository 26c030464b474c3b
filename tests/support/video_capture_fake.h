#pragma once
// A camera capture implementation for tests of ZRMVideoCapture and its users:
// it records the calls it gets, answers from settable fields and produces
// frames only when the test calls emit().
//
//   auto cap = ZRMVideoCapture::init(hxtest::FakeCaptureImpl::factory);
//   auto* fake = hxtest::FakeCaptureImpl::of(*cap);
//   fake->rates = {15, 30};
//   fake->emit(hxtest::makeTestFrame(64, 48));   // as the capture thread would
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ffmpeg_native/HXVideoImageBuffer.h"
#include "zrmkit/video/ZRMVideoCapture.h"
#include "zrmkit/video/ZRMVideoCaptureNativeImpl.h"

namespace hxtest {

class FakeCaptureImpl : public ZRMVideoCaptureNativeImpl {
 public:
  explicit FakeCaptureImpl(ZRMVideoCapture* capture) : ZRMVideoCaptureNativeImpl(capture) {}
  ~FakeCaptureImpl() override { ++destroyed(); }

  static void* factory(ZRMVideoCapture* capture) { return new FakeCaptureImpl(capture); }
  static void* nullFactory(ZRMVideoCapture*) { return nullptr; }
  static FakeCaptureImpl* of(ZRMVideoCapture& capture) {
    return dynamic_cast<FakeCaptureImpl*>(capture.nativeImpl());
  }
  // Fakes destroyed so far in this process.
  static std::atomic<int>& destroyed() {
    static std::atomic<int> n{0};
    return n;
  }

  ZRMVideoCapture* owner() const { return capture_; }
  // Hands a frame to the owner as a capture thread does.
  void emit(std::shared_ptr<HXVideoImageBuffer> frame) { capture_->onDidOutputSample(std::move(frame), nullptr); }
  void drop() { capture_->onDidDropSample(nullptr, nullptr); }

  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> g(mu_);
    return calls_;
  }
  size_t count(const std::string& call) const {
    std::lock_guard<std::mutex> g(mu_);
    size_t n = 0;
    for (const auto& c : calls_) n += c == call;
    return n;
  }
  void clearCalls() {
    std::lock_guard<std::mutex> g(mu_);
    calls_.clear();
  }

  // Answers; set them before the facade uses the fake from another thread.
  bool selectResult = true;
  int positionAfterSelect = 1;
  std::vector<int> rates{15, 30};
  bool setRateResult = true;
  bool setSizeResult = true;
  HXVideoSize chosenSize{0, 0};  // 0 x 0: the size asked for
  bool createResult = true;
  std::vector<ZRMDeviceId> cameras;
  ZRMDeviceId selected;
  HXPixelFormat lastFormat = HXPixelFormat_NONE;

  bool selectDevice(const ZRMDeviceId& id) override {
    add("selectDevice " + id.id);
    if (selectResult) selected = id;
    return selectResult;
  }
  bool selectDevice(ZRMVideoCameraPosition p) override {
    add("selectDevice position " + std::to_string(p));
    return selectResult;
  }
  std::vector<int> getSupportedFrameRate() const override { return rates; }
  ZRMVideoCameraPosition getCameraPosition() const override { return ZRMVideoCameraPosition{positionAfterSelect}; }
  HXVideoSize autoSelectSizeForDevice(HXVideoSize size) override {
    return chosenSize.width ? chosenSize : size;
  }
  bool createCaptureSession(const std::function<void()>& done) override {
    add("createCaptureSession");
    if (!createResult) return false;
    nativeSession_ = this;
    if (done) done();
    return true;
  }
  void startCaptureSession() override {
    add("startCaptureSession");
    running_ = true;
  }
  void stopCaptureSession() override {
    add("stopCaptureSession");
    running_ = false;
  }
  bool isRunning() const override { return running_; }
  void destroyCaptureSession() override {
    add("destroyCaptureSession");
    ZRMVideoCaptureNativeImpl::destroyCaptureSession();
  }
  bool setCaptureVideoSize(HXVideoSize s) override {
    add("setCaptureVideoSize " + std::to_string(s.width) + "x" + std::to_string(s.height));
    return setSizeResult;
  }
  bool setCaptureFrameRate(int fps) override {
    add("setCaptureFrameRate " + std::to_string(fps));
    return setRateResult;
  }
  std::vector<ZRMDeviceId> getCameraList() override { return cameras; }
  ZRMDeviceId getSelectedCamera() override { return selected; }
  HXPixelFormat getLastOutputPixelFormat() const override { return lastFormat; }

 private:
  void add(std::string call) {
    std::lock_guard<std::mutex> g(mu_);
    calls_.push_back(std::move(call));
  }

  mutable std::mutex mu_;
  std::vector<std::string> calls_;  // mu_
  std::atomic<bool> running_{false};
};

inline std::shared_ptr<HXVideoImageBuffer> makeTestFrame(int width, int height, uint64_t ts = 0) {
  auto f = std::make_shared<FFMpegVideoImageBuffer>(std::vector<uint8_t>(static_cast<size_t>(width * height * 3 / 2)));
  f->setImageSize(width, height);
  f->setPixelFormat(HXPixelFormat_YUV420P);
  f->setTs(ts);
  return f;
}

}  // namespace hxtest
