#include "zrmsdwan/http/ZRMHttpClient.h"

#include <arpa/inet.h>
#include <array>
#include <httplib.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

#include "hx_http_config.h"
#include "zrmsdwan/utils/fn_log.h"

extern const char kHxEmbeddedCaBundle[];
extern const size_t kHxEmbeddedCaBundleLen;

namespace {

std::mutex g_sharedMutex;
// Kept for the whole process life, like the server table: request threads
// still ending at exit copy it.
std::shared_ptr<ZRMHttpClient>& g_shared = *new std::shared_ptr<ZRMHttpClient>();
std::atomic<bool> g_sharedReady{false};
std::vector<std::string> g_pendingCaFiles;  // guarded by g_sharedMutex
std::atomic<int> g_deadlineMs{ZRMHttpClient::kRequestDeadlineMs};

// Adds every PEM certificate of the memory block to the store; a block that
// stops parsing ends the list. Returns the number added.
int addPemCerts(X509_STORE* store, const void* data, size_t len) {
  if (!store || !data || len == 0) return 0;
  BIO* bio = BIO_new_mem_buf(data, static_cast<int>(len));
  if (!bio) return 0;
  int n = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    // A certificate already in the store is not an error.
    if (X509_STORE_add_cert(store, cert) == 1) ++n;
    X509_free(cert);
  }
  BIO_free(bio);
  ERR_clear_error();  // the end of the data shows up as a PEM error
  return n;
}

int addPemFile(X509_STORE* store, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return 0;
  std::string text;
  char buf[16384];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, got);
  std::fclose(f);
  return addPemCerts(store, text.data(), text.size());
}

std::string systemBundlePath() {
  if (const char* env = std::getenv(X509_get_default_cert_file_env())) {
    if (*env) return env;
  }
  return X509_get_default_cert_file();
}

// ---- verification --------------------------------------------------------

int verifyResultIndex() {
  static const int idx = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return idx;
}

// Remembers the first verification error of the handshake in the context's
// slot; the handshake itself fails on any error (SSL_VERIFY_PEER).
int recordVerifyResult(int preverifyOk, X509_STORE_CTX* x509ctx) {
  if (preverifyOk) return 1;
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(x509ctx, SSL_get_ex_data_X509_STORE_CTX_idx()));
  if (ssl) {
    auto* slot = static_cast<long*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), verifyResultIndex()));
    if (slot && *slot == X509_V_OK) *slot = X509_STORE_CTX_get_error(x509ctx);
  }
  return 0;
}

bool isIpLiteral(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

httplib::Headers toHttplib(const ZRMHttpHeaders& h) {
  httplib::Headers out;
  for (const auto& kv : h) out.emplace(kv.first, kv.second);
  return out;
}

void setTimeout(int ms, void (httplib::SSLClient::*setter)(time_t, time_t), httplib::SSLClient& cli) {
  if (ms < 0) ms = 0;
  (cli.*setter)(ms / 1000, (ms % 1000) * 1000);
}

using Clock = std::chrono::steady_clock;

// Stops the client's exchange from another thread once the deadline passes,
// or once a reply that has begun (progress counts its bytes) brings fewer
// than kLowSpeedBytes in a window of kLowSpeedWindowMs: a server that
// answers one byte at a time never lets a read time out. ClientImpl::stop is
// meant for that; it only shuts the socket down while a request is in flight.
class Watchdog {
 public:
  enum class Fired { No, Deadline, TooSlow };

  Watchdog(httplib::SSLClient& cli, Clock::time_point deadline, const std::atomic<uint64_t>& progress)
      : thread_([this, &cli, deadline, &progress] {
          constexpr auto kPoll = std::chrono::milliseconds(100);
          const auto window = std::chrono::milliseconds(ZRMHttpClient::kLowSpeedWindowMs);
          Clock::time_point windowStart{};
          uint64_t windowBase = 0;
          std::unique_lock<std::mutex> lock(mutex_);
          for (;;) {
            const Clock::time_point next = std::min(deadline, Clock::now() + kPoll);
            if (cv_.wait_until(lock, next, [this] { return done_; })) return;
            const Clock::time_point now = Clock::now();
            if (now >= deadline) {
              fired_ = Fired::Deadline;
              break;
            }
            const uint64_t bytes = progress.load();
            if (bytes == 0) continue;
            if (windowStart == Clock::time_point{}) {
              windowStart = now;
              windowBase = 0;
              continue;
            }
            if (now - windowStart < window) continue;
            if (bytes - windowBase < ZRMHttpClient::kLowSpeedBytes) {
              fired_ = Fired::TooSlow;
              break;
            }
            windowStart = now;
            windowBase = bytes;
          }
          lock.unlock();
          cli.stop();
        }) {}
  // Ends the watch; what had stopped the exchange, if anything.
  Fired finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    return fired_;
  }
  ~Watchdog() { finish(); }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;        // mutex_
  Fired fired_ = Fired::No;  // written by the watch thread before it ends
  std::thread thread_;
};

