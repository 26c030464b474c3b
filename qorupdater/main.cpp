// The updater program: started by the client with its options, it checks for
// a newer client, downloads and verifies it, installs it and restarts the
// client.
#include <QDateTime>
#include <QDir>
#include <QFont>
#include <QtGlobal>
#include <sys/stat.h>

#include "platform/log4z/log4z.h"
#include "qorbasekits/cache/QLCache.h"
#include "qorupdater/qlupdateapplication.h"

namespace {

struct EndLine {
  ~EndLine() {
    LOGFMTI("Updater end. %s", QByteArray(40, '<').constData());
    ILog4zManager::getInstance()->stop();
  }
};

}  // namespace

int main(int argc, char* argv[]) {
  // Its log and downloads are the user's alone (files 0600, folders 0700);
  // what it installs gets fixed modes of its own.
  ::umask(077);
  QLUpdateApplication app(argc, argv);
  const int count = app.arguments().size();
  if (count < 6) {
    qDebug("parameters are insufficient:%d", count);
    return 0;
  }
  QLCache::appEnv = app.appEnv();
  QLCache::appDataPath = app.dataFolder();
  if (!QDir(QLCache::appDataPath).exists()) QDir().mkpath(QLCache::appDataPath);
  const QString logDir = QLCache::appDataPath + QStringLiteral("/log");
  if (!QDir(logDir).exists()) QDir().mkpath(logDir);

  const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmss"));
  auto* log = ILog4zManager::getInstance();
  log->setLoggerPath(LOG4Z_MAIN_LOGGER_ID, logDir.toLocal8Bit().toStdString());
  log->setLoggerName(LOG4Z_MAIN_LOGGER_ID, (QStringLiteral("Updater_") + stamp).toStdString());
  log->setLoggerLevel(LOG4Z_MAIN_LOGGER_ID, LOG_LEVEL_DEBUG);
  log->start();
  {
    EndLine endLine;
    LOGFMTI("Updater start. %s", QByteArray(40, '>').constData());
    LOGFMTI("------ app initialize");
    app.setFont(QFont(QStringLiteral("Microsoft YaHei")));
    if (app.initialize()) {
      LOGFMTI("------ app exec");
      app.exec();
    } else {
      LOGFMTE("app initialize failed.");
    }
    LOGFMTI("------ app quit");
  }
  return 0;
}
