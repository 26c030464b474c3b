#pragma once
// Client of the media API server: one operation per endpoint. Each operation
// builds and signs its request on the caller's thread, posts one task to the
// object's HTTP pool and returns; the task sends the request and calls the
// callback on the pool thread:
//
//   reply 200, valid envelope  -> (responseHeader, its "status", "response" or null, 0)
//   HTTP failure (HttpException c) -> (null, c, null, c)
//   reply 200 that is not a valid envelope -> (null, kZRMApiInvalidReply, null, kZRMApiInvalidReply)
//   request refused before sending        -> (null, kZRMApiRequestRefused, null, kZRMApiRequestRefused)
//
// Header and body are always real documents, never empty pointers.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "zrmsdwan/http/ZRMHttpClient.h"
#include "zrmsdwan/login/ZRMAccount.h"
#include "zrmsdwan/utils/ZRMUtils.h"
#include "zrmsdwan/utils/shared_const_buffer.h"

class ZRMHttpThreadPool;

using ZRMApiBody = std::variant<shared_const_buffer, std::shared_ptr<nlohmann::json>>;
using ZRMApiCallback = std::function<void(std::shared_ptr<nlohmann::json> header, int32_t status, ZRMApiBody body,
                                          int32_t transportError)>;

// A 200 reply whose text is not a JSON object with an integer
// "responseHeader"."status".
constexpr int32_t kZRMApiInvalidReply = -2;
// A request that could not be built (text that is not UTF-8, a value that
// would change the URL): nothing was sent.
constexpr int32_t kZRMApiRequestRefused = -3;

// Percent-encodes every byte except ASCII letters, digits and - _ . ! ~ * ' ( ).
std::string urlEncode(const std::string& text);
// name=urlEncode(value) joined by '&' in ascending name order; no leading '?'.
std::string buildQuery(const std::map<std::string, std::string>& params);

class ZRMQorApi {
 public:
  static std::shared_ptr<ZRMQorApi> create();
  ~ZRMQorApi();

  // Accounts and relays.
  void login(int64_t uid, const std::string& rid, const std::string& secret, uint64_t ctimestamp,
             const ZRMApiCallback& cb, const ZRMRegisterOption& options);
  void directLogin(const std::string& rid, uint64_t ctimestamp, const std::string& accountId, const ZRMApiCallback& cb,
                   const ZRMRegisterOption& options);
  void specialAccountLogin(const std::string& accountId, const std::string& rid, int64_t ctimestamp,
                           const ZRMApiCallback& cb, const ZRMRegisterOption& options);
  void refreshToken(const ZRMAccount& account, const ZRMApiCallback& cb, const ZRMRegisterOption& options);
  void logout(const ZRMAccount& account, const ZRMApiCallback& cb, const ZRMRegisterOption& options);
  void getSessionRelayList(const ZRMAccount& account, const ZRMApiCallback& cb, const ZRMRegisterOption& options);
  void getUdpRelayList(const ZRMAccount& account, const ZRMApiCallback& cb, const ZRMRegisterOption& options);

  // Live rooms.
  void createLiveRoom(const ZRMAccount& account, const ZRMApiCallback& cb, const ZRMRegisterOption& options,
                      const std::string& title, const std::string& details, int64_t startTime, int64_t endTime,
                      int enablePlayback, bool enableChat, bool allowWatcherChat, bool allowAnonymousChat,
                      bool messageNeedCheck, int32_t resolutionType, const std::vector<std::string>& allowWatchAccounts,
                      const std::string& password, bool foreign, bool replayTranscode);
  void watchLive(const ZRMAccount& account, const std::string& roomId, const ZRMApiCallback& cb,
                 const ZRMRegisterOption& options, const std::string& password);
  void GetPushUrl2(const ZRMAccount& account, const std::string& roomId, const ZRMApiCallback& cb,
                   const ZRMRegisterOption& options);
  void endLiveRoom(const ZRMAccount& account, const std::string& roomId, const ZRMApiCallback& cb,
                   const ZRMRegisterOption& options);
  void getNotEndLiveRoomList(const ZRMAccount& account, const ZRMApiCallback& cb, const ZRMRegisterOption& options);
  void destroyLive(const ZRMAccount& account, const std::string& roomId, const ZRMApiCallback& cb,
                   const ZRMRegisterOption& options);
  void newPushUrl(const ZRMAccount& account, const std::string& roomId, const ZRMApiCallback& cb,
                  const ZRMRegisterOption& options);

  // Reports and log upload.
  void postCallData(const ZRMAccount& account, const std::string& body, const ZRMApiCallback& cb,
                    const ZRMRegisterOption& options);
  void postFrameData(const ZRMAccount& account, const std::string& body, const ZRMApiCallback& cb,
                     const ZRMRegisterOption& options);
  // A file that cannot be opened calls back (null, 400, null, 0) before this
  // returns; nothing is posted then.
  void uploadLog(const ZRMAccount& account, const std::string& filePath, const ZRMApiCallback& cb,
                 const ZRMRegisterOption& options);

  // Where a request for path goes in env: paths under "/live_server/" use
  // port 443 outside "dev" and "kelvodev".
  static std::pair<std::string, uint16_t> serverFor(const std::string& path, const std::string& env);

  // Takes a 200 reply's text apart into the envelope's responseHeader, its
  // integer "status" and "response" (null when absent). Throws for text that
  // is not such an envelope, including one nested deeper than
  // hxjson::kMaxDepth.
  static void parseReply(const std::string& text, std::shared_ptr<nlohmann::json>& header, int32_t& status,
                         std::shared_ptr<nlohmann::json>& body);

  ZRMQorApi(const ZRMQorApi&) = delete;
  ZRMQorApi& operator=(const ZRMQorApi&) = delete;

 private:
  ZRMQorApi();
  struct Request;
  void send(Request req, const ZRMApiCallback& cb, const ZRMRegisterOption& options);
  void refuse(const char* what, const ZRMApiCallback& cb);
  // Signs req over signedText, adds the account's token when there is an
  // account, and sends it.
  void sendSigned(Request req, const std::string& signedText, const ZRMAccount* account, const ZRMApiCallback& cb,
                  const ZRMRegisterOption& options);
  // POST path?appId=... with the JSON body makeBody() builds, signed over
  // query and body; refuses with badBody when the body is not valid UTF-8.
  void postJson(const char* path, const std::function<nlohmann::json()>& makeBody, const char* badBody,
                const ZRMAccount* account, const ZRMApiCallback& cb, const ZRMRegisterOption& options);
  // GET path?appId=...&roomId=... (query encoded, signature over the raw pair).
  void getForRoom(const char* path, const ZRMAccount& account, const std::string& roomId, const ZRMApiCallback& cb,
                  const ZRMRegisterOption& options);
  // POST path?appId=...&roomId=... with the body "null".
  void postForRoom(const char* path, const ZRMAccount& account, const std::string& roomId, const ZRMApiCallback& cb,
                   const ZRMRegisterOption& options);
  // POST of a ready report body, signed over the body.
  void postReport(const char* path, const ZRMAccount& account, const std::string& body, const ZRMApiCallback& cb,
                  const ZRMRegisterOption& options);

  std::shared_ptr<ZRMHttpThreadPool> pool_;
};
