#pragma once
// Per-frame bridge from a decoded GPU surface to the client's renderer. The
// library holds one per hardware frame; the client's graphics stack derives
// the actual sharing from it.
#include "ffmpeg_native/HXPixelFormat.h"
#include "zrmsdwan/utils/hx_export.h"

// Target of a map.
enum SurfaceType : int32_t {
  SurfaceType_HostMemory = 0,
  SurfaceType_GLTexture = 1,  // handle points to a GL texture name (uint32)
};

class HX_EXPORT VideoSurfaceInterop {
 public:
  VideoSurfaceInterop() = default;
  VideoSurfaceInterop(const VideoSurfaceInterop&) = default;
  VideoSurfaceInterop& operator=(const VideoSurfaceInterop&) = default;
  virtual ~VideoSurfaceInterop() = default;

  virtual void* map(SurfaceType, const HXPixelFormatEx&, void* /*handle*/, int /*plane*/) { return nullptr; }
  virtual void unmap(void* /*handle*/) {}
  virtual void* createHandle(void* /*handle*/, SurfaceType, const HXPixelFormatEx&, int /*plane*/,
                             int /*planeWidth*/, int /*planeHeight*/) {
    return nullptr;
  }
  virtual void set_hardware_surface_share_failed() { shareFailed_ = true; }
  virtual bool is_hardware_surface_share_failed() const { return shareFailed_; }
  virtual void set_display_closing_in_uithread() { displayClosing_ = true; }

 protected:
  bool displayClosing() const { return displayClosing_; }

 private:
  bool shareFailed_ = false;
  bool displayClosing_ = false;
};
