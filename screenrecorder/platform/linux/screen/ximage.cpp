#include "screenrecorder/platform/linux/screen/ximage.h"

#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>

#include "screenrecorder/platform/linux/screen/xconnection.h"
#include "screenrecorder/screen/desktopconfigurationmonitor.h"
#include "zrmsdwan/utils/fn_log.h"

namespace {

// Rows of a 32-bit little-endian XImage (B, G, R, X) into BGRA.
bool XImageCopyRows(const XImage* image, BgraImage& out) {
  if (!image || image->bits_per_pixel != 32 || image->byte_order != LSBFirst) {
    HXLOGE("unsupported image layout - bpp: %d", image ? image->bits_per_pixel : 0);
    return false;
  }
  out.ResizeForOverwrite(HXVideoSize{image->width, image->height});  // every row is copied below
  for (int y = 0; y < image->height; ++y) {
    std::memcpy(out.row(y), image->data + static_cast<ptrdiff_t>(y) * image->bytes_per_line,
                static_cast<size_t>(image->width) * 4);
  }
  return true;
}

}  // namespace

void BgraImage::CopyFrom(const BgraImage& src, int srcX, int srcY, int dstX, int dstY, int width, int height) {
  // Clip to the source, then to the destination.
  if (srcX < 0) {
    width += srcX;
    dstX -= srcX;
    srcX = 0;
  }
  if (srcY < 0) {
    height += srcY;
    dstY -= srcY;
    srcY = 0;
  }
  if (dstX < 0) {
    width += dstX;
    srcX -= dstX;
    dstX = 0;
  }
  if (dstY < 0) {
    height += dstY;
    srcY -= dstY;
    dstY = 0;
  }
  width = std::min({width, src.size.width - srcX, size.width - dstX});
  height = std::min({height, src.size.height - srcY, size.height - dstY});
  if (width <= 0 || height <= 0) return;
  for (int y = 0; y < height; ++y) {
    std::memcpy(row(dstY + y) + static_cast<ptrdiff_t>(dstX) * 4, src.row(srcY + y) + static_cast<ptrdiff_t>(srcX) * 4,
                static_cast<size_t>(width) * 4);
  }
}

void BgraImage::Fill(const DesktopRect& area, uint32_t bgra) {
  DesktopRect a = area;
  a.IntersectWith(DesktopRect(0, 0, size.width, size.height));
  for (int y = a.top(); y < a.bottom(); ++y) {
    uint8_t* p = row(y) + static_cast<ptrdiff_t>(a.left()) * 4;
    for (int x = a.left(); x < a.right(); ++x, p += 4) std::memcpy(p, &bgra, 4);
  }
}

XRootGrabber::XRootGrabber(XConnection* conn, bool useShm) : conn_(conn), use_shm_(useShm) {
  if (use_shm_ && (!conn_ || !conn_->display() || !XShmQueryExtension(conn_->display()))) use_shm_ = false;
}

XRootGrabber::~XRootGrabber() { FreeShmImage(); }

void XRootGrabber::FreeShmImage() {
  if (!image_) return;
  Display* d = conn_->display();
  {
    XErrorTrap trap(d);
    XShmDetach(d, &info_);
    trap.Sync();
  }
  XDestroyImage(image_);
  shmdt(info_.shmaddr);
  image_ = nullptr;
  info_ = XShmSegmentInfo{};
}

