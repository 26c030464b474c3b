#pragma once
// Screens, windows, system tests and the configuration file of screen
// capture on X11.
//
// Screens are the RandR monitors (see desktopconfiguration.h). Windows are
// the top-level windows a user would pick: with an EWMH window manager its
// client list, otherwise the mapped children of the root. All text is UTF-8.
#include <string>
#include <vector>

#include "screenrecorder/platform/linux/screen/desktoprect.h"

// --- screens -----------------------------------------------------------------

// One entry per monitor; names and keys, when given, receive each monitor's
// name and output names. False only without an entry list.
bool GetScreenList(std::vector<SourceEntry>* entries, std::vector<std::string>* names = nullptr,
                   std::vector<std::string>* keys = nullptr);
bool GetPrimaryScreen(int& id, std::string& name, std::string& key);
bool GetPrimaryScreenId(int& id);
// The monitor showing most of the window (the primary one when none does).
bool GetWindowScreen(WindowHandle window, int& id, std::string& name, std::string& key);
// The screen's rectangle from the kept layout; a screen that vanished is
// replaced by the first one, rewriting id, name and key.
DesktopRect GetScreenRect(int& id, std::string& name, std::string& key);
// The name and key of the monitor with that index (false when none).
bool GetScreenDevice(int id, std::string& name, std::string& key);

// --- windows -----------------------------------------------------------------

struct CapturableWindow {
  WindowHandle window = 0;
  std::string title;
};

bool EnumerateCapturableWindows(std::vector<CapturableWindow>& windows);
bool GetWindowList(std::vector<SourceEntry>& entries);
// Appends every capturable window whose title equals the given one byte for
// byte. False for an empty title or when none matched.
bool FindWindowW(const std::string& title, std::vector<WindowHandle>& windows);

bool IsWindowExists(WindowHandle window);
bool IsTopLevelAppWindow(WindowHandle window);
bool IsWindowShown(WindowHandle window);
bool IsWindowMinimized(WindowHandle window, bool& minimized);
// Hidden by the window manager or on another desktop.
bool IsWindowCloaked(WindowHandle window);
// The title (_NET_WM_NAME, else WM_NAME); empty when unset or not UTF-8.
std::string GetWindowTitle(WindowHandle window);
// The window's area on the root; false when it cannot be read.
bool GetWindowRect(WindowHandle window, DesktopRect& rect);
// The windows (lowest first) whose images together cover the region as far
// as they can, leaving out the excluded ones, and the part they cover.
std::vector<WindowHandle> GetCoveringWindows(const DesktopRect& region, const std::vector<WindowHandle>& excluded,
                                             DesktopRect& covered);
// Keeps the windows out of (or lets them back into) screen captures.
bool SetExcludeAffinity(const std::vector<WindowHandle>& windows, bool exclude);

// --- system ------------------------------------------------------------------

// Answered as Windows 10 does, so that the newest capture paths run.
bool GetOsVersion(int& major, int& minor, int& build);
bool IsWindows10OrGreater();
bool IsWindows8OrGreater();
bool IsWindows7OrGreater();
bool IsWindows6x();
bool IsCompositionEnabled();

// --- scconfig.ini --------------------------------------------------------------

// Key of section [ScreenCapture] of "scconfig.ini" beside the program, read at
// every call; a missing file, key or a value that is not a number reads 0.
int ReadScreenCaptureConfig(const std::string& key);
int ReadCaptureType();
int ReadVideoProcessorType();
// Test seam: the folder holding scconfig.ini (empty: the program's folder).
void SetScreenCaptureConfigDir(const std::string& dir);
