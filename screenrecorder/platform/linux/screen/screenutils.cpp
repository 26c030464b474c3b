#include "screenrecorder/platform/linux/screen/screenutils.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "screenrecorder/platform/linux/screen/desktopconfiguration.h"
#include "screenrecorder/platform/linux/screen/xconnection.h"
#include "screenrecorder/screen/desktopconfigurationmonitor.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/fn_log.h"

namespace {

constexpr size_t kScreenUtilsMaxTitle = 499;  // characters kept of a title

// --- text ---

bool ScreenUtilsIsUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

// The first max characters of valid UTF-8 text.
std::string ScreenUtilsTruncateUtf8(const std::string& s, size_t max) {
  size_t chars = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (chars == max) return s.substr(0, i);
      ++chars;
    }
  }
  return s;
}

std::string ScreenUtilsLatin1ToUtf8(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// --- windows (under the connection's lock) ---

bool ScreenUtilsExists(Display* d, Window w, XWindowAttributes* attr = nullptr) {
  if (!w) return false;
  XWindowAttributes a{};
  XErrorTrap trap(d);
  const Status ok = XGetWindowAttributes(d, w, &a);
  if (trap.Sync() != 0 || !ok) return false;
  if (attr) *attr = a;
  return true;
}

std::vector<Atom> ScreenUtilsAtoms(XConnection& c, Window w, const char* property) {
  std::vector<unsigned long> values;
  XGetWindowPropertyLongs(c.display(), w, c.atom(property), XA_ATOM, values);
  return {values.begin(), values.end()};
}

bool ScreenUtilsHasAtom(XConnection& c, Window w, const char* property, const char* value) {
  const auto atoms = ScreenUtilsAtoms(c, w, property);
  return std::find(atoms.begin(), atoms.end(), c.atom(value)) != atoms.end();
}

// The window manager's check window, when an EWMH window manager runs.
bool ScreenUtilsHasWindowManager(XConnection& c) {
  std::vector<unsigned long> check;
  if (!XGetWindowPropertyLongs(c.display(), c.root(), c.atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW, check) ||
      check.empty() || !check[0]) {
    return false;
  }
  std::vector<unsigned long> self;
  XErrorTrap trap(c.display());
  const bool ok = XGetWindowPropertyLongs(c.display(), check[0], c.atom("_NET_SUPPORTING_WM_CHECK"), XA_WINDOW,
                                          self) &&
                  !self.empty() && self[0] == check[0];
  return trap.Sync() == 0 && ok;
}

// Top-level windows, topmost first.
bool ScreenUtilsTopLevel(XConnection& c, std::vector<Window>& out) {
  out.clear();
  if (ScreenUtilsHasWindowManager(c)) {
    std::vector<unsigned long> list;
    if (XGetWindowPropertyLongs(c.display(), c.root(), c.atom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW, list) ||
        XGetWindowPropertyLongs(c.display(), c.root(), c.atom("_NET_CLIENT_LIST"), XA_WINDOW, list)) {
      out.assign(list.rbegin(), list.rend());
      return true;
    }
  }
  Window rootRet = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(c.display(), c.root(), &rootRet, &parent, &children, &count)) return false;
  for (unsigned int i = count; i > 0; --i) out.push_back(children[i - 1]);
  if (children) XFree(children);
  return true;
}

bool ScreenUtilsOwned(XConnection& c, Window w) {
  Window owner = 0;
  XErrorTrap trap(c.display());
  const Status ok = XGetTransientForHint(c.display(), w, &owner);
  return trap.Sync() == 0 && ok && owner != 0;
}

