#include "zrmsdwan/http/ZRMQorApi.h"

#include <openssl/evp.h>

#include <climits>
#include <ctime>
#include <exception>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "zrmsdwan/http/ZRMHttpThreadPool.h"
#include "zrmsdwan/platform/ZRMDeviceInfo.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/ZRMCrypto.h"
#include "zrmsdwan/utils/ZRMJson.h"
#include "zrmsdwan/utils/fn_log.h"

using json = nlohmann::json;

struct ZRMQorApi::Request {
  enum Kind { kGet, kPost, kMultipart } kind = kGet;
  std::string path;   // endpoint path, without the query
  std::string query;  // without '?', may be empty
  std::string body;
  ZRMHttpHeaders headers;
  std::vector<ZRMMultipartItem> items;
  const char* replyLogLabel = nullptr;  // "resp ret" / "post ret", or none
};

namespace {

bool isAsciiAlnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Bytes that may be put into a path or query unencoded without changing its
// structure.
bool isUnreserved(const std::string& v) {
  for (unsigned char c : v) {
    if (!(isAsciiAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~')) return false;
  }
  return true;
}

// Compact dump with sorted members; throws for text that is not UTF-8.
std::string dumpBody(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::strict); }

void addSignature(ZRMHttpHeaders& h, const std::string& message, const ZRMRegisterOption& o) {
  h.emplace("Signature", signRequest(message, o.appKey));
}

std::string md5Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_md5(), nullptr)) return {};
  return binToHex(digest, len);
}

// Short fingerprint of a reply for the log: never the reply itself, which
// may carry tokens or push URLs with their stream keys.
std::string replyFingerprint(const std::string& text) {
  return std::to_string(text.size()) + " bytes, sha256 " + sha256Hex(text).substr(0, 12);
}

void invoke(const ZRMApiCallback& cb, std::shared_ptr<json> header, int32_t status, std::shared_ptr<json> body,
            int32_t transportError) {
  try {
    cb(std::move(header), status, ZRMApiBody(std::in_place_index<1>, std::move(body)), transportError);
  } catch (const std::exception& e) {
    HXLOG_AS(3, "ZRMQorApi::task", "reply callback threw: %s", e.what());
  } catch (...) {
    HXLOG_AS(3, "ZRMQorApi::task", "reply callback threw");
  }
}

}  // namespace

std::string urlEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if (isAsciiAlnum(c) || c == '-' || c == '_' || c == '.' || c == '!' || c == '~' || c == '*' || c == '\'' ||
        c == '(' || c == ')') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string buildQuery(const std::map<std::string, std::string>& params) {
  std::string out;
  for (const auto& kv : params) {
    if (!out.empty()) out.push_back('&');
    out += kv.first;
    out.push_back('=');
    out += urlEncode(kv.second);
  }
  return out;
}

// ---------------------------------------------------------------------------

ZRMQorApi::ZRMQorApi() : pool_(ZRMHttpThreadPool::create()) {}

ZRMQorApi::~ZRMQorApi() = default;

std::shared_ptr<ZRMQorApi> ZRMQorApi::create() { return std::shared_ptr<ZRMQorApi>(new ZRMQorApi()); }

std::pair<std::string, uint16_t> ZRMQorApi::serverFor(const std::string& path, const std::string& env) {
  std::string host = ZRMHttpOption::getSdkServerDomain(env);
  if (path.compare(0, 13, "/live_server/") == 0 && env != "dev" && env != "kelvodev") return {host, 443};
  return {host, ZRMHttpOption::getSdkServerPort(env)};
}

void ZRMQorApi::refuse(const char* what, const ZRMApiCallback& cb) {
  HXLOGW("request not sent: %s", what);
  if (!cb) return;
  // Delivered like every other outcome: on a pool thread.
  pool_->post([cb] {
    invoke(cb, std::make_shared<json>(nullptr), kZRMApiRequestRefused, std::make_shared<json>(nullptr),
           kZRMApiRequestRefused);
  });
}