// Content-Length of a reply; -1 without one (chunked or until close).
long long contentLength(const httplib::Response& r) {
  const auto it = r.headers.find("Content-Length");
  if (it == r.headers.end()) return -1;
  char* end = nullptr;
  const long long n = std::strtoll(it->second.c_str(), &end, 10);
  return end && *end == '\0' && n >= 0 ? n : -1;
}

std::string multipartBoundary() {
  static const char kChars[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::random_device rd;
  std::string b = "--halvoran-multipart-";
  for (int i = 0; i < 16; ++i) b += kChars[rd() % (sizeof kChars - 1)];
  return b;
}

// multipart/form-data body of the items (RFC 7578).
std::string multipartBody(const std::vector<ZRMMultipartItem>& items, const std::string& boundary) {
  std::string body;
  for (const auto& it : items) {
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + it.name + "\"";
    if (!it.filename.empty()) body += "; filename=\"" + it.filename + "\"";
    body += "\r\n";
    if (!it.contentType.empty()) body += "Content-Type: " + it.contentType + "\r\n";
    body += "\r\n";
    body += it.content;
    body += "\r\n";
  }
  body += "--" + boundary + "--\r\n";
  return body;
}

// Counts the TLS application data received until the reply's headers are
// parsed. The HTTP reader keeps a header line however long it grows, so the
// count is the only bound on it: past the bound the socket is shut down and
// the reader fails at its next read. One record of slack: the record that
// ends the header block may carry the start of the body.
// replyBytes counts the reply's own records for the watchdog: under TLS 1.3
// a record is the reply's only when its inner type is application data
// (session tickets come in records of the same outer type).
struct HeaderBound {
  std::atomic<bool> headersDone{false};
  size_t received = 0;
  bool tooLarge = false;
  std::atomic<uint64_t> replyBytes{0};
  size_t pendingRecord = 0;  // a TLS 1.3 record's length until its inner type is known
};

constexpr size_t kTlsRecordSlack = 16384 + 256;

void countRecord(int writeP, int, int contentType, const void* buf, size_t len, SSL* ssl, void* arg) {
  auto* b = static_cast<HeaderBound*>(arg);
  if (writeP || !b) return;
  if (contentType == SSL3_RT_INNER_CONTENT_TYPE) {
    if (len >= 1 && *static_cast<const unsigned char*>(buf) == SSL3_RT_APPLICATION_DATA)
      b->replyBytes.fetch_add(b->pendingRecord);
    b->pendingRecord = 0;
    return;
  }
  if (contentType != SSL3_RT_HEADER || len < 5) return;
  const auto* h = static_cast<const unsigned char*>(buf);
  if (h[0] != SSL3_RT_APPLICATION_DATA) return;
  const size_t recordLen = (static_cast<size_t>(h[3]) << 8) | h[4];
  if (SSL_version(ssl) >= TLS1_3_VERSION)
    b->pendingRecord = recordLen;
  else
    b->replyBytes.fetch_add(recordLen);
  if (b->headersDone.load() || b->tooLarge) return;
  b->received += recordLen;
  if (b->received <= ZRMHttpClient::kMaxHeaderBytes + kTlsRecordSlack) return;
  b->tooLarge = true;
  ::shutdown(SSL_get_fd(ssl), SHUT_RDWR);
}

// One request on a fresh connection, bounded in reply size and time.
std::string perform(X509_STORE* store, const std::string& host, int port, int connectMs, int rwMs, bool printFail,
                    httplib::Request req, Clock::time_point calledAt) {
  httplib::SSLClient cli(host, port);
  SSL_CTX* ctx = cli.ssl_context();
  if (!ctx) throw HttpException(0);

  // Trust: the shared store, one counted reference per connection (the
  // context releases it).
  X509_STORE_up_ref(store);
  SSL_CTX_set_cert_store(ctx, store);

  // Verification is done by OpenSSL inside the handshake: the chain must
  // verify and the certificate must match the host name or IP literal, or
  // the handshake fails before any request byte is sent. cpp-httplib's own
  // check is not used: it reloads the default certificate paths into the
  // context's store on every connection, which would modify the shared store
  // from several threads.
  long verifyResult = X509_V_OK;
  SSL_CTX_set_ex_data(ctx, verifyResultIndex(), &verifyResult);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, recordVerifyResult);
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(ctx);
  if (isIpLiteral(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
  } else {
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
  }
  cli.enable_server_certificate_verification(false);

  setTimeout(connectMs, &httplib::SSLClient::set_connection_timeout, cli);
  setTimeout(rwMs, &httplib::SSLClient::set_read_timeout, cli);
  setTimeout(rwMs, &httplib::SSLClient::set_write_timeout, cli);
  cli.set_follow_location(false);
  cli.set_keep_alive(false);
  cli.set_url_encode(false);  // paths arrive encoded and signed as they are

  // Reply bounds. The receiver sees the body after decompression; the
  // announced length and the progress count are of the bytes as sent.
  const size_t limit = ZRMHttpClient::kMaxReplyBytes;
  int64_t deadlineMs = g_deadlineMs.load();
  deadlineMs += static_cast<int64_t>(req.body.size() / 32);
  if (calledAt == Clock::time_point{}) calledAt = Clock::now();
  const Clock::time_point deadline = calledAt + std::chrono::milliseconds(deadlineMs);
  if (Clock::now() >= deadline) {
    // It waited for a thread until its time was up: nothing is sent.
    SSL_CTX_set_ex_data(ctx, verifyResultIndex(), nullptr);
    HXLOGW("request to %s:%d%s stopped at its deadline of %lld ms", host.c_str(), port, req.path.c_str(),
           static_cast<long long>(deadlineMs));
    if (printFail) std::fputs("fail\n", stdout);
    std::fflush(stdout);
    throw HttpException(0);
  }
  HeaderBound headerBound;
  SSL_CTX_set_msg_callback(ctx, countRecord);
  SSL_CTX_set_msg_callback_arg(ctx, &headerBound);
  std::string body;
  bool tooLarge = false;
  bool tooManyHeaders = false;
  req.response_handler = [&](const httplib::Response& r) {
    headerBound.headersDone.store(true);
    if (r.headers.size() > ZRMHttpClient::kMaxHeaderCount) tooManyHeaders = true;
    if (contentLength(r) > static_cast<long long>(limit)) tooLarge = true;
    return !tooLarge && !tooManyHeaders;
  };
  req.content_receiver = [&](const char* data, size_t n, uint64_t, uint64_t) {
    if (n > limit - body.size()) {
      tooLarge = true;
      return false;
    }
    body.append(data, n);
    return Clock::now() < deadline;
  };
  req.progress = [&](uint64_t current, uint64_t) {
    if (current > limit) tooLarge = true;
    return !tooLarge && Clock::now() < deadline;
  };

  httplib::Response res;
  httplib::Error error = httplib::Error::Success;
  bool ok;
  bool late;
  bool tooSlow;
  {
    Watchdog watchdog(cli, deadline, headerBound.replyBytes);
    ok = cli.send(req, res, error);
    const Watchdog::Fired fired = watchdog.finish();
    tooSlow = fired == Watchdog::Fired::TooSlow;
    late = fired == Watchdog::Fired::Deadline || Clock::now() >= deadline;
  }
  SSL_CTX_set_ex_data(ctx, verifyResultIndex(), nullptr);
  SSL_CTX_set_msg_callback_arg(ctx, nullptr);
  if (ok) {
    if (res.status == 200) return body;
    throw HttpException(res.status);
  }
  if (headerBound.tooLarge) {
    HXLOGW("reply from %s:%d%s dropped: header block larger than %zu bytes", host.c_str(), port, req.path.c_str(),
           ZRMHttpClient::kMaxHeaderBytes);
  } else if (tooManyHeaders) {
    HXLOGW("reply from %s:%d%s dropped: more than %zu header lines", host.c_str(), port, req.path.c_str(),
           ZRMHttpClient::kMaxHeaderCount);
  } else if (tooLarge) {
    HXLOGW("reply from %s:%d%s dropped: larger than %zu bytes", host.c_str(), port, req.path.c_str(), limit);
  } else if (tooSlow) {
    HXLOGW("reply from %s:%d%s dropped: fewer than %zu bytes in %d ms", host.c_str(), port, req.path.c_str(),
           ZRMHttpClient::kLowSpeedBytes, ZRMHttpClient::kLowSpeedWindowMs);
  } else if (late) {
    HXLOGW("request to %s:%d%s stopped at its deadline of %lld ms", host.c_str(), port, req.path.c_str(),
           static_cast<long long>(deadlineMs));
  } else if (verifyResult == X509_V_OK) {
    HXLOGW("request to %s:%d%s failed: %s", host.c_str(), port, req.path.c_str(), httplib::to_string(error).c_str());
  }
  if (printFail) std::fputs("fail\n", stdout);
  if (verifyResult != X509_V_OK) {
    std::printf("verify error: %s\n", X509_verify_cert_error_string(verifyResult));
  }
  std::fflush(stdout);
  throw HttpException(static_cast<int32_t>(verifyResult));
}

// ---- environment table ---------------------------------------------------

struct ServerEntry {
  const char* env;
  std::string host;
  uint16_t port;
};

std::mutex g_envMutex;
// Kept for the whole process life: a request thread still ending at exit
// may read it after static destructors have run.
std::array<ServerEntry, 3>& g_envTable = *new std::array<ServerEntry, 3>{{
    {"dev", HX_API_HOST_DEV, 1443},
    {"prod", HX_API_HOST_PROD, 443},
    {"kelvodev", HX_API_HOST_KELVODEV, 443},
}};

}  // namespace

