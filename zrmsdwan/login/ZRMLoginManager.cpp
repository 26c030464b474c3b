#include "zrmsdwan/login/ZRMLoginManager.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "zrmsdwan/http/ZRMHttpApi.h"
#include "zrmsdwan/platform/ZRMReachability.h"
#include "zrmsdwan/utils/ZRMClock.h"
#include "zrmsdwan/utils/ZRMCrypto.h"
#include "zrmsdwan/utils/ZRMDispatch.h"
#include "zrmsdwan/utils/ZRMServerClock.h"
#include "zrmsdwan/utils/fn_log.h"

using json = nlohmann::json;

namespace {

enum CallbackKind { kLoginOk = 1, kLoginFailed = 2, kLoggedOut = 4, kRefreshOk = 5, kRefreshFailed = 6 };

// The code a failure is reported with: the transport error, else the server
// status, and never 0 (which means success to every caller).
int32_t failCode(int32_t status, int32_t transportError) {
  if (transportError != 0) return transportError;
  if (status != 0) return status;
  return kZRMLoginNoReply;
}

const json* loginResponseOf(const ZRMApiBody& body) {
  if (body.index() != 1) return nullptr;
  const auto& doc = std::get<1>(body);
  return doc && doc->is_object() ? doc.get() : nullptr;
}

bool readString(const json& r, const char* key, std::string& out) {
  auto it = r.find(key);
  if (it == r.end() || !it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool readInt64(const json& r, const char* key, int64_t& out) {
  auto it = r.find(key);
  if (it == r.end() || !it->is_number()) return false;
  if (it->is_number_float()) {
    const double d = it->get<double>();
    if (!(d > -9.2e18 && d < 9.2e18)) return false;
    out = static_cast<int64_t>(d);
  } else if (it->is_number_unsigned()) {
    const uint64_t u = it->get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return false;
    out = static_cast<int64_t>(u);
  } else {
    out = it->get<int64_t>();
  }
  return true;
}

bool readActivated(const json& r, int32_t& out) {
  auto it = r.find("activated");
  if (it == r.end()) return false;
  if (it->is_boolean()) {
    out = it->get<bool>() ? 1 : 0;
    return true;
  }
  int64_t v = 0;
  if (!readInt64(r, "activated", v)) return false;
  out = static_cast<int32_t>(v);
  return true;
}

// Decrypts the account key of a login reply; empty when the text is not 64
// hex digits.
std::vector<uint8_t> accountKey(const std::string& ikeyHex, int64_t rid, uint64_t ctimestamp) {
  if (ikeyHex.size() != 64 || !std::all_of(ikeyHex.begin(), ikeyHex.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
    return {};
  return decryptWithPassphrase(ikeyHex, std::to_string(rid) + std::to_string(ctimestamp));
}

void postUserCallback(const ZRMLoginCallback& cb, int code) {
  if (!cb) return;
  ZRMDispatch::sharedInst.asyncOnQueue(ZRMDispatch::sharedInst.sharedQ(), [cb, code] { cb(code); });
}

// Offset of the local clock from the server's, modulo 2^64.
uint64_t clockOffset(int64_t serverMs) {
  return static_cast<uint64_t>(ZRMClock::nowMs()) - static_cast<uint64_t>(serverMs);
}

}  // namespace

// Sends the requests of one manager and handles their replies.
class ZRMLoginManagerNative : public std::enable_shared_from_this<ZRMLoginManagerNative> {
 public:
  ZRMLoginManagerNative(std::weak_ptr<ZRMLoginManagerImpl> owner, const std::string& dir)
      : owner_(std::move(owner)), archive_(dir) {}

  // Restores the archived account; false when there is none.
  bool restore(ZRMAccount& out) {
    ZRMAccount a;
    if (!archive_.unArchive(a)) {
      if (a.uid == 0) setArchived(a);
      return false;
    }
    setArchived(a);
    out = a;
    return true;
  }

  void login(int64_t uid, int64_t rid, const std::string& secret, const std::map<std::string, std::string>& options,
             ZRMLoginCallback cb) {
    auto self = owner_.lock();
    if (!self) return;
    const uint64_t ts = static_cast<uint64_t>(ZRMClock::serverNowMs());
    auto native = shared_from_this();
    self->api_->login(uid, std::to_string(rid), secret, ts,
                      [self, native, uid, rid, ts, options, cb](auto, int32_t status, ZRMApiBody body, int32_t terr) {
                        native->onLogin(*self, uid, rid, ts, options, cb, status, body, terr);
                      });
  }

  void directLogin(int64_t rid, const std::string& accountId, ZRMLoginCallback cb) {
    auto self = owner_.lock();
    if (!self) return;
    const uint64_t ts = static_cast<uint64_t>(ZRMClock::serverNowMs());
    auto native = shared_from_this();
    self->api_->directLogin(std::to_string(rid), ts, accountId,
                            [self, native, rid, ts, cb](auto, int32_t status, ZRMApiBody body, int32_t terr) {
                              native->onAccountLogin(*self, true, rid, ts, cb, status, body, terr);
                            });
  }

  void specialAccountLogin(const std::string& accountId, int64_t rid, ZRMLoginCallback cb) {
    auto self = owner_.lock();
    if (!self) return;
    const int64_t ts = ZRMClock::serverNowMs();
    auto native = shared_from_this();
    self->api_->specialAccountLogin(
        accountId, std::to_string(rid), ts, [self, native, rid, ts, cb](auto, int32_t status, ZRMApiBody body, int32_t terr) {
          native->onAccountLogin(*self, false, rid, static_cast<uint64_t>(ts), cb, status, body, terr);
        });
  }

  void refreshToken(const ZRMAccount& account) {
    auto self = owner_.lock();
    if (!self) return;
    auto native = shared_from_this();
    const int64_t uid = account.uid;
    self->api_->refreshToken(account, [self, native, uid](auto, int32_t status, ZRMApiBody body, int32_t terr) {
      native->onRefresh(*self, uid, status, body, terr);
    });
  }

  void logout(const ZRMAccount& account, ZRMLoginCallback cb, bool force) {
    auto self = owner_.lock();
    if (!self) return;
    auto native = shared_from_this();
    const int64_t uid = account.uid;
    self->api_->logout(account, [self, native, uid, cb, force](auto, int32_t status, ZRMApiBody, int32_t terr) {
      native->onLogout(*self, uid, cb, force, status, terr);
    });
  }

  static void callbackAll(int kind, const std::vector<std::shared_ptr<ZRMLoginManagerDelegate>>& delegates, int code) {
    for (const auto& d : delegates) {
      switch (kind) {
        case kLoginOk:
          HXLOG_AS(2, "callbackAll", "login success callback");
          d->onLogin(2);
          break;
        case kLoginFailed:
          HXLOG_AS(2, "callbackAll", "login failed callback");
          d->onLoginFailed(code);
          break;
        case kLoggedOut:
          HXLOG_AS(2, "callbackAll", "logout callback");
          d->onLogout();
          break;
        case kRefreshOk:
          HXLOG_AS(2, "callbackAll", "refresh token success callback");
          d->onLogin(6);
          break;
        case kRefreshFailed:
          HXLOG_AS(2, "callbackAll", "refresh token failed callback %d", code);
          d->onLoginFailed(code);
          break;
        default:
          break;
      }
    }
  }

 private:
  void setArchived(const ZRMAccount& a) {
    std::lock_guard<std::mutex> lock(mutex_);
    archived_ = a;
  }

  void storeAndArchive(const ZRMAccount& a, bool writeFile) {
    setArchived(a);
    if (writeFile) archive_.archive(a);
  }

  void removeArchive() {
    int64_t uid;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      uid = archived_.uid;
    }
    archive_.removeAccount(uid);
    std::lock_guard<std::mutex> lock(mutex_);
    archived_.uid = uid;
  }

  void failLogin(ZRMLoginManagerImpl& m, const ZRMLoginCallback& cb, int32_t code) {
    m.setState(ZRMLoginManagerImpl::kFailed);
    callbackAll(kLoginFailed, m.liveDelegates(), code);
    postUserCallback(cb, code);
  }

  // Takes the fields of a successful login into the account and returns a
  // copy of it. A null countryCode keeps the one the account has.
  static ZRMAccount takeAccount(ZRMLoginManagerImpl& m, int64_t uid, int64_t rid, const std::vector<uint8_t>& key,
                                const std::string& token, int32_t activated, const std::string* countryCode) {
    std::lock_guard<std::mutex> lock(m.mutex_);
    m.account_.uid = uid;
    m.account_.rid = rid;
    m.account_.ikey = key;
    m.account_.token = token;
    m.account_.activated = activated;
    if (countryCode) m.account_.countryCode = *countryCode;
    return m.account_;
  }

  void onLogin(ZRMLoginManagerImpl& m, int64_t uid, int64_t rid, uint64_t ts,
               const std::map<std::string, std::string>& options, const ZRMLoginCallback& cb, int32_t status,
               const ZRMApiBody& body, int32_t terr) {
    if (status != 200 || terr != 0) {
      const int32_t code = failCode(status, terr);
      HXLOGW("login failed .. %lld with status:%d", static_cast<long long>(uid), status);
      return failLogin(m, cb, code);
    }
    const json* r = loginResponseOf(body);
    std::string ikey, token;
    int32_t activated = 0;
    int64_t expire = 0, stimestamp = 0;
    std::vector<uint8_t> key;
    if (!r || !readString(*r, "ikey", ikey) || !readString(*r, "atoken", token) || !readActivated(*r, activated) ||
        !readInt64(*r, "expire", expire) || !readInt64(*r, "stimestamp", stimestamp) ||
        (key = accountKey(ikey, rid, ts)).size() != 32) {
      HXLOGW("login failed .. %lld: the reply lacks a key or has one of the wrong type", static_cast<long long>(uid));
      return failLogin(m, cb, kZRMLoginBadReply);
    }
    auto cc = options.find("countryCode");
    const ZRMAccount copy =
        takeAccount(m, uid, rid, key, token, activated, cc != options.end() ? &cc->second : nullptr);
    const uint64_t offset = clockOffset(stimestamp);
    hxSetServerDelta(offset);
    HXLOGI("login success .. %lld", static_cast<long long>(uid));
    HXLOGI("save account .. %lld. and localtime-server=%lld", static_cast<long long>(uid),
           static_cast<long long>(offset));
    storeAndArchive(copy, true);
    m.setState(ZRMLoginManagerImpl::kLoggedIn);
    callbackAll(kLoginOk, m.liveDelegates(), 0);
    postUserCallback(cb, 0);
    m.armRefresh(expire);
    HXLOGI("login complete .. %lld", static_cast<long long>(uid));
  }

  // Direct login (archived) and special-account login (not archived).
  void onAccountLogin(ZRMLoginManagerImpl& m, bool direct, int64_t rid, uint64_t ts, const ZRMLoginCallback& cb,
                      int32_t status, const ZRMApiBody& body, int32_t terr) {
    if (status != 200 || terr != 0) return failLogin(m, cb, failCode(status, terr));
    const json* r = loginResponseOf(body);
    std::string ikey, token;
    int32_t activated = 0;
    int64_t uid = 0, expire = 0;
    std::vector<uint8_t> key;
    if (!r || !readString(*r, "ikey", ikey) || !readInt64(*r, "uid", uid) || !readString(*r, "atoken", token) ||
        !readActivated(*r, activated) || !readInt64(*r, "expire", expire) ||
        (key = accountKey(ikey, rid, ts)).size() != 32) {
      HXLOGW("account login failed: the reply lacks a key or has one of the wrong type");
      return failLogin(m, cb, kZRMLoginBadReply);
    }
    static const std::string kSpecialCountryCode = "809";
    const ZRMAccount copy = takeAccount(m, uid, rid, key, token, activated, &kSpecialCountryCode);
    storeAndArchive(copy, direct);
    m.setState(ZRMLoginManagerImpl::kLoggedIn);
    auto delegates = m.liveDelegates();
    HXLOGI("callback uid %lld", static_cast<long long>(uid));
    HXLOGI("size %d", static_cast<int>(delegates.size()));
    callbackAll(kLoginOk, delegates, 0);
    postUserCallback(cb, 0);
    m.armRefresh(expire);
  }

  void onRefresh(ZRMLoginManagerImpl& m, int64_t uid, int32_t status, const ZRMApiBody& body, int32_t terr) {
    const long long u = static_cast<long long>(uid);
    if (status == 200 && terr == 0) {
      const json* r = loginResponseOf(body);
      std::string token;
      int32_t activated = 0;
      int64_t expire = 0, stimestamp = 0;
      if (!r || !readString(*r, "atoken", token) || !readActivated(*r, activated) || !readInt64(*r, "expire", expire) ||
          !readInt64(*r, "stimestamp", stimestamp)) {
        HXLOGW("refresh token error .. %lld: the reply lacks a key or has one of the wrong type", u);
        m.setState(ZRMLoginManagerImpl::kFailed);
        callbackAll(kRefreshFailed, m.liveDelegates(), kZRMLoginBadReply);
        return;
      }
      HXLOGI("refresh token success .. %lld", u);
      {
        std::lock_guard<std::mutex> lock(m.mutex_);
        m.account_.token = token;
        m.account_.activated = activated;
      }
      // The new clock offset is in place before the delegates hear of the
      // refresh: they react by sending stamped requests.
      const uint64_t offset = clockOffset(stimestamp);
      hxSetServerDelta(offset);
      m.setState(ZRMLoginManagerImpl::kLoggedIn);
      HXLOGI("refresh token callback .. %lld", u);
      callbackAll(kRefreshOk, m.liveDelegates(), 0);
      m.armRefresh(expire);
      HXLOGI("localtime-server=%lld", static_cast<long long>(offset));
      return;
    }
    if (terr == 0 && status >= 868 && status <= 871) {
      HXLOGW("You got kicked .. %lld %d", u, status);
      m.cancelRefresh();
      m.setState(ZRMLoginManagerImpl::kIdle);
      ZRMKickInfo info;
      if (status == 871) {
        info.reason = 1;
        if (const json* r = loginResponseOf(body)) {
          readString(*r, "ip", info.ip);
          readInt64(*r, "kickTime", info.kickTime);
          readString(*r, "deviceName", info.deviceName);
        }
      }
      for (const auto& d : m.liveDelegates()) d->onKick(info);
      removeArchive();
      return;
    }
    const int32_t code = failCode(status, terr);
    HXLOGW("refresh token error .. %lld %d", u, code);
    m.setState(ZRMLoginManagerImpl::kFailed);
    callbackAll(kRefreshFailed, m.liveDelegates(), code);
  }

  void onLogout(ZRMLoginManagerImpl& m, int64_t uid, const ZRMLoginCallback& cb, bool force, int32_t status,
                int32_t terr) {
    const bool ok = status == 200 && terr == 0;
    if (!ok && !force) {
      HXLOGW("logout failed, status = %d error:%d", status, terr);
      postUserCallback(cb, failCode(status, terr));
      return;
    }
    if (ok) {
      HXLOGI("logout success .. %lld", static_cast<long long>(uid));
    } else {
      HXLOGI("force logout success .. %lld", static_cast<long long>(uid));
    }
    m.cancelRefresh();
    removeArchive();
    callbackAll(kLoggedOut, m.liveDelegates(), 0);
    postUserCallback(cb, 0);
  }

  std::weak_ptr<ZRMLoginManagerImpl> owner_;
  ZRMAccountArchive archive_;
  std::mutex mutex_;
  ZRMAccount archived_;  // the copy the archive holds
};

// ---------------------------------------------------------------------------

ZRMLoginManagerImpl::ZRMLoginManagerImpl(const ZRMRegisterOption* options, std::shared_ptr<ZRMHttpApi> api,
                                         std::shared_ptr<ZRMNetworkChangeSignal> networkChanged,
                                         const std::string* dataDir)
    : networkChanged_(std::move(networkChanged)), options_(options), api_(std::move(api)), dataDir_(dataDir) {}

ZRMLoginManagerImpl::~ZRMLoginManagerImpl() {
  networkConnection_.disconnect();
  cancelRefresh();
}

std::shared_ptr<ZRMLoginManagerNative> ZRMLoginManagerImpl::native() {
  std::lock_guard<std::mutex> lock(mutex_);
  return native_;
}

void ZRMLoginManagerImpl::init() {
  std::shared_ptr<ZRMLoginManagerImpl> self = shared_from_this();  // throws bad_weak_ptr when not shared
  auto native = std::make_shared<ZRMLoginManagerNative>(self, dataDir_ ? *dataDir_ : std::string());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    native_ = native;
  }
  if (networkChanged_) {
    std::weak_ptr<ZRMLoginManagerImpl> weak = self;
    networkConnection_ = networkChanged_->connect([weak] {
      if (auto s = weak.lock()) s->onNetworkChanged();
    });
  }
  ZRMAccount restored;
  if (native->restore(restored)) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      account_ = restored;
    }
    if (restored.uid != 0) refreshToken();
  }
}

