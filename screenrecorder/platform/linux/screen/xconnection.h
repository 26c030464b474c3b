#pragma once
// X server connections of the screen code.
//
// Every capturer owns an XConnection and uses it under the connection's
// lock; the screen and window functions share one (XConnection::Shared()).
// X errors never end the process: the library installs one error handler
// for its connections, and an XErrorTrap on the calling thread collects the
// errors of the requests made while it lives.
//
//   auto conn = XConnection::Shared();
//   std::lock_guard<std::mutex> g(conn->mutex());
//   XErrorTrap trap(conn->display());
//   XGetWindowAttributes(conn->display(), w, &attr);
//   if (trap.Sync() != 0) ...   // BadWindow: the window is gone
#include <X11/Xlib.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "screenrecorder/platform/linux/screen/desktoprect.h"

class XConnection {
 public:
  // Opens the display named (nullptr: $DISPLAY). display() is null when the
  // server cannot be reached.
  explicit XConnection(const char* name = nullptr);
  ~XConnection();
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;

  Display* display() const { return display_; }
  Window root() const { return display_ ? DefaultRootWindow(display_) : 0; }
  const std::string& name() const { return name_; }
  std::mutex& mutex() { return mutex_; }

  // Interned atom, cached (call under the lock).
  Atom atom(const char* name);

  // The connection shared by the screen and window functions, opened again
  // when $DISPLAY names another server. Null when no server answers.
  static std::shared_ptr<XConnection> Shared();

 private:
  Display* display_ = nullptr;
  std::string name_;
  std::mutex mutex_;
  std::map<std::string, Atom> atoms_;  // mutex_
};

int HXXErrorHandler(Display* display, XErrorEvent* event);

// Collects the X errors of one connection on the calling thread while alive.
class XErrorTrap {
 public:
  explicit XErrorTrap(Display* display);
  ~XErrorTrap();
  XErrorTrap(const XErrorTrap&) = delete;
  XErrorTrap& operator=(const XErrorTrap&) = delete;

  // Waits for the server to answer every request made so far, then returns
  // the first error code seen (0: none).
  int Sync();
  int error() const { return error_; }
  int request() const { return request_; }
  void Clear() { error_ = 0; }

 private:
  friend int HXXErrorHandler(Display*, XErrorEvent*);
  Display* display_;
  XErrorTrap* previous_;
  int error_ = 0;
  int request_ = 0;
};

// --- window properties (call under the connection's lock) ------------------

// Raw property bytes of the given type (AnyPropertyType allowed); false when
// the window or the property does not exist. Items counts 8-, 16- or 32-bit
// items as format says; 32-bit items are longs as Xlib gives them.
bool XGetWindowPropertyBytes(Display* display, Window window, Atom property, Atom type,
                             std::vector<unsigned char>& bytes, int& format, Atom& actualType,
                             unsigned long& items);
// A 32-bit property as a list of values.
bool XGetWindowPropertyLongs(Display* display, Window window, Atom property, Atom type,
                             std::vector<unsigned long>& values);

// --- display affinity --------------------------------------------------------

// The process-wide set of windows that capturers leave out of screen pictures
// (painted black by the fast capturer).
void SetWindowsExcludedFromCapture(const std::vector<WindowHandle>& windows, bool exclude);
std::vector<WindowHandle> WindowsExcludedFromCapture();
