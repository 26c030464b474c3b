#pragma once
// The running client's listening socket for links handed over by later
// starts: a thread of its own with a worker that keeps one connection at a
// time. The socket is reachable by this user only.
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <atomic>
#include <functional>
#include <mutex>

class QLocalServer;
class QLocalSocket;

class QLLocalServerWorker : public QObject {
  Q_OBJECT
 public:
  using DataCallback = std::function<void(const QByteArray&)>;
  explicit QLLocalServerWorker(QObject* parent = nullptr);

  QLocalServer* server() const { return server_; }
  void setServerName(const QString& name) { name_ = name; }
  void setDataCallback(DataCallback cb) { callback_ = std::move(cb); }
  // Counts the bytes read from connections (diagnostics).
  void setReadCounter(std::atomic<quint64>* counter) { readCounter_ = counter; }

 public slots:
  void onNewSocketConnection();
  void onSocketReadReady();
  void onSocketDisconnected();

 signals:
  // One complete frame as it came in (see QLUrlProtocolController).
  void dataReceived(const QByteArray& data);

 private:
  void deliver(const QByteArray& frame);

  QLocalServer* server_;  // child
  QString name_;
  DataCallback callback_;
  std::atomic<quint64>* readCounter_ = nullptr;
  QPointer<QLocalSocket> current_;
  // What the current connection sent that is not a whole frame yet; it
  // goes with the connection.
  QByteArray pending_;
};

class QLLocalServer : public QThread {
  Q_OBJECT
 public:
  using DataCallback = QLLocalServerWorker::DataCallback;
  explicit QLLocalServer(QObject* parent = nullptr);
  ~QLLocalServer() override;

  // Before start().
  void setServerName(const QString& name);
  void setDataCallback(DataCallback cb);
  QString serverName() const;
  // True once the socket listens.
  bool isListening() const { return listening_.load(); }
  // Bytes read from connections so far (diagnostics).
  quint64 bytesReceived() const { return bytesReceived_.load(); }

  // Ends the thread's event loop and waits for it.
  void stop();

 signals:
  void dataReceived(const QByteArray& data);
  // Once the listening attempt is over (true: listening).
  void listenFinished(bool ok);

 protected:
  void run() override;

 private:
  mutable std::mutex lock_;  // guards name_, callback_ and worker_
  QString name_;
  DataCallback callback_;
  QLLocalServerWorker* worker_ = nullptr;  // lives in the thread while it runs
  std::atomic<bool> listening_{false};
  std::atomic<quint64> bytesReceived_{0};
};
