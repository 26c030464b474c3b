#pragma once
// Signs the library in at its API server and keeps it signed in: login, token
// refresh on a timer, kick-out, logout, the account archive and the server
// clock offset (gDeltaOfTimestampWithServer).
#include <boost/signals2/signal.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zrmsdwan/login/ZRMAccount.h"
#include "zrmsdwan/utils/ZRMTimer.h"
#include "zrmsdwan/utils/ZRMUtils.h"
#include "zrmsdwan/utils/hx_export.h"

class ZRMHttpApi;
class ZRMLoginManagerNative;

using ZRMNetworkChangeSignal = boost::signals2::signal<void()>;

// Code reported for a login, refresh or logout that got no reply at all (0
// would read as success).
constexpr int32_t kZRMLoginNoReply = -1;
// A success reply that lacks a key or has one of the wrong type.
constexpr int32_t kZRMLoginBadReply = -2;

struct ZRMKickInfo {
  int32_t reason = 0;  // 1 when the server gave the details below
  int64_t kickTime = 0;
  std::string deviceName;
  std::string ip;
};

class ZRMLoginManagerDelegate {
 public:
  virtual void onKick(const ZRMKickInfo& info) = 0;
  // 1 login sent, 2 login succeeded, 5 refresh sent, 6 refresh succeeded
  // (also once for a delegate added while logged in).
  virtual void onLogin(int step) = 0;
  virtual void onLoginFailed(int code) = 0;
  virtual void onLogout() = 0;
  virtual ~ZRMLoginManagerDelegate() = default;
};

using ZRMLoginCallback = std::function<void(int)>;

class ZRMLoginManager {
 public:
  virtual void init() = 0;
  virtual void directLogin(int64_t rid, const std::string& accountId, ZRMLoginCallback cb) = 0;
  virtual void login(int64_t uid, int64_t rid, const std::string& secret,
                     const std::map<std::string, std::string>& options, ZRMLoginCallback cb) = 0;
  virtual void refreshToken() = 0;
  virtual void logout(ZRMLoginCallback cb, bool force) = 0;
  virtual void logout(ZRMLoginCallback cb) = 0;
  virtual int64_t uid() = 0;
  // A copy of the live account.
  virtual ZRMAccount account() = 0;
  // Always 0. The slot keeps the places of the operations after it, which
  // other modules are built against.
  virtual int64_t reservedValue() = 0;
  virtual bool isLogin() = 0;
  virtual void addDelegate(const std::shared_ptr<ZRMLoginManagerDelegate>& d) = 0;
  virtual void removeDelegate(const std::shared_ptr<ZRMLoginManagerDelegate>& d) = 0;
  virtual ~ZRMLoginManager() = default;
};

class ZRMLoginManagerImpl : public ZRMLoginManager, public std::enable_shared_from_this<ZRMLoginManagerImpl> {
 public:
  enum State { kIdle = 1, kInFlight = 2, kLoggedIn = 3, kFailed = 4 };
  // Shortest delay between a successful reply and the next refresh.
  static constexpr int64_t kMinRefreshDelayMs = 1000;

  // options and dataDir belong to the transport entry and outlive the manager.
  ZRMLoginManagerImpl(const ZRMRegisterOption* options, std::shared_ptr<ZRMHttpApi> api,
                      std::shared_ptr<ZRMNetworkChangeSignal> networkChanged, const std::string* dataDir);
  ~ZRMLoginManagerImpl() override;

  void init() override;
  void directLogin(int64_t rid, const std::string& accountId, ZRMLoginCallback cb) override;
  void login(int64_t uid, int64_t rid, const std::string& secret, const std::map<std::string, std::string>& options,
             ZRMLoginCallback cb) override;
  void refreshToken() override;
  void logout(ZRMLoginCallback cb, bool force) override;
  void logout(ZRMLoginCallback cb) override { logout(std::move(cb), false); }
  int64_t uid() override;
  ZRMAccount account() override;
  int64_t reservedValue() override { return reservedValue_; }
  bool isLogin() override;
  void addDelegate(const std::shared_ptr<ZRMLoginManagerDelegate>& d) override;
  void removeDelegate(const std::shared_ptr<ZRMLoginManagerDelegate>& d) override;

  int state();
  // Token lifetime of the last successful reply, in ms.
  int64_t expireMs();

 protected:
  friend class ZRMLoginManagerNative;

  std::vector<std::shared_ptr<ZRMLoginManagerDelegate>> liveDelegates();
  void setState(int s);
  void armRefresh(int64_t expireSec);
  void cancelRefresh();
  void onNetworkChanged();

  std::shared_ptr<ZRMLoginManagerNative> native();

  std::mutex mutex_;  // guards everything below
  std::vector<std::weak_ptr<ZRMLoginManagerDelegate>> delegates_;
  int state_ = kIdle;
  ZRMAccount account_;
  std::shared_ptr<ZRMLoginManagerNative> native_;
  std::shared_ptr<ZRMTimer> refreshTimer_;
  uint64_t refreshGeneration_ = 0;
  int64_t expireMs_ = 0;
  const int64_t reservedValue_ = 0;

  std::shared_ptr<ZRMNetworkChangeSignal> networkChanged_;
  boost::signals2::connection networkConnection_;
  const ZRMRegisterOption* options_;
  std::shared_ptr<ZRMHttpApi> api_;
  const std::string* dataDir_;
};

// The screen-share participant's manager: adds the special-account login.
class ScreenRecorderLoginManager : public ZRMLoginManagerImpl {
 public:
  using ZRMLoginManagerImpl::ZRMLoginManagerImpl;
  virtual void specialAccountLogin(const std::string& accountId, int64_t rid, ZRMLoginCallback cb);
};
