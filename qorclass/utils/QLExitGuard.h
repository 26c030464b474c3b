#pragma once
// The client ends on SIGTERM, SIGINT and SIGHUP as on its own quit, and
// every end is bounded: once a quit has started, a watchdog thread ends the
// process after a deadline, whatever still waits (a blocked GUI thread, a
// device or server that does not answer while the class is torn down).
//
// The first signal asks the application to quit (onSignal runs on the GUI
// thread) and starts the signal deadline on the watchdog at once, so a GUI
// thread that never comes back cannot hold the process; a second signal
// ends the process at once.
#include <functional>

namespace QLExitGuard {

// From the signal to the end of the process, at most.
constexpr int kSignalDeadlineMs = 8000;
// From the end of the event loop to the end of the process, at most.
constexpr int kShutdownDeadlineMs = 6000;

// Installs the handlers and the watchdog (once per process); onSignal gets
// the signal number. Call with the application object created.
void install(std::function<void(int sig)> onSignal);
// The process ends by itself at the latest ms from now (an earlier deadline
// already set stays). Without install, nothing happens.
void armDeadline(int ms);
// The exit code when a deadline ends the process: the end was asked for.
constexpr int kDeadlineExitCode = 0;

}  // namespace QLExitGuard
