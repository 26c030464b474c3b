#pragma once
// The login manager's tests: a recording media-library login manager that
// calls its listeners and callbacks from a thread of its own, a facade that
// hands it out, and the signals of one QLLoginManager as they arrive.
#include <QSettings>
#include <QSignalSpy>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "HXKit.h"
#include "qorclass/account/QLLoginManager.h"
#include "zrmsdwan/login/ZRMLoginManager.h"

namespace logintest {

class RecordingSdkLogin : public ZRMLoginManager {
 public:
  struct Login {
    int64_t uid;
    int64_t rid;
    std::string secret;
    std::map<std::string, std::string> options;
  };

  void init() override {}
  void directLogin(int64_t, const std::string&, ZRMLoginCallback) override {}
  void login(int64_t uid, int64_t rid, const std::string& secret, const std::map<std::string, std::string>& options,
             ZRMLoginCallback cb) override {
    {
      std::lock_guard<std::mutex> l(m_);
      logins_.push_back({uid, rid, secret, options});
    }
    onOwnThread([cb] { cb(0); });
  }
  void refreshToken() override {
    std::lock_guard<std::mutex> l(m_);
    ++refreshes_;
  }
  void logout(ZRMLoginCallback cb, bool force) override {
    {
      std::lock_guard<std::mutex> l(m_);
      logouts_.push_back(force);
    }
    if (answerLogouts) onOwnThread([cb] { cb(0); });
  }
  void logout(ZRMLoginCallback cb) override { logout(std::move(cb), false); }
  int64_t uid() override { return account().uid; }
  ZRMAccount account() override {
    std::lock_guard<std::mutex> l(m_);
    ZRMAccount a(accountUid_);
    a.token = token_;
    return a;
  }
  int64_t reservedValue() override { return 0; }
  bool isLogin() override {
    std::lock_guard<std::mutex> l(m_);
    return loggedIn_;
  }
  void addDelegate(const std::shared_ptr<ZRMLoginManagerDelegate>& d) override {
    std::lock_guard<std::mutex> l(m_);
    delegates_.push_back(d);
  }
  void removeDelegate(const std::shared_ptr<ZRMLoginManagerDelegate>&) override {}

  // Calls every listener from a thread of this manager.
  void fire(const std::function<void(ZRMLoginManagerDelegate&)>& call) {
    std::vector<std::weak_ptr<ZRMLoginManagerDelegate>> ds;
    {
      std::lock_guard<std::mutex> l(m_);
      ds = delegates_;
    }
    onOwnThread([&] {
      for (auto& w : ds)
        if (auto d = w.lock()) call(*d);
    });
  }

  void setAccount(int64_t uid, const std::string& token, bool loggedIn) {
    std::lock_guard<std::mutex> l(m_);
    accountUid_ = uid;
    token_ = token;
    loggedIn_ = loggedIn;
  }
  std::vector<Login> logins() const {
    std::lock_guard<std::mutex> l(m_);
    return logins_;
  }
  int refreshes() const {
    std::lock_guard<std::mutex> l(m_);
    return refreshes_;
  }
  std::vector<bool> logouts() const {
    std::lock_guard<std::mutex> l(m_);
    return logouts_;
  }
  size_t delegateCount() const {
    std::lock_guard<std::mutex> l(m_);
    return delegates_.size();
  }
  std::atomic<bool> answerLogouts{true};

 private:
  template <typename F>
  static void onOwnThread(F f) {
    std::thread t(std::move(f));
    t.join();
  }
  mutable std::mutex m_;
  std::vector<std::weak_ptr<ZRMLoginManagerDelegate>> delegates_;
  std::vector<Login> logins_;
  std::vector<bool> logouts_;
  int refreshes_ = 0;
  int64_t accountUid_ = 0;
  std::string token_;
  bool loggedIn_ = false;
};

// A facade without engines that hands out the recording login manager.
class RecordingKit : public HXKit {
 public:
  RecordingKit() : HXKit(CallManagerFactory{}) {}
  std::shared_ptr<ZRMLoginManager> getLoginManager() const override { return sdk; }
  std::shared_ptr<ZRMCallManagerProtocol> getCallManager() const override { return nullptr; }
  std::shared_ptr<RecordingSdkLogin> sdk = std::make_shared<RecordingSdkLogin>();
};

// (type, ret, status) of loginResultResped, in order.
struct Resped {
  int type, ret, status;
  bool operator==(const Resped& o) const { return type == o.type && ret == o.ret && status == o.status; }
};
inline std::ostream& operator<<(std::ostream& os, const Resped& r) {
  return os << "(" << r.type << ", " << r.ret << ", " << r.status << ")";
}

struct Signals {
  explicit Signals(QLLoginManager* m) {
    QObject::connect(m, &QLLoginManager::loginResultResped,
                     [this](int t, int r, int s) { resped.push_back({t, r, s}); });
    QObject::connect(m, &QLLoginManager::kicked, [this](const QString& ip, const QString& dev, const QString& time) {
      kicked.push_back({ip, dev, time});
    });
    QObject::connect(m, &QLLoginManager::loginResultChanged, [this] { ++resultChanges; });
    QObject::connect(m, &QLLoginManager::tokenRefreshed, [this] { ++tokenRefreshed; });
    QObject::connect(m, &QLLoginManager::aboutToLogout, [this] { ++aboutToLogout; });
    QObject::connect(m, &QLLoginManager::logouted, [this] { ++logouted; });
    QObject::connect(m, &QLLoginManager::logoutSuccess, [this] { ++logoutSuccess; });
    QObject::connect(m, &QLLoginManager::loginSuccess, [this] { ++loginSuccess; });
  }
  std::vector<Resped> resped;
  std::vector<QStringList> kicked;
  int resultChanges = 0, tokenRefreshed = 0, aboutToLogout = 0, logouted = 0, logoutSuccess = 0, loginSuccess = 0;
};

}  // namespace logintest
