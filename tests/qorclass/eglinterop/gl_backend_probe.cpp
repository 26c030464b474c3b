// One start of the client's GL set-up: chooses the back end for the folder
// given (with or without its marker), opens a GL context and a video tile,
// and prints what it found:
//   egl=<0|1> builder=<0|1> quadrants=<colours of the tile's quadrants>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QOffscreenSurface>
#include <QQuickView>
#include <QTemporaryFile>
#include <QDir>
#include <QDeadlineTimer>
#include <QThread>
#include <cstdio>
#include <dlfcn.h>

#include "ffmpeg_native/hardware_surface_decoder/HXSurfaceInterop.h"
#include "qorclass/opengl/GlBackend.h"
#include "qorclass/opengl/GlobalFramePool.h"
#include "qorclass/opengl/QmlOpenglItem.h"
#include "qorclass/opengl/gl_test_util.h"

// The EGL types first: the native context header uses them.
#define EGL_NO_X11
#include <EGL/egl.h>
#include <QtPlatformHeaders/QEGLNativeContext>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  QLGlBackend::setupOpenGLBackend(QLGlBackend::eglWanted(QString::fromLocal8Bit(argv[1])));
  // Mesa's renderer stays mapped, so the leak check can name what it keeps.
  dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
  QGuiApplication app(argc, argv);
  QOffscreenSurface surface;
  surface.create();
  QOpenGLContext ctx;
  if (!ctx.create()) return 3;
  const bool egl = ctx.nativeHandle().canConvert<QEGLNativeContext>() &&
                   ctx.nativeHandle().value<QEGLNativeContext>().context() != nullptr;
  const bool builder = HXSurfaceInterop::get_creator(HXSurfaceInterop::INTEROP_VAAPI) != nullptr;

  qmlRegisterType<QmlOpenglItem>("QmlOpenglItem", 1, 0, "QmlOpenglItem");
  QTemporaryFile qml(QDir::tempPath() + "/probe_tile_XXXXXX.qml");
  if (!qml.open()) return 4;
  qml.write("import QtQuick 2.12\nimport QmlOpenglItem 1.0\n"
            "QmlOpenglItem { objectName: \"tile\"; width: 320; height: 180 }\n");
  qml.close();
  std::string quadrants = "none";
  {
    QQuickView view;
    view.setSource(QUrl::fromLocalFile(qml.fileName()));
    if (view.status() != QQuickView::Ready) return 5;
    view.show();
    auto* item = qobject_cast<QmlOpenglItem*>(view.rootObject());
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
      QCoreApplication::processEvents();
      if (!view.isExposed()) continue;
      int token = -1;
      GlobalFramePool::instance().putFrame(qortest::i420Frame(320, 180, qortest::quadrantCard(320, 180)), 7, token);
      item->deliverFrame(0, false, token, 320, 180);
      QCoreApplication::processEvents();
      const QImage img = view.grabWindow();
      quadrants = qortest::quadrants(img, img.rect());
      if (quadrants == "RGBW") {
        if (argc > 2) img.save(QString::fromLocal8Bit(argv[2]));
        break;
      }
      QThread::msleep(20);
    }
  }
  std::printf("egl=%d builder=%d quadrants=%s\n", egl ? 1 : 0, builder ? 1 : 0, quadrants.c_str());
  std::fflush(stdout);
  return 0;
}
