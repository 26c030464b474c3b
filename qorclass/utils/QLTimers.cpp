#include "qorclass/utils/QLTimers.h"

#include <QTimer>
#include <mutex>

namespace QLTimers {

namespace {
std::mutex g_timersLock;
Scheduler g_scheduler;  // under g_timersLock
}  // namespace

void singleShot(int ms, QObject* context, Task task) {
  Scheduler s;
  {
    std::lock_guard<std::mutex> lk(g_timersLock);
    s = g_scheduler;
  }
  if (s) {
    s(ms, context, std::move(task));
    return;
  }
  QTimer::singleShot(ms, context, std::move(task));
}

void setScheduler(Scheduler scheduler) {
  std::lock_guard<std::mutex> lk(g_timersLock);
  g_scheduler = std::move(scheduler);
}

}  // namespace QLTimers
