#include "screenrecorder/platform/linux/screen/screencapturedx.h"

#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>

#include "screenrecorder/platform/linux/screen/desktopconfiguration.h"
#include "screenrecorder/platform/linux/screen/screenutils.h"
#include "screenrecorder/platform/linux/screen/xconnection.h"
#include "screenrecorder/screen/videoprocessor.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/fn_log.h"

// ---------------------------------------------------------------------------
// XShmDuplicator
// ---------------------------------------------------------------------------

XShmDuplicator::XShmDuplicator() = default;

XShmDuplicator::~XShmDuplicator() {
  for (const auto& o : outputs_) {
    HXLOGI("captured: %lld, reused: %lld, error: %lld", static_cast<long long>(o.stats.captured),
           static_cast<long long>(o.stats.reused), static_cast<long long>(o.stats.errors));
  }
  if (conn_ && conn_->display()) {
    std::lock_guard<std::mutex> g(conn_->mutex());
    grabber_.reset();
    if (damage_) {
      XErrorTrap trap(conn_->display());
      XDamageDestroy(conn_->display(), damage_);
    }
  }
}

bool XShmDuplicator::Initialize() {
  if (conn_) return true;
  auto conn = std::make_unique<XConnection>();
  if (!conn->display()) return false;
  Display* d = conn->display();
  std::lock_guard<std::mutex> g(conn->mutex());
  int major = 0;
  int minor = 0;
  Bool pixmaps = False;
  int damageError = 0;
  int fixesEvent = 0;
  int fixesError = 0;
  int randrError = 0;
  if (!XShmQueryVersion(d, &major, &minor, &pixmaps)) {
    HXLOGE("MIT-SHM is not available\n");
    return false;
  }
  if (!XDamageQueryExtension(d, &damage_event_, &damageError) || !XFixesQueryExtension(d, &fixesEvent, &fixesError) ||
      !XRRQueryExtension(d, &randr_event_, &randrError)) {
    HXLOGE("DAMAGE, XFIXES or RANDR is not available\n");
    return false;
  }
  XFixesQueryVersion(d, &major, &minor);
  auto grabber = std::make_unique<XRootGrabber>(conn.get(), true);
  if (!grabber->shm()) return false;
  XErrorTrap trap(d);
  damage_ = XDamageCreate(d, conn->root(), XDamageReportNonEmpty);
  XRRSelectInput(d, conn->root(), RRScreenChangeNotifyMask);
  if (trap.Sync() != 0) {
    HXLOGE("XDamageCreate failed\n");
    return false;
  }
  const DesktopConfiguration config = DesktopConfiguration::GetCurrent();
  for (const auto& display : config.displays) {
    Output o;
    o.id = display.id;
    o.name = display.device_name;
    o.key = display.device_key;
    o.rect = display.pixel_bounds;
    outputs_.push_back(o);
  }
  XWindowAttributes root{};
  XGetWindowAttributes(d, conn->root(), &root);
  Output all;
  all.id = kScreenIdDesktop;
  all.rect = DesktopRect::MakeXYWH(0, 0, root.width, root.height);
  outputs_.push_back(all);
  grabber_ = std::move(grabber);
  conn_ = std::move(conn);
  return true;
}

bool XShmDuplicator::HasErrors() const {
  for (const auto& o : outputs_) {
    if (o.stats.errors > 0) return true;
  }
  return false;
}

ScreenCaptureStats XShmDuplicator::stats() const {
  ScreenCaptureStats s;
  for (const auto& o : outputs_) {
    s.captured += o.stats.captured;
    s.reused += o.stats.reused;
    s.errors += o.stats.errors;
  }
  return s;
}

bool XShmDuplicator::CaptureFrame(ScreenSource& source, std::shared_ptr<HXVideoImageBuffer>& out) {
  if (!conn_) {
    HXLOGE("invalid call\n");
    return false;
  }
  Output* output = nullptr;
  for (auto& o : outputs_) {
    if (source.screen_id == kScreenIdDesktop ? o.id == kScreenIdDesktop
                                             : (o.id >= 0 && o.name == source.device_name && o.key == source.device_key)) {
      output = &o;
      break;
    }
  }
  if (!output) {
    for (auto& o : outputs_) {
      if (o.id >= 0 && o.id == source.screen_id) output = &o;
    }
  }
  if (!output) {
    HXLOGE("invalid screen id - %d\n", source.screen_id);
    return false;
  }
  std::lock_guard<std::mutex> g(conn_->mutex());
  return Duplicate(*output, source, out);
}

