#include "screenrecorder/screen/screencaptureimpl.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "screenrecorder/platform/linux/screen/screencapturemanager.h"
#include "screenrecorder/platform/linux/screen/screenutils.h"
#include "screenrecorder/platform/linux/screen/xconnection.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/ZRMUtils.h"
#include "zrmsdwan/utils/fn_log.h"

namespace {

// The library clock, and sleeps that stop wakes.
class CaptureImplSteadyClock : public ScreenCaptureClock {
 public:
  int64_t NowMs() override { return ZRMClock::steadyMs(); }
  void SleepMs(int64_t ms) override {
    if (ms <= 0) return;
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait_for(l, std::chrono::milliseconds(ms), [&] { return woken_; });
    woken_ = false;
  }
  void Wake() override {
    std::lock_guard<std::mutex> l(mu_);
    woken_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool woken_ = false;
};

void* CaptureImplPtr(WindowHandle w) { return reinterpret_cast<void*>(static_cast<uintptr_t>(w)); }
void* CaptureImplPtr(int id) { return reinterpret_cast<void*>(static_cast<intptr_t>(id)); }

// Restores a minimised window and makes it the active one: through the
// window manager when one runs, else by mapping and raising it.
void CaptureImplActivate(WindowHandle window) {
  auto conn = XConnection::Shared();
  if (!conn) return;
  bool minimized = false;
  IsWindowMinimized(window, minimized);
  std::lock_guard<std::mutex> g(conn->mutex());
  Display* d = conn->display();
  XErrorTrap trap(d);
  std::vector<unsigned long> check;
  const bool managed =
      XGetWindowPropertyLongs(d, conn->root(), conn->atom("_NET_SUPPORTING_WM_CHECK"), 33 /* XA_WINDOW */, check) &&
      !check.empty() && check[0];
  if (minimized) XMapWindow(d, window);
  if (managed) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = conn->atom("_NET_ACTIVE_WINDOW");
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;  // a pager-like request: honoured at once
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, conn->root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  } else {
    XMapRaised(d, window);
  }
  trap.Sync();
}

}  // namespace

ScreenCaptureImpl::ScreenCaptureImpl(ZRMVideoCaptureInternalDelegate* consumer)
    : consumer_(consumer), source_(std::make_unique<ScreenSource>()), clock_(std::make_shared<CaptureImplSteadyClock>()) {
  source_->frame_rate = kDefaultFrameRate;
  source_->output_format = HXPixelFormat_YUV420P;
}

ScreenCaptureImpl::~ScreenCaptureImpl() { destroyCaptureSession(); }

void ScreenCaptureImpl::setClockForTest(std::shared_ptr<ScreenCaptureClock> clock) { clock_ = std::move(clock); }

int ScreenCaptureImpl::capturerType() {
  std::lock_guard<std::mutex> g(lock_);
  return capturer_ ? capturer_->GetType() : 0;
}

int64_t ScreenCaptureImpl::PaceSleepMs(int fps, int64_t elapsedMs, int64_t frames, int64_t sinceStartMs) {
  const int64_t interval = fps > 0 ? 1000 / fps : 1000;
  int64_t sleep = interval > elapsedMs ? interval - elapsedMs : 0;
  sleep = std::min<int64_t>(sleep, 1000);
  if (sleep > 0 && frames > 0 && sinceStartMs >= 1) {
    const int64_t achieved = frames * 1000 / sinceStartMs;
    if (achieved < fps) sleep /= 2;  // behind the rate: catch up
  }
  return sleep;
}

bool ScreenCaptureImpl::setWindowTitle(const std::string& title) {
  if (title.empty()) {
    int id = 0;
    if (!GetPrimaryScreenId(id)) {
      HXLOGE("GetPrimaryScreenId failed - this: %p", static_cast<void*>(this));
      return false;
    }
    return SelectScreen(id);
  }
  std::vector<WindowHandle> found;
  if (!FindWindowW(title, found) || found.empty()) {
    HXLOGE("FindWindow failed - this: %p, title: %s", static_cast<void*>(this), title.c_str());
    return false;
  }
  return SelectWindow(found.front());
}

