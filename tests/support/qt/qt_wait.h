#pragma once
// Waiting in Qt tests: runs the GUI thread's events until a condition holds,
// bounded so a broken test fails instead of hanging.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QString>

#include <cstdlib>
#include <string>

namespace qortest {

// The bound only ends a broken test: it returns as soon as the condition
// holds, so it is generous enough for a window's first frames on a machine
// running sanitizer builds three to a core (past 15 s seen there).
template <typename Pred>
bool waitFor(Pred pred, int maxMs = 60000) {
  QDeadlineTimer deadline(maxMs);
  while (!pred()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QThread::msleep(1);
  }
  return true;
}

// Runs the events already posted (bounded rounds), for "nothing more
// happens" checks after a state was reached.
inline void drainEvents(int rounds = 20) {
  for (int i = 0; i < rounds; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Runs the GUI thread's events for ms milliseconds, for "nothing more
// happens over a while" checks.
inline void runEventsFor(int ms) { waitFor([] { return false; }, ms); }

// Folder for screenshots and other files a test run keeps (the build's
// test-artifacts folder).
inline QString artifactsDir() {
  const char* d = std::getenv("QORLEN_TEST_ARTIFACTS");
  return d ? QString::fromLocal8Bit(d) : QStringLiteral("test-artifacts");
}

}  // namespace qortest