void XShmDuplicator::PollEvents() {
  Display* d = conn_->display();
  XErrorTrap trap(d);
  XserverRegion region = XFixesCreateRegion(d, nullptr, 0);
  XDamageSubtract(d, damage_, None, region);
  int count = 0;
  XRectangle* rects = XFixesFetchRegion(d, region, &count);
  for (int i = 0; i < count; ++i) {
    const DesktopRect r = DesktopRect::MakeXYWH(rects[i].x, rects[i].y, rects[i].width, rects[i].height);
    for (auto& o : outputs_) {
      DesktopRect common = o.rect;
      common.IntersectWith(r);
      if (!common.IsEmpty()) o.dirty = true;
    }
  }
  if (rects) XFree(rects);
  XFixesDestroyRegion(d, region);
  while (XPending(d) > 0) {
    XEvent ev;
    XNextEvent(d, &ev);
    if (ev.type == randr_event_ + RRScreenChangeNotify) lost_ = true;
  }
  if (trap.Sync() != 0) lost_ = true;
}

void XShmDuplicator::PaintExcludedBlack(BgraImage& image, const DesktopRect& area) {
  for (WindowHandle w : WindowsExcludedFromCapture()) {
    XWindowAttributes attr{};
    int x = 0;
    int y = 0;
    Window child = 0;
    XErrorTrap trap(conn_->display());
    const bool ok = XGetWindowAttributes(conn_->display(), w, &attr) &&
                    XTranslateCoordinates(conn_->display(), w, conn_->root(), 0, 0, &x, &y, &child);
    if (trap.Sync() != 0 || !ok || attr.map_state != IsViewable) continue;
    DesktopRect r = DesktopRect::MakeXYWH(x, y, attr.width, attr.height);
    r.Translate(-area.left(), -area.top());
    image.Fill(r, 0xFF000000u);
  }
}

bool XShmDuplicator::Process(ScreenSource& source, BgraImage& image, const DesktopRect& rect,
                             std::shared_ptr<HXVideoImageBuffer>& out) {
  if (rect.IsEmpty() || image.pixels.empty()) {
    HXLOGE("invalid param - this: %p, source: %p, rect: %s", static_cast<void*>(this), static_cast<void*>(&source),
           rect.ToString().c_str());
    return false;
  }
  auto processor = source.GetVideoProcessor();
  if (!processor) {
    processor = CreateVideoProcessorFromDevice(D3dDevice());
    source.SetVideoProcessor(processor);
  }
  if (!processor) {
    HXLOGE("GetVideoProcessor failed - this: %p, source: %s", static_cast<void*>(this), source.ToString().c_str());
    return false;
  }
  if (!processor->ReInitialize(HXPixelFormat_BGRA, source.output_format, HXVideoSize{rect.width(), rect.height()},
                               source.target_size)) {
    return false;
  }
  out = processor->Process(image.row(rect.top()) + static_cast<ptrdiff_t>(rect.left()) * 4, image.stride(), rect);
  return out != nullptr;
}

bool XShmDuplicator::TryReuse(Output& output, ScreenSource& source, const DesktopRect& rect,
                              std::shared_ptr<HXVideoImageBuffer>& out) {
  if (rect != output.last_capture_rect && rect != output.last_screen_rect) return false;
  ++output.stats.reused;
  DesktopRect r = rect;
  r.Translate(-output.last_screen_rect.left(), -output.last_screen_rect.top());
  return Process(source, output.last, r, out);
}

bool XShmDuplicator::Duplicate(Output& output, ScreenSource& source, std::shared_ptr<HXVideoImageBuffer>& out) {
  DesktopRect rect;
  bool changed = false;
  source.GetCaptureRect(rect, changed);
  if (output.has_last && !changed) {
    bool recent = true;
    if (source.frame_rate <= 0) {
      HXLOGW("invalid fps - this: %p, source: %s", static_cast<void*>(this), source.ToString().c_str());
    } else {
      recent = ZRMClock::nowMs() <= output.last_frame_time + CaptureReuseIntervalMs(source.frame_rate);
    }
    if (recent && TryReuse(output, source, rect, out)) return true;
  }
  PollEvents();
  if (lost_) {
    ++output.stats.errors;
    HXLOGE("Failed to capture frame, error: screen configuration changed, Width: %d, Height: %d, Format: %d",
           output.rect.width(), output.rect.height(), static_cast<int>(HXPixelFormat_BGRA));
    return false;
  }
  if (output.has_last && !output.dirty && !changed) {
    // Nothing new on this output since the last image.
    if (std::rand() % 40 == 0) HXLOGI("AcquireNextFrame timeout - this: %p", static_cast<void*>(this));
    if (TryReuse(output, source, rect, out)) return true;
  }
  if (rect.IsEmpty() || !source.screen_rect.ContainsRect(rect) || !output.rect.ContainsRect(rect)) return false;
  // The grab writes over the last image's buffer: a failed grab leaves it as
  // it was.
  BgraImage& image = output.last;
  if (!grabber_->Grab(output.rect, image)) {
    ++output.stats.errors;
    HXLOGE("Failed to capture frame, error %x", 0xBAD);
    lost_ = true;
    return false;
  }
  PaintExcludedBlack(image, output.rect);
  auto cursor = MouseCursor::Create(*conn_);
  if (cursor && rect.ContainsRect(cursor->Rect())) {
    DrawMouseCursor(cursor.get(), image.pixels.data(), image.stride(), output.rect);
  }
  ++output.stats.captured;
  output.has_last = true;
  output.dirty = false;
  output.last_screen_rect = output.rect;
  output.last_capture_rect = rect;
  DesktopRect r = rect;
  r.Translate(-output.last_screen_rect.left(), -output.last_screen_rect.top());
  if (!Process(source, output.last, r, out)) {
    ++output.stats.errors;
    return false;
  }
  output.stats.errors = 0;
  output.last_frame_time = static_cast<int64_t>(out->getTs());
  return true;
}

