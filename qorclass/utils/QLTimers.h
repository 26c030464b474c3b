#pragma once
// Single-shot timers of the client's controllers, behind a seam: tests
// install a scheduler of their own and run the tasks on a virtual clock.
#include <QObject>
#include <functional>

namespace QLTimers {

using Task = std::function<void()>;
using Scheduler = std::function<void(int ms, QObject* context, Task task)>;

// Runs task after ms on context's thread, unless context is gone by then.
void singleShot(int ms, QObject* context, Task task);
// nullptr: Qt's timers again.
void setScheduler(Scheduler scheduler);

}  // namespace QLTimers