bool ScreenCaptureImpl::ApplyExcludedWindows() {
  if (excluded_.empty() || !capturer_) return true;
  if (IsWindows10OrGreater() && capturer_->GetType() != 2 && !ReCreateCapturer(2, *source_)) return false;
  return capturer_->SetExcludeWindows(excluded_);
}

bool ScreenCaptureImpl::SetExcludeWindows(const std::vector<WindowHandle>& windows) {
  std::lock_guard<std::mutex> g(lock_);
  const bool created = capturer_ && capturer_->IsCreated();
  if (!created) {
    HXLOGE("invalid call - this: %p, created: %d", static_cast<void*>(this), 0);
    return false;
  }
  // Kept by the session, so that every later capturer leaves them out too.
  excluded_ = windows;
  if (!IsWindows10OrGreater()) return capturer_->SetExcludeWindows(windows);
  if (!ReCreateCapturer(2, *source_)) return false;
  HXLOGI("this: %p, current source: %s", static_cast<void*>(this), source_->ToString().c_str());
  return capturer_->SetExcludeWindows(windows);
}

bool ScreenCaptureImpl::SelectScreen(int id) {
  std::lock_guard<std::mutex> g(lock_);
  const bool created = capturer_ && capturer_->IsCreated();
  if (!created) {
    std::string name;
    std::string key;
    if (id != kScreenIdDesktop && id != kScreenIdPrimary && !GetScreenDevice(id, name, key)) {
      HXLOGE("invalid call - this: %p, created: %d, screen: %p", static_cast<void*>(this), 0, CaptureImplPtr(id));
      return false;
    }
    selected_screen_ = id;
    selected_window_ = 0;
    return true;
  }
  if (source_->type == ScreenSourceType_Desktop && source_->window == 0 && source_->screen_id == id) {
    HXLOGW("does not need recreate capturer - this: %p, current source: %s, screen: %p", static_cast<void*>(this),
           source_->ToString().c_str(), CaptureImplPtr(id));
    return true;
  }
  auto next = std::make_unique<ScreenSource>(*source_);
  if (!next->InitializeFromScreen(id)) {
    HXLOGE("invalid screen id - this: %p, screen: %p", static_cast<void*>(this), CaptureImplPtr(id));
    return false;
  }
  const int preference = excluded_.empty() || !IsWindows10OrGreater() ? preference_.load() : 2;
  if (!ReCreateCapturer(preference, *next)) return false;
  HXLOGI("this: %p, origin source: %s, current source: %s", static_cast<void*>(this), source_->ToString().c_str(),
         next->ToString().c_str());
  source_ = std::move(next);
  selected_window_ = 0;
  selected_screen_ = id;
  if (!excluded_.empty()) capturer_->SetExcludeWindows(excluded_);
  return true;
}

bool ScreenCaptureImpl::SelectWindow(WindowHandle window) {
  std::unique_lock<std::mutex> g(lock_);
  const bool created = capturer_ && capturer_->IsCreated();
  if (!created) {
    if (!IsTopLevelAppWindow(window)) {
      HXLOGE("invalid window - this: %p, created: %d, window: %p", static_cast<void*>(this), 0, CaptureImplPtr(window));
      return false;
    }
    selected_window_ = window;
    selected_screen_ = kScreenIdPrimary;
    return true;
  }
  if (source_->type == ScreenSourceType_Window && source_->window == window) {
    HXLOGW("does not need recreate capturer - this: %p, current source: %s, window: %p", static_cast<void*>(this),
           source_->ToString().c_str(), CaptureImplPtr(window));
    return true;
  }
  auto next = std::make_unique<ScreenSource>(*source_);
  if (!next->InitializeFromWindow(window)) {
    HXLOGE("invalid window - this: %p, window: %p", static_cast<void*>(this), CaptureImplPtr(window));
    return false;
  }
  if (!ReCreateCapturer(preference_.load(), *next)) return false;
  HXLOGI("this: %p, origin source: %s, current source: %s", static_cast<void*>(this), source_->ToString().c_str(),
         next->ToString().c_str());
  source_ = std::move(next);
  selected_window_ = window;
  selected_screen_ = kScreenIdPrimary;
  if (!excluded_.empty()) capturer_->SetExcludeWindows(excluded_);
  g.unlock();
  CaptureImplActivate(window);
  return true;
}

