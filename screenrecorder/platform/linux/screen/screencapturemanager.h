#pragma once
// Lends capturers to capture sessions: one fast capturer for every screen
// session, one desktop-mode general capturer for screen sessions that use
// it, and one general capturer per captured window. The screen capturer is
// chosen by scconfig.ini "Type" (0 automatic, 1 fast, 2 general, others
// none) and by whether the server offers shared memory (tested once).
//
// Every capturer handed out is counted under the manager's lock until the
// session gives it back with Release; the last Release drops it.
#include <map>
#include <memory>
#include <mutex>

#include "screenrecorder/platform/linux/screen/screensource.h"

class ScreenCaptureManager {
 public:
  // preference 2 asks for the general capturer; anything else leaves the
  // choice to the manager. Empty on failure.
  static std::shared_ptr<ScreenCaptureBase> GetNew(int preference, ScreenSource* source);
  // Gives a capturer back (and empties the caller's pointer); the number of
  // sessions still holding it.
  static int Release(std::shared_ptr<ScreenCaptureBase>& capturer, ScreenSource* source);

  // The server offers what the fast capturer needs (asked once per process).
  static bool IsDuplicationSupported();
  // Test seams.
  static void ResetDuplicationSupportForTest();
  static int HoldersForTest(const ScreenCaptureBase* capturer);
};
