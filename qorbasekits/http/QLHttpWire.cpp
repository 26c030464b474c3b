#include "qorbasekits/http/QLHttpWire.h"

#include <QBuffer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QUrl>
#include <zlib.h>

#include <cstring>

namespace {
// The most read from the socket at once, and the inflater's output step:
// the worker takes each step's data before the next one is made.
constexpr qint64 kWireReadSlice = 16 * 1024;
constexpr int kInflateSlice = 64 * 1024;
// A chunk-size line with its extensions.
constexpr int kMaxChunkLineBytes = 1024;
// Kept-alive connections kept per host.
constexpr int kIdlePerHost = 6;
constexpr qint64 kSocketReadBuffer = 64 * 1024;

QString wireKey(const QUrl& url) {
  return url.scheme().toLower() + "://" + url.host() + ":" +
         QString::number(url.port(url.scheme().compare("https", Qt::CaseInsensitive) == 0 ? 443 : 80));
}

bool hasLineBreak(const QByteArray& b) { return b.contains('\r') || b.contains('\n') || b.contains('\0'); }

// The library code of a reply whose status is an error, as the network
// layer reports it.
QNetworkReply::NetworkError errorOfStatus(int status) {
  switch (status) {
    case 400: return QNetworkReply::ProtocolInvalidOperationError;
    case 401: return QNetworkReply::AuthenticationRequiredError;
    case 403: return QNetworkReply::ContentAccessDenied;
    case 404: return QNetworkReply::ContentNotFoundError;
    case 405: return QNetworkReply::ContentOperationNotPermittedError;
    case 407: return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409: return QNetworkReply::ContentConflictError;
    case 410: return QNetworkReply::ContentGoneError;
    case 418: return QNetworkReply::ProtocolInvalidOperationError;
    case 500: return QNetworkReply::InternalServerError;
    case 501: return QNetworkReply::OperationNotImplementedError;
    case 503: return QNetworkReply::ServiceUnavailableError;
    default: return status > 500 ? QNetworkReply::UnknownServerError : QNetworkReply::UnknownContentError;
  }
}

QNetworkReply::NetworkError errorOfSocket(QAbstractSocket::SocketError e) {
  switch (e) {
    case QAbstractSocket::ConnectionRefusedError: return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError: return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError: return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError: return QNetworkReply::TimeoutError;
    case QAbstractSocket::SslHandshakeFailedError: return QNetworkReply::SslHandshakeFailedError;
    case QAbstractSocket::ProxyConnectionRefusedError: return QNetworkReply::ProxyConnectionRefusedError;
    case QAbstractSocket::ProxyConnectionClosedError: return QNetworkReply::ProxyConnectionClosedError;
    case QAbstractSocket::ProxyNotFoundError: return QNetworkReply::ProxyNotFoundError;
    case QAbstractSocket::ProxyConnectionTimeoutError: return QNetworkReply::ProxyTimeoutError;
    case QAbstractSocket::ProxyAuthenticationRequiredError: return QNetworkReply::ProxyAuthenticationRequiredError;
    default: return QNetworkReply::UnknownNetworkError;
  }
}

bool parseDecimal(const QByteArray& text, qint64* out) {
  const QByteArray t = text.trimmed();
  if (t.isEmpty() || t.size() > 18) return false;
  qint64 v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

bool parseHex(const QByteArray& text, qint64* out) {
  const QByteArray t = text.trimmed();
  if (t.isEmpty() || t.size() > 15) return false;
  qint64 v = 0;
  for (char c : t) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return false;
    v = v * 16 + d;
  }
  *out = v;
  return true;
}
}  // namespace

// ---------------------------------------------------------------------------
// QLHttpAccess
// ---------------------------------------------------------------------------

QLHttpAccess::QLHttpAccess(QObject* parent) : QNetworkAccessManager(parent) {}

QLHttpAccess::~QLHttpAccess() = default;

