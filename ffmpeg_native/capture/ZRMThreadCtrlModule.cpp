#include "ffmpeg_native/capture/ZRMThreadCtrlModule.h"

#include "zrmsdwan/utils/fn_log.h"

ZRMThreadCtrlModule::ZRMThreadCtrlModule() : state_(ZRMTS_IDLE), ctrl_(ZRMTC_STOP) {}

ZRMThreadCtrlModule::ZRMThreadCtrlModule(ZRM_THREAD_CTRL ctrl) : state_(ctrl), ctrl_(ctrl) {}

ZRMThreadCtrlModule::~ZRMThreadCtrlModule() = default;

bool ZRMThreadCtrlModule::checkThreadCtrl() {
  std::unique_lock<std::mutex> lock(mutex_);
  HXLOGD("check() begin.\n");
  if (ctrl_ == ZRMTC_JOIN) {
    HXLOGI("check join: ctrl : join.\n");
    state_ = ZRMTS_IDLE;
    return false;
  }
  if (ctrl_ != ZRMTC_STOP) {
    HXLOGD("check on: ctrl : %d.\n", ctrl_);
    state_ = ZRMTS_RUNNING;
    return true;
  }
  // Parked from here on: the state is set before the line is logged, so that
  // whoever sees the line also sees the state.
  state_ = ZRMTS_IDLE;
  HXLOGI("check STOP begin: ctrl : ZRMTC_STOP.%p\n", static_cast<void*>(this));
  wake_.wait(lock, [this] { return ctrl_ != ZRMTC_STOP; });
  const bool run = ctrl_ != ZRMTC_JOIN;
  if (run) state_ = ZRMTS_RUNNING;
  HXLOGI("check STOP end: thread ctl is join/on: %d, %p\n", ctrl_, static_cast<void*>(this));
  return run;
}

void ZRMThreadCtrlModule::setRun() {
  std::lock_guard<std::mutex> lock(mutex_);
  ctrl_ = ZRMTC_RUN;
  wake_.notify_all();
}

void ZRMThreadCtrlModule::setStop() {
  // No notify: a parked worker keeps waiting, a running one parks at its next check.
  std::lock_guard<std::mutex> lock(mutex_);
  ctrl_ = ZRMTC_STOP;
}

void ZRMThreadCtrlModule::setJoin() {
  std::lock_guard<std::mutex> lock(mutex_);
  ctrl_ = ZRMTC_JOIN;
  wake_.notify_all();
}