void ZRMLoginManagerImpl::login(int64_t uid, int64_t rid, const std::string& secret,
                                const std::map<std::string, std::string>& options, ZRMLoginCallback cb) {
  auto n = native();
  if (!n) {
    HXLOGE("login before init");
    postUserCallback(cb, kZRMLoginNoReply);
    return;
  }
  setState(kInFlight);
  for (const auto& d : liveDelegates()) d->onLogin(1);
  n->login(uid, rid, secret, options, std::move(cb));
}

void ZRMLoginManagerImpl::directLogin(int64_t rid, const std::string& accountId, ZRMLoginCallback cb) {
  auto n = native();
  if (!n) {
    HXLOGE("login before init");
    postUserCallback(cb, kZRMLoginNoReply);
    return;
  }
  setState(kInFlight);
  for (const auto& d : liveDelegates()) d->onLogin(1);
  n->directLogin(rid, accountId, std::move(cb));
}

void ScreenRecorderLoginManager::specialAccountLogin(const std::string& accountId, int64_t rid, ZRMLoginCallback cb) {
  auto n = native();
  if (!n) {
    HXLOGE("login before init");
    postUserCallback(cb, kZRMLoginNoReply);
    return;
  }
  n->specialAccountLogin(accountId, rid, std::move(cb));
}

