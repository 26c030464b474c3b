#include "qorclass/utils/QLDisPatch.h"

#include <QThread>
#include <QThreadPool>
#include <QRunnable>

#include "qorbasekits/utils/QLHandOff.h"

QLDisPatch* QLDisPatch::s_instance = nullptr;

QLDisPatch* QLDisPatch::instance() {
  if (!s_instance) s_instance = new QLDisPatch;
  return s_instance;
}

QLDisPatch::QLDisPatch() : QObject(nullptr) {
  static const int kTypeId = qRegisterMetaType<std::function<void()>>("std::function<void()>");
  Q_UNUSED(kTypeId);
  // Direct: exec runs on the emitting thread and blocks it until the GUI
  // thread has run the job (Qt's blocking queued connection, done with our
  // own lock).
  connect(this, &QLDisPatch::comming, this, &QLDisPatch::exec, Qt::DirectConnection);
  worker_ = std::thread([this] { loop(); });
}

QLDisPatch::~QLDisPatch() {
  {
    std::lock_guard<std::mutex> lk(lock_);
    queue_.clear();
    running_.store(false);
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
  if (s_instance == this) s_instance = nullptr;
}

void QLDisPatch::addTask(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lk(lock_);
    if (!running_.load()) return;
    queue_.push_back(std::move(task));
  }
  wake_.notify_all();
}

int QLDisPatch::pendingTasks() {
  std::lock_guard<std::mutex> lk(lock_);
  return static_cast<int>(queue_.size());
}

namespace {

// A pool task whose hand-over the thread sanitizer can see: the pool's own
// queue is inside Qt, which is built without it.
class PoolTask : public QRunnable {
 public:
  explicit PoolTask(std::function<void()> task) : task_(std::move(task)) { QL_HANDOFF_RELEASE(this); }
  void run() override {
    QL_HANDOFF_ACQUIRE(this);
    if (task_) task_();
  }

 private:
  std::function<void()> task_;
};

}  // namespace

void QLDisPatch::runInPool(std::function<void()> task) {
  QThreadPool::globalInstance()->start(new PoolTask(std::move(task)));
}

void QLDisPatch::exec(std::function<void()> f) {
  if (!f) return;
  if (QThread::currentThread() == thread()) {
    f();
    return;
  }
  std::lock_guard<std::mutex> caller(handCallers_);
  {
    std::lock_guard<std::mutex> lk(handMutex_);
    handed_ = std::move(f);
    handedFinished_ = false;
  }
  QMetaObject::invokeMethod(this, "runHanded", Qt::QueuedConnection);
  std::unique_lock<std::mutex> lk(handMutex_);
  handDone_.wait(lk, [this] { return handedFinished_; });
}

void QLDisPatch::runHanded() {
  std::function<void()> f;
  {
    std::lock_guard<std::mutex> lk(handMutex_);
    f = std::move(handed_);
    handed_ = nullptr;
  }
  if (f) f();
  {
    std::lock_guard<std::mutex> lk(handMutex_);
    handedFinished_ = true;
  }
  handDone_.notify_all();
}

void QLDisPatch::loop() {
  std::unique_lock<std::mutex> lk(lock_);
  while (running_.load()) {
    // The predicate makes a task added before this first wait run too.
    wake_.wait(lk, [this] { return !queue_.empty() || !running_.load(); });
    while (running_.load() && !queue_.empty()) {
      std::function<void()> task = std::move(queue_.front());
      queue_.pop_front();
      lk.unlock();
      if (task) task();
      lk.lock();
    }
  }
}
