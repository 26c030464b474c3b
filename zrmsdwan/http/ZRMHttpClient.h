#pragma once
// Blocking HTTPS client for the media API server. One call = one request on
// a fresh TLS connection. The server certificate must chain to the library's
// trust store and match the host (name or IP literal); only status 200 is a
// success. Every failure throws HttpException.
//
// Every request is bounded: a reply body larger than kMaxReplyBytes (as sent,
// and again once inflated) is dropped as soon as it grows past the bound, and
// the whole exchange, from connecting to the last body byte, ends at its
// deadline however slowly the server answers, or earlier when a reply that
// has begun arrives too slowly. All count as "no reply".
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "zrmsdwan/utils/hx_export.h"

typedef struct x509_store_st X509_STORE;

// code: the HTTP status of a reply other than 200; without a reply, the
// certificate verification result of the attempt (0 when verification did
// not fail, e.g. nothing was listening).
class HttpException {
 public:
  explicit HttpException(int32_t c) : code(c) {}
  int32_t code;
};

// Header name -> value; a name may repeat.
using ZRMHttpHeaders = std::multimap<std::string, std::string>;

struct ZRMMultipartItem {
  std::string name;
  std::string content;  // raw bytes
  std::string filename;
  std::string contentType;
};

class ZRMHttpClient {
 public:
  // Time-outs every API request uses.
  static constexpr int kConnectTimeoutMs = 8000;
  static constexpr int kReadWriteTimeoutMs = 15000;
  // Largest reply body kept, compressed and inflated: the API's replies are
  // a few kilobytes.
  static constexpr size_t kMaxReplyBytes = 4 * 1024 * 1024;
  // Largest reply header block (status line and header lines) and most
  // header lines taken.
  static constexpr size_t kMaxHeaderBytes = 64 * 1024;
  static constexpr size_t kMaxHeaderCount = 100;
  // A reply that has begun must keep coming: fewer than kLowSpeedBytes in
  // any kLowSpeedWindowMs after its first byte ends it ("no reply"), so a
  // server that trickles frees the pool thread long before the deadline.
  // Silence before the reply is the read time-out's.
  static constexpr size_t kLowSpeedBytes = 1024;
  static constexpr int kLowSpeedWindowMs = 5000;
  // Overall deadline of one request; an upload gets 1 ms more per 32 bytes
  // it sends.
  static constexpr int kRequestDeadlineMs = 30000;
  // Replaces the overall deadline (tests of slow servers); 0 restores it.
  static void setRequestDeadlineMs(int ms);

  // When the caller asked for the request; the deadline counts from here.
  // The default is the moment the request starts.
  using Clock = std::chrono::steady_clock;

  // The process-wide client; its trust store is built on first use.
  static std::shared_ptr<ZRMHttpClient> shared();

  std::string get(const std::string& host, int port, const std::string& path, const ZRMHttpHeaders& headers,
                  int connectTimeoutMs, int readWriteTimeoutMs, Clock::time_point calledAt = {});
  // POST of a JSON text; adds "User-Agent: Qor Windows" to the headers.
  std::string post(const std::string& host, int port, const std::string& path, ZRMHttpHeaders headers,
                   const std::string& body, int connectTimeoutMs, int readWriteTimeoutMs,
                   Clock::time_point calledAt = {});
  std::string postMultipart(const std::string& host, int port, const std::string& path, const ZRMHttpHeaders& headers,
                            const std::vector<ZRMMultipartItem>& items, int connectTimeoutMs, int readWriteTimeoutMs,
                            Clock::time_point calledAt = {});

  // Port 443 with the standard time-outs.
  std::string get(const std::string& host, const std::string& path, const ZRMHttpHeaders& headers);
  std::string post(const std::string& host, const std::string& path, const ZRMHttpHeaders& headers,
                   const std::string& body);

  // Adds the certificates of a PEM file to the trust store (a private CA of a
  // deployment, or a test CA). Works before and after the store is built.
  // Returns the number of certificates added.
  static int addExtraCaFile(const std::string& pemPath);

  ~ZRMHttpClient();
  ZRMHttpClient(const ZRMHttpClient&) = delete;
  ZRMHttpClient& operator=(const ZRMHttpClient&) = delete;

 private:
  ZRMHttpClient();
  X509_STORE* store_ = nullptr;
};

// Environment -> API server. "dev" 1443, "prod" and "kelvodev" 443; any
// other environment logs "env is error" and gives an empty host and port 80.
class HX_EXPORT ZRMHttpOption {
 public:
  static std::string getSdkServerDomain(const std::string& env);
  static uint16_t getSdkServerPort(const std::string& env);
  // Replaces the host and port of a known environment (deployment settings,
  // test servers). Returns false for an unknown environment.
  static bool setServer(const std::string& env, const std::string& host, uint16_t port);
  // Restores the built-in table.
  static void resetServers();
};
