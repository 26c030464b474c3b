#pragma once
// The video engine of a shared screen. It owns a screen capture driven like
// a camera (ZRMScreenCapture), picks the output size, frame rate and bitrate
// from the screen's size and the output detector's tested settings, and runs
// its main and thumbnail streams through screen sessions whose adjusters
// follow the call's bandwidth.
//
//   auto engine = ScreenRecorderVideoEngine::init();   // detects on the primary screen
//   engine->SelectScreen(0);
//   engine->setTransportSession(session);              // the call manager does this
//   engine->Start();                                   // preview, then send
//   ...
//   engine->Stop();                                    // a new share needs a new engine
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "screenrecorder/platform/linux/screen/screensource.h"
#include "screenrecorder/video/videooutputadjuster.h"
#include "zrmkit/video/ZRMVideoCapture.h"
#include "zrmkit/video/ZRMVideoEngine.h"
#include "zrmsdwan/utils/hx_export.h"

class DetectorImpl;
class ZRMScreenCaptureImpl;
class ScreenRecorderVideoSessionOut;

// A video capture whose native side is a screen capture session.
class HX_EXPORT ZRMScreenCapture : public ZRMVideoCapture {
 public:
  using Factory = std::function<ZRMScreenCaptureImpl*(ZRMVideoCaptureInternalDelegate*)>;
  // Without a factory (or when it gives nothing) the capture has no session
  // and its operations answer false, 0 or an empty size.
  static std::shared_ptr<ZRMScreenCapture> create(const Factory& factory);
  ~ZRMScreenCapture() override;

  void setCaptureVideoSize(HXVideoSize size) override;
  // A screen has no camera position: true, nothing changes.
  bool setCameraPosition(ZRMVideoCameraPosition position) override;
  bool setCaptureFrameRate(int fps) override;
  // The captured area's size.
  HXVideoSize getCaptureVideoSize() override;
  int getCaptureFrameRate() override;
  // False when the session already exists.
  bool CaptureSessionCreate() override;
  bool CaptureSessionStart() override;
  void CaptureSessionStop() override;
  void CaptureSessionDestroy() override;

  bool SetExcludeWindows(const std::vector<WindowHandle>& windows);
  bool SelectWindow(WindowHandle window);
  bool SelectScreen(int id);
  bool setWindowTitle(const std::string& title);

  std::shared_ptr<ZRMScreenCaptureImpl> session();

 protected:
  void destoryNativeSelf() override;

 private:
  ZRMScreenCapture() = default;
  std::shared_ptr<ZRMScreenCaptureImpl> session_;  // lock_
};

class HX_EXPORT ScreenRecorderVideoEngine : public ZRMVideoEngine {
 public:
  using CaptureFactory = ZRMScreenCapture::Factory;

  static std::shared_ptr<ScreenRecorderVideoEngine> init();
  ~ScreenRecorderVideoEngine() override;

  bool StartPreview() override;
  bool Start() override;
  void Stop() override;
  bool setVideoCodecCategory(VideoCodecCategory category) override;
  // kbit/s; scaled by 1.6 for outputs above 1920x1088.
  bool setVideoMaxAvergeBitrate(unsigned kbps) override;
  // The capture's frame rate (through the call manager while sharing); the
  // main stream's adjuster counts its frames against the rate the capture
  // now delivers. The tested rate replaces it when a preview starts.
  void setVideoFramerate(int framerate) override;
  // Capture thread.
  void onNewVideoCaptureData(std::shared_ptr<HXVideoImageBuffer> frame,
                             std::shared_ptr<ZRMVideoFrameContext> context) override;

  // Target selection; false when the engine has no capture (after Stop).
  bool setWindowTitle(const std::string& title);
  bool SelectScreen(int id);
  bool SelectWindow(WindowHandle window);
  bool SetExcludeWindows(const std::vector<WindowHandle>& windows);

  // The transport figures the adjusters read: those of the bound transport
  // session between Start and Stop, else none.
  std::shared_ptr<ScreenSendConditions> sendConditions();
  // Test seam: figures that stand for a transport session (null: the real one).
  void setSendConditionsForTest(std::shared_ptr<ScreenSendConditions> conditions) {
    std::atomic_store(&conditionsForTest_, std::move(conditions));
  }

  HXVideoSize mainOutputSize();
  HXVideoSize thumbOutputSize();
  HXVideoSize sourceSize();
  std::shared_ptr<VideoOutputAdjuster> mainAdjuster() const { return std::atomic_load(&mainAdjuster_); }
  std::shared_ptr<VideoOutputAdjuster> thumbAdjuster() const { return std::atomic_load(&thumbAdjuster_); }
  std::shared_ptr<ScreenRecorderVideoSessionOut> mainSession() const;
  std::shared_ptr<ScreenRecorderVideoSessionOut> thumbSession() const;
  std::shared_ptr<DetectorImpl> detector() const { return detector_; }
  std::shared_ptr<ZRMScreenCapture> screenCapture();

  // The output size for a screen of that size: halved (or more) for very
  // large screens, each side rounded up to a multiple of 16.
  static HXVideoSize regulateVideoSize(int width, int height);

 protected:
  // Creates the capture with the factory and runs the detection on it; a
  // test may bring its own session factory and detector.
  ScreenRecorderVideoEngine(CaptureFactory factory, std::shared_ptr<DetectorImpl> detector);

 private:
  std::shared_ptr<ScreenRecorderVideoEngine> selfScreen();

  CaptureFactory captureFactory_;
  std::shared_ptr<DetectorImpl> detector_;
  // Written by StartPreview under the engine lock before capture starts.
  HXVideoSize sourceSize_;
  HXVideoSize mainOutputSize_;
  HXVideoSize thumbOutputSize_;
  std::shared_ptr<VideoOutputAdjuster> mainAdjuster_;   // atomic load/store
  std::shared_ptr<VideoOutputAdjuster> thumbAdjuster_;  // atomic load/store
  std::atomic<int64_t> previewStartMs_{0};
  std::atomic<int64_t> frameCount_{0};
  std::atomic<unsigned> requestedMaxAverage_{0};
  std::shared_ptr<ScreenSendConditions> conditions_;         // atomic load/store
  std::shared_ptr<ScreenSendConditions> conditionsForTest_;  // atomic load/store
};
