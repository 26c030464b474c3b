#pragma once
// Run / pause / end control of one worker thread that loops on the module:
//
//   while (ctrl.checkThreadCtrl()) { ...one iteration... }
//
// The controller calls setRun, setStop (the worker parks at its next check)
// or setJoin (the worker leaves its loop and can be joined).
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "zrmsdwan/utils/hx_export.h"

enum ZRM_THREAD_STATE : int {
  ZRMTS_IDLE = 0,     // waiting, finished or never started
  ZRMTS_RUNNING = 1,  // doing iterations
};

enum ZRM_THREAD_CTRL : int {
  ZRMTC_STOP = 0,  // pause
  ZRMTC_RUN = 1,
  ZRMTC_JOIN = 2,  // end
};

class HX_EXPORT ZRMThreadCtrlModule {
 public:
  ZRMThreadCtrlModule();
  // Sets both the state and the control to the given value.
  explicit ZRMThreadCtrlModule(ZRM_THREAD_CTRL ctrl);
  ~ZRMThreadCtrlModule();
  ZRMThreadCtrlModule(const ZRMThreadCtrlModule&) = delete;
  ZRMThreadCtrlModule& operator=(const ZRMThreadCtrlModule&) = delete;

  // Worker side, at the top of every iteration: true = do one iteration,
  // false = leave the loop. Parks while the control is ZRMTC_STOP.
  bool checkThreadCtrl();

  // Controller side.
  void setRun();
  void setStop();
  void setJoin();

  // Read without the lock.
  ZRM_THREAD_STATE getState() const { return static_cast<ZRM_THREAD_STATE>(state_.load()); }

 private:
  std::atomic<int> state_;  // written under mutex_
  int ctrl_;                // mutex_
  std::mutex mutex_;
  std::condition_variable wake_;
};