std::string ScreenUtilsClassName(XConnection& c, Window w) {
  XClassHint hint{};
  XErrorTrap trap(c.display());
  std::string name;
  if (XGetClassHint(c.display(), w, &hint)) {
    if (hint.res_class) name = hint.res_class;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  trap.Sync();
  return name;
}

std::string ScreenUtilsTitle(XConnection& c, Window w) {
  std::vector<unsigned char> bytes;
  int format = 0;
  Atom type = None;
  unsigned long items = 0;
  std::string title;
  XErrorTrap trap(c.display());
  if (XGetWindowPropertyBytes(c.display(), w, c.atom("_NET_WM_NAME"), c.atom("UTF8_STRING"), bytes, format, type,
                              items) &&
      format == 8 && !bytes.empty()) {
    title.assign(bytes.begin(), bytes.end());
  } else if (XGetWindowPropertyBytes(c.display(), w, XA_WM_NAME, AnyPropertyType, bytes, format, type, items) &&
             format == 8) {
    title.assign(bytes.begin(), bytes.end());
    if (type == XA_STRING) {
      title = ScreenUtilsLatin1ToUtf8(title);
    } else if (type != c.atom("UTF8_STRING")) {
      // Compound text: Xlib converts it.
      XTextProperty prop{};
      prop.value = bytes.data();
      prop.encoding = type;
      prop.format = 8;
      prop.nitems = bytes.size();
      char** list = nullptr;
      int count = 0;
      title.clear();
      if (Xutf8TextPropertyToTextList(c.display(), &prop, &list, &count) == Success && list) {
        if (count > 0 && list[0]) title = list[0];
        XFreeStringList(list);
      }
    }
  }
  if (trap.Sync() != 0) return {};
  // Text cut at the first zero, as a C string title would be.
  const auto zero = title.find('\0');
  if (zero != std::string::npos) title.resize(zero);
  if (!ScreenUtilsIsUtf8(title)) return {};
  return ScreenUtilsTruncateUtf8(title, kScreenUtilsMaxTitle);
}

bool ScreenUtilsCloaked(XConnection& c, Window w) {
  if (ScreenUtilsHasAtom(c, w, "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN")) return true;
  std::vector<unsigned long> desktop;
  std::vector<unsigned long> current;
  if (XGetWindowPropertyLongs(c.display(), w, c.atom("_NET_WM_DESKTOP"), XA_CARDINAL, desktop) &&
      !desktop.empty() &&
      XGetWindowPropertyLongs(c.display(), c.root(), c.atom("_NET_CURRENT_DESKTOP"), XA_CARDINAL, current) &&
      !current.empty()) {
    const unsigned long all = 0xFFFFFFFFul;
    return (desktop[0] & all) != all && desktop[0] != current[0];
  }
  return false;
}

bool ScreenUtilsMinimized(XConnection& c, Window w) {
  std::vector<unsigned long> state;
  const Atom wmState = c.atom("WM_STATE");
  if (XGetWindowPropertyLongs(c.display(), w, wmState, wmState, state) && !state.empty() &&
      state[0] == IconicState) {
    return true;
  }
  return ScreenUtilsHasAtom(c, w, "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN");
}

bool ScreenUtilsRect(XConnection& c, Window w, DesktopRect& rect) {
  XWindowAttributes attr{};
  if (!ScreenUtilsExists(c.display(), w, &attr)) return false;
  int x = 0;
  int y = 0;
  Window child = 0;
  XErrorTrap trap(c.display());
  const Bool ok = XTranslateCoordinates(c.display(), w, c.root(), 0, 0, &x, &y, &child);
  if (trap.Sync() != 0 || !ok) return false;
  rect = DesktopRect::MakeXYWH(x, y, attr.width, attr.height);
  return true;
}

// Runs f(connection) under the shared connection's lock; false without a server.
template <typename F>
bool ScreenUtilsWithX(F&& f) {
  auto conn = XConnection::Shared();
  if (!conn) return false;
  std::lock_guard<std::mutex> g(conn->mutex());
  return f(*conn);
}

std::mutex gScreenUtilsConfigLock;
std::string gScreenUtilsConfigDir;  // gScreenUtilsConfigLock

std::string ScreenUtilsProgramDir() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n <= 0) return {};
  std::string p(path, static_cast<size_t>(n));
  const auto slash = p.rfind('/');
  return slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
}

std::string ScreenUtilsTrim(const std::string& s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

bool ScreenUtilsEqualNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Leading integer of the text as the C runtime reads it; 0 when there is none.
int ScreenUtilsToInt(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  long long v = 0;
  for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
    v = v * 10 + (s[i] - '0');
    if (v > 0x7FFFFFFFLL) v = 0x80000000LL;
  }
  if (negative) v = -v;
  return static_cast<int>(std::clamp<long long>(v, -0x80000000LL, 0x7FFFFFFFLL));
}

}  // namespace

// ---------------------------------------------------------------------------
// Screens
// ---------------------------------------------------------------------------

