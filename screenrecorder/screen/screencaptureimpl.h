#pragma once
// A screen capture session: what to capture (a screen, the whole desktop or
// a window), which windows to keep out, at which rate, size and pixel
// format, and the paced capture thread that pulls frames from a shared
// capturer and hands them to the consumer.
//
//   ScreenCaptureImpl session(consumer);      // consumer may be null
//   session.SelectScreen(0);
//   session.setCaptureVideoSize(1280, 720);
//   session.createCaptureSession();
//   session.startCaptureSession();            // thread "ScreenCaptureNN_NN"
//   ...
//   session.destroyCaptureSession();
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ffmpeg_native/HXVideoImageBuffer.h"
#include "screenrecorder/platform/linux/screen/screensource.h"
#include "zrmkit/video/ZRMVideoCapture.h"
#include "zrmsdwan/utils/hx_export.h"

class HX_EXPORT ZRMScreenCaptureImpl {
 public:
  virtual ~ZRMScreenCaptureImpl() = default;
  virtual bool setWindowTitle(const std::string& title) = 0;
  virtual bool SetExcludeWindows(const std::vector<WindowHandle>& windows) = 0;
  virtual bool SelectWindow(WindowHandle window) = 0;
  virtual bool SelectScreen(int id) = 0;
  virtual bool setCaptureOption(int option) = 0;
  virtual std::pair<int, int> setCaptureVideoSize(int width, int height) = 0;
  virtual bool setOutputPixelFormat(const HXPixelFormat* format) = 0;
  virtual bool setCaptureFrameRate(int fps) = 0;
  virtual std::pair<int, int> getCaptureVideoSize() = 0;
  virtual int getCaptureFrameRate() = 0;
  virtual bool startCaptureSession() = 0;
  virtual void stopCaptureSession() = 0;
  virtual bool isCaptureSessionCreated() = 0;
  virtual bool createCaptureSession() = 0;
  virtual void destroyCaptureSession() = 0;
  virtual bool Grab(std::shared_ptr<HXVideoImageBuffer>& out) = 0;
};

// Time and waiting of the capture thread (a seam: tests step it).
class ScreenCaptureClock {
 public:
  virtual ~ScreenCaptureClock() = default;
  virtual int64_t NowMs() = 0;
  // Waits ms or until woken (stop); ms 0 returns at once.
  virtual void SleepMs(int64_t ms) = 0;
  virtual void Wake() = 0;
};

class HX_EXPORT ScreenCaptureImpl : public ZRMScreenCaptureImpl {
 public:
  explicit ScreenCaptureImpl(ZRMVideoCaptureInternalDelegate* consumer);
  ~ScreenCaptureImpl() override;
  ScreenCaptureImpl(const ScreenCaptureImpl&) = delete;
  ScreenCaptureImpl& operator=(const ScreenCaptureImpl&) = delete;

  bool setWindowTitle(const std::string& title) override;
  bool SetExcludeWindows(const std::vector<WindowHandle>& windows) override;
  bool SelectWindow(WindowHandle window) override;
  bool SelectScreen(int id) override;
  bool setCaptureOption(int option) override { return true; }
  std::pair<int, int> setCaptureVideoSize(int width, int height) override;
  bool setOutputPixelFormat(const HXPixelFormat* format) override;
  bool setCaptureFrameRate(int fps) override;
  std::pair<int, int> getCaptureVideoSize() override;
  int getCaptureFrameRate() override { return frame_rate_.load(); }
  bool startCaptureSession() override;
  void stopCaptureSession() override;
  bool isCaptureSessionCreated() override;
  bool createCaptureSession() override;
  void destroyCaptureSession() override;
  bool Grab(std::shared_ptr<HXVideoImageBuffer>& out) override;

  // 2 asks for the general capturer; 0 lets the manager choose.
  void setCapturerPreference(int preference) { preference_ = preference; }
  int capturerType();
  // Test seams: the clock of the capture thread, and the frames it counted.
  void setClockForTest(std::shared_ptr<ScreenCaptureClock> clock);
  int64_t framesForTest() const { return frames_.load(); }

  // The pacing rule: how long to sleep after a grab that took elapsedMs, at
  // fps, with frames counted since the thread started sinceStartMs ago.
  static int64_t PaceSleepMs(int fps, int64_t elapsedMs, int64_t frames, int64_t sinceStartMs);

 private:
  bool ReCreateCapturer(int preference, ScreenSource& source);  // lock_
  bool SwitchCapturer();                                        // lock_
  // The excluded windows applied to the current capturer (lock_).
  bool ApplyExcludedWindows();
  void CaptureThread();

  static constexpr int kDefaultFrameRate = 12;
  static constexpr int kMaxFrameRate = 30;

  ZRMVideoCaptureInternalDelegate* consumer_;  // not owned; may be null
  std::atomic<int> preference_{0};
  std::atomic<int> frame_rate_{kDefaultFrameRate};
  std::atomic<bool> running_{false};
  std::atomic<int64_t> frames_{0};

  std::mutex life_;  // start and stop, one at a time; the capture loop never takes it
  std::mutex lock_;
  std::unique_ptr<ScreenSource> source_;             // lock_ (size, rate, format also set without it)
  std::shared_ptr<ScreenCaptureBase> capturer_;      // lock_
  WindowHandle selected_window_ = 0;                 // lock_
  int selected_screen_ = kScreenIdPrimary;           // lock_
  std::vector<WindowHandle> excluded_;               // lock_
  std::thread thread_;                               // lock_
  std::shared_ptr<ScreenCaptureClock> clock_;        // set before start
};
