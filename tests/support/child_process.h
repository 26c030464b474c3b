#pragma once
#include <signal.h>
#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace hxtest {

// A helper program started from a test process that already runs threads.
// Everything the child needs (program path, arguments, environment, output
// file) is prepared before the fork, and the child makes system calls only:
// an allocation there can wait forever on a lock another thread held at the
// fork.
struct ChildSpec {
  std::vector<std::string> argv;  // argv[0] without a '/' is looked up on PATH
  // Environment changes: a value sets the variable, nullopt removes it.
  std::map<std::string, std::optional<std::string>> env;
  // stdout and stderr: appended to this file; empty for /dev/null.
  std::string outputPath;
  int deathSignal = SIGKILL;     // sent to the child when this process ends
  bool ownProcessGroup = false;  // so a whole pipeline can be killed
  int keepFd = -1;               // a descriptor left open across exec
};

// The child's pid, or -1 (program not found, fork failed).
pid_t spawnChild(const ChildSpec& spec);

// Ends a child and reaps it: SIGTERM, then SIGKILL once graceMs have passed
// without an exit. wake, when given, runs after the SIGTERM, for programs
// that act on a signal only when some other event wakes their main loop.
// Sets pid to -1; nothing to do when it is not above 0.
void stopChild(pid_t& pid, int graceMs = 5000, const std::function<void()>& wake = {});

}  // namespace hxtest