QNetworkReply* QLHttpAccess::createRequest(Operation op, const QNetworkRequest& request, QIODevice* outgoingData) {
  const QString scheme = request.url().scheme().toLower();
  if (scheme != "http" && scheme != "https") return QNetworkAccessManager::createRequest(op, request, outgoingData);
  QByteArray verb;
  switch (op) {
    case HeadOperation: verb = "HEAD"; break;
    case GetOperation: verb = "GET"; break;
    case PutOperation: verb = "PUT"; break;
    case PostOperation: verb = "POST"; break;
    case DeleteOperation: verb = "DELETE"; break;
    case CustomOperation: verb = request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray(); break;
    default: break;
  }
  // Bodies are built in memory by the worker (JSON texts, multipart uploads).
  const QByteArray body = outgoingData ? outgoingData->readAll() : QByteArray();
  return new QLHttpWireReply(this, op, request, verb, body);
}

QSslSocket* QLHttpAccess::takeIdle(const QString& key) {
  while (idle_.contains(key)) {
    QSslSocket* s = idle_.take(key);
    disconnect(s, nullptr, this, nullptr);
    // Closed by the server meanwhile, or sending what nobody asked for.
    if (s->state() == QAbstractSocket::ConnectedState && s->bytesAvailable() == 0) return s;
    s->abort();
    s->deleteLater();
  }
  return nullptr;
}

void QLHttpAccess::putIdle(const QString& key, QSslSocket* socket) {
  socket->setParent(this);
  if (idle_.count(key) >= kIdlePerHost) {
    socket->abort();
    socket->deleteLater();
    return;
  }
  idle_.insert(key, socket);
  connect(socket, &QAbstractSocket::disconnected, this, [this, socket] { dropIdle(socket); });
  connect(socket, &QIODevice::readyRead, this, [this, socket] { dropIdle(socket); });
}

void QLHttpAccess::dropIdle(QSslSocket* socket) {
  for (auto it = idle_.begin(); it != idle_.end(); ++it) {
    if (it.value() != socket) continue;
    idle_.erase(it);
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    socket->deleteLater();
    return;
  }
}

// ---------------------------------------------------------------------------
// QLHttpWireReply
// ---------------------------------------------------------------------------

struct QLHttpWireReply::Inflater {
  z_stream z{};
  bool ready = false;
  bool ended = false;
  bool deflate = false;  // "deflate": zlib-wrapped or raw, seen at its first bytes
  ~Inflater() {
    if (ready) inflateEnd(&z);
  }
};

QLHttpWireReply::QLHttpWireReply(QLHttpAccess* access, QNetworkAccessManager::Operation op,
                                 const QNetworkRequest& request, const QByteArray& verb, const QByteArray& body)
    : QNetworkReply(access), access_(access), verb_(verb), body_(body) {
  setRequest(request);
  setUrl(request.url());
  setOperation(op);
  open(QIODevice::ReadOnly | QIODevice::Unbuffered);
  key_ = wireKey(request.url());
  idle_.setSingleShot(true);
  connect(&idle_, &QTimer::timeout, this, [this] { fail(OperationCanceledError, "Operation canceled"); });
  // Callers connect to the reply after it is returned.
  QTimer::singleShot(0, this, [this] { start(); });
}

QLHttpWireReply::~QLHttpWireReply() = default;

void QLHttpWireReply::start() {
  if (state_ != State::Idle) return;
  const QUrl u = url();
  if (!u.isValid() || u.host().isEmpty()) {
    fail(HostNotFoundError, "Host not found");
    return;
  }
  if (verb_.isEmpty() || hasLineBreak(verb_) || verb_.contains(' ')) {
    fail(ProtocolUnknownError, "Unknown request method");
    return;
  }
  // A header that carries a line break would start a header (or a request)
  // of its own.
  for (const QByteArray& name : request().rawHeaderList()) {
    if (name.isEmpty() || hasLineBreak(name) || name.contains(':') || hasLineBreak(request().rawHeader(name))) {
      fail(ProtocolInvalidOperationError, "Request header holds a line break");
      return;
    }
  }
  const int timeout = request().transferTimeout();
  if (timeout > 0) {
    idle_.setInterval(timeout);
    idle_.start();
  }
  QSslSocket* pooled = access_ ? access_->takeIdle(key_) : nullptr;
  if (pooled) {
    socket_ = pooled;
    connectSocket(true);
  } else {
    socket_ = new QSslSocket(this);
    connectSocket(false);
  }
}

