#pragma once
// Stand-ins for the screen engine's tests: a capture session that reports a
// chosen screen size and produces frames only when the test pushes them, a
// detector with fixed results, figures standing for a transport session, and
// an engine that keeps what it would send.
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "screenrecorder/detectorimpl.h"
#include "screenrecorder/screen/screencaptureimpl.h"
#include "screenrecorder/video/screenrecordervideoengine.h"
#include "screenrecorder/video/screenrecordervideosessionout.h"
#include "screenrecorder/video/videooutputadjuster.h"
#include "zrmkit/video/ZRMVideoFrameContext.h"

namespace screentest {

class FakeScreenSession : public ZRMScreenCaptureImpl {
 public:
  FakeScreenSession(ZRMVideoCaptureInternalDelegate* consumer, int width, int height)
      : consumer_(consumer), width_(width), height_(height) {}
  bool setWindowTitle(const std::string&) override { return true; }
  bool SetExcludeWindows(const std::vector<WindowHandle>&) override { return true; }
  bool SelectWindow(WindowHandle) override { return true; }
  bool SelectScreen(int) override { return ++selects, true; }
  bool setCaptureOption(int) override { return true; }
  std::pair<int, int> setCaptureVideoSize(int w, int h) override {
    std::lock_guard<std::mutex> g(mu);
    target = HXVideoSize{w, h};
    return {w, h};
  }
  bool setOutputPixelFormat(const HXPixelFormat*) override { return true; }
  // Like the real session: below 1 is refused.
  bool setCaptureFrameRate(int fps) override { return fps >= 1 && (fps_ = fps, true); }
  std::pair<int, int> getCaptureVideoSize() override { return {width_, height_}; }
  int getCaptureFrameRate() override { return fps_; }
  bool startCaptureSession() override { return created_ ? (running = true, true) : false; }
  void stopCaptureSession() override { running = false; }
  bool isCaptureSessionCreated() override { return created_; }
  bool createCaptureSession() override {
    ++creates;
    return created_ = width_ > 0 && height_ > 0;
  }
  void destroyCaptureSession() override { running = false, created_ = false; }
  bool Grab(std::shared_ptr<HXVideoImageBuffer>&) override { return false; }

  // A frame at the target size, as the capture thread would hand it on.
  void push() {
    HXVideoSize size;
    {
      std::lock_guard<std::mutex> g(mu);
      size = target;
    }
    if (!running || size.width <= 0) return;
    auto f = std::make_shared<FFMpegVideoImageBuffer>(
        std::vector<uint8_t>(static_cast<size_t>(size.width * size.height * 3 / 2), 0x80));
    f->setImageSize(size.width, size.height);
    f->setPixelFormat(HXPixelFormat_YUV420P);
    consumer_->onDidOutputSample(f, nullptr);
  }
  HXVideoSize targetSize() {
    std::lock_guard<std::mutex> g(mu);
    return target;
  }

  std::atomic<bool> running{false};
  std::atomic<int> creates{0};
  std::atomic<int> selects{0};

 private:
  ZRMVideoCaptureInternalDelegate* consumer_;
  const int width_, height_;
  std::atomic<int> fps_{12};
  std::atomic<bool> created_{false};
  std::mutex mu;
  HXVideoSize target;
};

class FixedDetector : public DetectorImpl {
 public:
  explicit FixedDetector(std::vector<ScreenRecordParameter> results) : results_(std::move(results)) {}
  void automaticDetect() override { ++detects; }
  std::vector<ScreenRecordParameter> getResults() override { return results_; }
  int isFinished() override { return 1; }
  std::atomic<int> detects{0};

 private:
  std::vector<ScreenRecordParameter> results_;
};

inline ScreenRecordParameter tested(int w, int h, int fps, int bitrate) {
  ScreenRecordParameter p;
  p.width = w;
  p.height = h;
  p.frame_rate = fps;
  p.bitrate = bitrate;
  p.gop = 15 * fps;
  return p;
}

struct Figures {
  double ratio = 0.5;
  int32_t main = 1000;
  int32_t thumb = 100;
  int32_t permit = 1000;
  int64_t sentKB = 0;
  int32_t excess = 0;
};

class FakeConditions : public ScreenSendConditions {
 public:
  void set(const Figures& f) {
    std::lock_guard<std::mutex> g(mu);
    f_ = f;
  }
  double realAndPermitRatio() override { return get().ratio; }
  int64_t lastSecondSentKB() override { return get().sentKB; }
  int32_t suggestedBitrate() override { return get().main; }
  int32_t suggestedThumbBitrate() override { return get().thumb; }
  int32_t permitBitrate() override { return get().permit; }
  int32_t repairRateExcess() override { return get().excess; }

 private:
  Figures get() {
    std::lock_guard<std::mutex> g(mu);
    return f_;
  }
  std::mutex mu;
  Figures f_;
};

// The engine over a chosen session factory and detector, keeping what it
// would hand to the transport.
class ProbeEngine : public ScreenRecorderVideoEngine {
 public:
  ProbeEngine(CaptureFactory factory, std::shared_ptr<DetectorImpl> detector)
      : ScreenRecorderVideoEngine(std::move(factory), std::move(detector)) {}
  void outputVideoData(shared_const_buffer data, std::shared_ptr<ZRMVideoFrameContext> context, int16_t,
                       int isThumb) override {
    if (isThumb) return;
    std::lock_guard<std::mutex> g(mu);
    packets.emplace_back(static_cast<const uint8_t*>(data.data()),
                         static_cast<const uint8_t*>(data.data()) + data.size());
    keys.push_back(context && context->isIFrame());
  }
  size_t packetCount() {
    std::lock_guard<std::mutex> g(mu);
    return packets.size();
  }
  std::mutex mu;
  std::vector<std::vector<uint8_t>> packets;
  std::vector<bool> keys;
};

// A session factory for a fake screen of the given size; the last session
// made is kept in *out.
inline ScreenRecorderVideoEngine::CaptureFactory fakeScreen(int w, int h, FakeScreenSession** out) {
  return [w, h, out](ZRMVideoCaptureInternalDelegate* consumer) -> ZRMScreenCaptureImpl* {
    auto* s = new FakeScreenSession(consumer, w, h);
    if (out) *out = s;
    return s;
  };
}

}  // namespace screentest
