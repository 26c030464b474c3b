// Main of the EGL interop tests: Qt's X connection uses EGL, as the client
// does without its desktop-GL marker.
#include <gmock/gmock.h>

#include <QGuiApplication>
#include <dlfcn.h>

int main(int argc, char** argv) {
  ::testing::InitGoogleMock(&argc, argv);
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
  qputenv("QT_XCB_GL_INTEGRATION", "xcb_egl");
  // Kept mapped so the leak suppressions can name Mesa's allocations.
  dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
  QGuiApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
