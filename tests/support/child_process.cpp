#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "support/wait.h"

extern char** environ;

namespace hxtest {
namespace {

std::string resolveProgram(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    const size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
    const std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::string();
}

std::vector<std::string> environmentFor(const ChildSpec& spec) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    const std::string key = eq ? std::string(*e, static_cast<size_t>(eq - *e)) : std::string(*e);
    if (spec.env.count(key) == 0) env.emplace_back(*e);
  }
  for (const auto& [key, value] : spec.env) {
    if (value) env.push_back(key + "=" + *value);
  }
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  p.reserve(strings.size() + 1);
  for (auto& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

}  // namespace

pid_t spawnChild(const ChildSpec& spec) {
  if (spec.argv.empty()) return -1;
  std::vector<std::string> args = spec.argv;
  const std::string program = resolveProgram(args[0]);
  if (program.empty()) return -1;
  std::vector<std::string> env = environmentFor(spec);
  std::vector<char*> argv = pointers(args), envp = pointers(env);
  const int out = spec.outputPath.empty()
                      ? ::open("/dev/null", O_RDWR | O_CLOEXEC)
                      : ::open(spec.outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, spec.deathSignal);
    if (::getppid() != parent) ::_exit(127);
    if (spec.ownProcessGroup) ::setpgid(0, 0);
    if (spec.keepFd >= 0) ::fcntl(spec.keepFd, F_SETFD, 0);
    // The test process may block or ignore signals the program relies on.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  if (out >= 0) ::close(out);
  return pid;
}

void stopChild(pid_t& pid, int graceMs, const std::function<void()>& wake) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  if (wake) wake();
  if (!waitUntil([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, graceMs)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  pid = -1;
}

}  // namespace hxtest
