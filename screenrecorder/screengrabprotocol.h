#pragma once
// The screen front objects' base: target selection, and the static services
// the client uses without a front object: the lists of screens and windows
// and one-shot pictures of a screen or a window, as an image or a file.
#include <cstdint>
#include <string>
#include <vector>

#include "screenrecorder/platform/linux/screen/desktoprect.h"
#include "zrmsdwan/utils/hx_export.h"

// A grabbed picture: top-down BGRA rows of stride bytes. Owned by the
// caller, who frees it with ScreenGrabProtocol::FreeImage.
struct HXGrabbedImage {
  int width = 0;
  int height = 0;
  int stride = 0;
  uint8_t* pixels = nullptr;
};

class HX_EXPORT ScreenGrabProtocol {
 public:
  virtual ~ScreenGrabProtocol() = default;
  virtual bool SetExcludeWindows(std::vector<WindowHandle>& windows) = 0;
  virtual bool SelectWindow(int32_t window) = 0;
  virtual bool SelectScreen(int id) = 0;

  // Append the screens (ids, Qt's names) or the capturable windows (ids,
  // titles); the lists are not cleared. False when there is none.
  static bool GetScreens(std::vector<int>& ids, std::vector<std::string>& names);
  static bool GetWindows(std::vector<int>& ids, std::vector<std::string>& names);
  // The window is still there (also while minimised or on another desktop,
  // when GetWindows leaves it out).
  static bool WindowExists(int id);
  // One picture at its natural size; null on failure.
  static HXGrabbedImage* GrabScreen(int id);
  static HXGrabbedImage* GrabWindow(int id);
  static void FreeImage(HXGrabbedImage* image);
  // One picture written as PNG (".png" in any case) or JPEG.
  static bool GrabScreen(const std::string& path, int id);
  static bool GrabWindow(const std::string& path, int id);
};
