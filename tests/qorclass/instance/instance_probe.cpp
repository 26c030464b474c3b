// A client stand-in for the single-instance tests: applies the rule for its
// start link (none: a manual start) and, when no running client answered,
// serves its role's socket until its standard input closes.
//
// Standard output, one line each:
//   QUIT <description> <handed over 0|1>   a running client answered
//   LISTENING | LISTEN-FAILED              became the client of its role
//   RECEIVED <query text>                  a link was handed over
// Exit status 0, or 2 for a link the rule does not start from.
// QORLEN_PROBE_LOG names a folder for the client log.
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QSocketNotifier>
#include <cstdio>

#include "qorclass/log/QLLogger.h"
#include "qorclass/utils/QLEnum.h"
#include "qorclass/utils/QLLocalServer.h"
#include "qorclass/utils/QLSingleInstance.h"
#include "qorclass/utils/QLUrlProtocolController.h"

namespace {

void say(const QString& line) {
  std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QString logDir = qEnvironmentVariable("QORLEN_PROBE_LOG");
  if (!logDir.isEmpty()) QLLog::initLogger(logDir, "Qorlen", QDateTime::currentDateTime());

  int startupType = QLEnum::StartupManual;
  QString query;
  if (argc > 1) {
    query = QLUrlProtocolController::parseParamUrl(QLUrlProtocolController::linkFromArgument(QByteArray(argv[1])));
    if (query.isEmpty()) return 0;
    const int type = QLUrlProtocolController::parseUrlParamsData(query)->typeCode;
    if (type == QLEnum::UrlThirdAccountJoin) {
      startupType = QLEnum::StartupCalledThirdAccount;
    } else if (type == QLEnum::UrlCalledClassJoin) {
      startupType = QLEnum::StartupCalledQorclass;
    } else {
      return 2;
    }
  }

  const QLSingleInstance::Decision d = QLSingleInstance::apply(startupType, query);
  if (d.quit) {
    say(QStringLiteral("QUIT %1 %2").arg(d.description).arg(d.handedOver ? 1 : 0));
    if (!logDir.isEmpty()) QLLog::stopLogger();
    return 0;
  }

  QLUrlProtocolController controller;
  QObject::connect(&controller, &QLUrlProtocolController::urlProtocolParamReceived, &app,
                   [](const QString& q) { say(QStringLiteral("RECEIVED ") + q); }, Qt::QueuedConnection);
  QLLocalServer server;
  server.setServerName(QLUrlProtocolController::serverKeyForStartupType(startupType));
  server.setDataCallback([&controller](const QByteArray& data) { controller.processUrlProtoParamData(data); });
  QObject::connect(&server, &QLLocalServer::listenFinished, &app,
                   [](bool ok) { say(ok ? QStringLiteral("LISTENING") : QStringLiteral("LISTEN-FAILED")); },
                   Qt::QueuedConnection);
  server.start();

  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, &app, [&app, &input] {
    char buf[256];
    if (::read(STDIN_FILENO, buf, sizeof buf) <= 0) {
      input.setEnabled(false);
      app.quit();
    }
  });
  const int rc = app.exec();
  server.stop();
  if (!logDir.isEmpty()) QLLog::stopLogger();
  return rc;
}
