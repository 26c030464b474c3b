#include "screenrecorder/platform/linux/screen/desktopconfiguration.h"

#include <X11/extensions/Xrandr.h>

#include <memory>

#include "screenrecorder/platform/linux/screen/xconnection.h"
#include "zrmsdwan/utils/fn_log.h"

namespace {

// Qt's name for a screen whose monitor has no name: the display name without
// its screen part, a dot and the screen number.
std::string DesktopConfigDefaultName(Display* display) {
  std::string name = DisplayString(display);
  const auto dot = name.rfind('.');
  const auto colon = name.rfind(':');
  if (dot != std::string::npos && (colon == std::string::npos || dot > colon)) name.resize(dot);
  return name + "." + std::to_string(DefaultScreen(display));
}

std::string DesktopConfigAtomName(Display* display, Atom atom) {
  if (atom == None) return {};
  char* text = XGetAtomName(display, atom);
  if (!text) return {};
  std::string name = text;
  XFree(text);
  return name;
}

}  // namespace

DesktopConfiguration DesktopConfiguration::GetCurrent() {
  DesktopConfiguration config;
  auto conn = XConnection::Shared();
  if (!conn) {
    HXLOGE("no X display - display count: 0");
    return config;
  }
  std::lock_guard<std::mutex> g(conn->mutex());
  Display* display = conn->display();
  XErrorTrap trap(display);
  int eventBase = 0;
  int errorBase = 0;
  int count = 0;
  XRRMonitorInfo* monitors = nullptr;
  if (XRRQueryExtension(display, &eventBase, &errorBase)) {
    monitors = XRRGetMonitors(display, conn->root(), True, &count);
  }
  if (monitors && count > 0) {
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, conn->root());
    for (int i = 0; i < count; ++i) {
      const XRRMonitorInfo& m = monitors[i];
      DisplayInfo info;
      info.id = i;
      info.pixel_bounds = DesktopRect::MakeXYWH(m.x, m.y, m.width, m.height);
      info.dip_bounds = info.pixel_bounds;
      info.device_name = DesktopConfigAtomName(display, m.name);
      if (info.device_name.empty()) info.device_name = DesktopConfigDefaultName(display);
      for (int o = 0; resources && o < m.noutput; ++o) {
        XRROutputInfo* output = XRRGetOutputInfo(display, resources, m.outputs[o]);
        if (!output) continue;
        if (!info.device_key.empty()) info.device_key += ",";
        info.device_key.append(output->name, static_cast<size_t>(output->nameLen));
        XRRFreeOutputInfo(output);
      }
      info.is_primary = m.primary != 0;
      config.displays.push_back(info);
    }
    if (resources) XRRFreeScreenResources(resources);
  } else {
    XWindowAttributes attr{};
    if (XGetWindowAttributes(display, conn->root(), &attr)) {
      DisplayInfo info;
      info.pixel_bounds = DesktopRect::MakeXYWH(0, 0, attr.width, attr.height);
      info.dip_bounds = info.pixel_bounds;
      info.device_name = DesktopConfigDefaultName(display);
      config.displays.push_back(info);
    }
  }
  if (monitors) XRRFreeMonitors(monitors);
  bool anyPrimary = false;
  for (const auto& d : config.displays) anyPrimary = anyPrimary || d.is_primary;
  if (!anyPrimary && !config.displays.empty()) config.displays.front().is_primary = true;
  for (const auto& d : config.displays) {
    HXLOGI("index: %d, device name: %s, device key: %s, pixel bounds: %s\n", d.id, d.device_name.c_str(),
           d.device_key.c_str(), d.pixel_bounds.ToString().c_str());
    config.pixel_bounds.UnionWith(d.pixel_bounds);
    config.dip_bounds.UnionWith(d.dip_bounds);
  }
  HXLOGI("display count: %d, pixel bounds: %s", static_cast<int>(config.displays.size()),
         config.pixel_bounds.ToString().c_str());
  return config;
}
