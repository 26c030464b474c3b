#include "screenrecorder/platform/linux/screen/screencapturegdi.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xcomposite.h>

#include <algorithm>
#include <map>

#include "screenrecorder/platform/linux/screen/screenutils.h"
#include "screenrecorder/platform/linux/screen/xconnection.h"
#include "screenrecorder/screen/videoprocessor.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/fn_log.h"

ScreenCaptureGDI::ScreenCaptureGDI() = default;

ScreenCaptureGDI::~ScreenCaptureGDI() {
  std::lock_guard<std::mutex> g(lock_);
  DestroyLocked();
}

bool ScreenCaptureGDI::IsCreated() {
  std::lock_guard<std::mutex> g(lock_);
  return created_;
}

bool ScreenCaptureGDI::SetExcludeWindows(const std::vector<WindowHandle>& windows) {
  std::vector<WindowHandle> existing;
  for (WindowHandle w : windows) {
    if (IsWindowExists(w)) existing.push_back(w);
  }
  std::lock_guard<std::mutex> g(lock_);
  excluded_ = existing;
  return true;
}

void ScreenCaptureGDI::CaptureShell() {
  Display* d = conn_->display();
  XWindowAttributes root{};
  XGetWindowAttributes(d, conn_->root(), &root);
  shell_.Reset(HXVideoSize{root.width, root.height});
  shell_.Fill(DesktopRect(0, 0, root.width, root.height), 0xFF000000u);
  // Wallpaper tools publish the root background pixmap here.
  std::vector<unsigned long> pixmap;
  if (!XGetWindowPropertyLongs(d, conn_->root(), conn_->atom("_XROOTPMAP_ID"), XA_PIXMAP, pixmap) ||
      pixmap.empty() || !pixmap[0]) {
    return;
  }
  Window rootRet = 0;
  int x = 0;
  int y = 0;
  unsigned w = 0;
  unsigned h = 0;
  unsigned border = 0;
  unsigned depth = 0;
  XErrorTrap trap(d);
  if (!XGetGeometry(d, pixmap[0], &rootRet, &x, &y, &w, &h, &border, &depth) || trap.Sync() != 0) return;
  BgraImage background;
  if (XGrabDrawable(*conn_, pixmap[0], DesktopRect(0, 0, static_cast<int>(w), static_cast<int>(h)), background)) {
    shell_.CopyFrom(background, 0, 0, 0, 0, background.size.width, background.size.height);
  }
}

bool ScreenCaptureGDI::Create(ScreenSource& source) {
  std::lock_guard<std::mutex> g(lock_);
  if (!conn_) {
    auto conn = std::make_unique<XConnection>();
    if (!conn->display()) return false;
    conn_ = std::move(conn);
    grabber_ = std::make_unique<XRootGrabber>(conn_.get(), true);
  }
  bool changed = false;
  source.GetCaptureRect(capture_rect_, changed);
  {
    std::lock_guard<std::mutex> c(conn_->mutex());
    shell_stale_ = true;
  }
  // The client's own class window is read from the screen.
  capture_from_desktop_ = source.type == ScreenSourceType_Window ? source.title == "QorClass" : true;
  HXLOGI("this: %p, capture desktop dc: %d, source: %s", static_cast<void*>(this), capture_from_desktop_ ? 1 : 0,
         source.ToString().c_str());
  created_ = true;
  return true;
}

void ScreenCaptureGDI::DestroyLocked() {
  if (!created_ && !conn_) return;
  created_ = false;
  ScreenCaptureStats stats;
  {
    std::lock_guard<std::mutex> b(bitmap_lock_);
    last_.reset();
    spare_.reset();
    last_frame_time_ = 0;
    stats = stats_;
    stats_ = ScreenCaptureStats();
  }
  HXLOGI("captured: %lld, reused: %lld, error: %lld\n", static_cast<long long>(stats.captured),
         static_cast<long long>(stats.reused), static_cast<long long>(stats.errors));
  excluded_.clear();
  capture_rect_ = DesktopRect();
  if (conn_) {
    std::lock_guard<std::mutex> c(conn_->mutex());
    XErrorTrap trap(conn_->display());
    for (Window w : redirected_) XCompositeUnredirectWindow(conn_->display(), w, CompositeRedirectAutomatic);
    trap.Sync();
    redirected_.clear();
    shell_ = BgraImage();
    shell_stale_ = true;
    grabber_.reset();
  }
  conn_.reset();
}

void ScreenCaptureGDI::Destroy() {
  std::lock_guard<std::mutex> g(lock_);
  DestroyLocked();
}

ScreenCaptureStats ScreenCaptureGDI::stats() {
  std::lock_guard<std::mutex> b(bitmap_lock_);
  return stats_;
}