std::pair<int, int> ScreenCaptureImpl::setCaptureVideoSize(int width, int height) {
  std::lock_guard<std::mutex> g(lock_);
  if ((width != 0 || height != 0) && (HXVideoSize{width, height} != source_->target_size)) {
    source_->target_size = HXVideoSize{width, height};
  }
  return {source_->target_size.width, source_->target_size.height};
}

bool ScreenCaptureImpl::setOutputPixelFormat(const HXPixelFormat* format) {
  std::lock_guard<std::mutex> g(lock_);
  if (format) source_->output_format = *format;
  return true;
}

bool ScreenCaptureImpl::setCaptureFrameRate(int fps) {
  if (fps < 1) return false;
  fps = std::min(fps, kMaxFrameRate);
  std::lock_guard<std::mutex> g(lock_);
  source_->frame_rate = fps;
  frame_rate_ = fps;
  return true;
}

std::pair<int, int> ScreenCaptureImpl::getCaptureVideoSize() {
  std::lock_guard<std::mutex> g(lock_);
  return {source_->origin_size.width, source_->origin_size.height};
}

bool ScreenCaptureImpl::createCaptureSession() {
  std::lock_guard<std::mutex> g(lock_);
  if (capturer_) return true;
  bool ok = false;
  if (selected_window_) {
    ok = source_->InitializeFromWindow(selected_window_);
  } else if (selected_screen_ == kScreenIdPrimary) {
    ok = source_->Initialize();
  } else {
    ok = source_->InitializeFromScreen(selected_screen_);
  }
  if (!ok) {
    HXLOGE("screen source initialize failed - window: %p, screen: %p", CaptureImplPtr(selected_window_),
           CaptureImplPtr(selected_screen_));
    return false;
  }
  capturer_ = ScreenCaptureManager::GetNew(preference_.load(), source_.get());
  if (!capturer_) {
    HXLOGE("Get screen capture failed\n");
    return false;
  }
  HXLOGI("this: %p, result: %d, window: %p, screen: %p, type: %d\n", static_cast<void*>(this), 1,
         CaptureImplPtr(selected_window_), CaptureImplPtr(selected_screen_), static_cast<int>(source_->type));
  if (!excluded_.empty()) ApplyExcludedWindows();
  return true;
}

bool ScreenCaptureImpl::isCaptureSessionCreated() {
  std::lock_guard<std::mutex> g(lock_);
  return capturer_ && capturer_->IsCreated();
}

bool ScreenCaptureImpl::startCaptureSession() {
  std::lock_guard<std::mutex> life(life_);
  std::lock_guard<std::mutex> g(lock_);
  if (!capturer_ || !capturer_->IsCreated()) {
    HXLOGE("invalid call startCaptureSession, please call createCaptureSession first!\n");
    return false;
  }
  if (!running_.exchange(true)) thread_ = std::thread([this] { CaptureThread(); });
  return true;
}

void ScreenCaptureImpl::stopCaptureSession() {
  std::lock_guard<std::mutex> life(life_);
  // Ended before the lock is asked for: a loop whose grabs leave no time to
  // sleep takes the lock again at once, and would keep the stop waiting.
  running_ = false;
  std::thread thread;
  {
    std::lock_guard<std::mutex> g(lock_);
    thread = std::move(thread_);
  }
  if (!thread.joinable()) return;
  clock_->Wake();
  thread.join();  // without the lock: every iteration takes it
}

void ScreenCaptureImpl::destroyCaptureSession() {
  stopCaptureSession();
  std::lock_guard<std::mutex> g(lock_);
  if (capturer_) ScreenCaptureManager::Release(capturer_, source_.get());
  capturer_.reset();
}

bool ScreenCaptureImpl::Grab(std::shared_ptr<HXVideoImageBuffer>& out) {
  std::lock_guard<std::mutex> g(lock_);
  if (!capturer_ || !capturer_->IsCreated()) {
    HXLOGE("invalid call - this: %p, created: %d", static_cast<void*>(this), 0);
    return false;
  }
  std::shared_ptr<HXVideoImageBuffer> frame;
  if (!capturer_->Grab(*source_, frame)) return false;
  out = std::move(frame);
  return true;
}

