#pragma once
// QLTimers' single shots on a virtual clock: advance(ms) runs every task due
// by then, in due order; QLClock moves with it when frozen by the caller.
#include <QObject>
#include <QPointer>
#include <algorithm>
#include <vector>

#include "qorbasekits/utils/QLClock.h"
#include "qorclass/utils/QLTimers.h"

namespace qortest {

class VirtualTimers {
 public:
  // moveClock: QLClock is frozen at start and moves with the tasks.
  explicit VirtualTimers(bool moveClock = false) : moveClock_(moveClock) {
    if (moveClock_) QLClock::freeze(kStartMs);
    QLTimers::setScheduler([this](int ms, QObject* ctx, QLTimers::Task task) {
      tasks_.push_back({now_ + ms, seq_++, QPointer<QObject>(ctx), std::move(task)});
    });
  }
  ~VirtualTimers() {
    QLTimers::setScheduler(nullptr);
    if (moveClock_) QLClock::unfreeze();
  }
  VirtualTimers(const VirtualTimers&) = delete;
  VirtualTimers& operator=(const VirtualTimers&) = delete;

  qint64 now() const { return now_; }
  size_t pending() const { return tasks_.size(); }
  void advance(qint64 ms) {
    const qint64 end = now_ + ms;
    for (;;) {
      auto it = std::min_element(tasks_.begin(), tasks_.end(), [](const T& a, const T& b) {
        return a.due != b.due ? a.due < b.due : a.seq < b.seq;
      });
      if (it == tasks_.end() || it->due > end) break;
      T t = std::move(*it);
      tasks_.erase(it);
      moveTo(t.due);
      if (t.ctx) t.task();
    }
    moveTo(end);
  }

 private:
  static constexpr quint64 kStartMs = 1700000000000ull;
  struct T {
    qint64 due;
    int seq;
    QPointer<QObject> ctx;
    QLTimers::Task task;
  };
  void moveTo(qint64 t) {
    if (moveClock_) QLClock::advance(t - now_);
    now_ = t;
  }
  bool moveClock_;
  qint64 now_ = 0;
  int seq_ = 0;
  std::vector<T> tasks_;
};

}  // namespace qortest