// ---------------------------------------------------------------------------
// ScreenCaptureDX
// ---------------------------------------------------------------------------

ScreenCaptureDX::ScreenCaptureDX() { HXLOGI("ctor this: %p", static_cast<void*>(this)); }

ScreenCaptureDX::~ScreenCaptureDX() {
  {
    std::lock_guard<std::mutex> g(lock_);
    controller_.reset();
  }
  HXLOGI("dtor this: %p", static_cast<void*>(this));
}

bool ScreenCaptureDX::IsCreated() {
  std::lock_guard<std::mutex> g(lock_);
  return created_;
}

bool ScreenCaptureDX::HasError() {
  std::lock_guard<std::mutex> g(lock_);
  return need_recreate_ || recreate_count_ > 1;
}

bool ScreenCaptureDX::SetExcludeWindows(const std::vector<WindowHandle>& windows) {
  std::lock_guard<std::mutex> g(lock_);
  // The fast capturer cannot leave windows out: they are shown black.
  return SetExcludeAffinity(windows, true);
}

bool ScreenCaptureDX::Create(ScreenSource& /*source*/) {
  std::lock_guard<std::mutex> g(lock_);
  auto controller = std::make_unique<XShmDuplicator>();
  if (!controller->Initialize()) return false;
  controller_ = std::move(controller);
  created_ = true;
  need_recreate_ = false;
  recreate_count_ = 0;
  last_recreate_ms_ = 0;
  return true;
}

void ScreenCaptureDX::Destroy() {
  std::lock_guard<std::mutex> g(lock_);
  controller_.reset();
  created_ = false;
  need_recreate_ = false;
  recreate_count_ = 0;
  last_recreate_ms_ = 0;
}

ScreenCaptureStats ScreenCaptureDX::stats() {
  std::lock_guard<std::mutex> g(lock_);
  return controller_ ? controller_->stats() : ScreenCaptureStats();
}

void ScreenCaptureDX::FailReCreationForTest(bool fail) {
  std::lock_guard<std::mutex> g(lock_);
  fail_recreate_ = fail;
}

bool ScreenCaptureDX::ReCreate(ScreenSource& source) {
  const int64_t now = ZRMClock::steadyMs();
  if (last_recreate_ms_ != 0 && now - last_recreate_ms_ < 50) return false;
  auto controller = std::make_unique<XShmDuplicator>();
  const bool ok = !fail_recreate_ && controller->Initialize();
  if (ok) {
    controller_ = std::move(controller);
    need_recreate_ = false;
  } else {
    need_recreate_ = true;
  }
  ++recreate_count_;
  last_recreate_ms_ = now;
  HXLOGI("this: %p, need_recreated: %d, recreated_count: %d, source: %s", static_cast<void*>(this),
         need_recreate_ ? 1 : 0, recreate_count_, source.ToString().c_str());
  return ok;
}

bool ScreenCaptureDX::Grab(ScreenSource& source, std::shared_ptr<HXVideoImageBuffer>& out) {
  out.reset();
  std::lock_guard<std::mutex> g(lock_);
  if (!created_ && !need_recreate_) {
    HXLOGE("Invalid call to Grab %p - need created: %d, created: %d\n", static_cast<void*>(this),
           need_recreate_ ? 1 : 0, created_ ? 1 : 0);
    return false;
  }
  if ((controller_ && controller_->HasErrors()) || need_recreate_ || !controller_) {
    if (!ReCreate(source)) return false;
  }
  const bool ok = controller_->CaptureFrame(source, out);
  if (ok) recreate_count_ = 0;
  return ok;
}