void QLHttpWireReply::connectSocket(bool reuse) {
  reused_ = reuse;
  socket_->setParent(this);
  socket_->setReadBufferSize(kSocketReadBuffer);
  connect(socket_, &QIODevice::readyRead, this, [this] { pump(); });
  connect(socket_, &QIODevice::bytesWritten, this, [this] {
    if (idle_.interval() > 0 && state_ != State::Done) idle_.start();
  });
  connect(socket_, &QAbstractSocket::disconnected, this, [this] {
    peerClosed_ = true;
    pump();
  });
  connect(socket_, &QAbstractSocket::errorOccurred, this, [this] { onSocketError(); });
  state_ = State::Connecting;
  if (reuse) {
    sendHead();
    return;
  }
  const QUrl u = url();
  if (u.scheme().compare("https", Qt::CaseInsensitive) == 0) {
    socket_->setSslConfiguration(request().sslConfiguration());
    connect(socket_, &QSslSocket::encrypted, this, [this] { sendHead(); });
    socket_->connectToHostEncrypted(u.host(), static_cast<quint16>(u.port(443)));
  } else {
    connect(socket_, &QAbstractSocket::connected, this, [this] { sendHead(); });
    socket_->connectToHost(u.host(), static_cast<quint16>(u.port(80)));
  }
}

void QLHttpWireReply::sendHead() {
  if (state_ != State::Connecting) return;
  const QUrl u = url();
  QByteArray target = u.path(QUrl::FullyEncoded).toLatin1();
  if (target.isEmpty()) target = "/";
  if (u.hasQuery()) target += "?" + u.query(QUrl::FullyEncoded).toLatin1();
  QByteArray host = u.host(QUrl::FullyEncoded).toLatin1();
  if (host.contains(':')) host = "[" + host + "]";
  const bool https = u.scheme().compare("https", Qt::CaseInsensitive) == 0;
  if (u.port() != -1 && u.port() != (https ? 443 : 80)) host += ":" + QByteArray::number(u.port());

  QByteArray head = verb_ + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
  bool hasConnection = false, hasUserAgent = false, hasLanguage = false;
  askedEncoding_ = true;
  for (const QByteArray& name : request().rawHeaderList()) {
    const QByteArray lower = name.toLower();
    if (lower == "content-length" || lower == "host") continue;
    if (lower == "connection") hasConnection = true;
    if (lower == "user-agent") hasUserAgent = true;
    if (lower == "accept-language") hasLanguage = true;
    // The caller decodes what it asked for itself.
    if (lower == "accept-encoding") askedEncoding_ = false;
    head += name + ": " + request().rawHeader(name) + "\r\n";
  }
  if (!hasConnection) head += "Connection: Keep-Alive\r\n";
  if (askedEncoding_) head += "Accept-Encoding: gzip, deflate\r\n";
  if (!hasLanguage) head += "Accept-Language: en-US,*\r\n";
  if (!hasUserAgent) head += "User-Agent: Mozilla/5.0\r\n";
  if (!body_.isEmpty() || verb_ == "POST" || verb_ == "PUT")
    head += "Content-Length: " + QByteArray::number(body_.size()) + "\r\n";
  head += "\r\n";
  state_ = State::Head;
  sent_ = true;
  socket_->write(head + body_);
  if (idle_.interval() > 0) idle_.start();
}

void QLHttpWireReply::setReadBufferSize(qint64 size) {
  QNetworkReply::setReadBufferSize(size);
  if (socket_) QMetaObject::invokeMethod(this, [this] { pump(); }, Qt::QueuedConnection);
}

qint64 QLHttpWireReply::bytesAvailable() const { return buffer_.size() + QNetworkReply::bytesAvailable(); }

qint64 QLHttpWireReply::readData(char* data, qint64 maxSize) {
  const qint64 n = qMin<qint64>(maxSize, buffer_.size());
  if (n <= 0) return isFinished() ? -1 : 0;
  std::memcpy(data, buffer_.constData(), static_cast<size_t>(n));
  buffer_.remove(0, static_cast<int>(n));
  // The socket was left alone while the buffer was full.
  if (buffer_.isEmpty() && readBufferSize() > 0 && socket_ && state_ != State::Done)
    QMetaObject::invokeMethod(this, [this] { pump(); }, Qt::QueuedConnection);
  return n;
}