bool GetScreenList(std::vector<SourceEntry>* entries, std::vector<std::string>* names,
                   std::vector<std::string>* keys) {
  if (names) names->clear();
  if (keys) keys->clear();
  if (!entries) return false;
  entries->clear();
  const DesktopConfiguration config = DesktopConfiguration::GetCurrent();
  for (const auto& d : config.displays) {
    entries->push_back(SourceEntry{d.id, d.device_name});
    if (names) names->push_back(d.device_name);
    if (keys) keys->push_back(d.device_key);
  }
  return true;
}

bool GetPrimaryScreen(int& id, std::string& name, std::string& key) {
  const DesktopConfiguration config = DesktopConfiguration::GetCurrent();
  for (const auto& d : config.displays) {
    if (d.is_primary) {
      id = d.id;
      name = d.device_name;
      key = d.device_key;
      return true;
    }
  }
  return false;
}

bool GetPrimaryScreenId(int& id) {
  std::string name;
  std::string key;
  return GetPrimaryScreen(id, name, key);
}

bool GetScreenDevice(int id, std::string& name, std::string& key) {
  const DesktopConfiguration config = DesktopConfiguration::GetCurrent();
  for (const auto& d : config.displays) {
    if (d.id == id) {
      name = d.device_name;
      key = d.device_key;
      return true;
    }
  }
  return false;
}

bool GetWindowScreen(WindowHandle window, int& id, std::string& name, std::string& key) {
  DesktopRect rect;
  if (!ScreenUtilsWithX([&](XConnection& c) { return ScreenUtilsRect(c, window, rect); })) return false;
  const DesktopConfiguration config = DesktopConfigurationMonitor::Instance().GetCurrent();
  const DisplayInfo* best = nullptr;
  int64_t bestArea = 0;
  for (const auto& d : config.displays) {
    DesktopRect common = rect;
    common.IntersectWith(d.pixel_bounds);
    const int64_t area = static_cast<int64_t>(common.width()) * common.height();
    if (area > bestArea) {
      bestArea = area;
      best = &d;
    }
  }
  if (!best) {
    for (const auto& d : config.displays) {
      if (d.is_primary) best = &d;
    }
  }
  if (!best) return false;
  id = best->id;
  name = best->device_name;
  key = best->device_key;
  return true;
}

DesktopRect GetScreenRect(int& id, std::string& name, std::string& key) {
  if (id == kScreenIdDesktop) {
    DesktopRect rect;
    ScreenUtilsWithX([&](XConnection& c) {
      XWindowAttributes attr{};
      if (!XGetWindowAttributes(c.display(), c.root(), &attr)) return false;
      rect = DesktopRect::MakeXYWH(0, 0, attr.width, attr.height);
      return true;
    });
    return rect;
  }
  const DesktopConfiguration config = DesktopConfigurationMonitor::Instance().GetCurrent();
  for (const auto& d : config.displays) {
    if (d.id == id && d.device_name == name && d.device_key == key) return d.pixel_bounds;
  }
  if (!config.displays.empty()) {
    const DisplayInfo& first = config.displays.front();
    HXLOGW("change screen id from %d to %d, bounds: %s", id, first.id, first.pixel_bounds.ToString().c_str());
    id = first.id;
    name = first.device_name;
    key = first.device_key;
    return first.pixel_bounds;
  }
  HXLOGE("cannot find screen: %d", id);
  return {};
}

// ---------------------------------------------------------------------------
// Windows
// ---------------------------------------------------------------------------

