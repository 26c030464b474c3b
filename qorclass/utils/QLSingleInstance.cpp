#include "qorclass/utils/QLSingleInstance.h"

#include <QLocalSocket>

#include "platform/log4z/log4z.h"
#include "qorclass/utils/QLEnum.h"
#include "qorclass/utils/QLUrlProtocolController.h"

namespace QLSingleInstance {

namespace {

void explainQuit(const QString& description) {
  LOGFMTI("##################### Description Start #####################");
  LOGFMTI("Please ignore this log file because of a %s Server is detected.", description.toUtf8().constData());
  LOGFMTI("##################### Description End #####################");
}

}  // namespace

bool tryConnectLocalServer(QLocalSocket& socket, const QString& serverKey, int waitMs) {
  const QString path = QLUrlProtocolController::socketPath(serverKey);
  if (path.isEmpty()) return false;
  socket.connectToServer(path);
  if (socket.waitForConnected(waitMs)) return true;
  socket.abort();
  return false;
}

Decision apply(int startupType, const QString& query, int waitMs) {
  Decision d;
  QLocalSocket socket;
  const QString manual = QLUrlProtocolController::getManualQorclassServerKey();
  const QString called = QLUrlProtocolController::getCalledQorclassServerKey();
  const QString third = QLUrlProtocolController::getCalledThirdAccountServerKey();

  if (startupType == QLEnum::StartupCalledQorclass) {
    LOGFMTI("current startup type is StartupCalledQorclass.");
    const struct {
      const QString& key;
      const char* line;
      const char* description;
    } probes[] = {{manual, "transferParamAndSendUrl to ManualQorclassServer:", "ManualQorclass"},
                  {called, "transferParamAndSendUrl to CalledQorclassServer:", "CalledQorclass"}};
    for (const auto& p : probes) {
      if (!tryConnectLocalServer(socket, p.key, waitMs)) continue;
      LOGFMTD("%s%s", p.line, QLUrlProtocolController::maskedQuery(query).toUtf8().constData());
      QLUrlProtocolController sender;
      d.handedOver = sender.transferParamAndSendUrl(socket, query, p.key);
      d.quit = true;
      d.description = QString::fromLatin1(p.description);
      break;
    }
  } else if (startupType == QLEnum::StartupCalledThirdAccount) {
    LOGFMTI("current startup type is StartupCalledThirdAccount.");
    if (tryConnectLocalServer(socket, third, waitMs)) {
      d.quit = true;
      d.description = QStringLiteral("CalledThirdAccount");
    }
  } else {
    LOGFMTI("current startup type is StartupManual.");
    if (tryConnectLocalServer(socket, manual, waitMs) || tryConnectLocalServer(socket, called, waitMs)) {
      d.quit = true;
      d.description = QStringLiteral("ManualQorclass/CalledQorclass");
    }
  }
  if (socket.state() != QLocalSocket::UnconnectedState) socket.abort();
  if (d.quit) explainQuit(d.description);
  return d;
}

}  // namespace QLSingleInstance
