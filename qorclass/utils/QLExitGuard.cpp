#include "qorclass/utils/QLExitGuard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <thread>

#include "platform/log4z/log4z.h"

namespace {

// Written by the signal handler, read on the GUI thread: the signal number.
int g_signalPipe[2] = {-1, -1};
// Read by the watchdog: each message is a deadline in ms from when it is read.
int g_watchdogPipe[2] = {-1, -1};
volatile sig_atomic_t g_signalCount = 0;
std::function<void(int)>* g_onSignal = nullptr;  // GUI thread

int64_t monotonicMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void writeAll(int fd, const void* data, size_t size) {
  // Pipe writes of this size are atomic; a full pipe only loses a duplicate.
  ssize_t n;
  do {
    n = ::write(fd, data, size);
  } while (n < 0 && errno == EINTR);
}

void onTermSignal(int sig) {
  const int saved = errno;
  if (g_signalCount++ > 0) _exit(128 + sig);
  const unsigned char byte = static_cast<unsigned char>(sig);
  writeAll(g_signalPipe[1], &byte, 1);
  const int32_t ms = QLExitGuard::kSignalDeadlineMs;
  writeAll(g_watchdogPipe[1], &ms, sizeof(ms));
  errno = saved;
}

// Waits for the first deadline, then ends the process when it passes.
void watchdog() {
  int64_t deadline = -1;
  for (;;) {
    int timeout = -1;
    if (deadline >= 0) timeout = static_cast<int>(std::max<int64_t>(0, deadline - monotonicMs()));
    pollfd p{g_watchdogPipe[0], POLLIN, 0};
    const int r = ::poll(&p, 1, timeout);
    if (r < 0 && errno == EINTR) continue;
    if (r > 0) {
      int32_t ms = 0;
      const ssize_t n = ::read(g_watchdogPipe[0], &ms, sizeof(ms));
      if (n == static_cast<ssize_t>(sizeof(ms)) && ms >= 0) {
        const int64_t at = monotonicMs() + ms;
        if (deadline < 0 || at < deadline) deadline = at;
      }
      continue;
    }
    if (deadline >= 0 && monotonicMs() >= deadline) {
      // The logger's thread may be the one that hangs: standard error only.
      static const char kLine[] = "exit deadline passed: the program ends without finishing its shutdown\n";
      writeAll(2, kLine, sizeof(kLine) - 1);
      _exit(QLExitGuard::kDeadlineExitCode);
    }
  }
}

}  // namespace

void QLExitGuard::install(std::function<void(int sig)> onSignal) {
  if (g_onSignal) return;
  if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0 || ::pipe2(g_watchdogPipe, O_CLOEXEC) != 0) {
    LOGFMTE("exit guard: no pipe (%s); signals keep their default action", strerror(errno));
    return;
  }
  // The handler must not block on a full pipe.
  ::fcntl(g_watchdogPipe[1], F_SETFL, ::fcntl(g_watchdogPipe[1], F_GETFL) | O_NONBLOCK);
  g_onSignal = new std::function<void(int)>(std::move(onSignal));
  std::thread(watchdog).detach();

  auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
    unsigned char byte = 0;
    while (::read(g_signalPipe[0], &byte, 1) == 1) {
      LOGFMTI("signal %d received: the program quits (at most %d ms)", static_cast<int>(byte), kSignalDeadlineMs);
      if (*g_onSignal) (*g_onSignal)(static_cast<int>(byte));
    }
  });

  struct sigaction sa {};
  sa.sa_handler = onTermSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
  LOGFMTD("exit guard installed");
}

void QLExitGuard::armDeadline(int ms) {
  if (g_watchdogPipe[1] < 0) return;
  const int32_t value = ms;
  writeAll(g_watchdogPipe[1], &value, sizeof(value));
}
