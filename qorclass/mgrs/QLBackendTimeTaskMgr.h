#pragma once
// A one-second clock on a thread of its own: every third tick the device
// manager refreshes its CPU figures, and after 600 ticks a background log
// upload is asked for. The ticks are handled on the thread the manager
// lives on (the GUI thread).
#include <QThread>

class QTimer;

class QLBackendTimeTaskMgr : public QThread {
  Q_OBJECT
 public:
  static QLBackendTimeTaskMgr* instance();
  // Stops the clock, waits for its thread and forgets the instance.
  static void destroyInstance();

  void startTask();
  unsigned ticks() const { return ticks_; }
  // The periodic log upload counts its ticks again from now (GUI thread).
  void resetTicks() { ticks_ = 0; }

 public slots:
  void countTimeout();

 signals:
  void uploadLogRequired(bool showTip);

 protected:
  void run() override;

 private:
  QLBackendTimeTaskMgr() = default;
  ~QLBackendTimeTaskMgr() override = default;

  unsigned ticks_ = 0;  // GUI thread
  static QLBackendTimeTaskMgr* s_instance;
};