void ZRMLoginManagerImpl::refreshToken() {
  auto n = native();
  if (!n) return;
  for (const auto& d : liveDelegates()) d->onLogin(5);
  setState(kInFlight);
  n->refreshToken(account());
}

void ZRMLoginManagerImpl::logout(ZRMLoginCallback cb, bool force) {
  auto n = native();
  if (!n) {
    postUserCallback(cb, kZRMLoginNoReply);
    return;
  }
  n->logout(account(), std::move(cb), force);
}

int64_t ZRMLoginManagerImpl::uid() {
  std::lock_guard<std::mutex> lock(mutex_);
  return account_.uid;
}

ZRMAccount ZRMLoginManagerImpl::account() {
  std::lock_guard<std::mutex> lock(mutex_);
  return account_;
}

bool ZRMLoginManagerImpl::isLogin() {
  std::lock_guard<std::mutex> lock(mutex_);
  return account_.uid != 0 && state_ == kLoggedIn;
}

int ZRMLoginManagerImpl::state() {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

int64_t ZRMLoginManagerImpl::expireMs() {
  std::lock_guard<std::mutex> lock(mutex_);
  return expireMs_;
}

void ZRMLoginManagerImpl::setState(int s) {
  std::lock_guard<std::mutex> lock(mutex_);
  state_ = s;
}

void ZRMLoginManagerImpl::addDelegate(const std::shared_ptr<ZRMLoginManagerDelegate>& d) {
  if (!d) return;
  bool loggedIn;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& w : delegates_)
      if (w.lock() == d) return;
    delegates_.push_back(d);
    loggedIn = account_.uid != 0 && state_ == kLoggedIn;
  }
  if (loggedIn) ZRMDispatch::sharedInst.asyncOnMainQueue([d] { d->onLogin(6); });
}

