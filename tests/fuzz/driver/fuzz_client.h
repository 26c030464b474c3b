#pragma once
// What the client's fuzz targets share: one Qt application object for the
// whole run (posted events need one, and are delivered by drain()), the
// client's log kept quiet, a private scratch folder, and the envelope's
// context with no call manager behind it, so nothing a target sends leaves
// the process.
#include <QCoreApplication>
#include <QDir>
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/log4z/log4z.h"
#include "qorclass/utils/QLWebNativeProtocol.h"

namespace fuzzclient {

inline void setUpOnce() {
  static bool done = false;
  if (done) return;
  done = true;
  static int argc = 1;
  static char name[] = "fuzz";
  static char* argv[] = {name, nullptr};
  // Kept for the whole process: every target's objects live under it.
  static QCoreApplication* app = new QCoreApplication(argc, argv);
  (void)app;
  // Errors on bad input are logged; a fuzz run writes none of them out.
  ILog4zManager::getInstance()->setLoggerLevel(LOG4Z_MAIN_LOGGER_ID, LOG_LEVEL_FATAL + 1);
  ILog4zManager::getInstance()->setLoggerDisplay(LOG4Z_MAIN_LOGGER_ID, false);
}

// For the targets that pack app commands (the client's own library, not
// the updater's).
inline void setUpEnvelope() {
  static bool done = false;
  if (done) return;
  done = true;
  QLWebNativeContext ctx;
  ctx.sessionId = 77;
  ctx.lessonId = "L9";
  ctx.role = 1;
  ctx.uid = 1201;
  ctx.nickname = "Ann";
  ctx.net = "http://127.0.0.1:9";
  QLWebNativeProtocol::setContextSource([ctx](QLWebNativeContext& out) {
    out = ctx;
    return true;
  });
  QLWebNativeProtocol::setCallManagerSource([] { return std::shared_ptr<ZRMCallManagerProtocol>(); });
  QLWebNativeProtocol::setServerOffsetSource([] { return uint64_t(0); });
}

// Delivers the events the last input posted.
inline void drain() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// A folder of this process's own under the temporary folder.
inline QString scratchDir() {
  static const QString dir = [] {
    const QString d = QDir::tempPath() + QStringLiteral("/qorlen-fuzz-%1").arg(QCoreApplication::applicationPid());
    QDir().mkpath(d);
    std::atexit([] { QDir(QDir::tempPath() + QStringLiteral("/qorlen-fuzz-%1").arg(QCoreApplication::applicationPid())).removeRecursively(); });
    return d;
  }();
  return dir;
}

}  // namespace fuzzclient