bool EnumerateCapturableWindows(std::vector<CapturableWindow>& windows) {
  const int64_t start = ZRMClock::steadyMs();
  windows.clear();
  const bool result = ScreenUtilsWithX([&](XConnection& c) {
    std::vector<Window> top;
    if (!ScreenUtilsTopLevel(c, top)) return false;
    for (Window w : top) {
      XWindowAttributes attr{};
      // A window closed after listing is skipped (its BadWindow is trapped).
      if (!ScreenUtilsExists(c.display(), w, &attr) || attr.map_state != IsViewable) continue;
      XErrorTrap trap(c.display());
      if (ScreenUtilsCloaked(c, w) || ScreenUtilsOwned(c, w)) continue;
      // Desktop and dock windows play the parts of "Progman" and "Button".
      if (ScreenUtilsHasAtom(c, w, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DESKTOP") ||
          ScreenUtilsHasAtom(c, w, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DOCK")) {
        continue;
      }
      const std::string className = ScreenUtilsClassName(c, w);
      const std::string title = ScreenUtilsTitle(c, w);
      if (trap.Sync() != 0 || title.empty()) continue;
      HXLOGI("window: %lx, class name: %s, title: %s\n", static_cast<unsigned long>(w), className.c_str(),
             title.c_str());
      windows.push_back(CapturableWindow{w, title});
    }
    return true;
  });
  HXLOGI("EnumWindows - result: %d, duration: %d\n", result ? 1 : 0,
         static_cast<int>(ZRMClock::steadyMs() - start));
  return result;
}

bool GetWindowList(std::vector<SourceEntry>& entries) {
  entries.clear();
  std::vector<CapturableWindow> windows;
  if (!EnumerateCapturableWindows(windows)) return false;
  for (const auto& w : windows) entries.push_back(SourceEntry{static_cast<int>(w.window), w.title});
  return true;
}

bool FindWindowW(const std::string& title, std::vector<WindowHandle>& found) {
  if (title.empty()) return false;
  std::vector<CapturableWindow> windows;
  if (!EnumerateCapturableWindows(windows)) {
    HXLOGE("EnumerateCapturableWindows failed\n");
    return false;
  }
  bool any = false;
  for (const auto& w : windows) {
    if (w.title != title) continue;
    DesktopRect rect;
    GetWindowRect(w.window, rect);
    HXLOGI("window: %lx, window rect: %s", static_cast<unsigned long>(w.window), rect.ToString().c_str());
    found.push_back(w.window);
    any = true;
  }
  return any;
}

bool IsWindowExists(WindowHandle window) {
  return ScreenUtilsWithX([&](XConnection& c) { return ScreenUtilsExists(c.display(), window); });
}

bool IsTopLevelAppWindow(WindowHandle window) {
  return ScreenUtilsWithX(
      [&](XConnection& c) { return ScreenUtilsExists(c.display(), window) && !ScreenUtilsOwned(c, window); });
}

bool IsWindowShown(WindowHandle window) {
  return ScreenUtilsWithX([&](XConnection& c) {
    XWindowAttributes attr{};
    if (!ScreenUtilsExists(c.display(), window, &attr) || attr.map_state != IsViewable) return false;
    XErrorTrap trap(c.display());
    const bool minimized = ScreenUtilsMinimized(c, window);
    return trap.Sync() == 0 && !minimized;
  });
}

bool IsWindowMinimized(WindowHandle window, bool& minimized) {
  return ScreenUtilsWithX([&](XConnection& c) {
    if (!ScreenUtilsExists(c.display(), window)) return false;
    XErrorTrap trap(c.display());
    const bool m = ScreenUtilsMinimized(c, window);
    if (trap.Sync() != 0) return false;
    minimized = m;
    return true;
  });
}

bool IsWindowCloaked(WindowHandle window) {
  return ScreenUtilsWithX([&](XConnection& c) {
    if (!ScreenUtilsExists(c.display(), window)) return false;
    XErrorTrap trap(c.display());
    const bool cloaked = ScreenUtilsCloaked(c, window);
    return trap.Sync() == 0 && cloaked;
  });
}

std::string GetWindowTitle(WindowHandle window) {
  std::string title;
  ScreenUtilsWithX([&](XConnection& c) {
    title = ScreenUtilsTitle(c, window);
    return true;
  });
  return title;
}

bool GetWindowRect(WindowHandle window, DesktopRect& rect) {
  return ScreenUtilsWithX([&](XConnection& c) { return ScreenUtilsRect(c, window, rect); });
}

std::vector<WindowHandle> GetCoveringWindows(const DesktopRect& region, const std::vector<WindowHandle>& excluded,
                                             DesktopRect& covered) {
  covered = DesktopRect();
  std::vector<WindowHandle> list;
  if (region.IsEmpty()) return list;
  ScreenUtilsWithX([&](XConnection& c) {
    std::vector<Window> top;
    if (!ScreenUtilsTopLevel(c, top)) return false;
    for (Window w : top) {
      if (std::find(excluded.begin(), excluded.end(), w) != excluded.end()) continue;
      XWindowAttributes attr{};
      if (!ScreenUtilsExists(c.display(), w, &attr) || attr.map_state != IsViewable) continue;
      XErrorTrap trap(c.display());
      if (ScreenUtilsMinimized(c, w) || ScreenUtilsOwned(c, w) || ScreenUtilsCloaked(c, w) ||
          ScreenUtilsHasAtom(c, w, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DESKTOP") ||
          ScreenUtilsHasAtom(c, w, "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DOCK")) {
        continue;
      }
      DesktopRect rect;
      if (trap.Sync() != 0 || !ScreenUtilsRect(c, w, rect)) continue;
      DesktopRect part = rect;
      part.IntersectWith(region);
      if (rect.IsEmpty() || part.IsEmpty() || covered.ContainsRect(rect)) continue;
      list.push_back(w);
      covered.UnionWith(part);
      if (covered.ContainsRect(region)) break;
    }
    return true;
  });
  std::reverse(list.begin(), list.end());
  if (list.empty()) covered = DesktopRect();
  return list;
}

bool SetExcludeAffinity(const std::vector<WindowHandle>& windows, bool exclude) {
  if (windows.empty()) return false;
  std::vector<WindowHandle> existing;
  for (WindowHandle w : windows) {
    if (IsWindowExists(w)) existing.push_back(w);
  }
  SetWindowsExcludedFromCapture(existing, exclude);
  return true;
}

// ---------------------------------------------------------------------------
// System
// ---------------------------------------------------------------------------

bool GetOsVersion(int& major, int& minor, int& build) {
  major = 10;
  minor = 0;
  build = 19045;
  return true;
}

bool IsWindows10OrGreater() {
  int major = 0, minor = 0, build = 0;
  return GetOsVersion(major, minor, build) && major >= 10;
}

bool IsWindows8OrGreater() {
  int major = 0, minor = 0, build = 0;
  return GetOsVersion(major, minor, build) && (major > 6 || (major == 6 && minor >= 2));
}

bool IsWindows7OrGreater() {
  int major = 0, minor = 0, build = 0;
  return GetOsVersion(major, minor, build) && (major > 6 || (major == 6 && minor >= 1));
}

bool IsWindows6x() {
  int major = 0, minor = 0, build = 0;
  return GetOsVersion(major, minor, build) && major == 6;
}

bool IsCompositionEnabled() {
  // Asked only on 6.x systems; there is no such system here.
  return false;
}

// ---------------------------------------------------------------------------
// scconfig.ini
// ---------------------------------------------------------------------------

void SetScreenCaptureConfigDir(const std::string& dir) {
  std::lock_guard<std::mutex> g(gScreenUtilsConfigLock);
  gScreenUtilsConfigDir = dir;
  if (!gScreenUtilsConfigDir.empty() && gScreenUtilsConfigDir.back() != '/') gScreenUtilsConfigDir += '/';
}

int ReadScreenCaptureConfig(const std::string& key) {
  std::string dir;
  {
    std::lock_guard<std::mutex> g(gScreenUtilsConfigLock);
    dir = gScreenUtilsConfigDir;
  }
  if (dir.empty()) dir = ScreenUtilsProgramDir();
  std::ifstream in(dir + "scconfig.ini", std::ios::binary);
  if (!in) return 0;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFF &&
      static_cast<unsigned char>(text[1]) == 0xFE) {
    // UTF-16 (little endian): the keys and numbers are ASCII.
    std::string narrow;
    for (size_t i = 2; i + 1 < text.size(); i += 2) narrow += text[i + 1] == 0 ? text[i] : '?';
    text = narrow;
  } else if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    text.erase(0, 3);
  }
  std::istringstream lines(text);
  std::string line;
  bool inSection = false;
  while (std::getline(lines, line)) {
    line = ScreenUtilsTrim(line);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      const auto close = line.find(']');
      inSection = close != std::string::npos &&
                  ScreenUtilsEqualNoCase(ScreenUtilsTrim(line.substr(1, close - 1)), "ScreenCapture");
      continue;
    }
    const auto eq = line.find('=');
    if (!inSection || eq == std::string::npos) continue;
    if (!ScreenUtilsEqualNoCase(ScreenUtilsTrim(line.substr(0, eq)), key)) continue;
    std::string value = ScreenUtilsTrim(line.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return ScreenUtilsToInt(value);
  }
  return 0;
}

int ReadCaptureType() { return ReadScreenCaptureConfig("Type"); }

int ReadVideoProcessorType() { return ReadScreenCaptureConfig("VideoProcessor"); }
