#include "qorbasekits/http/QLHttp.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>

#include "platform/log4z/log4z.h"
#include "qorbasekits/http/QLHttpReply.h"
#include "qorbasekits/http/QLHttpWorker.h"
#include "qorbasekits/utils/QLHandOff.h"

std::atomic<qint64> QLHttp::s_seekReqId{0};

// ---------------------------------------------------------------------------
// QLHttp
// ---------------------------------------------------------------------------

QLHttp::QLHttp(QObject* parent) : QThread(parent) {
  static const int kMetaTypeId = qRegisterMetaType<std::shared_ptr<QLHttpRequest>>("std::shared_ptr<QLHttpRequest>");
  Q_UNUSED(kMetaTypeId);
  connect(this, &QLHttp::workerReady, this, &QLHttp::handleWorkerReady);
}

QLHttp::~QLHttp() { joinThread(); }

void QLHttp::joinThread() {
  quit();
  wait();
  QL_HANDOFF_ACQUIRE(this);  // pairs with the end of run()
}

qint64 QLHttp::genUniqueReqId() { return s_seekReqId.fetch_add(1, std::memory_order_relaxed) + 1; }

void QLHttp::setCaCertificatesPath(const QString& path) { caPath_ = path; }
void QLHttp::setConcurrentNum(qint16 n) { concurrentNum_ = n; }
void QLHttp::setMaxReqCapacity(qint16 n) { maxReqCapacity_ = n; }
void QLHttp::setTransferTimeout(int ms) { transferTimeoutMs_ = ms; }

void QLHttp::appendRequest(const std::shared_ptr<QLHttpRequest>& req) {
  if (!req) return;
  req->setId(genUniqueReqId());
  req->setAppendedAt(std::chrono::steady_clock::now());
  std::lock_guard<std::mutex> lock(mutex_);
  if (workerReadyFlag_.load() && worker_) {
    worker_->enqueue(req);
    emit worker_->newReqAppendedNotifyPrivate();
  } else {
    pending_.append(req);
  }
}

void QLHttp::cancelRequest(const std::shared_ptr<QLHttpRequest>& req) {
  if (!req) return;
  req->setCanceled(true);
  std::lock_guard<std::mutex> lock(mutex_);
  if (workerReadyFlag_.load() && worker_) {
    if (worker_->removeWaiting(req)) return;
    worker_->cancelRunning(req);
  } else {
    pending_.removeOne(req);
  }
}

void QLHttp::handleWorkerReady() {
  workerReadyFlag_.store(true);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!worker_) return;
  const QList<std::shared_ptr<QLHttpRequest>> moved = std::move(pending_);
  pending_.clear();
  for (const auto& req : moved) {
    worker_->enqueue(req);
    emit worker_->newReqAppendedNotifyPrivate();
  }
}

bool QLHttp::event(QEvent* e) {
  QL_HANDOFF_ACQUIRE(e);
  if (e->type() == QLHttpReplyEvent::kType) {
    static_cast<QLHttpReplyEvent*>(e)->reply()->runCallbacks();
    return true;
  }
  return QThread::event(e);
}

void QLHttp::run() {
  auto* worker = new QLHttpWorker(this, transferTimeoutMs_);
  worker->setup(caPath_, concurrentNum_, maxReqCapacity_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    worker_ = worker;
  }
  emit workerReady();
  exec();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    worker_ = nullptr;
  }
  // Waiting requests and replies still in flight end here without callbacks.
  worker->clearWaiting();
  delete worker;
  QL_HANDOFF_RELEASE(this);
}

// ---------------------------------------------------------------------------
// QLHttpManager
// ---------------------------------------------------------------------------

QLHttpManager::QLHttpManager(QObject* parent) : QObject(parent) { threads_.append(new QLHttp(this)); }

QLHttpManager::~QLHttpManager() { stop(); }

void QLHttpManager::setConcurrentPerIns(qint16 n) {
  concurrentPerIns_ = n;
  for (QLHttp* t : threads_) t->setConcurrentNum(n);
}

void QLHttpManager::setMaxReqCapacityPerIns(qint16 n) {
  maxReqCapacityPerIns_ = n;
  for (QLHttp* t : threads_) t->setMaxReqCapacity(n);
}

void QLHttpManager::setTransferTimeoutPerIns(int ms) {
  for (QLHttp* t : threads_) t->setTransferTimeout(ms);
}

void QLHttpManager::setCaCertificatesPath(const QString& path, const QStringList& acceptedDigests) {
  QByteArray data;
  QFile f(path);
  if (f.open(QIODevice::ReadOnly)) data = f.readAll();
  if (data.isEmpty()) {
    LOGFMTE("ca file data is empty, path = %s", path.toUtf8().constData());
    return;
  }
  caPath_ = path;
  caDigest_ = QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
  if (!acceptedDigests.contains(caDigest_, Qt::CaseSensitive)) {
    LOGFMTE("ca bundle is modifed. Don't load it, and it's will make http request fail.");
    return;
  }
  for (QLHttp* t : threads_) t->setCaCertificatesPath(path);
}

void QLHttpManager::start() {
  running_.exchange(true);
  for (QLHttp* t : threads_) t->start(QThread::InheritPriority);
}

void QLHttpManager::stop() {
  running_.exchange(false);
  for (QLHttp* t : threads_) t->joinThread();
}

void QLHttpManager::appendRequest(const std::shared_ptr<QLHttpRequest>& req) {
  if (!running_.load()) return;
  threads_.first()->appendRequest(req);
}

void QLHttpManager::cancelRequest(const std::shared_ptr<QLHttpRequest>& req) {
  if (!running_.load()) return;
  threads_.first()->cancelRequest(req);
}