void QLHttpWireReply::pump() {
  if (!socket_ || state_ == State::Done || state_ == State::Connecting || state_ == State::Idle) return;
  QPointer<QLHttpWireReply> self(this);
  while (self && state_ != State::Done) {
    if (readBufferSize() > 0 && buffer_.size() >= readBufferSize()) return;
    if (inPos_ >= in_.size()) {
      in_ = socket_->read(kWireReadSlice);
      inPos_ = 0;
      if (in_.isEmpty()) {
        if (peerClosed_ && socket_->bytesAvailable() == 0) endOfStream();
        return;
      }
      gotBytes_ = true;
      if (idle_.interval() > 0) idle_.start();
    }
    if (!parse()) return;
  }
}

QLHttpWireReply::Line QLHttpWireReply::takeLine(int maxBytes) {
  const int nl = in_.indexOf('\n', inPos_);
  const int end = nl < 0 ? in_.size() : nl + 1;
  line_.append(in_.constData() + inPos_, end - inPos_);
  inPos_ = end;
  // The line end does not count against the bound; half of it ("\r") may
  // be here already.
  if (nl < 0) return line_.size() - (line_.endsWith('\r') ? 1 : 0) > maxBytes ? Line::TooLong : Line::More;
  line_.chop(1);
  if (line_.endsWith('\r')) line_.chop(1);
  return line_.size() > maxBytes ? Line::TooLong : Line::Got;
}

bool QLHttpWireReply::countHeadBytes(int bytes) {
  headBytes_ += bytes;
  if (headBytes_ > kMaxHeadBytes) {
    failHead(QString("http reply header block larger than %1 bytes").arg(kMaxHeadBytes));
    return false;
  }
  return true;
}

bool QLHttpWireReply::parse() {
  while (inPos_ < in_.size() && state_ != State::Done) {
    switch (state_) {
      case State::Head:
      case State::Trailer: {
        const int startPos = inPos_;
        const Line r = takeLine(kMaxHeaderLineBytes);
        if (!countHeadBytes(inPos_ - startPos)) return false;
        if (r == Line::TooLong) {
          failHead(QString("http reply header line longer than %1 bytes").arg(kMaxHeaderLineBytes));
          return false;
        }
        if (r == Line::More) return true;
        if (!(state_ == State::Head ? headLine() : trailerLine())) return false;
        line_.clear();
        break;
      }
      case State::Length:
      case State::ChunkData: {
        const int n = static_cast<int>(qMin<qint64>(remaining_, in_.size() - inPos_));
        const char* p = in_.constData() + inPos_;
        inPos_ += n;
        remaining_ -= n;
        if (!deliver(p, n)) return false;
        if (remaining_ == 0) {
          if (state_ == State::Length) {
            complete();
            return false;
          }
          state_ = State::ChunkEnd;
        }
        break;
      }
      case State::ChunkSize:
      case State::ChunkEnd: {
        const Line r = takeLine(state_ == State::ChunkEnd ? 0 : kMaxChunkLineBytes);
        if (r == Line::TooLong) {
          fail(ProtocolFailure, "http reply with a bad chunk");
          return false;
        }
        if (r == Line::More) return true;
        if (state_ == State::ChunkEnd) {
          state_ = State::ChunkSize;
        } else {
          const int semi = line_.indexOf(';');
          qint64 size = 0;
          if (!parseHex(semi < 0 ? line_ : line_.left(semi), &size)) {
            fail(ProtocolFailure, "http reply with a bad chunk");
            return false;
          }
          remaining_ = size;
          state_ = size == 0 ? State::Trailer : State::ChunkData;
        }
        line_.clear();
        break;
      }
      case State::UntilClose: {
        const char* p = in_.constData() + inPos_;
        const int n = in_.size() - inPos_;
        inPos_ = in_.size();
        if (!deliver(p, n)) return false;
        break;
      }
      default: return false;
    }
  }
  return state_ != State::Done;
}

