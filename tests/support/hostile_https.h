#pragma once
// A hostile loopback HTTPS server for tests of the HTTP clients' bounds. It
// presents the test CA's "localhost"/127.0.0.1 certificate (see
// https_fixture.h) and answers every request with one reply form, chosen by
// the last segment of the request path:
//   "huge"       a 50 MB body with its Content-Length
//   "bomb"       200 MB of zeros as one gzip stream (about 200 KB sent)
//   "endless"    a chunked body that never ends
//   "longline"   a header line that never ends
//   "manylines"  header lines that never end
//   "manyheaders" 1,000 short header lines, then "{}"
//   "trickle"    a small JSON reply sent one byte per trickle interval,
//                status line included
//   "bigblock"   nine header lines of 8,000 bytes (a 72 KB head), then "{}"
//   "wideheaders" a head just inside the clients' bounds (99 header lines,
//                one of them 8,000 bytes long), then "{}"
// and well-formed replies of kJsonBody in each framing a server may use:
//   "chunked"    chunked, with a chunk extension and a trailer line
//   "gzip"       gzip-encoded, with its Content-Length
//   "deflate"    raw deflate-encoded, chunked
//   "untilclose" no length: the body ends with the connection
//   "continue"   an interim "100 Continue" head before the reply
//   "keepalive"  with its Content-Length, and the connection stays open for
//                the next request (up to 10 on one connection, each
//                answered by the form its own path names)
//   "closeafter" with its Content-Length and no "Connection: close", but the
//                server closes the connection once it is sent
//   "dropsecond" as "keepalive", but the connection closes without an answer
//                once the next request on it has come
//   anything else: 200 with "{}" at once.
// A connection ends when the client goes away, when the server stops, or
// after maxConnectionMs.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hxtest {

class HostileHttpsServer {
 public:
  static constexpr size_t kHugeBytes = 50u * 1024 * 1024;
  static constexpr size_t kBombBytes = 200u * 1024 * 1024;
  static constexpr const char* kJsonBody = R"({"code":0,"data":"well formed"})";

  explicit HostileHttpsServer(int trickleMs = 5000, int maxConnectionMs = 60000);
  ~HostileHttpsServer();
  HostileHttpsServer(const HostileHttpsServer&) = delete;
  HostileHttpsServer& operator=(const HostileHttpsServer&) = delete;
  // Closes every connection and waits for them (idempotent).
  void stop();

  int port() const { return port_; }
  static const char* host() { return "127.0.0.1"; }
  std::string url(const std::string& path) const;
  // Connections accepted so far, and those still open.
  int accepted() const { return accepted_.load(); }
  int open() const { return open_.load(); }
  // Waits (bounded) until exactly n connections are open.
  bool waitOpen(int n, int maxMs = 10000) const;

 private:
  void acceptLoop();
  void serve(int fd);
  // Waits ms or until the server stops; false when it stopped.
  bool pause(int ms);

  int listenFd_ = -1;
  int port_ = 0;
  int trickleMs_;
  int maxConnectionMs_;
  void* ctx_ = nullptr;  // SSL_CTX
  std::atomic<int> accepted_{0};
  std::atomic<int> open_{0};
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopping_ = false;  // mutex_
  std::thread acceptThread_;
  std::vector<std::thread> connections_;  // mutex_
};

}  // namespace hxtest