void ZRMLoginManagerImpl::removeDelegate(const std::shared_ptr<ZRMLoginManagerDelegate>& d) {
  std::lock_guard<std::mutex> lock(mutex_);
  delegates_.erase(std::remove_if(delegates_.begin(), delegates_.end(),
                                  [&](const std::weak_ptr<ZRMLoginManagerDelegate>& w) {
                                    auto s = w.lock();
                                    return !s || s == d;
                                  }),
                   delegates_.end());
}

std::vector<std::shared_ptr<ZRMLoginManagerDelegate>> ZRMLoginManagerImpl::liveDelegates() {
  std::vector<std::shared_ptr<ZRMLoginManagerDelegate>> out;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = delegates_.begin();
  while (it != delegates_.end()) {
    if (auto s = it->lock()) {
      out.push_back(std::move(s));
      ++it;
    } else {
      it = delegates_.erase(it);
    }
  }
  return out;
}

void ZRMLoginManagerImpl::armRefresh(int64_t expireSec) {
  expireSec = std::max<int64_t>(0, std::min<int64_t>(expireSec, int64_t{1} << 40));
  std::lock_guard<std::mutex> lock(mutex_);
  expireMs_ = expireSec * 1000;
  if (!(account_.uid != 0 && state_ == kLoggedIn)) return;
  // One refresh chain: a new arming replaces the pending timer.
  if (refreshTimer_) refreshTimer_->cancel();
  const uint64_t generation = ++refreshGeneration_;
  const int64_t delay = std::max<int64_t>(expireMs_ >> 1, kMinRefreshDelayMs);
  std::weak_ptr<ZRMLoginManagerImpl> weak = weak_from_this();
  refreshTimer_ = ZRMDispatch::sharedInst.scheduleOnQueue(
      ZRMDispatch::sharedInst.serialQ(),
      [weak, generation] {
        auto self = weak.lock();
        if (!self) return;
        {
          std::lock_guard<std::mutex> l(self->mutex_);
          if (generation != self->refreshGeneration_) return;  // replaced or cancelled
          self->refreshTimer_.reset();
        }
        self->refreshToken();
      },
      delay);
}

void ZRMLoginManagerImpl::cancelRefresh() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++refreshGeneration_;
  if (refreshTimer_) {
    refreshTimer_->cancel();
    refreshTimer_.reset();
  }
}

void ZRMLoginManagerImpl::onNetworkChanged() {
  // Back on a network after a failed refresh: try again.
  bool retry;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    retry = state_ == kFailed && account_.uid != 0;
  }
  if (retry && isNetworkReachable()) refreshToken();
}
