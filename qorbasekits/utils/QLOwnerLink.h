#pragma once
// A way back to an object for work that may outlive it: a library callback,
// a detached thread, a job still queued. The work holds the link (shared)
// and reaches the owner only through with(), under the link's lock; the
// owner's destructor calls release() first, which waits for a call that is
// running, and from then on with() finds nobody.
#include <mutex>

template <class T>
class QLOwnerLink {
 public:
  explicit QLOwnerLink(T* owner) : owner_(owner) {}
  QLOwnerLink(const QLOwnerLink&) = delete;
  QLOwnerLink& operator=(const QLOwnerLink&) = delete;

  // Runs fn(owner) under the lock; false, without running it, once released.
  template <class F>
  bool with(F&& fn) {
    std::lock_guard<std::mutex> g(mu_);
    if (!owner_) return false;
    fn(*owner_);
    return true;
  }
  void release() {
    std::lock_guard<std::mutex> g(mu_);
    owner_ = nullptr;
  }

 private:
  std::mutex mu_;
  T* owner_;  // under mu_
};
