#pragma once
// Which GL stack Qt renders with, chosen once at start-up before the
// application object exists, and the surface interop builder that goes
// with it.
//
// The marker file ".gl.nogles" in the program's folder asks for desktop GL
// through GLX; without it Qt's X connection uses EGL. EGL is what decoder
// surfaces can be shared with (as EGL images), so only then is the
// surface interop builder registered with the media library.
#include <QString>

namespace QLGlBackend {

// "<programDir>/.gl.nogles".
QString markerPath(const QString& programDir);
// True when the marker is absent: EGL.
bool eglWanted(const QString& programDir);
// The folder of the running program, before any Qt application exists.
QString programDir();

// Sets "QT_XCB_GL_INTEGRATION" ("xcb_egl" or "xcb_glx") and registers the
// interop builders. Before the application object: Qt reads the variable
// when it opens its X connection.
void setupOpenGLBackend(bool useEgl);
// EGL: the builder goes into the media library's VAAPI slot; GLX: the slot
// is left empty. Hardware surface output stays off: the library's Linux
// decoder cannot hand out surfaces for the builder yet.
void registerInteropBuilders(bool useEgl);
// What registerInteropBuilders was last given (initially true).
bool useEglFlag();

}  // namespace QLGlBackend
