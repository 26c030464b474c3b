#pragma once
// One background worker that runs small jobs strictly one after the other,
// a way to run a job on Qt's global pool, and a signal that runs a job on the
// GUI thread while the calling thread waits for it.
#include <QObject>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

Q_DECLARE_METATYPE(std::function<void()>)

class QLDisPatch : public QObject {
  Q_OBJECT
 public:
  // Created on first use (on the GUI thread); deleting it drops the queued
  // tasks, lets the running one finish and joins the worker.
  static QLDisPatch* instance();
  ~QLDisPatch() override;

  // Any thread; never runs the task itself.
  void addTask(std::function<void()> task);
  // Any thread; nobody waits for the result.
  static void runInPool(std::function<void()> task);
  // Tasks waiting in the queue (diagnostics and tests).
  int pendingTasks();

 signals:
  // From another thread: runs f on the GUI thread and returns when it is
  // done (on the GUI thread itself f runs at once).
  void comming(std::function<void()> f);

 private slots:
  void exec(std::function<void()> f);
  void runHanded();

 private:
  QLDisPatch();
  void loop();

  std::mutex lock_;                             // guards queue_ and running_ changes
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;     // under lock_
  std::atomic<bool> running_{true};
  std::thread worker_;
  // Blocking hand-over to the GUI thread: one job at a time, passed and
  // finished under handMutex_ (not through Qt's queue, whose locks the
  // thread sanitizer cannot see).
  std::mutex handCallers_;  // serialises callers of comming
  std::mutex handMutex_;
  std::condition_variable handDone_;
  std::function<void()> handed_;  // under handMutex_
  bool handedFinished_ = false;   // under handMutex_
  static QLDisPatch* s_instance;
};