void ZRMQorApi::send(Request req, const ZRMApiCallback& cb, const ZRMRegisterOption& options) {
  if (!cb) {
    HXLOGW("request to %s without a callback dropped", req.path.c_str());
    return;
  }
  // The deadline counts from here: time spent waiting for a pool thread is
  // part of it.
  const auto calledAt = ZRMHttpClient::Clock::now();
  pool_->post([req = std::move(req), cb, env = options.env, calledAt]() {
    auto nullDoc = [] { return std::make_shared<json>(nullptr); };
    const auto server = serverFor(req.path, env);
    const std::string target = req.query.empty() ? req.path : req.path + "?" + req.query;
    std::string text;
    try {
      auto client = ZRMHttpClient::shared();
      const int c = ZRMHttpClient::kConnectTimeoutMs, rw = ZRMHttpClient::kReadWriteTimeoutMs;
      switch (req.kind) {
        case Request::kGet:
          text = client->get(server.first, server.second, target, req.headers, c, rw, calledAt);
          break;
        case Request::kPost:
          text = client->post(server.first, server.second, target, req.headers, req.body, c, rw, calledAt);
          break;
        case Request::kMultipart:
          text = client->postMultipart(server.first, server.second, target, req.headers, req.items, c, rw, calledAt);
          break;
      }
    } catch (const HttpException& e) {
      invoke(cb, nullDoc(), e.code, nullDoc(), e.code);
      return;
    } catch (const std::exception& e) {
      HXLOG_AS(3, "ZRMQorApi::task", "request to %s failed: %s", req.path.c_str(), e.what());
      invoke(cb, nullDoc(), 0, nullDoc(), 0);
      return;
    }
    if (req.replyLogLabel) HXLOG_AS(2, "ZRMQorApi::task", "%s:%s", req.replyLogLabel, replyFingerprint(text).c_str());

    std::shared_ptr<json> header, body;
    int32_t status = 0;
    try {
      parseReply(text, header, status, body);
    } catch (const std::exception& e) {
      HXLOG_AS(3, "ZRMQorApi::task", "invalid reply from %s (%s): %s", req.path.c_str(),
               replyFingerprint(text).c_str(), e.what());
      invoke(cb, nullDoc(), kZRMApiInvalidReply, nullDoc(), kZRMApiInvalidReply);
      return;
    }
    invoke(cb, std::move(header), status, std::move(body), 0);
  });
}

void ZRMQorApi::parseReply(const std::string& text, std::shared_ptr<json>& header, int32_t& status,
                           std::shared_ptr<json>& body) {
  json doc = hxjson::parseLimited(text);
  if (!doc.is_object()) throw std::runtime_error("reply is not an object");
  auto h = doc.find("responseHeader");
  if (h == doc.end() || !h->is_object()) throw std::runtime_error("no responseHeader object");
  auto s = h->find("status");
  if (s == h->end() || !(s->is_number_integer() || s->is_number_unsigned())) throw std::runtime_error("no integer status");
  const int64_t v = s->get<int64_t>();
  if (v < INT32_MIN || v > INT32_MAX) throw std::runtime_error("status out of range");
  status = static_cast<int32_t>(v);
  // Moved, not copied: copying a document walks it recursively.
  header = std::make_shared<json>(std::move(*h));
  auto r = doc.find("response");
  body = std::make_shared<json>(r == doc.end() ? json(nullptr) : std::move(*r));
}

void ZRMQorApi::sendSigned(Request req, const std::string& signedText, const ZRMAccount* account,
                           const ZRMApiCallback& cb, const ZRMRegisterOption& options) {
  addSignature(req.headers, signedText, options);
  if (account) req.headers.emplace("atoken", account->token);
  send(std::move(req), cb, options);
}