bool QLHttpWireReply::headLine() {
  if (!statusSeen_) {
    // "HTTP/1.1 200 OK"
    if (!line_.startsWith("HTTP/1.") || line_.size() < 12 || line_.at(8) != ' ') {
      fail(ProtocolFailure, "http reply with a bad status line");
      return false;
    }
    qint64 code = 0;
    if (!parseDecimal(line_.mid(9, 3), &code) || code < 100 || (line_.size() > 12 && line_.at(12) != ' ')) {
      fail(ProtocolFailure, "http reply with a bad status line");
      return false;
    }
    statusSeen_ = true;
    status_ = static_cast<int>(code);
    http10_ = line_.at(7) == '0';
    reason_ = line_.mid(13);
    return true;
  }
  if (line_.isEmpty()) return headDone();
  if (++headLines_ > kMaxHeaderLines) {
    failHead(QString("http reply with more than %1 header lines").arg(kMaxHeaderLines));
    return false;
  }
  if ((line_.at(0) == ' ' || line_.at(0) == '\t') && !headers_.isEmpty()) {
    // A folded line continues the header before it.
    headers_.last().second += " " + line_.trimmed();
    return true;
  }
  const int colon = line_.indexOf(':');
  if (colon <= 0) {
    fail(ProtocolFailure, "http reply with a bad header line");
    return false;
  }
  headers_.append({line_.left(colon).trimmed(), line_.mid(colon + 1).trimmed()});
  return true;
}

bool QLHttpWireReply::trailerLine() {
  if (!line_.isEmpty()) {
    if (++headLines_ > kMaxHeaderLines) {
      failHead(QString("http reply with more than %1 header lines").arg(kMaxHeaderLines));
      return false;
    }
    return true;
  }
  complete();
  return false;
}

bool QLHttpWireReply::headDone() {
  // Interim replies ("100 Continue") are followed by the real one.
  if (status_ < 200) {
    statusSeen_ = false;
    headers_.clear();
    return true;
  }
  QByteArray encoding, transfer, connection;
  qint64 length = -1;
  QList<QPair<QByteArray, QByteArray>> merged;
  for (const auto& h : headers_) {
    const QByteArray lower = h.first.toLower();
    if (lower == "content-length") {
      qint64 v = 0;
      if (!parseDecimal(h.second, &v) || (length >= 0 && v != length)) {
        fail(ProtocolFailure, "http reply with a bad Content-Length");
        return false;
      }
      length = v;
    } else if (lower == "content-encoding") {
      encoding = h.second.toLower();
    } else if (lower == "transfer-encoding") {
      transfer = h.second.toLower();
    } else if (lower == "connection") {
      connection = h.second.toLower();
    }
    bool found = false;
    for (auto& m : merged) {
      if (m.first.compare(h.first, Qt::CaseInsensitive) != 0) continue;
      m.second += (lower == "set-cookie" ? "\n" : ", ") + h.second;
      found = true;
      break;
    }
    if (!found) merged.append(h);
  }
  for (const auto& m : merged) setRawHeader(m.first, m.second);
  setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status_);
  setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, reason_);
  keepAlive_ = http10_ ? connection.contains("keep-alive") : !connection.contains("close");

  const bool noBody = verb_ == "HEAD" || status_ == 204 || status_ == 304;
  if (noBody) {
    state_ = State::Length;
    remaining_ = 0;
  } else if (transfer.contains("chunked")) {
    state_ = State::ChunkSize;
  } else if (length >= 0) {
    state_ = State::Length;
    remaining_ = length;
  } else {
    state_ = State::UntilClose;
    keepAlive_ = false;
  }
  if (askedEncoding_ && !noBody && (encoding == "gzip" || encoding == "x-gzip" || encoding == "deflate")) {
    inflater_ = std::make_unique<Inflater>();
    inflater_->deflate = encoding == "deflate";
  } else if (length >= 0 && !noBody) {
    total_ = length;
  }

  QPointer<QLHttpWireReply> self(this);
  emit metaDataChanged();
  if (!self || state_ == State::Done) return false;
  if (state_ == State::Length && remaining_ == 0) {
    complete();
    return false;
  }
  return true;
}

