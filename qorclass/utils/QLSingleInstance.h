#pragma once
// One client per role: a manual and a called-class client share a role, a
// third-account client has its own. A new process probes the running
// clients' sockets before it starts anything; a called-class start hands its
// link to the client that answers. Either way a process that found a running
// client quits.
#include <QString>

class QLocalSocket;

namespace QLSingleInstance {

struct Decision {
  bool quit = false;        // a running client answered
  QString description;      // which one ("ManualQorclass", ...)
  bool handedOver = false;  // the link reached it
};

// Applies the rule for a start type (QLEnum::StartupType) and the start
// link's query text; each probe waits up to waitMs for the connection.
// When the process is to quit, the log says why.
Decision apply(int startupType, const QString& query, int waitMs = 500);

// Connects the socket to a role's socket name, waiting up to waitMs.
bool tryConnectLocalServer(QLocalSocket& socket, const QString& serverKey, int waitMs);

}  // namespace QLSingleInstance
