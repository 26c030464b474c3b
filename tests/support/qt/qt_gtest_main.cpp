// GoogleTest main of the Qt test programs: one application object for the
// whole run (a QGuiApplication for window and QML tests, else a
// QCoreApplication). Listing the tests needs no application.
#include <gmock/gmock.h>

#include "support/qt/run_end.h"

#ifdef QORLEN_TEST_GUI_APP
#include <dlfcn.h>

#include <QGuiApplication>
using TestApp = QGuiApplication;
#else
#include <QCoreApplication>
using TestApp = QCoreApplication;
#endif

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
#ifdef QORLEN_TEST_GUI_APP
  // Mesa unloads its software renderer when the display closes; the few
  // allocations it keeps until exit would then be reported as leaks of an
  // unknown module. Keeping it mapped lets the leak suppressions name it.
  dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
#endif
  TestApp app(argc, argv);
  const int rc = RUN_ALL_TESTS();
  qortest::runEnd();
  return rc;
}