bool ScreenCaptureGDI::CaptureWindowBitmap(WindowHandle window, BgraImage& out) {
  Display* d = conn_->display();
  XErrorTrap trap(d);
  XWindowAttributes attr{};
  if (!XGetWindowAttributes(d, window, &attr) || trap.Sync() != 0 || attr.map_state != IsViewable) return false;
  if (!redirected_.count(window)) {
    // Automatic redirection keeps the window on screen and gives it a pixmap
    // that also holds its covered parts.
    XCompositeRedirectWindow(d, window, CompositeRedirectAutomatic);
    if (trap.Sync() != 0) return false;
    redirected_.insert(window);
  }
  const Pixmap pixmap = XCompositeNameWindowPixmap(d, window);
  if (trap.Sync() != 0 || !pixmap) return false;
  const bool ok = XGrabDrawable(*conn_, pixmap, DesktopRect(0, 0, attr.width, attr.height), out);
  XFreePixmap(d, pixmap);
  trap.Sync();
  return ok;
}

bool ScreenCaptureGDI::GrabScreen(ScreenSource& source) {
  DesktopRect rect;
  bool fromDesktop = true;
  {
    std::lock_guard<std::mutex> g(lock_);
    rect = capture_rect_;
    fromDesktop = capture_from_desktop_;
  }
  auto bitmap = TakeSpareBitmap();
  bool ok = false;
  {
    std::lock_guard<std::mutex> c(conn_->mutex());
    if (source.type == ScreenSourceType_Window && !fromDesktop) {
      ok = CaptureWindowBitmap(source.window, *bitmap);
    } else {
      ok = grabber_->Grab(rect, *bitmap);
    }
    if (ok) {
      auto cursor = MouseCursor::Create(*conn_);
      DrawMouseCursor(cursor.get(), bitmap->pixels.data(), bitmap->stride(), rect);
    }
  }
  std::lock_guard<std::mutex> b(bitmap_lock_);
  if (!ok) {
    ++stats_.errors;
    spare_ = std::move(bitmap);
    HXLOGE("Both PrintWindow() and BitBlt() failed - this: %p, error: %d\n", static_cast<void*>(this), 0);
    return false;
  }
  ++stats_.captured;
  KeepFrameLocked(std::move(bitmap));
  return true;
}

bool ScreenCaptureGDI::ComposeScreen(ScreenSource& /*source*/) {
  DesktopRect capture;
  std::vector<WindowHandle> excluded;
  {
    std::lock_guard<std::mutex> g(lock_);
    capture = capture_rect_;
    excluded = excluded_;
  }
  // Where each excluded window is and what lies beneath it, read before the
  // connection is locked (the window list uses the shared connection).
  struct Layer {
    DesktopRect clip;
    std::vector<std::pair<WindowHandle, DesktopRect>> windows;  // lowest first; 0 = the desktop background
  };
  std::vector<Layer> layers;
  for (WindowHandle w : excluded) {
    DesktopRect wr;
    if (!IsWindowShown(w) || !GetWindowRect(w, wr) || wr.IsEmpty()) continue;
    Layer layer;
    layer.clip = wr;
    layer.clip.IntersectWith(capture);
    if (layer.clip.IsEmpty()) continue;
    DesktopRect covered;
    const auto list = GetCoveringWindows(layer.clip, excluded, covered);
    if (!covered.ContainsRect(layer.clip)) layer.windows.emplace_back(0, DesktopRect());
    for (WindowHandle c : list) {
      DesktopRect cr;
      if (GetWindowRect(c, cr)) layer.windows.emplace_back(c, cr);
    }
    layers.push_back(std::move(layer));
  }
  auto bitmap = TakeSpareBitmap();
  {
    std::lock_guard<std::mutex> c(conn_->mutex());
    if (!grabber_->Grab(capture, *bitmap)) {
      std::lock_guard<std::mutex> b(bitmap_lock_);
      ++stats_.errors;
      spare_ = std::move(bitmap);
      HXLOGE("ComposeScreen failed - this: %p", static_cast<void*>(this));
      return false;
    }
    std::map<WindowHandle, BgraImage> cache;
    for (const auto& layer : layers) {
      for (const auto& [window, windowRect] : layer.windows) {
        if (window == 0) {
          if (shell_stale_) {
            CaptureShell();
            shell_stale_ = false;
          }
          bitmap->CopyFrom(shell_, layer.clip.left(), layer.clip.top(), layer.clip.left() - capture.left(),
                           layer.clip.top() - capture.top(), layer.clip.width(), layer.clip.height());
          continue;
        }
        auto it = cache.find(window);
        if (it == cache.end()) {
          BgraImage image;
          if (!CaptureWindowBitmap(window, image)) continue;
          it = cache.emplace(window, std::move(image)).first;
        }
        DesktopRect area = layer.clip;
        area.IntersectWith(windowRect);
        if (area.IsEmpty()) continue;
        bitmap->CopyFrom(it->second, area.left() - windowRect.left(), area.top() - windowRect.top(),
                         area.left() - capture.left(), area.top() - capture.top(), area.width(), area.height());
      }
    }
    auto cursor = MouseCursor::Create(*conn_);
    DrawMouseCursor(cursor.get(), bitmap->pixels.data(), bitmap->stride(), capture);
  }
  std::lock_guard<std::mutex> b(bitmap_lock_);
  ++stats_.captured;
  KeepFrameLocked(std::move(bitmap));
  return true;
}