bool QLHttpWireReply::deliver(const char* data, int size) {
  if (size <= 0) return true;
  if (!inflater_) {
    buffer_.append(data, size);
    delivered_ += size;
    return emitBody();
  }
  Inflater& f = *inflater_;
  if (f.ended) return true;  // bytes after the stream's end are not body
  if (!f.ready) {
    // A deflate body is zlib-wrapped when its first two bytes say so.
    int bits = 15 + 32;
    if (f.deflate) {
      const auto b0 = static_cast<unsigned char>(data[0]);
      const auto b1 = size > 1 ? static_cast<unsigned char>(data[1]) : 0;
      bits = ((b0 & 0x0f) == 8 && size > 1 && ((b0 << 8) | b1) % 31 == 0) ? 15 : -15;
    }
    if (inflateInit2(&f.z, bits) != Z_OK) {
      fail(ProtocolFailure, "http reply body can not be inflated");
      return false;
    }
    f.ready = true;
  }
  f.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  f.z.avail_in = static_cast<uInt>(size);
  QPointer<QLHttpWireReply> self(this);
  while (f.z.avail_in > 0 && !f.ended) {
    const int before = buffer_.size();
    buffer_.resize(before + kInflateSlice);
    f.z.next_out = reinterpret_cast<Bytef*>(buffer_.data() + before);
    f.z.avail_out = kInflateSlice;
    const int r = inflate(&f.z, Z_NO_FLUSH);
    const int made = kInflateSlice - static_cast<int>(f.z.avail_out);
    buffer_.resize(before + made);
    if (r == Z_STREAM_END) f.ended = true;
    else if (r != Z_OK && r != Z_BUF_ERROR) {
      fail(ProtocolFailure, "http reply body can not be inflated");
      return false;
    }
    delivered_ += made;
    // Each step goes to the reader before the next is made, so a small body
    // that inflates to a huge one never sits in memory whole.
    if (made > 0 && !emitBody()) return false;
    if (!self) return false;
    if (r == Z_BUF_ERROR && made == 0) break;
  }
  return true;
}

bool QLHttpWireReply::emitBody() {
  QPointer<QLHttpWireReply> self(this);
  emit readyRead();
  if (!self || state_ == State::Done) return false;
  emit downloadProgress(delivered_, total_);
  return self && state_ != State::Done;
}

void QLHttpWireReply::endOfStream() {
  if (state_ == State::UntilClose) {
    complete();
    return;
  }
  if (retryFresh()) return;
  fail(RemoteHostClosedError, "Connection closed");
}

bool QLHttpWireReply::retryFresh() {
  // A kept-alive connection the server had closed before it saw the
  // request: once more on a new connection.
  if (!reused_ || gotBytes_ || state_ != State::Head || statusSeen_) return false;
  releaseSocket(false);
  socket_ = new QSslSocket(this);
  connectSocket(false);
  return true;
}

void QLHttpWireReply::onSocketError() {
  if (!socket_ || state_ == State::Done) return;
  const QAbstractSocket::SocketError e = socket_->error();
  // The end of the connection is handled with its data (disconnected).
  if (e == QAbstractSocket::RemoteHostClosedError && state_ != State::Connecting) return;
  if (retryFresh()) return;
  fail(errorOfSocket(e), socket_->errorString());
}

void QLHttpWireReply::complete() {
  if (state_ == State::Done) return;
  const bool keep = keepAlive_ && state_ != State::UntilClose && inPos_ >= in_.size() &&
                    (!inflater_ || inflater_->ended || delivered_ == 0);
  state_ = State::Done;
  idle_.stop();
  releaseSocket(keep);
  QPointer<QLHttpWireReply> self(this);
  if (status_ >= 400) {
    const NetworkError code = errorOfStatus(status_);
    setError(code, QString("Error transferring %1 - server replied: %2")
                       .arg(url().toString(), QString::fromLatin1(reason_)));
    emit errorOccurred(code);
    if (!self) return;
  }
  setFinished(true);
  emit readChannelFinished();
  if (!self) return;
  emit finished();
}

void QLHttpWireReply::fail(NetworkError code, const QString& text, bool headBound) {
  if (state_ == State::Done) return;
  state_ = State::Done;
  idle_.stop();
  releaseSocket(false);
  buffer_.clear();
  setError(code, text);
  if (headBound) setAttribute(kHeadBoundAttribute, true);
  QPointer<QLHttpWireReply> self(this);
  emit errorOccurred(code);
  if (!self) return;
  setFinished(true);
  emit finished();
}

void QLHttpWireReply::releaseSocket(bool keep) {
  if (!socket_) return;
  QSslSocket* s = socket_;
  socket_ = nullptr;
  disconnect(s, nullptr, this, nullptr);
  if (keep && access_ && s->state() == QAbstractSocket::ConnectedState) {
    access_->putIdle(key_, s);
    return;
  }
  s->abort();
  s->deleteLater();
}

void QLHttpWireReply::abort() {
  if (isFinished() || state_ == State::Done) return;
  fail(OperationCanceledError, "Operation canceled");
}
