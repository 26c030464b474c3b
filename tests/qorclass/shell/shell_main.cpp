// Test main of the application-object tests: each case builds its own
// QLApplication (the program's application class), so none is made here.
// Settings and data folders go to a fresh temporary home.
#include <dlfcn.h>
#include <gmock/gmock.h>

#include <cstdlib>

#include "support/qt/run_end.h"
#include "support/test_paths.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  // Mesa's software renderer stays mapped, so the leak suppressions can
  // name what it keeps until exit.
  dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
  // The web engine of the tool windows: tests run as root on a software
  // display.
  if (getenv("QTWEBENGINE_CHROMIUM_FLAGS") == nullptr) setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu", 1);
  const std::string home = hxtest::makeTempDir("shell-home");
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
  const int rc = RUN_ALL_TESTS();
  qortest::runEnd();
  return rc;
}