void ZRMQorApi::postJson(const char* path, const std::function<json()>& makeBody, const char* badBody,
                         const ZRMAccount* account, const ZRMApiCallback& cb, const ZRMRegisterOption& options) {
  if (!isUnreserved(options.appId)) return refuse("application id not URL-safe", cb);
  Request r;
  r.kind = Request::kPost;
  r.path = path;
  r.query = "appId=" + options.appId;
  try {
    r.body = dumpBody(makeBody());
  } catch (const std::exception&) {
    return refuse(badBody, cb);
  }
  const std::string signedText = r.query + r.body;
  sendSigned(std::move(r), signedText, account, cb, options);
}

void ZRMQorApi::getForRoom(const char* path, const ZRMAccount& account, const std::string& roomId,
                           const ZRMApiCallback& cb, const ZRMRegisterOption& options) {
  Request r;
  r.path = path;
  r.query = buildQuery({{"appId", options.appId}, {"roomId", roomId}});
  r.replyLogLabel = "resp ret";
  sendSigned(std::move(r), "appId=" + options.appId + "&roomId=" + roomId, &account, cb, options);
}

void ZRMQorApi::postForRoom(const char* path, const ZRMAccount& account, const std::string& roomId,
                            const ZRMApiCallback& cb, const ZRMRegisterOption& options) {
  if (!isUnreserved(options.appId) || !isUnreserved(roomId)) return refuse("application or room id not URL-safe", cb);
  Request r;
  r.kind = Request::kPost;
  r.path = path;
  r.query = "appId=" + options.appId + "&roomId=" + roomId;
  r.body = "null";
  const std::string signedText = r.query + r.body;
  sendSigned(std::move(r), signedText, &account, cb, options);
}

void ZRMQorApi::postReport(const char* path, const ZRMAccount& account, const std::string& body,
                           const ZRMApiCallback& cb, const ZRMRegisterOption& options) {
  Request r;
  r.kind = Request::kPost;
  r.path = path;
  r.body = body;
  r.replyLogLabel = "resp ret";
  sendSigned(std::move(r), body, &account, cb, options);
}

// ---- accounts and relays ---------------------------------------------------

void ZRMQorApi::login(int64_t uid, const std::string& rid, const std::string& secret, uint64_t ctimestamp,
                      const ZRMApiCallback& cb, const ZRMRegisterOption& options) {
  postJson(
      "/AccountMgr/app/login",
      [&] { return json{{"ctimestamp", ctimestamp}, {"rid", rid}, {"secret", secret}, {"uid", uid}}; },
      "login body is not valid UTF-8", nullptr, cb, options);
}

void ZRMQorApi::directLogin(const std::string& rid, uint64_t ctimestamp, const std::string& accountId,
                            const ZRMApiCallback& cb, const ZRMRegisterOption& options) {
  postJson(
      "/AccountMgr/app/directLogin",
      [&] { return json{{"accountId", accountId}, {"ctimestamp", ctimestamp}, {"rid", rid}}; },
      "direct login body is not valid UTF-8", nullptr, cb, options);
}

void ZRMQorApi::specialAccountLogin(const std::string& accountId, const std::string& rid, int64_t ctimestamp,
                                    const ZRMApiCallback& cb, const ZRMRegisterOption& options) {
  postJson(
      "/AccountMgr/app/specialAccountLogin",
      [&] { return json{{"accountId", accountId}, {"ctimestamp", ctimestamp}, {"rid", rid}}; },
      "special login body is not valid UTF-8", nullptr, cb, options);
}

void ZRMQorApi::refreshToken(const ZRMAccount& account, const ZRMApiCallback& cb, const ZRMRegisterOption& options) {
  postJson(
      "/AccountMgr/app/refreshToken",
      [&] {
        const std::string t = std::to_string(ZRMClock::serverNowMs());
        return json{{"appId", options.appId},
                    {"ctimestamp", t},
                    {"uid", account.uid},
                    {"verifyIKEY", refreshProof(account.ikey, t)}};
      },
      "refresh body is not valid UTF-8", nullptr, cb, options);
}

