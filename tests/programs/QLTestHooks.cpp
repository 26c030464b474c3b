// The environment the test variants of the client and the updater, and the
// test programs that run their code in process, take their test values
// from. Linked only into those (the qorlen_test_hooks objects); a program
// users run has none of these names.
#include <signal.h>

#include <QString>
#include <QtGlobal>

#include "qorclass/utils/QLTestSeams.h"

namespace {

const bool g_installed = [] {
  QLTestSeams& seams = QLTestSeams::instance();
  seams.deployFile = [] { return qEnvironmentVariable("QORLEN_DEPLOY_FILE"); };
  seams.caBundle = [] { return qEnvironmentVariable("QORLEN_CA_BUNDLE"); };
  seams.updaterAppDir = [] { return qEnvironmentVariable("QORLEN_UPDATER_APP_DIR"); };
  seams.monitorPeriodS = [] {
    bool ok = false;
    const int s = qEnvironmentVariableIntValue("QORLEN_TEST_MONITOR_PERIOD_S", &ok);
    return ok && s > 0 ? s : 0;
  };
  // The updater ends as if killed (SIGKILL) at the named install point.
  seams.updaterInstallPoint = [](const QString& point) {
    if (point == qEnvironmentVariable("QORLEN_TEST_UPDATER_KILL_AT")) ::raise(SIGKILL);
  };
  return true;
}();

}  // namespace
