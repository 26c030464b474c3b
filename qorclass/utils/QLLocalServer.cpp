#include "qorclass/utils/QLLocalServer.h"

#include <QLocalServer>
#include <QLocalSocket>

#include "platform/log4z/log4z.h"
#include "qorbasekits/utils/QLHandOff.h"
#include "qorclass/utils/QLUrlProtocolController.h"

namespace {
// Bytes read from a socket at a time: one frame and a bit fits.
constexpr qint64 kReadChunk = QLUrlProtocolController::kMaxBlock - 1;
}  // namespace

QLLocalServerWorker::QLLocalServerWorker(QObject* parent) : QObject(parent), server_(new QLocalServer(this)) {}

void QLLocalServerWorker::onNewSocketConnection() {
  while (QLocalSocket* s = server_->nextPendingConnection()) {
    current_ = s;
    pending_.clear();
    connect(s, &QLocalSocket::readyRead, this, &QLLocalServerWorker::onSocketReadReady);
    connect(s, &QLocalSocket::disconnected, this, &QLLocalServerWorker::onSocketDisconnected);
  }
}

void QLLocalServerWorker::onSocketReadReady() {
  auto* s = qobject_cast<QLocalSocket*>(sender());
  if (!s) return;
  if (s != current_) {
    s->abort();
    s->close();
    s->deleteLater();
    return;
  }
  while (s->bytesAvailable() > 0) {
    const QByteArray block = s->read(kReadChunk);
    if (readCounter_) readCounter_->fetch_add(static_cast<quint64>(block.size()));
    pending_ += block;
    for (const QByteArray& frame : QLUrlProtocolController::takeFrames(pending_)) deliver(frame);
  }
}

void QLLocalServerWorker::onSocketDisconnected() {
  auto* s = qobject_cast<QLocalSocket*>(sender());
  if (!s || s != current_) return;
  s->close();
  s->deleteLater();
  current_ = nullptr;
  pending_.clear();
}

void QLLocalServerWorker::deliver(const QByteArray& frame) {
  if (callback_) callback_(frame);
  emit dataReceived(frame);
}

QLLocalServer::QLLocalServer(QObject* parent) : QThread(parent) {}

QLLocalServer::~QLLocalServer() { stop(); }

void QLLocalServer::setServerName(const QString& name) {
  std::lock_guard<std::mutex> lk(lock_);
  name_ = name;
}

QString QLLocalServer::serverName() const {
  std::lock_guard<std::mutex> lk(lock_);
  return name_;
}

void QLLocalServer::setDataCallback(DataCallback cb) {
  std::lock_guard<std::mutex> lk(lock_);
  callback_ = cb;
  if (worker_) {
    // The worker lives in the server thread: hand the callback over there.
    QMetaObject::invokeMethod(worker_, [w = worker_, cb] { w->setDataCallback(cb); }, Qt::QueuedConnection);
  }
}

void QLLocalServer::stop() {
  if (!isRunning()) return;
  quit();
  wait();
  // QThread::wait orders the thread's last writes before ours; the
  // sanitizer cannot see that inside Qt.
  QL_HANDOFF_ACQUIRE(this);
}

void QLLocalServer::run() {
  auto* worker = new QLLocalServerWorker;
  QString name;
  {
    std::lock_guard<std::mutex> lk(lock_);
    name = name_;
    worker->setServerName(name_);
    worker->setDataCallback(callback_);
    worker->setReadCounter(&bytesReceived_);
    worker_ = worker;
  }
  QLocalServer* server = worker->server();
  connect(server, &QLocalServer::newConnection, worker, &QLLocalServerWorker::onNewSocketConnection);
  // Signal to signal by name: the queued call carries no slot object whose
  // reference count two threads would share.
  connect(worker, SIGNAL(dataReceived(QByteArray)), this, SIGNAL(dataReceived(QByteArray)));

  const QString path = QLUrlProtocolController::socketPath(name);
  bool ok = false;
  if (path.isEmpty()) {
    LOGFMTE("[%s] no private folder for the socket %s", "QLLocalServer::run", name.toUtf8().constData());
  } else {
    // The folder is this user's; the socket itself is too.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    ok = server->listen(path);
    if (!ok && server->serverError() == QAbstractSocket::AddressInUseError) {
      QLocalServer::removeServer(path);
      ok = server->listen(path);
    }
    if (!ok) {
      LOGFMTE("[%s] listening on %s failed: %s", "QLLocalServer::run", path.toUtf8().constData(),
              server->errorString().toUtf8().constData());
    }
  }
  listening_.store(ok);
  emit listenFinished(ok);

  exec();

  listening_.store(false);
  server->close();
  if (!path.isEmpty()) QLocalServer::removeServer(path);
  {
    std::lock_guard<std::mutex> lk(lock_);
    worker_ = nullptr;
  }
  delete worker;
  QL_HANDOFF_RELEASE(this);
}
