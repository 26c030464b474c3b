#pragma once
// The display layout at one moment: the RandR monitors of the X screen.
//
// A display's id is its index in the server's monitor list, its name the
// monitor's name as Qt's xcb platform names the QScreen (the monitor atom's
// name, or "<display>.<screen>" when it has none) and its key the names of
// the outputs the monitor shows, joined by ",".
#include <string>
#include <vector>

#include "screenrecorder/platform/linux/screen/desktoprect.h"

struct DisplayInfo {
  int id = 0;
  DesktopRect dip_bounds;
  DesktopRect pixel_bounds;
  float dip_scale = 1.0f;
  std::string device_name;
  std::string device_key;
  bool is_primary = false;
};

struct DesktopConfiguration {
  DesktopRect dip_bounds;
  DesktopRect pixel_bounds;
  float dip_to_pixel_scale = 1.0f;
  std::vector<DisplayInfo> displays;

  // Reads the layout from the X server ($DISPLAY). Without a server the
  // result is empty; without RandR monitors one display covers the root.
  // When no monitor is marked primary the first one is.
  static DesktopConfiguration GetCurrent();
};
