#include "qorclass/opengl/EglImageInterop.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QtGlobal>
#include <cstring>

#include "qorclass/opengl/GlBackend.h"

// Xlib's macros would collide with Qt's names.
#define EGL_NO_X11
#include <EGL/egl.h>
#include <EGL/eglext.h>

namespace {

using ImageTargetTexture2D = void (*)(unsigned target, void* image);

const char* eglErrorName(EGLint e) {
  switch (e) {
    case EGL_SUCCESS: return "EGL_SUCCESS";
    case EGL_NOT_INITIALIZED: return "EGL_NOT_INITIALIZED";
    case EGL_BAD_ACCESS: return "EGL_BAD_ACCESS";
    case EGL_BAD_ALLOC: return "EGL_BAD_ALLOC";
    case EGL_BAD_ATTRIBUTE: return "EGL_BAD_ATTRIBUTE";
    case EGL_BAD_CONTEXT: return "EGL_BAD_CONTEXT";
    case EGL_BAD_DISPLAY: return "EGL_BAD_DISPLAY";
    case EGL_BAD_MATCH: return "EGL_BAD_MATCH";
    case EGL_BAD_PARAMETER: return "EGL_BAD_PARAMETER";
    case EGL_BAD_SURFACE: return "EGL_BAD_SURFACE";
    default: return "EGL error";
  }
}

// "EGL error@<line><<<file>. <call>: <code> <name>"
void warnEgl(int line, const char* call) {
  const EGLint e = eglGetError();
  qWarning("EGL error@%d<<%s. %s: %#x %s", line, __FILE__, call, static_cast<unsigned>(e), eglErrorName(e));
}

bool hasWord(const char* list, const char* word) {
  if (!list) return false;
  const size_t n = std::strlen(word);
  for (const char* p = std::strstr(list, word); p; p = std::strstr(p + 1, word))
    if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
  return false;
}

}  // namespace

namespace vaapi {

EGLInteropResource::~EGLInteropResource() {
  std::lock_guard<std::mutex> lk(lock_);
  releaseEGL();
}

void EGLInteropResource::releaseEGL() {
  if (image_) {
    auto destroy = reinterpret_cast<PFNEGLDESTROYIMAGEKHRPROC>(eglGetProcAddress("eglDestroyImageKHR"));
    if (destroy && display_) destroy(static_cast<EGLDisplay>(display_), static_cast<EGLImageKHR>(image_));
    image_ = nullptr;
  }
  display_ = nullptr;
  boundTexture_ = 0;
}

void EGLInteropResource::set_is_starting_close_ui() {
  std::lock_guard<std::mutex> lk(lock_);
  startingCloseUi_ = true;
  releaseEGL();
}

bool EGLInteropResource::ensureImage(EglSurfaceSource& source, int width, int height) {
  if (image_ && width == width_ && height == height_) return true;
  releaseEGL();
  qDebug("update egl image");
  const EGLDisplay dpy = eglGetCurrentDisplay();
  if (dpy == EGL_NO_DISPLAY) {
    qWarning("Failed to get current EGL display");
    return false;
  }
  const char* extensions = eglQueryString(dpy, EGL_EXTENSIONS);
  if (!hasWord(extensions, "EGL_KHR_image_base")) {
    qWarning("EGL extension 'EGL_KHR_image_base' is required!");
    return false;
  }
  QOpenGLContext* ctx = QOpenGLContext::currentContext();
  if (!ctx || !(ctx->hasExtension("GL_OES_EGL_image") || ctx->hasExtension("GL_OES_EGL_image_external"))) {
    qWarning("GL extension 'GL_OES_EGL_image' is required!");
    return false;
  }
  void* image = source.exportImage(dpy, width, height);
  if (!image) {
    warnEgl(__LINE__, "(image = source.exportImage(dpy, width, height)) != EGL_NO_IMAGE_KHR");
    return false;
  }
  display_ = dpy;
  image_ = image;
  width_ = width;
  height_ = height;
  ++imagesMade_;
  return true;
}

bool EGLInteropResource::map(EglSurfaceSource& source, unsigned glTexture, int width, int height) {
  std::lock_guard<std::mutex> lk(lock_);
  // Once the decoder or the display is closing, nothing is mapped (an image
  // made now would outlive the display's release).
  if (startingClose_ || startingCloseUi_) {
    releaseEGL();
    return false;
  }
  if (!ensureImage(source, width, height)) {
    releaseEGL();
    setSurfaceMapFailed();
    return false;
  }
  if (glTexture != boundTexture_) {
    auto target = reinterpret_cast<ImageTargetTexture2D>(eglGetProcAddress("glEGLImageTargetTexture2DOES"));
    QOpenGLContext* ctx = QOpenGLContext::currentContext();
    if (!target || !ctx) {
      qWarning("glEGLImageTargetTexture2DOES is not available");
      releaseEGL();
      setSurfaceMapFailed();
      return false;
    }
    QOpenGLFunctions* f = ctx->functions();
    f->glBindTexture(GL_TEXTURE_2D, glTexture);
    target(GL_TEXTURE_2D, image_);
    const GLenum err = f->glGetError();
    f->glBindTexture(GL_TEXTURE_2D, 0);
    if (err != GL_NO_ERROR) {
      qWarning("EGL image not attached to texture %u: GL error %#x", glTexture, err);
      releaseEGL();
      setSurfaceMapFailed();
      return false;
    }
    boundTexture_ = glTexture;
    ++textureBinds_;
  }
  return true;
}

bool EGLInteropResource::unmap(unsigned) {
  std::lock_guard<std::mutex> lk(lock_);
  if (startingCloseUi_) releaseEGL();
  return true;
}

void* SurfaceInterop::map(SurfaceType type, const HXPixelFormatEx&, void* handle, int) {
  if (!handle || !surface_ || !resource_ || type != SurfaceType_GLTexture) return nullptr;
  return resource_->map(*surface_, *static_cast<const unsigned*>(handle), width_, height_) ? handle : nullptr;
}

void SurfaceInterop::unmap(void* handle) {
  if (handle && resource_) resource_->unmap(*static_cast<const unsigned*>(handle));
}

void SurfaceInterop::set_hardware_surface_share_failed() {
  VideoSurfaceInterop::set_hardware_surface_share_failed();
  if (resource_) resource_->setSurfaceMapFailed();
}

void SurfaceInterop::set_display_closing_in_uithread() {
  VideoSurfaceInterop::set_display_closing_in_uithread();
  if (resource_) resource_->set_is_starting_close_ui();
}

}  // namespace vaapi

vaapi::EGLInteropResource* VAAPISurfaceInterOpBuilderImpl::CreateInteropEGL() {
  return QLGlBackend::useEglFlag() ? new vaapi::EGLInteropResource : nullptr;
}