// ---------------------------------------------------------------------------

ZRMHttpClient::ZRMHttpClient() : store_(X509_STORE_new()) {}

ZRMHttpClient::~ZRMHttpClient() {
  if (store_) X509_STORE_free(store_);
}

std::shared_ptr<ZRMHttpClient> ZRMHttpClient::shared() {
  if (g_sharedReady.load(std::memory_order_acquire)) return g_shared;
  std::lock_guard<std::mutex> lock(g_sharedMutex);
  if (g_shared) return g_shared;
  std::shared_ptr<ZRMHttpClient> c(new ZRMHttpClient());
  int embedded = addPemCerts(c->store_, kHxEmbeddedCaBundle, kHxEmbeddedCaBundleLen);
  int system = addPemFile(c->store_, systemBundlePath());
  int extra = 0;
  for (const auto& f : g_pendingCaFiles) extra += addPemFile(c->store_, f);
  HXLOGI("trust store built: %d embedded, %d system, %d extra certificates read", embedded, system, extra);
  g_shared = c;
  g_sharedReady.store(true, std::memory_order_release);
  return g_shared;
}

int ZRMHttpClient::addExtraCaFile(const std::string& pemPath) {
  std::lock_guard<std::mutex> lock(g_sharedMutex);
  if (!g_shared) {
    X509_STORE* probe = X509_STORE_new();
    int n = addPemFile(probe, pemPath);
    X509_STORE_free(probe);
    if (n > 0) g_pendingCaFiles.push_back(pemPath);
    return n;
  }
  // X509_STORE_add_cert locks the store, so this is safe while requests run.
  return addPemFile(g_shared->store_, pemPath);
}

