#include "screenrecorder/platform/linux/screen/xconnection.h"

#include <X11/Xatom.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "zrmsdwan/utils/fn_log.h"

namespace {

// Connections opened by the library: their errors are ours to handle.
std::mutex gXConnLock;
// Never destroyed, for the same reason as the shared connection: the error
// handler may run on a capture thread while the exit handlers run.
std::set<Display*>& gXConnDisplays = *new std::set<Display*>();  // gXConnLock
XErrorHandler gXConnPreviousHandler = nullptr;  // gXConnLock
thread_local XErrorTrap* tXConnTrap = nullptr;

std::mutex gXConnExcludedLock;
std::set<WindowHandle> gXConnExcluded;  // gXConnExcludedLock

}  // namespace

int HXXErrorHandler(Display* display, XErrorEvent* event) {
  bool ours = false;
  XErrorHandler previous = nullptr;
  {
    std::lock_guard<std::mutex> g(gXConnLock);
    ours = gXConnDisplays.count(display) > 0;
    previous = gXConnPreviousHandler;
  }
  if (!ours) {
    // Someone else's connection in this process: keep its own handling.
    return previous ? previous(display, event) : 0;
  }
  for (XErrorTrap* t = tXConnTrap; t; t = t->previous_) {
    if (t->display_ == display) {
      if (t->error_ == 0) {
        t->error_ = event->error_code;
        t->request_ = event->request_code;
      }
      return 0;
    }
  }
  HXLOGE("x error - code: %d, request: %d.%d, resource: %lx", event->error_code, event->request_code,
         event->minor_code, event->resourceid);
  return 0;
}

XConnection::XConnection(const char* name) {
  const char* env = name ? name : std::getenv("DISPLAY");
  name_ = env ? env : "";
  {
    std::lock_guard<std::mutex> g(gXConnLock);
    static bool installed = false;
    if (!installed) {
      installed = true;
      XErrorHandler old = XSetErrorHandler(HXXErrorHandler);
      if (old != HXXErrorHandler) gXConnPreviousHandler = old;
    }
  }
  display_ = XOpenDisplay(name);
  if (!display_) {
    HXLOGE("XOpenDisplay failed - display: %s", name_.c_str());
    return;
  }
  std::lock_guard<std::mutex> g(gXConnLock);
  gXConnDisplays.insert(display_);
}

XConnection::~XConnection() {
  if (!display_) return;
  {
    std::lock_guard<std::mutex> g(gXConnLock);
    gXConnDisplays.erase(display_);
  }
  XCloseDisplay(display_);
}

Atom XConnection::atom(const char* name) {
  auto it = atoms_.find(name);
  if (it != atoms_.end()) return it->second;
  const Atom a = display_ ? XInternAtom(display_, name, False) : None;
  atoms_[name] = a;
  return a;
}

std::shared_ptr<XConnection> XConnection::Shared() {
  static std::mutex lock;
  // Never destroyed: capture threads that outlive main (a share running
  // when the program ends) still use the connection while the exit
  // handlers run; the system closes it with the process.
  static auto* sharedHolder = new std::shared_ptr<XConnection>();
  std::shared_ptr<XConnection>& shared = *sharedHolder;
  const char* env = std::getenv("DISPLAY");
  const std::string wanted = env ? env : "";
  std::lock_guard<std::mutex> g(lock);
  if (!shared || !shared->display() || shared->name() != wanted) {
    auto conn = std::make_shared<XConnection>();
    if (!conn->display()) return nullptr;
    shared = conn;
  }
  return shared;
}

XErrorTrap::XErrorTrap(Display* display) : display_(display), previous_(tXConnTrap) { tXConnTrap = this; }

XErrorTrap::~XErrorTrap() {
  if (display_) XSync(display_, False);
  tXConnTrap = previous_;
}

int XErrorTrap::Sync() {
  if (display_) XSync(display_, False);
  return error_;
}

bool XGetWindowPropertyBytes(Display* display, Window window, Atom property, Atom type,
                             std::vector<unsigned char>& bytes, int& format, Atom& actualType,
                             unsigned long& items) {
  bytes.clear();
  items = 0;
  format = 0;
  actualType = None;
  if (!display || !window || property == None) return false;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // Properties read here are small (titles, lists of windows): 1 MB at most.
  if (XGetWindowProperty(display, window, property, 0, 1L << 18, False, type, &actualType, &format, &items,
                         &after, &data) != Success) {
    return false;
  }
  if (actualType == None || (type != AnyPropertyType && actualType != type)) {
    if (data) XFree(data);
    return false;
  }
  const size_t unit = format == 8 ? 1 : format == 16 ? sizeof(short) : sizeof(long);
  if (data) {
    bytes.assign(data, data + items * unit);
    XFree(data);
  }
  return true;
}

bool XGetWindowPropertyLongs(Display* display, Window window, Atom property, Atom type,
                             std::vector<unsigned long>& values) {
  std::vector<unsigned char> bytes;
  int format = 0;
  Atom actual = None;
  unsigned long items = 0;
  values.clear();
  if (!XGetWindowPropertyBytes(display, window, property, type, bytes, format, actual, items) || format != 32) {
    return false;
  }
  values.resize(items);
  for (unsigned long i = 0; i < items; ++i) {
    long v = 0;
    std::copy_n(bytes.data() + i * sizeof(long), sizeof(long), reinterpret_cast<unsigned char*>(&v));
    values[i] = static_cast<unsigned long>(v);
  }
  return true;
}

void SetWindowsExcludedFromCapture(const std::vector<WindowHandle>& windows, bool exclude) {
  std::lock_guard<std::mutex> g(gXConnExcludedLock);
  for (WindowHandle w : windows) {
    if (exclude) {
      gXConnExcluded.insert(w);
    } else {
      gXConnExcluded.erase(w);
    }
  }
}

std::vector<WindowHandle> WindowsExcludedFromCapture() {
  std::lock_guard<std::mutex> g(gXConnExcludedLock);
  return {gXConnExcluded.begin(), gXConnExcluded.end()};
}