bool XRootGrabber::EnsureShmImage(int width, int height) {
  if (image_ && image_->width == width && image_->height == height) return true;
  FreeShmImage();
  Display* d = conn_->display();
  const int screen = DefaultScreen(d);
  image_ = XShmCreateImage(d, DefaultVisual(d, screen), static_cast<unsigned>(DefaultDepth(d, screen)), ZPixmap,
                           nullptr, &info_, static_cast<unsigned>(width), static_cast<unsigned>(height));
  if (!image_) return false;
  info_.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * image_->height, IPC_CREAT | 0600);
  if (info_.shmid < 0) {
    XDestroyImage(image_);
    image_ = nullptr;
    return false;
  }
  // The segment goes over an address range reserved here first: the
  // reservation is a fresh mapping to every tool that tracks memory, while
  // a bare shmat may land where an unmapped thread stack left its history.
  const size_t bytes = static_cast<size_t>(image_->bytes_per_line) * image_->height;
  void* at = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  void* mapped = reinterpret_cast<void*>(-1);
  if (at != MAP_FAILED) {
    mapped = shmat(info_.shmid, at, SHM_REMAP);
    if (mapped == reinterpret_cast<void*>(-1)) munmap(at, bytes);
  }
  info_.shmaddr = image_->data = static_cast<char*>(mapped);
  info_.readOnly = False;
  XErrorTrap trap(d);
  const bool attached = info_.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(d, &info_);
  const bool ok = trap.Sync() == 0 && attached;
  // The segment goes away with the last user.
  shmctl(info_.shmid, IPC_RMID, nullptr);
  if (!ok) {
    if (info_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(info_.shmaddr);
    image_->data = nullptr;
    XDestroyImage(image_);
    image_ = nullptr;
    return false;
  }
  return true;
}

bool XRootGrabber::Grab(const DesktopRect& area, BgraImage& out) {
  if (area.IsEmpty() || !conn_ || !conn_->display()) return false;
  Display* d = conn_->display();
  if (use_shm_) {
    if (!EnsureShmImage(area.width(), area.height())) return false;
    XErrorTrap trap(d);
    const Bool ok = XShmGetImage(d, conn_->root(), image_, area.left(), area.top(), AllPlanes);
    if (trap.Sync() != 0 || !ok) return false;
    return XImageCopyRows(image_, out);
  }
  return XGrabDrawable(*conn_, conn_->root(), area, out);
}

bool XGrabDrawable(XConnection& conn, Drawable drawable, const DesktopRect& area, BgraImage& out) {
  if (area.IsEmpty()) return false;
  XErrorTrap trap(conn.display());
  XImage* image = XGetImage(conn.display(), drawable, area.left(), area.top(), static_cast<unsigned>(area.width()),
                            static_cast<unsigned>(area.height()), AllPlanes, ZPixmap);
  const bool failed = trap.Sync() != 0 || !image;
  const bool ok = !failed && XImageCopyRows(image, out);
  if (image) XDestroyImage(image);
  return ok;
}

std::unique_ptr<MouseCursor> MouseCursor::Create(XConnection& conn) {
  int eventBase = 0;
  int errorBase = 0;
  if (!conn.display() || !XFixesQueryExtension(conn.display(), &eventBase, &errorBase)) return nullptr;
  XErrorTrap trap(conn.display());
  XFixesCursorImage* image = XFixesGetCursorImage(conn.display());
  if (trap.Sync() != 0 || !image) {
    if (image) XFree(image);
    return nullptr;
  }
  auto cursor = std::make_unique<MouseCursor>();
  cursor->x = image->x;
  cursor->y = image->y;
  cursor->hotspot_x = image->xhot;
  cursor->hotspot_y = image->yhot;
  cursor->image.Reset(HXVideoSize{image->width, image->height});
  // Each pixel is premultiplied ARGB in the low 32 bits of a long.
  const size_t count = static_cast<size_t>(image->width) * image->height;
  for (size_t i = 0; i < count; ++i) {
    const auto argb = static_cast<uint32_t>(image->pixels[i]);
    uint8_t* p = cursor->image.pixels.data() + i * 4;
    p[0] = static_cast<uint8_t>(argb);
    p[1] = static_cast<uint8_t>(argb >> 8);
    p[2] = static_cast<uint8_t>(argb >> 16);
    p[3] = static_cast<uint8_t>(argb >> 24);
  }
  XFree(image);
  return cursor;
}

bool DrawMouseCursor(const MouseCursor* cursor, uint8_t* pixels, int stride, const DesktopRect& captureRect) {
  if (!cursor || !pixels || cursor->image.size.width <= 0 || cursor->image.size.height <= 0) return false;
  DesktopRect at = cursor->Rect();
  if (!captureRect.ContainsRect(at)) return false;
  at.Translate(-captureRect.left(), -captureRect.top());
  BlendBGRA(pixels + static_cast<ptrdiff_t>(at.top()) * stride + static_cast<ptrdiff_t>(at.left()) * 4, stride,
            cursor->image.pixels.data(), cursor->image.stride(), cursor->image.size);
  return true;
}
