#include "qorboardkits/elementdatareq.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "platform/log4z/log4z.h"
#include "qorboardkits/cmdprocess/cmdclock.h"
#include "qorboardkits/core/zrmwhiteboard.h"
#include "zrmsdwan/utils/ZRMClock.h"

std::atomic<ElementDataReq*> ElementDataReq::s_pGobalInstance{nullptr};

namespace {
std::mutex g_reqCreateMu;
}

ElementDataReq* ElementDataReq::globalInstance() {
  if (ElementDataReq* p = s_pGobalInstance.load()) return p;
  std::lock_guard<std::mutex> g(g_reqCreateMu);
  if (ElementDataReq* p = s_pGobalInstance.load()) return p;
  auto* p = new ElementDataReq();
  s_pGobalInstance.store(p);
  p->start(QThread::InheritPriority);
  return p;
}

void ElementDataReq::destroyGlobalInstance() {
  std::lock_guard<std::mutex> g(g_reqCreateMu);
  ElementDataReq* p = s_pGobalInstance.exchange(nullptr);
  delete p;
}

void ElementDataReq::forgetBoard(const ZRMWhiteboard* board) {
  std::lock_guard<std::mutex> g(g_reqCreateMu);
  ElementDataReq* p = s_pGobalInstance.load();
  if (!p || !board) return;
  std::unique_lock<std::mutex> l(p->mutex_);
  for (auto it = p->queue_.begin(); it != p->queue_.end();) {
    if (it->whiteboard.get() == board) {
      p->queued_.erase(it->element.get());
      it = p->queue_.erase(it);
    } else {
      ++it;
    }
  }
  if (p->inFlightBoard_ == board) p->inFlightDropped_ = true;
}

ElementDataReq::ElementDataReq() = default;

ElementDataReq::~ElementDataReq() {
  {
    std::unique_lock<std::mutex> g(mutex_);
    running_ = false;
    queue_.clear();
    queued_.clear();
    cond_.notify_all();
  }
  while (!wait(10)) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  // The thread's last unlock orders everything it did before this point.
  std::lock_guard<std::mutex> g(mutex_);
}

void ElementDataReq::appendDataReq(const DataReqCfg& cfg) {
  if (!cfg.element) return;
  std::unique_lock<std::mutex> g(mutex_);
  bool wanted;
  {
    auto l = cfg.element->lock();
    wanted = !cfg.element->hasImgBuffer && cfg.element->dataReqCount < cfg.maxTimes;
  }
  if (!wanted || !queued_.insert(cfg.element.get()).second) return;
  queue_.push_back(cfg);
  cond_.notify_all();
}

void ElementDataReq::appendDataReq(std::shared_ptr<ZRMWhiteboardElement> element,
                                   std::shared_ptr<ZRMWhiteboard> whiteboard, int maxTimes) {
  appendDataReq(DataReqCfg{std::move(element), std::move(whiteboard), maxTimes});
}

size_t ElementDataReq::pendingJobs() const {
  std::unique_lock<std::mutex> g(mutex_);
  return queued_.size();
}

void ElementDataReq::run() {
  for (;;) {
    DataReqCfg job;
    {
      std::unique_lock<std::mutex> g(mutex_);
      // One request per interval; stopping cuts the pause short.
      const int64_t start = wbclock::nowMs();
      const int64_t deadline = start + interval_.load();
      for (;;) {
        if (!running_) return;
        const int64_t now = wbclock::nowMs();
        if (now >= deadline || now < start) break;
        const int64_t slice = ZRMClock::testMode() ? std::min<int64_t>(deadline - now, 2) : deadline - now;
        cond_.wait_for(g, std::chrono::milliseconds(slice));
      }
      // Waits for work; a wake-up without work waits again.
      while (running_ && queue_.empty()) cond_.wait(g);
      if (!running_) return;
      // The first job that still wants its picture; the others go.
      while (!queue_.empty()) {
        DataReqCfg front = std::move(queue_.front());
        queue_.pop_front();
        queued_.erase(front.element.get());
        bool wanted = front.element && front.whiteboard;
        if (wanted) {
          auto l = front.element->lock();
          wanted = !front.element->hasImgBuffer && front.element->dataReqCount < front.maxTimes;
        }
        if (wanted) {
          job = std::move(front);
          break;
        }
      }
      if (!job.element) continue;
      // The element keeps its place in the queued set while its request goes.
      queued_.insert(job.element.get());
      inFlightBoard_ = job.whiteboard.get();
      inFlightDropped_ = false;
    }
    int32_t eid;
    int64_t uid;
    int times;
    {
      auto l = job.element->lock();
      eid = job.element->eid;
      uid = job.element->uid;
      times = job.element->dataReqCount;
    }
    const bool sent = job.whiteboard->syncDataOfEid(eid, uid, times) != 0;
    bool again;
    {
      auto l = job.element->lock();
      if (sent) ++job.element->dataReqCount;
      again = !job.element->hasImgBuffer && job.element->dataReqCount < job.maxTimes;
    }
    std::unique_lock<std::mutex> g(mutex_);
    const bool dropped = inFlightDropped_ || !running_;
    inFlightBoard_ = nullptr;
    // One job per element: it goes back to the end until the picture came,
    // the element was asked for maxTimes or its board left.
    if (again && !dropped) {
      queue_.push_back(std::move(job));
    } else {
      queued_.erase(job.element.get());
    }
  }
}
