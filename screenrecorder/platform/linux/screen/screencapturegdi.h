#pragma once
// The general capturer (type 2): a screen area read from the root window
// (shared memory when the server offers it), a window read from its
// XComposite pixmap (automatic redirection) so that covered parts are still
// there, and a screen without its excluded windows composed from the images
// of the windows beneath them over the desktop background. The pointer is
// blended into each fresh image; a minimised window repeats its last image.
#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "screenrecorder/platform/linux/screen/screencapturedx.h"
#include "screenrecorder/platform/linux/screen/screensource.h"
#include "screenrecorder/platform/linux/screen/ximage.h"

class XConnection;

class ScreenCaptureGDI : public ScreenCaptureBase {
 public:
  ScreenCaptureGDI();
  ~ScreenCaptureGDI() override;

  bool IsCreated() override;
  bool HasError() override { return false; }
  bool SetExcludeWindows(const std::vector<WindowHandle>& windows) override;
  int GetType() override { return 2; }
  bool Create(ScreenSource& source) override;
  void Destroy() override;
  bool Grab(ScreenSource& source, std::shared_ptr<HXVideoImageBuffer>& out) override;

  ScreenCaptureStats stats();

 private:
  bool GrabScreen(ScreenSource& source);
  bool ComposeScreen(ScreenSource& source);
  // A picture buffer to grab into: the one the last frame but one used, so
  // that a running capture does not allocate and clear a screenful a frame.
  std::shared_ptr<BgraImage> TakeSpareBitmap();
  // A grabbed frame becomes the last one; the one before becomes the spare
  // (bitmap_lock_ held).
  void KeepFrameLocked(std::shared_ptr<BgraImage> bitmap);
  bool Process(ScreenSource& source, const BgraImage& bitmap, std::shared_ptr<HXVideoImageBuffer>& out);
  // A window's own picture from its composite pixmap (conn_ locked).
  bool CaptureWindowBitmap(WindowHandle window, BgraImage& out);
  // The desktop background of the whole root (conn_ locked). Only a screen
  // with excluded windows shows it, so it is read when such a frame first
  // needs it after creation or a change of the capture area, not before.
  void CaptureShell();
  void DestroyLocked();

  std::mutex lock_;  // creation, destruction, excluded windows
  std::mutex bitmap_lock_;  // last_
  std::unique_ptr<XConnection> conn_;  // used under conn_->mutex()
  std::unique_ptr<XRootGrabber> grabber_;  // conn_->mutex()
  bool created_ = false;                   // lock_
  bool capture_from_desktop_ = true;       // lock_
  std::shared_ptr<BgraImage> last_;        // bitmap_lock_
  std::shared_ptr<BgraImage> spare_;       // bitmap_lock_
  int64_t last_frame_time_ = 0;            // bitmap_lock_
  std::vector<WindowHandle> excluded_;     // lock_
  DesktopRect capture_rect_;               // lock_
  BgraImage shell_;                        // conn_->mutex()
  bool shell_stale_ = true;                // conn_->mutex()
  std::set<Window> redirected_;            // conn_->mutex()
  ScreenCaptureStats stats_;               // bitmap_lock_
};
