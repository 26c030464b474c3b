#include "screenrecorder/platform/linux/screen/screensource.h"

#include "screenrecorder/platform/linux/screen/screenutils.h"
#include "screenrecorder/screen/videoprocessor.h"
#include "zrmsdwan/utils/fn_log.h"

#include <cstdio>

ScreenSource::ScreenSource(const ScreenSource& other)
    : type(other.type),
      window(other.window),
      title(other.title),
      window_rect(other.window_rect),
      screen_id(other.screen_id),
      device_name(other.device_name),
      device_key(other.device_key),
      screen_rect(other.screen_rect),
      region_rect(other.region_rect),
      origin_size(other.origin_size),
      target_size(other.target_size),
      output_format(other.output_format),
      frame_rate(other.frame_rate) {}

ScreenSource& ScreenSource::operator=(const ScreenSource& other) {
  if (this == &other) return *this;
  type = other.type;
  window = other.window;
  title = other.title;
  window_rect = other.window_rect;
  screen_id = other.screen_id;
  device_name = other.device_name;
  device_key = other.device_key;
  screen_rect = other.screen_rect;
  region_rect = other.region_rect;
  origin_size = other.origin_size;
  target_size = other.target_size;
  output_format = other.output_format;
  frame_rate = other.frame_rate;
  video_processor_.reset();
  return *this;
}

void ScreenSource::Reset() {
  type = ScreenSourceType_Desktop;
  window = 0;
  title.clear();
  window_rect = DesktopRect();
  screen_id = 0;
  device_name.clear();
  device_key.clear();
  screen_rect = DesktopRect();
  region_rect = DesktopRect();
  origin_size = HXVideoSize();
}

bool ScreenSource::Initialize() {
  int id = 0;
  std::string name;
  std::string key;
  if (!GetPrimaryScreen(id, name, key)) {
    HXLOGE("GetPrimaryScreen failed - this: %p", static_cast<void*>(this));
    return false;
  }
  return InitializeFromScreen(id);
}

bool ScreenSource::InitializeFromScreen(int id) {
  std::string name;
  std::string key;
  if (id == kScreenIdPrimary && !GetPrimaryScreen(id, name, key)) {
    HXLOGE("GetPrimaryScreen failed - this: %p", static_cast<void*>(this));
    return false;
  }
  if (id != kScreenIdDesktop && !GetScreenDevice(id, name, key)) {
    HXLOGE("invalid screen - this: %p, screen id: %d", static_cast<void*>(this), id);
    return false;
  }
  Reset();
  type = ScreenSourceType_Desktop;
  screen_id = id;
  device_name = name;
  device_key = key;
  screen_rect = GetScreenRect(screen_id, device_name, device_key);
  origin_size = HXVideoSize{screen_rect.width(), screen_rect.height()};
  return true;
}

bool ScreenSource::InitializeFromWindow(WindowHandle w) {
  if (!IsWindowExists(w)) {
    HXLOGE("invalid window - this: %p, window id: %lld", static_cast<void*>(this), static_cast<long long>(w));
    return false;
  }
  Reset();
  type = ScreenSourceType_Window;
  window = w;
  title = GetWindowTitle(w);
  GetWindowRect(w, window_rect);
  GetWindowScreen(w, screen_id, device_name, device_key);
  screen_rect = GetScreenRect(screen_id, device_name, device_key);
  origin_size = HXVideoSize{window_rect.width(), window_rect.height()};
  return true;
}

bool ScreenSource::GetCaptureRect(DesktopRect& rect, bool& changed) {
  switch (type) {
    case ScreenSourceType_Window: {
      DesktopRect now;
      if (!GetWindowRect(window, now)) now = DesktopRect();
      rect = now;
      changed = now != window_rect;
      window_rect = now;
      origin_size = HXVideoSize{now.width(), now.height()};
      if (changed) {
        GetWindowScreen(window, screen_id, device_name, device_key);
        screen_rect = GetScreenRect(screen_id, device_name, device_key);
      }
      return true;
    }
    case ScreenSourceType_Desktop:
    case ScreenSourceType_Region: {
      const DesktopRect screen = GetScreenRect(screen_id, device_name, device_key);
      changed = screen != screen_rect;
      rect = screen;
      if (type == ScreenSourceType_Region && screen.ContainsRect(region_rect)) rect = region_rect;
      screen_rect = screen;
      origin_size = HXVideoSize{screen.width(), screen.height()};
      return true;
    }
  }
  return false;
}

bool ScreenSource::IsForegroundWindow() const {
  if (!window || !IsWindowExists(window)) return true;
  return IsWindowShown(window);
}

bool ScreenSource::IsWindowSource() const { return window != 0 && IsWindowExists(window); }

std::string ScreenSource::ToString() const {
  char self[32];
  std::snprintf(self, sizeof self, "%p", static_cast<const void*>(this));
  std::string s = std::string("this: ") + self;
  switch (type) {
    case ScreenSourceType_Desktop:
      s += ", type: desktop, screen id: " + std::to_string(screen_id) + ", rect: " + screen_rect.ToString();
      break;
    case ScreenSourceType_Window:
      s += ", type: window, windows id: " + std::to_string(window) + ", window title: " + title +
           ", rect: " + window_rect.ToString();
      break;
    case ScreenSourceType_Region:
      s += ", type: region, rect: " + region_rect.ToString();
      break;
  }
  auto size = [](const HXVideoSize& v) {
    return "(width: " + std::to_string(v.width) + ", height: " + std::to_string(v.height) + ")";
  };
  s += ", origin size: " + size(origin_size) + ", target size: " + size(target_size) +
       ", fps: " + std::to_string(frame_rate);
  return s;
}
