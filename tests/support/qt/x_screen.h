#pragma once
// The X server's whole screen as a picture, for pixel checks of what a
// person would see. Include after the Qt headers: Xlib defines macros
// (None, Bool, Status) that Qt's own names trip over.
#include <QImage>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace qortest {

// The root window of an open connection; a null picture when it cannot be read.
inline QImage grabXScreen(Display* dpy) {
  const Window rootWin = DefaultRootWindow(dpy);
  XWindowAttributes a;
  XGetWindowAttributes(dpy, rootWin, &a);
  XImage* xi = XGetImage(dpy, rootWin, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height),
                         AllPlanes, ZPixmap);
  if (!xi) return QImage();
  QImage img(a.width, a.height, QImage::Format_RGB32);
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) img.setPixel(x, y, static_cast<QRgb>(XGetPixel(xi, x, y)) | 0xff000000u);
  XDestroyImage(xi);
  return img;
}

// The same through a connection of its own to $DISPLAY.
inline QImage grabXScreen() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return QImage();
  QImage img = grabXScreen(dpy);
  XCloseDisplay(dpy);
  return img;
}

}  // namespace qortest
