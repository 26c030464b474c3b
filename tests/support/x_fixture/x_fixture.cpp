#include "support/x_fixture/x_fixture.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "support/child_process.h"
#include "support/wait.h"

namespace hxtest {
namespace {

// Starts a program that ends with this process, DISPLAY set to display
// (removed when empty). keepFd stays open in it.
pid_t xfixSpawnChild(std::vector<std::string> args, const std::string& display, int keepFd) {
  ChildSpec spec;
  spec.argv = std::move(args);
  spec.env = {{"DISPLAY", display.empty() ? std::nullopt : std::optional<std::string>(display)}};
  spec.keepFd = keepFd;
  return spawnChild(spec);
}

// The 32-bit items of a window property of the given type; empty when the
// property is missing or of another type.
std::vector<long> xfixLongs(Display* d, Window w, Atom property, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<long> out;
  if (XGetWindowProperty(d, w, property, 0, 64, False, type, &actual, &format, &items, &after, &data) == Success &&
      data && actual == type && format == 32) {
    const long* v = reinterpret_cast<const long*>(data);
    out.assign(v, v + items);
  }
  if (data) XFree(data);
  return out;
}

bool xfixWmRunning(Display* d) {
  return !xfixLongs(d, DefaultRootWindow(d), XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False), XA_WINDOW).empty();
}

// Maps a window and waits until it is viewable. A window manager that is
// still starting may leave the map request in its queue until the next
// event reaches it: a move to the same place is that event.
bool xfixMapAndWait(Display* d, Window w, int x, int y) {
  XMapRaised(d, w);
  XSync(d, False);
  auto shown = [&] {
    XWindowAttributes attr{};
    return XGetWindowAttributes(d, w, &attr) && attr.map_state == IsViewable;
  };
  for (int i = 0; i < 100; ++i) {  // 10 s at most
    if (waitUntil(shown, 100)) return true;
    XMoveWindow(d, w, x, y);
    XSync(d, False);
  }
  return shown();
}

}  // namespace

XServer::XServer(const Options& options) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  std::vector<std::string> args = {"Xvfb",
                                   "-displayfd",
                                   std::to_string(fds[1]),
                                   "-screen",
                                   "0",
                                   std::to_string(options.width) + "x" + std::to_string(options.height) + "x24",
                                   "-nolisten",
                                   "tcp",
                                   "-noreset",
                                   "+extension",
                                   "RANDR",
                                   "+extension",
                                   "Composite",
                                   "+extension",
                                   "DAMAGE",
                                   "+extension",
                                   "XFIXES"};
  if (!options.shm) {
    args.emplace_back("-extension");
    args.emplace_back("MIT-SHM");
  }
  pid_ = xfixSpawnChild(args, "", fds[1]);
  ::close(fds[1]);
  std::string number;
  for (int i = 0; i < 500 && pid_ > 0; ++i) {  // 10 s at most
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    char c = 0;
    if (::read(fds[0], &c, 1) != 1) break;
    if (c == '\n') break;
    number += c;
  }
  ::close(fds[0]);
  if (number.empty()) {
    stopChild(pid_);
    return;
  }
  display_ = ":" + number;
  keep_ = XOpenDisplay(display_.c_str());
  if (!keep_) {
    stopChild(pid_);
    return;
  }
  if (options.twoMonitors) {
    addMonitor("HX-1", "1920/508x1080/286+0+0", "screen");
    addMonitor("HX-2", "1280/338x1024/270+1920+0", "none");
    run({"xrandr", "--output", "screen", "--primary"});
  }
}

XServer::~XServer() {
  stopWindowManager();
  if (keep_) XCloseDisplay(keep_);
  stopChild(pid_);
}

XServer& XServer::Shared() {
  // Never destroyed: the server ends with the process.
  static XServer* server = [] {
    auto* s = new XServer(Options());
    if (s->running()) ::setenv("DISPLAY", s->display().c_str(), 1);
    return s;
  }();
  return *server;
}

