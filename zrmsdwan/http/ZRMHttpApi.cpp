#include "zrmsdwan/http/ZRMHttpApi.h"

#include "zrmsdwan/utils/fn_log.h"

void ZRMHttpApi::init() { api_ = ZRMQorApi::create(); }

void ZRMHttpApi::detachOptions() {
  std::unique_lock<std::shared_mutex> lock(optionsLock_);
  if (!options_ || options_ == detached_.get()) return;
  detached_ = std::make_unique<ZRMRegisterOption>(*options_);
  options_ = detached_.get();
}

ZRMQorApi* ZRMHttpApi::ready(const ZRMApiCallback& cb) const {
  if (api_ && options_) return api_.get();
  HXLOGE("server API used before init");
  if (cb) {
    cb(std::make_shared<nlohmann::json>(nullptr), kZRMApiRequestRefused,
       ZRMApiBody(std::in_place_index<1>, std::make_shared<nlohmann::json>(nullptr)), kZRMApiRequestRefused);
  }
  return nullptr;
}

void ZRMHttpApi::login(int64_t uid, const std::string& rid, const std::string& secret, uint64_t ctimestamp,
                       const ZRMApiCallback& cb) {
  std::shared_lock<std::shared_mutex> lock(optionsLock_);
  if (auto* a = ready(cb)) a->login(uid, rid, secret, ctimestamp, cb, *options_);
}

void ZRMHttpApi::directLogin(const std::string& rid, uint64_t ctimestamp, const std::string& accountId,
                             const ZRMApiCallback& cb) {
  std::shared_lock<std::shared_mutex> lock(optionsLock_);
  if (auto* a = ready(cb)) a->directLogin(rid, ctimestamp, accountId, cb, *options_);
}

void ZRMHttpApi::specialAccountLogin(const std::string& accountId, const std::string& rid, int64_t ctimestamp,
                                     const ZRMApiCallback& cb) {
  std::shared_lock<std::shared_mutex> lock(optionsLock_);
  if (auto* a = ready(cb)) a->specialAccountLogin(accountId, rid, ctimestamp, cb, *options_);
}

void ZRMHttpApi::refreshToken(const ZRMAccount& account, const ZRMApiCallback& cb) {
  std::shared_lock<std::shared_mutex> lock(optionsLock_);
  if (auto* a = ready(cb)) a->refreshToken(account, cb, *options_);
}

void ZRMHttpApi::logout(const ZRMAccount& account, const ZRMApiCallback& cb) {
  std::shared_lock<std::shared_mutex> lock(optionsLock_);
  if (auto* a = ready(cb)) a->logout(account, cb, *options_);
}

void ZRMHttpApi::getSessionRelayList(const ZRMAccount& account, const ZRMApiCallback& cb) {
  std::shared_lock<std::shared_mutex> lock(optionsLock_);
  if (auto* a = ready(cb)) a->getSessionRelayList(account, cb, *options_);
}

void ZRMHttpApi::getUdpRelayList(const ZRMAccount& account, const ZRMApiCallback& cb) {
  std::shared_lock<std::shared_mutex> lock(optionsLock_);
  if (auto* a = ready(cb)) a->getUdpRelayList(account, cb, *options_);
}

void ZRMHttpApi::createLiveRoom(const ZRMAccount& account, const ZRMApiCallback& cb, const std::string& title,
                                const std::string& details, int64_t startTime, int64_t endTime, int enablePlayback,
                                bool enableChat, bool allowWatcherChat, bool allowAnonymousChat, bool messageNeedCheck,
                                int32_t resolutionType, const std::vector<std::string>& allowWatchAccounts,
                                const std::string& password, bool foreign, bool replayTranscode) {
  std::shared_lock<std::shared_mutex> lock(optionsLock_);
  if (auto* a = ready(cb)) {
    a->createLiveRoom(account, cb, *options_, title, details, startTime, endTime, enablePlayback, enableChat,
                      allowWatcherChat, allowAnonymousChat, messageNeedCheck, resolutionType, allowWatchAccounts,
                      password, foreign, replayTranscode);
  }
}

void ZRMHttpApi::watchLive(const ZRMAccount& account, const std::string& roomId, const ZRMApiCallback& cb,
                           const std::string& password) {
  std::shared_lock<std::shared_mutex> lock(optionsLock_);
  if (auto* a = ready(cb)) a->watchLive(account, roomId, cb, *options_, password);
}

void ZRMHttpApi::getPushUrl(const ZRMAccount& account, const std::string& roomId, const ZRMApiCallback& cb) {
  std::shared_lock<std::shared_mutex> lock(optionsLock_);
  if (auto* a = ready(cb)) a->GetPushUrl2(account, roomId, cb, *options_);
}

void ZRMHttpApi::stopLive(const ZRMAccount& account, const std::string& roomId, const ZRMApiCallback& cb) {
  std::shared_lock<std::shared_mutex> lock(optionsLock_);
  if (auto* a = ready(cb)) a->endLiveRoom(account, roomId, cb, *options_);
}

void ZRMHttpApi::getAllNotEndLives(const ZRMAccount& account, const ZRMApiCallback& cb) {
  std::shared_lock<std::shared_mutex> lock(optionsLock_);
  if (auto* a = ready(cb)) a->getNotEndLiveRoomList(account, cb, *options_);
}

void ZRMHttpApi::destroyLive(const ZRMAccount& account, const std::string& roomId, const ZRMApiCallback& cb) {
  std::shared_lock<std::shared_mutex> lock(optionsLock_);
  if (auto* a = ready(cb)) a->destroyLive(account, roomId, cb, *options_);
}

void ZRMHttpApi::newPushUrl(const ZRMAccount& account, const std::string& roomId, const ZRMApiCallback& cb) {
  std::shared_lock<std::shared_mutex> lock(optionsLock_);
  if (auto* a = ready(cb)) a->newPushUrl(account, roomId, cb, *options_);
}

void ZRMHttpApi::reportCallData(const ZRMAccount& account, const std::string& body, const ZRMApiCallback& cb) {
  std::shared_lock<std::shared_mutex> lock(optionsLock_);
  if (auto* a = ready(cb)) a->postCallData(account, body, cb, *options_);
}

void ZRMHttpApi::reportFrameData(const ZRMAccount& account, const std::string& body, const ZRMApiCallback& cb) {
  std::shared_lock<std::shared_mutex> lock(optionsLock_);
  if (auto* a = ready(cb)) a->postFrameData(account, body, cb, *options_);
}

void ZRMHttpApi::uploadLog(const ZRMAccount& account, const std::string& filePath, const ZRMApiCallback& cb) {
  std::shared_lock<std::shared_mutex> lock(optionsLock_);
  if (auto* a = ready(cb)) a->uploadLog(account, filePath, cb, *options_);
}