std::string ZRMHttpClient::get(const std::string& host, int port, const std::string& path,
                               const ZRMHttpHeaders& headers, int connectTimeoutMs, int readWriteTimeoutMs,
                               Clock::time_point calledAt) {
  httplib::Request req;
  req.method = "GET";
  req.path = path;
  req.headers = toHttplib(headers);
  return perform(store_, host, port, connectTimeoutMs, readWriteTimeoutMs, true, std::move(req), calledAt);
}

std::string ZRMHttpClient::post(const std::string& host, int port, const std::string& path, ZRMHttpHeaders headers,
                                const std::string& body, int connectTimeoutMs, int readWriteTimeoutMs,
                                Clock::time_point calledAt) {
  headers.emplace("User-Agent", "Qor Windows");
  httplib::Request req;
  req.method = "POST";
  req.path = path;
  req.headers = toHttplib(headers);
  req.headers.emplace("Content-Type", "application/json;charset=UTF-8");
  req.body = body;
  return perform(store_, host, port, connectTimeoutMs, readWriteTimeoutMs, false, std::move(req), calledAt);
}

std::string ZRMHttpClient::postMultipart(const std::string& host, int port, const std::string& path,
                                         const ZRMHttpHeaders& headers, const std::vector<ZRMMultipartItem>& items,
                                         int connectTimeoutMs, int readWriteTimeoutMs, Clock::time_point calledAt) {
  const std::string boundary = multipartBoundary();
  httplib::Request req;
  req.method = "POST";
  req.path = path;
  req.headers = toHttplib(headers);
  req.headers.emplace("Content-Type", "multipart/form-data; boundary=" + boundary);
  req.body = multipartBody(items, boundary);
  return perform(store_, host, port, connectTimeoutMs, readWriteTimeoutMs, true, std::move(req), calledAt);
}

