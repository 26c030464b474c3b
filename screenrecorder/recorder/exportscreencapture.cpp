#include "screenrecorder/recorder/exportscreencapture.h"

#include <chrono>
#include <mutex>

#include "screenrecorder/detectorimpl.h"
#include "screenrecorder/platform/linux/audio/icaptureaudio.h"
#include "screenrecorder/video/screenrecordervideoengine.h"
#include "zrmsdwan/utils/fn_log.h"

namespace {

// 20 ms of 16-bit mono at 48000 Hz.
const char kSilence[1920] = {};

std::mutex g_sleeperLock;
std::function<void(int, const std::atomic<bool>&)> g_sleeper;  // g_sleeperLock

void silenceRound(int ms, const std::atomic<bool>& running) {
  std::function<void(int, const std::atomic<bool>&)> sleeper;
  {
    std::lock_guard<std::mutex> g(g_sleeperLock);
    sleeper = g_sleeper;
  }
  if (sleeper) {
    sleeper(ms, running);
    return;
  }
  std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms));
}

std::string narrow(const std::wstring& w) {
  std::string out;
  for (wchar_t c : w) {
    const auto u = static_cast<uint32_t>(c);
    if (u < 0x80) {
      out += static_cast<char>(u);
    } else if (u < 0x800) {
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
      out += static_cast<char>(0xE0 | (u >> 12));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (u >> 18));
      out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

}  // namespace

void ScreenAudioCapture::setSilenceSleeperForTest(std::function<void(int, const std::atomic<bool>&)> sleeper) {
  std::lock_guard<std::mutex> g(g_sleeperLock);
  g_sleeper = std::move(sleeper);
}

ScreenAudioCapture::ScreenAudioCapture() : capture_(createCaptureAudio()) {}

ScreenAudioCapture::ScreenAudioCapture(std::unique_ptr<ICaptureAudio> capture) : capture_(std::move(capture)) {}

ScreenAudioCapture::~ScreenAudioCapture() {
  stop();
  capture_.reset();
  delegate.reset();
}

void ScreenAudioCapture::start() {
  if (running_.load()) return;
  if (capture_) {
    capture_->setCapturedCallback([this](char* data, int length) { onCaptured(data, length); });
    capture_->setErrorCallback([this](int code) { onError(code); });
    const bool started = capture_->start();
    running_.store(started);
    if (started) return;
  }
  startSilence();
}

void ScreenAudioCapture::startSilence() {
  std::lock_guard<std::mutex> g(silenceLock_);
  running_.store(true);
  if (silence_) return;  // one silence thread at a time
  silence_ = std::make_unique<std::thread>([this] { slientThread(); });
}

void ScreenAudioCapture::stop() {
  if (capture_) capture_->stop();
  running_.store(false);
  std::unique_ptr<std::thread> thread;
  {
    std::lock_guard<std::mutex> g(silenceLock_);
    thread = std::move(silence_);
  }
  if (thread && thread->joinable()) thread->join();
}

void ScreenAudioCapture::onCaptured(const char* data, int length) {
  if (auto d = delegate) d->onCapturedCallback(const_cast<char*>(data), length);
}

void ScreenAudioCapture::onError(int code) {
  if (code != 0) return;
  startSilence();
}

void ScreenAudioCapture::slientThread() {
  while (running_.load()) {
    if (auto d = delegate) d->onCapturedCallback(const_cast<char*>(kSilence), static_cast<int>(sizeof kSilence));
    silenceRound(20, running_);
  }
}

void ScreenAudioCapture::setCaptureDefault(bool capture) {
  if (capture_) capture_->setCaptureDefault(capture);
}

void ScreenAudioCapture::setCaptureDefaultAll() {
  if (capture_) capture_->setCaptureDefaultAll();
}

void ScreenAudioCapture::setCaptureDevice(std::vector<std::wstring> names) {
  if (!capture_) return;
  std::vector<std::string> utf8;
  utf8.reserve(names.size());
  for (const auto& n : names) utf8.push_back(narrow(n));
  capture_->setCaptureDevice(utf8);
}

void ScreenAudioCapture::setOutputFormat(int sampleRate, int channels) {
  if (capture_) capture_->setOutputFormat(sampleRate, channels);
}

// ---------------------------------------------------------------------------

namespace QorVision {

std::shared_ptr<ScreenAudioCapture> getScreenAudioCpature() { return std::make_shared<ScreenAudioCapture>(); }

std::shared_ptr<ZRMVideoCapture> createVideCaptrue() {
  return ZRMScreenCapture::create(
      [](ZRMVideoCaptureInternalDelegate* consumer) { return createScreenCaptureImpl(consumer); });
}

namespace {

// The screen capture behind a capture pointer; null (logged for a null
// pointer) when there is none.
ZRMScreenCapture* screenOf(const std::shared_ptr<ZRMVideoCapture>& capture, const char* func) {
  if (!capture) {
    HXLOG_AS(2, func, "ZRMScreenCapture is null");
    return nullptr;
  }
  return dynamic_cast<ZRMScreenCapture*>(capture.get());
}

}  // namespace

bool SelectScreen(std::shared_ptr<ZRMVideoCapture> capture, int id) {
  auto* screen = screenOf(capture, "QorVision::SelectScreen");
  if (!screen) return false;
  const bool ret = screen->SelectScreen(id);
  HXLOG_AS(2, "QorVision::SelectScreen", "SelectScreen ret:%d", ret ? 1 : 0);
  return ret;
}

bool SelectWindow(std::shared_ptr<ZRMVideoCapture> capture, int window) {
  auto* screen = screenOf(capture, "QorVision::SelectWindow");
  if (!screen) return false;
  const bool ret = screen->SelectWindow(static_cast<WindowHandle>(static_cast<unsigned>(window)));
  HXLOG_AS(2, "QorVision::SelectWindow", "SelectWindow ret:%d", ret ? 1 : 0);
  return ret;
}

bool setRecordWndHwnd(std::shared_ptr<ZRMVideoCapture> capture, int window) {
  auto* screen = screenOf(capture, "QorVision::setRecordWndHwnd");
  if (!screen) return false;
  const bool ret = screen->SelectWindow(static_cast<WindowHandle>(static_cast<unsigned>(window)));
  HXLOG_AS(2, "QorVision::setRecordWndHwnd", "setRecordWnd ret:%d", ret ? 1 : 0);
  return ret;
}

bool setRecordWndTitle(std::shared_ptr<ZRMVideoCapture> capture, const std::string& title) {
  auto* screen = screenOf(capture, "QorVision::setRecordWndTitle");
  if (!screen) return false;
  const bool ret = screen->setWindowTitle(title);
  HXLOG_AS(2, "QorVision::setRecordWndTitle", "setWindowTitle ret:%d", ret ? 1 : 0);
  return ret;
}

}  // namespace QorVision
