#include "qorclass/utils/QLTimers.h"

#include <QTimer>
#include <mutex>

namespace QLTimers {

namespace {
std::mutex g_lock;
Scheduler g_scheduler;  // under g_lock
}  // namespace

void singleShot(int ms, QObject* context, Task task) {
  Scheduler s;
  {
    std::lock_guard<std::mutex> lk(g_lock);
    s = g_scheduler;
  }
  if (s) {
    s(ms, context, std::move(task));
    return;
  }
  QTimer::singleShot(ms, context, std::move(task));
}

void setScheduler(Scheduler scheduler) {
  std::lock_guard<std::mutex> lk(g_lock);
  g_scheduler = std::move(scheduler);
}

}  // namespace QLTimers
