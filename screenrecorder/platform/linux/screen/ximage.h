#pragma once
// Copies of screen areas and window images as BGRA pixels, and the pointer
// picture. Call everything here under the connection's lock.
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "ffmpeg_native/HXVideoImageBuffer.h"
#include "screenrecorder/platform/linux/screen/desktoprect.h"

class XConnection;

// Leaves the bytes a vector grows by as they are: a screenful that a grab
// writes over at once need not be cleared first (8 MB a 1080p screen, and
// the clearing is what first touches the fresh pages).
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <typename U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// A BGRA picture, rows of width x 4 bytes, top row first.
struct BgraImage {
  HXVideoSize size;
  std::vector<uint8_t, UninitialisedAllocator<uint8_t>> pixels;
  int stride() const { return size.width * 4; }
  uint8_t* row(int y) { return pixels.data() + static_cast<size_t>(y) * stride(); }
  const uint8_t* row(int y) const { return pixels.data() + static_cast<size_t>(y) * stride(); }
  void Reset(const HXVideoSize& s) {
    size = s;
    pixels.assign(bytesFor(s), 0);
  }
  // For a caller that writes every byte: a buffer of the same size is kept
  // as it is, without clearing it.
  void ResizeForOverwrite(const HXVideoSize& s) {
    size = s;
    pixels.resize(bytesFor(s));
  }
  static size_t bytesFor(const HXVideoSize& s) {
    return static_cast<size_t>(s.width > 0 ? s.width : 0) * (s.height > 0 ? s.height : 0) * 4;
  }
  // Copies the area of src at srcX, srcY to dstX, dstY, clipped to both.
  void CopyFrom(const BgraImage& src, int srcX, int srcY, int dstX, int dstY, int width, int height);
  void Fill(const DesktopRect& area, uint32_t bgra);
};

// Reads areas of the root window: through a shared-memory image when the
// server offers MIT-SHM (and shm is asked for), else with XGetImage.
class XRootGrabber {
 public:
  XRootGrabber(XConnection* conn, bool useShm);
  ~XRootGrabber();
  XRootGrabber(const XRootGrabber&) = delete;
  XRootGrabber& operator=(const XRootGrabber&) = delete;

  bool shm() const { return use_shm_; }
  // False on an X error (area outside the root, server gone) or an
  // unsupported pixel layout; out is then left as it was. A buffer of the
  // right size in out is written over, not allocated again.
  bool Grab(const DesktopRect& area, BgraImage& out);

 private:
  bool EnsureShmImage(int width, int height);
  void FreeShmImage();

  XConnection* conn_;
  bool use_shm_;
  XImage* image_ = nullptr;
  XShmSegmentInfo info_{};
};

// Any drawable (a window's named pixmap, a root background pixmap) read
// with XGetImage. False on an X error.
bool XGrabDrawable(XConnection& conn, Drawable drawable, const DesktopRect& area, BgraImage& out);

// The pointer picture from XFixes: premultiplied BGRA with its hotspot.
struct MouseCursor {
  int x = 0;  // the pointer's position on the root
  int y = 0;
  int hotspot_x = 0;
  int hotspot_y = 0;
  BgraImage image;

  // Where the picture lies: the position minus the hotspot.
  DesktopRect Rect() const {
    return DesktopRect::MakeXYWH(x - hotspot_x, y - hotspot_y, image.size.width, image.size.height);
  }
  // None without XFixes or when the server has no pointer picture.
  static std::unique_ptr<MouseCursor> Create(XConnection& conn);
};

// Blends the pointer into an image of the capture area; nothing is drawn
// unless the pointer lies wholly inside it.
bool DrawMouseCursor(const MouseCursor* cursor, uint8_t* pixels, int stride, const DesktopRect& captureRect);
