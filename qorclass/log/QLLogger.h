#pragma once
// The client's log file and the routes into it: Qt's messages (warnings and
// worse) and the QML interface's "logger" object.
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QtGlobal>

namespace QLLog {

// Starts logger 0 writing dir + "/" + appName + "App_" + yyyyMMdd_hhmmss +
// ".log"; returns that path.
QString initLogger(const QString& dir, const QString& appName, const QDateTime& start);
void stopLogger();

// The Qt message handler (install with qInstallMessageHandler).
void msgOutput(QtMsgType type, const QMessageLogContext& context, const QString& message);

}  // namespace QLLog

class QmlLogger : public QObject {
  Q_OBJECT
 public:
  explicit QmlLogger(QObject* parent = nullptr) : QObject(parent) {}
  Q_INVOKABLE void log(const QString& text);
  Q_INVOKABLE void debug(const QString& text);
  Q_INVOKABLE void info(const QString& text);
  Q_INVOKABLE void warn(const QString& text);
  Q_INVOKABLE void error(const QString& text);
};
