#include "qorbasekits/utils/QLDetachedProcess.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QFile>
#include <cerrno>
#include <thread>
#include <vector>

extern char** environ;

bool QLDetachedProcess::start(const QString& program, const QStringList& args, qint64* pid) {
  if (program.isEmpty()) return false;
  // Every byte the child needs exists before it does.
  std::vector<QByteArray> storage;
  storage.reserve(static_cast<size_t>(args.size()) + 1);
  storage.push_back(QFile::encodeName(program));
  for (const QString& a : args) storage.push_back(QFile::encodeName(a));
  std::vector<char*> argv;
  argv.reserve(storage.size() + 1);
  for (QByteArray& s : storage) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return false;
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t child = -1;
  // A program named without a folder is looked up on PATH, as a shell would.
  const bool searchPath = !program.contains(QLatin1Char('/'));
  const int rc = searchPath ? posix_spawnp(&child, argv[0], nullptr, &attr, argv.data(), environ)
                            : posix_spawn(&child, argv[0], nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return false;
  if (pid) *pid = child;
  std::thread([child] {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}