int XServer::run(const std::vector<std::string>& args) const {
  const pid_t pid = xfixSpawnChild(args, display_, -1);
  if (pid < 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool XServer::addMonitor(const std::string& name, const std::string& geometry, const std::string& output) const {
  return run({"xrandr", "--setmonitor", name, geometry, output}) == 0;
}

bool XServer::announceScreenChange() const {
  // Clearing and setting the primary output again: two screen-change
  // notices, and the layout ends as it was.
  return run({"xrandr", "--noprimary"}) == 0 && run({"xrandr", "--output", "screen", "--primary"}) == 0;
}

bool XServer::removeMonitor(const std::string& name) const {
  // Monitor requests alone send no event; a hot-plug also changes the screen.
  return run({"xrandr", "--delmonitor", name}) == 0 && announceScreenChange();
}

bool XServer::startWindowManager() {
  if (wm_pid_ > 0) return true;
  if (!keep_) return false;
  wm_pid_ = xfixSpawnChild({"openbox", "--sm-disable"}, display_, -1);
  if (wm_pid_ <= 0) return false;
  if (!waitUntil([&] { return xfixWmRunning(keep_); }, 10000)) {
    stopWindowManager();
    return false;
  }
  // The manager announces itself a while before it maps the first window;
  // wait until it has managed a probe.
  Window probe = XCreateSimpleWindow(keep_, DefaultRootWindow(keep_), 0, 0, 16, 16, 0, 0, 0);
  const bool managed = xfixMapAndWait(keep_, probe, 0, 0);
  XDestroyWindow(keep_, probe);
  XSync(keep_, False);
  if (!managed) stopWindowManager();
  return managed;
}

void XServer::stopWindowManager() {
  if (wm_pid_ <= 0) return;
  // openbox notes a SIGTERM and acts on it at its next event; with none
  // coming it would sleep on. A property change on the root is one.
  auto nudge = [&] {
    if (!keep_) return;
    XChangeProperty(keep_, DefaultRootWindow(keep_), XInternAtom(keep_, "HXTEST_WAKE", False), XA_CARDINAL, 32,
                    PropModeReplace, nullptr, 0);
    XSync(keep_, False);
  };
  stopChild(wm_pid_, 5000, nudge);
  if (keep_) {
    // The manager leaves its check property behind; remove it so that the
    // next manager check sees a bare server.
    XDeleteProperty(keep_, DefaultRootWindow(keep_), XInternAtom(keep_, "_NET_SUPPORTING_WM_CHECK", False));
    XSync(keep_, False);
  }
}

// ---------------------------------------------------------------------------

XWindows::XWindows() { display_ = XOpenDisplay(nullptr); }

XWindows::~XWindows() {
  if (display_) XCloseDisplay(display_);
}

bool XWindows::hasWindowManager() { return display_ && xfixWmRunning(display_); }

void XWindows::clientMessage(Window w, const char* type, long a0, long a1, long a2) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(display_, type, False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = a0;
  ev.xclient.data.l[1] = a1;
  ev.xclient.data.l[2] = a2;
  XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  XSync(display_, False);
}

Window XWindows::open(const std::string& title, const XRect& r, unsigned long rgb, const Extra& extra) {
  if (!display_) return 0;
  Window w = XCreateSimpleWindow(display_, DefaultRootWindow(display_), r.x, r.y, static_cast<unsigned>(r.width),
                                 static_cast<unsigned>(r.height), 0, 0, rgb);
  XSizeHints hints{};
  hints.flags = USPosition | USSize | PPosition | PSize;
  hints.x = r.x;
  hints.y = r.y;
  hints.width = r.width;
  hints.height = r.height;
  XSetWMNormalHints(display_, w, &hints);
  std::string cls = extra.className;
  std::string res = "hxtest";
  XClassHint classHint{res.data(), cls.data()};
  XSetClassHint(display_, w, &classHint);
  if (!title.empty()) setTitle(w, title);
  if (extra.owner) XSetTransientForHint(display_, w, extra.owner);
  if (!extra.type.empty()) {
    Atom type = XInternAtom(display_, extra.type.c_str(), False);
    XChangeProperty(display_, w, XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&type), 1);
  }
  xfixMapAndWait(display_, w, r.x, r.y);
  if (hasWindowManager() && extra.type.empty()) {
    // Managed once the manager has put its frame around the window.
    const Atom extents = XInternAtom(display_, "_NET_FRAME_EXTENTS", False);
    waitUntil(
        [&] { return xfixLongs(display_, w, extents, XA_CARDINAL).size() >= 4 && viewable(w); },
        5000);
    // The manager places the frame; put the content where it was asked.
    int x = 0;
    int y = 0;
    if (position(w, x, y) && (x != r.x || y != r.y)) move(w, r.x, r.y);
  }
  return w;
}

void XWindows::setTitle(Window w, const std::string& utf8) {
  Atom utf8Type = XInternAtom(display_, "UTF8_STRING", False);
  XChangeProperty(display_, w, XInternAtom(display_, "_NET_WM_NAME", False), utf8Type, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<int>(utf8.size()));
  XChangeProperty(display_, w, XA_WM_NAME, utf8Type, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<int>(utf8.size()));
  XSync(display_, False);
}

void XWindows::setRawTitle(Window w, const std::string& bytes) {
  XDeleteProperty(display_, w, XA_WM_NAME);
  XChangeProperty(display_, w, XInternAtom(display_, "_NET_WM_NAME", False),
                  XInternAtom(display_, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  XSync(display_, False);
}

bool XWindows::position(Window w, int& x, int& y) {
  Window child = 0;
  return XTranslateCoordinates(display_, w, DefaultRootWindow(display_), 0, 0, &x, &y, &child) != 0;
}

bool XWindows::viewable(Window w) {
  XWindowAttributes attr{};
  return XGetWindowAttributes(display_, w, &attr) && attr.map_state == IsViewable;
}

bool XWindows::move(Window w, int x, int y) {
  // A window manager may take the request as the frame's position: correct
  // by what the content is off after each try.
  int askX = x;
  int askY = y;
  for (int attempt = 0; attempt < 3; ++attempt) {
    XMoveWindow(display_, w, askX, askY);
    XSync(display_, False);
    int cx = 0;
    int cy = 0;
    if (waitUntil([&] { return position(w, cx, cy) && cx == x && cy == y; }, 1000)) return true;
    askX += x - cx;
    askY += y - cy;
  }
  return false;
}

bool XWindows::minimise(Window w) {
  if (hasWindowManager()) {
    XIconifyWindow(display_, w, DefaultScreen(display_));
  } else {
    // No manager: play its part (unmap and mark the window iconic).
    XUnmapWindow(display_, w);
    Atom wmState = XInternAtom(display_, "WM_STATE", False);
    long state[2] = {IconicState, 0};
    XChangeProperty(display_, w, wmState, wmState, 32, PropModeReplace, reinterpret_cast<unsigned char*>(state), 2);
  }
  XSync(display_, False);
  // A manager unmaps the frame and marks the window iconic in separate
  // requests: done once both are seen.
  return waitUntil([&] { return !viewable(w) && iconic(w); }, 5000);
}

bool XWindows::restore(Window w) {
  XMapRaised(display_, w);
  if (hasWindowManager()) {
    clientMessage(w, "_NET_ACTIVE_WINDOW", 2, CurrentTime);
  } else {
    Atom wmState = XInternAtom(display_, "WM_STATE", False);
    long state[2] = {NormalState, 0};
    XChangeProperty(display_, w, wmState, wmState, 32, PropModeReplace, reinterpret_cast<unsigned char*>(state), 2);
  }
  XSync(display_, False);
  return waitUntil([&] { return viewable(w) && !iconic(w); }, 5000);
}

bool XWindows::iconic(Window w) {
  const Atom wmState = XInternAtom(display_, "WM_STATE", False);
  const std::vector<long> state = xfixLongs(display_, w, wmState, wmState);
  if (!state.empty() && state[0] == IconicState) return true;
  const std::vector<long> net = xfixLongs(display_, w, XInternAtom(display_, "_NET_WM_STATE", False), XA_ATOM);
  const long hidden = static_cast<long>(XInternAtom(display_, "_NET_WM_STATE_HIDDEN", False));
  return std::find(net.begin(), net.end(), hidden) != net.end();
}

bool XWindows::raise(Window w) {
  if (hasWindowManager()) clientMessage(w, "_NET_ACTIVE_WINDOW", 2, CurrentTime);
  XRaiseWindow(display_, w);
  XSync(display_, False);
  return true;
}

bool XWindows::toDesktop(Window w, long desktop) {
  if (!hasWindowManager()) return false;
  clientMessage(w, "_NET_WM_DESKTOP", desktop, 2);
  return waitUntil([&] { return !viewable(w); }, 5000);
}

void XWindows::close(Window w) {
  XDestroyWindow(display_, w);
  XSync(display_, False);
}

void XWindows::movePointer(int x, int y) {
  XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, x, y);
  XSync(display_, False);
}

void XWindows::setRootBackground(unsigned long rgb) {
  const Window root = DefaultRootWindow(display_);
  const int screen = DefaultScreen(display_);
  const int w = DisplayWidth(display_, screen);
  const int h = DisplayHeight(display_, screen);
  Pixmap pixmap = XCreatePixmap(display_, root, static_cast<unsigned>(w), static_cast<unsigned>(h),
                                static_cast<unsigned>(DefaultDepth(display_, screen)));
  GC gc = XCreateGC(display_, pixmap, 0, nullptr);
  XSetForeground(display_, gc, rgb);
  XFillRectangle(display_, pixmap, gc, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h));
  XFreeGC(display_, gc);
  XChangeProperty(display_, root, XInternAtom(display_, "_XROOTPMAP_ID", False), XA_PIXMAP, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pixmap), 1);
  XSetWindowBackgroundPixmap(display_, root, pixmap);
  XClearWindow(display_, root);
  XSync(display_, False);
}

