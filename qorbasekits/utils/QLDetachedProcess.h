#pragma once
#include <QString>
#include <QStringList>

#include "qorbasekits/QorBaseKitsGlobal.h"

// Starts a program that outlives the client: its own session, no shell, the
// arguments passed as they are. Returns false when the program could not be
// started (missing, not executable).
//
// Safe to call while other threads run: every string is prepared before the
// child exists, and the child only execs. (A fork followed by allocation in
// the child can deadlock on a lock another thread held at the fork.) The
// child is reaped once it ends, so it never lingers as a zombie.
class QORBASEKITS_EXPORT QLDetachedProcess {
 public:
  static bool start(const QString& program, const QStringList& args, qint64* pid = nullptr);
};
