#pragma once
// The computer's sound for recording and live push, with a guarantee: the
// delegate keeps receiving 16-bit PCM even when nothing can be captured, as
// 20 ms blocks of silence. Beside it, helpers that make a screen capture and
// choose what it shows.
//
//   auto audio = QorVision::getScreenAudioCpature();
//   audio->setCaptureDefaultAll();
//   audio->setOutputFormat(48000, 1);
//   audio->delegate = self;         // set while stopped
//   audio->start();
//   ...
//   audio->stop();
//   audio->delegate.reset();
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "zrmkit/video/ZRMVideoCapture.h"
#include "zrmsdwan/utils/hx_export.h"

class ICaptureAudio;

class HX_EXPORT ScreenAudioCapturDelegate {
 public:
  virtual ~ScreenAudioCapturDelegate() = default;
  // One block of PCM, on the capture or the silence thread.
  virtual void onCapturedCallback(char* data, int length) = 0;
};

class HX_EXPORT ScreenAudioCapture {
 public:
  ScreenAudioCapture();
  // Over the given capture (null: none, so start gives silence).
  explicit ScreenAudioCapture(std::unique_ptr<ICaptureAudio> capture);
  ~ScreenAudioCapture();
  ScreenAudioCapture(const ScreenAudioCapture&) = delete;
  ScreenAudioCapture& operator=(const ScreenAudioCapture&) = delete;

  void start();
  void stop();
  bool running() const { return running_.load(); }
  void setCaptureDefault(bool capture);
  void setCaptureDefaultAll();
  // Devices by their display names.
  void setCaptureDevice(std::vector<std::wstring> names);
  void setOutputFormat(int sampleRate, int channels);

  // Receiver of the PCM; changed only while stopped.
  std::shared_ptr<ScreenAudioCapturDelegate> delegate;

  // Test seam: how the silence thread waits one 20 ms round; it must return
  // promptly once running is cleared. Null restores the real wait.
  static void setSilenceSleeperForTest(std::function<void(int ms, const std::atomic<bool>& running)> sleeper);

 private:
  void onCaptured(const char* data, int length);
  void onError(int code);
  void startSilence();
  void slientThread();

  std::atomic<bool> running_{false};
  std::mutex silenceLock_;
  std::unique_ptr<std::thread> silence_;  // silenceLock_
  std::unique_ptr<ICaptureAudio> capture_;
};

namespace QorVision {

HX_EXPORT std::shared_ptr<ScreenAudioCapture> getScreenAudioCpature();
// A screen capture over a capture session (the primary screen until a
// target is chosen).
HX_EXPORT std::shared_ptr<ZRMVideoCapture> createVideCaptrue();
HX_EXPORT bool SelectScreen(std::shared_ptr<ZRMVideoCapture> capture, int id);
HX_EXPORT bool SelectWindow(std::shared_ptr<ZRMVideoCapture> capture, int window);
HX_EXPORT bool setRecordWndHwnd(std::shared_ptr<ZRMVideoCapture> capture, int window);
HX_EXPORT bool setRecordWndTitle(std::shared_ptr<ZRMVideoCapture> capture, const std::string& title);

}  // namespace QorVision
