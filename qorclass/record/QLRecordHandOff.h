#pragma once
// Runs jobs handed over from other threads on the thread of its owner (a
// child QObject: jobs still queued when the owner goes are dropped). The
// hand-over goes through Qt's event queue, marked for the thread sanitizer.
#include <QObject>
#include <functional>

class QLRecordHandOff : public QObject {
 public:
  explicit QLRecordHandOff(QObject* owner) : QObject(owner) {}
  // Any thread.
  void post(std::function<void()> job);

 protected:
  bool event(QEvent* e) override;
};