void ZRMHttpClient::setRequestDeadlineMs(int ms) { g_deadlineMs.store(ms > 0 ? ms : kRequestDeadlineMs); }

std::string ZRMHttpClient::get(const std::string& host, const std::string& path, const ZRMHttpHeaders& headers) {
  return get(host, 443, path, headers, kConnectTimeoutMs, kReadWriteTimeoutMs);
}

std::string ZRMHttpClient::post(const std::string& host, const std::string& path, const ZRMHttpHeaders& headers,
                                const std::string& body) {
  return post(host, 443, path, headers, body, kConnectTimeoutMs, kReadWriteTimeoutMs);
}

// ---------------------------------------------------------------------------

std::string ZRMHttpOption::getSdkServerDomain(const std::string& env) {
  std::lock_guard<std::mutex> lock(g_envMutex);
  for (const auto& e : g_envTable)
    if (env == e.env) return e.host;
  HXLOG_AS(4, "ZRMHttpOption::getSdkServerDomain", "env is error");
  return {};
}

uint16_t ZRMHttpOption::getSdkServerPort(const std::string& env) {
  std::lock_guard<std::mutex> lock(g_envMutex);
  for (const auto& e : g_envTable)
    if (env == e.env) return e.port;
  HXLOG_AS(4, "ZRMHttpOption::getSdkServerPort", "env is error");
  return 80;
}

bool ZRMHttpOption::setServer(const std::string& env, const std::string& host, uint16_t port) {
  std::lock_guard<std::mutex> lock(g_envMutex);
  for (auto& e : g_envTable) {
    if (env == e.env) {
      e.host = host;
      e.port = port;
      return true;
    }
  }
  return false;
}

void ZRMHttpOption::resetServers() {
  std::lock_guard<std::mutex> lock(g_envMutex);
  g_envTable[0].host = HX_API_HOST_DEV;
  g_envTable[0].port = 1443;
  g_envTable[1].host = HX_API_HOST_PROD;
  g_envTable[1].port = 443;
  g_envTable[2].host = HX_API_HOST_KELVODEV;
  g_envTable[2].port = 443;
}