bool ScreenCaptureImpl::ReCreateCapturer(int preference, ScreenSource& source) {
  if (!capturer_) {
    HXLOGE("invalid state - this: %p", static_cast<void*>(this));
    return false;
  }
  auto next = ScreenCaptureManager::GetNew(preference, &source);
  if (!next) {
    HXLOGE("failed - this: %p, source: %s", static_cast<void*>(this), source.ToString().c_str());
    return false;
  }
  ScreenCaptureManager::Release(capturer_, source_.get());
  capturer_ = std::move(next);
  return true;
}

bool ScreenCaptureImpl::SwitchCapturer() {
  if (!capturer_) {
    HXLOGE("invalid state - this: %p", static_cast<void*>(this));
    return false;
  }
  const bool error = capturer_->HasError();
  const int type = capturer_->GetType();
  if (error && type == 1) {
    auto next = ScreenCaptureManager::GetNew(2, source_.get());
    if (!next) {
      HXLOGE("switch screen capturer from dx to gdi failed - this: %p, source: %s", static_cast<void*>(this),
             source_->ToString().c_str());
      return false;
    }
    HXLOGI("switch screen capturer from dx to gdi success - this: %p", static_cast<void*>(this));
    ScreenCaptureManager::Release(capturer_, source_.get());
    capturer_ = std::move(next);
    if (!excluded_.empty()) capturer_->SetExcludeWindows(excluded_);
    return true;
  }
  HXLOGI("cannot switch capturer - this: %p, error: %d, type: %d", static_cast<void*>(this), error ? 1 : 0, type);
  return false;
}

void ScreenCaptureImpl::CaptureThread() {
  auto clock = clock_;
  const int64_t start = clock->NowMs();
  WindowHandle window = 0;
  int rate = 0;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (source_->IsWindowSource()) window = source_->window;
    rate = source_->frame_rate;
  }
  if (window) CaptureImplActivate(window);
  char name[32];
  std::snprintf(name, sizeof name, "ScreenCapture%02d_%02d", preference_.load() % 100, rate % 100);
  ZRMUtils::nameThread(name);

  int64_t totalDuration = 0;
  int64_t totalSleep = 0;
  int64_t sleepCount = 0;
  frames_ = 0;
  while (running_) {
    const int64_t t0 = clock->NowMs();
    std::shared_ptr<HXVideoImageBuffer> frame;
    bool ok = false;
    {
      std::lock_guard<std::mutex> g(lock_);
      if (capturer_) ok = capturer_->Grab(*source_, frame);
      if (!ok) {
        const bool created = capturer_ && capturer_->IsCreated();
        const bool error = capturer_ && capturer_->HasError();
        const int type = capturer_ ? capturer_->GetType() : 0;
        HXLOGE("grab failed - this: %p, ret: %d, created: %d, error: %d, type: %d", static_cast<void*>(this), 0,
               created ? 1 : 0, error ? 1 : 0, type);
        if (error && type == 1) SwitchCapturer();
      }
    }
    const int64_t t1 = clock->NowMs();
    const int64_t elapsed = t1 - t0;
    if (ok && frame) {
      if (consumer_) consumer_->onDidOutputSample(frame, nullptr);
      ++frames_;
      totalDuration += elapsed;
    }
    const int64_t sleep = PaceSleepMs(frame_rate_.load(), elapsed, frames_.load(), t1 - start);
    if (running_) clock->SleepMs(sleep);
    totalSleep += sleep;
    ++sleepCount;
  }
  int64_t frames = frames_.load();
  if (frames == 0) frames = 1;
  const int64_t span = std::max<int64_t>(clock->NowMs() - start, 1);
  HXLOGI("%p total duration: %lld, total frame: %lld, average duration: %lld, target fps: %d, average fps: %.2f; "
         "total sleep time: %lld, total sleep count: %lld\n",
         static_cast<void*>(this), static_cast<long long>(totalDuration), static_cast<long long>(frames),
         static_cast<long long>(totalDuration / frames), frame_rate_.load(),
         static_cast<double>(frames) * 1000.0 / static_cast<double>(span), static_cast<long long>(totalSleep),
         static_cast<long long>(sleepCount));
}
