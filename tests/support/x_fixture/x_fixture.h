#pragma once
// A private X server for screen tests, and a helper that puts solid-colour
// windows on it.
//
//   auto& x = hxtest::XServer::Shared();   // Xvfb with two monitors, $DISPLAY set
//   hxtest::XWindows windows;               // own connection to $DISPLAY
//   auto w = windows.open("red", {100, 100, 400, 300}, 0xFF0000);
//
// Xvfb picks a free display number itself (-displayfd), so test programs
// running in parallel never share one; the server and the window manager
// end with the test process (parent-death signal).
//
// Shared() layout: a 3200x1080 root with monitor "HX-1" 1920x1080+0+0
// (output "screen", primary) and monitor "HX-2" 1280x1024+1920+0.
#include <X11/Xlib.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace hxtest {

class XServer {
 public:
  struct Options {
    int width = 3200;
    int height = 1080;
    bool shm = true;           // false: "-extension MIT-SHM"
    bool twoMonitors = true;   // the HX-1 / HX-2 layout above
  };
  explicit XServer(const Options& options);
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // Started once per process; sets DISPLAY to it.
  static XServer& Shared();

  bool running() const { return pid_ > 0; }
  const std::string& display() const { return display_; }

  // Runs a program (xrandr, ...) against this server; its exit status.
  int run(const std::vector<std::string>& args) const;
  // Removes a monitor the way an unplugged screen would: the monitor goes and
  // the server announces a screen change.
  bool removeMonitor(const std::string& name) const;
  bool addMonitor(const std::string& name, const std::string& geometry, const std::string& output) const;
  // Makes the server send RandR screen-change notices without changing the
  // layout (what a mode change or a hot-plug sends).
  bool announceScreenChange() const;

  // openbox on this server; true once it manages the screen.
  bool startWindowManager();
  void stopWindowManager();
  bool windowManagerRunning() const { return wm_pid_ > 0; }

 private:
  pid_t pid_ = -1;
  pid_t wm_pid_ = -1;
  std::string display_;
  Display* keep_ = nullptr;  // keeps the server from resetting
};

// Keeps openbox running on the shared server for one scope.
class ScopedWindowManager {
 public:
  ScopedWindowManager() : ok_(XServer::Shared().startWindowManager()) {}
  ~ScopedWindowManager() { XServer::Shared().stopWindowManager(); }
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

struct XRect {
  int x, y, width, height;
};

// Windows on $DISPLAY, on a connection of their own. Every call waits until
// the server (and the window manager, if any) has carried it out.
class XWindows {
 public:
  XWindows();
  ~XWindows();
  XWindows(const XWindows&) = delete;
  XWindows& operator=(const XWindows&) = delete;

  struct Extra {
    Window owner = 0;          // WM_TRANSIENT_FOR
    std::string type;          // e.g. "_NET_WM_WINDOW_TYPE_DESKTOP"
    std::string className = "HxTest";
  };
  // A mapped window of one colour (0xRRGGBB); title empty: no title at all.
  Window open(const std::string& title, const XRect& rect, unsigned long rgb, const Extra& extra);
  Window open(const std::string& title, const XRect& rect, unsigned long rgb) { return open(title, rect, rgb, Extra()); }
  void setTitle(Window w, const std::string& utf8);
  // Raw _NET_WM_NAME bytes (may be invalid UTF-8); WM_NAME removed.
  void setRawTitle(Window w, const std::string& bytes);
  bool move(Window w, int x, int y);
  bool minimise(Window w);
  bool restore(Window w);
  bool raise(Window w);
  // Sends the window to another desktop (window manager only).
  bool toDesktop(Window w, long desktop);
  void close(Window w);
  void movePointer(int x, int y);
  // Paints the root background one colour and publishes the pixmap as
  // wallpaper tools do (_XROOTPMAP_ID), while this connection lives.
  void setRootBackground(unsigned long rgb);
  // The root's pointer: a 16x16 picture with the given hotspot, opaque
  // red in the top-left 8x8 quarter, opaque blue in the rest of the upper
  // half, transparent below.
  void setRootCursor(int hotspotX, int hotspotY);
  // Root position of the window's content.
  bool position(Window w, int& x, int& y);
  bool viewable(Window w);
  // Marked minimised: WM_STATE iconic or _NET_WM_STATE holding _NET_WM_STATE_HIDDEN.
  bool iconic(Window w);
  Display* display() const { return display_; }

 private:
  bool hasWindowManager();
  void clientMessage(Window w, const char* type, long a0, long a1 = 0, long a2 = 0);
  Display* display_ = nullptr;
};

// The names `xrandr --listmonitors` prints, in its order.
std::vector<std::string> xrandrMonitorNames();

}  // namespace hxtest
