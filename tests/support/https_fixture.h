#pragma once
// Loopback HTTPS servers for tests of the API client. Certificates come from
// a test CA generated when the process first needs one; the client trusts it
// through ZRMHttpClient::addExtraCaFile. Verification stays on everywhere:
// the "bad" servers present a certificate from an untrusted CA or for
// another host, and the client must refuse them.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zrmsdwan/http/ZRMHttpClient.h"

struct ssl_ctx_st;

namespace hxtest {

// Registers the test CA with the client (once per process) and returns the
// path of its PEM file.
const std::string& trustTestCa();

struct RecordedRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // path and raw query as sent
  std::string query;   // raw query after '?', "" without one
  std::multimap<std::string, std::string> headers;  // names as sent
  std::string body;
  std::vector<ZRMMultipartItem> files;  // multipart items

  // First value of a header (case-insensitive name), "" when absent.
  std::string header(const std::string& name) const;
  size_t headerCount(const std::string& name) const;
};

struct ScriptedReply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::string location;            // Location header when not empty
  bool drop = false;               // send the status line and headers, then close the connection
  std::string contentEncoding{};  // Content-Encoding header when not empty (body given encoded)
  // A body streamed in chunks (chunked transfer, no length): each call fills
  // the next chunk, false ends the body. The server waits chunkDelayMs after
  // each chunk. The stream also ends when the client goes away or the server
  // is destroyed.
  std::function<bool(std::string& chunk)> chunks{};
  int chunkDelayMs = 0;
  // With chunks: when not 0, the body is announced with this Content-Length
  // (not chunked), so the client knows the total while it arrives; the
  // chunks must add up to it.
  size_t contentLength = 0;
};

class HttpsServer {
 public:
  enum class Cert {
    kGood,       // test CA, names "localhost" and 127.0.0.1
    kOtherCa,    // right names, CA the client does not trust
    kOtherHost,  // test CA, but only for "other.invalid"
  };
  using Handler = std::function<ScriptedReply(const RecordedRequest&)>;

  explicit HttpsServer(Cert cert = Cert::kGood);
  ~HttpsServer();
  // Stops accepting and waits for the requests in progress (idempotent; the
  // destructor does it too).
  void stop();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  int port() const { return port_; }
  static const char* host() { return "127.0.0.1"; }

  // Handler for an exact method and path (query ignored). Unhandled
  // requests get 404.
  void on(const std::string& method, const std::string& path, Handler h);
  // Handler for every request without an exact handler.
  void onAny(Handler h);
  std::vector<RecordedRequest> requests() const;
  void clearRequests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

// Puts the certificate of HttpsServer::Cert::kGood (test CA, "localhost" and
// 127.0.0.1) and its key into a server context.
void useGoodServerCertificate(::ssl_ctx_st* ctx);

// A 127.0.0.1 port on which nothing listens (bound once, then closed).
int closedLoopbackPort();

}  // namespace hxtest