void ZRMQorApi::logout(const ZRMAccount& account, const ZRMApiCallback& cb, const ZRMRegisterOption& options) {
  Request r;
  r.kind = Request::kPost;
  r.path = "/AccountMgr/app/loginout";
  try {
    r.body = dumpBody(json{{"appId", options.appId}, {"uid", account.uid}});
  } catch (const std::exception&) {
    return refuse("logout body is not valid UTF-8", cb);
  }
  const std::string signedText = r.body;
  sendSigned(std::move(r), signedText, &account, cb, options);
}

void ZRMQorApi::getSessionRelayList(const ZRMAccount& account, const ZRMApiCallback& cb,
                                    const ZRMRegisterOption& options) {
  Request r;
  r.path = "/relay/list/sessionrelay";
  sendSigned(std::move(r), "", &account, cb, options);
}

void ZRMQorApi::getUdpRelayList(const ZRMAccount& account, const ZRMApiCallback& cb, const ZRMRegisterOption& options) {
  Request r;
  r.path = "/relay/list/udprelay";
  sendSigned(std::move(r), "", &account, cb, options);
}

// ---- live rooms ------------------------------------------------------------

void ZRMQorApi::createLiveRoom(const ZRMAccount& account, const ZRMApiCallback& cb, const ZRMRegisterOption& options,
                               const std::string& title, const std::string& details, int64_t startTime,
                               int64_t endTime, int enablePlayback, bool enableChat, bool allowWatcherChat,
                               bool allowAnonymousChat, bool messageNeedCheck, int32_t resolutionType,
                               const std::vector<std::string>& allowWatchAccounts, const std::string& password,
                               bool foreign, bool replayTranscode) {
  if (!isUnreserved(options.appId)) return refuse("application id not URL-safe", cb);
  Request r;
  r.kind = Request::kPost;
  r.path = "/live_server/lives/create";
  r.query = "appId=" + options.appId;
  r.replyLogLabel = "resp ret";
  try {
    json room = {{"title", title},
                 {"details", details},
                 {"startTime", startTime},
                 {"endTime", endTime},
                 {"enablePlayback", enablePlayback != 0},
                 {"enableChat", enableChat},
                 {"allowWatcherChat", allowWatcherChat},
                 {"allowAnonymousChat", allowAnonymousChat},
                 {"messageNeedCheck", messageNeedCheck},
                 {"foreign", foreign},
                 {"replayTranscode", replayTranscode}};
    HXLOGI("http body:%s", dumpBody(room).c_str());
    if (!password.empty()) {
      room["watchMode"] = "PASSWORD";
      room["password"] = password;
    }
    if (!allowWatchAccounts.empty()) {
      room["watchMode"] = "DESIGNATED";
      room["allowWatchAccounts"] = allowWatchAccounts;
    }
    static const char* const kResolution[] = {"RESOLUTION_480P", "RESOLUTION_720P", "RESOLUTION_1080P"};
    if (resolutionType >= 0 && resolutionType <= 2) room["resolutionType"] = kResolution[resolutionType];
    r.body = dumpBody(room);
  } catch (const std::exception&) {
    return refuse("live room body is not valid UTF-8", cb);
  }
  const std::string signedText = r.query + r.body;
  sendSigned(std::move(r), signedText, &account, cb, options);
}

void ZRMQorApi::watchLive(const ZRMAccount& account, const std::string& roomId, const ZRMApiCallback& cb,
                          const ZRMRegisterOption& options, const std::string& password) {
  postJson(
      "/live_server/lives/watch", [&] { return json{{"password", password}, {"roomId", roomId}}; },
      "watch body is not valid UTF-8", &account, cb, options);
}

void ZRMQorApi::GetPushUrl2(const ZRMAccount& account, const std::string& roomId, const ZRMApiCallback& cb,
                            const ZRMRegisterOption& options) {
  getForRoom("/live_server/lives/pushUrl", account, roomId, cb, options);
}

