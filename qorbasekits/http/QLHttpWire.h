#pragma once
// The HTTP/1.1 exchange of the client's worker, on our own sockets.
//
// Qt's HTTP layer keeps a reply's header block in memory however long it
// grows and gives no hook to stop it, so a server sending an endless header
// line or endless header lines held the request until its deadline while
// the client's memory grew by hundreds of megabytes. QLHttpAccess answers
// http and https requests with a QLHttpWireReply instead: it reads the reply
// head within fixed bounds and ends the reply at once when they are passed,
// and otherwise behaves as Qt's replies do for the worker (TLS with the
// request's configuration and host check, Content-Length, chunked and
// close-delimited bodies, gzip and deflate when it asked for them, the
// request's transfer time-out, status error codes, no redirects followed,
// kept-alive connections reused).
#include <QByteArray>
#include <QList>
#include <QMultiHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPair>
#include <QPointer>
#include <QTimer>
#include <memory>

class QAbstractSocket;
class QSslSocket;

class QLHttpAccess : public QNetworkAccessManager {
  Q_OBJECT
 public:
  explicit QLHttpAccess(QObject* parent = nullptr);
  ~QLHttpAccess() override;

  // A kept-alive connection to key (scheme, host and port) or null.
  QSslSocket* takeIdle(const QString& key);
  // Keeps a connection whose reply ended cleanly for the next request.
  void putIdle(const QString& key, QSslSocket* socket);

 protected:
  QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* outgoingData) override;

 private:
  void dropIdle(QSslSocket* socket);

  QMultiHash<QString, QSslSocket*> idle_;  // children
};

class QLHttpWireReply : public QNetworkReply {
  Q_OBJECT
 public:
  // Bounds of a reply head (status line and header lines, every interim
  // head and a chunked body's trailer lines included).
  static constexpr int kMaxHeadBytes = 64 * 1024;
  static constexpr int kMaxHeaderLineBytes = 8 * 1024;
  static constexpr int kMaxHeaderLines = 100;
  // Set (true) on a reply that ended because its head passed a bound; its
  // error is ProtocolFailure and errorString() says which bound.
  static constexpr QNetworkRequest::Attribute kHeadBoundAttribute =
      static_cast<QNetworkRequest::Attribute>(QNetworkRequest::User + 134);

  QLHttpWireReply(QLHttpAccess* access, QNetworkAccessManager::Operation op, const QNetworkRequest& request,
                  const QByteArray& verb, const QByteArray& body);
  ~QLHttpWireReply() override;

  void abort() override;
  qint64 bytesAvailable() const override;
  bool isSequential() const override { return true; }
  void setReadBufferSize(qint64 size) override;

 protected:
  qint64 readData(char* data, qint64 maxSize) override;
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  enum class State { Idle, Connecting, Head, Length, ChunkSize, ChunkData, ChunkEnd, Trailer, UntilClose, Done };
  enum class Line { Got, More, TooLong };
  struct Inflater;

  void start();
  void connectSocket(bool reuse);
  void sendHead();
  void pump();
  // Takes one line (without its line end) of at most maxBytes into line_.
  Line takeLine(int maxBytes);
  // Parses what in_ holds; false when the reply ended meanwhile.
  bool parse();
  bool headLine();
  bool trailerLine();
  bool headDone();
  bool deliver(const char* data, int size);
  bool emitBody();
  void endOfStream();
  // Sends again on a new connection when a kept-alive one failed before any
  // reply byte; false when that does not apply.
  bool retryFresh();
  void complete();
  void fail(NetworkError code, const QString& text, bool headBound = false);
  void failHead(const QString& text) { fail(ProtocolFailure, text, true); }
  void releaseSocket(bool keep);
  void onSocketError();
  bool countHeadBytes(int bytes);

  QPointer<QLHttpAccess> access_;
  QByteArray verb_;
  QByteArray body_;
  QString key_;
  QSslSocket* socket_ = nullptr;  // child while the reply uses it
  bool reused_ = false;
  bool sent_ = false;
  bool gotBytes_ = false;
  bool peerClosed_ = false;
  State state_ = State::Idle;
  QTimer idle_;

  QByteArray in_;  // read from the socket, not parsed yet, from inPos_
  int inPos_ = 0;
  QByteArray line_;
  int headBytes_ = 0;
  int headLines_ = 0;
  bool statusSeen_ = false;
  int status_ = 0;
  QByteArray reason_;
  bool http10_ = false;
  QList<QPair<QByteArray, QByteArray>> headers_;
  qint64 remaining_ = 0;  // of a Content-Length body or of the current chunk
  qint64 total_ = -1;     // announced length, when not encoded
  bool keepAlive_ = true;
  bool askedEncoding_ = false;
  std::unique_ptr<Inflater> inflater_;

  QByteArray buffer_;  // decoded body not read yet
  qint64 delivered_ = 0;
};
