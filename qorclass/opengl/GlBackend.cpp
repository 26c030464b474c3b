#include "qorclass/opengl/GlBackend.h"

#include <QFileInfo>
#include <atomic>

#include "ffmpeg_native/hardware_surface_decoder/HXSurfaceInterop.h"
#include "platform/log4z/log4z.h"
#include "qorclass/opengl/EglImageInterop.h"

namespace {
std::atomic<bool> g_useEgl{true};
}  // namespace

QString QLGlBackend::markerPath(const QString& programDir) { return programDir + QStringLiteral("/.gl.nogles"); }

bool QLGlBackend::eglWanted(const QString& programDir) { return !QFileInfo::exists(markerPath(programDir)); }

QString QLGlBackend::programDir() { return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).path(); }

bool QLGlBackend::useEglFlag() { return g_useEgl.load(); }

void QLGlBackend::setupOpenGLBackend(bool useEgl) {
  qputenv("QT_XCB_GL_INTEGRATION", useEgl ? "xcb_egl" : "xcb_glx");
  LOGFMTI("gl back end: %s", useEgl ? "egl" : "glx");
  registerInteropBuilders(useEgl);
}

void QLGlBackend::registerInteropBuilders(bool useEgl) {
  g_useEgl.store(useEgl);
  if (!useEgl) {
    HXSurfaceInterop::set_creator(HXSurfaceInterop::INTEROP_VAAPI, nullptr);
    return;
  }
  // Kept for the process: decoders may hold it until the end.
  static VAAPISurfaceInterOpBuilderImpl* builder = new VAAPISurfaceInterOpBuilderImpl;
  HXSurfaceInterop::set_creator(HXSurfaceInterop::INTEROP_VAAPI, builder);
}
