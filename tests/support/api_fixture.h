#pragma once
// The media API server on 127.0.0.1 for tests: an HTTPS fixture that checks
// every request's "Signature" itself (HMAC-SHA256 over the signed message,
// computed here with OpenSSL, not with the client's helpers), computes the
// MD5 of uploaded files, records everything and answers scripted replies.
// While it lives, ZRMHttpOption's environment points at it.
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/https_fixture.h"
#include "zrmsdwan/utils/ZRMUtils.h"

namespace hxtest {

// Lower-case hex of n bytes, computed here rather than with the client's
// helpers.
std::string hexOf(const unsigned char* p, size_t n);

struct ApiRequest {
  RecordedRequest raw;
  std::map<std::string, std::string> params;  // decoded query parameters
  std::string signedMessage;                  // what the server expects to be signed
  bool signatureOk = false;
  std::string uploadMd5;  // MD5 of the first multipart item, computed here
};

class ApiServer {
 public:
  static constexpr const char* kAppId = "hxapp-01";
  static constexpr const char* kAppKey = "k3y.for+tests/only";

  using Handler = std::function<ScriptedReply(const ApiRequest&)>;

  explicit ApiServer(std::string env = "dev");
  ~ApiServer();

  ZRMRegisterOption options() const;
  int port() const { return server_.port(); }

  // A reply for a path (any method). Without one: 200 with
  // {"responseHeader":{"status":200},"response":{}}.
  void reply(const std::string& path, ScriptedReply r);
  void handle(const std::string& path, Handler h);
  static ScriptedReply envelope(int serverStatus, const nlohmann::json& response);
  static ScriptedReply envelopeWithoutResponse(int serverStatus);

  std::vector<ApiRequest> requests() const;
  bool waitForRequests(size_t n, int timeoutMs) const;

  static std::string hmacSignature(const std::string& message, const std::string& key);
  static std::string urlDecode(const std::string& s);

 private:
  ScriptedReply serve(const RecordedRequest& r);

  std::string env_;
  mutable std::mutex mutex_;
  std::map<std::string, Handler> handlers_;
  std::vector<ApiRequest> requests_;
  // Last: the server's threads call serve(), so it starts after and stops
  // before everything serve() uses.
  HttpsServer server_;
};

}  // namespace hxtest
