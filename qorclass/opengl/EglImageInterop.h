#pragma once
// Decoder surfaces shown through EGL: a surface that can be exported as an
// EGL image is attached to the video item's GL texture. One resource per
// decoder, used on the thread that renders with the item's EGL context.
//
// The image is made again only when the picture size changes; the source
// keeps writing new frames into the surface behind it. A new GL texture of
// the same size is attached to the same image.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "ffmpeg_native/hardware_surface_decoder/HXSurfaceInterop.h"

namespace vaapi {

// A decoder surface as EGL sees it.
class EglSurfaceSource {
 public:
  virtual ~EglSurfaceSource() = default;
  // An EGL image of the surface at this size on the display; null
  // (EGL_NO_IMAGE_KHR) on failure. The caller destroys it.
  virtual void* exportImage(void* eglDisplay, int width, int height) = 0;
};

class EGLInteropResource {
 public:
  EGLInteropResource() = default;
  virtual ~EGLInteropResource();

  // True when glTexture now shows the surface; false once closing. Needs
  // the EGL context current.
  bool map(EglSurfaceSource& source, unsigned glTexture, int width, int height);
  // Releases the image once the display is closing; true.
  bool unmap(unsigned glTexture);
  void set_is_starting_close() { startingClose_ = true; }
  // From the GUI thread while the render thread may be mapping: drops the
  // image (no EGL context needed for that).
  void set_is_starting_close_ui();
  // Read by the decoder's thread.
  bool get_surface_map_failed() const { return surfaceMapFailed_; }
  // Only while not closing: a closing decoder's failures are expected.
  void setSurfaceMapFailed() {
    if (!startingClose_) surfaceMapFailed_ = true;
  }
  bool is_starting_close() const { return startingClose_; }

  // For tests and diagnostics.
  int imagesMade() const { return imagesMade_; }
  int textureBinds() const { return textureBinds_; }
  unsigned boundTexture() const { return boundTexture_; }

 private:
  bool ensureImage(EglSurfaceSource& source, int width, int height);
  void releaseEGL();

  // map, unmap and the display's close run on different threads.
  std::mutex lock_;
  void* display_ = nullptr;  // EGLDisplay, under lock_
  void* image_ = nullptr;    // EGLImageKHR, under lock_
  int width_ = 0;            // under lock_
  int height_ = 0;           // under lock_
  std::atomic<unsigned> boundTexture_{0};
  std::atomic<int> imagesMade_{0};
  std::atomic<int> textureBinds_{0};
  // Set from other threads, read at the checkpoints.
  std::atomic<bool> startingClose_{false};
  std::atomic<bool> startingCloseUi_{false};
  std::atomic<bool> surfaceMapFailed_{false};
};

// One decoded frame: its surface, mapped through the decoder's resource.
class SurfaceInterop : public VideoSurfaceInterop {
 public:
  SurfaceInterop(std::shared_ptr<EGLInteropResource> resource, std::shared_ptr<EglSurfaceSource> surface, int width,
                 int height)
      : resource_(std::move(resource)), surface_(std::move(surface)), width_(width), height_(height) {}

  // Only into GL textures; handle points to the texture name. Returns
  // handle when the texture shows the frame, else null.
  void* map(SurfaceType type, const HXPixelFormatEx& format, void* handle, int plane) override;
  void unmap(void* handle) override;
  void set_hardware_surface_share_failed() override;
  void set_display_closing_in_uithread() override;

  const std::shared_ptr<EGLInteropResource>& resource() const { return resource_; }

 private:
  std::shared_ptr<EGLInteropResource> resource_;
  std::shared_ptr<EglSurfaceSource> surface_;
  int width_;
  int height_;
};

}  // namespace vaapi

// The builder in the media library's VAAPI slot.
class VAAPISurfaceInterOpBuilderImpl : public HXSurfaceInterop::SurfaceInterOpBuilder {
 public:
  std::string name() const override { return "VAAPISurfaceInterOpBuilder"; }
  // A new resource while EGL is in use, else null.
  virtual vaapi::EGLInteropResource* CreateInteropEGL();
};
