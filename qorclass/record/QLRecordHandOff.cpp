#include "qorclass/record/QLRecordHandOff.h"

#include <QCoreApplication>
#include <QEvent>

#include "qorbasekits/utils/QLHandOff.h"

namespace {
struct JobEvent : QEvent {
  static QEvent::Type kind() {
    static const int t = QEvent::registerEventType();
    return static_cast<QEvent::Type>(t);
  }
  explicit JobEvent(std::function<void()> j) : QEvent(kind()), job(std::move(j)) {}
  std::function<void()> job;
};
}  // namespace

void QLRecordHandOff::post(std::function<void()> job) {
  auto* e = new JobEvent(std::move(job));
  QL_HANDOFF_RELEASE(e);
  QCoreApplication::postEvent(this, e);
}

bool QLRecordHandOff::event(QEvent* e) {
  QL_HANDOFF_ACQUIRE(e);  // before anything of the event is read
  if (e->type() != JobEvent::kind()) return QObject::event(e);
  static_cast<JobEvent*>(e)->job();
  return true;
}
