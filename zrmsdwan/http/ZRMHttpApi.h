#pragma once
// The rest of the library's way to the API server: forwards each call to the
// transport entry's ZRMQorApi with the entry's current registration options.
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "zrmsdwan/http/ZRMQorApi.h"

class ZRMHttpApi {
 public:
  // options: owned by the transport entry; read at every call. A request
  // queued by another part of the library may still arrive after the entry
  // is gone: the entry calls detachOptions() first, and later calls use a
  // copy of the options as they were then.
  explicit ZRMHttpApi(const ZRMRegisterOption* options) : options_(options) {}
  ~ZRMHttpApi() = default;
  ZRMHttpApi(const ZRMHttpApi&) = delete;
  ZRMHttpApi& operator=(const ZRMHttpApi&) = delete;

  // The owner of the options is going away: keep a copy for later calls.
  void detachOptions();

  // Creates the server API object and its HTTP pool (replacing any earlier
  // one). Until then every forwarder answers (null, -3, null, -3) at once.
  void init();

  void login(int64_t uid, const std::string& rid, const std::string& secret, uint64_t ctimestamp,
             const ZRMApiCallback& cb);
  void directLogin(const std::string& rid, uint64_t ctimestamp, const std::string& accountId, const ZRMApiCallback& cb);
  void specialAccountLogin(const std::string& accountId, const std::string& rid, int64_t ctimestamp,
                           const ZRMApiCallback& cb);
  void refreshToken(const ZRMAccount& account, const ZRMApiCallback& cb);
  void logout(const ZRMAccount& account, const ZRMApiCallback& cb);
  void getSessionRelayList(const ZRMAccount& account, const ZRMApiCallback& cb);
  void getUdpRelayList(const ZRMAccount& account, const ZRMApiCallback& cb);

  void createLiveRoom(const ZRMAccount& account, const ZRMApiCallback& cb, const std::string& title,
                      const std::string& details, int64_t startTime, int64_t endTime, int enablePlayback,
                      bool enableChat, bool allowWatcherChat, bool allowAnonymousChat, bool messageNeedCheck,
                      int32_t resolutionType, const std::vector<std::string>& allowWatchAccounts,
                      const std::string& password, bool foreign, bool replayTranscode);
  void watchLive(const ZRMAccount& account, const std::string& roomId, const ZRMApiCallback& cb,
                 const std::string& password);
  void getPushUrl(const ZRMAccount& account, const std::string& roomId, const ZRMApiCallback& cb);
  void stopLive(const ZRMAccount& account, const std::string& roomId, const ZRMApiCallback& cb);
  void getAllNotEndLives(const ZRMAccount& account, const ZRMApiCallback& cb);
  void destroyLive(const ZRMAccount& account, const std::string& roomId, const ZRMApiCallback& cb);
  void newPushUrl(const ZRMAccount& account, const std::string& roomId, const ZRMApiCallback& cb);
  void reportCallData(const ZRMAccount& account, const std::string& body, const ZRMApiCallback& cb);
  void reportFrameData(const ZRMAccount& account, const std::string& body, const ZRMApiCallback& cb);
  void uploadLog(const ZRMAccount& account, const std::string& filePath, const ZRMApiCallback& cb);

  // The server API object (empty before init).
  std::shared_ptr<ZRMQorApi> api() const { return api_; }

 private:
  // The API object, or null after answering cb with a refusal.
  ZRMQorApi* ready(const ZRMApiCallback& cb) const;

  const ZRMRegisterOption* options_;  // optionsLock_
  std::unique_ptr<ZRMRegisterOption> detached_;  // optionsLock_
  mutable std::shared_mutex optionsLock_;
  std::shared_ptr<ZRMQorApi> api_;
};
