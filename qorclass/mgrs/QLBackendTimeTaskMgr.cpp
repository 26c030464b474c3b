#include "qorclass/mgrs/QLBackendTimeTaskMgr.h"

#include <QTimer>

#include "qorbasekits/utils/QLHandOff.h"

#include "qorclass/utils/QLAppServices.h"

QLBackendTimeTaskMgr* QLBackendTimeTaskMgr::s_instance = nullptr;

QLBackendTimeTaskMgr* QLBackendTimeTaskMgr::instance() {
  if (!s_instance) {
    s_instance = new QLBackendTimeTaskMgr;
    // The thread's last use of the object is its finished signal; wait()
    // orders it before the deletion, which the sanitizer cannot see in Qt.
    connect(s_instance, &QThread::finished, s_instance, [m = s_instance] { QL_HANDOFF_RELEASE(m); },
            Qt::DirectConnection);
  }
  return s_instance;
}

void QLBackendTimeTaskMgr::destroyInstance() {
  if (!s_instance) return;
  s_instance->quit();
  s_instance->wait();
  QL_HANDOFF_ACQUIRE(s_instance);
  delete s_instance;
  s_instance = nullptr;
}

void QLBackendTimeTaskMgr::startTask() { start(QThread::TimeCriticalPriority); }

void QLBackendTimeTaskMgr::run() {
  // The timer lives on this thread; the manager itself on the GUI thread,
  // so countTimeout runs there. A connection by name: the queued call then
  // carries only the method's index, no object made on this thread.
  auto* timer = new QTimer;
  connect(timer, SIGNAL(timeout()), this, SLOT(countTimeout()));
  timer->start(1000);
  exec();
  timer->stop();
  delete timer;
}

void QLBackendTimeTaskMgr::countTimeout() {
  ++ticks_;
  if (ticks_ > 600) {
    emit uploadLogRequired(false);
    ticks_ = 0;
  }
  if (ticks_ % 3 == 0) {
    if (auto s = QLAppServices::get()) s->checkCpuUsage();
  }
}
