#pragma once
// The fast screen capturer (type 1): monitors read through shared-memory
// images, with the X DAMAGE extension telling when nothing changed so the
// last frame is converted again, and the pointer from XFixes drawn in.
//
// A RandR screen change or an X error counts as a lost capture: the whole
// grabbing state is built again on the next grab (at most every 50 ms).
// Windows kept out of capture are painted black.
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "screenrecorder/platform/linux/screen/screensource.h"
#include "screenrecorder/platform/linux/screen/ximage.h"

class XConnection;

struct ScreenCaptureStats {
  int64_t captured = 0;  // fresh images
  int64_t reused = 0;    // frames made again from the last image
  int64_t errors = 0;    // failures since the last good frame
};

// All monitors of one X server, read over a connection of its own.
class XShmDuplicator {
 public:
  XShmDuplicator();
  ~XShmDuplicator();
  XShmDuplicator(const XShmDuplicator&) = delete;
  XShmDuplicator& operator=(const XShmDuplicator&) = delete;

  // Connection, MIT-SHM, DAMAGE, XFixes and RandR notices; false when one is
  // missing.
  bool Initialize();
  bool HasErrors() const;
  bool CaptureFrame(ScreenSource& source, std::shared_ptr<HXVideoImageBuffer>& out);
  ScreenCaptureStats stats() const;

 private:
  struct Output {
    int id = 0;  // monitor index, or -1 for the whole root
    std::string name;
    std::string key;
    DesktopRect rect;
    BgraImage last;  // pointer drawn in, excluded windows black
    bool has_last = false;
    bool dirty = true;  // damaged since the last image
    DesktopRect last_screen_rect;
    DesktopRect last_capture_rect;
    int64_t last_frame_time = 0;
    ScreenCaptureStats stats;
  };

  bool Duplicate(Output& output, ScreenSource& source, std::shared_ptr<HXVideoImageBuffer>& out);
  bool TryReuse(Output& output, ScreenSource& source, const DesktopRect& rect,
                std::shared_ptr<HXVideoImageBuffer>& out);
  bool Process(ScreenSource& source, BgraImage& image, const DesktopRect& rect,
               std::shared_ptr<HXVideoImageBuffer>& out);
  // Reads damage and RandR notices: marks outputs dirty, notes a lost screen.
  void PollEvents();
  void PaintExcludedBlack(BgraImage& image, const DesktopRect& area);

  std::unique_ptr<XConnection> conn_;
  std::unique_ptr<XRootGrabber> grabber_;
  Damage damage_ = 0;
  int damage_event_ = 0;
  int randr_event_ = 0;
  bool lost_ = false;
  std::vector<Output> outputs_;
};

class ScreenCaptureDX : public ScreenCaptureBase {
 public:
  ScreenCaptureDX();
  ~ScreenCaptureDX() override;

  bool IsCreated() override;
  // Set after a failed re-creation, or two re-creations without a frame.
  bool HasError() override;
  bool SetExcludeWindows(const std::vector<WindowHandle>& windows) override;
  int GetType() override { return 1; }
  bool Create(ScreenSource& source) override;
  void Destroy() override;
  bool Grab(ScreenSource& source, std::shared_ptr<HXVideoImageBuffer>& out) override;

  ScreenCaptureStats stats();
  // Test seam: makes every re-creation fail (as when the server lost MIT-SHM).
  void FailReCreationForTest(bool fail);

 private:
  bool ReCreate(ScreenSource& source);

  std::mutex lock_;
  std::unique_ptr<XShmDuplicator> controller_;  // lock_
  bool created_ = false;                        // lock_
  bool need_recreate_ = false;                  // lock_
  int recreate_count_ = 0;                      // lock_
  int64_t last_recreate_ms_ = 0;                // lock_
  bool fail_recreate_ = false;                  // lock_
};
