#include "support/api_fixture.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cctype>
#include <chrono>
#include <thread>

#include "zrmsdwan/http/ZRMHttpClient.h"

namespace {

std::string b64(const unsigned char* p, size_t n) {
  std::string out(4 * ((n + 2) / 3), '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), p, static_cast<int>(n));
  out.resize(static_cast<size_t>(len));
  return out;
}

std::string md5HexOf(const std::string& s) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(s.data(), s.size(), d, &n, EVP_md5(), nullptr);
  return hxtest::hexOf(d, n);
}

}  // namespace

std::string hxtest::hexOf(const unsigned char* p, size_t n) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(hex[p[i] >> 4]);
    out.push_back(hex[p[i] & 15]);
  }
  return out;
}

std::string hxtest::ApiServer::hmacSignature(const std::string& message, const std::string& key) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), mac, &n);
  return "QorVision " + b64(mac, n);
}

std::string hxtest::ApiServer::urlDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

hxtest::ApiServer::ApiServer(std::string env) : env_(std::move(env)) {
  server_.onAny([this](const RecordedRequest& r) { return serve(r); });
  ZRMHttpOption::setServer(env_, HttpsServer::host(), static_cast<uint16_t>(server_.port()));
}

hxtest::ApiServer::~ApiServer() { ZRMHttpOption::resetServers(); }

ZRMRegisterOption hxtest::ApiServer::options() const {
  ZRMRegisterOption o(kAppId, kAppKey);
  o.env = env_;
  return o;
}

hxtest::ScriptedReply hxtest::ApiServer::envelope(int serverStatus, const nlohmann::json& response) {
  nlohmann::json doc = {{"responseHeader", {{"status", serverStatus}}}, {"response", response}};
  return {200, doc.dump(), "application/json", ""};
}

hxtest::ScriptedReply hxtest::ApiServer::envelopeWithoutResponse(int serverStatus) {
  nlohmann::json doc = {{"responseHeader", {{"status", serverStatus}}}};
  return {200, doc.dump(), "application/json", ""};
}

void hxtest::ApiServer::reply(const std::string& path, ScriptedReply r) {
  handle(path, [r](const ApiRequest&) { return r; });
}

void hxtest::ApiServer::handle(const std::string& path, Handler h) {
  std::lock_guard<std::mutex> lock(mutex_);
  handlers_[path] = std::move(h);
}

hxtest::ScriptedReply hxtest::ApiServer::serve(const RecordedRequest& r) {
  ApiRequest a;
  a.raw = r;
  size_t start = 0;
  while (start < r.query.size()) {
    size_t amp = r.query.find('&', start);
    std::string part = r.query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    size_t eq = part.find('=');
    if (eq != std::string::npos) a.params[urlDecode(part.substr(0, eq))] = urlDecode(part.substr(eq + 1));
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
  const bool multipart = r.header("Content-Type").rfind("multipart/form-data", 0) == 0;
  // The server's rule: the query as sent for uploads, otherwise the decoded
  // query followed by the body.
  a.signedMessage = multipart ? r.query : urlDecode(r.query) + r.body;
  a.signatureOk = r.headerCount("Signature") == 1 && r.header("Signature") == hmacSignature(a.signedMessage, kAppKey);
  if (!r.files.empty()) a.uploadMd5 = md5HexOf(r.files.front().content);
  Handler h;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(a);
    auto it = handlers_.find(r.path);
    if (it != handlers_.end()) h = it->second;
  }
  if (h) return h(a);
  return envelope(200, nlohmann::json::object());
}

std::vector<hxtest::ApiRequest> hxtest::ApiServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

bool hxtest::ApiServer::waitForRequests(size_t n, int timeoutMs) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < end) {
    if (requests().size() >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return requests().size() >= n;
}
