// GoogleTest main of the Qt test programs: one application object for the
// whole run (a QGuiApplication for window and QML tests, else a
// QCoreApplication). Listing the tests needs no application.
#include <gmock/gmock.h>

#include <QString>

#include "support/qt/run_end.h"

#ifdef QORLEN_TEST_GUI_APP
#include <dlfcn.h>

#include <QGuiApplication>
using TestApp = QGuiApplication;
#else
#include <QCoreApplication>
using TestApp = QCoreApplication;
#endif

namespace {

QtMessageHandler g_previousHandler = nullptr;

// Qt's warnings of an object used from a thread it does not live in. Each
// is a fault of the code under test, and a late one: a timer left
// registered this way fires at freed memory later, in whatever test runs
// then. The test that causes the warning fails instead.
void failOnThreadMisuse(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  static const char* const kMisuse[] = {
      "Timers cannot be stopped from another thread",
      "Timers cannot be started from another thread",
      "Cannot send events to objects owned by a different thread",
      "Cannot create children for a parent that is in a different thread",
      "Socket notifiers cannot be enabled or disabled from another thread",
  };
  for (const char* m : kMisuse) {
    if (message.contains(QLatin1String(m))) {
      ADD_FAILURE() << "Qt: " << message.toStdString();
      break;
    }
  }
  g_previousHandler(type, context, message);
}

}  // namespace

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
  g_previousHandler = qInstallMessageHandler(failOnThreadMisuse);
  const int rc = RUN_ALL_TESTS();
  qortest::runEnd();
  return rc;
}
