#include "qorclass/mgrs/QLBackendTimeTaskMgr.h"

#include <QTimer>

#include "qorclass/utils/QLAppServices.h"

QLBackendTimeTaskMgr* QLBackendTimeTaskMgr::s_instance = nullptr;

QLBackendTimeTaskMgr* QLBackendTimeTaskMgr::instance() {
  if (!s_instance) s_instance = new QLBackendTimeTaskMgr;
  return s_instance;
}

void QLBackendTimeTaskMgr::destroyInstance() {
  if (!s_instance) return;
  s_instance->quit();
  s_instance->wait();
  delete s_instance;
  s_instance = nullptr;
}

void QLBackendTimeTaskMgr::startTask() { start(QThread::TimeCriticalPriority); }

void QLBackendTimeTaskMgr::run() {
  // The timer lives on this thread; the manager itself on the GUI thread,
  // so countTimeout runs there.
  auto* timer = new QTimer;
  connect(timer, &QTimer::timeout, this, &QLBackendTimeTaskMgr::countTimeout);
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