void ScreenCaptureGDI::KeepFrameLocked(std::shared_ptr<BgraImage> bitmap) {
  spare_ = std::move(last_);
  last_ = std::move(bitmap);
}

std::shared_ptr<BgraImage> ScreenCaptureGDI::TakeSpareBitmap() {
  {
    std::lock_guard<std::mutex> b(bitmap_lock_);
    // last_ and spare_ are only read under bitmap_lock_, so a spare has no
    // other holder and its buffer can be written over.
    if (spare_) return std::move(spare_);
  }
  return std::make_shared<BgraImage>();
}

bool ScreenCaptureGDI::Process(ScreenSource& source, const BgraImage& bitmap,
                               std::shared_ptr<HXVideoImageBuffer>& out) {
  if (bitmap.pixels.empty()) return false;
  auto processor = source.GetVideoProcessor();
  if (!processor) {
    processor = VideoProcessor::Create();
    source.SetVideoProcessor(processor);
  }
  if (!processor) {
    HXLOGE("GetVideoProcessor failed - this: %p, source: %s", static_cast<void*>(this), source.ToString().c_str());
    return false;
  }
  if (!processor->ReInitialize(HXPixelFormat_BGRA, source.output_format, bitmap.size, source.target_size)) {
    HXLOGE("ReInitialize failed - src size: %dx%d, dest size: %dx%d\n", bitmap.size.width, bitmap.size.height,
           source.target_size.width, source.target_size.height);
    return false;
  }
  out = processor->Process(bitmap.pixels.data(), bitmap.stride(),
                           DesktopRect(0, 0, bitmap.size.width, bitmap.size.height));
  if (!out) {
    HXLOGE("CreateVideoBuffer failed %p\n", static_cast<void*>(this));
    return false;
  }
  return true;
}

bool ScreenCaptureGDI::Grab(ScreenSource& source, std::shared_ptr<HXVideoImageBuffer>& out) {
  out.reset();
  bool useCompose = false;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (!created_) {
      HXLOGE("Invalid call to Grab %p\n", static_cast<void*>(this));
      return false;
    }
    useCompose = !IsWindows10OrGreater() ? false : source.type != ScreenSourceType_Window && !excluded_.empty();
  }
  if (!source.IsForegroundWindow()) {
    // Hidden or minimised: the last picture again.
    std::lock_guard<std::mutex> b(bitmap_lock_);
    if (!last_ || !Process(source, *last_, out)) return false;
    ++stats_.reused;
    return true;
  }
  DesktopRect rect;
  bool changed = false;
  source.GetCaptureRect(rect, changed);
  {
    std::lock_guard<std::mutex> g(lock_);
    capture_rect_ = rect;
  }
  if (changed) {
    std::lock_guard<std::mutex> c(conn_->mutex());
    shell_stale_ = true;
  }
  {
    std::lock_guard<std::mutex> b(bitmap_lock_);
    if (last_ && !changed && last_->size == HXVideoSize{rect.width(), rect.height()}) {
      bool reuse = true;
      if (source.frame_rate <= 0) {
        HXLOGW("invalid fps - this: %p, source: %s", static_cast<void*>(this), source.ToString().c_str());
      } else {
        reuse = ZRMClock::nowMs() <= last_frame_time_ + CaptureReuseIntervalMs(source.frame_rate);
      }
      if (reuse) {
        ++stats_.reused;
        return Process(source, *last_, out);
      }
    }
  }
  if (!useCompose) {
    if (!GrabScreen(source)) {
      HXLOGE("GrabScreen failed - this: %p", static_cast<void*>(this));
      return false;
    }
  } else if (!ComposeScreen(source)) {
    HXLOGE("ComposeScreen failed - this: %p", static_cast<void*>(this));
    return false;
  }
  std::lock_guard<std::mutex> b(bitmap_lock_);
  if (!last_ || !Process(source, *last_, out)) return false;
  last_frame_time_ = static_cast<int64_t>(out->getTs());
  return true;
}