void XWindows::setRootCursor(int hotspotX, int hotspotY) {
  const Window root = DefaultRootWindow(display_);
  // 16x16 bitmaps, one bit a pixel, least significant bit first.
  unsigned char source[32] = {};
  unsigned char mask[32] = {};
  for (int y = 0; y < 8; ++y) {
    mask[y * 2] = 0xFF;
    mask[y * 2 + 1] = 0xFF;
    source[y * 2] = 0xFF;  // columns 0-7: foreground
  }
  Pixmap src = XCreateBitmapFromData(display_, root, reinterpret_cast<char*>(source), 16, 16);
  Pixmap msk = XCreateBitmapFromData(display_, root, reinterpret_cast<char*>(mask), 16, 16);
  XColor red{};
  red.red = 0xFFFF;
  red.flags = DoRed | DoGreen | DoBlue;
  XColor blue{};
  blue.blue = 0xFFFF;
  blue.flags = DoRed | DoGreen | DoBlue;
  Cursor cursor = XCreatePixmapCursor(display_, src, msk, &red, &blue, static_cast<unsigned>(hotspotX),
                                      static_cast<unsigned>(hotspotY));
  XDefineCursor(display_, root, cursor);
  XFreePixmap(display_, src);
  XFreePixmap(display_, msk);
  XSync(display_, False);
}

std::vector<std::string> xrandrMonitorNames() {
  std::vector<std::string> names;
  FILE* p = ::popen("xrandr --listmonitors 2>/dev/null", "r");
  if (!p) return names;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    // " 0: +*HX-1 1920/508x1080/286+0+0  screen"
    std::istringstream in(line);
    std::string index;
    std::string name;
    if (!(in >> index >> name) || index.size() < 2 || index.back() != ':' ||
        !std::all_of(index.begin(), index.end() - 1, [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    while (!name.empty() && (name[0] == '+' || name[0] == '*')) name.erase(0, 1);
    names.push_back(name);
  }
  ::pclose(p);
  return names;
}

}  // namespace hxtest
