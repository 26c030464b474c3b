#include "support/hostile_https.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "support/https_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string& gzipBomb() {
  static const std::string out = [] {
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::runtime_error("deflateInit2");
    const std::string zeros(1024 * 1024, '\0');
    std::string s;
    char buf[65536];
    for (size_t done = 0; done < hxtest::HostileHttpsServer::kBombBytes;) {
      done += zeros.size();
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
      z.avail_in = static_cast<uInt>(zeros.size());
      const int flush = done >= hxtest::HostileHttpsServer::kBombBytes ? Z_FINISH : Z_NO_FLUSH;
      do {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        deflate(&z, flush);
        s.append(buf, sizeof buf - z.avail_out);
      } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return s;
  }();
  return out;
}

// body compressed with zlib's windowBits (31: gzip, -15: raw deflate).
std::string compress(const std::string& body, int windowBits) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&z, body.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  z.avail_in = static_cast<uInt>(body.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string hexSize(size_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%zx", n);
  return buf;
}

std::string lastSegment(const std::string& head) {
  // "GET /a/b?q HTTP/1.1"
  const size_t sp = head.find(' ');
  const size_t end = head.find_first_of(" ?", sp + 1);
  if (sp == std::string::npos || end == std::string::npos) return {};
  const std::string path = head.substr(sp + 1, end - sp - 1);
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

hxtest::HostileHttpsServer::HostileHttpsServer(int trickleMs, int maxConnectionMs)
    : trickleMs_(trickleMs), maxConnectionMs_(maxConnectionMs) {
  trustTestCa();
  // The server writes until the client goes away: a write to a closed
  // connection must fail, not end the test program.
  std::signal(SIGPIPE, SIG_IGN);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) throw std::runtime_error("SSL_CTX_new");
  useGoodServerCertificate(ctx);
  SSL_CTX_set_mode(ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  ctx_ = ctx;
  gzipBomb();
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listenFd_, 64) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("hostile server: bind failed");
  port_ = ntohs(a.sin_port);
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

hxtest::HostileHttpsServer::~HostileHttpsServer() {
  stop();
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

void hxtest::HostileHttpsServer::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (acceptThread_.joinable()) acceptThread_.join();
  std::vector<std::thread> conns;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    conns.swap(connections_);
  }
  for (auto& t : conns) t.join();
  if (listenFd_ >= 0) ::close(listenFd_);
  listenFd_ = -1;
}

std::string hxtest::HostileHttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

bool hxtest::HostileHttpsServer::waitOpen(int n, int maxMs) const {
  const auto end = Clock::now() + std::chrono::milliseconds(maxMs);
  while (Clock::now() < end) {
    if (open_.load() == n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return open_.load() == n;
}

bool hxtest::HostileHttpsServer::pause(int ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  return !cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

void hxtest::HostileHttpsServer::acceptLoop() {
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
    }
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++accepted_;
    ++open_;
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.emplace_back([this, fd] {
      serve(fd);
      ::close(fd);
      --open_;
    });
  }
}

void hxtest::HostileHttpsServer::serve(int fd) {
  // Short socket time-outs: every blocking step comes back often enough to
  // see the server stop or the connection's time run out.
  timeval tv{0, 100 * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  const auto end = Clock::now() + std::chrono::milliseconds(maxConnectionMs_);
  auto live = [&] {
    std::lock_guard<std::mutex> lock(mutex_);
    return !stopping_ && Clock::now() < end;
  };
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  SSL_set_fd(ssl, fd);
  auto retry = [&](int r) {
    const int e = SSL_get_error(ssl, r);
    return (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) && live();
  };
  auto sendAll = [&](const char* data, size_t n) {
    while (n > 0) {
      const int r = SSL_write(ssl, data, static_cast<int>(std::min<size_t>(n, 65536)));
      if (r > 0) {
        data += r;
        n -= static_cast<size_t>(r);
      } else if (!retry(r)) {
        return false;
      }
    }
    return true;
  };
  auto send = [&](const std::string& s) { return sendAll(s.data(), s.size()); };

  int r;
  while ((r = SSL_accept(ssl)) != 1)
    if (!retry(r)) goto done;
  {
    // The request heads, bounded; bodies (small JSON texts) are not read. A
    // kept-alive connection takes up to 10 requests, each answered by the
    // form its own path names.
    std::string head, form;
    char buf[4096];
    const std::string json = kJsonBody;
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    for (int n = 0; n < 10; ++n) {
      head.clear();
      while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        r = SSL_read(ssl, buf, sizeof buf);
        if (r > 0) head.append(buf, static_cast<size_t>(r));
        else if (!retry(r)) goto done;
      }
      form = lastSegment(head);
      if (form == "dropsecond" && n > 0) goto done;
      if (form != "keepalive" && form != "dropsecond") break;
      if (!send(ok + "Content-Length: " + std::to_string(json.size()) + "\r\n\r\n" + json)) goto done;
    }
    if (form == "keepalive" || form == "dropsecond") {
      // Ten requests answered: the connection ends.
    } else if (form == "closeafter") {
      send(ok + "Content-Length: " + std::to_string(json.size()) + "\r\n\r\n" + json);
    } else if (form == "chunked") {
      const std::string a = json.substr(0, 7), b = json.substr(7);
      send(ok + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n" + hexSize(a.size()) + ";ext=1\r\n" + a +
           "\r\n" + hexSize(b.size()) + "\r\n" + b + "\r\n0\r\nX-Trailer: t\r\n\r\n");
    } else if (form == "gzip") {
      const std::string z = compress(json, 15 + 16);
      send(ok + "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(z.size()) +
           "\r\nConnection: close\r\n\r\n" + z);
    } else if (form == "deflate") {
      const std::string z = compress(json, -15);
      send(ok + "Content-Encoding: deflate\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" +
           hexSize(z.size()) + "\r\n" + z + "\r\n0\r\n\r\n");
    } else if (form == "untilclose") {
      send(ok + "Connection: close\r\n\r\n" + json);
    } else if (form == "continue") {
      send("HTTP/1.1 100 Continue\r\n\r\n" + ok + "Content-Length: " + std::to_string(json.size()) +
           "\r\nConnection: close\r\n\r\n" + json);
    } else if (form == "bigblock") {
      std::string reply = ok + "Content-Length: 2\r\n";
      for (int i = 0; i < 9; ++i) reply += "X-Big" + std::to_string(i) + ": " + std::string(8000, 'b') + "\r\n";
      send(reply + "Connection: close\r\n\r\n{}");
    } else if (form == "wideheaders") {
      std::string reply = ok + "Content-Length: 2\r\nX-Wide: " + std::string(8000, 'w') + "\r\n";
      for (int i = 0; i < 95; ++i) reply += "X-H" + std::to_string(i) + ": v\r\n";
      send(reply + "Connection: close\r\n\r\n{}");
    } else if (form == "huge") {
      if (!send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                std::to_string(kHugeBytes) + "\r\nConnection: close\r\n\r\n"))
        goto done;
      const std::string block(65536, ' ');
      for (size_t sent = 0; sent < kHugeBytes && live(); sent += block.size())
        if (!send(block)) break;
    } else if (form == "bomb") {
      const std::string& z = gzipBomb();
      if (send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Encoding: gzip\r\nContent-Length: " +
               std::to_string(z.size()) + "\r\nConnection: close\r\n\r\n"))
        send(z);
    } else if (form == "endless") {
      if (!send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n")) goto done;
      const std::string chunk = "10000\r\n" + std::string(65536, ' ') + "\r\n";
      while (live() && send(chunk)) {
      }
    } else if (form == "longline") {
      if (!send("HTTP/1.1 200 OK\r\nX-Long: ")) goto done;
      const std::string block(65536, 'a');
      while (live() && send(block)) {
      }
    } else if (form == "manylines") {
      if (!send("HTTP/1.1 200 OK\r\n")) goto done;
      std::string block;
      for (int i = 0; i < 4096; ++i) block += "X-Line: v\r\n";
      while (live() && send(block)) {
      }
    } else if (form == "manyheaders") {
      std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n";
      for (int i = 0; i < 1000; ++i) reply += "X-H" + std::to_string(i) + ": v\r\n";
      send(reply + "Connection: close\r\n\r\n{}");
    } else if (form == "trickle") {
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
      for (char c : reply)
        if (!sendAll(&c, 1) || !pause(trickleMs_) || !live()) break;
    } else {
      send("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
    }
    SSL_shutdown(ssl);
  }
done:
  SSL_free(ssl);
  ERR_clear_error();
}
