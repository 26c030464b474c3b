#include "qorclass/log/QLLogger.h"

#include <QThread>

#include "platform/log4z/log4z.h"

QString QLLog::initLogger(const QString& dir, const QString& appName, const QDateTime& start) {
  const QString name = appName + QStringLiteral("App_") + start.toString(QStringLiteral("yyyyMMdd_hhmmss"));
  auto* log = ILog4zManager::getInstance();
  log->stop();
  log->setLoggerPath(LOG4Z_MAIN_LOGGER_ID, dir.toStdString());
  log->setLoggerName(LOG4Z_MAIN_LOGGER_ID, name.toStdString());
  log->setLoggerLevel(LOG4Z_MAIN_LOGGER_ID, LOG_LEVEL_DEBUG);
  log->start();
  return dir + "/" + name + ".log";
}

void QLLog::stopLogger() { ILog4zManager::getInstance()->stop(); }

void QLLog::msgOutput(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // Qt's warning for the image control when its provider has no picture.
  if (message.contains(QLatin1String("QML QLImage: Failed to get image from provider"))) return;
  const QByteArray text = message.toLocal8Bit();
  const char* file = context.file ? context.file : "";
  const char* function = context.function ? context.function : "";
  const unsigned line = static_cast<unsigned>(context.line);
  switch (type) {
    case QtDebugMsg:
    case QtInfoMsg:
      return;
    case QtWarningMsg:
      LOGFMTW("Qt Msg Output, Warning: %s (%s:%u, %s)", text.constData(), file, line, function);
      return;
    case QtCriticalMsg:
      LOGFMTA("Qt Msg Output, Critical: %s (%s:%u, %s)", text.constData(), file, line, function);
      return;
    case QtFatalMsg:
      LOGFMTF("Qt Msg Output, Fatal: %s (%s:%u, %s)", text.constData(), file, line, function);
      // Time for the writer before Qt ends the process (the kit also
      // writes fatal lines before returning).
      QThread::msleep(2000);
      return;
  }
}

void QmlLogger::log(const QString& text) { LOGFMTD("qml %s", text.toUtf8().constData()); }
void QmlLogger::debug(const QString& text) { LOGFMTD("qml %s", text.toUtf8().constData()); }
void QmlLogger::info(const QString& text) { LOGFMTI("qml %s", text.toUtf8().constData()); }
void QmlLogger::warn(const QString& text) { LOGFMTW("qml %s", text.toUtf8().constData()); }
void QmlLogger::error(const QString& text) { LOGFMTE("qml %s", text.toUtf8().constData()); }