void ZRMQorApi::endLiveRoom(const ZRMAccount& account, const std::string& roomId, const ZRMApiCallback& cb,
                            const ZRMRegisterOption& options) {
  getForRoom("/live_server/lives/stop", account, roomId, cb, options);
}

void ZRMQorApi::getNotEndLiveRoomList(const ZRMAccount& account, const ZRMApiCallback& cb,
                                      const ZRMRegisterOption& options) {
  if (!isUnreserved(options.appId)) return refuse("application id not URL-safe", cb);
  Request r;
  r.path = "/live_server/lives/allNotEnd";
  r.query = "appId=" + options.appId;
  r.replyLogLabel = "resp ret";
  const std::string signedText = r.query;
  sendSigned(std::move(r), signedText, &account, cb, options);
}

void ZRMQorApi::destroyLive(const ZRMAccount& account, const std::string& roomId, const ZRMApiCallback& cb,
                            const ZRMRegisterOption& options) {
  postForRoom("/liveservice/live/api/destroyLive", account, roomId, cb, options);
}

void ZRMQorApi::newPushUrl(const ZRMAccount& account, const std::string& roomId, const ZRMApiCallback& cb,
                           const ZRMRegisterOption& options) {
  postForRoom("/liveservice/live/api/newPushUrl", account, roomId, cb, options);
}

// ---- reports and log upload --------------------------------------------------

void ZRMQorApi::postCallData(const ZRMAccount& account, const std::string& body, const ZRMApiCallback& cb,
                             const ZRMRegisterOption& options) {
  postReport("/clientlogfilemgr/report/callData", account, body, cb, options);
}

void ZRMQorApi::postFrameData(const ZRMAccount& account, const std::string& body, const ZRMApiCallback& cb,
                              const ZRMRegisterOption& options) {
  postReport("/clientlogfilemgr/report/frameData", account, body, cb, options);
}

void ZRMQorApi::uploadLog(const ZRMAccount& account, const std::string& filePath, const ZRMApiCallback& cb,
                          const ZRMRegisterOption& options) {
  std::ifstream in(filePath, std::ios::binary | std::ios::ate);
  if (!in) {
    HXLOGW("can not open log file: filename = %s, ", filePath.c_str());
    if (cb) {
      invoke(cb, std::make_shared<json>(nullptr), 400, std::make_shared<json>(nullptr), 0);
    }
    return;
  }
  const std::streamoff size = in.tellg();
  uint64_t avail = 0, total = 0;
  ZRMDeviceInfo::sharedInst.get_memory_info(avail, total);
  HXLOGI("log zip file size %lluKB, mem %lluMB", static_cast<unsigned long long>(size > 0 ? size / 1024 : 0),
         static_cast<unsigned long long>(avail / 1048576));
  in.seekg(0);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) return refuse("log file could not be read", cb);

  const std::string t = std::to_string(ZRMClock::nowMs());
  Request r;
  r.kind = Request::kMultipart;
  r.path = "/clientlogfilemgr/log/upload";
  r.query = buildQuery({{"appId", options.appId},
                        {"ctimestamp", t},
                        {"did", t},
                        {"md5", md5Hex(content)},
                        {"uid", std::to_string(account.uid)}});
  r.replyLogLabel = "post ret";
  addSignature(r.headers, r.query, options);
  r.headers.emplace("atoken", account.token);

  char stamp[32] = {};
  const std::time_t now = static_cast<std::time_t>(ZRMClock::nowMs() / 1000);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H:%M:%S", &local);
  const size_t slash = filePath.find_last_of("/\\");
  const std::string base = slash == std::string::npos ? filePath : filePath.substr(slash + 1);
  r.items.push_back({"log", std::move(content), stamp + base, "text/plain"});
  send(std::move(r), cb, options);
}
